// ctest-labels: core
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "core/alarm_ops.h"
#include "core/pb_ops.h"
#include "core/pb_state.h"
#include "core/playback.h"
#include "core/rec_callbacks.h"
#include "core/rec_thread.h"
#include "disk/kmsg.h"
#include "net/alert.h"
#include "net/mail.h"
#include "rec_ring_fixture.h"
#include "store/rec_sched.h"

namespace {

using namespace rr;

struct SlotSeen {
  uint32_t ch, sema;
};
std::mutex g_seen_mu;
std::vector<SlotSeen> g_seen;
Ring* g_ring = nullptr;

int RecordSema(int slot) {
  std::lock_guard<std::mutex> l(g_seen_mu);
  HX320Hdr* h = &g_ring->slot(slot);
  g_seen.push_back({HDR_Ch(h), SLOT_GetSema(h)});
  return 0;
}

class rec_thread : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUnit();
    InstallStore(&store_);
    g_ring = &ring_;
    g_seen.clear();
    arg_ = ring_.Arg(0, 16);
    arg_.frame_cb = RecordSema;
  }
  void TearDown() override {
    RecRunFlag = 0;
    REC_ResetStore();
    ResetCoreOps();
  }
  // One frame the early drop phase throws away, so the next ones are kept.
  void Prime() { Push(0, kDtVideo, kT0 - 100, 0); }
  void Push(int ch, uint32_t dt, uint32_t t, uint32_t payload, uint32_t st = 0) {
    ASSERT_TRUE(testutil::WaitUntil([&] { return ring_.Put(ch, dt, t, payload, st); }));
  }
  size_t Writes() {
    std::lock_guard<std::mutex> l(store_.mu);
    return store_.writes.size();
  }
  size_t Seen() {
    std::lock_guard<std::mutex> l(g_seen_mu);
    return g_seen.size();
  }

  Store store_;
  Ring ring_{64};
  tRecThreadArg arg_{};
};

TEST_F(rec_thread, RecordsEveryChannelInOrderUnderItsStreamHeader) {
  Runner run(&arg_);
  Prime();
  constexpr int kRounds = 8;
  for (int r = 0; r < kRounds; ++r)
    for (int ch = 0; ch < 16; ++ch) Push(ch, kDtVideo, kT0 + r, uint32_t(r * 100 + ch));
  ASSERT_TRUE(testutil::WaitUntil([&] { return Writes() == 16 * kRounds; }));
  run.Stop();
  std::lock_guard<std::mutex> l(store_.mu);
  EXPECT_EQ(store_.opens, 1);
  EXPECT_EQ(store_.closes, 1);  // at exit
  int next[16] = {};
  uint32_t serno = 0;
  for (const Written& w : store_.writes) {
    ASSERT_LT(w.ch, 16u);
    EXPECT_EQ(w.payload, uint32_t(next[w.ch]++ * 100 + w.ch));
    EXPECT_EQ(w.with_video, 1);
    EXPECT_GT(w.serno, serno);
    serno = w.serno;
    const uint8_t want[4] = {0, 0, 1, uint8_t(0xF0 | (w.ch & 15))};
    EXPECT_EQ(0, memcmp(w.head, want, 4)) << "channel " << w.ch;
  }
}

struct ClassCase {
  const char* name;
  int ch;
  uint32_t dt;
  uint32_t vloss;     // board video-loss word
  int brand4_stream;  // brand 4 with its stream-only byte
  int plain_off;      // schedule: channel not recorded without events
  uint32_t want_ch, want_sema;
};

uint32_t g_vloss = 0;

