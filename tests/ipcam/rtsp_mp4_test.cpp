// MPEG-4 video over RTP into frames, packets built by hand: the start-code
// scan (a picture's headers and VOP, the SDP's configuration before key
// pictures without a layer) and the framing by the RTP marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipcam/rtp.h"
#include "ipcam/rtsp_mp4.h"
#include "rtp_fixture.h"

namespace rtsp_mp4_test {

using namespace rtpfix;

// Feeds hand-made MPEG-4 packets and HTTP parts to the receive code and compares the frames with
// expected bytes, kinds and serials. The small builders here are joined into payloads; Packets
// wraps them in RTP and Reassemble runs them through a new channel. Two ways of framing are
// covered. The start-code scan ends a picture when the next one begins, so the last picture sent
// is missing from the expected frames, and its serials start at 0. Marker framing ends a picture
// at the RTP marker, and its serials start at 1. A configuration has to be set before the first
// packet.
const Bytes kVo = B({0, 0, 1, 0x00});
// A 320x240 video object layer as ffmpeg writes it.
const Bytes kVol = B({0, 0, 1, 0x20, 0x00, 0xc4, 0x8d, 0x88, 0x00, 0x55, 0x0a, 0x04, 0x1e, 0x14, 0x43});
// A VOP of coding type t (0 I, 1 P, 2 B) and n bytes.
Bytes Vop(int t, size_t n, char fill = 'v') { return B({0, 0, 1, 0xB6, t << 6}) + Bytes(n, fill); }
// A group-of-VOPs header, which leads a key picture.
const Bytes kGov = B({0, 0, 1, 0xB3, 0x00, 0x16, 0xC7});
// The configuration in two forms. kCfgSc ends in a bare start code prefix, so the three prefix
// bytes of whatever follows must be left out, which is why the expected frames use substr(3).
const Bytes kCfg = kVo + kVol;
const Bytes kCfgSc = kVo + kVol + B({0, 0, 1});

// seqs and markers, when given, need one entry per payload. Packets fills in the defaults when
// they are empty.
struct Mp4Case {
  const char* name;
  std::vector<Bytes> payloads;
  std::vector<int> seqs;  // empty: 1, 2, 3, ...
  Bytes config;
  bool marker_framing;
  std::vector<bool> markers;  // empty: every packet has the marker
  std::vector<Frame> want;
};

std::vector<Mp4Case> Cases() {
  const Bytes i1 = Vop(0, 40, 'i'), p1 = Vop(1, 30, 'p'), p2 = Vop(1, 20, 'q'), b1 = Vop(2, 10, 'b');
  // In the start-code gap case sequence number 3 is missing. The P picture of packet 2 was still
  // open and is lost, and the I-VOP of packet 4 is discarded as the first after the gap. The P of
  // packet 5 comes out with kind -1 because its reference is missing, and packet 6 starts again
  // with a key frame. If packet 4 begins with a group-of-VOPs header instead, that header opens a
  // new picture and the I-VOP is kept. In the marker case the dropped pictures use no serial, so
  // the next I-VOP gets 2.
  return {
      {"video object, layer and I-VOP are one key frame", {kVo + kVol + i1, p1, p2}, {}, {}, false, {},
       {{1, 0, kVo + kVol + i1}, {2, 1, p1}}},
      {"the configuration goes before a headerless I-VOP", {i1, p1, i1, p2}, {}, kCfg, false, {},
       {{1, 0, kCfg + i1}, {2, 1, p1}, {1, 2, kCfg + i1}}},
      {"a configuration ending in a start code is not followed by another", {i1, p1}, {}, kCfgSc, false, {},
       {{1, 0, kCfgSc + i1.substr(3)}}},
      {"a group-of-VOPs header opens the key picture it leads, the configuration in front",
       {i1, p1, kGov + i1, p2}, {}, kCfg, false, {},
       {{1, 0, kCfg + i1}, {2, 1, p1}, {1, 2, kCfg + kGov + i1}}},
      {"a layer in the stream opens its picture and needs no configuration", {kVol + i1, p1, kVol + i1, p2}, {},
       kCfg, false, {}, {{1, 0, kVol + i1}, {2, 1, p1}, {1, 2, kVol + i1}}},
      {"after a gap a header opens the next picture", {i1, p1, kGov + i1, p2}, {1, 2, 4, 5}, kCfg, false, {},
       {{1, 0, kCfg + i1}, {1, 1, kCfg + kGov + i1}}},
      {"an I-VOP without configuration is stored unchanged", {i1, p1}, {}, {}, false, {}, {{1, 0, i1}}},
      {"a B-VOP is kind 3, several pictures in one packet", {i1 + b1 + p1, p2}, {}, {}, false, {},
       {{1, 0, i1}, {3, 1, b1}, {2, 2, p1}}},
      {"bytes before the first picture are discarded", {B({1, 2, 3}) + p1 + i1, p2}, {}, {}, false, {},
       {{2, 0, p1}, {1, 1, i1}}},
      {"a start code split across packets is not recognised", {i1 + B({0, 0}), B({1, 0xB6, 0x40}) + p1, p2},
       {}, {}, false, {},
       {{1, 0, i1 + B({0, 0, 1, 0xB6, 0x40})}, {2, 1, p1}}},
      {"after a gap the next VOP is discarded and P pictures wait for an I", {i1, p1, i1, p2, i1, p1},
       {1, 2, 4, 5, 6, 7}, kCfg, false, {},
       {{1, 0, kCfg + i1}, {-1, 1, p2}, {1, 2, kCfg + i1}}},
      {"marker framing: a picture in two packets, bytes before the video object left out",
       {B({9, 9}) + kVo + kVol + i1, Bytes(50, 'r'), p1},
       {}, {}, true, {false, true, true},
       {{1, 1, kVo + kVol + i1 + Bytes(50, 'r')}, {2, 2, p1}}},
      {"marker framing: after a lost packet pictures are dropped up to an I-VOP",
       {i1, Bytes(5, 'a'), p1, Bytes(5, 'b'), p2, Bytes(5, 'c'), i1},
       {1, 2, 4, 5, 6, 7, 8}, {}, true, {false, true, false, true, false, true, true},
       {{1, 1, i1 + Bytes(5, 'a')}, {1, 2, i1}}},
      {"marker framing: a B-VOP", {i1, b1}, {}, {}, true, {}, {{1, 1, i1}, {3, 2, b1}}},
      {"marker framing: the configuration goes before a headerless I-VOP", {i1, p1, kVo + kVol + i1}, {}, kCfg,
       true, {}, {{1, 1, kCfg + i1}, {2, 2, p1}, {1, 3, kVo + kVol + i1}}},
      {"marker framing: a configuration ending in a start code is not followed by another", {i1}, {}, kCfgSc,
       true, {}, {{1, 1, kCfgSc + i1.substr(3)}}},
      {"marker framing: the configuration goes before a group-of-VOPs header", {kGov + i1}, {}, kCfgSc, true, {},
       {{1, 1, kCfgSc + kGov.substr(3) + i1}}},
  };
}

// x changes only what Rtp puts around the payload, so the expected frames of a case hold for any
// x.
std::vector<Bytes> Packets(const Mp4Case& c, Extras x = {}) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < c.payloads.size(); ++i) {
    // A jump in seqs, such as 2 to 4, is how a case loses a packet; the payload list itself has no
    // gap.
    const int seq = c.seqs.empty() ? static_cast<int>(i) + 1 : c.seqs[i];
    const bool m = c.markers.empty() || c.markers[i];
    out.push_back(Rtp(static_cast<uint16_t>(seq), m, c.payloads[i], x));
  }
  return out;
}

