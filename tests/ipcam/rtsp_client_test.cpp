// The channels' life cycle and command queue: what is queued and refused,
// what Start queues by method, Stop waiting for the receive loop, the rows
// the lower layers call (start-up create, the feed's view, key code 156,
// the soft watchdog), and threads that all end at destroy.
#include "ipcam/rtsp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board/board_event.h"
#include "board/board_rec.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/state/state_desc.h"
#include "core/board_ops.h"
#include "core/ipcam_feed.h"
#include "core/rec_callbacks.h"
#include "core/soft_wdog.h"
#include "core/startup_channels.h"
#include "core/startup_modules.h"
#include "ipcam/ipcam_install.h"
#include "ipcam/rtsp_config.h"
#include "ui/ipcam_ops.h"
#include "ui/keymap.h"
#include "ui/state_table.h"
#include "test_util.h"

namespace {

int Sink(tIPCamClientView*) { return 0; }
void AtOnce() {}

// A start hook that holds the command thread until the test opens it, so
// the queue stays as Start left it.
struct Gate {
  // Guards open, which the test thread changes while a command thread waits on it. The gate starts
  // open, so a test that never closes it is not held up.
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
};
Gate g_gate;
void Gated() {
  std::unique_lock<std::mutex> lk(g_gate.mu);
  // The predicate is checked before the first sleep and after each wake-up, so a gate opened early
  // is not missed and a spurious wake-up does not let the thread through.
  g_gate.cv.wait_for(lk, std::chrono::seconds(60), [] { return g_gate.open; });  // the bound only catches a hang
}
// Closing only holds threads that reach the hook afterwards; opening wakes those already waiting.
void SetGate(bool open) {
  std::lock_guard<std::mutex> lk(g_gate.mu);
  g_gate.open = open;
  g_gate.cv.notify_all();
}

// Walks the ring from the read to the write index; equal indices mean an empty queue. It takes no
// lock, so use it only while no command thread runs or while the gate holds it.
std::vector<uint32_t> Queued(const RTSP_ClientContext& c) {
  std::vector<uint32_t> out;
  for (uint32_t i = c.q_read; i != c.q_write; i = (i + 1) % kRtspQueueSlots) out.push_back(c.queue[i]);
  return out;
}

// The commands queued since the write index `from`, read under the lock:
// a started channel's thread may take commands meanwhile, and taking one
// leaves its slot as it was.
std::vector<uint32_t> QueuedSince(RTSP_ClientContext& c, uint32_t from) {
  pthread_mutex_lock(&c.lock);
  std::vector<uint32_t> out;
  // The index wraps at the end of the ring: with 32 slots, from 30 and a write index of 1, this
  // reads slots 30, 31 and 0. A full lap of new commands would look like none at all.
  for (uint32_t i = from; i != c.q_write; i = (i + 1) % kRtspQueueSlots) out.push_back(c.queue[i]);
  pthread_mutex_unlock(&c.lock);
  return out;
}

uint32_t WriteIndex(RTSP_ClientContext& c) {
  pthread_mutex_lock(&c.lock);
  const uint32_t w = c.q_write;
  pthread_mutex_unlock(&c.lock);
  return w;
}

// Linux lists one directory per thread of the process here, so the count covers the test's own
// threads as well. Callers compare it with a count taken earlier.
size_t ThreadCount() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists();
  return n;
}

// The command numbers from OPTIONS to PLAY, in the order they have to be sent.
const std::vector<uint32_t> kRtspStart = {1, 2, 3, 4, 5};

