/*
 * Exercises the on-screen keyboard through its own calls: building, editing, moving the focus,
 * drawing and picking with the pointer. All of them share the global gVirtKb. gen_virtkb has to
 * run first, since it lays out the keys and sets the width that limits the text; set_virtkb_text
 * then fills the edit line, and drawing and picking use that layout. The focus is one number that
 * covers character keys, edit commands and confirm keys, the last two told apart by a flag.
 */
#include "ui/virt_kb.h"

#include <gtest/gtest.h>

#include <string>

#include "osd_fixture.h"
#include "ui/msg_box.h"

namespace {

// 27 characters: the width of a keyboard whose command text is short.
const char kShortCmds[] = "  <   >   Backsp   Delete  ";
// The longer text makes the keyboard wider, which is how the tests reach the limit of the text
// buffer.
const char kLongCmds[] = "  <    >    Backspace      Delete       ";  // 40, a translation

class virtkb : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    UI_ResetVirtKbOps();
    g_cmds = nullptr;
    sd_->ui_style = 0;
  }
  void TearDown() override {
    UI_ResetVirtKbOps();
    OsdFixture::TearDown();
  }
  // Builds with the given edit-command text in place of the table's.
  void Build(const char* cmds, int mode = 0) {
    g_cmds = cmds;
    // Only message 98, the edit commands, is replaced. The hook has no capture, so it reads the
    // text from the static g_cmds.
    UI_VirtKbOps()->MsgText = [](int id) -> const char* {
      if (id == 98 && g_cmds) return g_cmds;
      return MsgTable[0][id];
    };
    ASSERT_EQ(gen_virtkb(sd_, mode), 0);
  }
  static std::string Text() {
    char buf[80];
    get_virtkb_text(buf, sizeof(buf));
    return buf;
  }
  static uint8_t KeyGlyph(int k) {
    // A key is stored as its place: the key row in the high 16 bits, counted from rows[4], and the
    // cell in the low 16.
    const uint32_t w = gVirtKb.keys[k];
    return gVirtKb.rows[4 + (w >> 16)].cells[w & 0xFFFF].glyph;
  }
  static inline const char* g_cmds = nullptr;
};

TEST_F(virtkb, TextIsCutToTheEditLine) {
  struct Case {
    const char* cmds;
    int length, width, kept;
  } cases[] = {
      {kShortCmds, 60, 27, 53},  // 2 x 27 - 1
      {kLongCmds, 80, 40, 63},   // the 64-byte buffer keeps its terminator
  };
  for (const Case& c : cases) {
    Build(c.cmds);
    EXPECT_EQ(gVirtKb.width, c.width);
    const std::string in(c.length, 'x');
    // The caller's limit of 999 is too large to matter, so the keyboard decides: 2 x 27 - 1 = 53,
    // while 2 x 40 - 1 = 79 is cut to 63.
    set_virtkb_text("Title", in.c_str(), c.length, 999);
    EXPECT_EQ(gVirtKb.len, c.kept) << c.width;
    EXPECT_EQ(gVirtKb.cursor, c.kept);
    EXPECT_EQ(Text(), std::string(c.kept, 'x'));
    EXPECT_EQ(virtkb_insert('y', 0), -1) << "the line is full";
  }
}

