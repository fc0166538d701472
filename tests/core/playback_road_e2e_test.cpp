// ctest-labels: core
// The playback road on the stand-in board, in process: a store written by
// the record threads from the free-running stand-in encoders, played by the
// playback thread into the stand-in decoders of a DSP board or an AH844
// chip, whose counts say what they were handed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "board/ah8xx.h"
#include "board/board_ioc.h"
#include "board/fpga.h"
#include "board/spi_dsp.h"
#include "common/byte_order.h"
#include "common/state/state_desc.h"
#include "core/audio_path.h"
#include "core/dram_map.h"
#include "core/pb_ops.h"
#include "core/pb_state.h"
#include "core/playback.h"
#include "core/startup_road.h"
#include "core/startup.h"
#include "core/ring_slot.h"
#include "sim/ah8xx_engine.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "sim/dsp_board_device.h"
#include "sim/dsp_board_engine.h"
#include "sim/fpga_device.h"
#include "sim/mem_window.h"
#include "store/playback_feed_ops.h"
#include "store/playback_reader.h"
#include "test_util.h"

namespace {

struct Unit {
  const char* name;
  const char* settings;
  int dsp_boards, ah_chips;
  int play_s;  // seconds played from the end; 0: the whole store
};

// Four H.264 channels; the DSP board paces against what it shows, the
// AH844 chip takes frames as fast as it frees slots.
const Unit kUnits[] = {
    {"DspBoard", "dsp.boards = 1\nah8xx.chips = 0\n", 1, 0, 6},
    {"Ah844Chip", "dsp.boards = 0\nah8xx.chips = 1\nah8xx.kind = 4\n", 0, 1, 0},
};

void PrintTo(const Unit& u, std::ostream* os) { *os << u.name; }

constexpr int kChannels = 4;
constexpr int kFps = 30;

std::mutex g_road_mu;
std::string g_text;  // the last play text shown

std::string Shown() {
  std::lock_guard<std::mutex> l(g_road_mu);
  return g_text;
}

int Cmd(int cmd, int value = 0) { return Playback_IssueCommand("test", cmd, 20000, value, nullptr, 0); }

uint64_t EncodedVideo(const Unit& u) {
  std::vector<std::string> lines = u.dsp_boards > 0 ? SIM_DspEngineCounters(0) : SIM_AhEngineCounters();
  std::regex re("video ([0-9]+)");
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, re)) return std::stoull(m[1].str());
  }
  return 0;
}

SimDecCounters Decoded(const Unit& u) {
  return u.dsp_boards > 0 ? SIM_DspEngineDecCounters(0) : SIM_AhEngineDecCounters(0);
}

bool RingConsumed() {
  const StateDesc* sd = DVR_GetStateDesc();
  for (int i = 0; i < sd->rec_hdr_cnt; ++i)
    if (SLOT_GetSema(&sd->rec_hdr_base[i]) & kSemaFilled) return false;
  return true;
}

// The command-17 packets with value 3 board 0 was sent.
int ResetPackets() {
  int n = 0;
  for (const auto& p : SIM_DspState(0).packets) n += p[1] == 17 && p[2] == 3;
  return n;
}

// One request on the board's control socket: its reply lines, without the
// closing ".".
std::vector<std::string> Console(const std::string& root, const std::string& line) {
  std::vector<std::string> out;
  const std::string path = root + kSimSocketPath;
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return out;
  }
  const std::string req = line + "\n";
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return out;
  }
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) reply.append(buf, static_cast<size_t>(n));
  close(fd);
  for (size_t at = 0, nl; (nl = reply.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = reply.substr(at, nl - at);
    if (l == ".") break;
    out.push_back(l);
  }
  return out;
}

std::string Hex(uint8_t byte, size_t n) {
  char b[3];
  snprintf(b, sizeof(b), "%02x", byte);
  std::string out;
  for (size_t i = 0; i < n; ++i) out += b;
  return out;
}

