// Streams without RTP: the HTTP byte stream split by the codec's markers
// (H.264 start codes, the model-10 vendor headers, the model-9 event, the
// other codecs' splitters), and the cameras' native "@2" framing with its
// skip count and the header read ahead from the socket. Whole streams made
// by ffmpeg go through the receive loop as model-0 stream files and from a
// camera's HTTP connection.
#include "ipcam/rtsp_bytestream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ipcam/rtsp_event.h"
#include "common/clock.h"
#include "ipcam/rtsp_recv.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_socket.h"
#include "rtp_fixture.h"
#include "test_util.h"

namespace rtsp_bytestream_test {

using namespace rtpfix;

// The short form of the start code. Streams below mix it with the four-byte kSC, because a
// splitter has to accept both.
const Bytes kSC3 = B({0, 0, 1});
// Slices whose headers say P, B, I (non-IDR) and IDR; the fill holds no zero.
Bytes P(size_t n = 40) { return B({0x41, 0xE0}) + Bytes(n, 'p'); }
// The byte after the NAL header holds Exp-Golomb codes: first macroblock, then slice type. 0xA8 is
// 1 010 1..., macroblock 0 and type 1, a B slice. In P, 0xE0 is 1 1 1..., type 0.
Bytes BSlice(size_t n = 30) { return B({0x01, 0xA8}) + Bytes(n, 'b'); }
Bytes ISlice(size_t n = 30) { return B({0x41, 0xB8}) + Bytes(n, 'i'); }
Bytes Idr(size_t n = 200) { return B({0x65, 0x88, 0x80}) + Bytes(n, 'k'); }

// Runs the blocks in order through one getter with its console output swallowed. The channel keeps
// its state between calls, so a second Feed goes on with the frame the first one left open.
std::vector<Frame> Feed(Channel& ch, const std::vector<Bytes>& blocks, RTSP_DataGetter g = RTSP_SubGetHttpData) {
  testing::internal::CaptureStdout();
  for (const Bytes& b : blocks) ch.Feed(g, b);
  testing::internal::GetCapturedStdout();
  return ch.frames();
}

TEST(H264Bytes, FramesBeginAtSpsAndAtSlicesOtherThanI) {
  // The last frame completes only when the next one starts: each stream
  // ends with an SPS that opens one more.
  struct Case {
    const char* name;
    Bytes stream;
    // A frame is its kind, its serial and its bytes. Kind 1 is a key frame and 2 a P or B picture.
    // A frame that began with a three-byte start code is stored with a four-byte one, while start
    // codes further inside it stay as they came.
    std::vector<Frame> want;
  } cases[] = {
      {"four-byte start codes", kSC + kSps + kSC + kPps + kSC + Idr() + kSC + P() + kSC + P(50) + kSC + kSps,
       {{1, 0, kSC + kSps + kSC + kPps + kSC + Idr()}, {2, 1, kSC + P()}, {2, 2, kSC + P(50)}}},
      {"three-byte start codes end frames before their zeros",
       kSC3 + kSps + kSC3 + kPps + kSC3 + Idr() + kSC3 + P() + kSC3 + P(50) + kSC3 + kSps,
       {{1, 0, kSC + kSps + kSC3 + kPps + kSC3 + Idr()}, {2, 1, kSC + P()}, {2, 2, kSC + P(50)}}},
      {"bytes before the first frame start are discarded; an I slice starts nothing; B gives kind 2",
       B({7, 0, 0}) + kSC + kPps + kSC + kSps + kSC + Idr() + kSC3 + ISlice() + kSC + BSlice() + kSC + kSps,
       {{1, 0, kSC + kSps + kSC + Idr() + kSC3 + ISlice()}, {2, 1, kSC + BSlice()}}},
      {"a slice header cut by the block's end still starts a frame", kSC + kSps + kSC + B({0x41}),
       {{1, 0, kSC + kSps}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    EXPECT_EQ(Feed(ch, {c.stream}), c.want);
    EXPECT_EQ(ch.video().view.width, 640);
    EXPECT_EQ(ch.video().view.height, 480);
  }
}

TEST(H264Bytes, EveryCutIntoBlocksGivesTheSameFrames) {
  // Seven frame starts, so six complete frames: SPS with IDR, P, B, P, SPS with IDR, and P. The
  // closing SPS only ends the last of them.
  const Bytes stream = kSC + kSps + kSC + kPps + kSC + Idr() + kSC3 + P() + kSC + BSlice() + B({0}) + kSC3 + P() +
                       kSC + kSps + kSC + kPps + kSC + Idr(20) + kSC + P(3) + kSC3 + kSps;
  Channel whole;
  const std::vector<Frame> want = Feed(whole, {stream});
  ASSERT_EQ(want.size(), 6u);
  // From the first frame's NAL header on: before a frame is open, the bytes
  // of a start code cut by the block's end are not kept.
  for (size_t k = 5; k <= stream.size(); ++k) {
    Channel ch;
    ASSERT_EQ(Feed(ch, {stream.substr(0, k), stream.substr(k)}), want) << "cut at " << k;
  }
  // The fixed seed makes a failing round repeatable. Blocks of 1 to 9 bytes can spread one start
  // code over several blocks, which the single cuts above cannot do.
  std::mt19937 rng(106);
  for (int round = 0; round < 200; ++round) {
    std::vector<Bytes> blocks{stream.substr(0, 5)};
    for (size_t at = 5; at < stream.size();) {
      const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 9);
      blocks.push_back(stream.substr(at, n));
      at += n;
    }
    Channel ch;
    ASSERT_EQ(Feed(ch, blocks), want) << "round " << round;
  }
}

// The ring holds 4096 bytes and the first frame grows past 6000. Its loss uses up no serial: the P
// picture behind it gets 0, with kind -1 in place of 2.
TEST(H264Bytes, AFrameLongerThanTheRingIsDropped) {
  Channel ch(0, 0, 4096);
  EXPECT_EQ(Feed(ch, {kSC + kSps, Bytes(3000, 'x'), Bytes(3000, 'x'), kSC + P() + kSC + kSps}),
            (std::vector<Frame>{{-1, 0, kSC + P()}}))
      << "the picture after the dropped one waits for a key frame";
}

TEST(HttpStream, Model10HeadersAreStrippedAndGiveThePictureSize) {
  // The length is big-endian at offset 4, width and height at 28 and 30. The parts add up to the
  // stated length: 4 + 2 + 22 + 4 + 8 = 40.
  Bytes hncv = "HNCV" + B({0, 40}) + Bytes(22, 'h') + B({0x02, 0x80, 0x01, 0xE0}) + Bytes(8, 'h');  // 640 x 480
  // No length field here: the size stands at offsets 18 and 20, and 4 + 14 + 4 + 28 makes the
  // fixed 50 bytes.
  Bytes dcnc = "DCNC" + Bytes(14, 'd') + B({0x01, 0x40, 0x00, 0xF0}) + Bytes(28, 'd');               // 320 x 240
  struct Case {
    const char* name;
    Bytes in, out;
    int w, h;
  } cases[] = {
      {"HNCV skips as many bytes as its length", P() + hncv + P(5), P() + P(5), 640, 480},
      {"DCNC skips 50 bytes", dcnc + P(), P(), 320, 240},
      {"a length under the header's own is taken as the header", "HNCV" + B({0, 0}) + Bytes(26, 'h') + P(), P(), 0x6868,
       0x6868},
      {"a skip ends at the block's end", P() + hncv.substr(0, 36), P(), 640, 480},
      {"a header not wholly in the block is data", P() + hncv.substr(0, 31), P() + hncv.substr(0, 31), 0, 0},
  };
  // The first 32 bytes of an HNCV header, up to the end of the height, must be in the block. With
  // 31 it passes as data and sets no size; with 36 of its 40 bytes the size is read and the skip
  // stops at the block's end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RTSP_StreamRecord st{};
    // Stripping can only shorten a block, so an output as large as the input is enough.
    std::vector<uint8_t> out(c.in.size());
    const int n = RTSP_StripModel10(reinterpret_cast<const uint8_t*>(c.in.data()), static_cast<int>(c.in.size()),
                                    out.data(), &st);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.out);
    EXPECT_EQ(st.view.width, c.w);
    EXPECT_EQ(st.view.height, c.h);
  }
  // Through the getter: the headers never reach the frames.
  Channel ch;
  ch.Model(10);
  // One header sits inside an open frame and the other at the start of a block. Both must be gone
  // before the splitter sees the bytes, or they would turn up in the pictures.
  EXPECT_EQ(Feed(ch, {kSC + kSps + hncv + kSC + Idr(), dcnc + kSC + P() + kSC + kSps}),
            (std::vector<Frame>{{1, 0, kSC + kSps + kSC + Idr()}, {2, 1, kSC + P()}}));
}

