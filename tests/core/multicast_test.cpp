#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/state/state_desc.h"
#include "core/multicast.h"
#include "core/rec_live.h"
#include "core/ring_slot.h"
#include "hal/hal_board.h"
#include "sim/board.h"
#include "../netns_util.h"
#include "../test_util.h"

namespace {

// A real receiver: a python3 socket joined to the group on 127.0.0.1. It
// prints its port, takes datagrams until `count` arrived, then prints one
// line per datagram (hex). Every test sends exactly what it collects (quiet
// groups get a marker), so the time-out only guards against a hang: a
// receiver started first may wait long while the others start.
constexpr char kReceiver[] = R"(
import socket, sys, binascii
g, count, port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
r.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
r.bind((g, port))
r.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(g) + socket.inet_aton('127.0.0.1'))
r.settimeout(300)
r.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
print(r.getsockname()[1], flush=True)
got = []
for _ in range(count):
    try:
        got.append(r.recv(70000))
    except socket.timeout:
        break
for d in got:
    print(binascii.hexlify(d).decode(), flush=True)
)";

class Receiver {
 public:
  Receiver(const std::string& group, int count, int bind_port = 0) {
    std::string script = dir_ / "rx.py";
    testutil::WriteFile(script, kReceiver);
    std::string cmd = "python3 " + script + " " + group + " " + std::to_string(count) + " " +
                      std::to_string(bind_port);
    p_ = popen(cmd.c_str(), "r");
    char line[64] = {};
    if (p_ && fgets(line, sizeof line, p_)) port = atoi(line);
  }
  ~Receiver() {
    if (p_) pclose(p_);
  }
  // The datagrams, once `count` arrived (or the receiver gave up).
  std::vector<std::string> Collect() {
    std::vector<std::string> out;
    std::string cur;
    char buf[65536];
    while (p_ && fgets(buf, sizeof buf, p_)) {
      cur += buf;
      if (!cur.empty() && cur.back() == '\n') {
        cur.pop_back();
        out.push_back(Unhex(cur));
        cur.clear();
      }
    }
    if (p_) pclose(p_);
    p_ = nullptr;
    return out;
  }
  int port = 0;

 private:
  static std::string Unhex(const std::string& h) {
    std::string o;
    for (size_t i = 0; i + 1 < h.size(); i += 2) o.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return o;
  }
  testutil::TempDir dir_;
  FILE* p_ = nullptr;
};

uint32_t Be32(const std::string& d, size_t at) { return rd_be32(reinterpret_cast<const uint8_t*>(d.data()), at); }

// The stand-in board keeps the stream on loopback.
class multicast : public ::testing::Test {
 protected:
  void SetUp() override {
    // Groups and the stream's port are fixed, so a test of another process
    // on the host's loopback would hear this one's datagrams: each test
    // keeps its own loopback.
    std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(testutil::Sh("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"));
    SIM_InstallBoard();
    ASSERT_EQ(HAL_BoardSetting("net.multicast_if"), "127.0.0.1");
    DVR_GetStateDesc()->model_id = 0x20;
  }
  void TearDown() override {
    MULTICAST_CloseAll();
    DVR_GetStateDesc()->model_id = 0;
    HAL_ResetBoard();
  }
  testutil::TempRoot root_;
};

TEST_F(multicast, LargeFrameGoesAsTwoFragmentsThatReassemble) {
  Receiver rx("224.192.168.10", 3);
  ASSERT_GT(rx.port, 0);
  ASSERT_EQ(MULTICAST_SetupSocket(0, 0, "224.192.168.10", rx.port, 0), 0);
  std::string big(57345, '\0'), exact(57344, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  for (size_t i = 0; i < exact.size(); ++i) exact[i] = char(i * 3);
  MULTICAST_SendData(0, 0, 2, 0x01020304, uint32_t(big.size()), reinterpret_cast<const uint8_t*>(big.data()));
  MULTICAST_SendData(0, 0, 1, 9, uint32_t(exact.size()), reinterpret_cast<const uint8_t*>(exact.data()));
  auto d = rx.Collect();
  ASSERT_EQ(d.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d[i].substr(0, 4), "HX94");
    EXPECT_EQ(d[i][4], 0);
    EXPECT_EQ(d[i][5], 0);
    EXPECT_EQ(uint8_t(d[i][6]), i);
    EXPECT_EQ(uint8_t(d[i][7]), 2);
    EXPECT_EQ(Be32(d[i], 8), 0x01020304u);
    EXPECT_EQ(Be32(d[i], 12), 57345u);
  }
  EXPECT_EQ(d[0].size(), 16u + 57344);
  EXPECT_EQ(d[1].size(), 16u + 1);
  EXPECT_EQ(d[0].substr(16) + d[1].substr(16), big);
  EXPECT_EQ(d[2].size(), 16u + 57344);  // exactly one chunk: one datagram
  EXPECT_EQ(Be32(d[2], 12), 57344u);
  EXPECT_EQ(d[2].substr(16), exact);
}

