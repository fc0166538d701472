#include "ui/gui_shm.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <atomic>
#include <thread>

#include "common/clock.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"
#include "test_util.h"
#include "time_fixture.h"
#include "ui/gui_presence.h"
#include "board/board_up_ops.h"
#include "ui/ui_install.h"

namespace {

using namespace uitime;
using testutil::WaitUntil;

// The front end's side: it attaches both segments by key.
struct Peer {
  uint8_t* status = nullptr;
  GuiClockBlock* clock = nullptr;
  ~Peer() {
    if (status) shmdt(status);
    if (clock) shmdt(clock);
  }
  static void* Attach(key_t key) {
    const int id = shmget(key, 0, 0);
    if (id < 0) return nullptr;
    void* a = shmat(id, nullptr, 0);
    return a == reinterpret_cast<void*>(-1) ? nullptr : a;
  }
  bool AttachStatus() {
    key_t s = 0, c = 0;
    GUI_ShmKeys(&s, &c);
    return WaitUntil([&] { return (status = static_cast<uint8_t*>(Attach(s))) != nullptr; });
  }
  bool AttachClock() {
    key_t s = 0, c = 0;
    GUI_ShmKeys(&s, &c);
    return WaitUntil([&] { return (clock = static_cast<GuiClockBlock*>(Attach(c))) != nullptr; });
  }
  static uint8_t Byte(const uint8_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
  static void Take(uint8_t* p) { __atomic_store_n(p, 0, __ATOMIC_RELEASE); }
  GuiStatusBlock Status() const {
    GuiStatusBlock b;
    memcpy(&b, status + kGuiStatusShmOffset, sizeof b);
    return b;
  }
};

class GuiShm : public HostZone {
 protected:
  void SetUp() override {
    HostZone::SetUp();
    ROOT_Set(root_.path());
    DVR_GetStateDesc()->system_ready = 1;
    DVR_SetPbClockState(0);
  }
  void TearDown() override {
    GUI_StopExchange();
    CLK_FakeDisable();
    DVR_GetStateDesc()->system_ready = 0;
    ROOT_Set("");
    HostZone::TearDown();
  }
  // Pins the clock; the one thread running then makes one period per Step.
  static void Pin(time_t t) { CLK_FakeEnable({t, 0}); }
  static void Step(int64_t ms) {
    ASSERT_TRUE(WaitUntil([] { return CLK_FakeWaiters() == 1; }));
    const uint64_t n = CLK_FakeWaitsBegun();
    CLK_FakeAdvance(ms * 1'000'000);
    ASSERT_TRUE(WaitUntil([n] { return CLK_FakeWaitsBegun() > n && CLK_FakeWaiters() == 1; }));
  }
  testutil::TempDir root_;
};

TEST_F(GuiShm, StatusCopyWaitsForThePeer) {
  DVR_SetGuiStatusPercent(50);
  DVR_SetGuiStatusIndicator(2, 5);
  Pin(At(2024, 6, 15, 12));
  GUI_StartStatusExchange();
  Peer p;
  ASSERT_TRUE(p.AttachStatus());
  ASSERT_TRUE(WaitUntil([&] { return Peer::Byte(p.status) == kGuiCopyWaiting; }));
  EXPECT_EQ(p.Status().percent, 50);  // the data is there once the byte is
  EXPECT_EQ(p.Status().indicator[2], 1u << 5);

  // The peer does not take it: the block changes, the segment does not.
  DVR_SetGuiStatusPercent(70);
  for (int i = 0; i < 3; ++i) Step(100);
  EXPECT_EQ(p.Status().percent, 50);
  EXPECT_EQ(DVR_GetGuiStatus().percent, 70);

  Peer::Take(p.status);
  Step(100);
  EXPECT_EQ(Peer::Byte(p.status), kGuiCopyWaiting);
  EXPECT_EQ(p.Status().percent, 70);
}

TEST_F(GuiShm, StatusSettersRejectOutOfRange) {
  DVR_SetGuiStatusIndicator(0, 3);
  const GuiStatusBlock before = DVR_GetGuiStatus();
  EXPECT_EQ(DVR_SetGuiStatusIndicator(8, 0), -1);
  EXPECT_EQ(DVR_SetGuiStatusIndicator(0, 32), -1);
  EXPECT_EQ(DVR_SetGuiStatusIndicator(-1, 0), -1);
  EXPECT_EQ(DVR_ClearGuiStatusIndicator(8), -1);
  EXPECT_EQ(DVR_SetGuiStatusChEvent(32, 1), -1);
  const GuiStatusBlock after = DVR_GetGuiStatus();
  EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
  EXPECT_EQ(after.indicator[0], 1u << 3);
}

TEST_F(GuiShm, LiveClockOncePerSecond) {
  Display(0x124);  // two-line, month/day/year, 12-hour
  Pin(At(2024, 6, 15, 15, 4, 5));
  GUI_StartClockExchange(DVR_GetStateDesc());
  Peer p;
  ASSERT_TRUE(p.AttachClock());
  ASSERT_TRUE(WaitUntil([&] { return Peer::Byte(&p.clock->handshake) == kGuiCopyWaiting; }));
  EXPECT_EQ(p.clock->mode, 'L');
  EXPECT_STREQ(p.clock->text, "06.15.2024 03:04:05");
  EXPECT_EQ(p.clock->flags, kClockFlagTwoLine | kClockFlagMdy | kClockFlag12h | kClockFlagShown | kClockFlagPm);

  Peer::Take(&p.clock->handshake);
  Step(50);  // the same second: nothing new
  EXPECT_NE(Peer::Byte(&p.clock->handshake), kGuiCopyWaiting);
  Step(950);
  EXPECT_EQ(Peer::Byte(&p.clock->handshake), kGuiCopyWaiting);
  EXPECT_STREQ(p.clock->text, "06.15.2024 03:04:06");
}

TEST_F(GuiShm, PlaybackClockSkipsUnsetTimeAndNoClockWritesNoText) {
  Dst(true, kEuStart, kEuEnd);
  DVR_SetPbClockState(1);
  tPbTimeInfo rec{0, 946684800, 1, 0};
  ASSERT_EQ(DVR_SetPbTimeInfo(&rec), 0);
  Pin(At(2024, 6, 15, 12));
  GUI_StartClockExchange(DVR_GetStateDesc());
  Peer p;
  ASSERT_TRUE(p.AttachClock());
  ASSERT_TRUE(WaitUntil([&] { return p.clock->mode == 'P'; }));
  Step(50);
  Step(50);
  EXPECT_NE(Peer::Byte(&p.clock->handshake), kGuiCopyWaiting);  // 2000-01-01 is a clock never set
  EXPECT_EQ(p.clock->text[0], 0);

  // A busy clock lock drops the update.
  ASSERT_EQ(DVR_TryLockGuiClock(), 0);
  rec.time = At(2024, 7, 1, 12);
  EXPECT_NE(DVR_SetPbTimeInfo(&rec), 0);
  DVR_UnlockGuiClock();
  // The board's row, as the install fills it, stores the same record.
  UI_InstallOps();
  ASSERT_EQ(BOARD_UpOps()->DVR_SetPbTimeInfo(0, rec.time, 1, 0), 0);
  BOARD_ResetUpOps();
  Step(50);
  ASSERT_EQ(Peer::Byte(&p.clock->handshake), kGuiCopyWaiting);
  EXPECT_STREQ(p.clock->text, "2024/07/01 13:00:00");  // summer time
  EXPECT_EQ(p.clock->flags, kClockFlagSummer | kClockFlagDstOn | kClockFlagShown | kClockFlagPm);

  memset(p.clock->text, 0, sizeof p.clock->text);
  DVR_SetPbClockState(3);
  rec.time += 5;
  DVR_SetPbTimeInfo(&rec);
  Peer::Take(&p.clock->handshake);
  Step(50);
  Step(50);
  EXPECT_EQ(p.clock->mode, 'N');
  EXPECT_NE(Peer::Byte(&p.clock->handshake), kGuiCopyWaiting);
  EXPECT_EQ(p.clock->text[0], 0);
}

// "0x%08x ... 600" rows of ipcs for the key.
std::string IpcsRow(key_t key) {
  const testutil::RunResult r = testutil::Run({"/usr/bin/ipcs", "-m"});
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(key));
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(hex, 0) == 0) return line;
  return "";
}