std::vector<Frame> Reassemble(const Mp4Case& c, Extras x = {}, std::string* log = nullptr) {
  Channel ch;
  ch.Variant(0);
  // An empty config means the SDP gave none, so the channel is left without one.
  if (!c.config.empty()) ch.Mp4Config(c.config);
  ch.video().use_marker = c.marker_framing ? 1 : 0;
  testing::internal::CaptureStdout();
  for (const Bytes& p : Packets(c, x)) ch.Udp(p);
  const std::string out = testing::internal::GetCapturedStdout();
  if (log) *log = out;
  return ch.frames();
}

TEST(RtpMp4, PacketsIntoFrames) {
  for (const Mp4Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string log;
    EXPECT_EQ(Reassemble(c, {}, &log), c.want);
    // An I-VOP with no configuration to put in front is still delivered, but the lack of it is
    // logged.
    if (std::string(c.name).find("without configuration") != std::string::npos) {
      EXPECT_NE(log.find("ch03 - Iframe without leading!!"), std::string::npos) << log;
    }
  }
}

TEST(RtpMp4, CsrcListExtensionAndPaddingGiveTheSameFrames) {
  for (const Extras& x : {Extras{2, -1, 0}, Extras{0, 3, 7}}) {
    for (const Mp4Case& c : Cases()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Reassemble(c, x), c.want);
    }
  }
}