// 32 channels over records of the test's own, each with a frame sink and a
// start hook that returns at once.
class RtspClient : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int ch = 0; ch < kRtspClients; ++ch) {
      RTSP_InitConfigRecord(&rec_[ch]);
      // The .test domain is reserved, so these names belong to no real camera. The number in the
      // name also shows which channel a log line came from.
      snprintf(rec_[ch].host, sizeof(rec_[ch].host), "cam%02d.test", ch);
      Reset(ch);
    }
  }
  void TearDown() override {
    // The gate has to open before the destroy. A command thread still held in Gated could not end,
    // and the destroy would be stuck until the hook's 60-second limit.
    SetGate(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RTSP_ClientDestroy(ctx_.data()), 0);
    testing::internal::GetCapturedStdout();
    CLK_FakeDisable();
  }
  // Call it only while the channel has no running threads, because it rewrites the context they
  // would be using. Tests that start a channel destroy it before the next Reset.
  void Reset(int ch) {
    RTSP_ClientContext& c = ctx_[ch];
    c.ch = static_cast<uint32_t>(ch);
    c.cfg = &rec_[ch];
    RTSP_ClientInit(&c);
    c.start_hook = AtOnce;
    c.stream[0].frame_sink = Sink;
  }
  void Set(int ch, bool on, int method = 0) {
    // Clears the on flag and the four method bits and keeps everything else, such as the model.
    // Method 2 then adds 0x00200000; a method above 15 would spill into the bits from 24 up.
    uint32_t f = rec_[ch].flags & ~(kIpCamFlagOn | (0xFu << 20));
    rec_[ch].flags = f | (on ? kIpCamFlagOn : 0) | (static_cast<uint32_t>(method) << 20);
  }

  std::vector<RTSP_ClientContext> ctx_ = std::vector<RTSP_ClientContext>(kRtspClients);
  tRTSPClientConfig rec_[kRtspClients];
};