TEST_F(multicast, AudioModelsUseHX84AndEmptyFrameIsHeaderOnly) {
  DVR_GetStateDesc()->model_id = 0x80;
  Receiver rx("224.192.168.11", 1);
  ASSERT_EQ(MULTICAST_SetupSocket(0, 1, "224.192.168.11", rx.port, 0), 0);
  MULTICAST_SendData(0, 1, 1, 5, 0, nullptr);
  auto d = rx.Collect();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].size(), 16u);
  EXPECT_EQ(d[0].substr(0, 4), "HX84");
}

TEST_F(multicast, ClosedPairAndRefusedGroupsSendNothing) {
  Receiver rx("224.192.168.20", 1);
  ASSERT_EQ(MULTICAST_SetupSocket(1, 0, "224.192.168.20", rx.port, 0), 0);
  ASSERT_EQ(MULTICAST_SetupSocket(1, 0, nullptr, 0, 1), 0);  // close only
  const uint8_t one = 1;
  MULTICAST_SendData(1, 0, 1, 1, 1, &one);
  // Refused groups leave the pair closed.
  char g[20];
  MULTICAST_GroupOf(25, 0, g);
  EXPECT_STREQ(g, "224.192.168.260");
  EXPECT_EQ(MULTICAST_SetupSocket(25, 0, g, rx.port, 0), -1);
  EXPECT_EQ(MULTICAST_SetupSocket(1, 0, "255.255.255.255", rx.port, 0), -1);
  EXPECT_EQ(MULTICAST_SetupSocket(1, 0, "10.0.0.1", rx.port, 0), -1);
  EXPECT_EQ(MULTICAST_SetupSocket(40, 0, "224.192.168.20", rx.port, 0), -1);
  MULTICAST_SendData(1, 0, 1, 2, 1, &one);
  // A marker on an open pair shows the receiver was listening.
  ASSERT_EQ(MULTICAST_SetupSocket(2, 0, "224.192.168.20", rx.port, 0), 0);
  MULTICAST_SendData(2, 0, 3, 77, 1, &one);
  auto d = rx.Collect();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(Be32(d[0], 8), 77u);
}

TEST_F(multicast, GroupsOfChannels) {
  struct Case {
    int ch, stream;
    const char* group;
  } cases[] = {{0, 0, "224.192.168.10"}, {0, 1, "224.192.168.11"}, {3, 0, "224.192.168.40"},
               {24, 1, "224.192.168.251"}};
  for (const auto& c : cases) {
    char g[20];
    MULTICAST_GroupOf(c.ch, c.stream, g);
    EXPECT_STREQ(g, c.group);
  }
}

// Frames larger than one datagram come back whole and decode.
TEST_F(multicast, ReassembledFramesDecode) {
  testutil::TempDir dir;
  std::string es = dir / "in.h264";
  auto r = testutil::Run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=rate=10:size=256x192",
                          "-vf", "noise=alls=60:allf=t+u", "-frames:v", "3", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-bf", "0",
                          "-x264-params", "aud=1", "-f", "h264", es},
                         {}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string data = testutil::ReadFile(es);
  std::vector<std::string> units = testutil::SplitAccessUnits(data);
  ASSERT_EQ(units.size(), 3u);
  size_t datagrams = 0;
  for (auto& u : units) datagrams += (u.size() + kMcastChunk - 1) / kMcastChunk;
  ASSERT_GT(datagrams, 3u);  // at least one frame is cut
  Receiver rx("224.192.168.40", int(datagrams));
  ASSERT_EQ(MULTICAST_SetupSocket(3, 0, "224.192.168.40", rx.port, 0), 0);
  for (size_t i = 0; i < units.size(); ++i)
    MULTICAST_SendData(3, 0, 1, uint32_t(i), uint32_t(units[i].size()),
                       reinterpret_cast<const uint8_t*>(units[i].data()));
  auto d = rx.Collect();
  ASSERT_EQ(d.size(), datagrams);
  // A receiver joins fragments by serial, in fragment order, up to the total length.
  std::vector<std::string> frames(units.size());
  for (auto& g : d) {
    uint32_t sn = Be32(g, 8);
    ASSERT_LT(sn, frames.size());
    EXPECT_EQ(uint8_t(g[6]), frames[sn].size() / kMcastChunk);
    frames[sn] += g.substr(16);
    EXPECT_EQ(Be32(g, 12), units[sn].size());
  }
  std::string out;
  for (auto& f : frames) out += f;
  EXPECT_EQ(out, data.substr(data.find(std::string("\x00\x00\x00\x01\x09", 5))));
  std::string got = dir / "out.h264";
  ASSERT_TRUE(testutil::WriteFile(got, out));
  auto p = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames,width", "-of", "csv=p=0", got});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(p.out, "256,3\n");
}

