// The JPEG repairs against pictures from libjpeg's cjpeg: SPI-style fill
// before SOS and every restart marker comes out again byte for byte, and
// the half-height fix gives a picture ffprobe reads at half the lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg_samples.h"
#include "test_util.h"
#include "web/jpeg_fix.h"

namespace {

using jpegsample::Cjpeg;
using jpegsample::SosAt;
using jpegsample::SpiStyle;

// Runs the two repairs on pictures made by cjpeg, padded, cut or altered on purpose, and compares
// the bytes or lets djpeg and ffprobe read the result. Both helpers hand the repair an output
// buffer as large as its input, so a repair must not write more than it was given. SpiFix turns a
// negative result into an empty string, which then fails the comparison.
std::string SpiFix(const std::string& in) {
  std::string out(in.size(), '\0');
  const int n = spi_jpeg_fix(reinterpret_cast<uint8_t*>(out.data()), reinterpret_cast<const uint8_t*>(in.data()),
                             static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n < 0 ? 0 : n));
  return out;
}

std::string HalfHeight(const std::string& in) {
  std::string out(in.size(), '\0');
  const int n = jpeg_sof0_half_height(reinterpret_cast<uint8_t*>(out.data()),
                                      reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(jpeg_fix, SpiFillComesOutAsTheEncoderWroteIt) {
  testutil::TempDir dir;
  for (const auto& [w, h] : {std::pair{352, 288}, std::pair{704, 576}}) {
    const std::string plain = Cjpeg(dir, w, h, true);
    const std::string spi = SpiStyle(plain);
    // Makes sure the sample really is padded, by more than one byte for every 16 lines (18 for
    // 288, 36 for 576); otherwise equality below would prove nothing.
    ASSERT_GT(spi.size(), plain.size() + static_cast<size_t>(h / 16));
    const std::string fixed = SpiFix(spi);
    EXPECT_EQ(fixed, plain) << w << "x" << h;
    testutil::WriteFile(dir.path() + "/fixed.jpg", fixed);
    const testutil::RunResult d =
        testutil::Run({"/usr/bin/djpeg", "-outfile", dir.path() + "/back.ppm", dir.path() + "/fixed.jpg"});
    // The decoder must also stay silent, since it reports damaged data on stderr.
    EXPECT_EQ(d.exit_code, 0) << d.err;
    EXPECT_EQ(d.err, "");
  }
}

TEST(jpeg_fix, PicturesItCannotWalkComeBackUnchanged) {
  testutil::TempDir dir;
  const std::string plain = Cjpeg(dir, 352, 288, true);
  std::string zero_height = SpiStyle(plain);
  const size_t sof = zero_height.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // The marker takes 2 bytes, the length 2 and the precision 1, so the height is at offsets 5 and
  // 6.
  zero_height[sof + 5] = zero_height[sof + 6] = '\0';
  // Padded in the same way as zero_height, so sof is valid here too; a cut at sof + 4 ends before
  // the height.
  const std::string spi = SpiStyle(plain);
  struct {
    const char* what;
    std::string in;
  } cases[] = {
      {"plain: SOS in the header walk", plain},
      {"SOF0 height 0", zero_height},
      {"cut inside the header", spi.substr(0, sof + 4)},
      {"cut before the header ends", spi.substr(0, SosAt(plain))},
      {"too short", spi.substr(0, 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(SpiFix(c.in), c.in) << c.what;
  for (const auto& c : cases) EXPECT_EQ(HalfHeight(c.in), c.in) << c.what;
}

TEST(jpeg_fix, HalfHeightKeeps288AndHalves576) {
  testutil::TempDir dir;
  for (const auto& [h, want] : {std::pair{288, 288}, std::pair{576, 288}}) {
    const std::string in = Cjpeg(dir, 720, h, false);
    const std::string out = HalfHeight(in);
    // The height is changed without adding or removing a byte.
    ASSERT_EQ(out.size(), in.size());
    testutil::WriteFile(dir.path() + "/half.jpg", out);
    const testutil::RunResult p = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                                                 "-of", "csv=p=0", dir.path() + "/half.jpg"});
    // 576 lines must read as 288, while a picture of 288 keeps its height.
    EXPECT_EQ(p.out, "720," + std::to_string(want) + "\n") << h << p.err;
  }
}

}  // namespace