// The record road up on the stand-in board of a temp root, then the
// playback thread over what it recorded.
class PlaybackRoad {
 protected:
  ~PlaybackRoad() {
    if (pb_.joinable()) {
      Cmd(kPbCmdExit);
      pb_.join();
    }
    if (audio_.joinable()) {
      AUDIO_StopThread();
      audio_.join();
    }
    AUDIO_Reset();
    Ah8xxDecClose();
    DVR_StopRecordRoad();
    STORE_ResetPlaybackFeedOps();
    CORE_ResetPbUiOps();
    CORE_ResetPbDevOps();
    PB_ResetState();
    PbDecCount = PbDspDecCount = 0;
  }
  // The record road up on the stand-in board of a temp root.
  void BringUp(const Unit& u) {
    const std::string settings = root_.path() + "/board/settings";
    testutil::WriteFile(settings, testutil::ReadFile(settings) + u.settings +
                                      "enc.pace = free\nenc.size = 176x120\nboard.channels = 4\n");
    SIM_PrepareRoot(root_.path());  // the chips' /proc entries follow the settings
    SIM_ReloadSettings();
    ASSERT_EQ(SIM_Start(), 0);
    ASSERT_EQ(SIM_RegisterMemWindow(), 0);
    ASSERT_EQ(fpga_open(), 0);
    SIM_FpgaBitesJournalOnly(true);
    ASSERT_EQ(DVR_DescribeUnit(DVR_GetStateDesc()), 0);
    ASSERT_EQ(DVR_StartRecordRoad(), 0);
  }
  // Records the given seconds past the early drop, then ends recording with
  // every frame of the ring in the store.
  void Record(const Unit& u, int seconds) {
    ASSERT_NO_FATAL_FAILURE(BringUp(u));
    const uint64_t enough = uint64_t{kChannels} * kFps * uint64_t(15 + seconds);
    ASSERT_TRUE(testutil::WaitUntil([&] { return EncodedVideo(u) >= enough; }, 120000));
    if (u.dsp_boards > 0) SIM_DspEngineHold(0, true);
    else SIM_AhEngineHold(0, true);
    ASSERT_TRUE(testutil::WaitUntil(RingConsumed, 120000));
    REC_StopRecording();
  }
  // The decoders the start-up switches on for playback.
  void StartDecoders(const Unit& u) {
    StateDesc* sd = DVR_GetStateDesc();
    sd->dsp_dec_units = static_cast<uint8_t>(u.dsp_boards);
    memset(sd->ch_unit, 0, sizeof(sd->ch_unit));
    if (u.dsp_boards > 0) {
      be32 mask{SIM_DspState(0).func_mask | 0x10};
      ASSERT_EQ(SPI_CmdIoctl(0, kSPI_IOC_FUNC_MASK, &mask), 0);
    } else {
      ASSERT_EQ(Ah8xxDecChipNr(), 1);
      ASSERT_EQ(Ah8xxDecInit(), 0);
      const tReservedDram* m = DVR_GetReservedDram();
      const tDramLayout& l = m->lay;
      const uint32_t w[8] = {uint32_t(l.rec_hdr_cnt), kDramPbSlotsPerUnit, m->phys + l.rec_hdr_off,
                             m->phys + l.pb_hdr_off,  m->phys + l.rec_buf_off, m->phys + l.pb_buf_off,
                             l.rec_buf_size,          l.pb_buf_size};
      uint8_t info[32];
      for (int i = 0; i < 8; ++i) wr_be32(info, 4 * i, w[i]);
      ASSERT_EQ(Ah8xxDecGetInfo(0, info), 0);
    }
    // The store's readers write frames where the core's feed says.
    STORE_PlaybackFeedOps()->playback_wait_buffer_ready = playback_wait_buffer_ready;
    CORE_PbUiOps()->OsdShowPlayState = [](int, const char* t) {
      std::lock_guard<std::mutex> l(g_road_mu);
      g_text = t;
      return 0;
    };
    DVR_SetModulesStarted();
    pb_ = std::thread([] { PbThread(nullptr); });
  }
  bool WaitEnd() {
    return testutil::WaitUntil([] { return Shown() == "END OF VIDEO"; }, 120000);
  }

  testutil::TempRoot root_;
  std::thread pb_, audio_;
};

class playback_road_e2e : public PlaybackRoad, public ::testing::TestWithParam<Unit> {};
class playback_road_dsp : public PlaybackRoad, public ::testing::Test {};