// Brand 12 on an audio model: the record thread's groups, one audio block
// per channel, and the playback audio's own group; channels from 4 on and
// channels in video loss send no video.
TEST_F(multicast, RecordThreadAndPlaybackCopiesOfBrand12) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->brand_id = kMcastBrand;
  sd->model_id = 6;
  sd->total_chnr = 8;
  Receiver video0("224.192.168.10", 1, kMcastPort), audio1("224.192.168.21", 1, kMcastPort),
      pb("224.192.168.1", 2, kMcastPort), video1("224.192.168.20", 1, kMcastPort),
      video4("224.192.168.50", 1, kMcastPort);
  std::vector<uint8_t> buf(1 << 16);
  alignas(256) HX320Hdr slots[4];
  memset(slots, 0, sizeof slots);
  tRecThreadArg a{};
  a.hdr_base = slots;
  a.buf_base = buf.data();
  a.hdr_count = 4;
  a.buf_size = int32_t(buf.size());
  a.thread_id = kThRec;
  a.first_ch = 0;
  a.end_ch = 8;
  REC_LiveStart(&a);
  MULTICAST_PbAudioStart();
  // Video: channel 4, channel 1 in video loss, then channel 0.
  auto video = [&](HX320Hdr* s, int ch, uint32_t off, uint32_t sn) {
    s->frame = (1u << 28) | (kDtVideo << 24) | (uint32_t(ch) << 16);
    s->voff = off;
    s->vsz = 32 + 100;
    s->sn = sn;
    memset(buf.data() + off + 32, 0x30 + ch, 100);
  };
  video(&slots[0], 4, 0, 40);
  REC_LiveVideo(&a, &slots[0]);
  video(&slots[1], 1, 1000, 41);
  slots[1].vloss_mask = 0x2;
  REC_LiveVideo(&a, &slots[1]);
  video(&slots[2], 0, 2000, 42);
  REC_LiveVideo(&a, &slots[2]);
  // Audio: one 1,024-byte block per channel, channel 1's first 1,000 bytes to its group.
  HX320Hdr* s = &slots[3];
  s->frame = (kDtAudio << 24);
  s->aoff = 8192;
  s->sn = 43;
  for (int c = 0; c < 8; ++c) memset(buf.data() + 8192 + c * 1024, 0x50 + c, 1024);
  REC_LiveAudio(&a, s);
  // Markers sent straight to the groups: the first datagram each receiver
  // sees must be its marker, so the copies above sent nothing there.
  const uint8_t mark = 0;
  MULTICAST_SendData(1, 0, 1, 99, 1, &mark);
  MULTICAST_SendData(4, 0, 1, 99, 1, &mark);
  std::vector<uint8_t> pcm(2048);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i / 1024 + 1);
  MULTICAST_PbAudioSend(44, pcm.data(), uint32_t(pcm.size()));

  auto v = video0.Collect();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].substr(0, 4), "HX84");
  EXPECT_EQ(Be32(v[0], 8), 42u);
  EXPECT_EQ(v[0].substr(16), std::string(100, char(0x30)));
  for (Receiver* quiet : {&video1, &video4}) {
    auto m = quiet->Collect();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(Be32(m[0], 8), 99u);
  }
  auto au = audio1.Collect();
  ASSERT_EQ(au.size(), 1u);
  EXPECT_EQ(uint8_t(au[0][7]), 1);
  EXPECT_EQ(Be32(au[0], 12), 1000u);
  EXPECT_EQ(au[0].substr(16), std::string(1000, char(0x51)));
  auto p = pb.Collect();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(Be32(p[0], 8), 44u);
  EXPECT_EQ(p[0].substr(16), std::string(1000, char(1)));
  EXPECT_EQ(p[1].substr(16), std::string(1000, char(2)));
  sd->brand_id = 0;
  sd->total_chnr = 16;
}

}  // namespace
