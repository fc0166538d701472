// The export worker with generators, signing and copy that the test
// scripts: its stages, one result per way a job ends, the request as the
// job sees it, one job at a time, the progress and a stop mid-job. The
// work partition is a store disk's partition 2 already on "/export".
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/main_board.h"
#include "common/byte_order.h"
#include "clock_step.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "export/export_install.h"
#include "export/export_job.h"
#include "sim/board.h"
#include "sim/board_mounts.h"
#include "store/store_builder.h"
#include "store/store_fixture.h"
#include "ui/export_ops.h"

namespace {

// What the scripted steps saw and answer.
struct JobScript {
  std::vector<int> stages;  // the stage each step saw
  int gen_rc = 0;
  int sign_rc = 0;
  int key_rc = 0;
  int copy_calls = 0;
  int gen_calls = 0;
  tExpInfo seen{};  // the job's request as the generator had it
  std::function<void(tExpInfo*)> in_gen;
};
JobScript* g_js = nullptr;
std::atomic<int> g_copies{0};  // copies begun, read across threads

int ScriptGen(tExpInfo* info) {
  ++g_js->gen_calls;
  g_js->stages.push_back(EXP_GetStage(nullptr));
  // A file in the work folder, as a generator leaves.
  testutil::WriteFile(ROOT_ResolveForWrite((std::string(info->TmpDir) + "clip.raw").c_str()), "x");
  g_js->seen = *info;
  if (g_js->in_gen) g_js->in_gen(info);
  return g_js->gen_rc;
}

class export_job : public ::testing::Test {
 protected:
  void SetUp() override {
    g_js = &js_;
    g_copies = 0;
    saved_cfg_ = DVR_GetStateDesc()->pCfg;
    memset(&cfg_, 0, sizeof cfg_);
    DVR_GetStateDesc()->pCfg = &cfg_;
    pCfg = &cfg_;
    // Partition 2 of the store's disk, 4.5 GiB, on the work folder.
    SIM_DiskDetach("sda");
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"parts", "3"}, {"size", "14496563200"}}), 0);
    const std::string mounts = ROOT_ResolveForWrite("/proc/mounts");
    testutil::WriteFile(mounts, testutil::ReadFile(mounts) + "/dev/sda2 /export ext2 rw 0 0\n");
    ROOT_Mkdir("/export", 0755);
    SIM_SetMountFigures("/export", 4ull << 30, 4ull << 30, 0);
    // The event log on the board's EEPROM.
    system_log_reset();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);

    gGenArray[kExpFormatRaw] = ScriptGen;
    tExpSteps* s = EXP_Steps();
    s->EXP_SignDir = [](tExpInfo*, uint32_t) {
      g_js->stages.push_back(EXP_GetStage(nullptr));
      return g_js->sign_rc;
    };
    s->SIGN_GetPublicKeyFile = [](const char*) { return g_js->key_rc; };
    s->EXP_CopyMain = [](tExpInfo*) {
      g_js->stages.push_back(EXP_GetStage(nullptr));
      ++g_js->copy_calls;
      ++g_copies;
      return 0;
    };
    CLK_FakeEnable({50000, 0});
    ASSERT_EQ(EXP_Create(), 0);
  }
  void TearDown() override {
    EXP_Destory();
    CLK_FakeDisable();
    gGenArray[kExpFormatRaw] = nullptr;
    EXP_ResetSteps();
    system_log_reset();
    DVR_CloseMainBoardDevice();
    SIM_SetMountFigures("/export", 0, 0, 0);
    DVR_GetStateDesc()->pCfg = saved_cfg_;
    pCfg = saved_cfg_;
    g_js = nullptr;
  }

  tExpInfo Request() {
    tExpInfo r;
    memset(&r, 0, sizeof r);
    r.sTime = 2000;
    r.eTime = 3000;
    r.DataType = kExpDataNormal;
    r.sChannel = 0xF;
    r.ChannelCount = 4;
    r.DevInfo.ready = 1;
    snprintf(r.DevInfo.dev_path, sizeof r.DevInfo.dev_path, "/dev/sdb");
    return r;
  }
  // Waits until the worker has taken and ended the job, stepping its 1 s
  // pauses on the pinned clock.
  bool JobEnds() {
    return testutil::StepClockUntil([] { return EXP_GetStage(nullptr) == kExpStageIdle; }, 1000000000);
  }
  int Run(tExpInfo r) {
    EXPECT_EQ(EXP_Start(&r), 0);
    EXPECT_TRUE(JobEnds());
    return EXP_GetLastResult();
  }
  bool WorkFoldersLeft() {
    for (const auto& e : std::filesystem::directory_iterator(ROOT_Path("/export")))
      if (e.path().filename().string().rfind("EXP_", 0) == 0) return true;
    return false;
  }
  // Oldest first.
  std::vector<tSysLogEntry> Log() {
    std::vector<tSysLogEntry> v;
    for (int i = 0; i < system_log_get_num(); ++i) {
      tSysLogEntry e{};
      if (system_log_get(i, &e) == 0) v.insert(v.begin(), e);
    }
    return v;
  }

  storetest::StoreRoot root_{{0}};
  storetest::Store store_;
  tDVRConfig cfg_;
  tDVRConfig* saved_cfg_ = nullptr;
  JobScript js_;
};

