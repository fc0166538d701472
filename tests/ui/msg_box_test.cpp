// Message boxes as the grid shows them, the board's text record and the
// front end's share.
#include "ui/msg_box.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/osd_text_rec.h"
#include "osd_fixture.h"
#include "sim/mem_window.h"

namespace {

class msg_box : public osdtest::OsdFixture {
 protected:
  // The board text records handed over since the fixture started.
  static std::vector<tOsdTextRec> Records() {
    // Keeps requests with the OSD text word and exactly the record's size. The bytes are copied
    // into a real record because the payload is a plain byte buffer.
    std::vector<tOsdTextRec> out;
    for (const SimBoardRequest& q : SIM_CoreBoardRequests())
      if (q.word == kReqOsdText && q.payload.size() == sizeof(tOsdTextRec)) {
        tOsdTextRec r;
        memcpy(&r, q.payload.data(), sizeof r);
        out.push_back(r);
      }
    return out;
  }
  // Gives a full 45-column row with the text at col and blanks elsewhere; the text must fit, or
  // the row grows longer than the grid's.
  static std::string At(int col, const std::string& text) {
    std::string row(45, ' ');
    return row.replace(col, text.size(), text);
  }
};

struct Line {
  int row, col;
  std::string text;
};
// lines are the rows expected to hold text, bands the blank rows around them that still carry the
// box's attribute.
struct BoxCase {
  const char* what;
  int lang;
  std::string text;
  std::vector<Line> lines;
  std::vector<int> bands;
};

TEST_F(msg_box, LinesAreCentredBetweenBandRows) {
  // A line of n characters starts at column 4 + (39 - n) / 2: "Hello" at 4 + 17 = 21, "x" at 4 +
  // 19 = 23. The 50-character text breaks after 38, and the remaining 12 start at 4 + 13 = 17. A
  // trailing newline opens an empty second line, so the box grows.
  const std::string s38(38, 'a'), s50 = std::string(38, 'b') + std::string(12, 'c');
  const BoxCase cases[] = {
      {"two lines", 0, "Hello\nWorld", {{12, 21, "Hello"}, {14, 21, "World"}}, {11, 13, 15}},
      {"two lines in Persian", 18, "Hello\nWorld", {{16, 21, "Hello"}, {14, 21, "World"}}, {15, 17}},
      {"38 characters", 0, s38, {{13, 4, s38}}, {12, 14}},
      {"one character", 0, "x", {{13, 23, "x"}}, {12, 14}},
      {"50 characters wrap", 0, s50, {{12, 4, s50.substr(0, 38)}, {14, 17, s50.substr(38)}}, {11, 13, 15}},
      {"38 and a newline", 0, s38 + "\n", {{12, 4, s38}, {14, 4, ""}}, {11, 13, 15}},
      {"empty", 0, "", {{13, 4, ""}}, {12, 14}},
  };
  for (const BoxCase& c : cases) {
    pCfg->raw[kCfgLanguage] = static_cast<uint8_t>(c.lang);
    // Without this the attributes of the previous, perhaps taller, box would fail the check of
    // untouched rows below.
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    EXPECT_EQ(OsdShowMessageBox(0, 0, 2, 16, 0, "%s", c.text.c_str()), 0) << c.what;
    const std::vector<std::string> rows = Rows();
    // Marks the rows the box may colour; a row left unmarked must still have attribute 0.
    std::vector<bool> seen(30);
    for (const Line& l : c.lines) {
      EXPECT_EQ(rows[l.row], At(l.col, l.text)) << c.what << " row " << l.row;
      seen[l.row] = true;
    }
    for (int r : c.bands) {
      EXPECT_EQ(rows[r], std::string(45, ' ')) << c.what << " band " << r;
      seen[r] = true;
    }
    for (int r = 0; r < 30; ++r) {
      // Band and line rows carry the box's attribute over columns 4-41 only.
      EXPECT_EQ(Attr(0, 4, r), seen[r] ? 2 : 0) << c.what << " row " << r;
      EXPECT_EQ(Attr(0, 41, r), seen[r] ? 2 : 0) << c.what << " row " << r;
      EXPECT_EQ(Attr(0, 42, r), 0) << c.what << " row " << r;
      EXPECT_EQ(Attr(0, 3, r), 0) << c.what << " row " << r;
    }
  }
}

TEST_F(msg_box, BusyBoxesGoToTheBoardOthersClearIt) {
  // Colour 10 puts the text in the record, with at most six lines, so the eight-line text is cut.
  // The other two colours send a record with no lines.
  struct Case {
    int colour;
    const char* text;
    int lines;  // in the record; -1: the board's text is cleared instead
  } cases[] = {
      {10, "one\ntwo\nthree", 3}, {2, "one\ntwo\nthree", -1}, {139, "x", -1}, {10, "1\n2\n3\n4\n5\n6\n7\n8", 6},
  };
  for (const Case& c : cases) {
    SIM_ClearCoreBoardRequests();
    OsdShowMessageBox(0, 0, c.colour, 0x40000, 0, "%s", c.text);
    const std::vector<tOsdTextRec> recs = Records();
    ASSERT_EQ(recs.size(), 1u) << c.text;
    const tOsdTextRec& r = recs[0];
    EXPECT_EQ(uint16_t(r.mon), 0);
    if (c.lines < 0) {
      EXPECT_EQ(uint16_t(r.lines), 0) << c.colour;
      continue;
    }
    EXPECT_EQ(uint16_t(r.lines), c.lines) << c.text;
    EXPECT_EQ(uint16_t(r.palette), kPalLatin);
    const int n = c.lines;
    // The first row is 14 minus the number of lines in the text: 14 - 3 = 11, and 14 - 8 = 6. The
    // cut text is thus still placed by its eight lines, not by the six sent.
    const int first = (3 + 26) / 2 - (c.lines == 6 ? 8 : 3);
    EXPECT_EQ(uint16_t(r.row[0]), first);
    EXPECT_EQ(uint16_t(r.row[1]), first + 2);
    if (n == 3) {
      EXPECT_EQ(uint16_t(r.col[2]), 4 + (39 - 5) / 2);
      // The record runs from the start of the text to the right edge of the box: 38 - 17 = 21
      // cells of two bytes, attribute first, then glyph.
      EXPECT_EQ(uint32_t(r.len[2]), 2u * (38 - (39 - 5) / 2));
      EXPECT_EQ(r.run[2][0], 10);
      EXPECT_EQ(r.run[2][1], 't');
    }
  }
}

TEST_F(msg_box, FrontEndTakesTheBoxUnlessAskedForTheGridToo) {
  // Bit 0 of the flags asks for the grid as well. Without it the box is drawn there just when the
  // send to the front end fails, so the message is not lost.
  struct Case {
    bool send_ok;
    int flags;
    size_t sends;
    bool drawn;
  } cases[] = {{true, 0x10, 1, false}, {true, 0x11, 1, true}, {false, 0x10, 1, true}};
  for (const Case& c : cases) {
    FrontEndOwns(c.send_ok);
    sent_.clear();
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    EXPECT_EQ(OsdShowMessageBox(0, 0, 2, 16, c.flags, "Box %d", 7), 0);
    ASSERT_EQ(sent_.size(), c.sends);
    EXPECT_EQ(sent_[0].text, "Box 7");
    EXPECT_EQ(sent_[0].colour, 2);
    EXPECT_EQ(sent_[0].buttons, 16);
    EXPECT_EQ(sent_[0].flags, c.flags);
    EXPECT_EQ(sent_[0].prio, 1);
    EXPECT_EQ(Rows()[13].find("Box 7") != std::string::npos, c.drawn) << c.flags << c.send_ok;
  }
  EXPECT_EQ(OsdShowMessageBox(0, 0, 2, 16, 0, nullptr), -1);
}

TEST_F(msg_box, ClearFirstEmptiesTheMenuRows) {
  // Both rows get a mark to show where the clearing ends: row 26 is emptied, row 27 is left as it
  // was.
  const OsdCell junk[] = {{3, 'Z'}};
  OsdPush(0, junk, 1, 0, 26);
  OsdPush(0, junk, 1, 0, 27);
  OsdShowMessageBox(0, 1, 2, 16, 0, "%s", MsgTable[0][0]);
  EXPECT_EQ(Rows()[26][0], ' ');
  EXPECT_EQ(Rows()[27][0], 'Z');
  EXPECT_EQ(Rows()[13], At(4 + (39 - 23) / 2, "System shutting down..."));
}

TEST_F(msg_box, TableHoldsTheEnglishTextsInEveryLanguage) {
  struct Case {
    int id;
    const char* text;
  } cases[] = {
      {0, "System shutting down..."},
      {32, "Destination device full!\nPress any key to return "},
      {57, "Hint Screen\nDOME/ESC:Exit            \nMODE/PLAY:Iris Open/Close\nSEQ/FREEZE:Focus Near/Far\n"
           "MENU/SEARCH:Zoom In/Out  \nENTER:Auto Focus/Iris    \n%c%c%c%c:Pan/Tilt            \n"
           "CH1:Set/Go Preset        \nCh2:Hint Screen On/Off   \nCH3/CH4: Move Speed %03d%%"},
      {91, "Freeze        "},
      {191, "qoDDNS Submit/update ok!\nHost name is %s\n.%s\nPress any key to return"},
      {255, "Please format this drive first!"},
  };
  for (const Case& c : cases)
    for (int lang : {0, 1, 18, 25}) EXPECT_STREQ(MsgTable[lang][c.id], c.text) << c.id << " " << lang;
  // Only the first 42 characters are compared, up to the dot that opens the third line; what
  // follows may differ from message 191.
  EXPECT_EQ(strncmp(MsgTable[0][162], "qoDDNS Submit/update ok!\nHost name is %s\n.", 42), 0);
  for (int id = 0; id < kMsgCount; ++id) ASSERT_NE(MsgTable[0][id], nullptr) << id;
}

TEST_F(msg_box, ClearRowsAndTestMessage) {
  OsdShowMessageBox(0, 0, 2, 16, 0, "%s", "abc");
  // Rows 12 to 14 are the whole one-line box, its text and both bands. They end up with attribute
  // 3, not the 0 of an untouched row.
  OsdClearRows(sd_, 12, 3);
  EXPECT_EQ(Rows()[13], std::string(45, ' '));
  EXPECT_EQ(Attr(0, 4, 13), 3);
  OsdShowTestMsg(0, "Test %d\nline", 5);
  EXPECT_EQ(Rows()[1], At(4 + (38 - 6) / 2, "Test 5"));
  EXPECT_EQ(Rows()[3], At(4 + (38 - 4) / 2, "line"));
  EXPECT_EQ(Attr(0, 4, 0), 3);
}

}  // namespace