// Global because the event hook below is a lambda without captures and has no other place to
// count.
int g_events;
TEST(HttpStream, Model9RaisesTheCamerasEventFromItsFirstTenBytes) {
  // Counts for channel 3 alone, so an event raised with another channel number fails the test as
  // well.
  RTSP_EventOps()->DVR_SetIpcamEvent = [](int ch) { return ch == 3 ? ++g_events : 0; };
  struct Case {
    Bytes block;
    int events;
  } cases[] = {
      {"xx3297x" + B({6}) + "yyyy", 1},
      {"xxxxxxxx3297" + B({'x', 6}), 0},
      {"xx3297x" + B({5}) + "yyyy", 0},
      {"xx3297x", 0},
  };
  // The event needs the text 3297 and a 6 five bytes after its start. In the first block these are
  // offsets 2 and 7, within ten bytes; in the second they are 8 and 13, too late. The last block
  // ends before the deciding byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    g_events = 0;
    Channel ch;
    ch.Model(9);
    Feed(ch, {c.block});
    EXPECT_EQ(g_events, c.events);
  }
  // Puts the default hooks back, so later tests don't count into g_events.
  RTSP_ResetEventOps();
}

TEST(HttpStream, EachVariantGoesToItsSplitter) {
  const Bytes jpeg = B({0xFF, 0xD8}) + Bytes(100, 'j') + B({0xFF, 0xD9});
  {
    SCOPED_TRACE("JPEG parts with their Content-Length, an EOI alone in a block");
    Channel ch;
    ch.Variant(1);
    ch.Flags(kIpCamFlagPerRequest);
    const Bytes part = "--b\r\nContent-Type: image/jpeg\r\nContent-Length: 12345\r\n\r\n" + jpeg;
    // The cut falls inside the EOI: FF ends the first block and D9 is all of the second. The
    // picture has 104 bytes although its part announces 12345, so the markers decide where it ends
    // and the length is just passed on.
    EXPECT_EQ(Feed(ch, {part.substr(0, part.size() - 1), part.substr(part.size() - 1)}),
              (std::vector<Frame>{{1, 1, jpeg}}));
    EXPECT_EQ(ch.announced(), std::vector<int32_t>{12345});
  }
  // The two top bits after B6 are the coding type: 0x10 starts with 00, an intra picture, and 0x50
  // with 01, a predicted one. Each VOP has 5 + 20 = 25 bytes, the Content-Length used for model 16
  // below.
  const Bytes vop = B({0, 0, 1, 0xB6, 0x10}) + Bytes(20, 'v'), vop2 = B({0, 0, 1, 0xB6, 0x50}) + Bytes(20, 'w');
  {
    SCOPED_TRACE("MPEG-4 by start codes");
    Channel ch;
    ch.Variant(0);
    // The second VOP completes the first and stays open itself, so one frame comes out.
    EXPECT_EQ(Feed(ch, {vop + vop2}), (std::vector<Frame>{{1, 0, vop}}));
  }
  {
    SCOPED_TRACE("MPEG-4 of model 16 in Content-Length parts");
    Channel ch;
    ch.Variant(0);
    ch.Model(16);
    EXPECT_EQ(Feed(ch, {"Content-Length: 25\r\n\r\n" + vop + "\r\n", "Content-Length: 25\r\n\r\n" + vop2 + "\r\n"}),
              (std::vector<Frame>{{1, 1, vop}}));
  }
  {
    SCOPED_TRACE("variant 3 takes nothing");
    Channel ch;
    ch.Variant(3);
    EXPECT_EQ(Feed(ch, {kSC + kSps + kSC + P() + kSC + P()}), std::vector<Frame>{});
    EXPECT_EQ(ch.video().last_seq, 1);
  }
}

