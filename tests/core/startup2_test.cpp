// ctest-labels: core
// The start-up after the configuration: the kernel-message rules, the
// channel set-up template, the module start order by unit, eth0's retry
// count and the front end's launch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/state/state_desc.h"
#include "core/ch_template.h"
#include "core/disk_alarm.h"
#include "core/startup_frontend.h"
#include "core/startup_kmsg.h"
#include "core/startup_modules.h"
#include "core/startup_platform.h"
#include "core/ui_ops.h"
#include "core/usb_err.h"
#include "board/board_rec.h"
#include "board/main_board.h"
#include "board/sm502.h"
#include "common/menu_options.h"
#include "sim/sm502_device.h"
#include "store/store_state.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "test_util.h"
#include "common/runner_fixture.h"

namespace {

namespace fs = std::filesystem;

// ---- kernel-message rules ----

struct RuleWant {
  const char* pattern;
  tKMSGPreCheck pre;
  tKMSGHandler handler;
  // The address of the flag a rule raises, compared as a pointer: several rules share the I/O
  // flag, others the NFS one.
  int32_t* flag;
};

// Rules are compared position by position, so their order is checked along with their content.
// Brands 0 and 14 get the six common rules, brand 6 adds the sense rule at the end, and brand 230
// also puts two USB rules in front, which makes 2 + 6 + 1 = 9.
TEST(startup2, KmsgRulesByBrand) {
  int32_t* io = DVR_KmsgIoFlag();
  int32_t* nfs = DVR_KmsgNfsFlag();
  const std::vector<RuleWant> common = {
      {"kernel BUG", KMSG_ExcludeVk16, DVR_IOErr, io},
      {"I/O error", KMSG_ExtraCheck, DVR_IOErr, io},
      {"Write Cache FAILED Flushing", KMSG_ExtraCheck, DVR_IOErr, io},
      {"EXT2-fs error", KMSG_ExtraCheck, DVR_IOErr, io},
      {"EXT3-fs error", KMSG_ExtraCheck, DVR_IOErr, io},
      {"nfs: server", KMSG_NFSTimeoutCheck, DVR_IOErr, nfs},
  };
  const RuleWant sense = {"Raw sense data:0x70 0x00 0x0b", nullptr, DVR_IOErr, nfs};
  // Both patterns contain "I/O error", which a common rule looks for too, so these narrower ones
  // have to come first in the table.
  std::vector<RuleWant> b230 = {{"Buffer I/O error on device sd", nullptr, DVR_USB_IOErr, io},
                                {"I/O error, dev sd", nullptr, DVR_USB_IOErr, io}};
  b230.insert(b230.end(), common.begin(), common.end());
  b230.push_back(sense);
  std::vector<RuleWant> b6 = common;
  b6.push_back(sense);
  const struct {
    uint32_t brand;
    std::vector<RuleWant> want;
  } cases[] = {{0, common}, {14, common}, {6, b6}, {230, b230}};
  for (const auto& c : cases) {
    static tKMSGCfg cfg;
    memset(cfg.rule, 0x5A, sizeof cfg.rule);  // stale bytes must not survive
    ASSERT_EQ(DVR_BuildKmsgRules(&cfg, c.brand), static_cast<int>(c.want.size())) << c.brand;
    EXPECT_EQ(cfg.daemonOn, 1);
    for (size_t i = 0; i < c.want.size(); ++i) {
      const tKMSGEntry& e = cfg.rule[i];
      SCOPED_TRACE(std::to_string(c.brand) + " rule " + std::to_string(i));
      EXPECT_STREQ(e.pattern, c.want[i].pattern);
      EXPECT_EQ(e.patternLen, static_cast<int32_t>(strlen(c.want[i].pattern)));
      EXPECT_EQ(e.preCheck, c.want[i].pre);
      EXPECT_EQ(e.handler, c.want[i].handler);
      EXPECT_EQ(e.pFlag, c.want[i].flag);
      // These start values are the same for each rule. A field the builder left unset would still
      // show the 0x5A bytes from the fill above.
      EXPECT_EQ(e.countdown, 1);
      EXPECT_EQ(e.period, 1);
      EXPECT_EQ(e.value, -1);
      EXPECT_EQ(e.runCount, 0u);
      EXPECT_EQ(e.runWrap, 30u);
      EXPECT_EQ(e.active, 0);
    }
    // A pattern length of 0 marks the end of the table. For brand 230 that is rule[9], which the
    // fill had made non-zero.
    EXPECT_EQ(cfg.rule[c.want.size()].patternLen, 0) << "the table ends after the last rule";
  }
}

// The limit is checked from both sides: 17 rules are refused with -1 and a message on stdout,
// while 16 fill the table to its last entry.
TEST(startup2, MoreRulesThanTheWatcherHoldsEndTheStartUp) {
  static tKMSGCfg cfg;
  const tKmsgRule r = {"x", nullptr, DVR_IOErr, 0};
  // One rule is listed 17 times; the count is what matters here, not the content.
  std::vector<const tKmsgRule*> list(kKMSGEntries + 1, &r);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DVR_FillKmsgRules(&cfg, list.data(), kKMSGEntries + 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR! Too many KMSG entries (17)! limit is 16 only"),
            std::string::npos);
  EXPECT_EQ(DVR_FillKmsgRules(&cfg, list.data(), kKMSGEntries), kKMSGEntries);
}

// ---- channel set-up template ----

class startup2_template : public ::testing::Test {
 protected:
  // The baseline is a 16-channel unit outside the test mode with encoder kind 2. The tests change
  // single fields from there, and the StateDesc keeps those changes until the next SetUp.
  void SetUp() override {
    sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    sd->test_mode = 0;
    sd->brand_id = 0;
    sd->enc_kind = 2;
    sd->vstd = 0;
    sd->total_chnr = 16;
  }
  // pCfg outlives the fixture, so a record mode left behind would reach later tests.
  void TearDown() override { wr_be32(pCfg->raw, kCfgRecMode, 0); }
  uint32_t Mode() const { return rd_be32(pCfg->raw, kCfgRecMode); }
  StateDesc* sd = nullptr;
};

// DVR_SetChannelTemplateFor works in two directions: it fills the template bytes and also rewrites
// the record-mode word it started from. In that word the layout sits in bits 24 to 27, the
// resolution in bits 18 and 19 and the mode in bits 8 and 9. Both results are checked, and the
// word is written afresh for each case.
TEST_F(startup2_template, ByChipCountAndKind) {
  struct Case {
    const char* name;
    uint32_t model, enc_kind, word;
    tChTemplateUnit unit;
    uint8_t mode, mult, res, layout;
    uint32_t mode_bits, res_bits;
  };
  constexpr uint32_t L = 24;
  // With one chip, layout 3 keeps its resolution bits, 0x80000 giving template resolution 1, while
  // layouts 0 and 2 become 1. With two or four chips the layout becomes 2 and the multiplier 4.
  // Two chips of kind 2 keep mode 0x200; four chips, or kinds 3 and 4, end with 0x100. Kinds 3 and
  // 4 also lose the resolution bits.
  const Case cases[] = {
      {"one chip, layout 1", 0x20, 2, 1u << L, {1, 0}, 0, 1, 0, 1, 0, 0},
      {"one chip, layout 0 becomes 1", 0x20, 2, 0, {1, 0}, 0, 1, 0, 1, 0, 0},
      {"one chip kind 4: layout 4, mode 3", 0x20, 2, 0, {1, 4}, 3, 2, 0, 4, 0, 0},
      {"one chip, layout 3 doubles at bits 18-19 zero", 0x20, 2, 3u << L, {1, 0}, 2, 2, 0, 3, 0, 0},
      {"one chip, layout 3 at 0x80000", 0x20, 2, 3u << L | 0x80000, {1, 0}, 2, 2, 1, 3, 0, 0x80000},
      {"one chip, layout 5: mode 1", 0x20, 2, 5u << L | 0x40000, {1, 0}, 1, 2, 2, 5, 0, 0x40000},
      {"one chip, layout 2 becomes 1", 0x20, 2, 2u << L, {1, 0}, 0, 1, 0, 1, 0, 0},
      {"model 8 one chip: layout 5", 8, 2, 0, {1, 0}, 1, 2, 0, 5, 0, 0},
      {"two chips", 0x20, 2, 0x80000 | 0x200, {2, 0}, 1, 4, 1, 2, 0x200, 0x80000},
      {"two AH8xx chips", 0x20, 3, 0x80000 | 0x200, {2, 0}, 1, 4, 0, 2, 0x100, 0},
      {"four chips", 0x20, 2, 0x40000, {4, 0}, 1, 4, 0, 2, 0x100, 0x40000},
      {"four AH8xx chips", 0x20, 4, 0x40000, {4, 0}, 1, 4, 0, 2, 0x100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sd->model_id = c.model;
    sd->enc_kind = c.enc_kind;
    wr_be32(pCfg->raw, kCfgRecMode, c.word);
    DVR_SetChannelTemplateFor(sd, c.unit);
    const uint8_t* t = DVR_ChannelTemplate();
    EXPECT_EQ(t[kTplChips], c.unit.chips);
    EXPECT_EQ(t[kTplSetupMode], c.mode);
    EXPECT_EQ(t[kTplMultiplier], c.mult);
    EXPECT_EQ(sd->frame_rate_mode, c.mult);
    EXPECT_EQ(t[kTplChannels], 16);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[kTplResolution + i], c.res);
    EXPECT_EQ(t[kTplFixed], 2);
    // The shift binds tighter than the mask, so this reads (Mode() >> 24) & 0xF.
    EXPECT_EQ(Mode() >> L & 0xF, c.layout);
    EXPECT_EQ(Mode() & 0x300, c.mode_bits);
    EXPECT_EQ(Mode() & 0xC0000, c.res_bits);
  }
}

// The code depends on three inputs together. Mode bits 0x100 give 0 at subsys 0 and vstd 0, 6 once
// subsys is 2, and 7 once vstd is 1, so dropping any of them would break a row.
TEST_F(startup2_template, UnitBytesByRecordModeAndStandard) {
  struct Case {
    uint32_t mode_bits, subsys, vstd;
    uint8_t code;
  };
  const Case cases[] = {{0, 0, 0, 1}, {0x100, 0, 0, 0}, {0x200, 0, 0, 2},
                        {0, 2, 0, 4}, {0x100, 2, 0, 6}, {0x200, 2, 1, 10}, {0x100, 0, 1, 7}};
  sd->ipcam_mask = 0x00FF0000;
  for (const Case& c : cases) {
    wr_be32(pCfg->raw, kCfgRecMode, c.mode_bits);
    sd->subsys = c.subsys;
    sd->vstd = static_cast<uint8_t>(c.vstd);
    sd->mon[0].disp_opt = 1;
    DVR_FillTemplateUnitBytes(sd);
    const uint8_t* t = DVR_ChannelTemplate();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[kTplEncode + i], c.code) << c.mode_bits << " " << c.subsys;
    EXPECT_EQ(rd_be32(t, kTplIpMask), 0x00FF0000u);
    EXPECT_EQ(t[kTplDisplay], 1);
  }
  // The second call shows that the display byte is also written back to 0 and not just set. It
  // leaves the shared fields neutral as well.
  sd->subsys = 0;
  sd->vstd = 0;
  sd->ipcam_mask = 0;
  sd->mon[0].disp_opt = 0;
  DVR_FillTemplateUnitBytes(sd);
  EXPECT_EQ(DVR_ChannelTemplate()[kTplDisplay], 0);
}

