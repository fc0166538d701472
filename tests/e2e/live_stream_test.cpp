// The whole program's "/video.vdo": every channel of a unit as ./run.sh
// gives it reaches one viewer and five; a Digest session streams two channels
// of the stand-in encoders to curl; every block passes the viewer's checks,
// each channel decodes with ffprobe, the unit name comes every few seconds,
// and with the encoders held the stream carries keep-alives with the
// record-state mask; a viewer that stops reading costs only its own frames.
// ctest-labels: web
// ctest-timeout: 900
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "../web/vdo_stream.h"
#include "common/byte_order.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

// The unit is named and shows its name, set as a user sets it over the web.
bool NameTheUnit(int port, const std::string& id) {
  const std::string answer =
      testutil::Run({"/usr/bin/curl", "-s", "--max-time", "60", "--digest", "-u", "admin:1234",
                     "http://127.0.0.1:" + std::to_string(port) +
                         "/auth/config.set?Unit_Name=YARD-2&Show_Unit_Name=1&THREAD_ID=" + id},
                    {}, 90000)
          .out;
  return answer.find("Unit_Name=[YARD-2] Success") != std::string::npos &&
         answer.find("Show_Unit_Name=[1] Success") != std::string::npos;
}

// An administrator's session, once the one of an ended stream is closed
// (a reader sees its viewer gone only after a dozen failed writes).
std::string LiveSession(int port, const std::string& account = "admin:1234") {
  std::string id;
  testutil::WaitUntil(
      [&] {
        const std::string page =
            testutil::Run({"/usr/bin/curl", "-s", "--max-time", "60", "--digest", "-u", account,
                           "http://127.0.0.1:" + std::to_string(port) + "/auth/login"},
                          {}, 90000)
                .out;
        const size_t at = page.find("<p>ID=[");
        if (at != std::string::npos) id = page.substr(at + 7, 64);
        return !id.empty();
      },
      120000);
  return id;
}

std::string VsUrl(int port, const std::string& id, const std::string& keys) {
  return "http://127.0.0.1:" + std::to_string(port) + "/video.vdo?THREAD_ID=" + id + "&action=live&" + keys;
}

std::vector<uint32_t> UnitNameTimes(const vdo::Parsed& p) {
  std::vector<uint32_t> named;
  for (const vdo::Block& b : p.blocks)
    for (const tStreamExtRecord& r : b.records)
      if (r.kind == kStreamExtUnitName) named.push_back(rd_be32(b.hdr, 8));
  return named;
}

bool VsLossMarked(const vdo::Parsed& p) {
  for (const vdo::Block& b : p.blocks)
    if (!b.keepalive() && (b.hdr[26] & 0x4)) return true;
  return false;
}

bool VsKeepAliveAfterMark(const vdo::Parsed& p) {
  bool marked = false;
  for (const vdo::Block& b : p.blocks) {
    if (!b.keepalive() && (b.hdr[26] & 0x4)) marked = true;
    if (marked && b.keepalive()) return true;
  }
  return false;
}