// A native frame: the 32-byte header, extra bytes, the elementary-stream
// header with its stream id, the picture.
struct Native {
  uint32_t serial;
  Bytes picture;
  // Filler between the native header and the elementary-stream header. The receiver has to skip
  // it, even when it runs on into later blocks.
  int extra = 0;
  int id = 0xF0;
  // Goes into header byte 12. The value 4 marks a block that is not of this stream, whose picture
  // must not be stored.
  int flags = 0;
  bool bad_check = false;
};
Bytes Header(const Native& n) {
  Bytes h(32, '\0');
  h[0] = '@', h[1] = '2', h[2] = 0x11, h[3] = 0x22;
  // The size field covers the elementary-stream header and the picture, but neither this header
  // nor the extra bytes. A picture of 30 bytes gives 62.
  const uint32_t size = 32 + static_cast<uint32_t>(n.picture.size());
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(size >> (8 * i));
  h[12] = static_cast<char>(n.flags);
  h[14] = 2;
  uint8_t x = 0;
  // The check byte is the XOR of bytes 0 to 14, so these must be final before this loop. The extra
  // count and the serial lie behind it and are not covered, which is why they can be set
  // afterwards.
  for (int i = 0; i < 15; ++i) x ^= static_cast<uint8_t>(h[i]);
  h[15] = static_cast<char>(n.bad_check ? x ^ 1 : x);
  h[18] = static_cast<char>(n.extra), h[19] = static_cast<char>(n.extra >> 8);
  for (int i = 0; i < 4; ++i) h[20 + i] = static_cast<char>(n.serial >> (8 * i));
  return h;
}
Bytes Frame_(const Native& n) {
  Bytes es(32, 'e');
  es[3] = static_cast<char>(n.id);
  return Header(n) + Bytes(static_cast<size_t>(n.extra), 'x') + es + n.picture;
}
// Put last to complete the frame before it. No header follows its own, so serial 999 shows up in
// no expected list.
const Native kEnd{999, ""};

