// The GPS lines and the GPS and POS text records that playback hands back.
#include "ui/gps_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/config_ops.h"
#include "osd_fixture.h"
#include "ui/ch_info.h"

namespace {

// Drives the on-screen GPS lines and the playback text records with the sentence parser, the POS
// check and the POS draw call replaced by hooks. A test passes a fix to DVR_GpsUpdateCallback, or
// a packed record to DVR_PbTextRecordCallback, then reads glyph codes and attributes back from the
// simulated display, or looks at the captured draws. The hooks are plain function pointers, so
// they share their settings with the tests through static members that SetUp resets.
constexpr StateRoutine kGpsLive{kStateLiveIdx, nullptr};

struct PosDraw {
  int mon, ch;
  std::string text;
};

class gps_pos_text : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    OsdChInfoInit(sd_, 0);
    saved_bits_ = sd_->monbits_on;
    sd_->monbits_on = 0x1;
    sd_->mon[0].cur_state = &kGpsLive;
    fix_ = {};
    fix_.ns = 'N', fix_.ew = 'E', fix_.status = 'A';
    fix_.lat_deg = 25, fix_.lat_min = 3, fix_.lat_sec = 7.46f;
    fix_.lon_deg = 121, fix_.lon_min = 30, fix_.lon_sec = 0.5f;
    fix_.course = 90.7f, fix_.speed = 60.55f;
    draws_.clear();
    checks_ = 0, check_answer_ = 0, parse_rc_ = 0;
    UI_ResetSerialOps();
    // Both assignments hang on the if, joined by the comma: a failing parse leaves info untouched,
    // while a good one returns the fixture's fix with the sentence's first letter as its status.
    UI_SerialOps()->GPS_DispatchSentence = [](tGPSInfo* info, void*, const char* text, int) {
      if (parse_rc_ == 0) *info = self()->fix_, info->status = text[0];
      return parse_rc_;
    };
    UI_SerialOps()->POS_chk_routine = [](int, int) { return ++checks_, check_answer_; };
    // The text is copied into a std::string, so the tests can compare it after the caller's buffer
    // has gone.
    UI_SerialOps()->POS_DrawOSD = [](int mon, int ch, const char* text, int) {
      return draws_.push_back({mon, ch, text}), 0;
    };
    CFG_SerialOps()->POS_SetReloadFlag = [](int) { return 1; };
  }
  void TearDown() override {
    UI_ResetSerialOps();
    CFG_ResetSerialOps();
    sd_->mon[0].cur_state = nullptr;
    sd_->monbits_on = saved_bits_;
    OsdFixture::TearDown();
  }
  // The hooks cannot capture this, so they reach the running fixture through here.
  static gps_pos_text* self() { return static_cast<gps_pos_text*>(self_); }
  // Glyph codes of n cells from (col, row) of monitor 0.
  static std::string Codes(int col, int row, int n) {
    std::string s;
    for (int k = 0; k < n; ++k) {
      // Rows are 45 cells wide and each register block holds 128 cells, with the code at the odd
      // address. Cell (27, 24) is 27 + 45 * 24 = 1107, so block 0x10 + 8 and register 2 * 83 + 1 =
      // 167.
      const int c = col + k + 45 * row;
      s += static_cast<char>(SIM_FpgaReg(0x10 + c / 128, 2 * (c % 128) + 1));
    }
    return s;
  }
  // The text is cut at 93 bytes, but len is stored as given, so a test can claim a length that
  // differs from the text.
  static std::vector<uint8_t> Record(int kind, int reg, const std::string& text, int len) {
    std::vector<uint8_t> r(kTextRecSize, 0);
    memcpy(r.data(), text.data(), text.size() < 93 ? text.size() : 93);
    r[kTextRecKind] = static_cast<uint8_t>(kind);
    r[kTextRecReg] = static_cast<uint8_t>(reg);
    r[kTextRecLen] = static_cast<uint8_t>(len);
    return r;
  }
  tGPSInfo fix_{};
  uint32_t saved_bits_ = 0;
  static inline std::vector<PosDraw> draws_;
  static inline int checks_, check_answer_, parse_rc_;
};

// The literal is split after \xBA because a hex escape takes in every hex digit that follows it,
// here the 03. Seconds of 7.46 show as 07.4: the tenths are cut, not rounded.
const std::string kLat = "N025\xBA" "03\xB7" "07.4\"";
const std::string kLon = "E121\xBA" "30\xB7" "00.5\"";