TEST_F(export_job, StagesOfASignedJob) {
  tExpInfo r = Request();
  r.SigType = 1;
  EXPECT_EQ(EXP_Start(&r), 0);
  EXPECT_EQ(EXP_GetStage(nullptr), kExpStageStart);
  ASSERT_TRUE(JobEnds());
  EXPECT_EQ(EXP_GetLastResult(), kExpOk);
  EXPECT_EQ(js_.stages, (std::vector<int>{kExpStageGen, kExpStageSign, kExpStageCopy}));
  int pct = 0;
  EXPECT_EQ(EXP_GetStage(&pct), kExpStageIdle);
  EXPECT_EQ(pct, 100);
  EXPECT_FALSE(WorkFoldersLeft());
  // The job's folder on the target: its start in displayed time.
  EXPECT_EQ(std::string(js_.seen.FakeDir).substr(0, 14), "/19700101/1353");
  EXPECT_EQ(strlen(js_.seen.FakeDir), 17u);
}

TEST_F(export_job, OneResultPerWayAJobEnds) {
  struct Case {
    const char* name;
    std::function<void(tExpInfo&, JobScript&)> set;
    int result;
    int gen_calls;
    int copy_calls;
    bool folder_left;
  } cases[] = {
      {"ok", [](tExpInfo&, JobScript&) {}, kExpOk, 1, 1, false},
      {"not ready", [](tExpInfo& r, JobScript&) { r.DevInfo.ready = 0; }, kExpNotReady, 0, 0, false},
      {"deterrent runs unready",
       [](tExpInfo& r, JobScript&) {
         r.DevInfo.ready = 0;
         r.DeterrentNo = 1;
       },
       kExpOk, 1, 1, false},
      {"no folder", [](tExpInfo&, JobScript&) { SIM_SetMountFigures("/export", 1 << 30, 50 << 20, 0); },
       kExpNoTmpDir, 0, 0, false},
      {"signature type", [](tExpInfo& r, JobScript&) { r.SigType = 5; }, kExpBadSigType, 1, 1, false},
      {"generator", [](tExpInfo&, JobScript& s) { s.gen_rc = -1; }, kExpGenFailed, 1, 0, true},
      {"no generator", [](tExpInfo& r, JobScript&) { r.ExpFormat = kExpFormatAvi; }, kExpGenFailed, 0, 0, true},
      {"removal",
       [](tExpInfo&, JobScript& s) {
         s.in_gen = [](tExpInfo* info) {
           // A path deeper than the clean-up walks.
           const std::string deep = std::string(info->TmpDir) + std::string(200, 'd');
           ROOT_Mkdir(deep.c_str(), 0755);
           testutil::WriteFile(ROOT_ResolveForWrite((deep + "/" + std::string(200, 'f')).c_str()), "x");
         };
       },
       kExpRemoveFailed, 1, 1, true},
      {"signing", [](tExpInfo& r, JobScript& s) { r.SigType = 2, s.sign_rc = -1; }, kExpSignFailed, 1, 0, false},
      {"public key", [](tExpInfo& r, JobScript& s) { r.SigType = 2, s.key_rc = -1; }, kExpSignFailed, 1, 0, false},
  };
  for (const Case& c : cases) {
    js_ = JobScript{};
    SIM_SetMountFigures("/export", 4ull << 30, 4ull << 30, 0);
    std::filesystem::remove_all(ROOT_Path("/export"));
    ROOT_Mkdir("/export", 0755);
    tExpInfo r = Request();
    c.set(r, js_);
    EXPECT_EQ(Run(r), c.result) << c.name;
    EXPECT_EQ(js_.gen_calls, c.gen_calls) << c.name;
    EXPECT_EQ(js_.copy_calls, c.copy_calls) << c.name;
    EXPECT_EQ(WorkFoldersLeft(), c.folder_left) << c.name;
  }
}