TEST_F(rec_thread, ClassifiesFramesByScheduleLossAndChannel) {
  const ClassCase cases[] = {
      {"recorded", 2, kDtVideo, 0, 0, 0, 2, kSemaRecord},
      {"video loss", 2, kDtVideo, 1u << 2, 0, 0, 2, kSemaStream},
      {"not scheduled", 2, kDtVideo, 0, 0, 1, 2, kSemaStream},
      {"foreign video", 20, kDtVideo, 0, 0, 0, 16, kSemaStream},
      {"audio", 20, kDtAudio, 0, 0, 0, 16, kSemaRecord},
      {"brand 4 stream only", 2, kDtVideo, 0, 1, 0, 2, kSemaStream},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetUnit();
    InstallStore(&store_);
    g_seen.clear();
    Ring ring(16);
    g_ring = &ring;
    tRecThreadArg a = ring.Arg(0, 16);
    a.frame_cb = RecordSema;
    g_vloss = c.vloss;
    CORE_BoardOps()->fpga_get_vloss = [] { return g_vloss; };
    rec_sched_entry sched{};
    memset(sched.normal_rate, c.plain_off ? 0 : 1, 16);
    memset(sched.event_rate, 1, 16);
    memset(sched.event_trigger, 3, 16);
    DVR_GetStateDesc()->curr_sched = &sched;
    if (c.brand4_stream) {
      DVR_GetStateDesc()->brand_id = 4;
      pCfg->raw[14634] = 1;
    }
    Runner run(&a);
    ASSERT_TRUE(ring.Put(0, kDtVideo, kT0 - 100, 0));
    ASSERT_TRUE(ring.Put(c.ch, c.dt, kT0, 1));
    ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 1; }));
    run.Stop();
    DVR_GetStateDesc()->curr_sched = nullptr;
    EXPECT_EQ(g_seen[0].ch, c.want_ch);
    EXPECT_EQ(g_seen[0].sema, c.want_sema);
  }
  g_ring = &ring_;
}

// A pass reads the video-loss inputs once per 32 frames, and a pass after a
// wait reads them afresh: a loss that starts mid-pass shows on frame 33.
TEST_F(rec_thread, VideoLossIsReadPerPassAndWithin32Frames) {
  static std::atomic<int> reads{0};
  reads = 0;
  CORE_BoardOps()->fpga_get_vloss = [] { return ++reads == 1 ? 0u : 1u << 2; };
  Prime();
  for (uint32_t i = 0; i < 40; ++i) Push(2, kDtVideo, kT0, i);  // one pass, queued before the start
  Runner run(&arg_);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 40; }));
  EXPECT_EQ(reads.load(), 2);
  Push(2, kDtVideo, kT0 + 1, 40);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 41; }));
  run.Stop();
  EXPECT_EQ(reads.load(), 3);
  std::lock_guard<std::mutex> l(g_seen_mu);
  for (size_t i = 0; i < g_seen.size(); ++i)
    EXPECT_EQ(g_seen[i].sema, i < 32 ? kSemaRecord : kSemaStream) << "frame " << i;
}

TEST_F(rec_thread, ReclaimStopsAtAHeldSlotAndResumesAfterRelease) {
  Ring ring(8);
  g_ring = &ring;
  tRecThreadArg a = ring.Arg(0, 16);
  a.frame_cb = RecordSema;
  Runner run(&a);
  ASSERT_TRUE(ring.Put(0, kDtVideo, kT0 - 100, 0));  // slot 0, dropped
  ASSERT_TRUE(ring.Put(1, kDtVideo, kT0, 1));        // slot 1, kept
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 1; }));
  HX320Hdr* held = &ring.slot(1);
  ASSERT_GE(DVR_LiveLockRecBuf(held, held->sn, held->vsz, 0), 0);
  // The producer fills the other seven slots; nothing past the held slot
  // comes back, so the ring stays full.
  for (uint32_t i = 0; i < 7; ++i) ASSERT_TRUE(ring.Put(1, kDtVideo, kT0 + 1, 10 + i));
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 8; }));
  EXPECT_EQ(SLOT_GetSema(held), kSemaHeld);
  EXPECT_FALSE(ring.Put(1, kDtVideo, kT0 + 1, 99));
  EXPECT_EQ(DVR_LiveUnlockRecBuf(held), 0);
  EXPECT_TRUE(testutil::WaitUntil([&] { return ring.Put(1, kDtVideo, kT0 + 2, 100); }));
  run.Stop();
  g_ring = &ring_;
}