TEST_F(gps_pos_text, ThreeLinesInTheRightHandSlots) {
  // The speed figure is 060.5 in both cases: the unit setting changes only the label. The status
  // picks the attribute.
  struct Case {
    const char* what;
    char status;
    uint8_t unit;
    std::string course;
    int attr;
  } cases[] = {
      {"valid fix, miles", 'A', 0, "090\xBA 060.5 MPH", 3},
      {"no fix, kilometres", 'V', 1, "090\xBA 060.5 KPH", 1},
  };
  for (const Case& c : cases) {
    // Clearing first keeps the glyphs of the previous case from satisfying the checks of this one.
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    pCfg->raw[kCfgSpeedUnit] = c.unit;
    fix_.status = c.status;
    EXPECT_EQ(DVR_GpsUpdateCallback(&fix_, nullptr), 0);
    EXPECT_EQ(Codes(27, 24, 14), kLat + " ") << c.what;  // 13 characters in a 14-cell block
    EXPECT_EQ(Codes(27, 25, 14), kLon + " ") << c.what;
    EXPECT_EQ(Codes(27, 26, 14), c.course) << c.what;
    EXPECT_EQ(Attr(0, 27, 24), c.attr) << c.what;
    EXPECT_EQ(DVR_GetGpsInfo().status, c.status);
  }
  // Not drawn outside live view, but kept.
  OsdClearScreen(0, 3, 0, 0, 0, 0);
  sd_->mon[0].cur_state = nullptr;
  fix_.lat_deg = 26;
  DVR_GpsUpdateCallback(&fix_, nullptr);
  EXPECT_EQ(Codes(27, 24, 13), std::string(13, ' '));
  EXPECT_EQ(DVR_GetGpsInfo().lat_deg, 26);
}

TEST_F(gps_pos_text, PlayedGpsRecordsAreParsedAndDrawn) {
  // Attributes are the live ones plus 8: 3 becomes 11 and 1 becomes 9. A parser error is handed
  // back as the callback's result, while GPS switched off is no error and gives 0.
  struct Case {
    const char* what;
    uint8_t enabled;
    int parse_rc;
    std::string sentence;  // its first letter becomes the fix status
    int rc, attr;          // attr 0: nothing drawn
  } cases[] = {
      {"valid", 1, 0, "A$GPRMC", 0, 11},
      {"no fix", 1, 0, "V$GPRMC", 0, 9},
      {"not parsed", 1, 1, "A$GPXXX", 1, 0},
      {"GPS off", 0, 0, "A$GPRMC", 0, 0},
  };
  for (const Case& c : cases) {
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    pCfg->raw[kCfgGpsEnable] = c.enabled;
    parse_rc_ = c.parse_rc;
    const std::vector<uint8_t> rec = Record(0, 0, c.sentence, static_cast<int>(c.sentence.size()));
    EXPECT_EQ(DVR_PbTextRecordCallback(rec.data()), c.rc) << c.what;
    EXPECT_EQ(Attr(0, 27, 24), c.attr) << c.what;
    if (c.attr) {
      EXPECT_EQ(Codes(27, 24, 13), kLat) << c.what;
    }
  }
}

TEST_F(gps_pos_text, PlayedPosRecordsGoToTheOverlay) {
  // The percent sequences must arrive as plain text. A length of 9 keeps "%n%s TOTA", and 255 is
  // held to the 93 bytes of text. A refused or switched-off draw still returns 0.
  struct Case {
    const char* what;
    uint8_t display;  // POS section byte 1
    int check;
    int len;
    size_t draws;
    std::string text;
  } cases[] = {
      {"overlay on", 0x02, 0, 9, 1, "%n%s TOTA"},
      {"length past the text's room", 0x02, 0, 255, 1, std::string(93, 'x')},
      {"overlay off", 0x01, 0, 9, 0, ""},
      {"check refuses", 0x02, 2, 9, 0, ""},
  };
  sd_->pos_cfg = nullptr;
  for (const Case& c : cases) {
    draws_.clear();
    pCfg->raw[kCfgPos + 1] = c.display;
    check_answer_ = c.check;
    const std::vector<uint8_t> rec = Record(1, 7, "%n%s TOTAL 12.00" + std::string(80, 'x'), c.len);
    std::vector<uint8_t> long_rec = rec;
    if (c.len == 255) memset(long_rec.data(), 'x', 93);
    EXPECT_EQ(DVR_PbTextRecordCallback(long_rec.data()), 0) << c.what;
    // Fatal on a mismatch, since draws_[0] is read below.
    ASSERT_EQ(draws_.size(), c.draws) << c.what;
    if (c.draws) {
      EXPECT_EQ(draws_[0].mon, 0);
      EXPECT_EQ(draws_[0].ch, 7);
      EXPECT_EQ(draws_[0].text, c.text) << c.what;
    }
  }
  // Other kinds are ignored.
  draws_.clear();
  pCfg->raw[kCfgPos + 1] = 0x02;
  check_answer_ = 0;
  // The overlay is on and the check agrees here, so only the kind can explain that nothing is
  // drawn.
  const std::vector<uint8_t> vehicle = Record(3, 7, "BUS 12", 6);
  EXPECT_EQ(DVR_PbTextRecordCallback(vehicle.data()), 0);
  EXPECT_TRUE(draws_.empty());
}

}  // namespace