// No thread is started here, so nothing takes commands out and the queue shows exactly what was
// accepted. A channel that is off refuses PLAY but still takes Stop and Restart, and Start sets
// the run state as soon as it is queued.
TEST_F(RtspClient, QueueAcceptsAndRefuses) {
  struct Case {
    const char* what;
    bool on;
    std::vector<int> ids;
    std::vector<int> results;
    std::vector<uint32_t> queued;
    int run_state;
    const char* log;  // nullptr: nothing logged
  } cases[] = {
      {"31 fit, the 32nd is refused", true, std::vector<int>(32, 9), [] {
         // One slot of the ring stays empty to tell full from empty, so 31 of the 32 commands
         // succeed and the last returns -1.
         std::vector<int> r(31, 0);
         r.push_back(-1);
         return r;
       }(), std::vector<uint32_t>(31, 9), 0, "ch05 Cmd buffer full\n"},
      {"PLAY on a channel that is off", false, {5}, {-1}, {}, 0, nullptr},
      {"Stop and Restart on a channel that is off", false, {11, 12}, {0, 0}, {11, 12}, 0, nullptr},
      {"Start runs at once", true, {10}, {0}, {10}, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset(5);
    Set(5, c.on);
    std::vector<int> got;
    testing::internal::CaptureStdout();
    for (int id : c.ids) got.push_back(RTSP_AddCmd(id, &ctx_[5]));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.results);
    EXPECT_EQ(Queued(ctx_[5]), c.queued);
    EXPECT_EQ(ctx_[5].run_state, c.run_state);
    if (c.log) {
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

// Each case takes one channel through start, a second start, stop and destroy. The return value of
// the first start matches the run state: 1 when the channel is on, 0 when it is off, though the
// threads are started either way.
TEST_F(RtspClient, StartRunsTheChannelAndQueuesByMethod) {
  struct Case {
    const char* what;
    bool on;
    int method;
    int result;
    std::vector<uint32_t> queued;
  } cases[] = {
      {"method 0, RTP over UDP", true, 0, 1, kRtspStart},
      {"method 1, interleaved", true, 1, 1, kRtspStart},
      {"method 2, HTTP tunnel", true, 2, 1, {16}},
      {"method 3, TCP per stream", true, 3, 1, kRtspStart},
      {"method 4, plain HTTP", true, 4, 1, {17}},
      {"switched off: threads, nothing queued", false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset(5);
    Set(5, c.on, c.method);
    RTSP_ClientContext& ch = ctx_[5];
    // Closed before the start, so the new command thread stops in its hook and cannot take a
    // command before the queue is compared.
    SetGate(false);
    ch.start_hook = Gated;
    EXPECT_EQ(RTSP_ClientSubStart(&ch), c.result);
    EXPECT_EQ(ch.threads_started, 1);
    EXPECT_EQ(ch.run_state, c.result);
    EXPECT_EQ(Queued(ch), c.queued);

    testing::internal::CaptureStdout();
    EXPECT_EQ(RTSP_ClientControl(kRtspCmdStart, &ch), 0) << "no second run";
    const std::string out = testing::internal::GetCapturedStdout();
    // A second Start leaves the running channel alone but queues the method's commands again.
    // Method 0 then holds 1 to 5 twice, method 2 holds 16 twice, and a channel that is off still
    // holds nothing.
    std::vector<uint32_t> twice = c.queued;
    twice.insert(twice.end(), c.queued.begin(), c.queued.end());
    EXPECT_EQ(Queued(ch), twice) << "queued again after \"Already running\"";
    EXPECT_EQ(out.find("Already running [ch5 : cam05.test]\n") != std::string::npos, c.on) << out;

    testing::internal::CaptureStdout();
    // Stop has to work while the command thread is still held in its hook, so it may not depend on
    // that thread making progress.
    EXPECT_EQ(RTSP_ClientControl(kRtspCmdStop, &ch), 0);
    EXPECT_EQ(ch.run_state, 0);
    EXPECT_EQ(ch.stream[0].last_start_code, kRtspStartCodeIdle);
    // Passed straight to the control function, a status report is not a known command: it returns
    // -1 and is logged as unsupported.
    EXPECT_EQ(RTSP_ClientControl(kRtspCmdStatusReport, &ch), -1);
    // Destroy ends the channel's threads, so the held command thread has to be released first.
    SetGate(true);
    EXPECT_EQ(RTSP_ClientControl(kRtspCmdDestroy, &ch), 2);
    const std::string stop = testing::internal::GetCapturedStdout();
    EXPECT_NE(stop.find("ch05 both (recv, proc) are stopped\n"), std::string::npos) << stop;
    EXPECT_NE(stop.find("cam05.test : Unsupport Cmd = 9 [Status Report]\n"), std::string::npos) << stop;
    // The value 2 in both fields marks a destroyed channel, as distinct from 0 for one that is
    // stopped or was never started.
    EXPECT_EQ(ch.threads_started, 2);
    EXPECT_EQ(ch.run_state, 2);
  }
}

// The names are compared letter by letter, since they appear in the log exactly like this. The
// last named command is 17, so 18 and -1 test the first number past either end.
TEST_F(RtspClient, CommandNamesAsLogged) {
  EXPECT_STREQ(RTSP_CmdName(0), "None");
  EXPECT_STREQ(RTSP_CmdName(4), "SETUP");
  EXPECT_STREQ(RTSP_CmdName(16), "HTTP Tunenl");
  EXPECT_STREQ(RTSP_CmdName(17), "HTTP Get RAW");
  EXPECT_STREQ(RTSP_CmdName(18), "Unknown");
  EXPECT_STREQ(RTSP_CmdName(-1), "Unknown");
}

TEST_F(RtspClient, StopWaitsUntilTheReceiveLoopHasLeft) {
  CLK_FakeEnable({1700000000, 0});
  RTSP_ClientContext& ch = ctx_[3];
  Set(3, true);
  // Pretends that a receive loop is running, although no thread was started, so that Stop has
  // something to wait for.
  RTSP_SetRecvActive(&ch, 1);
  std::atomic<bool> stopped{false};
  // Taken before the thread starts. Read later, the count could already include the stopper's
  // wait, and the check below would never see it rise.
  const uint64_t waits = CLK_FakeWaitsBegun();
  testing::internal::CaptureStdout();
  std::thread stopper([&] {
    RTSP_ClientStop(&ch);
    stopped = true;
  });
  // A new wait on the fake clock shows that Stop has reached its waiting point, so the check that
  // it has not returned means something.
  ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > waits; }));
  EXPECT_FALSE(stopped.load());
  // The test never moves the fake clock forward, so it is this change and not the passing of time
  // that lets Stop finish.
  RTSP_SetRecvActive(&ch, 0);
  stopper.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(stopped.load());
  EXPECT_NE(out.find("ch03 (recv, proc) = (1, 0)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ch03 both (recv, proc) are stopped\n"), std::string::npos) << out;
}

TEST_F(RtspClient, ThirtyTwoChannelsCreatedAndDestroyedAHundredTimesLeaveNoThread) {
  const size_t before = ThreadCount();
  testing::internal::CaptureStdout();
  for (int round = 0; round < 100; ++round) {
    for (int ch = 0; ch < kRtspClients; ++ch) {
      Reset(ch);
      // Channels 0, 3, 6 and so on to 30 are off, which makes 11 of the 32. The remainder by 5
      // spreads methods 0 to 4 over the others.
      Set(ch, ch % 3 != 0, ch % 5);
    }
    const int failed = RTSP_ClientCreate(ctx_.data());
    ASSERT_EQ(failed, 11) << "the channels switched off";
    // Channels that are off get their three threads too, so 32 channels add 96.
    ASSERT_EQ(ThreadCount(), before + 3 * kRtspClients);
    // Stops every second channel first, so the destroy meets stopped and running channels in the
    // same round.
    for (int ch = 0; ch < kRtspClients; ch += 2) RTSP_ClientControl(kRtspCmdStop, &ctx_[ch]);
    ASSERT_EQ(RTSP_ClientDestroy(ctx_.data()), 0);
    // Counted right after the destroy, with no grace period, so the destroy must itself wait until
    // the threads have ended.
    ASSERT_EQ(ThreadCount(), before);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("start up fail"), std::string::npos) << "only channels that are off failed";
}

// The rows through which the start-up, the feed, the key map and the soft
// watchdog reach the client, on a four-camera network-only unit.
class RtspClientRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests write camera records into the global configuration, so the whole of it is copied
    // here and put back in TearDown.
    saved_ = *pCfg;
    sd_ = DVR_GetStateDesc();
    sd_->total_chnr = 4;
    sd_->total_ipcam = 4;
    sd_->bPureNVR = 2;
    sd_->test_mode = 0;
    sd_->ipcam_start = 1;  // the start hooks return at once
    sd_->ipcam_rec = nullptr;
    for (int ch = 0; ch < 4; ++ch) {
      // The record lies inside the raw configuration block, so filling it changes the
      // configuration itself and not a copy.
      auto* rec = reinterpret_cast<tRTSPClientConfig*>(pCfg->raw + CFG_IpCamOff(ch));
      RTSP_InitConfigRecord(rec);
      snprintf(rec->host, sizeof(rec->host), "cam%d.test", ch);
      // Channels 0 and 2 are on, 1 and 3 are off; the expected counts in the tests below rest on
      // this.
      if (ch % 2 == 0) rec->flags = rec->flags | kIpCamFlagOn;
    }
    DVR_StoreIPCamCfgPtrs();
    DVR_SetupIpChannels(sd_);
    IPCAM_InstallOps();
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    // The threads have to end before the operations are reset and the configuration is restored,
    // because the channels still work with both.
    RTSP_ClientDestroy(RTSP_GetClientBlock());
    testing::internal::GetCapturedStdout();
    CORE_ResetStartupUpOps();
    CORE_ResetIPCamClientOps();
    UI_ResetIpcamOps();
    sd_->ipcam_rec = nullptr;
    sd_->ipcam_start = 0;
    *pCfg = saved_;
  }
  StateDesc* sd_ = nullptr;
  tDVRConfig saved_{};
};

