// ctest-labels: board
#include "sim/standin_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

bool starts_with(const std::vector<uint8_t>& d, std::vector<uint8_t> head) {
  // The size test comes first because std::equal would read past the end of a d shorter than head.
  return d.size() >= head.size() && std::equal(head.begin(), head.end(), d.begin());
}

// The encoded group plays in ffprobe and in our own decoder, frame for frame.
TEST(standin_codec, GroupOfPicturesPlaysInARealPeer) {
  struct Case {
    SimCodec codec;
    const char* format;
    std::vector<uint8_t> key_head;
  };
  const Case cases[] = {
      {kSimH264, "h264", {0, 0, 0, 1, 0x67}},  // SPS first
      {kSimMpeg4, "m4v", {0, 0, 1, 0xB0}},
      {kSimMjpeg, "mjpeg", {0xFF, 0xD8}},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    std::vector<SimFrame> gop;
    ASSERT_EQ(SIM_EncodeGop(c.codec, 352, 240, 3, 1700000000, 12, &gop), 0) << c.format;
    ASSERT_EQ(gop.size(), 12u);
    EXPECT_TRUE(gop[0].key);
    EXPECT_TRUE(starts_with(gop[0].data, c.key_head)) << c.format;
    std::string stream;
    SimDecoder* d = SIM_DecoderOpen(c.codec);
    ASSERT_NE(d, nullptr);
    int pictures = 0;
    for (const SimFrame& f : gop) {
      stream.append(f.data.begin(), f.data.end());
      // A feed answers how many pictures it finished, and 0 is accepted, so the test adds the
      // answers up and compares only the sum with the 12 frames encoded.
      int n = SIM_DecoderFeed(d, f.data.data(), f.data.size());
      ASSERT_GE(n, 0) << c.format;
      pictures += n;
    }
    SIM_DecoderClose(d);
    EXPECT_EQ(pictures, 12) << c.format;
    std::string path = dir / (std::string("gop.") + c.format);
    ASSERT_TRUE(testutil::WriteFile(path, stream));
    // The file is the bare frames end to end with no container, so -f names the format.
    // -count_frames makes ffprobe decode the stream to count, and csv=p=0 prints the number alone,
    // hence "12\n".
    auto r = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", c.format, "-count_frames", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "") << c.format;
    EXPECT_EQ(r.out, "12\n") << c.format;
  }
}

TEST(standin_codec, DecoderCountsDamage) {
  std::vector<SimFrame> gop;
  ASSERT_EQ(SIM_EncodeGop(kSimMjpeg, 176, 120, 0, 0, 2, &gop), 0);
  SimDecoder* d = SIM_DecoderOpen(kSimMjpeg);
  // The first 20 bytes of a picture: a good beginning with the rest cut off.
  std::vector<uint8_t> junk(gop[0].data.begin(), gop[0].data.begin() + 20);
  EXPECT_LT(SIM_DecoderFeed(d, junk.data(), junk.size()), 1);
  // Each MJPEG picture stands alone, so the next whole one must decode, and as exactly one
  // picture: the damage before it may not linger in the decoder.
  EXPECT_EQ(SIM_DecoderFeed(d, gop[1].data.data(), gop[1].data.size()), 1);
  SIM_DecoderClose(d);
}

}  // namespace
