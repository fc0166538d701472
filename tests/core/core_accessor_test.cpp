// ctest-labels: core
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/config_block.h"
#include "hal/root_path.h"
#include "core/board_requests.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "core/core_accessors.h"
#include "common/config_store.h"
#include "common/state/unit_facts.h"
#include "core_ops_reset.h"
#include "net/ddns.h"
#include "core/data_lifetime.h"
#include "core/rec_mode_limits.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "sim/mem_window.h"
#include "test_util.h"

namespace {

// Checks the small routines that read the configuration block and state descriptor: key mapping,
// counts, DDNS saving, disk alarms, box outputs, beeps, record limits, data lifetimes and board
// requests. Each test writes raw configuration bytes or descriptor fields, calls the routine and
// compares the result, often row by row from a table. SetUp zeroes the block and sets a plain
// 8-channel unit, so a test states only what differs. Hooks stand in for the board, menu and
// network, and their lambdas use static variables because they capture nothing.
constexpr time_t kDay = 86400;
constexpr time_t kNow = 1704888000;  // Wednesday 2024-01-10 12:00:00 UTC

class core_accessor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lifetime tests depend on weekdays and midnights, so local time is fixed to UTC; tzset
    // makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    sd = DVR_GetStateDesc();
    sd->total_chnr = 8;
    sd->total_ipcam = 0;
    sd->disabled_chnr = 0;
    sd->model_id = 0x20;
    sd->brand_id = 0;
    sd->TotalChips = 1;
    sd->Chipsets = 0;
    sd->enc_kind = 2;
    sd->buzzer_cnt = 0;
  }
  void TearDown() override {
    ResetCoreOps();
    if (CLK_IsFake()) CLK_FakeDisable();
  }
  uint8_t* raw() { return pCfg->raw; }
  StateDesc* sd = nullptr;
};

// ---- Core accessors ----

TEST_F(core_accessor, MapChKeyToIPCamTable) {
  // With 4 analog channels, key 2 becomes 2 + 4 = 6. Key 3 becomes 7, which exists on an 8-channel
  // unit; with 7 channels the call returns -1, though the key has already been changed. A key that
  // is not mapped keeps its value and returns 0.
  struct { int analog, total; uint32_t page; int gui, state; uint8_t key, want_key; int want; } rows[] = {
      {4, 8, 1, 0, 13, 2, 6, 0},
      {4, 8, 1, 0, 13, 3, 7, 0},
      {4, 7, 1, 0, 13, 3, 7, -1},
      {4, 8, 1, 0, 13, 5, 5, 0},   // already an IP channel
      {4, 8, 0, 0, 13, 2, 2, 0},   // page off
      {4, 8, 1, 1, 15, 2, 2, 0},   // the front end's menu owns the keys
      {4, 8, 1, 1, 13, 2, 6, 0},
  };
  static int gui;
  CFG_UiOps()->DVR_IsGuiMode = [](int m, int mask) { return m == -1 && mask == 1 ? gui : 0; };  // current monitor, configured
  for (auto& r : rows) {
    sd->total_chnr = static_cast<int8_t>(r.total);
    sd->total_ipcam = static_cast<int8_t>(r.total - r.analog);
    gui = r.gui;
    StateRoutine st = {r.state, nullptr};
    MonDesc mon{};
    mon.cur_state = &st;
    mon.ipcam_page = r.page;
    uint8_t key = r.key;
    EXPECT_EQ(DVR_MapChKeyToIPCam(&mon, &key), r.want) << int(r.key);
    EXPECT_EQ(key, r.want_key);
  }
}

TEST_F(core_accessor, VersionAndBrandIndex) {
  wr_be32(raw(), 0, 0x20091201);
  sd->brand_idx = 17;
  EXPECT_EQ(DVR_GetCfgVersion(), 0x20091201u);
  EXPECT_EQ(DVR_GetBrandIdx(), 17);
}