TEST(NativeStream, HeadersOpenKeyFramesWithTheirSizeAndSerial) {
  const Bytes a = kSC + kSps + Bytes(60, 'a'), b = kSC + P(30), c = kSC + P(70);
  // With its check byte off by one bit this is no header, so all of it, magic included, must end
  // up inside the picture before it.
  const Bytes marked = Frame_({5, b, 0, 0xF0, 0, true});
  auto S = [](const Bytes& pic) { return static_cast<int32_t>(32 + pic.size()); };
  struct Case {
    const char* name;
    std::vector<Bytes> blocks;
    std::vector<Frame> want;
    // The size fields passed on, one for each header that opened a frame. The block with flags 4
    // adds none.
    std::vector<int32_t> sizes;
    const char* log;
  } cases[] = {
      {"frames with extra bytes, each a key frame",
       {Frame_({7, a}) + Frame_({8, b, 12}) + Frame_({9, c}) + Frame_(kEnd)},
       {{1, 7, a}, {1, 8, b}, {1, 9, c}}, {S(a), S(b), S(c)}, nullptr},
      {"a wrong check byte is picture bytes", {Frame_({7, a}) + marked + Frame_(kEnd)}, {{1, 7, a + marked}}, {S(a)},
       nullptr},
      {"bytes before the first header are dropped", {Bytes(40, 'z') + Frame_({7, a}) + Frame_(kEnd)}, {{1, 7, a}},
       {S(a)}, nullptr},
      {"extra bytes past the block are skipped in the next ones",
       {Frame_({7, a}) + Header({8, b, 300}), Bytes(100, 'x'), Bytes(200, 'x') + Bytes(32, 'e') + b + Frame_(kEnd)},
       {{1, 7, a}, {1, 8, b}}, {S(a), S(b)}, nullptr},
      {"a block not of this stream stops the picture until the next header",
       {Frame_({7, a}) + Frame_({8, Bytes(50, 'o'), 0, 0xF0, 4}) + Frame_({9, b}) + Frame_(kEnd)},
       {{1, 7, a}, {1, 9, b}}, {S(a), S(b)}, nullptr},
      {"a stream id of another variant is logged and stored", {Frame_({7, a, 0, 0xE0}) + Frame_(kEnd)}, {{1, 7, a}},
       {S(a)}, "ch03 : not match '0xE0' vs '0x02'"},
      {"an undefined stream id is logged with its header", {Frame_({7, a, 0, 0x40}) + Frame_(kEnd)}, {{1, 7, a}},
       {S(a)}, "ch03 undefined '0x40' - (i, size, format) = (0, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    testing::internal::CaptureStdout();
    // Feeds the channel directly, since the Feed helper would throw away the log that is checked
    // here.
    for (const Bytes& blk : c.blocks) ch.Feed(RTSP_SubGetDrvData, blk);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ch.frames(), c.want);
    EXPECT_EQ(ch.announced(), c.sizes);
    // Counts blocks fed, not frames: the case with 300 extra bytes takes three blocks for two
    // pictures and the end.
    EXPECT_EQ(ch.video().n_packets, c.blocks.size());
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Wrong DB_HEADER_1"), std::string::npos) << "only headers with the magic are checked";
  }
}

