/*
 * Encodes short test clips with ffmpeg and libx264, then checks the H.264 header parsers against
 * what ffprobe says about the same file. SetUp leaves the encoded stream in bytes_, from which
 * Nals and Unit cut single NAL units. The three Check routines share that data and compare picture
 * size, SEI and slice types. The two plain tests at the end use hand-made bytes and need no
 * encoder.
 */
#include "common/h264_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// The name also selects expected values: "baseline" means profile 66 and P slices, while other
// names mean profile 100 and B slices.
struct Stream {
  const char* name;
  std::vector<std::string> x264_args;
  int width, height;
};

// 1080 is not a multiple of the 16-pixel macroblock, so that stream codes 1088 lines and crops 8.
// The interlaced one has the SPS count its height in field units.
const Stream kStreams[] = {
    {"baseline", {"-profile:v", "baseline", "-s", "1280x720"}, 1280, 720},
    {"high", {"-profile:v", "high", "-s", "1920x1080", "-bf", "3"}, 1920, 1080},
    {"interlaced", {"-profile:v", "high", "-s", "720x576", "-flags", "+ildct+ilme", "-x264-params",
                    "interlaced=1"}, 720, 576},
};

class H264 : public ::testing::TestWithParam<Stream> {
 protected:
  void SetUp() override {
    const Stream& s = GetParam();
    path_ = dir_ / (std::string(s.name) + ".h264");
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=rate=25:size=" + std::to_string(s.width) + "x" +
                                         std::to_string(s.height),
                                     "-frames:v", "12", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "6"};
    // The stream's own options must stand before the output path, because ffmpeg applies options
    // to the file that follows them.
    argv.insert(argv.end(), s.x264_args.begin(), s.x264_args.end());
    argv.insert(argv.end(), {"-f", "h264", path_});
    auto r = testutil::Run(argv, {}, 120000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string data = testutil::ReadFile(path_);
    bytes_.assign(data.begin(), data.end());
  }

  std::string Probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path_);
    auto r = testutil::Run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // Every NAL unit: offset of its start code and its type.
  std::vector<std::pair<int, int>> Nals() {
    std::vector<std::pair<int, int>> out;
    int pos = 0, type = 0;
    // The parser's offset is relative to pos, so pos is added back: a hit at 20 with pos 4 is
    // stored as 24. Stepping 4 past the hit keeps the same start code from being found again.
    for (int off; (off = COM_FindH264NAL(bytes_.data() + pos, static_cast<int>(bytes_.size()) - pos, &type)) >= 0;) {
      out.emplace_back(pos + off, type);
      pos += off + 4;
    }
    return out;
  }

  // The unit starting at start, up to the next 3-byte start code, trailing zeros dropped.
  std::vector<uint8_t> Unit(int start) {
    auto begin = bytes_.begin() + start;
    static const uint8_t kCode[] = {0, 0, 1};
    // Searching from begin + 4 skips the unit's own start code. If the next code has 4 bytes, the
    // match lands on its second zero, and the loop below drops the first.
    auto end = std::search(begin + 4, bytes_.end(), kCode, kCode + 3);
    while (end > begin && end[-1] == 0) --end;
    return {begin, end};
  }

  testutil::TempDir dir_;
  std::string path_;
  std::vector<uint8_t> bytes_;

  void CheckSps();
  void CheckSei();
  void CheckSlices();
};

// One stream per test: making it is the slow part.
TEST_P(H264, HeadersAgreeWithFfprobe) {
  // A failed ASSERT leaves just the Check routine it is in, so the later ones still run.
  CheckSps();
  CheckSei();
  CheckSlices();
}

void H264::CheckSps() {
  auto nals = Nals();
  // NAL type 7 is the sequence parameter set.
  auto sps = std::find_if(nals.begin(), nals.end(), [](auto& n) { return n.second == 7; });
  ASSERT_NE(sps, nals.end());
  std::vector<uint8_t> unit = Unit(sps->first);
  std::vector<uint8_t> body(unit.begin() + 5, unit.end());  // from profile_idc on
  // The 77 is a marker: the parser must leave this output as it was.
  int w = 0, h = 0, profile = 0, untouched = 77;
  ASSERT_EQ(COM_ProcH264SPS(body.data(), &w, &h, &untouched, &profile, body.size()), 0);
  std::string probe = Probe({"-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0"});
  EXPECT_EQ(std::to_string(w) + "," + std::to_string(h) + "\n", probe);
  EXPECT_EQ(untouched, 77);
  EXPECT_EQ(profile, std::string(GetParam().name) == "baseline" ? 66 : 100);
  // Every shorter prefix, the empty one included, must be refused. This relies on Unit dropping
  // trailing zeros, or the longest cut would still be a complete SPS.
  for (size_t n = 0; n < body.size(); ++n) {
    std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<long>(n));
    EXPECT_EQ(COM_ProcH264SPS(cut.data(), &w, &h, nullptr, nullptr, cut.size()), -1) << n;
  }
}