TEST_F(startup2_template, TestModeClearsTheCameraScheduleBits) {
  uint8_t* cam = pCfg->raw + CFG_CamRecOff(2);
  // Bits 20 to 22 (0x00700000) have to go while bit 0 stays, so a step that wiped the whole word
  // would fail.
  wr_be32(cam, 0, 0x00700001);
  sd->test_mode = 1;
  DVR_SetChannelTemplateFor(sd, {1, 0});
  EXPECT_EQ(rd_be32(cam, 0), 1u);
  sd->test_mode = 0;
  wr_be32(cam, 0, 0);
}

// ---- module start order ----

std::vector<std::string> g_startup2_calls;
// Takes the place of the function that runs a step: it notes the step's name and reports success,
// so the whole sequence is walked without starting a thread or touching a device.
int record_call(const tModuleStep* s, StateDesc*) {
  g_startup2_calls.push_back(s->name);
  return 0;
}

// The full sequence for a unit with a DSP board, which the other order tests edit to get their
// own. A step added to the module table for this unit has to be added here at the same place.
const std::vector<std::string> kDspOrder = {
    "Layouts", "RecordLimits", "SoftWatchdogForceOff", "ChannelCountNotice", "DVR_UpdateUboot", "IPC_Create",
    "FrontEnd", "FrontEndThreads", "MainOutputPrepare", "DVR_ApplyMain1OutCfg", "ReleaseBoardEvt", "CallMonitor",
    "ReservedDramMap", "DVR_BuildChannelOptionTables", "SPI_Init",
    "OsdInit", "RTSP_ClientCreate", "Mail_Create", "DIAL_Create", "RecThread", "PbThread", "SeqThread",
    "EXP_Create", "KmsgRules", "open_mouse", "SYSLOADING_Create", "HID_Create", "UPS_Create", "DDNSUpThread",
    "GPS_SetConfigCallback", "Alert_Create", "EvtDetThread", "CamBlockOutDetThread", "ModulesStarted",
    "MouseThread", "AudioPbThread", "AutoReboot_BeepControl_Thread", "GPS_Create", "COM2_Create",
    "COM2_set_485_cfg", "Keyboard_SetUnitId", "Dome_CMD_Repeat_Create", "Keyboard_SetKeyTarget",
    "AlarmHub_Create", "NTP_Create", "DVR_SetupAudioAssociation", "SoftWatchdogThread", "KMSG_Create",
    "DVR_StartDiskWatchers", "FinishTouches", "CreateTwoWayThread"};

