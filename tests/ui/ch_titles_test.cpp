// Camera titles between single bytes and the 16-bit units of the Chinese
// menu, and the reload of the two title items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "ui/state_ops.h"

namespace {

// Titles are written straight into the configuration block as raw bytes, ConvertChannelTitles runs
// on them, with 0 to narrow and 1 to widen, and the whole title field is compared, padding
// included. A small option tree stands in for the menu, and its callback counts the load events
// each title item receives in g_loads. Since the block, the channel count and OptArray are global,
// the fixture sets them up and puts them back around each test.
int g_loads[2];

int32_t count_load(int, int event, StateDesc*, OptDesc* opt, int, int, int) {
  if (event == kOptEvLoad) ++g_loads[opt->id == 1 ? 0 : 1];
  return 0;
}

class ch_titles : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    saved_cfg_ = *pCfg;
    saved_chnr_ = sd_->total_chnr;
    for (OptDesc*& o : OptArray) o = nullptr;
    // A root with the two title items.
    const char* names[3] = {"Live (Root)", "Camera Title", "IP Camera Title"};
    for (int i = 0; i < 3; ++i) {
      labels_[i][0] = names[i];
      recs_[i].label = labels_[i];
      recs_[i].id = i;
      recs_[i].kind = i == 0 ? kOptSubmenu : kOptValue;
      if (i) {
        recs_[i].callback = count_load;
        recs_[i].parent = recs_[i].home_parent = &recs_[0];
        // With two siblings, 3 - i names the other one (1 gives 2, 2 gives 1), so the items form a
        // closed ring of two.
        recs_[i].next = recs_[i].prev = &recs_[3 - i];
      }
    }
    recs_[0].p.child_head = recs_[0].p.cursor = &recs_[1];
    InitOptArray(&recs_[0]);
    g_loads[0] = g_loads[1] = 0;
  }
  void TearDown() override {
    // The table must not keep pointers to recs_, which dies with the fixture.
    for (OptDesc*& o : OptArray) o = nullptr;
    *pCfg = saved_cfg_;
    sd_->total_chnr = saved_chnr_;
  }
  static uint8_t* Title(int ch) { return pCfg->raw + CFG_CamRecOff(ch) + kCamTitle; }
  static std::string Bytes(int ch) { return std::string(reinterpret_cast<char*>(Title(ch)), kCamTitleSize); }
  static std::string Text(const char* s) {
    std::string t(s);
    t.resize(kCamTitleSize, '\0');
    return t;
  }
  static std::string Wide(const char* s) {
    std::string t;
    // Low byte first: "Cam" becomes 43 00 61 00 6D 00, then zeros up to the field size.
    for (const char* p = s; *p; ++p) t += std::string(1, *p) + '\0';
    t.resize(kCamTitleSize, '\0');
    return t;
  }
  // Copies the full field, so the string must already be padded to kCamTitleSize, as Text and Wide
  // do.
  static void Put(int ch, const std::string& bytes) { memcpy(Title(ch), bytes.data(), kCamTitleSize); }

  StateDesc* sd_ = nullptr;
  tDVRConfig saved_cfg_{};
  int8_t saved_chnr_ = 0;
  OptDesc recs_[3] = {};
  const char* labels_[3][kOptNameLanguages] = {};
};

// One unsuitable character costs the whole title, which falls back to "Ch" and the channel number,
// counted from 1: index 9 gives "Ch10".
TEST_F(ch_titles, NarrowKeepsLettersAndDigitsOnly) {
  sd_->total_chnr = 16;
  const struct {
    const char* what;
    int ch;
    std::string wide, want;
  } cases[] = {
      {"three letters, a blank and a digit", 0, Wide("ABC 1"), Text("Ch1")},
      {"five letters and digits", 1, Wide("Ab12Z"), Text("Ab12Z")},
      {"short", 2, Wide("Cam"), Text("Cam")},
      {"a Chinese character", 9, std::string("\x2D\x4E", 2) + std::string(10, '\0'), Text("Ch10")},
  };
  for (const auto& c : cases) Put(c.ch, c.wide);
  EXPECT_EQ(ConvertChannelTitles(sd_, 0), 0);
  for (const auto& c : cases) EXPECT_EQ(Bytes(c.ch), c.want) << c.what;
  EXPECT_EQ(g_loads[0], 1);
  EXPECT_EQ(g_loads[1], 1);
}

TEST_F(ch_titles, WidenTakesFiveCharacters) {
  sd_->total_chnr = 4;
  Put(0, Text("AB"));
  Put(1, Text("abcdefg"));
  Put(4, Text("Out"));  // past the channel count
  EXPECT_EQ(ConvertChannelTitles(sd_, 1), 0);
  EXPECT_EQ(Bytes(0), std::string("A\0B\0", 4) + std::string(8, '\0'));
  // Five units fill 10 of the 12 bytes, which leaves the last unit zero; "fg" is cut off.
  EXPECT_EQ(Bytes(1), Wide("abcde"));
  EXPECT_EQ(Bytes(4), Text("Out"));
  EXPECT_EQ(g_loads[0], 2) << "twice each to 16-bit";
  EXPECT_EQ(g_loads[1], 2);
}

// Only channels 1-16 are widened, so only they are narrowed: the titles of
// channels 17-32 survive a switch into the Chinese menu and back out.
TEST_F(ch_titles, ChannelsPast16KeepTheirTitles) {
  sd_->total_chnr = 32;
  for (int ch = 0; ch < 32; ++ch) {
    char t[16];
    snprintf(t, sizeof(t), "Cm%02d", ch + 1);
    Put(ch, Text(t));
  }
  ConvertChannelTitles(sd_, 1);
  EXPECT_EQ(Bytes(15), Wide("Cm16"));
  EXPECT_EQ(Bytes(16), Text("Cm17"));
  // Narrowing channel 17 as well would read its single bytes 'C' and 'm' as one 16-bit unit and
  // lose the title.
  ConvertChannelTitles(sd_, 0);
  for (int ch = 0; ch < 32; ++ch) {
    char t[16];
    snprintf(t, sizeof(t), "Cm%02d", ch + 1);
    EXPECT_EQ(Bytes(ch), Text(t)) << ch;
  }
}

}  // namespace