TEST_F(virtkb, KeysAndEditing) {
  Build(kShortCmds);
  EXPECT_EQ(gVirtKb.key_count, 73);
  EXPECT_EQ(KeyGlyph(0), 'A');
  EXPECT_EQ(KeyGlyph(26), 'a');
  EXPECT_EQ(KeyGlyph(72), '*');
  set_virtkb_text("T", "ab", 2, 10);
  // Setting the text leaves the cursor behind the last character, where there is nothing to
  // delete. The calls return -1 when they change nothing.
  EXPECT_EQ(virtkb_delete(), -1) << "at the end";
  EXPECT_EQ(virtkb_home(), 0);
  EXPECT_EQ(virtkb_backspace(), -1) << "at position 0";
  EXPECT_EQ(virtkb_home(), -1);
  EXPECT_EQ(virtkb_delete(), 0);
  EXPECT_EQ(Text(), "b");
  // The 1 also moves the focus to OK, so the select action below returns kVirtKbOk.
  EXPECT_EQ(virtkb_insert('Z', 1), 0);
  EXPECT_EQ(Text(), "Zb");
  EXPECT_EQ(gVirtKb.focus, kVirtKbConfirmFocus | 1) << "select OK";
  EXPECT_EQ(virtkb_action(2, 0, 0), kVirtKbOk);
  EXPECT_EQ(virtkb_end(), 0);
  EXPECT_EQ(virtkb_backspace(), 0);
  EXPECT_EQ(Text(), "Z");
  virtkb_clear();
  // The filler shows that the buffer is zeroed to its end and not just terminated.
  char buf[4] = {'q', 'q', 'q', 'q'};
  get_virtkb_text(buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  for (int ch : {'a', 'Z', '7', '#', '"', '*'}) EXPECT_EQ(virtkb_is_valid_char(ch), 0) << char(ch);
  for (int ch : {32, '<' + 0, '/' + 0, 0, 200}) EXPECT_EQ(virtkb_is_valid_char(ch), -1) << ch;
}

TEST_F(virtkb, FocusMovesBetweenAreas) {
  Build(kShortCmds);
  // Key rows are 13 wide, so down from 5 gives 18. From 60 it would be 73, past the last key, and
  // stops at 72, because the last row starts at 65. From 65 there is no row below, so the focus
  // goes on to the commands.
  struct Case {
    int from, dx, dy, to;
  } cases[] = {
      {72, 1, 0, kVirtKbCmdFocus},              // last punctuation key -> "<"
      {0, 0, -1, kVirtKbConfirmFocus | 1},      // first key row up -> last confirm key
      {0, -1, 0, kVirtKbConfirmFocus | 1},      // before the first key
      {kVirtKbCmdFocus, -1, 0, 72},             // before the first command
      {kVirtKbConfirmFocus | 1, 1, 0, 0},       // past the last confirm key
      {kVirtKbCmdFocus | 2, 0, 1, kVirtKbConfirmFocus},
      {kVirtKbConfirmFocus, 0, -1, kVirtKbCmdFocus | 3},
      {60, 0, 1, 72},                           // the last row still begins with a key
      {65, 0, 1, kVirtKbCmdFocus},              // no row below the last
      {5, 0, 1, 18},
  };
  for (const Case& c : cases) {
    gVirtKb.focus = c.from;
    virtkb_action(1, c.dx, c.dy);
    EXPECT_EQ(gVirtKb.focus, c.to) << std::hex << c.from << " " << c.dx << "," << c.dy;
  }
  gVirtKb.focus = kVirtKbCmdFocus;
  EXPECT_EQ(gVirtKb.rows[4 + (gVirtKb.cmds[0] >> 16)].cells[gVirtKb.cmds[0] & 0xFFFF].glyph, '<');
}

TEST_F(virtkb, MaskShowsStarsAndKeepsBlanks) {
  Build(kShortCmds);
  set_virtkb_text("Password", "abc", 3, 10);
  set_virtkb_passwd_mask(1);
  ASSERT_EQ(draw_virtkb(0, 1, 1), 0);
  // Row 1 is the edit line and row 0 the title. Masking changes only what is drawn, so the same
  // text shows again once the mask is off.
  const MenuLine& l = gVirtKb.rows[1];
  const std::string row = Rows()[l.row];
  EXPECT_EQ(row.substr(l.col, 5), "***  ") << row;
  set_virtkb_passwd_mask(0);
  draw_virtkb(0, 0, 1);
  EXPECT_EQ(Rows()[l.row].substr(l.col, 5), "abc  ");
  EXPECT_EQ(Attr(0, l.col + 3, l.row), 2) << "the text cursor";
  EXPECT_NE(Rows()[gVirtKb.rows[0].row].find("Password"), std::string::npos);
}

TEST_F(virtkb, JapaneseSwitchRebuildsOnTheOtherPage) {
  Build(kShortCmds, 1);
  EXPECT_EQ(gVirtKbPage, 0);
  EXPECT_EQ(KeyGlyph(0), 'A');
  ASSERT_EQ(gVirtKb.confirm_count, 4);  // Cancel, OK, "katakana", "switch"
  gVirtKb.focus = kVirtKbConfirmFocus | 2;
  // The action only reports the switch; the caller has to build the keyboard again.
  ASSERT_EQ(virtkb_action(2, 0, 0), kVirtKbSwitch);
  // Mode 2 turns to the other page at each build, so a second build with it brings back page 0 and
  // its 73 keys.
  Build(kShortCmds, 2);
  EXPECT_EQ(gVirtKbPage, 1);
  EXPECT_EQ(KeyGlyph(0), 177);
  EXPECT_EQ(gVirtKb.key_count, 69);
  EXPECT_EQ(KeyGlyph(68), 0xB0);
  Build(kShortCmds, 2);
  EXPECT_EQ(gVirtKbPage, 0);
  EXPECT_EQ(KeyGlyph(0), 'A');
}

TEST_F(virtkb, PointerPickSelectsAWholeCommandWord) {
  Build(kShortCmds);
  draw_virtkb(0, 1, 1);
  const uint32_t bs = gVirtKb.cmds[2];  // "Backsp"
  const int row = gVirtKb.rows[4 + (bs >> 16)].row;
  // A cell is 16 pixels on each side. Three cells into the word is the middle of "Backsp", so the
  // pick has to find the command that covers the cell, not just one that starts there.
  sd_->mon[0].ptr_x = static_cast<float>(16 * (gVirtKb.first_col + (bs & 0xFFFF) + 3) + 5);
  sd_->mon[0].ptr_y = static_cast<float>(16 * row + 8);
  ASSERT_EQ(virtkb_pick(0, sd_), 0);
  EXPECT_EQ(gVirtKb.focus, kVirtKbCmdFocus | 2);
  EXPECT_EQ(gVirtKb.prev_focus, 0);
  // The frame is drawn round the word.
  const std::string r = Rows()[row];
  // The frame takes one cell on either side of the six letters, so the match starts one cell
  // earlier and is 8 long.
  EXPECT_EQ(r.substr(gVirtKb.first_col + (bs & 0xFFFF) - 1, 8), "|Backsp|") << r;
  // A blank between keys picks nothing.
  sd_->mon[0].ptr_x = static_cast<float>(16 * (gVirtKb.first_col + (gVirtKb.keys[0] & 0xFFFF) + 1));
  sd_->mon[0].ptr_y = static_cast<float>(16 * gVirtKb.rows[4 + (gVirtKb.keys[0] >> 16)].row);
  virtkb_pick(0, sd_);
  EXPECT_EQ(gVirtKb.focus, kVirtKbCmdFocus | 2);
}

}  // namespace