TEST_F(export_job, TheJobTakesASoundSpanOfItsOwn) {
  store_.AddFile(0, 300, storetest::Frames(2500, 10));
  store_.BuildList();
  // Covert camera 2, hidden from the monitor's user.
  cfg_.raw[kCfgPassword] = 1;
  cfg_.raw[kCfgPrivs] = 0xF0;
  cfg_.raw[kCfgPrivs + 3] = 100;
  wr_be32(cfg_.raw, CFG_CamRecOff(1), kCamFlagCovert);
  DVR_GetStateDesc()->mon[DVR_GetStateDesc()->cur_mon].auth_level = 0;
  tExpInfo r = Request();
  r.sTime = 4000;  // swapped, then raised to the first recorded time
  r.eTime = 1000;
  ASSERT_EQ(Run(r), kExpOk);
  EXPECT_EQ(js_.seen.sTime, 2500);
  EXPECT_EQ(js_.seen.eTime, 4000);
  EXPECT_EQ(js_.seen.sChannel, 0xDu);
  EXPECT_EQ(r.sChannel, 0xFu);  // the caller's request keeps it
  // The export in the event log, in order.
  const std::vector<tSysLogEntry> log = Log();
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const tSysLogEntry& e : log)
    if ((static_cast<uint32_t>(e.code) >> 24) == 0x09) got.push_back({e.code, e.value});
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{
                     {0x09000001, 0xD}, {0x0900000A, 0}, {0x09000004, 2500}, {0x09000005, 4000}}));
}

TEST_F(export_job, ASecondStartWaitsAndCancelDoesNotStopAJob) {
  std::atomic<bool> release{false}, second_back{false}, done_when_back{false};
  std::atomic<int> in_gen{0};
  js_.in_gen = [&](tExpInfo*) {
    ++in_gen;
    if (in_gen == 1) {
      EXP_Cancel();
      testutil::WaitUntil([&] { return release.load(); });
    }
  };
  tExpInfo r = Request();
  ASSERT_EQ(EXP_Start(&r), 0);
  ASSERT_TRUE(testutil::StepClockUntil([&] { return in_gen.load() == 1; }, 1000000000));
  std::thread second([&] {
    tExpInfo r2 = Request();
    EXP_Start(&r2);
    // Back only once the first job, past the cancel, has been copied.
    done_when_back = g_copies.load() == 1;
    second_back = true;
  });
  release = true;
  ASSERT_TRUE(testutil::StepClockUntil([&] { return second_back.load(); }, 1000000000));
  second.join();
  EXPECT_TRUE(done_when_back);
  ASSERT_TRUE(JobEnds());
  EXPECT_EQ(EXP_GetLastResult(), kExpOk);
  EXPECT_EQ(in_gen.load(), 2);
}