// DDNS routines as the network module keeps them: the record in its file.
int GetDdns(tDdnsParms* out) {
  FILE* f = ROOT_Fopen("/mtd1/ddns_parms", "rb");
  if (!f) return -1;
  // One whole record must be read; a shorter file counts as a failure.
  size_t n = fread(out, sizeof(*out), 1, f);
  fclose(f);
  return n == 1 ? 0 : -1;
}
int PutDdns(const tDdnsParms* rec) {
  FILE* f = ROOT_Fopen("/mtd1/ddns_parms", "wb");
  if (!f) return -1;
  fwrite(rec, sizeof(*rec), 1, f);
  fclose(f);
  return 0;
}

TEST_F(core_accessor, SaveConfigDdnsOffTouchesNoDdnsFile) {
  testutil::TempRoot root;
  ROOT_Mkdir("/mtd0", 0755);
  // The hooks work on real files, so a DDNS save made by mistake would leave a file for the last
  // check to find.
  CORE_NetOps()->get_ddns_parms = GetDdns;
  CORE_NetOps()->save_ddns_parms = PutDdns;
  DVR_SaveConfig();
  EXPECT_EQ(testutil::ReadFile(root.path() + "/mtd0/config_data").size(), kDVRConfigSize)
      << "the store's own save ran";
  EXPECT_NE(ROOT_Access("/mtd1/ddns_parms", F_OK), 0);
}

TEST_F(core_accessor, SaveConfigDdnsOnKeepsHostWhenBufferEmpty) {
  testutil::TempRoot root;
  tDdnsParms stored = {};
  strcpy(stored.host, "my-recorder.ddns.example.net");
  ASSERT_EQ(PutDdns(&stored), 0);
  // This bit switches DDNS on.
  wr_be32(raw(), 2184, 0x10);
  CLK_FakeEnable({kNow, 0});
  static int update_rc;
  CORE_NetOps()->get_ddns_parms = GetDdns;
  CORE_NetOps()->save_ddns_parms = PutDdns;
  CORE_MenuOps()->ddns_port_menu_value = [] { return 8080; };
  CORE_NetOps()->DDNS_Update = [](const char* ifname, const char*, const char*) {
    // Any interface but eth0 gets 9, which is not success, so the port would stay unstored and the
    // rc 0 round would fail.
    return strcmp(ifname, "eth0") == 0 ? update_rc : 9;
  };
  // The failing update has to come first: once a port is stored at 2288 it stays there, and the
  // check for 0 could no longer hold.
  for (int rc : {1, 0}) {
    update_rc = rc;
    DVR_SaveConfig();
    tDdnsParms now = {};
    ASSERT_EQ(GetDdns(&now), 0);
    EXPECT_STREQ(now.host, "my-recorder.ddns.example.net");
    EXPECT_EQ(now.activate, 1);
    EXPECT_EQ(now.port, 8080);
    EXPECT_EQ(now.update_time, static_cast<int32_t>(kNow));
    EXPECT_EQ(rd_be16(raw(), 2288), rc == 0 ? 8080 : 0) << "port stored only on success";
  }
  // A written buffer replaces the first 16 bytes only.
  DVR_SetDdnsHostBuf("unit-0042");
  DVR_SaveConfig();
  tDdnsParms now = {};
  ASSERT_EQ(GetDdns(&now), 0);
  // The stored name's first 16 bytes, my-recorder.ddns, give way to the 9 new characters and 7
  // zeros. The old tail of 12 characters and its terminator follow, 29 bytes in all.
  EXPECT_EQ(memcmp(now.host, "unit-0042\0\0\0\0\0\0\0.example.net", 29), 0);
  // The buffer outlives the test, so it is emptied again for those that run later.
  DVR_SetDdnsHostBuf(nullptr);
}

// ---- Configuration accessors and counts ----