// Removes the dropped names first and then inserts each new name behind its anchor, in the order
// given. A later pair may therefore name an earlier insertion as its anchor. An anchor has to be
// in the list after the removal: if the search fails it returns end(), and end() + 1 is undefined.
std::vector<std::string> Edited(std::vector<std::string> v, const std::vector<std::string>& drop,
                                const std::vector<std::pair<std::string, std::string>>& insert_after = {}) {
  for (const std::string& d : drop) v.erase(std::remove(v.begin(), v.end(), d), v.end());
  for (const auto& [after, name] : insert_after) v.insert(std::find(v.begin(), v.end(), after) + 1, name);
  return v;
}

class startup2_order : public ::testing::Test {
 protected:
  void SetUp() override {
    sd = DVR_GetStateDesc();
    sd->test_mode = sd->reinit_mode = 0;
    sd->brand_id = 0;
    sd->bPureNVR = 0;
    sd->total_ipcam = 0;
    sd->enc_kind = 2;
    sd->TotalChips = 1;
    // SetUp replaces the step runner in a table that outlives the fixture, which is why TearDown
    // resets that table. A test that needs real steps installs its own runner afterwards.
    CORE_StartupOps()->RunModule = record_call;
    g_startup2_calls.clear();
  }
  void TearDown() override {
    CORE_ResetStartupOps();
    sd->test_mode = sd->reinit_mode = 0;
    sd->bPureNVR = 0;
    sd->total_ipcam = 0;
    sd->enc_kind = 2;
  }
  // A stand-in root whose board has these encoders.
  void Board(const std::string& settings) {
    // The settings are added to what the root's file already holds. The file has to be complete
    // before the root is prepared and the simulator reads its settings again.
    const std::string file = root_.path() + "/board/settings";
    testutil::WriteFile(file, testutil::ReadFile(file) + settings);
    SIM_PrepareRoot(root_.path());
    SIM_ReloadSettings();
  }
  // Drops the status. A test that needs it calls DVR_StartupModules itself, as the one on fatal
  // failures does.
  int Run() {
    int status = 0;
    return DVR_StartupModules(sd, &status);
  }
  testutil::TempRoot root_;
  StateDesc* sd = nullptr;
};

TEST_F(startup2_order, DspBoardUnit) {
  Board("dsp.boards = 1\nah8xx.chips = 0\n");
  EXPECT_EQ(Run(), DVR_MODULES_DONE);
  EXPECT_EQ(g_startup2_calls, kDspOrder);
}

// Without a DSP board SPI_Init falls away. The encoder is set up right after RecordLimits, and its
// recording starts once the channel option tables are built.
TEST_F(startup2_order, Ah8xxUnit) {
  Board("dsp.boards = 0\nah8xx.chips = 4\n");
  sd->enc_kind = 3;
  sd->TotalChips = 4;
  EXPECT_EQ(Run(), DVR_MODULES_DONE);
  std::vector<std::string> want = Edited(kDspOrder, {"SPI_Init"}, {{"RecordLimits", "Ah8xxEncInit"},
                                                                   {"DVR_BuildChannelOptionTables", "Ah8xxRecStart"}});
  EXPECT_EQ(g_startup2_calls, want);
}

// No chips and no DSP board leave nothing for RecThread to serve, so RecIPcamThread stands in its
// place behind DIAL_Create.
TEST_F(startup2_order, NetworkOnlyUnitStartsOnlyTheIpCameraRecordThread) {
  Board("dsp.boards = 0\nah8xx.chips = 0\n");
  sd->bPureNVR = 2;
  sd->total_ipcam = 16;
  sd->TotalChips = 0;
  EXPECT_EQ(Run(), DVR_MODULES_DONE);
  EXPECT_EQ(g_startup2_calls, Edited(kDspOrder, {"SPI_Init", "RecThread"}, {{"DIAL_Create", "RecIPcamThread"}}));
}