TEST_F(export_job, StoppingEndsALongJobAndItsWorkFolder) {
  std::atomic<bool> in{false};
  js_.in_gen = [&](tExpInfo*) {
    in = true;
    testutil::WaitUntil([] { return !EXP_Running(); }, 60000);
  };
  js_.gen_rc = -1;
  tExpInfo r = Request();
  ASSERT_EQ(EXP_Start(&r), 0);
  ASSERT_TRUE(testutil::StepClockUntil([&] { return in.load(); }, 1000000000));
  const auto t0 = std::chrono::steady_clock::now();
  EXP_Destory();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_FALSE(WorkFoldersLeft());
  EXPECT_EQ(js_.copy_calls, 0);
}

// After a job the worker pauses a second; a stop then must not wait for
// the clock. The clock stays pinned, so only the stop can end the pause.
TEST_F(export_job, AStopCutsThePauseAfterAJob) {
  std::atomic<bool> in{false}, release{false};
  js_.in_gen = [&](tExpInfo*) {
    in = true;
    testutil::WaitUntil([&] { return release.load(); });
  };
  tExpInfo r = Request();
  ASSERT_EQ(EXP_Start(&r), 0);
  ASSERT_TRUE(testutil::StepClockUntil([&] { return in.load(); }, 1000000000));
  release = true;
  ASSERT_TRUE(testutil::WaitUntil(
      [] { return EXP_GetStage(nullptr) == kExpStageIdle && CLK_FakeWaiters() > 0; }));
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    EXP_Destory();
    stopped = true;
  });
  const bool by_itself = testutil::WaitUntil([&] { return stopped.load(); });
  // Frees a worker that sleeps through the stop, so the test ends.
  testutil::StepClockUntil([&] { return stopped.load(); }, 1000000000);
  stop.join();
  EXPECT_TRUE(by_itself);
}

// A reader that sees a job end reads that job's result, not the one before:
// jobs that fail and succeed in turn, each read the moment it shows idle.
TEST_F(export_job, AJobShowsIdleOnlyWithItsResult) {
  for (int i = 0; i < 20; ++i) {
    js_.gen_rc = i % 2 ? -1 : 0;
    tExpInfo r = Request();
    ASSERT_EQ(EXP_Start(&r), 0);
    int seen = -1;
    ASSERT_TRUE(testutil::StepClockUntil(
        [&] { return (seen = EXP_GetStage(nullptr) == kExpStageIdle ? EXP_GetLastResult() : -1) >= 0; },
        1000000000))
        << "job " << i;
    EXPECT_EQ(seen, i % 2 ? kExpGenFailed : kExpOk) << "job " << i;
  }
}

TEST_F(export_job, ProgressStopsAt99UntilTheStepEnds) {
  tExpInfo r = Request();
  r.EstSize = 1000;
  for (int i = 0; i < 10; ++i) EXP_AddProgress(&r, 200);
  EXPECT_EQ(r.CurSize, 2000u);
  EXPECT_EQ(EXP_GetPercentage(), 99);
  r = Request();
  r.EstSize = 1000;
  for (int i = 0; i < 10; ++i) EXP_AddProgress(&r, 30);
  EXPECT_EQ(EXP_GetPercentage(), 30);
  r.bLocation = 1;  // a budget export reports none
  EXP_SetPercentage(0);
  for (int i = 0; i < 10; ++i) EXP_AddProgress(&r, 30);
  EXPECT_EQ(EXP_GetPercentage(), 0);
}

TEST_F(export_job, TheInterfaceRowsReadTheJob) {
  EXPORT_InstallOps();
  gGenArray[kExpFormatRaw] = ScriptGen;  // the install put the real generator there
  tExpInfo r = Request();
  ASSERT_EQ(UI_ExportOps()->EXP_Start(&r), 0);
  EXPECT_EQ(UI_ExportOps()->EXP_GetStage(nullptr), kExpStageStart);
  ASSERT_TRUE(JobEnds());
  EXPECT_EQ(UI_ExportOps()->EXP_GetLastResult(), kExpOk);
  r.EstSize = 77;
  EXPECT_EQ(UI_ExportOps()->tExpInfo_EstSize(&r), 77u);
  UI_ResetExportOps();
}

}  // namespace