TEST_F(core_accessor, CameraRecordsAndCounts) {
  // Camera records are 128 bytes long and lie in two separate blocks: 0 to 15 from offset 12, 16
  // to 31 from 9268. Index 32 is past both and gives null. The recording records are split at the
  // same index.
  EXPECT_EQ(DVR_GetCamCfg(0), raw() + 12);
  EXPECT_EQ(DVR_GetCamCfg(15), raw() + 12 + 128 * 15);
  EXPECT_EQ(DVR_GetCamCfg(16), raw() + 9268);
  EXPECT_EQ(DVR_GetCamCfg(31), raw() + 9268 + 128 * 15);
  EXPECT_EQ(DVR_GetCamCfg(32), nullptr);
  EXPECT_EQ(DVR_GetCamRecCfg(0), raw() + 4040);
  EXPECT_EQ(DVR_GetCamRecCfg(16), raw() + 11316);
  EXPECT_EQ(DVR_GetCamRecCfg(32), nullptr);

  sd->total_chnr = 16;
  sd->total_ipcam = 4;
  // All four IP channels are disabled, so the IP count falls to 0 while the analog count stays 16
  // - 4 = 12.
  sd->disabled_chnr = 4;
  EXPECT_EQ(DVR_GetAnalogChNum(), 12);
  EXPECT_EQ(DVR_GetIPCamChNum(), 0);  // every IP channel disabled
  // Only the low 8 bits are returned, so 0x1FE reads as 0xFE.
  sd->brand_id = 0x1FE;
  EXPECT_EQ(DVR_GetBrandId(), 0xFE);
  RecDiskFull = 1;
  EXPECT_EQ(DVR_GetDiskFullState(), 1);
  RecDiskFull = 0;
  wr_u8(raw(), 4, 1);
  EXPECT_EQ(DVR_IsLangChinese(), 1);
  wr_u8(raw(), 4, 2);
  EXPECT_EQ(DVR_IsLangChinese(), 0);
}

TEST_F(core_accessor, WebPlaybackSlots) {
  // Brands 250 and 14 get 8 slots and models 16 and 120 get 5. The other rows get 4, except that
  // two chips at speed 399 give 3; at 400 the count is 4 again.
  struct { uint32_t brand, model; uint8_t chips; uint16_t mips; int want; } rows[] = {
      {250, 0x20, 1, 0, 8}, {14, 0x20, 1, 0, 8},    {0, 16, 1, 0, 5},     {0, 120, 1, 0, 5},
      {0, 8, 1, 0, 4},      {0, 8, 2, 399, 3},      {0, 128, 2, 400, 4},  {0, 7, 4, 0, 4},
  };
  for (auto& r : rows) {
    sd->brand_id = r.brand;
    sd->model_id = r.model;
    sd->TotalChips = r.chips;
    sd->cpu_speed = r.mips;
    EXPECT_EQ(DVR_GetWebPbSlotNum(), r.want) << r.brand << "/" << r.model;
  }
}

TEST_F(core_accessor, CovertAuthorized) {
  sd->mon[1].auth_level = 3;
  EXPECT_EQ(DVR_CovertAuthorized(1), 0);  // protection off
  wr_u8(raw(), 2182, 1);
  EXPECT_EQ(DVR_CovertAuthorized(1), 0);  // bits 4-7 of 3780 all clear
  wr_u8(raw(), 3780, 0x10);
  // The byte is the lowest level allowed: the monitor's 3 fails against 4 and passes against 3.
  wr_u8(raw(), 3783, 4);
  EXPECT_EQ(DVR_CovertAuthorized(1), 0);
  wr_u8(raw(), 3783, 3);
  EXPECT_EQ(DVR_CovertAuthorized(1), 1);
  // Read as a signed byte, so 0xFF is below even level 0.
  wr_u8(raw(), 3783, 0xFF);  // -1: everyone
  sd->mon[1].auth_level = 0;
  EXPECT_EQ(DVR_CovertAuthorized(1), 1);
}