// Nine steps fall away and two come in. TestComport_Create is anchored on TestModeThread, which
// the pair before it has just inserted.
TEST_F(startup2_order, TestModeRunsTheFactoryLoopInstead) {
  Board("dsp.boards = 1\nah8xx.chips = 0\n");
  sd->test_mode = 1;
  EXPECT_EQ(Run(), DVR_MODULES_DONE);
  EXPECT_EQ(g_startup2_calls, Edited(kDspOrder,
                            {"Mail_Create", "DIAL_Create", "RecThread", "PbThread", "SeqThread", "EXP_Create",
                             "KmsgRules", "DVR_SetupAudioAssociation", "SoftWatchdogThread"},
                            {{"RTSP_ClientCreate", "TestModeThread"}, {"TestModeThread", "TestComport_Create"}}));
}

TEST_F(startup2_order, RaidUnitWatchesItsControllerAfterTheOutputSetUp) {
  Board("dsp.boards = 1\nah8xx.chips = 0\n");
  set_raid_mode(1);
  EXPECT_EQ(Run(), DVR_MODULES_DONE);
  // Switched off before the comparison: the RAID mode is kept outside the StateDesc and TearDown
  // does not reset it.
  set_raid_mode(0);
  EXPECT_EQ(g_startup2_calls, Edited(kDspOrder, {}, {{"MainOutputPrepare", "RAIDErrorInspectionThread"}}));
}

// The run differs from a normal one in its result and its end: DVR_MODULES_REINIT is returned
// after DVR_StartDiskWatchers, and the last two steps are left out.
TEST_F(startup2_order, ReinitModeStopsAfterThePowerOnMonitor) {
  Board("dsp.boards = 1\nah8xx.chips = 0\n");
  sd->brand_id = 0xFE;
  sd->reinit_mode = 1;
  EXPECT_EQ(Run(), DVR_MODULES_REINIT);
  EXPECT_EQ(g_startup2_calls, Edited(kDspOrder, {"FinishTouches", "CreateTwoWayThread"}));
  sd->brand_id = 0;
}

// The rule table is the one failure among the modules that ends the
// start-up; a module that fails otherwise is logged and passed.
// An exit given during the start-up (a SIGTERM) ends it after the step
// under way, so the main thread is free for the shutdown.
TEST_F(startup2_order, AnExitUnderWayEndsTheStartUp) {
  Board("dsp.boards = 1\nah8xx.chips = 0\n");
  // The exit flag is raised inside the third step, which still completes and is recorded. The
  // fourth must not start, and the result is still DVR_MODULES_DONE.
  CORE_StartupOps()->RunModule = [](const tModuleStep* s, StateDesc* d) {
    const int rc = record_call(s, d);
    if (g_startup2_calls.size() == 3) ProgExit = 1;
    return rc;
  };
  EXPECT_EQ(Run(), DVR_MODULES_DONE);
  // The flag is global, so leaving it set would cut short the sequence of later tests.
  ProgExit = 0;
  EXPECT_EQ(g_startup2_calls, std::vector<std::string>(kDspOrder.begin(), kDspOrder.begin() + 3));
}

TEST_F(startup2_order, FailuresEndTheStartUpOnlyWhereFatal) {
  Board("dsp.boards = 1\nah8xx.chips = 0\n");
  // Two steps fail. Mail_Create comes first and is passed over, as RecThread in the list proves;
  // KmsgRules then ends the run with its own -1 as the status.
  CORE_StartupOps()->RunModule = [](const tModuleStep* s, StateDesc*) {
    g_startup2_calls.push_back(s->name);
    return g_startup2_calls.back() == "KmsgRules" || g_startup2_calls.back() == "Mail_Create" ? -1 : 0;
  };
  int status = 0;
  EXPECT_EQ(DVR_StartupModules(sd, &status), DVR_MODULES_EXIT);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(g_startup2_calls.back(), "KmsgRules");
  EXPECT_NE(std::find(g_startup2_calls.begin(), g_startup2_calls.end(), "RecThread"), g_startup2_calls.end());
}

// eth0 with an address shows the LAN link's in the network page's "IP"
// item; without one, what its settings hold, and ten restarts to come.
TEST_F(startup2_order, Eth0WithoutAddressGetsTenRetries) {
  Board("dsp.boards = 1\nah8xx.chips = 0\n");
  // Just the OsdInit step does its real work, since that is where eth0 is looked up; the others
  // report success without running.
  CORE_StartupOps()->RunModule = [](const tModuleStep* s, StateDesc* d) {
    return strcmp(s->name, "OsdInit") == 0 ? s->start(d) : 0;
  };
  static std::string asked;
  CORE_StartupOps()->query_ip_get_lan_setting = [](uint8_t* ip, uint8_t*, uint8_t*, uint8_t*, const char* type) {
    asked = std::string("lan ") + type;
    const uint8_t a[4] = {10, 0, 0, 15};
    memcpy(ip, a, 4);
    return -1;
  };
  CORE_StartupOps()->query_ip_get_eth0_setting = [](uint8_t* ip, uint8_t*, uint8_t*, uint8_t*, int count) {
    asked = "eth0 " + std::to_string(count);
    const uint8_t a[4] = {192, 168, 1, 20};
    memcpy(ip, a, 4);
    return 0;
  };
  int32_t item_value[4] = {};
  OptDesc item{};
  item.kind = kOptValue;
  item.id = 60;
  item.v.count = 4;
  item.v.arg_vec = item_value;
  // The array will point at a local object, so the old entry is kept and put back before the test
  // ends.
  OptDesc* const before = OptArray[60];
  OptArray[60] = &item;
  const struct {
    int rc;
    uint32_t word;
    int retry;
    const char* asked;
    std::vector<int32_t> shown;
  } cases[] = {{0, 0x0F00000A, 0, "lan LAN", {10, 0, 0, 15}},
               {-1, 0, 10, "eth0 1", {192, 168, 1, 20}},
               {0, 0, 10, "eth0 1", {192, 168, 1, 20}}};
  // Static because the table takes plain function pointers, and a lambda that converts to one
  // cannot capture locals.
  static int rc;
  static uint32_t word;
  for (const auto& c : cases) {
    rc = c.rc;
    word = c.word;
    CORE_StartupOps()->eth0_address = [](uint32_t* out) {
      *out = word;
      return rc;
    };
    // Cleared so that the numbers shown for the previous case cannot pass for this one's.
    memset(item_value, 0, sizeof item_value);
    Run();
    EXPECT_EQ(DVR_Eth0RetryCount(), c.retry) << c.rc << " " << c.word;
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(std::vector<int32_t>(item_value, item_value + 4), c.shown);
  }
  OptArray[60] = before;
  // The store learns the video standard at the same step.
  sd->vstd = 1;
  Run();
  uint32_t vs = 0;
  get_video_system(&vs);
  EXPECT_EQ(vs, 1u);
  sd->vstd = 0;
  // Going back to 0 shows that the store follows the setting in both directions, and leaves it as
  // the other tests expect.
  Run();
  get_video_system(&vs);
  EXPECT_EQ(vs, 0u);
}

