// The two-way audio server with TCP clients on loopback in the test's own
// network namespace (127.0.0.1 the talk's peer, 127.0.0.2 a stranger): its
// states and port, the blocks it hands on, who may be its client, and the
// core's hooks and playback commands around it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/audio_path.h"
#include "core/pb_ops.h"
#include "core/pb_state.h"
#include "core/playback.h"
#include "net/twoway_audio.h"
#include "netns_util.h"
#include "test_util.h"

namespace twowaytest {

// Drives the server through its public calls and watches it from outside, over TCP sockets and
// through hooks that record into the variables here. The hooks may run on the server's thread
// while a test reads, so g_mu guards the records and tests poll them with WaitUntil. SetUp
// installs the hooks before a test creates the server, and TearDown destroys the server before it
// takes them away. The derived fixture swaps the recording hooks for the core's own and looks at
// the mix instead of at g_blocks.
std::mutex g_mu;
std::vector<std::string> g_blocks;
std::vector<int> g_pos;
int g_on = 0, g_off = 0;
// Atomic instead of guarded by g_mu: a test flips g_refuse while the server runs, and RecordBlock
// reads it before taking the lock.
std::atomic<bool> g_refuse{false};
std::atomic<int> g_refused{0};

// Copies the 1024 bytes, so a recorded block no longer depends on the server's buffer. While
// g_refuse is set it returns -1 and records nothing but the refusal count, which tells a test that
// the server keeps trying.
int RecordBlock(int pos, const uint8_t* block) {
  if (g_refuse.load()) {
    ++g_refused;
    return -1;
  }
  std::lock_guard<std::mutex> l(g_mu);
  g_blocks.emplace_back(reinterpret_cast<const char*>(block), 1024);
  g_pos.push_back(pos);
  return 0;
}
size_t Blocks() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_blocks.size();
}
// Returns a copy made under the lock, because a push_back meanwhile could move the strings. An
// index not yet recorded makes at() throw, so wait on Blocks() first.
std::string Block(size_t k) {
  std::lock_guard<std::mutex> l(g_mu);
  return g_blocks.at(k);
}
void On() {
  std::lock_guard<std::mutex> l(g_mu);
  ++g_on;
}
void Off() {
  std::lock_guard<std::mutex> l(g_mu);
  ++g_off;
}
// Takes a reference so that the counter is read under the lock; a parameter by value would be
// copied before the lock is held.
int Count(const int& n) {
  std::lock_guard<std::mutex> l(g_mu);
  return n;
}

// A TCP client from the address given; -1 when the connection failed.
int Client(int port, const char* from = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  // The port is still 0 here, so the kernel picks one and just the source address is fixed. The
  // same struct then becomes the destination.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
// True only if one send took the whole string. MSG_NOSIGNAL turns a closed connection into a false
// result instead of a SIGPIPE that ends the process.
bool SendAll(int fd, const std::string& s) { return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
// The server closed this client: end of stream or a reset.
bool ClosedByServer(int fd) {
  return testutil::WaitUntil([&] {
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  });
}
// Bytes from offset `from` of one endless stream with period 251. As 1024 = 4 * 251 + 20, the
// block at 1024 starts with 20 where the one at 0 starts with 0, so a lost or swapped block shows.
std::string Pattern(size_t n, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < from + n; ++i) s += static_cast<char>(i % 251);
  return s;
}

class twoway_audio : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    g_blocks.clear();
    g_pos.clear();
    g_on = g_off = 0;
    g_refuse = false;
    g_refused = 0;
    TWA_Ops()->DVR_TwoWayAudioPut = RecordBlock;
    SetTwoWayAudioOnCallback(On);
    SetTwoWayAudioOffCallback(Off);
    port_ = testutil::FreePort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    DestroyTwoWayThread();
    TWA_ResetOps();
    SetTwoWayAudioPeer(nullptr);
    SetTwoWayAudioOnCallback(nullptr);
    SetTwoWayAudioOffCallback(nullptr);
    SetTwoWayAudioPort(0);
  }
  // Created on the test's port and running for the peer 127.0.0.1.
  void Run() {
    ASSERT_EQ(SetTwoWayAudioPort(port_), 0);
    ASSERT_EQ(CreateTwoWayThread(), 0);
    ASSERT_EQ(SetTwoWayAudioPeer("127.0.0.1"), 0);
    ASSERT_EQ(SetTwoWayThreadState(TWOWAY_AUDIO_STS_RUN), 0);
  }
  int Keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  int port_ = 0;
  std::vector<int> fds_;
};

