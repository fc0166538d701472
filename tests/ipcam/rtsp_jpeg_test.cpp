// Motion JPEG over RTP (RFC 2435) into frames, packets built by hand: the
// rebuilt header, in-band tables, restart intervals, fragment gaps, the
// EOI of a picture that ends at the marker, and malformed headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipcam/rtp_jpeg.h"
#include "ipcam/rtsp_jpeg.h"
#include "rtp_fixture.h"

namespace rtsp_jpeg_test {

using namespace rtpfix;

// Builds RTP JPEG payloads by hand, runs them through the receive code and compares the resulting
// frames with expected bytes. Jpeg makes a payload and Header makes the JPEG header expected for
// it, so an expected frame is a Header, the fragment data and one EOI. The same Cases serve the
// comparison, which goes through Reassemble, and a run over the prefixes of their packets. The
// JpegBytes tests leave RTP out and pass blocks of raw JPEG bytes, with or without part headers,
// where pictures are found by SOI and EOI. Receiver state lives per channel number, so Reassemble
// clears it before the first packet.
const Bytes kEoi = B({0xFF, 0xD9});

// An RFC 2435 payload; tables go in for Q 128 and above at offset 0.
Bytes Jpeg(int type, int q, int w8, int h8, uint32_t off, const Bytes& data, int interval = 0,
           const Bytes& tables = {}) {
  // The fragment offset is 24 bits, high byte first, after one type-specific byte: 1400 goes out
  // as 00 05 78. Width and height are in units of 8 pixels.
  Bytes p = B({0, static_cast<int>(off >> 16 & 0xFF), static_cast<int>(off >> 8 & 0xFF), static_cast<int>(off & 0xFF),
               type, q, w8, h8});
  // The restart header stands between the main header and the tables, so it has to be appended
  // before them.
  if (type >= 64 && type <= 127) p += B({interval >> 8, interval & 0xFF, 0xFF, 0xFF});
  // The length field follows the size of tables, so a case can send 64 bytes, half of what two
  // tables need, under a field that agrees with them.
  if (q >= 128 && off == 0)
    p += B({0, 0, static_cast<int>(tables.size() >> 8), static_cast<int>(tables.size() & 0xFF)}) + tables;
  return p + data;
}

// Calls RTP_MakeJpegHeader from the code under test, so a comparison checks which type, size,
// tables and interval the receiver took from the packet.
Bytes Header(int type, int w8, int h8, int q, int interval = 0, const Bytes& tables = {}) {
  uint8_t l[64], c[64];
  // Two tables of 64 bytes, luma first and chroma second, replace those computed from q. That is
  // why callers with tables can pass q as 0.
  if (tables.size() >= 128) {
    memcpy(l, tables.data(), 64);
    memcpy(c, tables.data() + 64, 64);
  } else {
    RTP_MakeJpegQTables(q, l, c);
  }
  // The buffer starts at the largest header size and is then cut to the length the maker returns.
  Bytes out(kJpegHeaderMax, '\0');
  out.resize(static_cast<size_t>(
      RTP_MakeJpegHeader(reinterpret_cast<uint8_t*>(out.data()), type, w8, h8, l, c, interval)));
  return out;
}

// payloads and markers run in parallel and need the same length. A Frame in want lists kind,
// serial and bytes.
struct Case {
  const char* name;
  std::vector<Bytes> payloads;
  std::vector<bool> markers;
  bool use_marker;
  std::vector<Frame> want;
};

std::vector<Case> Cases() {
  const Bytes d1(1400, 'a'), d2(700, 'b'), e(300, 'e');
  // The two tables hold different values, 3 and 5, so exchanging them would change the expected
  // header.
  Bytes tables(64, 3);
  tables += Bytes(64, 5);
  // In the lost-fragment case the frame that survives has serial 2, so the abandoned picture has
  // used up serial 1. The malformed payloads use up none: the good picture after them still gets
  // serial 1. Those six are a main header of 7 bytes instead of 8, a zero width, a zero height, a
  // 64-byte table set, a 100-byte table field with only 8 bytes behind it, and a restart header
  // cut after 2 of its 4 bytes.
  return {
      {"type 1, Q 50, 640 x 480 in two fragments gets its EOI", {Jpeg(1, 50, 80, 60, 0, d1), Jpeg(1, 50, 80, 60, 1400, d2)},
       {false, true}, false, {{1, 1, Header(1, 80, 60, 50) + d1 + d2 + kEoi}}},
      {"an EOI sent ends the picture and is not doubled",
       {Jpeg(1, 50, 80, 60, 0, d1), Jpeg(1, 50, 80, 60, 1400, d2 + kEoi), Jpeg(1, 50, 80, 60, 0, e)},
       {false, false, true}, false,
       {{1, 1, Header(1, 80, 60, 50) + d1 + d2 + kEoi}, {1, 2, Header(1, 80, 60, 50) + e + kEoi}}},
      {"Q 255 uses the tables of the packet", {Jpeg(1, 255, 40, 30, 0, e, 0, tables)}, {true}, false,
       {{1, 1, Header(1, 40, 30, 0, 0, tables) + e + kEoi}}},
      {"type 65 with restart interval 10", {Jpeg(65, 75, 40, 30, 0, e, 10)}, {true}, false,
       {{1, 1, Header(65, 40, 30, 75, 10) + e + kEoi}}},
      {"a lost fragment skips the rest of the picture",
       {Jpeg(1, 50, 80, 60, 0, d1), Jpeg(1, 50, 80, 60, 1400, d1), Jpeg(1, 50, 80, 60, 4200, d2),
        Jpeg(1, 50, 80, 60, 0, e)},
       {false, false, true, true}, false, {{1, 2, Header(1, 80, 60, 50) + e + kEoi}}},
      {"malformed headers are dropped",
       {B({0, 0, 0, 0, 1, 50, 80}), Jpeg(1, 50, 0, 60, 0, e), Jpeg(1, 50, 80, 0, 0, e),
        Jpeg(1, 255, 80, 60, 0, e, 0, Bytes(64, 1)), Jpeg(1, 255, 80, 60, 0, {}, 0, Bytes(100, 1)).substr(0, 20),
        Jpeg(65, 50, 80, 60, 0, {}, 10).substr(0, 10), Jpeg(1, 50, 80, 60, 0, e)},
       {true, true, true, true, true, true, true}, false, {{1, 1, Header(1, 80, 60, 50) + e + kEoi}}},
      {"marker framing cuts after the last EOI", {Jpeg(1, 50, 80, 60, 0, d1), Jpeg(1, 50, 80, 60, 1400, d2 + kEoi + B({1, 2}))},
       {false, true}, true, {{1, 1, Header(1, 80, 60, 50) + d1 + d2 + kEoi}}},
  };
}

std::vector<Frame> Reassemble(const Case& c, std::string* log = nullptr, RTSP_StreamRecord* out = nullptr) {
  Channel ch;
  ch.Variant(1);
  *RTSP_JpegChannel(3) = tRtspJpegChannel{};
  ch.video().use_marker = c.use_marker;
  testing::internal::CaptureStdout();
  // Sequence numbers run from 1 without a hole, so a missing fragment shows only in the fragment
  // offsets.
  for (size_t i = 0; i < c.payloads.size(); ++i)
    ch.Udp(Rtp(static_cast<uint16_t>(i + 1), c.markers[i], c.payloads[i]));
  const std::string s = testing::internal::GetCapturedStdout();
  if (log) *log = s;
  // Only the four size values are copied out, because ch ends with this function.
  if (out) {
    out->view.width = ch.video().view.width;
    out->view.height = ch.video().view.height;
    out->view.param[0] = ch.video().view.param[0];
    out->view.param[1] = ch.video().view.param[1];
  }
  return ch.frames();
}

TEST(RtpJpeg, PacketsIntoFrames) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string log;
    RTSP_StreamRecord st{};
    EXPECT_EQ(Reassemble(c, &log, &st), c.want);
    // Two fragments of 1400 bytes make 2800 the next offset, but 4200 arrives.
    if (std::string(c.name).find("lost fragment") != std::string::npos) {
      EXPECT_NE(log.find("Discont off_t : ch03 (2800 <-> 4200) [0 1]"), std::string::npos) << log;
    }
    if (std::string(c.name).find("640") != std::string::npos) {
      EXPECT_EQ(st.view.width, 640);
      EXPECT_EQ(st.view.height, 480);
      // The ring feed stores nothing of a stream without them.
      EXPECT_EQ(st.view.param[0], 640);
      EXPECT_EQ(st.view.param[1], 480);
    }
  }
}