// Every cut of a native stream into two blocks, the rest arriving on the
// stream's socket as the receive loop would read it: the same frames, a
// header cut after a whole picture being read ahead from the socket.
TEST(NativeStream, EveryCutIntoBlocksGivesTheSameFrames) {
  const Bytes stream = Frame_({1, kSC + kSps + Bytes(40, 'a')}) + Frame_({2, kSC + P(20), 7}) +
                       Frame_({3, kSC + P(5), 0, 0xE0}) + Frame_({4, kSC + P(33), 45}) + Frame_(kEnd);
  Channel whole;
  const std::vector<Frame> want = Feed(whole, {stream}, RTSP_SubGetDrvData);
  ASSERT_EQ(want.size(), 4u);
  // Starts at 32 so that the first block holds at least one whole native header.
  for (size_t k = 32; k <= stream.size(); ++k) {
    Channel ch;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const Bytes rest = stream.substr(k);
    // The rest is queued in the socket before anything reads it. It is small enough for the
    // socket's buffer, so the write doesn't block this single thread.
    ASSERT_EQ(write(sv[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    // Marks the end of the stream, without which the read loop below would wait for more.
    shutdown(sv[1], SHUT_WR);
    ch.video().sock[0] = sv[0];
    std::vector<Bytes> blocks{stream.substr(0, k)};
    testing::internal::CaptureStdout();
    ch.Feed(RTSP_SubGetDrvData, blocks[0]);
    testing::internal::GetCapturedStdout();
    char buf[4096];
    Bytes next;
    // Collects what the getter left. If it read the rest of a cut header from the socket, those
    // bytes are missing here and must not be fed a second time.
    for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;) next.append(buf, static_cast<size_t>(n));
    close(sv[0]);
    close(sv[1]);
    // The descriptor is closed, and its number may go to the next file opened, so the channel must
    // not keep it.
    ch.video().sock[0] = -1;
    ASSERT_EQ(Feed(ch, {next}, RTSP_SubGetDrvData), want) << "cut at " << k;
  }
}

TEST(NativeStream, AHeaderThatCannotBeReadAheadEndsTheBlock) {
  const Bytes a = kSC + kSps + Bytes(60, 'a');
  const Bytes stream = Frame_({7, a}) + Frame_({8, kSC + P()});
  Channel ch;  // no socket: the read gets nothing
  // The block ends 10 bytes into the second header's 32. The getter can't tell yet what follows
  // and gives out no frame.
  EXPECT_EQ(Feed(ch, {stream.substr(0, Frame_({7, a}).size() + 10)}, RTSP_SubGetDrvData), std::vector<Frame>{});
  ASSERT_NE(RTSP_OpenFrame(&ch.video()), nullptr) << "the frame stays open";
  // The next header completes the first picture with exactly its own bytes: the 10 bytes of the
  // cut header are not added to it, and serial 8 is lost.
  EXPECT_EQ(Feed(ch, {Frame_(kEnd)}, RTSP_SubGetDrvData), (std::vector<Frame>{{1, 7, a}}));
}

// Prefixes of every fixture stay inside their block with the sanitizers.
TEST(ByteStreams, EveryPrefixStaysInsideIt) {
  // Holds both model-10 headers at full length, 40 and 50 bytes, and ends in the model-9 event, so
  // prefixes cut each of these patterns at every byte.
  const Bytes h264 = kSC + kSps + kSC + kPps + kSC + Idr() + kSC3 + P() + "HNCV" + B({0, 40}) + Bytes(34, 'h') +
                     "DCNC" + Bytes(46, 'd') + "3297x" + B({6});
  const Bytes native = Frame_({1, kSC + kSps + Bytes(40, 'a')}) + Frame_({2, kSC + P(20), 7, 0x40}) +
                       Frame_({3, Bytes(9, 'o'), 0, 0xF0, 4});
  testing::internal::CaptureStdout();
  for (int model : {5, 9, 10})
    for (int variant : {0, 1, 2}) {
      // One channel takes all the prefixes of both streams in turn, so each prefix also meets
      // whatever state the one before it left behind.
      Channel ch;
      ch.Model(model);
      ch.Variant(variant);
      for (size_t n = 1; n <= h264.size(); ++n) ch.Feed(RTSP_SubGetHttpData, h264.substr(0, n));
      for (size_t n = 1; n <= native.size(); ++n) ch.Feed(RTSP_SubGetDrvData, native.substr(0, n));
    }
  testing::internal::GetCapturedStdout();
}

TEST(StreamFile, ModelZeroReadsTheFileAndRewindsItOthersReceive) {
  Channel ch;
  ch.Model(0);
  ch.ctx()->cfg->rtsp_port = 1;
  strcpy(ch.ctx()->cfg->host, "clip");
  char path[] = "/tmp/dvrtest-bytes-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file alive, and nothing is left in /tmp when a later check
  // fails.
  unlink(path);
  ASSERT_EQ(write(fd, "0123456789", 10), 10);
  // The write left the offset at the end, where the first read would find nothing.
  lseek(fd, 0, SEEK_SET);
  uint8_t buf[8];
  testing::internal::CaptureStdout();
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) got.push_back(RTSP_RecvOrReadFile(ch.ctx(), fd, buf, 8));
  const std::string log = testing::internal::GetCapturedStdout();
  close(fd);
  // Ten bytes read in eights give 8 and 2. The third call meets the end, returns 0 and rewinds,
  // and the fourth starts over with the first eight bytes.
  EXPECT_EQ(got, (std::vector<int>{8, 2, 0, 8}));
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf), 8), "01234567");
  EXPECT_NE(log.find("ch03 rewind [clip]"), std::string::npos) << log;

  ch.Model(5);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "abc", 3), 3);
  // Bytes already sent survive the close, so the reader gets the 3 first and sees the end on its
  // next call.
  close(sv[1]);
  EXPECT_EQ(RTSP_RecvOrReadFile(ch.ctx(), sv[0], buf, 8), 3);
  EXPECT_EQ(RTSP_RecvOrReadFile(ch.ctx(), sv[0], buf, 8), 0) << "the camera closed";
  close(sv[0]);
}