TEST(video_stream_e2e, TwoChannelsDecodeWithUnitNameAndKeepAlive) {
  // Small pictures: the stand-in encoders start sooner.
  e2e::Recorder rec("enc.size = 176x120\n", {"--guioff"});
  const int port = rec.web_port();
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  ASSERT_TRUE(rec.LogHas("Leave the early while loop")) << rec.Log();
  // The encoders make their pictures on first use: the stream runs until
  // both channels have come and the unit name twice.
  vdo::Parsed p;
  {
    const std::string id = LiveSession(port);
    ASSERT_EQ(id.size(), 64u) << rec.Log();
    ASSERT_TRUE(NameTheUnit(port, id)) << rec.Log();
    e2e::UrlReader viewer(VsUrl(port, id, "ch1=1&ch3=1"), rec.root() + "/s.bin");
    EXPECT_TRUE(testutil::WaitUntil(
        [&] {
          p = vdo::Parse(viewer.Body());
          return !p.error.empty() || (vdo::ChannelStreams(p).size() >= 2 && UnitNameTimes(p).size() >= 2);
        },
        300000))
        << p.blocks.size() << rec.Log();
    viewer.Stop();
    p = vdo::Parse(viewer.Body());
  }
  ASSERT_EQ(p.error, "");
  const auto streams = vdo::ChannelStreams(p);
  std::set<int> channels;
  for (const auto& [ch, es] : streams) channels.insert(ch);
  EXPECT_EQ(channels, (std::set<int>{0, 2}));
  for (const auto& [ch, es] : streams) {
    const std::string es_file = rec.root() + "/ch" + std::to_string(ch + 1) + ".h264";
    testutil::WriteFile(es_file, es);
    const testutil::RunResult probe = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", "h264", "-count_frames",
                                                     "-show_entries", "stream=codec_name,nb_read_frames", "-of",
                                                     "csv=p=0", es_file});
    EXPECT_EQ(probe.exit_code, 0) << ch;
    EXPECT_EQ(probe.err, "") << ch;
    EXPECT_EQ(probe.out.rfind("h264,", 0), 0u) << ch << probe.out;
  }
  // The unit name: with the first pictures, then never twice within 5 s.
  uint32_t t0 = 0;
  for (const vdo::Block& b : p.blocks)
    if (!b.keepalive() && !t0) t0 = rd_be32(b.hdr, 8);
  for (const vdo::Block& b : p.blocks)
    for (const tStreamExtRecord& r : b.records)
      if (r.kind == kStreamExtUnitName) {
        EXPECT_STREQ(r.text, "YARD-2");
      }
  const std::vector<uint32_t> named = UnitNameTimes(p);
  ASSERT_FALSE(named.empty());
  EXPECT_LE(named.front() - t0, 3u);
  for (size_t i = 1; i < named.size(); ++i) EXPECT_GE(named[i] - named[i - 1], 4u);

  // Channel 3 loses its camera; once the frames say so, the encoders stop
  // and the stream goes on with keep-alives.
  rec.Console({"vloss", "2", "on"});
  const std::string id2 = LiveSession(port);
  ASSERT_EQ(id2.size(), 64u);
  vdo::Parsed k;
  {
    e2e::UrlReader viewer(VsUrl(port, id2, "ch1=1"), rec.root() + "/k.bin");
    const bool marked = testutil::WaitUntil([&] { return VsLossMarked(vdo::Parse(viewer.Body())); }, 300000);
    rec.Console({"dsp", "hold", "0", "1"});
    ASSERT_TRUE(marked) << vdo::Parse(viewer.Body()).blocks.size() << rec.Log();
    EXPECT_TRUE(testutil::WaitUntil([&] { return VsKeepAliveAfterMark(vdo::Parse(viewer.Body())); }, 120000));
    viewer.Stop();
    k = vdo::Parse(viewer.Body());
  }
  ASSERT_EQ(k.error, "");
  bool keepalive = false;
  for (const vdo::Block& b : k.blocks)
    if (b.keepalive()) {
      keepalive = true;
      EXPECT_EQ(b.hdr[26], 0x04);
      EXPECT_EQ(b.hdr[27], 0x00);
      EXPECT_EQ(rd_be32(b.hdr, 4), 0u);
    }
  EXPECT_TRUE(keepalive) << k.blocks.size();
  rec.Console({"dsp", "hold", "0", "0"});
}

// A whole group of ch came: a key picture, every picture after it, and the
// next key picture, with no sequence number missed.
bool WholeGroup(const vdo::Parsed& p, int ch) {
  bool open = false;
  uint32_t last = 0;
  for (const vdo::Block& b : p.blocks) {
    if (b.audio() || b.channel() != ch || b.type() < 1 || b.type() > 3) continue;
    const bool next = open && b.seq() == last + 1;
    if (next && b.type() == 1) return true;
    open = next || b.type() == 1;
    last = b.seq();
  }
  return false;
}