// ---- serial peripherals and the alarm hub ----

struct SerialCalls {
  tGPSConfig* gps = nullptr;
  int (*get_config)(void*) = nullptr;
  uint8_t* rs485 = nullptr;
  uint8_t* unit = nullptr;
  int keyboard_unit = -1;
  int dome_channels = -1;
  uint32_t dome_brand = 0;
  StateDesc* key_target = nullptr;
  int alive = 0;
  std::vector<std::vector<intptr_t>> queries;
} g_serial;

TEST_F(startup2_order, SerialPeripheralsGetTheirSettingsAndCallbacks) {
  sd->pCfg = pCfg;
  sd->total_chnr = 16;
  sd->brand_id = 0x30;
  uint8_t* raw = pCfg->raw;
  raw[2168] = 7;
  g_serial = {};
  tStartupUpOps* up = CORE_StartupUpOps();
  up->GPS_SetConfigCallback = [](int (*cb)(void*)) {
    g_serial.get_config = cb;
    return 0;
  };
  up->GPS_Create = [](tGPSConfig* cfg) {
    g_serial.gps = cfg;
    return 0;
  };
  up->COM2_set_485_cfg = [](uint8_t* rs485, uint8_t* unit) {
    g_serial.rs485 = rs485;
    g_serial.unit = unit;
    return 0;
  };
  up->Keyboard_SetUnitId = [](int unit) { return g_serial.keyboard_unit = unit, 0; };
  up->Dome_CMD_Repeat_Create = [](int ch, uint32_t brand) {
    g_serial.dome_channels = ch;
    g_serial.dome_brand = brand;
    return 0;
  };
  up->Keyboard_SetKeyTarget = [](StateDesc* d) { return g_serial.key_target = d, 0; };
  up->AlarmHub_UpdateAliveTime = [] { return ++g_serial.alive, 0; };
  up->AlarmHub_QueryInput = [](int unit, uint8_t* port, int input, int wait) {
    g_serial.queries.push_back({unit, reinterpret_cast<intptr_t>(port), input, wait});
    return 0;
  };
  // The listed steps run for real and the rest are skipped, so the test depends on no other
  // module.
  CORE_StartupOps()->RunModule = [](const tModuleStep* s, StateDesc* d) {
    for (const char* n : {"GPS_SetConfigCallback", "GPS_Create", "COM2_set_485_cfg", "Keyboard_SetUnitId",
                          "Dome_CMD_Repeat_Create", "Keyboard_SetKeyTarget", "FinishTouches"})
      if (strcmp(s->name, n) == 0) return s->start(d);
    return 0;
  };
  Run();
  CORE_ResetStartupUpOps();

  ASSERT_NE(g_serial.gps, nullptr);
  const tGPSConfig& g = *g_serial.gps;
  EXPECT_EQ(g.enable, raw + 2824);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(g.port), raw + 2834);
  EXPECT_EQ(g.speed_unit, raw + 2825);
  EXPECT_EQ(g.alarm_enable, raw + 2826);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(g.alarm_value), raw + 2828);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(g.speed_limit), raw + 2827);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(g.duration), raw + 2830);
  EXPECT_EQ(g.update_enable, raw + 2832);
  // The callbacks reach the interface's rows as they are when called.
  static int updates = 0, configs = 0;
  CORE_UiOps()->DVR_GpsUpdateCallback = [](const tGPSInfo*, void*) { return ++updates; };
  CORE_UiOps()->DVR_GpsGetConfigCallback = [](void*) { return ++configs; };
  ASSERT_NE(g.update, nullptr);
  ASSERT_NE(g_serial.get_config, nullptr);
  EXPECT_EQ(g.update(nullptr, g_serial.gps), 1);
  EXPECT_EQ(g_serial.get_config(nullptr), 1);
  CORE_ResetUiOps();
  ASSERT_NE(g.speed_alarm, nullptr);

  EXPECT_EQ(g_serial.rs485, raw + 2164);
  EXPECT_EQ(g_serial.unit, raw + 2168);
  EXPECT_EQ(g_serial.keyboard_unit, 7);
  EXPECT_EQ(g_serial.dome_channels, 16);
  EXPECT_EQ(g_serial.dome_brand, 0x30u);
  EXPECT_EQ(g_serial.key_target, sd);
  EXPECT_EQ(g_serial.alive, 1);
  const intptr_t port = reinterpret_cast<intptr_t>(raw + 2164);
  // Inputs 1 and 2 of unit 7 are asked in that order, each with the wait argument set to 1.
  EXPECT_EQ(g_serial.queries, (std::vector<std::vector<intptr_t>>{{7, port, 1, 1}, {7, port, 2, 1}}));
  raw[2168] = 0;
}

// ---- display: colour bar, main output, front-end mode ----