void H264::CheckSei() {
  int type = 0, size = 0;
  int off = COM_FindH264SEI(bytes_.data(), static_cast<int>(bytes_.size()), &type, &size);
  ASSERT_GE(off, 0);
  // Payload type 5 is unregistered user data, where x264 writes its settings. A size over 255
  // takes several bytes: 300 is coded as 0xFF, 0x2D.
  EXPECT_EQ(type, 5);
  EXPECT_GT(size, 255);
  std::vector<uint8_t> unit = Unit(off);
  EXPECT_EQ(COM_FindH264SEI(unit.data(), static_cast<int>(unit.size()), &type, &size), 0);
  for (size_t n = 0; n < unit.size(); ++n) {
    std::vector<uint8_t> cut(unit.begin(), unit.begin() + static_cast<long>(n));
    EXPECT_EQ(COM_FindH264SEI(cut.data(), static_cast<int>(cut.size()), &type, &size), -1) << n;
  }
}

void H264::CheckSlices() {
  // ffprobe lists frames in display order; sorted by packet position they
  // are in stream order, as the slices are.
  std::istringstream lines(Probe({"-show_frames", "-show_entries", "frame=pkt_pos,pict_type", "-of", "csv=p=0"}));
  // The position comes first in the pair so that a plain sort gives stream order.
  std::vector<std::pair<long, char>> frames;
  for (std::string line; std::getline(lines, line);) {
    // "pos,type" lines; side-data lines of the SEI come in between.
    size_t comma = line.find(',');
    // The length test must precede strchr, which would also match the terminating zero of "IPB".
    // "4097,P" passes, "N/A,P" does not.
    if (comma == 0 || comma == std::string::npos || line.find_first_not_of("0123456789") != comma ||
        line.size() < comma + 2 || !strchr("IPB", line[comma + 1]))
      continue;
    frames.emplace_back(std::stol(line.substr(0, comma)), line[comma + 1]);
  }
  std::sort(frames.begin(), frames.end());
  std::string want, got;
  for (auto& f : frames) want += f.second;
  // Slices after the first unit of a picture carry 3-byte start codes.
  static const uint8_t kCode[] = {0, 0, 1};
  for (auto it = bytes_.begin(); (it = std::search(it, bytes_.end(), kCode, kCode + 3)) != bytes_.end();) {
    it += 3;
    if (it == bytes_.end()) break;
    int type = *it & 0x1F;
    if (type != 1 && type != 5) continue;
    size_t header = static_cast<size_t>(it - bytes_.begin()) + 1;
    // Result 1, 2 or 3 picks I, P or B. A slice that cannot be read gives 0, a space, and so
    // breaks the comparison.
    got += " IPB"[COM_GetH264SliceType(bytes_.data() + header, bytes_.size() - header)];
  }
  EXPECT_EQ(got, want);
  EXPECT_NE(want.find(std::string(GetParam().name) == "baseline" ? 'P' : 'B'), std::string::npos);
}

void PrintTo(const Stream& s, std::ostream* os) { *os << s.name; }

INSTANTIATE_TEST_SUITE_P(Streams, H264, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(H264Slice, KindsByType) {
  // first_mb_in_slice = 0 ("1"), then slice_type as ue(v).
  struct Case {
    // In 10011100 the first 1 is macroblock 0 and 00111 is 7 - 1 = 6, a B slice. In 10001101 the
    // rest reads 13 - 1 = 12, above the highest slice type, 9.
    uint8_t byte;
    int want;
  } cases[] = {
      {0b10001000, 1},  // 7: I
      {0b10011100, 3},  // 6: B
      {0b10001101, 0},  // 12
      {0b11000000, 2},  // 0: P
  };
  for (const Case& c : cases) {
    uint8_t hdr[2] = {c.byte, 0x80};
    EXPECT_EQ(COM_GetH264SliceType(hdr, sizeof(hdr)), c.want) << int(c.byte);
  }
  // After the first field come seven zeros and no 1, so the second code never ends.
  const uint8_t cut[] = {0x80};
  EXPECT_EQ(COM_GetH264SliceType(cut, 1), 0);
}

TEST(H264Nal, FindsFourByteStartCodesOnly) {
  const uint8_t buf[] = {0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00, 0x01, 0x67, 0x42};
  int type = 0;
  EXPECT_EQ(COM_FindH264NAL(buf, sizeof(buf), &type), 4);
  EXPECT_EQ(type, 7);
  // Eight bytes end right after the start code, leaving no header byte to take the type from.
  EXPECT_EQ(COM_FindH264NAL(buf, 8, &type), -1) << "the header byte must be inside";
  EXPECT_EQ(COM_FindH264NAL(buf, 4, nullptr), -1);
}

}  // namespace