TEST_F(RtspClientRows, StartUpCreateCopiesTheSetUpAndCountsChannelsThatAreOff) {
  testing::internal::CaptureStdout();
  // The result is the number of channels that did not start running: 1 and 3, which are off. That
  // is not an error, so no start-up failure may be logged.
  EXPECT_EQ(CORE_StartupUpOps()->RTSP_ClientCreate(sd_), 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("start up fail"), std::string::npos) << out;
  RTSP_ClientContext* all = RTSP_GetClientBlock();
  EXPECT_EQ(sd_->ipcam_rec, all);
  const tIPCamClientSetup* setup = DVR_IPCamClientSetup();
  for (int ch = 0; ch < kRtspClients; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(all[ch].cfg), setup[ch].cfg);
    EXPECT_EQ(all[ch].start_hook, setup[ch].wait_start);
    EXPECT_EQ(all[ch].stream[0].frame_sink, setup[ch].add_frame);
    // The set-up is copied to all 32 contexts, but only the unit's four cameras get threads,
    // including the two that are off.
    EXPECT_EQ(all[ch].threads_started, ch < 4 ? 1 : 0);
    if (ch < 4) {
      EXPECT_EQ(all[ch].ch, static_cast<uint32_t>(setup[ch].ch));
      EXPECT_EQ(all[ch].setup_state, 2);
      EXPECT_EQ(all[ch].run_state, ch % 2 == 0 ? 1 : 0);
    }
  }
  // The feed gets the address of the view inside the client's context, not a copy. Numbers just
  // outside 0 to 31 give a null pointer.
  EXPECT_EQ(CORE_IPCamClientOps()->client_record(2), &all[2].stream[0].view);
  EXPECT_EQ(all[2].stream[0].view.ch, 2);
  EXPECT_EQ(CORE_IPCamClientOps()->client_record(32), nullptr);
  EXPECT_EQ(CORE_IPCamClientOps()->client_record(-1), nullptr);
}

