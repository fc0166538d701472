// AVI files of real frames read back by ffprobe: frames encoded with
// libavcodec by the stand-in encoder, wrapped in the recorder's 32-byte
// stream header and appended at the full rate with a mark every second.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "avi_fixture.h"
#include "core/rec_callbacks.h"
#include "sim/standin_codec.h"

namespace {

// Each name doubles as the codec_name ffprobe must report, so a new case has to use ffprobe's own
// spelling.
struct CodecCase {
  const char* name;
  SimCodec sim;
  uint32_t codec;  // the context's codec word
  int pes_base;    // stream id of the stored frames
  // The H.264 case alone carries sound; the flag adds a third stream to the file and the audio
  // checks below.
  bool alaw;
};

// Blank lines are dropped, so the newline that ends ffprobe's output never counts as a row when a
// test checks the number of lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// With "-v error" ffprobe prints nothing beyond what was asked unless it finds a fault, which is
// what lets the callers treat empty output as a pass.
testutil::RunResult Probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testutil::Run(argv, {}, 120000);
}

TEST(avi_writer_ffprobe, ReadsWhatTheWriterWrote) {
  const CodecCase cases[] = {
      {"h264", kSimH264, 0x85, kPesH264, true},
      {"mpeg4", kSimMpeg4, 0x84, kPesMpeg4, false},
      {"mjpeg", kSimMjpeg, 0x80, kPesJpeg, false},
  };
  // 45 frames at 30 a second give one full second closed by a mark and a tail of 15 frames that
  // only Close settles.
  const int fps = 30, n = 45, w = 352, h = 240;
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SimFrame> frames;
    ASSERT_EQ(SIM_EncodeGop(c.sim, w, h, 0, 0, n, &frames), 0);
    ASSERT_EQ(frames.size(), static_cast<size_t>(n));
    avitest::Writer wr(fps, c.codec);
    // The size goes into the context before Create, which is the call that is handed the context
    // to open the file.
    wr.ctx.width = w;
    wr.ctx.height = h;
    if (c.alaw) wr.WithAlaw();
    ASSERT_EQ(wr.Create(), kAviOk);
    for (int i = 0; i < n; ++i) {
      // A stored packet is the 32-byte stream header directly followed by the encoded frame, with
      // key frames marked 1 and the others 2.
      std::vector<uint8_t> p(kPesHeaderLen + frames[i].data.size());
      DVR_BuildPesHeader(p.data(), frames[i].key ? 1 : 2, static_cast<uint32_t>(frames[i].data.size()), 0,
                         c.pes_base, 0, 0);
      std::copy(frames[i].data.begin(), frames[i].data.end(), p.begin() + kPesHeaderLen);
      ASSERT_EQ(wr.Append(p, "CH01"), kAviOk) << i;
      // Frames 0, 8, 16, 24, 32 and 40 are each followed by one block; 1024 bytes is the
      // audio_block that WithAlaw declares, and 0xD5 is A-law silence.
      if (c.alaw && i % 8 == 0) {
        ASSERT_EQ(wr.Audio(std::vector<uint8_t>(1024, 0xD5)), kAviOk);
      }
      // The mark comes after the second's last frame, here only after i = 29.
      if ((i + 1) % fps == 0) {
        ASSERT_EQ(wr.Mark(), kAviOk);
      }
    }
    ASSERT_EQ(wr.Close(), kAviOk);
    const std::string file = wr.Path();

    testutil::RunResult quiet = Probe({file});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");

    testutil::RunResult streams = Probe({"-show_entries", "stream=codec_type,codec_name,width,height,sample_rate,channels",
                                         "-of", "csv=p=0", file});
    const std::vector<std::string> s = Lines(streams.out);
    // The caption stream is present even without sound, hence two streams at least. They come in
    // the order video, captions, audio, and the indexes below rely on it.
    ASSERT_EQ(s.size(), c.alaw ? 3u : 2u) << streams.out << streams.err;
    EXPECT_EQ(s[0], std::string(c.name) + ",video,352,240") << streams.out;
    EXPECT_NE(s[1].find("subtitle"), std::string::npos) << streams.out;
    if (c.alaw) {
      EXPECT_EQ(s[2], "pcm_alaw,audio,8000,1") << streams.out;
    }

    // With -count_frames ffprobe decodes the stream, so the figure is the number of pictures that
    // really decode and not one copied from a header.
    testutil::RunResult count = Probe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                                       "stream=nb_read_frames", "-of", "csv=p=0", file});
    EXPECT_EQ(Lines(count.out), std::vector<std::string>{std::to_string(n)}) << count.err;

    testutil::RunResult packets = Probe({"-select_streams", "v:0", "-show_entries", "packet=dts_time", "-of",
                                         "csv=p=0", file});
    const std::vector<std::string> dts = Lines(packets.out);
    ASSERT_EQ(dts.size(), static_cast<size_t>(n)) << packets.err;
    // A frame lasts 1003/30000 s, so the last of 45 starts at 44 * 1003 / 30000 = 1.47107 s. The
    // full second needs no repeats, so the tail gets none either and frame number equals index
    // place.
    EXPECT_NEAR(std::stod(dts.back()), (n - 1) * 1003.0 / (1000.0 * fps), 1e-5);
  }
}

