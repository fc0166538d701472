// ctest-labels: sim
#include "board/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "../disk/disk_fixture.h"
#include "board/board_up_ops.h"
#include "board/fpga_display.h"
#include "board/fpga_inputs.h"
#include "board/hx320_wrap.h"
#include "board/main_up_ops.h"
#include "board/platform_mounts.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "disk/disk_mount.h"
#include "fpga_fixture.h"

namespace {

// Checks the platform layer: how a monitor layout turns into FPGA window sources, and the small
// lookups, masks and configuration fix-ups around it. The fixture works on the shared state
// descriptor: it saves the fields, sets a plain 16-channel analog board and restores what it saved
// afterwards. Most tests set a few fields, call one function and read the simulated FPGA registers
// or the state. The last test needs no FPGA and mounts a simulated disk instead. This function
// counts how often a text occurs in the captured output.
int CountOf(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

class platform : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    Board("");
    int pal;
    ASSERT_EQ(fpga_init(&pal, 2, 300), 0);
    // The channel kinds are held by the FPGA code, not in the descriptor, so each test starts by
    // clearing all 32.
    for (int ch = 0; ch < 32; ++ch) fpga_set_ch_kind(ch, 0);
    sd_ = DVR_GetStateDesc();
    // Everything from here to the memcpy is copied before the first change below; TearDown puts
    // these copies back.
    saved_mon0_ = sd_->mon[0];
    saved_ = {{sd_->absent_mask[0], sd_->absent_mask[1]}, sd_->all_ch_mask, sd_->ipcam_mask, sd_->analog_mask};
    saved_chnr_ = sd_->total_chnr;
    saved_outbits_ = sd_->outbits;
    saved_brand_ = sd_->brand_id;
    saved_vloss_ = sd_->ch_state.vloss_mask;
    memcpy(saved_cfg_, sd_->pCfg->raw, sizeof(saved_cfg_));
    sd_->total_chnr = 16;
    sd_->subsys = 0;
    sd_->mon[0].kind = 0;
    ASSERT_EQ(DVR_InitMonLayout(0), 0);
    // All 16 channels are analog and none is an IP camera; tests override the masks they need.
    Set({{0, 0}, 0xFFFF, 0, 0xFFFF});
    sd_->ch_state.vloss_mask = 0;
    sd_->outbits = 0;
  }
  void TearDown() override {
    sd_->mon[0] = saved_mon0_;
    Set(saved_);
    sd_->total_chnr = saved_chnr_;
    sd_->outbits = saved_outbits_;
    sd_->brand_id = saved_brand_;
    sd_->ch_state.vloss_mask = saved_vloss_;
    memcpy(sd_->pCfg->raw, saved_cfg_, sizeof(saved_cfg_));
    // Drops function pointers a test has put in, so that later tests do not call into a finished
    // one.
    MAIN_ResetUpOps();
    BOARD_ResetUpOps();
  }
  // Each monitor has 64 window registers: window 3 of monitor 1 is register 67. Callers mask the
  // value with 0x1F, as just the low five bits name the source.
  static int Source(int mon, int win) { return SIM_FpgaReg(1, 64 * mon + win); }

  // The channel masks as one value, so that saving, presetting and restoring go through the same
  // Set.
  struct Words {
    uint32_t absent[2];
    uint32_t all, ipcam, analog;
  };
  void Set(const Words& w) {
    sd_->absent_mask[0] = w.absent[0];
    sd_->absent_mask[1] = w.absent[1];
    sd_->all_ch_mask = w.all;
    sd_->ipcam_mask = w.ipcam;
    sd_->analog_mask = w.analog;
  }
  StateDesc* sd_ = nullptr;
  MonDesc saved_mon0_;
  Words saved_{};
  int8_t saved_chnr_ = 0;
  uint32_t saved_outbits_ = 0, saved_brand_ = 0, saved_vloss_ = 0;
  uint8_t saved_cfg_[kDVRConfigSize];
};