TEST_F(RtspClientRows, KeyCode156QueuesStatusReportOnSwitchedOnChannels) {
  testing::internal::CaptureStdout();
  CORE_StartupUpOps()->RTSP_ClientCreate(sd_);
  testing::internal::GetCapturedStdout();
  DVR_InitBoardRec(sd_);
  sd_->cur_mon = 0;
  sd_->mon[0].cur_state = &StateFunc_Live;
  RTSP_ClientContext* all = RTSP_GetClientBlock();
  std::vector<uint32_t> from;
  // The start has already queued commands on channels 0 and 2, so the write positions are noted to
  // tell the key's command from those.
  for (int ch = 0; ch < 4; ++ch) from.push_back(WriteIndex(all[ch]));
  DVR_KeyCodeToKeymap(sd_, 156, 1);
  uint64_t m;
  // Takes keys until none is left; their values do not matter here.
  while (DVR_TakeBoardKey(sd_, &m)) {
  }
  // The state descriptor is shared by the tests, so the pointers set for this one are cleared
  // again.
  sd_->mon[0].cur_state = nullptr;
  sd_->board_rec = nullptr;
  for (int ch = 0; ch < 4; ++ch) {
    const std::vector<uint32_t> want =
        ch % 2 == 0 ? std::vector<uint32_t>{kRtspCmdStatusReport} : std::vector<uint32_t>{};
    EXPECT_EQ(QueuedSince(all[ch], from[ch]), want) << ch;
  }
}

TEST_F(RtspClientRows, SoftWatchdogCountsASwitchedOnCameraWithoutVideoAsSilent) {
  SWD_Reset();
  // Replaces the watchdog kick and, on the next line, the video-loss reading, so a tick does not
  // depend on the board. Both are put back at the end.
  SWD_Ops()->DVR_KickWatchdog = [] { return 0; };
  CORE_BoardOps()->fpga_get_vloss = [] { return 0u; };
  SoftWatchdogSet(1, 80);
  VideoIdleCount = 0;
  EXPECT_EQ(SoftWatchdogTick(), 0);
  EXPECT_EQ(VideoIdleCount.load(), 0) << "no client yet";

  testing::internal::CaptureStdout();
  CORE_StartupUpOps()->RTSP_ClientCreate(sd_);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(SoftWatchdogTick(), 0);
  // The count rises once per tick, not once per camera: two silent cameras add 1, not 2.
  EXPECT_EQ(VideoIdleCount.load(), 1) << "channels 0 and 2 are on and send nothing";

  // Overwriting the flags drops the on flag of both cameras while their threads keep running. The
  // next tick then leaves the count at 1, neither raising nor clearing it.
  for (int ch : {0, 2}) RTSP_GetClientBlock()[ch].cfg->flags = kIpCamFlagModelTable;
  EXPECT_EQ(SoftWatchdogTick(), 0);
  EXPECT_EQ(VideoIdleCount.load(), 1) << "no camera on: nothing expected";
  SWD_Reset();
  SWD_ResetOps();
  CORE_ResetBoardOps();
}

}  // namespace