// Live view copying a camera slot into a decoder that has no room yet: the
// camera thread keeps that slot however full its ring gets.
TEST_F(rec_thread, TheCameraSlotLiveViewReadsIsNotReclaimed) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->ipcam_mask = 1u << 1;
  Ring ring(8);
  g_ring = &ring;
  tRecThreadArg a = ring.Arg(0, 16, kThRecIPcam);
  a.frame_cb = [](int slot) { return RecordSema(slot), DVR_IPCamLiveNotify(slot); };
  // A decoder whose reader sits just ahead of the host: no room until it moves.
  RingCtrlBlock rcb{};
  RCB_Store(&rcb, 1, 10);
  sd->ring_ctrl = &rcb;
  std::vector<uint8_t> dec_buf(1000);
  HX320Hdr dec_hdr[4]{};
  PbDec[0] = {dec_hdr, 4, dec_buf.data(), 1000, 0};
  PbDecCount = PbDspDecCount = 1;
  sd->ch_unit[1] = 0;
  CORE_PbDevOps()->DVR_QueryDspStatus = [] { return 0; };
  PB_SetLiveRing(&ring.slot(0), 8, ring.buf());
  PbStart = kPbLive;
  Runner run(&a);
  ASSERT_TRUE(ring.Put(0, kDtVideo, kT0 - 100, 0));  // slot 0, dropped
  ASSERT_TRUE(ring.Put(1, kDtVideo, kT0, 1));        // slot 1, kept
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 1; }));
  PB_LiveStart();  // from the newest: slot 1
  DVR_IPCamLiveNotify(1);
  std::atomic<int> got{-2};
  std::thread live([&] {
    sram_struct d{};
    std::vector<uint8_t> audio(16384);
    got = ipcam_get_live(&d, audio.data(), 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
  });
  ASSERT_TRUE(testutil::WaitUntil([&] { return DVR_PbLiveReadingSlot() == 1; }));
  for (uint32_t i = 0; i < 7; ++i) ASSERT_TRUE(ring.Put(1, kDtVideo, kT0 + 1, 10 + i));
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 8; }));
  EXPECT_EQ(SLOT_GetSema(&ring.slot(1)), kSemaKept);
  EXPECT_FALSE(ring.Put(1, kDtVideo, kT0 + 1, 99));
  PbStart = kPbStop;  // the copy gives up and lets the slot go
  live.join();
  EXPECT_EQ(got.load(), 255);
  EXPECT_TRUE(testutil::WaitUntil([&] { return ring.Put(1, kDtVideo, kT0 + 2, 100); }));
  run.Stop();
  PB_SetLiveRing(nullptr, 0, nullptr);
  sd->ring_ctrl = nullptr;
  PbDecCount = PbDspDecCount = 0;
  PB_ResetState();
  CORE_ResetPbDevOps();
  g_ring = &ring_;
}

TEST_F(rec_thread, WithoutAValidTimeNothingIsRecordedAndNoFileOpens) {
  Runner run(&arg_);
  Push(0, kDtVideo, 100, 0);
  for (int i = 0; i < 5; ++i) Push(1, kDtVideo, 200 + i, i);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 5; }));
  run.Stop();
  EXPECT_EQ(store_.opens, 0);
  EXPECT_TRUE(store_.writes.empty());
}

std::atomic<int> g_stall_calls{0};

// A stall reported while the start-up frames are dropped: the stall handler
// has stopped the encoders, so the thread starts them again and records.
TEST_F(rec_thread, AStallInTheEarlyDropRestartsTheEncoders) {
  g_stall_calls = 0;
  arg_.wait_cb = [](int) {
    if (g_stall_calls++ == 0) return 10;
    CLK_SleepMs(1);
    return -1;
  };
  Runner run(&arg_);
  // Waiting again: the restart has cleared the ring.
  ASSERT_TRUE(testutil::WaitUntil([] { return g_stall_calls.load() > 1; }));
  EXPECT_EQ(REC_RestartCount(), 1);
  Prime();
  for (int ch = 0; ch < 16; ++ch) Push(ch, kDtVideo, kT0, uint32_t(ch));
  ASSERT_TRUE(testutil::WaitUntil([&] { return Writes() == 16; }));
  run.Stop();
  EXPECT_EQ(REC_RestartCount(), 1);
}

std::vector<std::array<uint8_t, kAlertBodySize>> g_rec_alerts;