// A channel recorded below the nominal rate: 4 frames a second for 15 s at
// a nominal 30, with audio and without. Players that take the packets'
// times and the stream's length play it in 15 s, not in 2.
TEST(avi_writer_ffprobe, AReducedRateClipPlaysInRealTime) {
  const int fps = 30, per_second = 4, seconds = 15, n = per_second * seconds, w = 176, h = 120;
  std::vector<SimFrame> frames;
  ASSERT_EQ(SIM_EncodeGop(kSimH264, w, h, 0, 0, n, &frames), 0);
  for (const bool audio : {false, true}) {
    SCOPED_TRACE(audio ? "with audio" : "video only");
    avitest::Writer wr(fps, 0x85);
    // This replaces the fixture's default of 352x240, so the file's size agrees with the encoded
    // frames.
    wr.ctx.width = w;
    wr.ctx.height = h;
    if (audio) wr.WithAlaw();
    ASSERT_EQ(wr.Create(), kAviOk);
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> p(kPesHeaderLen + frames[i].data.size());
      DVR_BuildPesHeader(p.data(), frames[i].key ? 1 : 2, static_cast<uint32_t>(frames[i].data.size()), 0,
                         kPesH264, 0, 0);
      std::copy(frames[i].data.begin(), frames[i].data.end(), p.begin() + kPesHeaderLen);
      ASSERT_EQ(wr.Append(p, "CH01"), kAviOk) << i;
      if (audio && i % 2 == 0) {
        ASSERT_EQ(wr.Audio(std::vector<uint8_t>(2000, 0xD5)), kAviOk);  // 8000 bytes a second
      }
      // A mark follows each group of four frames; the 15th falls right after frame 59, so no tail
      // is left for Close.
      if ((i + 1) % per_second == 0) {
        ASSERT_EQ(wr.Mark(), kAviOk);
      }
    }
    ASSERT_EQ(wr.Close(), kAviOk);
    const std::string file = wr.Path();
    testutil::RunResult quiet = Probe({file});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    // 30 index entries a second at 30000/1003.
    const double want = seconds * fps * 1003.0 / (1000.0 * fps);
    testutil::RunResult fmt = Probe({"-show_entries", "format=duration", "-of", "csv=p=0", file});
    ASSERT_EQ(Lines(fmt.out).size(), 1u) << fmt.out << fmt.err;
    EXPECT_NEAR(std::stod(fmt.out), want, 0.01) << fmt.out;
    testutil::RunResult len = Probe({"-select_streams", "v:0", "-show_entries", "stream=duration,nb_frames", "-of",
                                     "csv=p=0", file});
    // The stream's own frame count includes the empty repeats: 15 s * 30 = 450 entries for 60 real
    // frames, and 450 * 1003 / 30000 = 15.045 s.
    EXPECT_EQ(Lines(len.out), std::vector<std::string>{"15.045000," + std::to_string(seconds * fps)}) << len.err;
    // Each packet at its place in its second: the four frames of a second
    // stand for 8, 8, 7 and 7 of its 30 entries.
    testutil::RunResult packets = Probe({"-select_streams", "v:0", "-show_entries", "packet=dts_time", "-of",
                                         "csv=p=0", file});
    const std::vector<std::string> dts = Lines(packets.out);
    // The repeats carry no data and must not surface as packets, so only the 60 real frames are
    // listed.
    ASSERT_EQ(dts.size(), static_cast<size_t>(n)) << packets.err;
    const int in_second[per_second] = {0, 8, 16, 23};
    // Frame 5, for example, is the second frame of second 1: entry 30 + 8 = 38, expected at 38 *
    // 1003 / 30000 = 1.2705 s.
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(std::stod(dts[i]), (i / per_second * fps + in_second[i % per_second]) * 1003.0 / (1000.0 * fps), 1e-3)
          << i;
  }
}

}  // namespace