TEST_F(core_accessor, DiskAlarmStateTable) {
  // The alarm bits carry over from row to row, so the order matters and the first row needs them
  // clear. For brand 254, codes 64, 128 and 512 add 0x02, 0x04 and 0x10; code 256 adds 0x08 with
  // value 0 and removes it with value 2, so 0x16 goes to 0x1E and back. Brand 6 with code 512
  // returns -1 yet still switches 0x20 on and off.
  struct { uint32_t brand; int code, value, want; uint8_t bits_after; } rows[] = {
      {254, 64, 1, 1, 0x02},  {254, 64, 5, 0, 0x02},  {254, 128, 1, 1, 0x06}, {254, 512, 1, 1, 0x16},
      {254, 256, 0, 1, 0x1E}, {254, 256, 2, 1, 0x16}, {254, 256, 3, 0, 0x16}, {5, 64, 0, 1, 0x14},
      {5, 100, 1, -1, 0x14},  {6, 512, 1, -1, 0x34},  {6, 512, 0, -1, 0x14},  {6, 64, 1, -1, 0x14},
      {7, 64, 0, -1, 0x14},
  };
  for (auto& r : rows) {
    sd->brand_id = r.brand;
    EXPECT_EQ(DVR_SetDiskAlarmState(r.code, r.value), r.want) << r.brand << " " << r.code;
    EXPECT_EQ(DVR_GetDiskAlarmBits(), r.bits_after) << r.brand << " " << r.code;
  }
}

std::vector<uint8_t> g_box_writes;

TEST_F(core_accessor, ExtIOOutputs) {
  g_box_writes.clear();
  static int present;
  present = 0;
  CORE_BoardOps()->fpga_ext_audio_box_present = [] { return present; };
  CORE_BoardOps()->fpga_set_ext_output = [](uint8_t b) { g_box_writes.push_back(b); };
  // Outputs 0 and 2 have type 2, so that type owns bits 0x01 and 0x04; output 1 has type 3 and
  // owns 0x02.
  const uint32_t types[4] = {2, 3, 2, 5};
  for (int n = 0; n < 4; ++n) wr_be32(raw(), 4020 + 4 * n, types[n]);
  DVR_SetExtIOOutput(2, 1);
  EXPECT_TRUE(g_box_writes.empty());  // no box
  present = 1;
  DVR_SetExtIOOutput(2, 1);
  // One write for each matching output, with the bits gathered so far. The first is 0x01, not
  // 0x05, so the call made without a box left no bits behind.
  EXPECT_EQ(g_box_writes, (std::vector<uint8_t>{0x01, 0x05}));
  DVR_SetExtIOOutput(2, 1);  // written again though already on
  DVR_SetExtIOOutput(3, 1);
  DVR_SetExtIOOutput(2, 0);
  // The last two writes clear type 2 one output at a time, 0x07 to 0x06 to 0x02, and leave the
  // type 3 output on.
  EXPECT_EQ(g_box_writes, (std::vector<uint8_t>{0x01, 0x05, 0x05, 0x05, 0x07, 0x06, 0x02}));
  EXPECT_EQ(DVR_GetExtIOOutput(), 0x02);
  // No output has type 9, so nothing is written.
  DVR_SetExtIOOutput(9, 1);
  EXPECT_EQ(g_box_writes.size(), 7u);
}

// ---- Beep and record-mode routines ----

TEST_F(core_accessor, BuzzerAndBeep) {
  // The counter runs in steps of 10 ms: 150 gives 15, 9 rounds down to 0, negative times give 0,
  // and anything above 2550 is held at 255, the most a byte can hold.
  struct { int ms; uint8_t want; } rows[] = {{150, 15}, {2550, 255}, {3000, 255}, {9, 0}, {-5, 0}};
  for (auto& r : rows) {
    EXPECT_EQ(DVR_SetBuzzer(r.ms), 0);
    EXPECT_EQ(sd->buzzer_cnt.load(), r.want) << r.ms;
  }
  static std::vector<int> buzzer;
  buzzer.clear();
  CORE_BoardOps()->fpga_set_buzzer = [](int on, int) { buzzer.push_back(on); };
  sd->buzzer_cnt = 0;
  wr_be16(raw(), 6, 2);  // key beeps off
  EXPECT_EQ(DVR_Beep(400, 0, 0), 0);
  EXPECT_EQ(sd->buzzer_cnt.load(), 0);
  EXPECT_EQ(DVR_KeyBeep(), 0);
  EXPECT_TRUE(buzzer.empty());
  EXPECT_EQ(DVR_Beep(400, 0, 1), 0);  // forced
  EXPECT_EQ(sd->buzzer_cnt.load(), 40);
  wr_be16(raw(), 6, 0);
  EXPECT_EQ(DVR_KeyBeep(), 0);
  // A key beep drives the board directly, on and then off, instead of loading the counter.
  EXPECT_EQ(buzzer, (std::vector<int>{1, 0}));
}