// A clip made by ffmpeg as a model-0 stream file through the receive loop.
std::vector<Frame> g_taken;
// The frame sink for whole streams. It empties the ready queue into g_taken and frees each node it
// popped, which belongs to the caller by then.
int Take(tIPCamClientView* v) {
  Frame f;
  while (tIPCamFrameNode* n = PopReadyFrame(v, &f)) {
    g_taken.push_back(f);
    free(n);
  }
  return 0;
}

std::string Clip(const testutil::TempDir& dir, int frames, bool aud) {
  const std::string es = dir / "clip.h264";
  // A key frame every 10 pictures, with scene cuts and B pictures off, makes the kinds
  // predictable: pictures 0, 10 and 20 are key frames. With aud set, each picture starts with a
  // delimiter at which it can be split off.
  const auto r = testutil::Run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=rate=10:size=320x240",
                                "-frames:v", std::to_string(frames), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g",
                                "10", "-sc_threshold", "0", "-bf", "0", "-x264-params", aud ? "aud=1" : "aud=0", "-f", "h264", es},
                               {}, 120000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return testutil::ReadFile(es);
}

// Plays file through the receive loop with getter g until n frames came.
std::vector<Frame> Play(const std::string& file, RTSP_DataGetter g, size_t n) {
  Channel ch(0);
  ch.Model(0);
  ch.ctx()->cfg->rtsp_port = 1;  // 1 µs between blocks
  strcpy(ch.ctx()->cfg->host, "clip");
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  ch.video().sock[0] = fd;
  ch.video().data_getter = g;
  ch.video().frame_sink = Take;
  g_taken.clear();
  testing::internal::CaptureStdout();
  // The clip's last picture completes only when the file is rewound and its first SPS comes round
  // again, so one pass is not enough. The limit of 20 runs ends the loop if frames stop coming.
  for (int run = 0; run < 20 && g_taken.size() < n; ++run) RTSP_RecvData(ch.ctx());
  testing::internal::GetCapturedStdout();
  close(fd);
  ch.video().sock[0] = -1;
  return g_taken;
}