// A layout applied to monitor 0: the windows' sources, the mode the FPGA
// was given and the monitor's decoder channels.
TEST_F(platform, SplitDisp) {
  // In the sources 0x10 means the decoder and 0x11 a blank window; a smaller number is the channel
  // shown live.
  struct Case {
    const char* what;
    int mode, layout;
    uint32_t ipcam, analog, override_bit;
    std::vector<int> sources;  // low five bits of windows 0..
    int fpga_mode;
    uint32_t chbits_pb;
  } cases[] = {
      {"mode 3 blanks every window and goes as live", 3, 7, 0, 0xFFFF, 0, std::vector<int>(16, 0x11), 0, 0},
      {"live quad", 0, 1, 0, 0xFFFF, 0, {0, 1, 2, 3}, 0, 0},
      {"IP channels of a live quad come from the decoder", 0, 2, 0x30, 0xFFCF, 0, {0x10, 0x10, 6, 7}, 0, 0x30},
      {"IP channels of a playback quad", 1, 1, 0xC, 0, 0, {0x11, 0x11, 0x10, 0x10}, 1, 0xC},
      {"the single-channel override", 0, 0, 0, 0xFFFF, 1, {9}, 0, 0},
  };
  // Layout 2 is the second quad, channels 4 to 7. IP mask 0x30 covers 4 and 5, so the windows show
  // 0x10, 0x10, 6, 7 and the decoder mask is 0x30. In the playback quad channels 2 and 3 are IP
  // and the other two windows are blank.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MonDesc& m = sd_->mon[0];
    m.disp_mode = c.mode;
    m.sp_mode_idx = c.layout;
    m.chbits_pb_allow = 0xFFFF;
    // Used by the override row alone: the index picks entry 5 of ch_bytes, and its value 9 is the
    // channel shown.
    m.single_ch_idx = 5;
    m.ch_bytes[5] = 9;
    sd_->ipcam_mask = c.ipcam;
    sd_->analog_mask = c.analog;
    sd_->outbits = c.override_bit;
    ASSERT_EQ(platform_split_disp(sd_, 0), 0);
    for (size_t i = 0; i < c.sources.size(); ++i) EXPECT_EQ(Source(0, static_cast<int>(i)) & 0x1F, c.sources[i]) << i;
    EXPECT_EQ(fpga_last_mode(0), c.fpga_mode);
    EXPECT_EQ(m.chbits_pb, c.chbits_pb);
    // Mode 3 reaches the FPGA as 0, but the monitor's own mode field must stay as it was.
    EXPECT_EQ(m.disp_mode, c.mode);
  }
}

// A change of the decoder channels is logged once, and every layout change
// resets the display counters.
TEST_F(platform, ChbitsChangeLoggedOnce) {
  MonDesc& m = sd_->mon[0];
  m.disp_mode = 1;
  m.sp_mode_idx = 1;
  // Starts at 0, so the first call makes a change: IP mask 0xC in the first quad gives channels 2
  // and 3.
  m.chbits_pb = 0;
  m.chbits_pb_allow = 0xF;
  sd_->ipcam_mask = 0xC;
  sd_->analog_mask = 0;
  m.disp_cnt = 5;
  // The last slot of its row, so a reset loop that stops short is noticed.
  m.disp_cnts[1][31] = 7;
  testing::internal::CaptureStdout();
  platform_split_disp(sd_, 0);
  // The one-argument form repeats the same layout. The decoder channels are already 0xC, so
  // nothing more is logged.
  platform_split_disp(0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(out, "Mon00 : chbits_pb change from [0x0] to [0xC]\n"), 1);
  // Searches without the values, so a second change line with other numbers would be counted too.
  EXPECT_EQ(CountOf(out, "chbits_pb change"), 1);
  EXPECT_EQ(m.disp_cnt, 0u);
  EXPECT_EQ(m.disp_cnts[1][31], 0u);
}

TEST_F(platform, LayoutLookups) {
  // a and b are the results expected from the two lookups for the same key.
  struct Case {
    int kind, index, subsys, a, b;
  } cases[] = {
      {1, 3, 1, 0, 0}, {1, 3, 0, 8, 4}, {0, 4, 8, 9, 9}, {0, 4, 9, 0, 0},
      {1, 4, 1, 9, 9}, {1, 4, 0, 0, 0}, {1, 7, 3, 20, 20}, {0, 2, 0, 0, 0},
  };
  // The same index gives different answers by kind and subsystem: index 4 with subsystem 8 gives 9
  // for kind 0, while kind 1 gives 9 with subsystem 1. The row with 8 and 4 is the one that would
  // show the two lookups swapped.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "," << c.index << "," << c.subsys);
    EXPECT_EQ(platform_get_layout_a(c.kind, c.index, c.subsys), c.a);
    EXPECT_EQ(platform_get_layout_b(c.kind, c.index, c.subsys), c.b);
  }
}

