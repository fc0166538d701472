// RTP intake without sockets: the sequence bookkeeping of the getters, the
// receiver report they build, the RTP time routines, "$" frames cut into
// blocks anywhere, and H.264 packets (single NAL, STAP-A, FU-A) into frames.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipcam/rtp.h"
#include "ipcam/rtsp_event.h"
#include "ipcam/rtsp_rtcp.h"
#include "rtp_fixture.h"

namespace rtp_intake_test {

using namespace rtpfix;

// Records the sequence numbers the getter hands to the reassembler.
std::vector<int> g_handed;
int Record(const uint8_t* p, int, RTSP_ClientContext*, RTSP_StreamRecord*) {
  g_handed.push_back(RTP_Seq(p));
  return 0;
}

TEST(RtpSequence, GapsJumpsAndReorderingAsTheCameraSendsThem) {
  struct Case {
    const char* name;
    std::vector<int> seqs;
    std::vector<int> handed;
    uint32_t lost;
    int last_seq;
  } cases[] = {
      {"gap of one packet", {100, 101, 103}, {100, 101, 103}, 2, 103},
      {"jump held back, then taken as a gap", {100, 101, 600, 601}, {100, 101, 601}, 500, 601},
      {"reordered packet", {100, 102, 101}, {100, 102, 101}, 2 + 65534, 101},
      {"first packet far from 0", {40000, 40001, 40002}, {40001, 40002}, 0, 40002},
      {"wrap", {65534, 65535, 0, 1}, {65535, 0, 1}, 0, 1},
  };
  RTSP_RtpReassembler saved = RTSP_RtpReassemblers[2];
  RTSP_RtpReassemblers[2] = Record;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    g_handed.clear();
    testing::internal::CaptureStdout();
    for (int s : c.seqs) ch.Udp(Rtp(static_cast<uint16_t>(s), true, Slice(1, 20)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_handed, c.handed);
    EXPECT_EQ(ch.video().n_lost, c.lost);
    EXPECT_EQ(ch.video().last_seq, c.last_seq);
    EXPECT_EQ(ch.video().rtp.ssrc, kSsrc);
  }
  RTSP_RtpReassemblers[2] = saved;
}

TEST(RtpSequence, AGapDropsThePictureInProgressAndSkipsToTheNextKeyFrame) {
  Channel ch;
  testing::internal::CaptureStdout();
  ch.Udp(Rtp(1, false, kSps));
  ch.Udp(Rtp(2, false, kPps));
  ch.Udp(Rtp(3, true, Slice(5, 50)));
  ch.Udp(Rtp(4, false, Slice(1, 30)));  // a P picture in progress
  ch.Udp(Rtp(6, true, Slice(1, 30, 'y')));  // packet 5 lost: the picture is gone
  ch.Udp(Rtp(7, true, Slice(1, 30, 'z')));
  ch.Udp(Rtp(8, false, kSps));
  ch.Udp(Rtp(9, true, Slice(5, 50)));
  ch.Udp(Rtp(10, true, Slice(1, 30)));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(ch.frames().size(), 4u);
  std::vector<int> kinds;
  for (const Frame& f : ch.frames()) kinds.push_back(f.kind);
  // The key frame, the two pictures after the gap skipped, the next key frame.
  EXPECT_EQ(kinds, (std::vector<int>{1, -1, -1, 1}));
  EXPECT_EQ(ch.frames()[1].bytes, kSC + Slice(1, 30, 'y'));
  EXPECT_EQ(ch.video().n_lost, 2u);
}

TEST(RtpReceiverReport, BuiltAfter255PacketsWithTheseBytes) {
  Channel ch;
  RTSP_RtpReassembler saved = RTSP_RtpReassemblers[2];
  RTSP_RtpReassemblers[2] = Record;
  ch.video().rtp.last_sr = 0x12345678;
  testing::internal::CaptureStdout();
  for (int s = 1; s <= 254; ++s) ch.Udp(Rtp(static_cast<uint16_t>(s), false, Slice(1, 8)));
  EXPECT_EQ(ch.video().rr_pending, 0u);
  ch.Udp(Rtp(300, false, Slice(1, 8)));  // a gap of 46: 254 + 46 > 254
  testing::internal::GetCapturedStdout();
  RTSP_RtpReassemblers[2] = saved;
  ASSERT_EQ(ch.video().rr_pending, 1u);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  const Bytes want = B({0x81, 201, 0, 7}) +
                     B({int(pid >> 24), int(pid >> 16 & 0xFF), int(pid >> 8 & 0xFF), int(pid & 0xFF)}) +
                     B({0x11, 0x22, 0x33, 0x44, 46, 0, 0, 46, 0, 0, 0x01, 0x2C, 0, 0, 0, 0,
                        0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0x81, 202, 0, 3, 0x11, 0x22, 0x33, 0x44,
                        1, 5, 'V', '+', 'U', 'R', 'O', 0});
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(ch.video().rr_buf), 48), want);
  EXPECT_EQ(ch.video().rtp.rx_since_rr, 0);
  EXPECT_EQ(ch.video().rtp.lost_since_rr, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RTSP_BuildRTCPRR(ch.ctx(), &ch.video()), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ch03 Latest [V]RR Not Sent Yet!!"), std::string::npos);
}