// Every one of the 16 channels came with a whole group, and the first
// eight, which the first start's record rates give several pictures a
// second, with frames between their key pictures.
bool EveryChannelCame(const vdo::Parsed& p) {
  std::set<int> between;
  for (const vdo::Block& b : p.blocks)
    if (!b.audio() && b.type() == 2) between.insert(b.channel());
  for (int ch = 0; ch < 16; ++ch)
    if (!WholeGroup(p, ch) || (ch < 8 && !between.count(ch))) return false;
  return true;
}

// The unit as ./run.sh gives it, watched over the web by one viewer, then
// by as many as it takes at once (five): each gets every channel.
TEST(video_stream_e2e, EveryChannelReachesOneViewerAndFive) {
  e2e::Recorder rec;
  const int port = rec.web_port();
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  ASSERT_TRUE(rec.LogHas("Max Connections: 5")) << rec.Log();
  auto watch = [&](const std::vector<std::string>& ids) {
    std::vector<std::unique_ptr<e2e::UrlReader>> viewers;
    for (size_t i = 0; i < ids.size(); ++i)
      viewers.push_back(std::make_unique<e2e::UrlReader>(VsUrl(port, ids[i], ""),
                                                         rec.root() + "/v" + std::to_string(i) + ".bin"));
    const bool all = testutil::WaitUntil(
        [&] {
          for (const auto& v : viewers)
            if (!EveryChannelCame(vdo::Parse(v->Body()))) return false;
          return true;
        },
        300000);
    for (size_t i = 0; i < viewers.size(); ++i) {
      viewers[i]->Stop();
      const vdo::Parsed p = vdo::Parse(viewers[i]->Body());
      EXPECT_EQ(p.error, "") << i;
      EXPECT_TRUE(EveryChannelCame(p)) << "viewer " << i << " of " << ids.size() << ": " << p.blocks.size()
                                       << " blocks";
    }
    return all;
  };
  const std::string admin = LiveSession(port);
  ASSERT_EQ(admin.size(), 64u) << rec.Log();
  EXPECT_TRUE(watch({admin}));
  std::vector<std::string> ids = {LiveSession(port)};
  for (int i = 0; i < 4; ++i) ids.push_back(LiveSession(port, "user:1111"));
  for (const std::string& id : ids) ASSERT_EQ(id.size(), 64u) << rec.Log();
  EXPECT_TRUE(watch(ids)) << rec.Log();
}

// A viewer that stops reading fills its own ring: the distributor drops
// its frames as loss, and the record thread, which never waits for a
// viewer, goes on offering frames window after window.
TEST(video_stream_e2e, AStalledViewerLosesFramesAndTheRecordThreadGoesOn) {
  // Rich pictures, so the stalled socket's buffers fill within seconds.
  e2e::Recorder rec("enc.size = 176x120\nenc.bitrate = 3000000\n", {"--guioff"});
  const int port = rec.web_port();
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  ASSERT_TRUE(rec.LogHas("Leave the early while loop")) << rec.Log();

  const std::string stalled = LiveSession(port);
  ASSERT_EQ(stalled.size(), 64u);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string rq = "GET /video.vdo?THREAD_ID=" + stalled + "&action=live HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(fd, rq.data(), rq.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rq.size()));
  // Slot 0's grading sees only loss from its full ring: down to I frames,
  // and frames still offered in the windows after that.
  const std::regex lost("RMT0: Grade:[10]=>0 [^\n]*Out:0Kbps Loss:[1-9]");
  EXPECT_TRUE(rec.LogHas("RMT0: ChSet=", 60000)) << rec.Log();
  auto windows = [&] {
    const std::string log = rec.Log();
    return std::distance(std::sregex_iterator(log.begin(), log.end(), lost), std::sregex_iterator());
  };
  // The loopback socket's send buffer takes megabytes before the ring fills,
  // and grading may climb back meanwhile: on a busy machine that is minutes.
  EXPECT_TRUE(testutil::WaitUntil([&] { return windows() >= 2; }, 600000)) << rec.Log();
  close(fd);
}

}  // namespace