TEST_F(platform, HasProperty) {
  struct Case {
    int id;
    uint32_t brand;
    uint8_t language;
    int result;
  } cases[] = {
      {259, 0, 0, 1}, {259, 14, 0, 0}, {258, 14, 0, 0}, {260, 14, 0, 1}, {267, 0, 0, 1},
      {265, 0, 0, 0}, {205, 0, 1, 1}, {218, 0, 0, 0}, {205, 14, 1, 1},
  };
  // Property 259 holds for brand 0 but not for 14, while 260 holds for 14. Property 205 is true
  // with language byte 1 under either brand.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    sd_->brand_id = c.brand;
    sd_->pCfg->raw[kCfgLanguage] = c.language;
    EXPECT_EQ(platform_has_property(sd_, c.id), c.result);
  }
}

TEST_F(platform, SetChbits) {
  tChBitsRec rec{};
  // Channel 6 is set beside channel 5 in every mask, so a change that touches a neighbour is seen.
  for (uint32_t& mask : rec.mask) mask = 1u << 5 | 1u << 6;
  // 0x13 has bits 0, 1 and 4 set. Channel 5 loses its bit in masks 3 and 4 alone, and its word
  // becomes 1.
  EXPECT_EQ(platform_set_chbits(5, 0x13, &rec), 0);
  EXPECT_EQ(rec.mask[0], 1u << 5 | 1u << 6);
  EXPECT_EQ(rec.mask[1], 1u << 5 | 1u << 6);
  EXPECT_EQ(rec.mask[2], 1u << 5 | 1u << 6);  // untouched
  EXPECT_EQ(rec.mask[3], 1u << 6);
  EXPECT_EQ(rec.mask[4], 1u << 6);
  EXPECT_EQ(rec.word[5], 1);
  const tChBitsRec before = rec;
  // Channels outside 0 to 31 and a null record are accepted quietly: the result is 0 and the
  // record stays byte for byte the same.
  EXPECT_EQ(platform_set_chbits(32, 0xF, &rec), 0);
  EXPECT_EQ(platform_set_chbits(-1, 0xF, &rec), 0);
  EXPECT_EQ(memcmp(&rec, &before, sizeof(rec)), 0);
  EXPECT_EQ(platform_set_chbits(5, 0xF, nullptr), 0);
}

TEST_F(platform, ChannelSources) {
  // kind is the expected channel kind. It is not read directly but seen through the window source
  // at the end of the loop.
  struct Case {
    const char* what;
    uint32_t enc_kind;
    uint8_t dsp_units;
    uint8_t unit;  // of every channel
    int ch;
    uint32_t ipcam, analog;
    int kind;
  } cases[] = {
      {"an AH8xx decoder", 4, 1, 1, 3, 0x8, 0, 0},
      {"one DSP unit, IP channel", 2, 1, 0, 3, 0x8, 0, 1},
      {"one DSP unit, analog channel", 2, 1, 0, 3, 0, 0x8, 0},
      {"IP channel on unit 1", 2, 2, 1, 3, 0x8, 0, 1},
      {"IP channel on unit 0", 2, 2, 0, 3, 0x8, 0, 2},
      {"neither", 2, 2, 0, 3, 0, 0, -1},
  };
  // Encoder kind 4 gives 0 even for an IP channel. With two units, an IP channel gets 1 on unit 1
  // and 2 on unit 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sd_->enc_kind = c.enc_kind;
    sd_->dsp_dec_units = c.dsp_units;
    memset(sd_->ch_unit, c.unit, sizeof(sd_->ch_unit));
    sd_->ipcam_mask = c.ipcam;
    sd_->analog_mask = c.analog;
    // The other unit's mask starts with stray bits, so the 0 expected below shows that it is
    // rebuilt and not added to.
    sd_->unit_ch_mask[c.unit ^ 1] = 0x55;
    ASSERT_EQ(platform_set_chbits_source(0, sd_), 0);
    EXPECT_EQ(sd_->unit_ch_mask[c.unit], 0xFFFFFFFFu);
    EXPECT_EQ(sd_->unit_ch_mask[c.unit ^ 1], 0u);
    // The kind reaches the FPGA: a decoder kind shows the channel from the decoder path.
    sd_->ipcam_mask = 0;
    sd_->mon[0].disp_mode = 0;
    sd_->mon[0].sp_mode_idx = 1;
    sd_->all_ch_mask = 0xFFFF;
    platform_split_disp(sd_, 0);
    // Window 3 of the first quad shows channel 3. With the IP mask emptied just before, a source
    // of 0x10 can come only from the kind stored in the FPGA code. Kinds 0 and -1 both give the
    // plain channel.
    EXPECT_EQ(Source(0, 3) & 0x1F, c.kind > 0 ? 0x10 : 3) << c.kind;
  }
}

