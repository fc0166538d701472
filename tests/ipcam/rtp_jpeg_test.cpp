// RFC 2435 tables and the JPEG header a receiver rebuilds: Q factors,
// their reverse lookup, the segments, and a header that a real decoder
// takes in front of entropy-coded data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ipcam/rtp_jpeg.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_recv.h"

namespace rtp_jpeg_test {

using Table = std::vector<uint8_t>;

// Returns the luma table first and the chroma table second, 64 entries each. Being a pair of
// vectors, two results compare with EXPECT_EQ directly.
std::pair<Table, Table> Tables(int q) {
  Table l(64), c(64);
  RTP_MakeJpegQTables(q, l.data(), c.data());
  return {l, c};
}

TEST(RtpJpegTables, QFactors) {
  const auto [l50, c50] = Tables(50);
  // Q 50 is the base tables themselves (zigzag order).
  EXPECT_EQ(Table(l50.begin(), l50.begin() + 8), (Table{16, 11, 12, 14, 12, 10, 16, 14}));
  EXPECT_EQ(l50[63], 99);
  EXPECT_EQ(Table(c50.begin(), c50.begin() + 8), (Table{17, 18, 18, 24, 21, 24, 47, 26}));
  EXPECT_EQ(c50[63], 99);
  const auto [l1, c1] = Tables(1);
  EXPECT_EQ(l1[0], 255);  // 50 x 16 is cut to 255
  // A Q outside 1 to 99 takes the nearest end of the range, so 0 gives the tables of 1 and 150
  // those of 99.
  EXPECT_EQ(Tables(0), Tables(1));
  EXPECT_EQ(Tables(150), Tables(99));
  const auto [l99, c99] = Tables(99);
  EXPECT_EQ(l99[0], 1);  // 2 x 16 / 100 rounds to 0, raised to 1
  // Scaling rounds to nearest: 99 x 2 = 198, plus 50, divided by 100 gives 2, where plain
  // truncation would give 1.
  EXPECT_EQ(c99[63], 2);
}

// Both tables have to come from the same Q. Luma of 75 beside chroma of 50 gives 256, the answer
// for no match. Q 0 and Q 1 make equal tables, and the lower of the two is expected back.
TEST(RtpJpegTables, FindQ) {
  struct Case {
    Table l, c;
    int want;
  } cases[] = {
      {Tables(1).first, Tables(1).second, 0},
      {Tables(75).first, Tables(75).second, 75},
      {Tables(99).first, Tables(99).second, 99},
      {Tables(75).first, Tables(50).second, 256},
      {Table(64, 7), Table(64, 7), 256},
  };
  for (const Case& c : cases) EXPECT_EQ(RTP_FindJpegQ(c.l.data(), c.c.data()), c.want);
}

// The position of marker m (FF m) in h, or npos.
size_t Find(const std::string& h, int m) { return h.find(std::string{'\xFF', static_cast<char>(m)}); }

// Width and height count blocks of 8 pixels, so 80 x 60 stands for 640 x 480. The buffer starts at
// the largest header size and is then cut to the length the builder returns.
std::string Header(int type, int w8, int h8, int q, int interval) {
  const auto [l, c] = Tables(q);
  std::string out(kJpegHeaderMax, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  out.resize(static_cast<size_t>(RTP_MakeJpegHeader(p, type, w8, h8, l.data(), c.data(), interval)));
  return out;
}

TEST(RtpJpegHeader, SegmentsForTypeSizeAndRestartInterval) {
  struct Case {
    int type, interval;
    int sampling;
    bool dri;
  } cases[] = {{1, 0, 0x22, false}, {0, 0, 0x21, false}, {65, 10, 0x22, true}, {64, 3, 0x21, true}};
  // The low bit of the type picks the luma sampling byte, 0x22 (4:2:0) for 1 and 65, 0x21 (4:2:2)
  // for 0 and 64. Types from 64 up also carry a restart interval.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string h = Header(c.type, 80, 60, 50, c.interval);
    // 605 is SOI 2, two DQT of 69, SOF 19, four Huffman segments (33 + 183 for luma and again for
    // chroma) and SOS 14. A DRI segment adds 6.
    EXPECT_EQ(h.size(), 605u + (c.dri ? 6 : 0));
    EXPECT_EQ(h.substr(0, 2), "\xFF\xD8");
    const size_t sof = Find(h, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    // Height comes before width: 01 E0 is 480 and 02 80 is 640. The explicit lengths keep the zero
    // bytes, at which a plain literal would end.
    EXPECT_EQ(h.substr(sof, 19), std::string("\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80\x03\x01", 11) +
                                     static_cast<char>(c.sampling) + std::string("\x00\x02\x11\x01\x03\x11\x01", 7));
    const size_t dri = Find(h, 0xDD);
    if (c.dri) {
      ASSERT_NE(dri, std::string::npos);
      EXPECT_EQ(h.substr(dri, 6), std::string("\xFF\xDD\x00\x04\x00", 5) + static_cast<char>(c.interval));
    } else {
      EXPECT_EQ(dri, std::string::npos);
    }
    const auto [l, ch] = Tables(50);
    const size_t dqt = Find(h, 0xDB);
    // The length 0x43 = 67 counts its own two bytes, the table id and 64 entries. The search stops
    // at the first DQT, which must be luma, id 0.
    EXPECT_EQ(h.substr(dqt, 5), std::string("\xFF\xDB\x00\x43\x00", 5));
    EXPECT_EQ(h.substr(dqt + 5, 64), std::string(l.begin(), l.end()));
    // The SOS segment must close the header, because the entropy-coded data is appended right
    // behind it.
    EXPECT_EQ(h.substr(h.size() - 14), std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14));
    RTSP_StreamRecord st{};
    // Parsing starts one byte past the FF, on the marker code C0 itself.
    ASSERT_EQ(RTSP_ParseVideoHeader(1, reinterpret_cast<const uint8_t*>(h.data()) + sof + 1,
                                    static_cast<int>(h.size() - sof - 1), &st),
              0);
    EXPECT_EQ(st.view.width, 640);
    EXPECT_EQ(st.view.height, 480);
  }
}

std::string Slurp(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

// A picture from ffmpeg (standard Huffman tables, 4:2:0): its entropy-coded
// data behind our header with its own tables decodes to the same pixels.
TEST(RtpJpegHeader, ARealDecoderTakesTheHeader) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  char dir[] = "/tmp/dvrtest-jpegXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  struct Cleanup {
    std::string d;
    // Runs on the early returns of failed ASSERTs too, so the directory goes away on every path
    // from here on.
    ~Cleanup() { (void)!system(("rm -rf " + d).c_str()); }
  } cleanup{d};
  const std::string make = "ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240 -frames:v 1 -c:v mjpeg "
                           "-huffman default -pix_fmt yuvj420p -y " + d + "/in.jpg";
  ASSERT_EQ(system(make.c_str()), 0);
  const std::string in = Slurp(d + "/in.jpg");
  // Its two DQT tables and the scan data.
  Table tab[2];
  // Walks the segments from behind the SOI. A segment's length counts its own two bytes but not
  // the two marker bytes, hence the step of 2 + len.
  for (size_t i = 2; i + 4 < in.size();) {
    const int m = static_cast<uint8_t>(in[i + 1]);
    const size_t len = static_cast<uint8_t>(in[i + 2]) << 8 | static_cast<uint8_t>(in[i + 3]);
    // One DQT segment may hold several tables, each an id byte and 64 entries, so the walk inside
    // it goes in steps of 65.
    if (m == 0xDB)
      for (size_t at = i + 4; at + 65 <= i + 2 + len; at += 65)
        tab[in[at] & 1] = Table(in.begin() + static_cast<long>(at) + 1, in.begin() + static_cast<long>(at) + 65);
    if (m == 0xDA) {
      ASSERT_EQ(tab[0].size(), 64u);
      if (tab[1].empty()) tab[1] = tab[0];  // ffmpeg quantises all three components with table 0
      std::string out(kJpegHeaderMax, '\0');
      out.resize(static_cast<size_t>(RTP_MakeJpegHeader(reinterpret_cast<uint8_t*>(out.data()), 1, 40, 30,
                                                         tab[0].data(), tab[1].data(), 0)));
      out += in.substr(i + 2 + len);  // the scan data and the EOI
      FILE* f = fopen((d + "/rtp.jpg").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fwrite(out.data(), 1, out.size(), f);
      fclose(f);
      break;
    }
    i += 2 + len;
  }
  // The two %s stay in the string as a format and are filled with the same name below, once for
  // the input and once for the output.
  const std::string decode = "ffmpeg -loglevel error -i " + d + "/%s.jpg -f rawvideo -pix_fmt yuv420p -y " + d +
                             "/%s.yuv";
  for (const char* n : {"in", "rtp"}) {
    char cmd[512];
    snprintf(cmd, sizeof cmd, decode.c_str(), n, n);
    ASSERT_EQ(system(cmd), 0) << n;
  }
  const std::string a = Slurp(d + "/in.yuv"), b = Slurp(d + "/rtp.yuv");
  EXPECT_EQ(a.size(), 320u * 240 * 3 / 2);
  // Compared as a bool so that a mismatch doesn't print two binary pictures of 115200 bytes.
  EXPECT_TRUE(a == b) << "the pictures differ";
}

}  // namespace rtp_jpeg_test
