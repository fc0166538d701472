// The whole program's remote playback: a streaming session asks for a
// time the stand-in encoders recorded, and its "/video.vdo" body carries
// recorded frames whose payloads decode as H.264.
// ctest-labels: web
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "../web/vdo_stream.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

std::string RpbGet(int port, const std::string& path, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "60"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  return testutil::Run(argv, {}, 90000).out;
}

// The recorded frames of a body, as one elementary stream per channel.
std::map<int, std::string> RpbRecorded(const vdo::Parsed& p) {
  vdo::Parsed only;
  for (const vdo::Block& b : p.blocks)
    if (b.w12() & kHdr12Recorded) only.blocks.push_back(b);
  return vdo::ChannelStreams(only);
}

TEST(remote_pb_e2e, APlaybackStartSendsRecordedFramesThatDecode) {
  e2e::Recorder rec("enc.size = 176x120\nenc.bitrate = 3000000\n", {"--guioff"});
  const int port = rec.web_port();
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  ASSERT_TRUE(rec.WaitRecording()) << rec.Log();
  // Playback reaches the file being written: no file need have closed.
  long from = 0;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string info = RpbGet(port, "/info.get?PBTime");
        const size_t at = info.find("<p>RealStartTime=[");
        if (at != std::string::npos) from = atol(info.c_str() + at + 18);
        return from > 0;
      },
      60000));
  std::string id;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string page = RpbGet(port, "/auth/login", {"--digest", "-u", "admin:1234"});
        const size_t at = page.find("<p>ID=[");
        if (at != std::string::npos) id = page.substr(at + 7, 64);
        return id.size() == 64;
      },
      120000));
  EXPECT_NE(RpbGet(port, "/showpbch.set?ch1=1&THREAD_ID=" + id).find("Set Success"), std::string::npos);

  const std::string file = rec.root() + "/pb.bin";
  e2e::UrlReader viewer("http://127.0.0.1:" + std::to_string(port) + "/video.vdo?THREAD_ID=" + id + "&action=live&ch1=1",
                        file);
  ASSERT_TRUE(testutil::WaitUntil([&] { return !testutil::ReadFile(file).empty(); }, 120000));
  const std::string answer =
      RpbGet(port, "/Playback.set?STARTREAL&StartTime=" + std::to_string(from + 1) + "&THREAD_ID=" + id);
  EXPECT_NE(answer.find("SPEED=[> *1] Success"), std::string::npos) << answer << rec.Log();
  const bool played = testutil::WaitUntil(
      [&] {
        const auto streams = RpbRecorded(vdo::Parse(testutil::ReadFile(file)));
        return streams.count(0) && streams.at(0).size() > 4096;
      },
      240000);
  // Stopped while the viewer still reads: the end of its stream closes the
  // session, after which the session's commands are refused.
  const std::string stopped = played ? RpbGet(port, "/Playback.set?STOP&THREAD_ID=" + id) : "";
  viewer.Stop();
  ASSERT_TRUE(played) << rec.Log();
  EXPECT_NE(stopped.find("Success"), std::string::npos) << stopped;
  const vdo::Parsed p = vdo::Parse(testutil::ReadFile(file));
  ASSERT_EQ(p.error, "");
  const std::string es_file = rec.root() + "/pb.h264";
  testutil::WriteFile(es_file, RpbRecorded(p).at(0));
  const testutil::RunResult probe = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", "h264", "-count_frames",
                                                   "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0",
                                                   es_file});
  EXPECT_EQ(probe.exit_code, 0);
  EXPECT_EQ(probe.out.rfind("h264,", 0), 0u) << probe.out << probe.err;
}

}  // namespace