TEST(RtpMp4, TheLayerGivesThePictureSize) {
  for (bool marker : {false, true}) {
    Channel ch;
    ch.Variant(0);
    ch.video().use_marker = marker;
    testing::internal::CaptureStdout();
    // One packet is enough for both framings: the size is there as soon as the layer is read, even
    // though the scan has not yet ended the picture.
    ch.Udp(Rtp(1, true, kVo + kVol + Vop(0, 10)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ch.video().view.width, 320);
    EXPECT_EQ(ch.video().view.height, 240);
  }
  // A camera that sends the layer only in the SDP: the size from there.
  for (bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "marker framing" : "start codes");
    Channel ch;
    ch.Variant(0);
    ch.Mp4Config(kCfg);
    ch.video().use_marker = marker;
    testing::internal::CaptureStdout();
    ch.Udp(Rtp(1, true, Vop(0, 10)));
    // The P-VOP ends the key picture for the start-code scan, so both framings have a finished key
    // picture when the size is compared.
    ch.Udp(Rtp(2, true, Vop(1, 10)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ch.video().view.width, 320);
    EXPECT_EQ(ch.video().view.height, 240);
    EXPECT_EQ(ch.video().view.param[0], 320);
    EXPECT_EQ(ch.video().view.param[1], 240);
  }
}

TEST(RtpMp4, AStreamTheSdpDidNotAnnounceAsMpeg4IsDropped) {
  Channel ch;
  ch.Variant(0);
  // Channel 3 is the one ch uses. Giving its parameter sets another codec after Variant(0) makes
  // the two disagree.
  RTSP_GetParamSets(3)->codec = 2;
  testing::internal::CaptureStdout();
  for (int s = 1; s <= 3; ++s) ch.Udp(Rtp(static_cast<uint16_t>(s), true, Vop(0, 20)));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ch.frames().empty());
  // No frame may even be begun in the list, not just none delivered.
  EXPECT_EQ(ch.video().view.head, nullptr);
}

TEST(RtpMp4, APictureThatNeverEndsIsDroppedBeforeItWrapsOntoItself) {
  for (bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "marker framing" : "start-code scan");
    // The ring holds 8192 bytes, while the endless picture has 1005 + 20 * 1000 = 21005, more than
    // twice as much.
    Channel ch(0, 0, 8192);
    ch.Variant(0);
    ch.video().use_marker = marker;
    testing::internal::CaptureStdout();
    uint16_t s = 1;
    ch.Udp(Rtp(s++, false, Vop(0, 1000)));
    for (int i = 0; i < 20; ++i) ch.Udp(Rtp(s++, false, Bytes(1000, 'z')));
    // A complete key picture follows, with its own fill byte. It must be the first frame
    // delivered, so nothing of the endless one may come out before it. The P-VOP after it ends it
    // for the start-code scan.
    ch.Udp(Rtp(s++, true, Vop(0, 100, 'k')));
    ch.Udp(Rtp(s++, true, Vop(1, 10)));
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(ch.frames().empty());
    for (const Frame& f : ch.frames()) EXPECT_LT(f.bytes.size(), 8192u);
    EXPECT_EQ(ch.frames()[0].bytes, Vop(0, 100, 'k'));
  }
}