TEST_F(platform, FixupConfigForModel120) {
  struct Case {
    uint32_t model;
    uint32_t sys, rec;
  } cases[] = {{120, 0xFFFFFFFB, 0xFFFFFEFF}, {121, 0xFFFFFFFC, 0xFFFFFFFF}};
  // For model 120 the low bits of the system flags go from 100 to 011, so FC becomes FB, and the
  // record mode loses bit 8. Model 121 stands for the rest: both words stay as they were.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    uint8_t* raw = sd_->pCfg->raw;
    wr_be32(raw, kCfgSysFlags, 0xFFFFFFFC);
    wr_be32(raw, kCfgRecMode, 0xFFFFFFFF);
    // The model is swapped just around the call and restored before the checks.
    const uint32_t model = sd_->model_id;
    sd_->model_id = c.model;
    EXPECT_EQ(platform_fixup_config(sd_), 0);
    sd_->model_id = model;
    EXPECT_EQ(rd_be32(raw, kCfgSysFlags), c.sys);
    EXPECT_EQ(rd_be32(raw, kCfgRecMode), c.rec);
  }
}

TEST_F(platform, ShutdownGuiTellsActiveMonitors) {
  // Static, because the lambda captures nothing and still has to reach it. It outlives the test
  // body, hence the clear.
  static std::vector<int> sent;
  sent.clear();
  MAIN_UpOps()->GUI_SendSpecialCmd = [](int mon, uint32_t cmd, uint32_t arg) {
    EXPECT_EQ(cmd, kGuiCmdShutdown);
    EXPECT_EQ(arg, 1u);
    sent.push_back(mon);
    return 0;
  };
  const uint32_t on = sd_->monbits_on;
  // Bits 0, 2, 5 and 7 are on, but the expected list ends at 5: bit 7 gets no command.
  sd_->monbits_on = 1u << 0 | 1u << 2 | 1u << 5 | 1u << 7;
  sd_->gui_shutdown = 0;
  EXPECT_EQ(platform_shutdown_gui(sd_), 0);
  sd_->monbits_on = on;
  EXPECT_EQ(sent, (std::vector<int>{0, 2, 5}));
  EXPECT_EQ(sd_->gui_shutdown.load(), 1u);
  // The flag lives in the shared state, so it is taken back before other tests run.
  sd_->gui_shutdown = 0;
}

// Of two "ext_" folders only the first has a volume: it is unmounted, the
// second skipped, and the run counts as a success.
TEST(platform_mounts, UnmountsOnlyMountedExtFolders) {
  DiskRoot root;
  const std::string r = root.path();
  for (const char* d : {"/board/disks/f", "/ext_000", "/ext_001"}) mkdir((r + d).c_str(), 0755);
  // Attached without a partition count, the disk still has one partition: mounting /dev/sda ends
  // up as /dev/sda1 in the message below.
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"folder", "/board/disks/f"}}), 0);
  ASSERT_EQ(Dev_Mount("/dev/sda", "/ext_000", kFsIndexAny), 0);
  ASSERT_NE(root.mounts().find("/ext_000"), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(platform_umount_ext_all(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // The shortened name matches both folders, so neither may be left in the mount list.
  EXPECT_EQ(root.mounts().find("/ext_00"), std::string::npos);
  EXPECT_NE(out.find("umount [/dev/sda1][/ext_000] ok!"), std::string::npos);
  EXPECT_EQ(out.find("/ext_001"), std::string::npos);
}

}  // namespace