class startup2_display : public ::testing::Test {
 protected:
  // The order counts: the simulated devices are registered before the main board is opened, and
  // the board record has to exist before the SM502 is opened through it. TearDown closes the two
  // in reverse.
  void SetUp() override {
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    SIM_Sm502Reset();
    sd = DVR_GetStateDesc();
    br_ = DVR_InitBoardRec(sd);
    ASSERT_GE(DVR_OpenSm502(br_), 0);
    sd->pCfg = pCfg;
    sd->test_mode = 0;
    sd->gui_off = 0;
    sd->monbits_on = 0x03;
  }
  void TearDown() override {
    DVR_CloseSm502(br_);
    DVR_CloseMainBoardDevice();
    sd->board_rec = nullptr;
    CORE_ResetUiOps();
    sd->test_mode = 0;
    sd->mon[0].ipc = nullptr;
    wr_be32(pCfg->raw, kCfgSysFlags, 0);
    wr_be32(pCfg->raw, kCfgWord2104, 0);
  }
  // Looks a step up by name in the real module table and runs it alone, without the steps before
  // it, so a test has to set up what those would have left. An unknown name is reported as a
  // failure and gives -1.
  int Step(const char* name) {
    int n = 0;
    const tModuleStep* steps = DVR_ModuleSteps(&n);
    for (int i = 0; i < n; ++i)
      if (strcmp(steps[i].name, name) == 0) return steps[i].start(sd);
    ADD_FAILURE() << "no step " << name;
    return -1;
  }
  testutil::TempRoot root_;
  StateDesc* sd = nullptr;
  tBoardRec* br_ = nullptr;
};

TEST_F(startup2_display, MainOutputPreparedForOneOrTwoMonitors) {
  const struct {
    int monitors;
    uint32_t flags, want;
    uint32_t sim;
  } cases[] = {
      {2, 0x1000 | 0x4000 | 0x205, 0x1000 | 0x4000 | 0x200, 0},  // resolution bits cleared
      {1, 0x1000 | 0x205, 0x80 | 0x205, 1},                      // manual BNC
      {1, 0x1080, 0x80, 1},
  };
  for (const auto& c : cases) {
    DVR_SetColorBar(2, 1);
    // Makes sure the colour bar is really on first; without that, finding it off at the end would
    // prove nothing.
    ASSERT_EQ(SIM_Sm502Get().mon[2].colour_bar, 1);
    sd->active_mon_cnt = static_cast<int8_t>(c.monitors);
    // 7 is neither of the expected results, so a step that left the field alone would fail.
    sd->mon[0].out_cfg[5] = 7;
    wr_be32(pCfg->raw, kCfgSysFlags, c.flags);
    EXPECT_EQ(Step("MainOutputPrepare"), 0);
    EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), c.want) << c.monitors;
    EXPECT_EQ(sd->mon[0].out_cfg[5], c.sim) << c.monitors;
    EXPECT_EQ(SIM_Sm502Get().mon[2].colour_bar, 0) << "the call output's colour bar is off";
  }
}

TEST_F(startup2_display, TestModeMarksItsMenuWordBeforeTheOutputIsApplied) {
  for (int test : {0, 1}) {
    sd->test_mode = static_cast<int8_t>(test);
    // The word starts with 0x80 to show that the step changes bit 0 and keeps the rest.
    wr_be32(pCfg->raw, kCfgWord2104, 0x80);
    EXPECT_EQ(Step("DVR_ApplyMain1OutCfg"), 0);
    EXPECT_EQ(rd_be32(pCfg->raw, kCfgWord2104), 0x80u | static_cast<uint32_t>(test));
  }
}

// The front end hears that the options are ready, through the current
// monitor's link only.
TEST_F(startup2_display, FrontEndToldTheOptionsAreReadyAfterTheOutput) {
  static std::vector<std::vector<intptr_t>> sent;
  sent.clear();
  CORE_UiOps()->IPC_SendOptAction = [](tIPC* link, OptDesc* rec, uint32_t action, int arg) {
    sent.push_back({reinterpret_cast<intptr_t>(link), reinterpret_cast<intptr_t>(rec), static_cast<intptr_t>(action), arg});
    return 1;
  };
  sd->cur_mon = 0;
  EXPECT_EQ(Step("DVR_ApplyMain1OutCfg"), 0);
  EXPECT_TRUE(sent.empty()) << "no link, nothing sent";
  // Just the address of this byte matters. It stands in for a link the test never opens, so
  // nothing may read through it.
  static char link;
  sd->mon[0].ipc = reinterpret_cast<tIPC*>(&link);
  EXPECT_EQ(Step("DVR_ApplyMain1OutCfg"), 0);
  EXPECT_EQ(sent, (std::vector<std::vector<intptr_t>>{{reinterpret_cast<intptr_t>(&link), 0, 0x10006000, 1}}));
}

// Without a front end, and in the test mode where one could run, the
// display controller draws the screen itself.
TEST_F(startup2_display, DisplayLeavesTheFrontEndModeWithoutOne) {
  fs::create_directories(root_.path() + "/var/run");
  // The front-end mode is switched on first, so the 0 found afterwards has to come from the step.
  DVR_SetMainGuiMode(1);
  EXPECT_EQ(Step("FrontEnd"), 0);
  EXPECT_EQ(SIM_Sm502Get().gui_mode, 0);

  // The links claim to listen and to be connected, which leaves the test mode as the reason for
  // not starting a front end.
  CORE_UiOps()->IPC_IsAllListening = [](StateDesc*) { return 1; };
  CORE_UiOps()->IPC_IsConnected = [](tIPC*, int) { return 1; };
  static char link;
  sd->mon[0].ipc = reinterpret_cast<tIPC*>(&link);
  sd->test_mode = 1;
  DVR_SetMainGuiMode(1);
  EXPECT_EQ(Step("FrontEnd"), 0);
  EXPECT_EQ(SIM_Sm502Get().gui_mode, 0);
  EXPECT_FALSE(fs::exists(root_.path() + "/var/run/velq.pid")) << "no front end started in the test mode";
}