TEST_F(core_accessor, RecModeLimits) {
  // The third output always follows from the other two as 4 * a + b; the first row gives 4 * 8 +
  // 10 = 42.
  struct { uint32_t model; uint32_t brand; uint8_t chips, chipsets, kind; uint32_t codec, res;
           uint8_t a, b; } rows[] = {
      {96, 0, 1, 0, 2, 0x40000, 0x100, 8, 10},  {96, 0, 1, 0, 3, 0x40000, 0x100, 3, 6},
      {96, 0, 1, 0, 2, 0, 0x200, 1, 1},         {8, 0, 4, 0, 2, 0x80000, 0x100, 3, 3},
      {8, 0, 2, 0, 2, 0x80000, 0x200, 1, 1},    {8, 0, 1, 0, 2, 0, 0, 2, 4},
      {9, 0, 1, 0, 2, 0x40000, 0, 3, 3},        {0x20, 0, 1, 2, 2, 0x40000, 0x100, 4, 3},
      {0x20, 0, 1, 0, 2, 0x80000, 0x100, 8, 6}, {0x20, 0, 2, 0, 2, 0x80000, 0x100, 6, 4},
      {0x20, 12, 1, 0, 2, 0x40000, 0x100, 5, 5}, {0x20, 12, 1, 0, 2, 0, 0x200, 1, 2},
      {96, 12, 1, 0, 2, 0x80000, 0, 3, 3},
  };
  sd->total_chnr = 16;
  for (auto& r : rows) {
    sd->model_id = r.model;
    sd->brand_id = r.brand;
    sd->TotalChips = r.chips;
    sd->Chipsets = r.chipsets;
    sd->enc_kind = r.kind;
    uint8_t a = 0, b = 0, x = 0;
    EXPECT_EQ(DVR_GetRecModeLimits(r.codec, r.res, &a, &b, &x), 0);
    EXPECT_EQ(a, r.a) << r.model << " " << r.codec << " " << r.res;
    EXPECT_EQ(b, r.b) << r.model << " " << r.codec << " " << r.res;
    EXPECT_EQ(x, 4 * r.a + r.b);
  }
  // The start-up table: codec rows, resolutions Full D1, Half D1, CIF, {max, min, delta}.
  sd->model_id = 96;
  sd->brand_id = 0;
  sd->enc_kind = 2;
  DVR_LogRecModeLimits();
  const uint8_t* full_mjpg = sd->rec_mode_limit_tbl[0][0];
  // The same numbers as the first row above, where a is 8 and b is 10: the maximum is 4 * 8 + 10,
  // the minimum is b and the delta is a.
  EXPECT_EQ(full_mjpg[0], 42);
  EXPECT_EQ(full_mjpg[1], 10);
  EXPECT_EQ(full_mjpg[2], 8);
  EXPECT_EQ(sd->rec_mode_limit_tbl[2][2][2], 1);  // H.264 CIF delta
  EXPECT_EQ(sd->rec_mode_limit_tbl[3][0][2], 0);  // fourth row not filled
}