TEST_F(rec_thread, FullDiskAtOpenAlarmsOnceAndStopsRecordingUntilCleared) {
  g_rec_alerts.clear();
  CORE_NetOps()->Alert_BuildnAdd_tAlertAlarmStruct = [](int dest, int kind, uint8_t* body,
                                                        const void* extra, int extra_size) {
    EXPECT_EQ(dest, -1);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(extra, nullptr);
    EXPECT_EQ(extra_size, 0);
    std::array<uint8_t, kAlertBodySize> b;
    memcpy(b.data(), body, b.size());
    g_rec_alerts.push_back(b);
    return 0;
  };
  // Brand 243 also mails the full disk; the relays follow it.
  static std::atomic<int> relay_writes, mails;
  relay_writes = 0;
  mails = 0;
  static uint16_t db_state;
  static char header[32];
  CORE_AlarmDevOps()->fpga_set_relay = [](int, int, int) { ++relay_writes; };
  CORE_AlarmDevOps()->Mail_AddQueue = [](const MailContent* m) {
    db_state = m->u.alm.DBState;
    memcpy(header, m->ExtraHeader, sizeof(header) - 1);
    ++mails;
    return 0;
  };
  DVR_GetStateDesc()->brand_id = 0xF3;
  wr_be32(pCfg->raw, kCfgWord2104, 0x4);
  strcpy(reinterpret_cast<char*>(pCfg->raw + kCfgMailTo), "ops@example.org");
  store_.open_results = {-ENOSPC};
  Runner run(&arg_);
  Prime();
  for (int i = 0; i < 4; ++i) Push(1, kDtVideo, kT0 + i, i);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 4; }));
  EXPECT_EQ(RecDiskFull.load(), 1);
  EXPECT_GE(relay_writes.load(), 1);
  EXPECT_EQ(mails.load(), 1);
  EXPECT_EQ(db_state, 2);
  EXPECT_STREQ(header, "X-QRTM-DDNS: true\r\n");
  EXPECT_EQ(DVR_GetStateDesc()->disk_usage, 100);
  EXPECT_EQ(Writes(), 0u);
  ASSERT_EQ(g_rec_alerts.size(), 1u);
  const uint8_t* rec = g_rec_alerts[0].data();
  uint32_t t = rec[48] | rec[49] << 8 | rec[50] << 16 | uint32_t(rec[51]) << 24;
  EXPECT_NEAR(double(t), double(CLK_Time(nullptr)), 5.0);
  // The receivers read a status word low byte first: 4, disk error.
  EXPECT_EQ(testutil::Hex(rec + 64, 4), "04000000");
  RecDiskFull = 0;
  Push(1, kDtVideo, kT0 + 9, 9);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Writes() == 1; }));
  EXPECT_EQ(g_rec_alerts.size(), 1u);
  EXPECT_EQ(mails.load(), 1);
  wr_be32(pCfg->raw, kCfgWord2104, 0);
  memset(pCfg->raw + kCfgMailTo, 0, 16);
}

// A disk that refuses files (a store folder that is a link) is asked again
// at most once a second, not on every frame.
TEST_F(rec_thread, AFailingOpenIsRetriedAtMostOnceASecond) {
  store_.open_results = std::vector<int>(1000, -ELOOP);
  Runner run(&arg_);
  Prime();
  const int64_t t0 = CLK_MonoMs();
  for (int i = 0; i < 40; ++i) Push(1, kDtVideo, kT0 + i, i);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 40; }));
  const int64_t seconds = (CLK_MonoMs() - t0) / 1000;
  EXPECT_EQ(Writes(), 0u);
  std::lock_guard<std::mutex> l(store_.mu);
  const long tries = 1000 - static_cast<long>(store_.open_results.size());
  EXPECT_GE(tries, 1);
  EXPECT_LE(tries, seconds + 2);
}

TEST_F(rec_thread, NoSpaceOnAWriteClosesTheFilesThenRunsTheFullDiskSequence) {
  store_.open_results = {0, -ENOSPC};
  store_.write_results = {-ENOSPC};
  Runner run(&arg_);
  Prime();
  for (int i = 0; i < 3; ++i) Push(1, kDtVideo, kT0 + i, i);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 3; }));
  EXPECT_EQ(store_.closes, 1);
  EXPECT_EQ(RecDiskFull.load(), 1);
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(rec_thread, AnIdleThreadWritesHeldFramesAndAFailedWriteRunsTheFullDiskSequence) {
  store_.open_results = {0, -ENOSPC};
  Runner run(&arg_);
  Prime();
  for (int i = 0; i < 3; ++i) Push(1, kDtVideo, kT0 + i, i);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Writes() == 3; }));
  // No frame comes: the thread writes what the store holds, again and again.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    std::lock_guard<std::mutex> l(store_.mu);
    return store_.flushes >= 2;
  }));
  {
    std::lock_guard<std::mutex> l(store_.mu);
    store_.flush_results = {-ENOSPC};
  }
  ASSERT_TRUE(testutil::WaitUntil([&] {
    std::lock_guard<std::mutex> l(store_.mu);
    return store_.closes == 1;
  }));
  // The next frame finds no room for a new pair.
  Push(1, kDtVideo, kT0 + 3, 3);
  ASSERT_TRUE(testutil::WaitUntil([&] { return RecDiskFull.load() == 1; }));
  EXPECT_EQ(Writes(), 3u);
}