TEST(RtpTime, NtpConversionTimestampStepAndSenderReport) {
  struct timeval tv = {0, 500000};
  uint32_t sec, frac;
  RTP_TimevalToNtp(&tv, &sec, &frac);
  EXPECT_EQ(sec, 2208988800u);
  EXPECT_EQ(frac, 2147483648u);
  struct timeval back;
  RTP_NtpToTimeval(sec, frac, &back);
  EXPECT_EQ(back.tv_sec, 0);
  EXPECT_EQ(back.tv_usec, 500000);
  const struct timeval later = {10, 20000}, earlier = {9, 980000};
  EXPECT_EQ(RTP_GetTimestamp(&later, &earlier, 90000), 3600u);
  uint8_t sr[44];
  EXPECT_EQ(RTP_BuildRTCPSenderReport(sr, &tv, 0xA0B0C0D0, kSsrc, 7, 0x10000), 44);
  const Bytes want = B({0x80, 200, 0, 6, 0x11, 0x22, 0x33, 0x44, 0x83, 0xAA, 0x7E, 0x80, 0x80, 0, 0, 0,
                        0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 7, 0, 1, 0, 0, 0x81, 202, 0, 3, 0x11, 0x22, 0x33,
                        0x44, 1, 5, 'd', 'R', 'T', 'S', 'P', 0});
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(sr), 44), want);
}

// Runs packets through a fresh channel; its frames.
std::vector<Frame> Depacketise(const std::vector<Bytes>& pkts, bool sdp_sets = false, uint32_t flags = 0,
                       std::string* log = nullptr) {
  Channel ch(0, flags);
  if (sdp_sets) ch.SdpSets();
  testing::internal::CaptureStdout();
  for (const Bytes& p : pkts) ch.Udp(p);
  const std::string out = testing::internal::GetCapturedStdout();
  if (log) *log = out;
  return ch.frames();
}

struct H264Case {
  const char* name;
  std::vector<Bytes> payloads;  // the marker bit: last byte of the name list below
  std::vector<bool> markers;
  bool sdp_sets;
  uint32_t flags;
  std::vector<Frame> want;
};