// Gives one line, width, height and decoded frames, such as "320,240,30", which tells whether a
// decoder accepts the frames put back together.
std::string Probe(const std::string& file) {
  return testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                        "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0", file})
      .out;
}

TEST(StreamFile, AnH264ClipPlaysThroughTheHttpGetter) {
  testutil::TempDir dir;
  const std::string es = Clip(dir, 30, false);
  ASSERT_FALSE(es.empty());
  const std::vector<Frame> got = Play(dir / "clip.h264", RTSP_SubGetHttpData, 30);
  ASSERT_GE(got.size(), 30u);
  Bytes out;
  // The rewound file may already have added pictures of a second pass, so only the first 30 are
  // compared.
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(got[i].bytes.substr(0, 4), kSC) << i;
    EXPECT_EQ(got[i].kind, i % 10 == 0 ? 1 : 2) << i;
    out += got[i].bytes;
  }
  // The output can be longer than the clip, as a three-byte start code at the head of a frame
  // grows to four bytes.
  EXPECT_GE(out.size(), es.size());
  ASSERT_TRUE(testutil::WriteFile(dir / "out.h264", out));
  EXPECT_EQ(Probe(dir / "out.h264").substr(0, 11), "320,240,30\n");
}

TEST(StreamFile, ANativeStreamGivesEveryAccessUnitWithItsSize) {
  testutil::TempDir dir;
  const std::vector<std::string> units = testutil::SplitAccessUnits(Clip(dir, 30, true));
  ASSERT_EQ(units.size(), 30u);
  Bytes stream;
  // Filler of 0, 20 and 40 bytes in turn, and serials from 100, which a count from zero could not
  // match by chance. No end frame is needed: the rewound file supplies the next header.
  for (size_t i = 0; i < units.size(); ++i) stream += Frame_({static_cast<uint32_t>(100 + i), units[i], int(i % 3) * 20});
  ASSERT_TRUE(testutil::WriteFile(dir / "native.bin", stream));
  const std::vector<Frame> got = Play(dir / "native.bin", RTSP_SubGetDrvData, 30);
  ASSERT_GE(got.size(), 30u);
  Bytes out;
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(got[i], (Frame{1, static_cast<uint32_t>(100 + i), units[i]})) << i;
    out += got[i].bytes;
  }
  ASSERT_TRUE(testutil::WriteFile(dir / "out.h264", out));
  EXPECT_EQ(Probe(dir / "out.h264").substr(0, 11), "320,240,30\n");
}

// A camera that answers the stream request with the clip as its HTTP body.
const char kHttpCamera[] =
    "import socket, sys, time\n"
    "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "c, _ = s.accept(); req = b''\n"
    "while b'\\r\\n\\r\\n' not in req: req += c.recv(4096)\n"
    "c.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Type: video/h264\\r\\n\\r\\n' + open(sys.argv[1], 'rb').read())\n"
    "time.sleep(60)\n";