class rec_thread_disk_failure : public rec_thread {
 protected:
  void Mounts(const char* type) {
    ASSERT_TRUE(testutil::WriteFile(root_ / "proc/mounts",
                                    std::string("/dev/sdb1 /ext_000 ") + type + " rw 0 0\n"));
  }
  testutil::TempRoot root_;
};

TEST_F(rec_thread_disk_failure, IoErrorOnAFatOrNfsDiskStopsAndRestartsTheDisksOnce) {
  for (const char* type : {"vfat", "nfs"}) {
    SCOPED_TRACE(type);
    Store store;
    ResetUnit();
    InstallStore(&store);
    g_seen.clear();
    Mounts(type);
    store.write_results = {-EIO};
    Ring ring(32);
    g_ring = &ring;
    tRecThreadArg a = ring.Arg(0, 16);
    a.frame_cb = RecordSema;
    Runner run(&a);
    ASSERT_TRUE(ring.Put(0, kDtVideo, kT0 - 100, 0));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ring.Put(1, kDtVideo, kT0 + i, i));
    ASSERT_TRUE(testutil::WaitUntil([&] {
      std::lock_guard<std::mutex> l(store.mu);
      return store.writes.size() == 3;
    }));
    run.Stop();
    EXPECT_EQ(store.purge_susp, 1);
    EXPECT_EQ(store.rm, 1);
    EXPECT_EQ(store.purge_res, 1);
    EXPECT_EQ(store.opens, 2);
    EXPECT_GE(HdState.load(), 0);
  }
  g_ring = &ring_;
}

int32_t g_ioerr_dev = 1;
std::string g_ioerr_pattern;
uint32_t g_exit_type = 0;
int g_exit_flags = 0;

TEST_F(rec_thread_disk_failure, IoErrorOnAnExtDiskReportsAndAsksForARebootThenEnds) {
  Mounts("ext3");
  g_exit_type = 0;
  REC_FaultOps()->DVR_IOErr = [](int32_t d, tKMSGEntry* rule) {
    g_ioerr_dev = d;
    g_ioerr_pattern = rule ? rule->pattern : "";
    return 0;
  };
  PEX_CallOps()->ProgExitRoutine = [](uint32_t type, int flags) {
    g_exit_type = type;
    g_exit_flags = flags;
  };
  store_.write_results = {-EIO};
  pthread_t t;
  pthread_create(&t, nullptr, RecThread, &arg_);
  Prime();
  Push(1, kDtVideo, kT0, 1);
  pthread_join(t, nullptr);  // ends on its own
  EXPECT_EQ(g_exit_type, 0xFF000003u);
  EXPECT_EQ(g_exit_flags, 2);
  EXPECT_EQ(g_ioerr_dev, 0);  // no device node under this root
  EXPECT_EQ(g_ioerr_pattern, "I/O error");
  EXPECT_EQ(ThreadStatus.load() & 1u, 0u);
  EXPECT_EQ(store_.rm, 1);
  EXPECT_EQ(RecDiskFull.load(), 0);
}

int g_ioerr_calls = 0;
bool g_exit_asked = false;

