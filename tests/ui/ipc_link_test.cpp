// The front-end link against the stand-in front end over real Unix sockets
// under a temp root: connection, state, reconnection, resynchronisation,
// the peer check, the clock's show and hide, and the channel tables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/config_store.h"
#include "common/state/state_desc.h"
#include "core/ui_ops.h"
#include "hal/root_path.h"
#include "ipcam/ipcam_install.h"
#include "net/net_install.h"
#include "sim/sim_front_end.h"
#include "store/store_install.h"
#include "ipc_fe_fixture.h"
#include "test_util.h"
#include "ui/gui_shm.h"
#include "ui/ipc_link.h"
#include "ui/priority_q.h"
#include "ui/ui_install.h"

namespace {

using fetest::kLive;
using fetest::LogFile;
using fetest::kMenu;

// The shared link fixture; its own connect does not wait for the state
// (some tests connect before the unit is ready), and its marker goes on the
// command endpoint.
class ipc_link : public fetest::LinkFixture {
 protected:
  void TearDown() override {
    fetest::LinkFixture::TearDown();
    DVR_SetPbClockState(0);
  }
  void Connect() {
    ASSERT_EQ(fe_.Connect(0), 0);
    ASSERT_EQ(IPC_IsConnected(link_, 30), 1);
  }
  // A marker behind everything queued so far on the command endpoint (one
  // priority, first in first out): once it is in, so is all before it.
  void Flush() {
    const size_t n = fe_.Count(kIPC_CursorShow);
    ASSERT_EQ(IPC_SendSpecialCmd(&link_->CommandIPC, kIPC_CursorShow, 1), 1);
    ASSERT_TRUE(WaitCount(kIPC_CursorShow, n + 1));
  }
};

TEST_F(ipc_link, ConnectsAndSendsTheStateOnlyWhenReady) {
  sd_->system_ready = 0;
  EXPECT_EQ(IPC_IsConnected(link_, 0), -1) << "no client: one test, at once";
  EXPECT_EQ(IPC_IsLinkBusy(link_), 0);
  Connect();
  EXPECT_EQ(IPC_IsLinkBusy(link_), 1);
  for (const char* p : {"/var/MONITOR_00_IPC_COMMAND", "/var/MONITOR_00_IPC_DATA"}) {
    struct stat st {};
    ASSERT_EQ(stat(ROOT_Path(p).c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << p;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
  struct stat st {};
  ASSERT_EQ(stat(ROOT_Path("/var/TriggerPortLog").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Not ready: the server waits, nothing is sent. A marker sent now comes
  // alone.
  Flush();
  EXPECT_EQ(fe_.Count(kIPC_State), 0u);
  sd_->system_ready = 1;
  ASSERT_TRUE(WaitCount(kIPC_State, 1));
  const FeMessage m = fe_.Messages().back();
  EXPECT_EQ(m.endpoint, kFeCommand);
  EXPECT_EQ(m.hdr.state.state_id, kStateLiveIdx);
  EXPECT_EQ(m.hdr.bodysize, 0u);
  EXPECT_TRUE(m.body.empty()) << "a header-only message is 120 bytes";
  EXPECT_EQ(m.hdr.part, 0);
  EXPECT_EQ(m.hdr.parts, 1);
  // The state of a routine other than the current one is the one sent.
  ASSERT_EQ(IPC_SendState(&link_->CommandIPC, &kMenu, 0, 1), 1);
  ASSERT_TRUE(WaitCount(kIPC_State, 2));
  EXPECT_EQ(fe_.Messages().back().hdr.state.state_id, 15);
}

TEST_F(ipc_link, ClosedClientEndsAfterFiveReadsAndTheNextIsServedAfresh) {
  LogFile log;
  // A client that never reads: the sender stalls in the middle of a
  // message once the socket's buffer is full, and unsent ones stay queued.
  int raw[2] = {FE_ConnectPath("/var/MONITOR_00_IPC_COMMAND"), FE_ConnectPath("/var/MONITOR_00_IPC_DATA")};
  ASSERT_GE(raw[0], 0);
  ASSERT_GE(raw[1], 0);
  ASSERT_EQ(IPC_IsConnected(link_, 30), 1);
  int queued = 0;
  for (int i = 0; i < 60; ++i) queued += IPC_SendSpecialCmd(&link_->CommandIPC, kIPC_SetPtzSpeed, 1) == 1;
  EXPECT_EQ(queued, 60);
  ASSERT_TRUE(testutil::WaitUntil([&] { return link_->CommandIPC.SendThread.queue->count < 60; }));
  EXPECT_GT(link_->CommandIPC.SendThread.queue->count, 0);
  close(raw[0]);
  close(raw[1]);
  ASSERT_TRUE(testutil::WaitUntil([&] { return IPC_IsLinkBusy(link_) == 0; }));
  EXPECT_TRUE(log.WaitFor("[/var/MONITOR_00_IPC_COMMAND][0]: retry = 0\n"));
  EXPECT_TRUE(log.WaitFor("[/var/MONITOR_00_IPC_DATA][0]: retry = 0\n"));
  EXPECT_EQ(link_->CommandIPC.SendThread.queue->count, 0) << "unsent messages discarded";
  EXPECT_EQ(IPC_SendSpecialCmd(&link_->CommandIPC, kIPC_CursorShow, 1), -1) << "no client, nothing queued";

  // The process survived the peer closing mid-write; a new client is served.
  Connect();
  ASSERT_TRUE(WaitCount(kIPC_State, 1));
  Flush();
  EXPECT_EQ(fe_.Count(kIPC_SetPtzSpeed), 0u) << "nothing of the old client's queue";
}

TEST_F(ipc_link, BodyMessagesCarryTheirSequenceAndTheTables) {
  UI_InstallOps();
  Connect();
  ASSERT_TRUE(WaitCount(kIPC_State, 1));
  for (int i = 0; i < 144; ++i) {
    pCfg->raw[kCfgKeyMaskLow + i] = static_cast<uint8_t>(i);
    pCfg->raw[kCfgKeyMaskHigh + i] = static_cast<uint8_t>(255 - i);
  }
  // A configuration import on the connected monitor sends the tables once.
  tDVRConfig file = *pCfg;
  const std::string bytes(reinterpret_cast<const char*>(file.raw), kDVRConfigSize);
  ASSERT_TRUE(testutil::WriteFile(root_.path() + "/tmp/import", bytes));
  IPCAM_InstallOps();
  NET_InstallOps();
  STORE_InstallOps();
  LoadAllSpecifiedConfig("/tmp/import");
  ASSERT_TRUE(WaitCount(kIPC_ChTables, 1));
  Flush();
  EXPECT_EQ(fe_.Count(kIPC_ChTables), 1u);
  FeMessage t;
  for (const FeMessage& m : fe_.Messages())
    if (m.hdr.command == kIPC_ChTables) t = m;
  ASSERT_EQ(t.body.size(), kIPC_BodySize) << "120 + 20736 bytes on the socket";
  EXPECT_EQ(t.endpoint, kFeCommand);
  EXPECT_EQ(memcmp(t.body.data(), pCfg->raw + kCfgKeyMaskLow, 144), 0);
  EXPECT_EQ(memcmp(t.body.data() + 144, pCfg->raw + kCfgKeyMaskHigh, 144), 0);
  EXPECT_EQ(t.hdr.parts, 1);

  // The PTZ speed of the single-pane channel's camera, and the next body
  // sequence of the endpoint.
  sd_->mon[0].single_ch_idx = 2;
  pCfg->raw[CFG_CamRecOff(2) + kCamPtzSpeed] = 37;
  ASSERT_EQ(IPC_SendSpecialCmd(&link_->CommandIPC, kIPC_SetPtzSpeed, 1), 1);
  ASSERT_TRUE(WaitCount(kIPC_SetPtzSpeed, 1));
  const FeMessage p = fe_.Messages().back();
  EXPECT_EQ(p.BodyWord(0), 37u);
  EXPECT_EQ(p.BodyWord(kIPC_BodySeqOff), t.BodyWord(kIPC_BodySeqOff) + 1);
  CFG_ResetUiOps();
  CORE_ResetUiOps();
}

TEST_F(ipc_link, ClockShowsAndHidesOncePerChangeOutsideTheMenu) {
  Connect();
  ASSERT_TRUE(WaitCount(kIPC_State, 1));
  EXPECT_EQ(link_->gui_ready.load(), 0u);
  DVR_SetPbClockState(0);
  GUI_ClockVisibility(sd_);
  ASSERT_TRUE(WaitCount(kIPC_ClockShow, 1));
  EXPECT_EQ(fe_.Count(kIPC_StatusBarShow), 1u) << "the status bar goes first";
  EXPECT_EQ(link_->gui_ready.load(), 1u);

  DVR_SetPbClockState(3);
  GUI_ClockVisibility(sd_);
  GUI_ClockVisibility(sd_);
  Flush();
  EXPECT_EQ(fe_.Count(kIPC_ClockHide), 1u) << "hidden once";
  EXPECT_EQ(link_->gui_ready.load(), 0u);

  // In the menu the clock stays as it is until the monitor leaves it.
  DVR_SetPbClockState(0);
  sd_->mon[0].cur_state = &kMenu;
  GUI_ClockVisibility(sd_);
  Flush();
  EXPECT_EQ(fe_.Count(kIPC_ClockShow), 1u);
  sd_->mon[0].cur_state = &kLive;
  GUI_ClockVisibility(sd_);
  ASSERT_TRUE(WaitCount(kIPC_ClockShow, 2));
}

TEST_F(ipc_link, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
  // The temp root is the test's own (mkdtemp makes it 0700): let nobody
  // reach the socket file, so only the file's mode and the peer check stand.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(ROOT_Path("/var").c_str(), 0755), 0);
  LogFile log;
  const std::string host = ROOT_Path("/var/MONITOR_00_IPC_COMMAND");
  // The child connects as nobody: 1 refused by the file's mode, 2 closed at
  // once by the peer check (EOF before any byte), anything else a fault.
  auto as_nobody = [&]() {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(9);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un a {};
      a.sun_family = AF_UNIX;
      memcpy(a.sun_path, host.c_str(), host.size() + 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(errno == EACCES ? 1 : 8);
      char b;
      _exit(read(fd, &b, 1) == 0 ? 2 : 7);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(as_nobody(), 1);
  ASSERT_EQ(chmod(host.c_str(), 0666), 0);
  EXPECT_EQ(as_nobody(), 2);
  EXPECT_TRUE(log.WaitFor("peer uid 65534"));
  EXPECT_FALSE(log.Has("Connection Accepted"));
  EXPECT_EQ(IPC_IsLinkBusy(link_), 0) << "no client thread started";
}

// The reader against a socket pair: resynchronisation and sizes.
class ipc_read : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0); }
  void TearDown() override {
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
  }
  void Put(const std::string& s) { ASSERT_EQ(write(sv_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  static std::string Msg(uint32_t command, uint32_t bodysize, bool body) {
    tIPC_Header h = FE_Header(command, bodysize, 2);
    std::string s(reinterpret_cast<const char*>(&h), sizeof h);
    if (body) {
      tIPC_DataToServ b{};
      b.word0 = command * 3;
      b.text[337] = 0x4142;
      s.append(reinterpret_cast<const char*>(&b), sizeof b);
    }
    return s;
  }
  int Read(tIPC_Header* h, tIPC_DataToServ** b) { return IPC_Read(sv_[0], h, b); }
  int sv_[2] = {-1, -1};
};

TEST_F(ipc_read, FindsHeadersBehindGarbageAndKeepsSizes) {
  LogFile log;
  tIPC_Header h;
  tIPC_DataToServ* b = nullptr;
  Put("xyz" + Msg(0x8000, 904, true));
  EXPECT_EQ(Read(&h, &b), 120 + 904);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(h.command, 0x8000u);
  EXPECT_EQ(h.priority, 2);
  EXPECT_EQ(b->word0, 0x8000u * 3);
  EXPECT_EQ(b->text[337], 0x4142);
  free(b);
  EXPECT_TRUE(log.Has("cur_size = 117\n"));

  Put(std::string(120, 'z') + Msg(0x7000, 904, true));
  EXPECT_EQ(Read(&h, &b), 120 + 904);
  free(b);
  EXPECT_EQ(h.command, 0x7000u);
  EXPECT_TRUE(log.Has("Fail to find identifier\n"));

  Put(Msg(0xC000, 905, false) + Msg(0x4001, 0, false));
  EXPECT_EQ(Read(&h, &b), 120);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(h.bodysize, 905u);
  EXPECT_TRUE(log.Has("Discard invalid size(905)\n"));
  EXPECT_EQ(Read(&h, &b), 120) << "the next header is still in step";
  EXPECT_EQ(h.command, 0x4001u);
}

TEST_F(ipc_read, BodyInPiecesArrivesWholeAndEofFails) {
  const std::string m = Msg(0x3001, 904, true);
  std::thread w([&] {
    // Three pieces; each waits until the reader has taken the one before.
    const size_t cut[] = {0, 60, 500, m.size()};
    for (int i = 0; i < 3; ++i) {
      testutil::WaitUntil([&] {
        int q = 0;
        ioctl(sv_[1], TIOCOUTQ, &q);
        return q == 0;
      });
      Put(m.substr(cut[i], cut[i + 1] - cut[i]));
    }
  });
  tIPC_Header h;
  tIPC_DataToServ* b = nullptr;
  EXPECT_EQ(Read(&h, &b), 120 + 904);
  w.join();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text[337], 0x4142);
  free(b);
  // A body cut short by the peer closing is a failed read, as is EOF.
  Put(m.substr(0, 400));
  close(sv_[1]);
  sv_[1] = -1;
  EXPECT_EQ(Read(&h, &b), -1);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(Read(&h, &b), -1);
  EXPECT_EQ(IPC_Read(-1, &h, &b), 0);
}

}  // namespace