TEST(RtpJpeg, EveryPrefixStaysInsideIt) {
  Channel ch;
  ch.Variant(1);
  testing::internal::CaptureStdout();
  for (const Case& c : Cases())
    for (const Bytes& pl : c.payloads) {
      const Bytes p = Rtp(1, true, pl);
      // n includes both 0 and the full length. Each prefix gets its own vector of exactly n bytes,
      // so a memory checker can see a read past it. No result is compared, and ch carries its
      // state from one prefix to the next.
      for (size_t n = 0; n <= p.size(); ++n) {
        std::vector<uint8_t> cut(p.begin(), p.begin() + static_cast<long>(n));
        RTSP_GetJpgInRTPPacket(cut.data(), static_cast<int>(n), ch.ctx(), &ch.video());
      }
    }
  testing::internal::GetCapturedStdout();
}

TEST(RtpJpeg, ParseHeader) {
  Bytes tables(64, 3);
  tables += Bytes(64, 5);
  // The payload position counts from the packet's start: 12 bytes of RTP header and 8 of JPEG
  // header give 20. A restart header adds 4, and the tables add 4 for their own header and 128 of
  // data, which gives 156.
  struct HeaderCase {
    Bytes payload;
    int want_off, want_payload;
    Bytes want_hdr;
  } cases[] = {
      {Jpeg(1, 50, 80, 60, 0, B({9})), 0, 20, Header(1, 80, 60, 50)},
      {Jpeg(65, 255, 40, 30, 0, B({9}), 10, tables), 0, 24 + 4 + 128, Header(65, 40, 30, 0, 10, tables)},
      {Jpeg(1, 255, 80, 60, 1400, B({9})), 1400, 20, {}},
      {Jpeg(1, 255, 80, 60, 0, B({9}), 0, Bytes(64, 1)), -1, 0, {}},
      {Jpeg(1, 50, 0, 60, 0, B({9})), -1, 0, {}},
  };
  for (const HeaderCase& c : cases) {
    const Bytes p = Rtp(1, true, c.payload);
    std::vector<uint8_t> pkt(p.begin(), p.end());
    int at = -1;
    tRtpJpegWork w{};
    EXPECT_EQ(RTSP_ParseJpegRTPHeader(12, pkt.data(), static_cast<int>(pkt.size()), &at, &w), c.want_off);
    if (c.want_off < 0) continue;
    EXPECT_EQ(at, c.want_payload);
    // The fragment at offset 1400 has Q 255 but no tables, so no header is expected from it and
    // the comparison is left out.
    if (!c.want_hdr.empty()) {
      EXPECT_EQ(Bytes(reinterpret_cast<const char*>(w.hdr), static_cast<size_t>(w.hdr_len)), c.want_hdr);
    }
  }
}