// A write that finds the disk full pauses recording in the disk-full state:
// the files close, the disk stays (no stop sequence, no removal, no disk
// error report, no reboot), room is looked for at most once a second, and
// the frames go to the same disk again once it has room.
TEST_F(rec_thread_disk_failure, AFullDiskPausesRecordingAndResumesOnTheSameDiskWhenRoomReturns) {
  Mounts("ext3");
  g_ioerr_calls = 0;
  g_exit_asked = false;
  REC_FaultOps()->DVR_IOErr = [](int32_t, tKMSGEntry*) {
    ++g_ioerr_calls;
    return 0;
  };
  PEX_CallOps()->ProgExitRoutine = [](uint32_t, int) { g_exit_asked = true; };
  store_.write_results = {-ENOSPC};
  Runner run(&arg_);
  Prime();
  const int64_t start = CLK_MonoMs();
  uint32_t t = kT0;
  for (uint32_t i = 0; i < 40; ++i) Push(1, kDtVideo, t++, i);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 40; }));
  const int64_t spent = CLK_MonoMs() - start;
  EXPECT_EQ(RecDiskFull.load(), 1);
  EXPECT_EQ(DVR_GetStateDesc()->disk_full_ind, 1);
  EXPECT_GE(HdState.load(), 0);
  EXPECT_EQ(g_ioerr_calls, 0);
  EXPECT_FALSE(g_exit_asked);
  {
    std::lock_guard<std::mutex> l(store_.mu);
    EXPECT_TRUE(store_.writes.empty());
    EXPECT_EQ(store_.opens, 1);
    EXPECT_EQ(store_.closes, 1);
    EXPECT_EQ(store_.rm, 0);
    EXPECT_EQ(store_.purge_susp, 0);
    EXPECT_LE(store_.room_checks, spent / 1000 + 1);
    store_.room = 1;
  }
  // The frames go on; one finds the room and the pair opens again.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    if (Writes() > 0) return true;
    ring_.Put(1, kDtVideo, t, 0);
    return false;
  }));
  EXPECT_EQ(RecDiskFull.load(), 0);
  EXPECT_EQ(DVR_GetStateDesc()->disk_full_ind, 0);
  std::lock_guard<std::mutex> l(store_.mu);
  EXPECT_EQ(store_.opens, 2);
  EXPECT_EQ(store_.rm, 0);
}

TEST_F(rec_thread, PreAlarmCopiesTheRetainedFramesBeforeTheTrigger) {
  pCfg->raw[2079] = 4;  // record mode: pre-alarm copy
  pCfg->raw[2100] = 5;
  Runner run(&arg_);
  Prime();
  int n = 0;
  for (uint32_t s = 0; s < 10; ++s) {
    Push(3, kDtVideo, kT0 + s, 300 + s);
    Push(5, kDtVideo, kT0 + s, 500 + s);
    n += 2;
  }
  ASSERT_TRUE(testutil::WaitUntil([&] { return int(Seen()) == n; }));
  DVR_GetStateDesc()->ch_state.motion_mask = 1u << 3;
  BoardEvtActive = 1u << 3;
  const uint32_t trig = kT0 + 10;
  Push(3, kDtVideo, trig, 310);
  ASSERT_TRUE(testutil::WaitUntil([&] { return int(Seen()) == n + 1; }));
  {
    std::lock_guard<std::mutex> l(store_.mu);
    EXPECT_EQ(store_.evt_opens, 1);
    std::vector<uint32_t> times;
    for (const Written& w : store_.pre)
      if (w.ch == 3) times.push_back(w.rec_time);
    EXPECT_EQ(times, (std::vector<uint32_t>{trig - 5, trig - 4, trig - 3, trig - 2, trig - 1}));
    for (const Written& w : store_.pre) EXPECT_GT(w.rec_time, trig - 6);
  }
  EXPECT_EQ(RecAlarmState.load(), 1u << 3);
  DVR_GetStateDesc()->ch_state.motion_mask = 0;
  BoardEvtActive = 0;
  Push(3, kDtVideo, trig + 1, 311);
  ASSERT_TRUE(testutil::WaitUntil([&] { return int(Seen()) == n + 2; }));
  run.Stop();
  EXPECT_EQ(store_.updates, std::vector<uint32_t>{3});
  EXPECT_EQ(RecAlarmState.load(), 0u);
}

// A frame the event files refuse (a full disk closed them) ends the copy.
TEST_F(rec_thread, APreAlarmCopyEndsAtTheFirstRefusedFrame) {
  pCfg->raw[2079] = 4;  // record mode: pre-alarm copy
  pCfg->raw[2100] = 5;
  store_.pre_results = {0, -ENOSPC};
  Runner run(&arg_);
  Prime();
  for (uint32_t s = 0; s < 10; ++s) Push(3, kDtVideo, kT0 + s, 300 + s);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 10; }));
  DVR_GetStateDesc()->ch_state.motion_mask = 1u << 3;
  BoardEvtActive = 1u << 3;
  Push(3, kDtVideo, kT0 + 10, 310);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 11; }));
  run.Stop();
  EXPECT_EQ(store_.evt_opens, 1);
  EXPECT_EQ(store_.pre_calls, 2);
  EXPECT_EQ(store_.pre.size(), 1u);
}

