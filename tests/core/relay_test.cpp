// ctest-labels: core
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/alarm_ops.h"
#include "core/alarm_out.h"
#include "core/audio_path.h"
#include "core/config_accessors.h"
#include "core/disk_alarm.h"
#include "core/pb_ops.h"
#include "core_ops_reset.h"
#include "hal/hal.h"
#include "net/mail.h"
#include "sim/board.h"
#include "sim/mem_window.h"
#include "store/purge.h"
#include "test_util.h"

namespace {

// Checks how alarms, disk conditions and manual settings turn into relay states, status lines,
// mails and audio routing. Calls to the board, the screen and the mail queue are replaced by hooks
// that write to a text log or a mail list, and the tests compare these with what they expect.
// Hooks have no captures, so both lists are global. Configuration and unit state are process-wide
// too: the fixture sets them to a known start, and a test clears the log before an action whose
// whole output it compares.
std::vector<std::string> g_relay_log;
std::vector<MailContent> g_relay_mails;

void Log(const std::string& s) { g_relay_log.push_back(s); }

// A 16-channel unit of model 96 with an empty configuration and one mounted disk. Tests change
// single fields from there, so a relay or a line that appears comes from the field just changed.
class relay : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    ALARM_ResetOutputs();
    // These states are kept outside the configuration block, so clearing that block does not reset
    // them.
    for (int code : {64, 128, 256, 512}) DVR_SetDiskAlarmState(code, code == 256 ? 2 : 0);
    sd = DVR_GetStateDesc();
    sd->total_chnr = 16;
    sd->total_ipcam = 0;
    sd->model_id = 96;
    sd->brand_id = 0;
    sd->board_variant = 0;
    sd->disk_cnt = 0;
    sd->no_space_ind = 0;
    sd->monbits_on = 0;
    sd->system_ready = 0;
    sd->audio_alarm_mask = 0;
    RecDiskFull = 0;
    // With no disk mounted the "no disk" condition could come up in tests that are not about it.
    Nr_MntHD = 1;
    g_relay_log.clear();
    g_relay_mails.clear();
    // Logged as three digits in the order A, B, C: "relay 001" is C alone.
    CORE_AlarmDevOps()->fpga_set_relay = [](int a, int b, int c) {
      Log("relay " + std::to_string(a) + std::to_string(b) + std::to_string(c));
    };
    CORE_AlarmDevOps()->Mail_AddQueue = [](const MailContent* m) {
      // The content is copied, as the test reads it after the sender has returned.
      g_relay_mails.push_back(*m);
      return 0;
    };
  }
  // The hooks go first, then the values a test may have left behind, including the bookmark's file
  // number.
  void TearDown() override {
    ResetCoreOps();
    ALARM_ResetOutputs();
    set_purge_stop_file_no(0, 0);
    RecDiskFull = 0;
    Nr_MntHD = 0;
  }
  // Writes the first word of a camera's record, big-endian as the configuration is stored. Its
  // bits choose the relays that camera drives.
  void Cam(int ch, uint32_t w0) { wr_be32(pCfg->raw, CFG_CamRecOff(ch), w0); }
  // The outputs start at -1, so one that the call leaves alone shows up as "-1" in the text. The
  // last argument 1 also drives the board, which adds a line to the log.
  std::string Relays(const tEvtState* rec) {
    int a = -1, b = -1, c = -1, e = -1, au = -1;
    DVR_RelayOutControl(rec, &a, &b, &c, &e, &au, 1);
    return std::to_string(a) + std::to_string(b) + std::to_string(c) + " evt" + std::to_string(e);
  }
  StateDesc* sd = nullptr;
};

TEST_F(relay, RelayCountByModelChannelsVariantAndBrand) {
  // Rows differ by one input where it matters. On model 120 with variant 3, brands 2 and 7 give
  // two relays and brand 5 three; brand 2 without the variant, on model 96, still has three. Model
  // 33 drops from three to two by brand 7 alone.
  struct Case {
    uint32_t model;
    int chnr;
    uint8_t variant;
    uint32_t brand;
    int want;
  } cases[] = {
      {6, 16, 0, 0, 1},   {8, 4, 0, 0, 1},    {9, 16, 0, 0, 1},   {128, 16, 0, 0, 1},
      {96, 4, 0, 0, 2},   {104, 8, 3, 0, 2},  {112, 16, 0, 0, 3}, {120, 16, 3, 2, 2},
      {120, 16, 3, 7, 2}, {120, 16, 3, 5, 3}, {96, 16, 0, 2, 3},  {33, 8, 0, 0, 2},
      {33, 16, 0, 7, 2},  {33, 16, 0, 0, 3},  {50, 16, 0, 0, 2},
  };
  for (const Case& c : cases) {
    sd->model_id = c.model;
    sd->total_chnr = static_cast<int8_t>(c.chnr);
    sd->board_variant = c.variant;
    sd->brand_id = c.brand;
    EXPECT_EQ(DVR_GetRelayOutCnt(), c.want)
        << "model " << c.model << " ch " << c.chnr << " variant " << int(c.variant) << " brand "
        << c.brand;
  }
}