TEST(JpegBytes, PicturesSplitAtSoiAndEoi) {
  // pic has 104 bytes, with the FF of its EOI at index 102 and the D9 at 103. Cutting at 102 and
  // 103 therefore puts the two marker bytes into different blocks.
  const Bytes pic = B({0xFF, 0xD8}) + Bytes(100, 'j') + kEoi, pic2 = B({0xFF, 0xD8}) + Bytes(50, 'k') + kEoi;
  struct BytesCase {
    const char* name;
    std::vector<Bytes> blocks;
    std::vector<Frame> want;
  } cases[] = {
      {"two pictures in one block, bytes between discarded", {B({1, 2}) + pic + B({0xFF, 3}) + pic2}, {{1, 1, pic}, {1, 2, pic2}}},
      {"an EOI alone in a 1-byte block after FF", {pic.substr(0, 102), pic.substr(102, 1), B({0xD9})}, {{1, 1, pic}}},
      {"an EOI split across longer blocks", {pic.substr(0, 102), pic.substr(102, 1) + B({0xD9, 7, 7})}, {{1, 1, pic}}},
      {"a picture across three blocks", {pic.substr(0, 30), pic.substr(30, 30), pic.substr(60) + pic2}, {{1, 1, pic}, {1, 2, pic2}}},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    ch.Variant(1);
    testing::internal::CaptureStdout();
    for (const Bytes& b : c.blocks) ch.JpegBytes(b);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ch.frames(), c.want);
  }
}

TEST(JpegBytes, APartsContentLengthIsTheExpectedSizeAndTheSofTheSize) {
  const Bytes pic = Header(1, 80, 60, 50) + Bytes(100, 'j') + kEoi;
  const Bytes blk = "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 12345\r\n\r\n" + pic + "\r\n";
  Channel ch;
  ch.Variant(1);
  ch.Flags(kIpCamFlagPerRequest);
  testing::internal::CaptureStdout();
  // The part announces 12345 bytes but holds a much shorter picture. The picture is still accepted
  // with its real size; the difference is only kept in suppose_size and logged.
  const int n = RTSP_SubGetJpegData(0, reinterpret_cast<const uint8_t*>(blk.data()), static_cast<int>(blk.size()),
                                    ch.ctx(), &ch.video());
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 1);
  auto* f = reinterpret_cast<RTSP_FrameRecord*>(ch.video().view.head);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->suppose_size, 12345);
  EXPECT_EQ(f->node.size, pic.size());
  EXPECT_EQ(f->node.kind, 1);
  EXPECT_NE(log.find("ch03 [1] not match - (suppose_size, size) = (12345, " + std::to_string(pic.size()) + ")"),
            std::string::npos)
      << log;
  EXPECT_EQ(ch.video().view.width, 640);
  EXPECT_EQ(ch.video().view.height, 480);
  testing::internal::CaptureStdout();
  // The frame was examined while still in the list, so the list is emptied here before ch goes
  // away.
  RTSP_FlushFrameList(ch.ctx(), &ch.video());
  testing::internal::GetCapturedStdout();
}

TEST(JpegBytes, EveryPrefixStaysInsideIt) {
  const Bytes blk = "Content-Length: 99\r\n\r\n" + Header(1, 80, 60, 50) + Bytes(10, 'j') + kEoi;
  Channel ch;
  ch.Variant(1);
  ch.Flags(kIpCamFlagPerRequest);
  testing::internal::CaptureStdout();
  for (size_t n = 0; n <= blk.size(); ++n) {
    std::vector<uint8_t> cut(blk.begin(), blk.begin() + static_cast<long>(n));
    RTSP_SubGetJpegData(0, cut.data(), static_cast<int>(n), ch.ctx(), &ch.video());
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace rtsp_jpeg_test