TEST_F(twoway_audio, StatesChangeOnlyBetweenCreationAndDestruction) {
  EXPECT_EQ(SetTwoWayThreadState(TWOWAY_AUDIO_STS_RUN), -1);
  EXPECT_EQ(SetTwoWayThreadState(TWOWAY_AUDIO_STS_PAUSE), -1);
  EXPECT_EQ(SetTwoWayAudioPort(port_), 0);  // only stored
  EXPECT_EQ(GetTwoWayAudioPort(), port_);
  ASSERT_EQ(CreateTwoWayThread(), 0);
  EXPECT_EQ(GetTwoWayThreadState(), TWOWAY_AUDIO_STS_PAUSE);
  EXPECT_EQ(CreateTwoWayThread(), -1);
  EXPECT_EQ(SetTwoWayThreadState(TWOWAY_AUDIO_STS_CLOSING), -1);
  EXPECT_EQ(SetTwoWayThreadState(TWOWAY_AUDIO_STS_CLOSED), -1);
  EXPECT_EQ(SetTwoWayThreadState(TWOWAY_AUDIO_STS_RUN), 0);
  EXPECT_EQ(GetTwoWayThreadState(), TWOWAY_AUDIO_STS_RUN);
  EXPECT_EQ(DestroyTwoWayThread(), 0);
  EXPECT_EQ(GetTwoWayThreadState(), TWOWAY_AUDIO_STS_CLOSED);
  EXPECT_EQ(DestroyTwoWayThread(), -1);
  EXPECT_EQ(Client(port_), -1);  // the listener went with it
}

TEST_F(twoway_audio, ThePortChangesInPauseAndStaysInRun) {
  ASSERT_EQ(CreateTwoWayThread(), 0);
  ASSERT_TRUE(testutil::WaitUntil([] { return Count(g_off) == 1; }));  // once after creation
  ASSERT_EQ(SetTwoWayAudioPort(port_), 0);
  ASSERT_EQ(SetTwoWayAudioPeer("127.0.0.1"), 0);
  ASSERT_EQ(SetTwoWayThreadState(TWOWAY_AUDIO_STS_RUN), 0);
  const int other = testutil::FreePort();
  // In RUN the new port is refused and not stored either, nobody listens on it, and the old port
  // goes on taking audio.
  EXPECT_EQ(SetTwoWayAudioPort(other), -1);
  EXPECT_EQ(GetTwoWayAudioPort(), port_);
  EXPECT_EQ(Client(other), -1);
  const int c = Keep(Client(port_));
  ASSERT_GE(c, 0);
  ASSERT_TRUE(SendAll(c, Pattern(1024)));
  ASSERT_TRUE(testutil::WaitUntil([] { return Blocks() == 1; }));
  EXPECT_EQ(Block(0), Pattern(1024));
}

TEST_F(twoway_audio, FiveThousandBytesGiveFourBlocksAndLeaveTheRestWaiting) {
  Run();
  const int c = Keep(Client(port_));
  ASSERT_GE(c, 0);
  // 5000 = 4 * 1024 + 904, so four blocks are complete and 904 bytes wait; the 120 sent below fill
  // the fifth, which spans stream bytes 4096 to 5119.
  ASSERT_TRUE(SendAll(c, Pattern(5000)));
  ASSERT_TRUE(testutil::WaitUntil([] { return Blocks() == 4; }));
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(Block(k), Pattern(1024, 1024 * k)) << k;
  // The 904 bytes left over start the next block.
  ASSERT_TRUE(SendAll(c, Pattern(120, 5000)));
  ASSERT_TRUE(testutil::WaitUntil([] { return Blocks() == 5; }));
  EXPECT_EQ(Block(4), Pattern(1024, 4096));
  std::lock_guard<std::mutex> l(g_mu);
  EXPECT_EQ(g_pos, std::vector<int>(5, 0));
}

TEST_F(twoway_audio, AQueueThatRefusesLeavesTheStreamWaitingInTheSocketUnharmed) {
  Run();
  g_refuse = true;
  const int c = Keep(Client(port_));
  ASSERT_TRUE(SendAll(c, Pattern(60000)));
  // Long enough refused for the receive side to fill every buffer and wait.
  ASSERT_TRUE(testutil::WaitUntil([] { return g_refused.load() >= 50; }));
  g_refuse = false;
  // 60000 bytes hold 58 whole blocks (59392) and 608 over. A block dropped or handed on twice
  // during the refusals would shift the joined text.
  ASSERT_TRUE(testutil::WaitUntil([] { return Blocks() == 58; }));
  std::string all;
  for (size_t k = 0; k < 58; ++k) all += Block(k);
  EXPECT_TRUE(all == Pattern(58 * 1024));
}

TEST_F(twoway_audio, OnlyTheNamedPeerBecomesTheClient) {
  struct Case {
    const char* peer;
    const char* from;
    bool taken;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {nullptr, "127.0.0.1", false},
      {"::ffff:127.0.0.2", "127.0.0.2", true},
  };
  Run();
  EXPECT_EQ(SetTwoWayAudioPeer("not an address"), -1);
  size_t blocks = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.peer ? k.peer : "none") + " <- " + k.from);
    ASSERT_EQ(SetTwoWayAudioPeer(k.peer), 0);
    const int c = Keep(Client(port_, k.from));
    // A stranger's connect succeeds too; the refusal shows as a close afterwards.
    ASSERT_GE(c, 0);
    if (k.taken) {
      // The pattern starts at the block's number, so the second taken client's bytes differ from
      // the first's.
      ASSERT_TRUE(SendAll(c, Pattern(1024, blocks)));
      ASSERT_TRUE(testutil::WaitUntil([&] { return Blocks() == blocks + 1; }));
      EXPECT_EQ(Block(blocks), Pattern(1024, blocks));
      ++blocks;
    } else {
      EXPECT_TRUE(ClosedByServer(c));
    }
  }
  EXPECT_EQ(Count(g_on), 2);
}