TEST_F(core_accessor, DataLifetimeModes) {
  CLK_FakeEnable({kNow, 0});
  // Fixed days.
  wr_be16(raw(), 2080, 7);
  // The check returns 0 for a recording still kept, the start of the kept span for one that is too
  // old, and -1 when data is kept without limit, as with 0 days below.
  EXPECT_EQ(DVR_GetDataLifetimeStart(), kNow - 7 * kDay);
  EXPECT_EQ(DVR_CheckDataLifetime(0, kNow - 8 * kDay), kNow - 7 * kDay);
  EXPECT_EQ(DVR_CheckDataLifetime(0, kNow - 6 * kDay), 0);
  wr_be16(raw(), 2080, 0);
  EXPECT_EQ(DVR_GetDataLifetimeStart(), 0);
  EXPECT_EQ(DVR_CheckDataLifetime(0, kNow - 800 * kDay), -1);

  // Per camera.
  wr_be16(raw(), 2080, 0x80);
  for (unsigned c = 0; c < 8; ++c) wr_be16(DVR_GetCamRecCfg(c), 4, 5);
  wr_be16(DVR_GetCamRecCfg(0), 4, 3);
  wr_be16(DVR_GetCamRecCfg(1), 4, 10);
  // The unit as a whole has to reach back as far as its longest camera, here camera 1 with 10
  // days.
  EXPECT_EQ(DVR_GetDataLifetimeStart(), kNow - 10 * kDay);
  // Camera 0 keeps 3 days, so 4 days is too old, but the answer is the unit's 10-day start and not
  // the camera's own.
  EXPECT_EQ(DVR_CheckDataLifetime(0, kNow - 4 * kDay), kNow - 10 * kDay);
  EXPECT_EQ(DVR_CheckDataLifetime(0, kNow - 2 * kDay), 0);
  // Channel 40 is no camera of this unit and is judged by the longest lifetime.
  EXPECT_EQ(DVR_CheckDataLifetime(40, kNow - 11 * kDay), kNow - 10 * kDay);
  // One camera with 0 days keeps its data forever, so the unit has no start any more.
  wr_be16(DVR_GetCamRecCfg(2), 4, 0);
  EXPECT_EQ(DVR_GetDataLifetimeStart(), 0);
  EXPECT_EQ(DVR_CheckDataLifetime(2, kNow - 30 * kDay), -1);

  // Per weekday: 14 days each.
  wr_be16(raw(), 2080, 0x40);
  for (int d = 0; d < 7; ++d) wr_be16(raw(), 8884 + 4 * d, 14);
  // The start lies one week beyond the 14 days, at 21 days back.
  EXPECT_EQ(DVR_GetDataLifetimeStart(), kNow - 21 * kDay);
  EXPECT_EQ(DVR_CheckDataLifetime(0, kNow - 13 * kDay), 0);
  // The recording is 20 days old, past its 14, and the answer is its own time plus 13 days, which
  // is 7 days back.
  EXPECT_EQ(DVR_CheckDataLifetime(0, kNow - 20 * kDay), kNow - 20 * kDay + 13 * kDay);
  wr_be16(raw(), 8884, 0);  // Sundays kept forever
  EXPECT_EQ(DVR_GetDataLifetimeStart(), 0);
  // Three and a half days before Wednesday noon is Sunday at 00:00, the first moment of the day
  // that is kept forever.
  EXPECT_EQ(DVR_CheckDataLifetime(0, kNow - 3 * kDay - 12 * 3600), -1);  // Sunday 7 January

  // Weekly: Monday to Friday; Wednesday noon keeps from Monday midnight.
  wr_be16(raw(), 2080, 0xC0);
  // Replaces the 0 left by the per-camera part, so that no camera is set to keep forever here.
  wr_be16(DVR_GetCamRecCfg(2), 4, 5);
  // The first day sits in the low three bits and the last day in the three above, counted from
  // Sunday as 0: 1 is Monday and 5 is Friday.
  wr_u8(raw(), 2101, 1 | (5 << 3));
  EXPECT_EQ(DVR_GetDataLifetimeStart(), 1704672000);
  // The start itself is still kept: one second earlier is too old, the exact second is not.
  EXPECT_EQ(DVR_CheckDataLifetime(0, 1704672000 - 1), 1704672000);
  EXPECT_EQ(DVR_CheckDataLifetime(0, 1704672000), 0);
  EXPECT_EQ(DVR_CheckDataLifetime(33, 0), 0);
  wr_u8(raw(), 2101, 4 | (5 << 3));  // Thursday to Friday: yesterday's midnight
  EXPECT_EQ(DVR_GetDataLifetimeStart(), 1704758400);
}