// The front end is started only on a unit set up for it; elsewhere its
// links still listen for one started by other means.
TEST_F(startup2_display, FrontEndStartedOnlyWhereTheUnitIsSetUpForIt) {
  fs::create_directories(root_.path() + "/var/run");
  fs::remove(root_.path() + "/velq");  // the prepared root's stand-in, replaced by the argument printer
  fs::create_symlink(runnertest::HelperPath(), root_.path() + "/velq");
  CORE_UiOps()->IPC_IsAllListening = [](StateDesc*) { return 1; };
  CORE_UiOps()->IPC_IsConnected = [](tIPC*, int) { return 1; };
  static char link;
  sd->mon[0].ipc = reinterpret_cast<tIPC*>(&link);
  static int asked_mask;
  // The unconfigured case has to run first: the configured one leaves a pid file behind, and the
  // check for its absence would then fail.
  for (const int configured : {0, 1}) {
    asked_mask = -1;
    // The unary plus turns each lambda into a function pointer. Without it the two branches would
    // have different closure types and no common type.
    CFG_UiOps()->DVR_IsGuiMode = configured ? +[](int, int mask) { return asked_mask = mask, 1; }
                                            : +[](int, int mask) { return asked_mask = mask, 0; };
    DVR_SetMainGuiMode(1);
    EXPECT_EQ(Step("FrontEnd"), 0);
    EXPECT_EQ(asked_mask, 1) << "the setting alone decides, not a link";
    EXPECT_EQ(fs::exists(root_.path() + "/var/run/velq.pid"), configured == 1) << configured;
    if (!configured) {
      EXPECT_EQ(SIM_Sm502Get().gui_mode, 0) << "the display draws without one";
    }
  }
  // TearDown resets the interface's table but not this one.
  CFG_ResetUiOps();
}

// ---- front end ----