TEST_F(relay, RelaysFromCamerasDiskConditionsDeviceErrorAndManualStates) {
  Cam(3, 0x4000);             // A
  Cam(4, 0x8000);             // B
  Cam(5, 0x10000);            // C
  tEvtState none{}, ch4{}, ch5{}, exc3{};
  ch4.motion = 1u << 4;
  ch5.alarm = 1u << 5;
  // Exceptions are stored per channel by index, whereas motion and alarm are masks with one bit
  // per channel.
  exc3.exception[3] = 0x10;

  EXPECT_EQ(Relays(&none), "000 evt0");
  EXPECT_EQ(Relays(&exc3), "100 evt1");  // a POS exception counts as an event
  EXPECT_EQ(Relays(&ch4), "010 evt1");
  EXPECT_EQ(Relays(&ch5), "001 evt1");   // 16 channels on model 96: three relays
  EXPECT_EQ(Relays(nullptr), "001 evt1");  // no record: the last one given

  sd->total_chnr = 8;  // two relays: C stays off, the event stays
  EXPECT_EQ(Relays(&ch5), "000 evt1");
  DVR_SetManualRelayC(1);  // the web's manual C still reaches the board
  EXPECT_EQ(Relays(&none), "001 evt0");
  EXPECT_EQ(g_relay_log.back(), "relay 001");
  EXPECT_EQ(DVR_GetRelayOutC(), 1);
  // Back to off, or C would stay on in all the results below.
  DVR_SetManualRelayC(0);

  // Brand 5: relay B follows the selected disk condition, not the cameras.
  sd->brand_id = 5;
  // 0x80 selects the condition with code 128. That is 0 at first, so motion on camera 4 counts as
  // an event but no longer closes B; raising the condition closes B without any event.
  wr_be32(pCfg->raw, kCfgWord2104, 0x80);
  EXPECT_EQ(Relays(&ch4), "000 evt1");
  DVR_SetDiskAlarmState(128, 1);
  EXPECT_EQ(Relays(&none), "010 evt0");
  DVR_SetDiskAlarmState(128, 0);
  wr_be32(pCfg->raw, kCfgWord2104, 0x20);
  EXPECT_EQ(Relays(&ch4), "010 evt1");

  // The device error drives A on brand 230, not on brand 14 with type 1.
  sd->brand_id = 14;
  DVR_SetDevErrOutput(1, 1);
  EXPECT_EQ(Relays(&none), "000 evt0");
  sd->brand_id = 230;
  DVR_SetDevErrOutput(1, 1);
  EXPECT_EQ(Relays(&none), "100 evt0");
  // The device error is kept between calls: A stays on until this call ends it.
  DVR_SetDevErrOutput(2, 0);
  EXPECT_EQ(Relays(&none), "000 evt0");

  // Without drive nothing reaches the board.
  size_t writes = g_relay_log.size();
  int a = 0;
  // Outputs the caller does not want may be null. The 0 at the end asks for the result without
  // driving the board.
  DVR_RelayOutControl(&ch4, &a, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(g_relay_log.size(), writes);
}

TEST_F(relay, ExternalAlarmInputsKeepTheUnitsMask) {
  // The rows build on each other, as the inputs of one group are kept when the other is set. After
  // 0x81 in group 1, 0x03 in group 2 gives 0x0381. With 8 channels group 2 is masked away and the
  // earlier 0x0F stays; group 3 changes nothing.
  struct Case {
    int chnr, group;
    uint32_t bits, want;
  } cases[] = {{4, 1, 0xFF, 0x0F}, {8, 2, 0xFF, 0x0F}, {8, 1, 0x81, 0x81}, {16, 2, 0x03, 0x0381},
               {16, 3, 0xFF, 0x0381}};
  static uint32_t seen;
  CORE_AlarmDevOps()->DVR_SetExtAlarmInBits = [](uint32_t b) {
    seen = b;
    return 0;
  };
  // Clears what earlier tests may have left, since the first row expects 0x0F alone.
  DVR_SetExtAlarmIn(1, 0);
  for (const Case& c : cases) {
    sd->total_chnr = static_cast<int8_t>(c.chnr);
    // A value no row expects, so a hook that was not called is noticed.
    seen = 0xDEAD;
    EXPECT_EQ(DVR_SetExtAlarmIn(c.group, c.bits), 0);
    EXPECT_EQ(DVR_GetExtAlarmIn(), c.want) << c.chnr << "/" << c.group;
    // For group 3 just the kept mask is checked, not whether the board was written.
    if (c.group <= 2) {
      EXPECT_EQ(seen, c.want);
    }
  }
}

// Adds two monitors and hooks for the status line, its clearing and the icons. The log thus shows
// when a line is really drawn, apart from the state the call returns.
class relay_disk_line : public relay {
 protected:
  void SetUp() override {
    // The base comes first: it resets the hooks and the monitor mask, and would undo what follows.
    relay::SetUp();
    // Monitors 0 and 1 are on, so a drawn or cleared line appears twice in the log.
    sd->monbits_on = 0x3;
    CORE_BoardOps()->fpga_ext_audio_box_present = [] { return 0; };
    BOARD_UpOps()->OsdShowStateInfo = [](int mon, const char* t, int attr, int) {
      Log(std::to_string(mon) + " info" + std::to_string(attr) + " " + t);
      return 0;
    };
    CORE_UiOps()->OsdClearStatusSlot = [](int mon, int slot) {
      Log(std::to_string(mon) + " clear" + std::to_string(slot));
      return 0;
    };
    CORE_AlarmUiOps()->ClearGuiStatusIcon = [](int word) {
      Log("icons off " + std::to_string(word));
      return 0;
    };
    sd->disk_list[0].status = 0;
  }
  void TearDown() override {
    sd->disk_list[0].status = 0;
    sd->disk_cnt = 0;
    relay::TearDown();
  }
  // Picks the drawn lines out of the log, leaving relay writes, clears and icon calls aside.
  std::vector<std::string> Infos() {
    std::vector<std::string> v;
    for (auto& s : g_relay_log)
      if (s.find(" info") != std::string::npos) v.push_back(s);
    return v;
  }
};

TEST_F(relay_disk_line, EachStateIsDrawnOnceAndClearedOnce) {
  EXPECT_EQ(DVR_ShowDiskStatusOsd(0), 0);
  EXPECT_EQ(g_relay_log, std::vector<std::string>{"icons off 2"});

  RecDiskFull = 1;
  g_relay_log.clear();
  EXPECT_EQ(DVR_ShowDiskStatusOsd(0), 1);
  // The same state again returns the same answer but draws nothing: two lines in the log, not
  // four.
  EXPECT_EQ(DVR_ShowDiskStatusOsd(0), 1);
  EXPECT_EQ(Infos(), (std::vector<std::string>{"0 info11 DISK FULL", "1 info11 DISK FULL"}));
  // The shown state has its own numbers: disk full is returned as 1 but kept as 2.
  EXPECT_EQ(DVR_GetShownDiskState(0), 2);

  sd->disk_cnt = 1;
  // A disk error outranks disk full, which is still set here, and replaces its line.
  sd->disk_list[0].status = -1;
  g_relay_log.clear();
  EXPECT_EQ(DVR_ShowDiskStatusOsd(0), 4);
  EXPECT_EQ(Infos(), (std::vector<std::string>{"0 info11 DISK ERROR", "1 info11 DISK ERROR"}));
  EXPECT_EQ(DVR_GetRelayOutA(), 0);  // drawn with a relay write
  EXPECT_NE(std::find(g_relay_log.begin(), g_relay_log.end(), "relay 000"), g_relay_log.end());

  sd->disk_list[0].status = 0;
  RecDiskFull = 0;
  g_relay_log.clear();
  EXPECT_EQ(DVR_ShowDiskStatusOsd(0), 0);
  // Back to normal, the line is cleared once per monitor. The next call finds nothing shown and
  // just turns the icons off.
  EXPECT_EQ(g_relay_log, (std::vector<std::string>{"0 clear1", "1 clear1", "icons off 2"}));
  g_relay_log.clear();
  DVR_ShowDiskStatusOsd(0);
  EXPECT_EQ(g_relay_log, std::vector<std::string>{"icons off 2"});
}

TEST_F(relay_disk_line, ABookmarkHidesDiskFullButNotDiskError) {
  // A file number other than 0 is the bookmark. Disk full is still returned, but its line is not
  // drawn.
  set_purge_stop_file_no(0, 7);
  RecDiskFull = 1;
  EXPECT_EQ(DVR_ShowDiskStatusOsd(0), 1);
  EXPECT_TRUE(Infos().empty());
  sd->disk_cnt = 1;
  // Another negative status than in the test above: it counts as a disk error just the same.
  sd->disk_list[0].status = -5;
  EXPECT_EQ(DVR_ShowDiskStatusOsd(0), 4);
  EXPECT_EQ(Infos().size(), 2u);
}

TEST_F(relay_disk_line, AMenuHidesTheLineAndNoDiskCountsAfterStartUp) {
  // Monitor 1 reports an open menu and monitor 0 none, so one line is drawn and monitor 1 keeps 0
  // as its shown state.
  CORE_AlarmUiOps()->menu_node_type = [](int mon) { return mon == 1 ? 2 : -1; };
  sd->system_ready = 1;
  Nr_MntHD = 0;
  EXPECT_EQ(DVR_ShowDiskStatusOsd(0), 2);
  EXPECT_EQ(Infos(), std::vector<std::string>{"0 info11 NO DISK"});
  EXPECT_EQ(DVR_GetShownDiskState(1), 0);
}

TEST_F(relay_disk_line, AQueryAfterAnIoErrorAnswersTwoOnceThenTheState) {
  sd->no_space_ind = 1;
  DVR_SetDiskEventFlag();
  // The first query uses up the event flag; the second then reports the lack of space.
  EXPECT_EQ(DVR_QueryDiskStatus(), 2);
  EXPECT_EQ(DVR_QueryDiskStatus(), 3);
}

TEST_F(relay, DiskMailHeadersAndTheirGates) {
  strcpy(reinterpret_cast<char*>(pCfg->raw + kCfgMailTo), "ops@example.org");
  strcpy(sd->model_name, "HX-16");
  strcpy(sd->fw_version, "1.2.3");
  pCfg->raw[kCfgTimeZoneIndex] = 25;
  // Bit 0x4 of the word allows the mail. The rows switch off one condition at a time: the notice
  // bit, the stop setting of brand 4, and a usable recipient. Brand 243 sends its own header
  // instead of the model and version lines.
  struct Case {
    uint32_t brand;
    uint32_t w2104;
    uint8_t stop4;
    const char* to;
    int mails;
    const char* header;
  } cases[] = {
      {0, 0x4, 0, "ops@example.org", 1, "X-Model: HX-16\r\nX-SW: 1.2.3\r\n"},
      {243, 0x4, 0, "ops@example.org", 1, "X-QRTM-DDNS: true\r\n"},
      {0, 0x0, 0, "ops@example.org", 0, nullptr},  // e-mail notice off
      {4, 0x4, 1, "ops@example.org", 0, nullptr},  // brand 4 stops every notice
      {4, 0x4, 0, "ops@example.org", 1, "X-Model: HX-16\r\nX-SW: 1.2.3\r\n"},
      {0, 0x4, 0, "a@b", 0, nullptr},  // no real recipient
  };
  for (const Case& c : cases) {
    g_relay_mails.clear();
    sd->brand_id = c.brand;
    wr_be32(pCfg->raw, kCfgWord2104, c.w2104);
    pCfg->raw[kCfgBrand4Stream] = c.stop4;
    // Removes the previous row's address completely, as the next one may be shorter.
    memset(pCfg->raw + kCfgMailTo, 0, 32);
    strcpy(reinterpret_cast<char*>(pCfg->raw + kCfgMailTo), c.to);
    mailingAlarmForDiskErr(0x10);
    ASSERT_EQ(static_cast<int>(g_relay_mails.size()), c.mails) << "brand " << c.brand;
    // Without a mail there is no first entry to look at.
    if (!c.mails) continue;
    const MailContent& m = g_relay_mails[0];
    EXPECT_EQ(m.Retry, 5);
    EXPECT_EQ(m.TimeZone, 25);
    EXPECT_EQ(m.u_type, 0);
    EXPECT_EQ(m.u.alm.DBState, 0x10);
    EXPECT_EQ(m.u.alm.AlmIn, 0u);
    EXPECT_STREQ(m.ExtraHeader, c.header);
  }
}

// Hands the request to the simulated board, which logs it for the "core-requests" command used
// below.
int RelayBoardIoctl(void*, unsigned long req, void* arg) { return SIM_CoreBoardRequest(req, arg); }
const HalDeviceOps kRelayBoardOps = {"main", nullptr, RelayBoardIoctl, nullptr, nullptr, nullptr, nullptr};

TEST_F(relay, AutoTimeSyncReachesTheBoardWithItsWord) {
  testutil::TempRoot root;
  SIM_RegisterMemWindow();
  HAL_RegisterDevice("/dev/hx320_main", &kRelayBoardOps, nullptr);
  int fd = hal_open("/dev/hx320_main", O_RDWR);
  ASSERT_GE(fd, 0);
  // The call under test takes no descriptor; it reaches the board through this global.
  MainBoardFd = fd;
  SIM_ClearCoreBoardRequests();
  EXPECT_EQ(DVR_SetAutoTimeSync(1), 0);
  // Cleared before the close, so nothing can use the descriptor once it is gone.
  MainBoardFd = -1;
  hal_close(fd);
  HAL_UnregisterDevice("/dev/hx320_main");
  std::vector<std::string> reply;
  ASSERT_EQ(SIM_Execute("core-requests", &reply), 0);
  // One request was logged, with its argument word: 1 for switched on.
  EXPECT_EQ(reply, std::vector<std::string>{"0x40044411 00000001"});
}

// The deterrent audio follows the monitors: live views take it, anything
// busier keeps the audio it has.
TEST_F(relay, DeterrentAudioFollowsTheMonitors) {
  static std::vector<int> classes;
  classes.clear();
  CORE_AlarmUiOps()->monitor_audio_class = [](int m) { return classes[static_cast<size_t>(m)]; };
  CORE_PbUiOps()->DVR_SetAudioState = [](const tAudioState* a) {
    Log("audio " + std::to_string(a->dsp_mode) + " " + std::to_string(a->route) + " " +
        std::to_string(a->ach));
    return 0;
  };
  CORE_PbDevOps()->SPI_SetDecodeModeAll = [](int mode) {
    Log("decode " + std::to_string(mode));
    return 0;
  };
  // The first window shows channel 3, which is why each expected audio line ends in 3.
  uint8_t order[4] = {3, 1, 2, 0};
  MonDesc& md = sd->mon[0];
  // The descriptor is about to point to a local array; the saved copy is put back at the end so
  // that no pointer to it remains.
  MonDesc saved = md;
  md.sp_mode_idx = 1;
  md.ch_list[1] = order;
  sd->cur_mon = 0;
  // Class 0 is a live view, 1 a busy monitor and 2 a menu. With the deterrent off, a menu on the
  // other monitor does not matter but a busy one does; with it on, a menu is enough to leave the
  // audio alone. The second number is the route: 0 for one window, 1 for a split screen, 5 for the
  // deterrent.
  struct Case {
    const char* what;
    uint8_t state;
    uint32_t mons;
    std::vector<int> classes;
    int8_t win_cnt;
    uint32_t audio_alarm;
    std::vector<std::string> want;
  } cases[] = {
      {"no monitor on", 1, 0x0, {0, 0}, 1, 0, {}},
      {"off: full screen hears its channel", 0, 0x3, {0, 2}, 1, 0, {"audio 0 0 3"}},
      {"off: a split screen", 0, 0x1, {0}, 4, 0, {"audio 0 1 3"}},
      {"off: a busy monitor keeps its audio", 0, 0x3, {0, 1}, 1, 0, {}},
      {"off: an audio alarm keeps its audio", 0, 0x1, {0}, 1, 0x4, {}},
      {"on: every monitor live", 1, 0x3, {0, 0}, 1, 0, {"audio 1 5 3", "decode 1"}},
      {"on: one monitor in a menu", 1, 0x3, {0, 2}, 1, 0, {}},
  };
  for (const Case& c : cases) {
    g_relay_log.clear();
    classes = c.classes;
    // Monitors a row does not name answer as live, and the hook never reads past the end.
    classes.resize(8, 0);
    DeterrentState = c.state;
    sd->monbits_on = c.mons;
    md.win_cnt[1] = c.win_cnt;
    sd->audio_alarm_mask = c.audio_alarm;
    EXPECT_EQ(DVR_DigitalDeterrentControl(sd), 0);
    EXPECT_EQ(g_relay_log, c.want) << c.what;
  }
  DeterrentState = 0;
  sd->audio_alarm_mask = 0;
  md = saved;
}

}  // namespace