TEST_P(playback_road_e2e, EverySlotDecodesInSerialOrderToTheEnd) {
  const Unit& u = GetParam();
  ASSERT_NO_FATAL_FAILURE(Record(u, 30));
  ASSERT_NO_FATAL_FAILURE(StartDecoders(u));
  ASSERT_EQ(playback_set_func_table(), 0);
  // The store's range ends at its last file's start: the record thread
  // knows the last time recorded.
  int32_t first = 0, ignored = 0;
  ASSERT_EQ(playback_func_table.time_range(&first, &ignored), 0);
  const int32_t last = int32_t(RecLiveTime.load());
  ASSERT_GE(last - first, 29);
  const int32_t from = u.play_s ? last - u.play_s : first;
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(Cmd(kPbCmdStart, from), 0);
  ASSERT_TRUE(WaitEnd());
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(PbStart.load(), kPbEnd);
  EXPECT_EQ(HdState.load() & 2, 0) << "the playback files are closed";

  const SimDecCounters c = Decoded(u);
  const int played = last - from;
  EXPECT_GE(c.frames, uint64_t{kChannels} * kFps * uint64_t(played - 2));
  EXPECT_EQ(c.errors, 0u);
  EXPECT_EQ(c.pictures, c.frames) << "every picture handed over decodes";
  EXPECT_EQ(c.breaks, 0u) << "per channel in serial order";
  EXPECT_EQ(c.channels, uint32_t(kChannels));
  if (u.dsp_boards > 0) {
    // Paced against the shown time: the data take their own time.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), (played - 1) * 1000);
  }
}

// The AH844 chips answer their own header waits; the DSP boards' halts are
// the playback thread's to count.
TEST_F(playback_road_dsp, FrozenDecoderIsRestartedThroughTheBoards) {
  const Unit& u = kUnits[0];
  ASSERT_NO_FATAL_FAILURE(Record(u, 10));
  ASSERT_NO_FATAL_FAILURE(StartDecoders(u));
  ASSERT_EQ(playback_set_func_table(), 0);
  ASSERT_EQ(Cmd(kPbCmdStart, 0), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Decoded(u).frames > 30; }, 60000));
  const int before = ResetPackets();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Console(root_.path(), "dsp freeze 0 1").empty());
  const bool restarted = testutil::WaitUntil([&] { return ResetPackets() > before; }, 60000);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(Console(root_.path(), "dsp freeze 0 0").empty());
  EXPECT_TRUE(restarted);
  EXPECT_NE(out.find("MAGIC_NUMBER_DECODER_RESTART"), std::string::npos);
  const uint64_t at_restart = Decoded(u).frames;
  EXPECT_TRUE(testutil::WaitUntil([&] { return Decoded(u).frames > at_restart + 30; }, 60000))
      << "the restarted decoder plays on";
  ASSERT_EQ(Cmd(kPbCmdStop), 0);
  EXPECT_EQ(Decoded(u).errors, 0u);
}

TEST_F(playback_road_dsp, RemoteAudioBlockReachesTheBoardAtItsPosition) {
  const Unit& u = kUnits[0];
  ASSERT_NO_FATAL_FAILURE(BringUp(u));
  REC_StopRecording();
  AudioOutMask = 1;
  set_remote_audio_sts(1);
  const std::string root = root_.path();
  ASSERT_TRUE(Console(root, "dsp audiohold 0 1").empty());
  uint8_t block[kAudioBlock];
  memset(block, 0x5A, sizeof(block));
  ASSERT_EQ(DVR_TwoWayAudioPut(3, block), 0);
  ASSERT_EQ(DVR_TwoWayAudioPut(3, block), 0);  // the second feed finds the slot busy
  const int signals = SIM_DspState(0).pb_audio;
  audio_ = std::thread([] { AudioPbThread(nullptr); });
  // Held, the slot stays busy and the feed retries, signalling each time.
  ASSERT_TRUE(testutil::WaitUntil([&] { return SIM_DspState(0).pb_audio >= signals + 100; }, 60000));
  ASSERT_TRUE(Console(root, "dsp audiohold 0 0").empty());
  std::vector<std::string> reply;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    reply = Console(root, "dsp audio 0");
    return !reply.empty() && reply[0].rfind("takes 2 ", 0) == 0;
  }, 60000));
  ASSERT_EQ(reply.size(), 17u) << reply[0];
  for (int pos = 0; pos < 16; ++pos)
    EXPECT_EQ(reply[1 + pos], Hex(pos == 3 ? 0x5A : 0, kAudioBlock)) << "block " << pos;
}

INSTANTIATE_TEST_SUITE_P(Units, playback_road_e2e, ::testing::ValuesIn(kUnits),
                         [](const ::testing::TestParamInfo<Unit>& i) { return std::string(i.param.name); });

}  // namespace