TEST_F(rec_thread, AChannelStayingInTheTriggerMaskStartsOneEvent) {
  BoardEvtTrigger = 1u << 5;
  BoardEvtActive = 1u << 5;
  Runner run(&arg_);
  Prime();
  for (int i = 0; i < 6; ++i) Push(5, kDtVideo, kT0 + i, i);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Seen() == 6; }));
  run.Stop();
  EXPECT_EQ(store_.evt_opens, 1);
}

// A writer that gathers straight from the ring, as the real one does: it
// keeps where each frame lies and reads the frame only when it writes.
std::vector<const uint8_t*> g_gathered;
std::vector<uint32_t> g_landed;

TEST_F(rec_thread, NoSlotIsReusedBeforeTheWriterHasReadItsFrame) {
  // Eight slots and room for eight frames: the producer overwrites a
  // frame's bytes as soon as its slot comes back.
  Ring ring(8, 16 * 1024 + 8 * 200);
  tRecThreadArg a = ring.Arg(0, 16);
  g_gathered.clear();
  g_landed.clear();
  REC_Store()->write_frame = [](sram_struct*, const uint8_t*, const uint8_t* v, int) {
    std::lock_guard<std::mutex> l(g_store->mu);
    g_gathered.push_back(v);
    return 0;
  };
  REC_Store()->flush = [] {
    std::lock_guard<std::mutex> l(g_store->mu);
    for (const uint8_t* v : g_gathered) {
      uint32_t payload;
      memcpy(&payload, v + 32, 4);
      g_landed.push_back(payload);
    }
    g_gathered.clear();
    return 0;
  };
  Runner run(&a);
  ASSERT_TRUE(testutil::WaitUntil([&] { return ring.Put(1, kDtVideo, kT0 - 100, 0); }));
  constexpr uint32_t kFrames = 200;
  for (uint32_t i = 0; i < kFrames; ++i)
    ASSERT_TRUE(testutil::WaitUntil([&] { return ring.Put(1, kDtVideo, kT0 + i / 30, i); }));
  ASSERT_TRUE(testutil::WaitUntil([&] {
    std::lock_guard<std::mutex> l(g_store->mu);
    return g_landed.size() == kFrames;
  }));
  run.Stop();
  for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(g_landed[i], i);
}

std::atomic<int> g_published{-1};
std::atomic<int> g_publishes{0};
std::atomic<bool> g_stall_next{false};

// The producer may write only up to the read position the thread publishes:
// after the early drop that is where the dropped frames end (not the ring's
// start, which leaves a fast producer no room to wrap into once the thread
// keeps less than its reserve), and after an encoder restart the ring's start.
TEST_F(rec_thread, TheReadPositionFollowsTheDroppedFramesAndARestart) {
  g_published = -1;
  g_publishes = 0;
  g_stall_next = false;
  arg_.index_cb = [](int read_pos, int, int) {
    g_published = read_pos;
    ++g_publishes;
    return 0;
  };
  arg_.wait_cb = [](int) {
    if (g_stall_next.exchange(false)) return 10;  // the stall check fires
    CLK_SleepMs(1);
    return -1;
  };
  Runner run(&arg_);
  for (uint32_t i = 0; i < 3; ++i) Push(0, kDtVideo, kT0 - 100, i);  // dropped, 200 bytes each
  Push(1, kDtVideo, kT0, 3);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Writes() == 1; }));
  // Published again on the step after the kept frame, nothing reclaimed since.
  int calls = g_publishes.load();
  ASSERT_TRUE(testutil::WaitUntil([&] { return g_publishes.load() > calls; }));
  EXPECT_EQ(g_published.load(), 3 * 200);

  // The thread waits for the next fill; the stall restarts the encoders and
  // the steps after it publish the ring's start. A publish counted before
  // the restart has run to its end still shows the old position, so wait
  // for one that follows it.
  g_stall_next = true;
  ASSERT_TRUE(testutil::WaitUntil([&] { return REC_RestartCount() == 1 && !g_stall_next.load(); }));
  calls = g_publishes.load();
  ASSERT_TRUE(testutil::WaitUntil([&] { return g_publishes.load() > calls + 1; }));
  EXPECT_EQ(g_published.load(), 0);
  run.Stop();
}

}  // namespace