std::vector<H264Case> H264Cases() {
  const Bytes idr = Slice(5, 60), p1 = Slice(1, 40, 'p'), p2 = Slice(1, 30, 'q'), big = Slice(1, 3000, 'f');
  const std::vector<Bytes> fu = FuA(big, 1200);
  const Bytes sps20 = kSps.substr(0, 20), pps4 = kPps.substr(0, 4);
  return {
      {"SPS, PPS and IDR in separate packets", {kSps, kPps, idr, p1, p2}, {0, 0, 1, 1, 1}, false, 0,
       {{1, 0, kSC + kSps + kSC + kPps + kSC + idr}, {2, 1, kSC + p1}}},
      {"SDP sets before an IDR", {idr, p1, p2}, {1, 1, 1}, true, 0,
       {{1, 0, kSC + kSps + kSC + kPps + kSC + idr}, {2, 1, kSC + p1}}},
      {"FU-A", {kSps, kPps, idr, fu[0], fu[1], fu[2], p1}, {0, 0, 1, 0, 0, 1, 1}, false, 0,
       {{1, 0, kSC + kSps + kSC + kPps + kSC + idr}, {2, 1, kSC + big}}},
      {"STAP-A of 20 and 4 bytes", {Stap({sps20, pps4}), idr, p1}, {0, 1, 1}, false, 0,
       {{1, 0, kSC + sps20 + kSC + pps4 + kSC + idr}}},
      {"STAP-A of three units", {Stap({kSps, kPps, Slice(1, 9)}), idr, p1}, {0, 1, 1}, false, 0,
       {{1, 0, kSC + kSps + kSC + kPps + kSC + idr}}},
      {"no marker", {kSps, kPps, idr, p1, p2, kSps}, {0, 0, 0, 0, 0, 0}, false, 0, {}},
      {"NAL type 25 keeps its marker", {kSps, kPps, idr, B({0x19, 1, 2}), p1, p2}, {0, 0, 0, 1, 1, 1}, false, 0,
       {{1, 0, kSC + kSps + kSC + kPps + kSC + idr}, {2, 1, kSC + p1}}},
      {"key frames only", {kSps, kPps, idr, p1, p2, kSps, kPps, idr, p1}, {0, 0, 1, 1, 1, 0, 0, 1, 1}, false,
       kIpCamFlagKeyOnly,
       {{1, 0, kSC + kSps + kSC + kPps + kSC + idr}, {-1, 1, kSC + p1}, {-1, 2, kSC + p2},
        {1, 3, kSC + kSps + kSC + kPps + kSC + idr}}},
  };
}

std::vector<Bytes> Packets(const H264Case& c, Extras x = {}) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < c.payloads.size(); ++i)
    out.push_back(Rtp(static_cast<uint16_t>(1 + i), c.markers[i], c.payloads[i], x));
  return out;
}

TEST(RtpH264, PacketsIntoFrames) {
  for (const H264Case& c : H264Cases()) {
    SCOPED_TRACE(c.name);
    std::string log;
    EXPECT_EQ(Depacketise(Packets(c), c.sdp_sets, c.flags, &log), c.want);
    if (std::string(c.name).find("25") != std::string::npos) {
      EXPECT_NE(log.find("Others H264 nal_type=25 ch=3"), std::string::npos) << log;
    }
  }
}

TEST(RtpH264, CsrcListExtensionAndPaddingGiveTheSameFrames) {
  for (const Extras& x : {Extras{2, -1, 0}, Extras{0, 3, 0}, Extras{0, -1, 5}, Extras{15, 1, 255}}) {
    for (const H264Case& c : H264Cases()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Depacketise(Packets(c, x), c.sdp_sets, c.flags), c.want);
    }
  }
}

TEST(RtpH264, TheSpsGivesThePictureSize) {
  Channel ch;
  testing::internal::CaptureStdout();
  ch.Udp(Rtp(1, false, kSps));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ch.video().view.width, 640);
  EXPECT_EQ(ch.video().view.height, 480);
  EXPECT_EQ(ch.video().view.param[0], 640);
  EXPECT_EQ(ch.video().view.param[1], 480);
  EXPECT_NE(log.find("ch03 (width, height, fps, profile_idc) = (640, 480, "), std::string::npos) << log;
}

int g_motion_events = 0;
int CountMotion(int) { return ++g_motion_events, 0; }

// A camera of model 3 reports motion windows in SEI units: the getter hands
// each one on, and the pictures still complete.
TEST(RtpH264, SeiUnitsReachTheMotionCheck) {
  Channel ch;
  ch.ctx()->cfg->flags = (ch.ctx()->cfg->flags & 0x00FFFFFFu) | 3u << 24;
  RTSP_EventOps()->DVR_SetIpcamEvent = CountMotion;
  g_motion_events = 0;
  Bytes sei = B({0x06, 0x05, 0x40}) + Bytes(16, '\xAA') + B({1, 2, 3, 4}) + "M0:0M1:1";
  ch.Udp(Rtp(1, false, kSps));
  ch.Udp(Rtp(2, false, kPps));
  ch.Udp(Rtp(3, false, sei));
  ch.Udp(Rtp(4, true, Slice(5, 40)));
  EXPECT_EQ(g_motion_events, 1);
  ch.Udp(Rtp(5, false, sei));
  ch.Udp(Rtp(6, true, Slice(1, 20)));
  EXPECT_EQ(g_motion_events, 2);
  ch.Udp(Rtp(7, true, Slice(1, 20)));
  ASSERT_EQ(ch.frames().size(), 2u);
  EXPECT_EQ(ch.frames()[0].kind, 1);
  RTSP_ResetEventOps();
}