TEST_F(GuiShm, AnotherProcessReadsBothAndSegmentsGoAtStop) {
  DVR_SetGuiStatusPercent(42);
  GUI_StartStatusExchange();
  GUI_StartClockExchange(DVR_GetStateDesc());
  key_t sk = 0, ck = 0;
  ASSERT_EQ(GUI_ShmKeys(&sk, &ck), 0);
  EXPECT_NE(sk, kGuiStatusKey);  // a root of its own: keys of its own
  EXPECT_NE(sk, ck);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The front end: attach both, wait for a copy in each, report, take them.
    close(fds[0]);
    void* s = nullptr;
    void* c = nullptr;
    for (int i = 0; i < 3000 && !(s && c && *static_cast<volatile uint8_t*>(s) == kGuiCopyWaiting &&
                                  *static_cast<volatile uint8_t*>(c) == kGuiCopyWaiting);
         ++i) {
      if (!s) s = Peer::Attach(sk);
      if (!c) c = Peer::Attach(ck);
      usleep(10000);
    }
    char msg[80] = "none";
    if (s && c) {
      int32_t pct = 0;
      memcpy(&pct, static_cast<uint8_t*>(s) + kGuiStatusShmOffset + offsetof(GuiStatusBlock, percent), 4);
      const auto* blk = static_cast<const GuiClockBlock*>(c);
      snprintf(msg, sizeof msg, "%d %c %zu", pct, blk->mode, strlen(blk->text));
    }
    if (write(fds[1], msg, strlen(msg)) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  char buf[80] = {};
  ASSERT_GT(read(fds[0], buf, sizeof buf - 1), 0);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_STREQ(buf, "42 L 19");  // live, a date and a time

  for (key_t k : {sk, ck}) {
    // Once the front end has gone, a segment waits under the key again.
    ASSERT_TRUE(WaitUntil([&] { return !IpcsRow(k).empty(); }));
    std::istringstream row(IpcsRow(k));
    std::string key, id, owner, perms;
    row >> key >> id >> owner >> perms;
    EXPECT_EQ(perms, "600") << IpcsRow(k);
  }
  GUI_StopExchange();
  EXPECT_EQ(IpcsRow(sk), "");
  EXPECT_EQ(IpcsRow(ck), "");
}

// The front end finds a segment by its key. Once it holds the segment the
// key is let go, so the segment lives only while someone has it attached
// (a killed recorder leaves nothing behind); a fresh one then waits under
// the key for the next front end.
TEST_F(GuiShm, TheKeyIsLetGoOnceTheFrontEndHoldsTheSegment) {
  DVR_SetGuiStatusPercent(42);
  GUI_StartStatusExchange();
  key_t sk = 0, ck = 0;
  ASSERT_EQ(GUI_ShmKeys(&sk, &ck), 0);
  int id = -1;
  ASSERT_TRUE(WaitUntil([&] { return (id = shmget(sk, 0, 0)) >= 0; }));
  void* a = shmat(id, nullptr, 0);
  ASSERT_NE(a, reinterpret_cast<void*>(-1));
  auto* seg = static_cast<uint8_t*>(a);
  ASSERT_TRUE(WaitUntil([&] { return shmget(sk, 0, 0) < 0; })) << "the key is let go";
  struct shmid_ds ds {};
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  EXPECT_NE(ds.shm_perm.mode & SHM_DEST, 0u) << "it goes with the last process attached";
  // The front end keeps getting copies meanwhile.
  Peer::Take(seg);
  ASSERT_TRUE(WaitUntil([&] { return Peer::Byte(seg) == kGuiCopyWaiting; }));
  int32_t pct = 0;
  memcpy(&pct, seg + kGuiStatusShmOffset + offsetof(GuiStatusBlock, percent), sizeof pct);
  EXPECT_EQ(pct, 42);
  // The front end leaves: the old segment is gone, a new one is offered.
  shmdt(a);
  ASSERT_TRUE(WaitUntil([&] { return shmget(sk, 0, 0) >= 0; }));
  // The recorder lets its own hold of the first go once it has offered
  // the next.
  EXPECT_TRUE(WaitUntil([&] { return shmctl(id, IPC_STAT, &ds) != 0; })) << "nothing is left of the first";
  Peer next;
  ASSERT_TRUE(next.AttachStatus());
  ASSERT_TRUE(WaitUntil([&] { return Peer::Byte(next.status) == kGuiCopyWaiting; }));
  EXPECT_EQ(next.Status().percent, 42);
}

TEST_F(GuiShm, SystemReadyEndsTheWait) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->system_ready = 0;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    DVR_WaitSystemReady();
    done = true;
  });
  EXPECT_FALSE(done.load());
  sd->system_ready = 1;
  waiter.join();
  EXPECT_TRUE(done.load());

  sd->system_ready = 0;
  RecLiveTime = 1;  // a recorded picture is as good
  DVR_WaitSystemReady();
  RecLiveTime = 0;
}

}  // namespace