// Every prefix of every packet and of every payload: nothing read outside it.
TEST(RtpMp4, EveryPrefixStaysInsideIt) {
  for (bool marker : {false, true}) {
    Channel ch;
    ch.Variant(0);
    ch.Mp4Config(kCfgSc);
    ch.video().use_marker = marker;
    testing::internal::CaptureStdout();
    for (const Mp4Case& c : Cases()) {
      // These extras make the RTP header longer than its fixed part, so the prefixes also cut
      // inside the optional fields and the padding.
      for (const Bytes& p : Packets(c, Extras{1, 1, 3})) {
        for (size_t n = 0; n <= p.size(); ++n) {
          // A copy of exactly n bytes, so the sanitizer sees any read past it.
          std::vector<uint8_t> cut(p.begin(), p.begin() + static_cast<long>(n));
          const int len = static_cast<int>(n);
          RTSP_GetMP4InRTPPacket(cut.data(), len, ch.ctx(), &ch.video());
          // The two payload getters receive the same bytes, RTP header included, as if they were
          // picture data. All three calls share ch, so each also starts from what the one before
          // left open.
          RTSP_SubGetMP4Data(0, cut.data(), len, ch.ctx(), &ch.video());
          RTSP_SubGetMP4DataViaMarker(0, cut.data(), len, ch.ctx(), &ch.video());
        }
      }
    }
    testing::internal::GetCapturedStdout();
  }
}

// The length is only what the part promises. Callers may append fewer bytes to leave a part open
// at the end of a block.
Bytes Part(size_t n) {
  return "--myboundary\r\nContent-Type: video/mpeg4\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n";
}

struct HttpCase {
  const char* name;
  std::vector<Bytes> blocks;
  std::vector<Frame> want;
};

TEST(HttpMp4, PartsIntoFrames) {
  // Vop adds 5 bytes to n, so big has exactly 5000 and k has 30.
  const Bytes big = Vop(0, 4995, 'i'), p1 = Vop(1, 118, 'p'), p2 = Vop(1, 40, 'q'), k = Vop(0, 25, 'k');
  // The last picture of each case is not among its expected frames; it only follows the one
  // before. The audio parts have the same Content-Type as the video parts, so what sets them apart
  // is a body without a start code. In the first case 3000 of the 5000 bytes come in one block and
  // the rest in the next, followed directly by another part.
  const HttpCase cases[] = {
      {"5,000 bytes across two blocks, completed at the last byte, CR LF skipped",
       {Part(5000) + big.substr(0, 3000), big.substr(3000) + "\r\n" + Part(p1.size()) + p1 + "\r\n",
        Part(p2.size()) + p2 + "\r\n"},
       {{1, 1, big}, {2, 2, p1}}},
      {"audio parts are skipped, also across blocks",
       {Part(3000) + Bytes(1000, 'a'), Bytes(2000, 'a') + "\r\n" + Part(k.size()) + k + "\r\n",
        Part(8) + "AUDIOxxx\r\n", Part(p2.size()) + p2 + "\r\n", Part(p1.size()) + p1},
       {{1, 1, k}, {2, 2, p2}}},
      {"a negative or oversized length drops the part",
       {"Content-Length: -5\r\n\r\n" + Vop(0, 10) + "\r\n" + Part(k.size()) + k + "\r\n",
        "Content-Length: 99999999999\r\n\r\n" + Vop(1, 10) + "\r\n", Part(p2.size()) + p2},
       {{1, 1, k}}},
      {"a block without a part header is ignored", {Bytes(100, 'z'), Part(k.size()) + k, Part(p2.size()) + p2},
       {{1, 1, k}}},
  };
  for (const HttpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    ch.Variant(0);
    *RTSP_Mp4Channel(3) = tRtspMp4Channel{};
    testing::internal::CaptureStdout();
    for (const Bytes& b : c.blocks) ch.Http(b);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ch.frames(), c.want);
  }
}

TEST(HttpMp4, EveryPrefixOfABlockStaysInsideIt) {
  // The second part promises 3000 bytes but has 105, so the longest prefixes end with a part still
  // open.
  const Bytes blk = Part(30) + Vop(0, 25) + "\r\n" + Part(3000) + Vop(1, 100);
  Channel ch;
  ch.Variant(0);
  testing::internal::CaptureStdout();
  for (size_t n = 0; n <= blk.size(); ++n) {
    *RTSP_Mp4Channel(3) = tRtspMp4Channel{};
    std::vector<uint8_t> cut(blk.begin(), blk.begin() + static_cast<long>(n));
    RTSP_SubGetHttpMP4Data(0, cut.data(), static_cast<int>(n), ch.ctx(), &ch.video());
    // The second call with the same bytes starts from the state the first one left, for example in
    // the middle of a part. The channel state is cleared only before each new prefix.
    RTSP_SubGetHttpMP4Data(0, cut.data(), static_cast<int>(n), ch.ctx(), &ch.video());
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace rtsp_mp4_test