TEST_F(twoway_audio, ASecondClientReplacesTheFirstAndAStrangerNeverDoes) {
  Run();
  const int first = Keep(Client(port_));
  ASSERT_TRUE(SendAll(first, std::string(1024, 'A')));
  ASSERT_TRUE(testutil::WaitUntil([] { return Blocks() == 1; }));
  const int second = Keep(Client(port_));
  EXPECT_TRUE(ClosedByServer(first));
  const int stranger = Keep(Client(port_, "127.0.0.2"));
  ASSERT_GE(stranger, 0);
  EXPECT_TRUE(ClosedByServer(stranger));
  ASSERT_TRUE(SendAll(second, std::string(1024, 'B')));
  ASSERT_TRUE(testutil::WaitUntil([] { return Blocks() == 2; }));
  EXPECT_EQ(Block(1), std::string(1024, 'B'));
  EXPECT_EQ(Count(g_on), 2);
}

// With the core's hooks and queue, as the start-up and the install set them.
class twoway_audio_core : public twoway_audio {
 protected:
  void SetUp() override {
    twoway_audio::SetUp();
    // The skip in the base SetUp returns from that function alone, so it is tested again before
    // anything of the core is touched.
    if (IsSkipped()) return;
    CORE_PbDevOps()->SPI_SetDecodeModeAll = [](int) { return 0; };
    // These replace the recording hooks the base has just set, so g_blocks and g_on stay untouched
    // in these tests.
    TWA_Ops()->DVR_TwoWayAudioPut = DVR_TwoWayAudioPut;
    SetTwoWayAudioOnCallback(DVR_RemoteAudioOn);
    SetTwoWayAudioOffCallback(DVR_RemoteAudioOff);
    set_remote_audio_sts(0);
    PB_ResetState();
  }
  void TearDown() override {
    // The server goes first, so its hooks can no longer change the core state being reset below.
    twoway_audio::TearDown();
    set_remote_audio_sts(0);
    CORE_ResetPbDevOps();
    PB_ResetState();
  }
  // The block at position 0 of the next mix the audio thread would play.
  static std::string Played() {
    std::vector<uint8_t> mix(kAudioMix);
    // Anything but a full mix counts as nothing yet. The first 1024 bytes are position 0, where
    // the server puts its blocks.
    if (DVR_TwoWayAudioGet(mix.data()) != kAudioMix) return "";
    return std::string(reinterpret_cast<const char*>(mix.data()), 1024);
  }
};

TEST_F(twoway_audio_core, PauseReturnsWithTheClientGoneAndRemoteAudioOff) {
  Run();
  const int c = Keep(Client(port_));
  ASSERT_TRUE(SendAll(c, Pattern(1024)));
  std::string played;
  ASSERT_TRUE(testutil::WaitUntil([&] { return !(played = Played()).empty(); }));
  EXPECT_EQ(played, Pattern(1024));
  EXPECT_EQ(DVR_GetRemoteAudioState(), 1);
  ASSERT_EQ(SetTwoWayThreadState(TWOWAY_AUDIO_STS_PAUSE), 0);
  // Checked without polling: the off hook must have run before the pause call returns.
  EXPECT_EQ(DVR_GetRemoteAudioState(), 0);
  EXPECT_TRUE(ClosedByServer(c));
}

TEST_F(twoway_audio_core, TalkCommandsRunPortEightyEightyThenRunThenPause) {
  ASSERT_EQ(CreateTwoWayThread(), 0);
  ASSERT_EQ(SetTwoWayAudioPeer("127.0.0.1"), 0);
  ASSERT_EQ(Playback_IssueCommand("test", kPbCmdTwoWay, 1000, 0, nullptr, 0), 0);
  // The test did not set this port: the command brought it, and could, as the thread was still in
  // PAUSE.
  EXPECT_EQ(GetTwoWayAudioPort(), 8080);
  EXPECT_EQ(GetTwoWayThreadState(), TWOWAY_AUDIO_STS_RUN);
  const int c = Keep(Client(8080));
  ASSERT_GE(c, 0);
  ASSERT_TRUE(SendAll(c, Pattern(1024, 7)));
  std::string played;
  ASSERT_TRUE(testutil::WaitUntil([&] { return !(played = Played()).empty(); }));
  EXPECT_EQ(played, Pattern(1024, 7));
  ASSERT_EQ(Playback_IssueCommand("test", kPbCmdTwoWayOff, 1000, 0, nullptr, 0), 0);
  EXPECT_EQ(GetTwoWayThreadState(), TWOWAY_AUDIO_STS_PAUSE);
  EXPECT_EQ(DVR_GetRemoteAudioState(), 0);
  EXPECT_TRUE(ClosedByServer(c));
}

}  // namespace twowaytest