TEST(RtpH264, MalformedStapAAndShortPacketsAreRefused) {
  Channel ch;
  struct Case {
    const char* name;
    Bytes payload;
    int rc;
  } cases[] = {
      {"first unit past the end", B({0x18, 0, 30}) + Bytes(10, 'a'), -1},
      {"second unit past the end", B({0x18, 0, 2, 0x67, 1, 0, 9, 0x68}), -1},
      {"second size cut", B({0x18, 0, 2, 0x67, 1, 0}), -1},
      {"units over 1450 bytes", Stap({Slice(1, 1000), Slice(1, 500)}), -1},
      {"zero-length unit", B({0x18, 0, 0, 0, 1, 0x41}), -1},
      {"FU-A without its header", B({0x7C}), 0},
  };
  testing::internal::CaptureStdout();
  uint16_t seq = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes p = Rtp(seq++, true, c.payload);
    EXPECT_EQ(RTSP_GetH264InRTPPacket(reinterpret_cast<const uint8_t*>(p.data()), static_cast<int>(p.size()),
                                      ch.ctx(), &ch.video()),
              c.rc);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ch.video().view.head, nullptr);
}

// An open picture that outgrows the receive buffer is dropped, and the
// stream starts again at the next key frame.
TEST(RtpH264, APictureThatNeverEndsIsDroppedBeforeItWrapsOntoItself) {
  Channel ch;
  testing::internal::CaptureStdout();
  uint16_t seq = 1;
  ch.Udp(Rtp(seq++, false, kSps));
  const Bytes chunk = Slice(1, 9000, 'w');
  for (int i = 0; i < kRtspVideoRingSize / 9000 + 5; ++i) ch.Udp(Rtp(seq++, false, chunk));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("overruns the receive buffer"), std::string::npos);
  EXPECT_TRUE(ch.frames().empty());
  EXPECT_EQ(ch.video().rtp.wait_key, 1u);
  testing::internal::CaptureStdout();
  ch.Udp(Rtp(seq++, true, Slice(1, 10)));
  ch.Udp(Rtp(seq++, true, kSps));
  ch.Udp(Rtp(seq++, true, Slice(1, 10)));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(ch.frames().empty());
  // Until the key frame only skipped pictures, none longer than the buffer.
  for (size_t i = 0; i + 1 < ch.frames().size(); ++i) {
    EXPECT_EQ(ch.frames()[i].kind, -1);
    EXPECT_LT(ch.frames()[i].bytes.size(), static_cast<size_t>(kRtspVideoRingSize));
  }
  EXPECT_EQ(ch.frames().back(), (Frame{1, ch.frames().back().serial, kSC + kSps}));
}

// The interleaved stream of a key picture (FU-A fragments of 1,400 bytes)
// and P pictures, with a sender report on channel 1 between them.
std::vector<Bytes> StreamPackets() {
  std::vector<Bytes> pkts = {Rtp(1, false, kSps), Rtp(2, false, kPps)};
  uint16_t seq = 3;
  const std::vector<Bytes> fu = FuA(Slice(5, 6000, 'k'), 1386);
  for (size_t i = 0; i < fu.size(); ++i) pkts.push_back(Rtp(seq++, i + 1 == fu.size(), fu[i]));
  for (int i = 0; i < 6; ++i) pkts.push_back(Rtp(seq++, true, Slice(1, 100 + 97 * static_cast<size_t>(i), 'a' + i)));
  return pkts;
}
const Bytes kSenderReport = B({0x80, 200, 0, 6, 0x11, 0x22, 0x33, 0x44, 0xE0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 1,
                               0, 0, 0, 9, 0, 0, 0, 99});

std::vector<Frame> Direct(const std::vector<Bytes>& pkts) {
  Channel ch;
  testing::internal::CaptureStdout();
  for (const Bytes& p : pkts) ch.Udp(p);
  testing::internal::GetCapturedStdout();
  return ch.frames();
}

Bytes Stream(const std::vector<Bytes>& pkts) {
  Bytes s;
  for (size_t i = 0; i < pkts.size(); ++i) {
    s += Interleave(0, pkts[i]);
    if (i == 3) s += Interleave(1, kSenderReport);
  }
  return s;
}