// ---- Board requests ----

int BoardIoctl(void*, unsigned long req, void* arg) { return SIM_CoreBoardRequest(req, arg); }
// Only the request handler is set; it passes each request to the simulator, which records it for
// the checks below.
const HalDeviceOps kBoardOps = {"main", nullptr, BoardIoctl, nullptr, nullptr, nullptr, nullptr};

std::string HexOf(const std::vector<uint8_t>& v) {
  std::string s;
  char b[3];
  for (uint8_t c : v) {
    snprintf(b, sizeof(b), "%02x", c);
    s += b;
  }
  return s;
}

TEST_F(core_accessor, BoardRequestsRecordedWithPayloads) {
  testutil::TempRoot root;
  SIM_RegisterMemWindow();
  HAL_RegisterDevice("/dev/hx320_main", &kBoardOps, nullptr);
  int fd = hal_open("/dev/hx320_main", O_RDWR);
  ASSERT_GE(fd, 0);
  // The routines under test send their requests through this global descriptor, so it must be set
  // before they run.
  MainBoardFd = fd;
  SIM_ClearCoreBoardRequests();
  static std::vector<std::string> cleared;
  cleared.clear();
  CORE_UiOps()->osd_attr = [] { return 0x1F; };
  CORE_UiOps()->osd_clock_row = [] { return 2; };
  CORE_UiOps()->OsdClearScreen = [](int mon, int col, int row, int cols, int rows, int mode) {
    cleared.push_back(std::to_string(mon) + ":" + std::to_string(col) + "," + std::to_string(row) +
                      " " + std::to_string(cols) + "x" + std::to_string(rows) + " m" +
                      std::to_string(mode));
    return 0;
  };
  // Bits 0, 1 and 6 are set, but only monitors 0 and 1 are expected to be cleared below.
  sd->monbits_on = 0x43;

  EXPECT_EQ(DVR_OsdClearAll(2), 0);
  EXPECT_EQ(DVR_SetOsdDateTime(0x1234), 0);
  EXPECT_EQ(HX320_SetChSchedState(5, 1), 0);
  // Taken back before the close, so that no later call uses a descriptor number that is no longer
  // open.
  MainBoardFd = -1;
  hal_close(fd);
  HAL_UnregisterDevice("/dev/hx320_main");

  std::vector<SimBoardRequest> q = SIM_CoreBoardRequests();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].word, 0x4338445Du);
  std::vector<uint8_t> text(824, 0);
  text[821] = 2;  // the monitor, with no lines
  EXPECT_EQ(q[0].payload, text);
  EXPECT_EQ(q[1].word, 0x40184407u);
  // The payload is compared as six big-endian words: the time passed in comes first, and the third
  // is the 0x1F from the osd_attr hook.
  EXPECT_EQ(HexOf(q[1].payload), "00001234" "00000003" "0000001f" "00000029" "00000003" "20080900");
  EXPECT_EQ(q[2].word, 0x40044454u);
  // The channel fills the upper half of the word and the state the lower half: 5 and 1.
  EXPECT_EQ(HexOf(q[2].payload), "00050001");
  EXPECT_EQ(cleared, (std::vector<std::string>{"0:18,3 24x2 m2", "1:18,3 24x2 m2"}));

  std::vector<std::string> reply;
  // The simulator's own command must list the same three requests, each as its word followed by
  // the payload in hex.
  ASSERT_EQ(SIM_Execute("core-requests", &reply), 0);
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[2], "0x40044454 00050001");
}

}  // namespace