// Receives the camera's stream of the given variant until n frames came:
// the frames, and the picture size the stream gave.
std::vector<Frame> FromHttpCamera(const std::string& body, int variant, size_t n, int* w, int* h) {
  testutil::Peer cam({"/usr/bin/python3", "-c", kHttpCamera, body}, true);
  // The camera script binds to port 0 and prints the port the system chose, so this read also
  // waits until it is listening.
  const int port = atoi(cam.line().c_str());
  EXPECT_GT(port, 0);
  Channel ch(4);  // HTTP Get RAW
  ch.Variant(variant);
  RTSP_ClientContext* c = ch.ctx();
  strcpy(c->cfg->host, "127.0.0.1");
  c->cfg->rtsp_port = static_cast<uint16_t>(port);
  c->cam_addr = htonl(INADDR_LOOPBACK);
  c->path = static_cast<char*>(calloc(1, kRtspPathSize));
  strcpy(c->path, "video");
  // Replaces the link report with a stub for the time of the connection; the default hooks come
  // back below.
  RTSP_LinkOps()->DVR_SetIpcamLink = [](int, int) { return 0; };
  c->stream[0].data_getter = RTSP_SubGetHttpData;
  c->stream[0].frame_sink = Take;
  c->run_state = 1;
  g_taken.clear();
  testing::internal::CaptureStdout();
  // A failed connect skips the request, and ok then keeps the receive loop from running at all.
  const bool ok = RTSP_ClientConnect(c) == 0 && RTSP_SendCmd(kRtspCmdHttpGetRaw, c) >= 0;
  // A limit of 60 seconds, so a stream that stalls fails the count below and doesn't hang the
  // test.
  const int64_t until = CLK_MonoMs() + 60000;
  while (ok && g_taken.size() < n && CLK_MonoMs() < until) RTSP_RecvData(c);
  const std::string log = testing::internal::GetCapturedStdout();
  *w = c->stream[0].view.width;
  *h = c->stream[0].view.height;
  c->run_state = 0;
  testing::internal::CaptureStdout();
  RTSP_ClientCloseAllSocket(c);
  testing::internal::GetCapturedStdout();
  RTSP_ResetLinkOps();
  // A failed connect or request shows at the start of the log and a stalled stream at its end, so
  // the two messages print opposite ends of it.
  EXPECT_TRUE(ok) << log.substr(0, 3000);
  EXPECT_EQ(g_taken.size(), n) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  return g_taken;
}

TEST(HttpCamera, AnH264StreamInTheHttpConnectionBecomesFrames) {
  testutil::TempDir dir;
  ASSERT_FALSE(Clip(dir, 30, false).empty());
  int w = 0, h = 0;
  // The clip's last frame completes at no next frame start: 29 of 30.
  const std::vector<Frame> got = FromHttpCamera(dir / "clip.h264", 2, 29, &w, &h);
  ASSERT_EQ(got.size(), 29u);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  Bytes out;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].bytes.substr(0, 4), kSC) << i;
    EXPECT_EQ(got[i].kind, i % 10 == 0 ? 1 : 2) << i;
    out += got[i].bytes;
  }
  ASSERT_TRUE(testutil::WriteFile(dir / "out.h264", out));
  // Concatenating the 29 frames must give a stream that decodes without its missing last picture.
  EXPECT_EQ(Probe(dir / "out.h264").substr(0, 11), "320,240,29\n");
}

TEST(HttpCamera, MultipartJpegPicturesBecomeKeyFrames) {
  testutil::TempDir dir;
  const std::string mjpeg = dir / "clip.mjpeg";
  const auto r = testutil::Run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=rate=10:size=320x240",
                                "-frames:v", "20", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-f", "mjpeg", mjpeg},
                               {}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each picture a part of its own, as cameras serve motion JPEG.
  const Bytes all = testutil::ReadFile(mjpeg), soi = B({0xFF, 0xD8});
  std::vector<Bytes> pics;
  // Splits at each SOI. FF D8 can't turn up in the scan data, where a zero follows any FF byte
  // that is not a marker.
  for (size_t at = all.find(soi); at != Bytes::npos;) {
    const size_t next = all.find(soi, at + 2);
    pics.push_back(all.substr(at, next == Bytes::npos ? Bytes::npos : next - at));
    at = next;
  }
  ASSERT_EQ(pics.size(), 20u);
  Bytes body;
  for (const Bytes& p : pics)
    body += "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(p.size()) + "\r\n\r\n" + p +
            "\r\n";
  ASSERT_TRUE(testutil::WriteFile(dir / "body", body));
  int w = 0, h = 0;
  // All 20 pictures are expected, not 19: a JPEG picture is complete at its own EOI and needs no
  // successor.
  const std::vector<Frame> got = FromHttpCamera(dir / "body", 1, 20, &w, &h);
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  // Serials of JPEG parts start at 1, unlike those of the H.264 splitter, which start at 0. Each
  // picture must match its part without the boundary lines or the closing line break.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], (Frame{1, static_cast<uint32_t>(i + 1), pics[i]})) << i;
}

}  // namespace rtsp_bytestream_test