// Feeds the stream in blocks: the first of first bytes, then of block bytes.
std::vector<Frame> Blocks(const Bytes& s, size_t first, size_t block, uint32_t* packets = nullptr,
                          bool quiet = true) {
  Channel ch(1, 0, 1 << 16);
  if (quiet) testing::internal::CaptureStdout();
  for (size_t at = 0; at < s.size();) {
    const size_t n = std::min(at == 0 ? first : block, s.size() - at);
    ch.Tcp(s.substr(at, n));
    at += n;
  }
  if (quiet) testing::internal::GetCapturedStdout();
  if (packets) *packets = ch.video().n_packets;
  return ch.frames();
}

TEST(RtpInterleaved, TheSameFramesWhereverTheBlocksAreCut) {
  const std::vector<Bytes> pkts = StreamPackets();
  const std::vector<Frame> want = Direct(pkts);
  ASSERT_EQ(want.size(), 6u);
  const Bytes s = Stream(pkts);
  uint32_t packets = 0;
  EXPECT_EQ(Blocks(s, s.size(), 4096, &packets), want);
  EXPECT_EQ(packets, pkts.size()) << "the sender report on channel 1 is skipped";
  // Later blocks begin at cut + 4,096 k, so these cuts give every alignment.
  testing::internal::CaptureStdout();
  size_t differ = 0;
  for (size_t cut = 1; cut <= 4096; ++cut)
    if (Blocks(s, cut, 4096, nullptr, false) != want && !differ) differ = cut;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(differ, 0u) << "a first block of " << differ << " bytes";
  for (size_t block : {1u, 2u, 3u, 5u, 1399u}) EXPECT_EQ(Blocks(s, block, block), want) << "blocks of " << block;
}

TEST(RtpInterleaved, EdgesOfBlocks) {
  const std::vector<Bytes> pkts = StreamPackets();
  const std::vector<Frame> want = Direct(pkts);
  const Bytes s = Stream(pkts);
  // A 1,400-byte packet that starts 100 bytes before a block's end.
  const size_t at = s.find(Interleave(0, pkts[3]));
  ASSERT_EQ(pkts[3].size(), 1400u);
  EXPECT_EQ(Blocks(s, at + 100, 4096), want);
  // "$" and its channel byte at a block's end.
  EXPECT_EQ(Blocks(s, at + 2, 4096), want);
  // A packet of 5,000 bytes is counted off, and the next one is found.
  Bytes with_long = s;
  with_long.insert(at, Interleave(0, Rtp(3, true, Slice(1, 4988, 'L'))));
  uint32_t packets = 0;
  EXPECT_EQ(Blocks(with_long, 1000, 4096, &packets), want);
  EXPECT_EQ(packets, pkts.size());
  // Bytes out of step before a header are skipped.
  EXPECT_EQ(Blocks("RTSP/1.0 200 OK\r\n\r\n$\x07" + s, 4096, 4096), want);
}

// Every prefix of every packet: nothing read outside it.
TEST(RtpIntake, EveryPrefixOfEveryPacketStaysInsideIt) {
  std::vector<Bytes> pkts = StreamPackets();
  for (const H264Case& c : H264Cases())
    for (const Extras& x : {Extras{}, Extras{3, 2, 7}})
      for (const Bytes& p : Packets(c, x)) pkts.push_back(p);
  Channel ch;
  Channel tcp(1);
  testing::internal::CaptureStdout();
  for (const Bytes& p : pkts) {
    for (size_t n = 0; n < p.size(); ++n) {
      // A copy of exactly n bytes, so the sanitizer sees any read past it.
      std::vector<uint8_t> cut(p.begin(), p.begin() + static_cast<long>(n));
      const uint32_t before = ch.video().n_packets;
      ch.Udp(Bytes(cut.begin(), cut.end()));
      if (n < 12) {
        EXPECT_EQ(ch.video().n_packets, before) << "a packet of " << n << " bytes";
      }
      RTSP_GetH264InRTPPacket(cut.data(), static_cast<int>(n), ch.ctx(), &ch.video());
      RTSP_CheckRTPHeader(cut.data(), static_cast<int>(n), &ch.video());
      tcp.Tcp(Interleave(0, Bytes(cut.begin(), cut.end())));
    }
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace rtp_intake_test