class startup2_gui : public ::testing::Test {
 protected:
  // The values are picked to be recognisable in the command line: 16 channels less 2 disabled give
  // 14, brand 0x30 prints as 48 and model 0x21 as 33. The root starts without the directories for
  // the token and the pid file, so they are made here.
  void SetUp() override {
    sd = DVR_GetStateDesc();
    sd->total_chnr = 16;
    sd->disabled_chnr = 2;
    sd->brand_id = 0x30;
    sd->brand_idx = static_cast<uint32_t>(DVR_BrandIndex(0x30));
    sd->vstd = 1;
    sd->test_mode = 0;
    sd->model_id = 0x21;
    sd->subsys = 0;
    sd->pCfg = pCfg;
    pCfg->raw[kCfgLanguage] = 3;
    fs::create_directories(root_.path() + "/mtd0/etc");
    fs::create_directories(root_.path() + "/var/run");
  }
  // Kills and reaps the children still listed. A test that has already reaped one must take it off
  // the list, since the kernel may have given its pid to another process.
  void TearDown() override {
    for (pid_t p : kids_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    pCfg->raw[kCfgLanguage] = 0;
  }
  // A process that runs prog (a link to the argument printer) until killed.
  pid_t Hang(const std::string& prog) {
    fs::create_directories(fs::path(prog).parent_path());
    fs::create_symlink(runnertest::HelperPath(), prog);
    const pid_t p = fork();
    // Between fork and exec the child just redirects its output. If exec fails it leaves through
    // _exit, which neither flushes the stdio buffers copied from the parent nor runs its exit
    // handlers.
    if (p == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(prog.c_str(), prog.c_str(), "--hang", static_cast<char*>(nullptr));
      _exit(127);
    }
    kids_.push_back(p);
    return p;
  }
  // With WNOHANG, waitpid gives 0 for a child that is still running. It works for the test's own
  // children alone, and one that has ended is reaped by the call.
  bool Alive(pid_t p) { return waitpid(p, nullptr, WNOHANG) == 0; }
  testutil::TempRoot root_{false};
  StateDesc* sd = nullptr;
  std::vector<pid_t> kids_;
};

TEST_F(startup2_gui, TokenComesFromTheRootOnlySetting) {
  const std::string file = root_.path() + "/mtd0/etc/gui_token";
  // There is no token file yet, so this call has to create it. Further down, a file with a
  // trailing newline is accepted and the newline left out of the token.
  const std::string built = DVR_GuiToken();
  ASSERT_EQ(built.size(), 32u);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testutil::ReadFile(file), built);
  testutil::WriteFile(file, "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(DVR_GuiToken(), "0123456789abcdef0123456789abcdef");
  testutil::WriteFile(file, "not a token");
  EXPECT_EQ(DVR_GuiToken(), built) << "a damaged setting falls back to the build's token";
}

TEST_F(startup2_gui, StartedWithItsArgumentsAndTheTokenMasked) {
  fs::create_symlink(runnertest::HelperPath(), root_.path() + "/velq");
  testutil::WriteFile(root_.path() + "/mtd0/etc/gui_token", "00112233445566778899aabbccddeeff");
  const std::string out = root_.path() + "/gui.out";
  // Flushed before the switch so that text already buffered goes to the old stdout, and again
  // after the call so that the start line reaches the file before stdout is put back.
  fflush(stdout);
  const int saved = dup(1);
  const int f = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(f, 1);
  close(f);
  const int rc = DVR_StartGui(sd);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  ASSERT_EQ(rc, 0);
  // The front end is a process of its own and may still be writing when DVR_StartGui returns, so
  // the test waits for the "fds=" mark.
  ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::ReadFile(out).find("fds=") != std::string::npos; }));
  const std::string text = testutil::ReadFile(out);
  const char* want[] = {"-c", "14", "-b", "48", "-l", "3", "-p", "1", "-m", "00112233445566778899aabbccddeeff",
                        "-qws", "-display", "voyagerlib:/dev/fb0", "-t", "0", "-a", "0", "-n", "559", "-i", "33",
                        "-s", "0"};
  std::string args;
  for (size_t i = 0; i < sizeof want / sizeof *want; ++i)
    args += "argv[" + std::to_string(i + 1) + "]=" + want[i] + "\n";
  // The 23 arguments listed and the program's own name make 24.
  EXPECT_NE(text.find("argc=24\n" + args), std::string::npos) << text;
  EXPECT_NE(text.find("(total_chnr, disabled_chnr) = (16, 2)"), std::string::npos);
  const size_t at = text.find("Start GUI [/velq -c 14");
  ASSERT_NE(at, std::string::npos) << text;
  // The search for the token is kept to the logged line, since the argument printer writes the
  // real token into the same file.
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_EQ(line.find("00112233445566778899aabbccddeeff"), std::string::npos) << line;
  const std::string pid = testutil::ReadFile(root_.path() + "/var/run/velq.pid");
  EXPECT_GT(std::atoi(pid.c_str()), 1);
  struct stat st {};
  ASSERT_EQ(stat((root_.path() + "/var/run/velq.pid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// "-a" is the look of the brand's row: brands sharing option tables share
// it, a brand outside the table keeps row 0's.
TEST_F(startup2_gui, FrontEndLookComesFromTheBrandRow) {
  const struct {
    uint32_t brand;
    int row;  // -1: the brand's own
    // The blank after the number belongs to the pattern: without it "-a 1" would also match a look
    // of 10.
    const char* look;
  } cases[] = {{0x30, -1, "-a 0 "}, {2, -1, "-a 1 "}, {7, -1, "-a 1 "}, {14, -1, "-a 6 "},
               {0xFE, -1, "-a 5 "}, {243, -1, "-a 8 "}, {0x99, 0, "-a 0 "}};
  for (const auto& c : cases) {
    sd->brand_id = c.brand;
    // 0x99 is not in the brand table and its lookup gives -1, which would turn into a huge index
    // as an unsigned number. That case therefore names row 0 itself.
    sd->brand_idx = static_cast<uint32_t>(c.row >= 0 ? c.row : DVR_BrandIndex(c.brand));
    const std::string cmd = DVR_GuiCommandLine(sd, "00112233445566778899aabbccddeeff");
    EXPECT_NE(cmd.find(c.look), std::string::npos) << c.brand << ": " << cmd;
  }
  sd->brand_idx = 0;
}

// The front end we started is ended and reaped at the exit whether it
// still runs or has ended on its own; a stranger's recorded pid is left.
TEST_F(startup2_gui, StopEndsAndReapsTheFrontEndWeStarted) {
  const struct {
    const char* body;
    // The exec lets sleep take over the shell's process, so the recorded pid is the sleeper's and
    // ending it leaves no child behind.
    bool stays;
  } cases[] = {{"exec sleep 300\n", true}, {"exit 0\n", false}};
  for (const auto& c : cases) {
    fs::remove(root_.path() + "/velq");
    testutil::WriteFile(root_.path() + "/velq", std::string("#!/bin/sh\n") + c.body);
    fs::permissions(root_.path() + "/velq", fs::perms::owner_all);
    ASSERT_EQ(DVR_StartGui(sd), 0);
    const pid_t gui = std::atoi(testutil::ReadFile(root_.path() + "/var/run/velq.pid").c_str());
    ASSERT_GT(gui, 1);
    const std::string stat = "/proc/" + std::to_string(gui) + "/stat";
    if (!c.stays) {
      // The state letter Z follows the bracketed program name once the process has ended but is
      // not yet reaped. Waiting for it makes sure that DVR_StopGui meets an ended front end and
      // not one still on its way out.
      ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::ReadFile(stat).find(") Z ") != std::string::npos; }));
    }
    EXPECT_EQ(DVR_StopGui(), 1) << c.body;
    errno = 0;
    // A result of -1 with ECHILD means that the pid is no longer a child of this process, so
    // DVR_StopGui has already collected it. errno is cleared first so that an old value cannot
    // pass.
    EXPECT_EQ(waitpid(gui, nullptr, WNOHANG), -1) << c.body;
    EXPECT_EQ(errno, ECHILD) << "reaped: " << c.body;
    EXPECT_FALSE(fs::exists(root_.path() + "/var/run/velq.pid"));
    EXPECT_EQ(DVR_StopGui(), 0) << "nothing left to end";
  }
  // This process is alive and its pid is recorded, but it runs another program, so the pid file
  // alone must not be enough to end it.
  const pid_t stranger = Hang(root_.path() + "/bin/argv-print");
  testutil::WriteFile(root_.path() + "/var/run/velq.pid", std::to_string(stranger));
  EXPECT_EQ(DVR_StopGui(), 0);
  EXPECT_TRUE(Alive(stranger));
}

TEST_F(startup2_gui, OldFrontEndKilledByItsRecordedPidOnly) {
  const pid_t old = Hang(root_.path() + "/velq");
  const pid_t other = Hang(root_.path() + "/elsewhere/velq");
  const pid_t stranger = Hang(root_.path() + "/bin/argv-print");
  // Hang returns once fork does, perhaps before exec has replaced the program. Until then the
  // command line is the test's own, and the front end would not be recognised by its name.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    return testutil::ReadFile("/proc/" + std::to_string(old) + "/cmdline").find("velq") != std::string::npos;
  }));
  testutil::WriteFile(root_.path() + "/var/run/velq.pid", std::to_string(old));
  EXPECT_EQ(DVR_KillOldGui(), 1);
  int st = 0;
  ASSERT_EQ(waitpid(old, &st, 0), old);
  // The process is already reaped, so it comes off the list before TearDown could send SIGKILL to
  // a pid that may have been given out again.
  kids_.erase(std::find(kids_.begin(), kids_.end(), old));
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  EXPECT_TRUE(Alive(other)) << "a process named velq that we did not start stays";
  // A recorded pid that now belongs to another program is left alone.
  testutil::WriteFile(root_.path() + "/var/run/velq.pid", std::to_string(stranger));
  EXPECT_EQ(DVR_KillOldGui(), 0);
  EXPECT_TRUE(Alive(stranger));
  EXPECT_EQ(DVR_KillOldGui(), 0) << "the pid file is used once";
}

}  // namespace
