/*
 * Checks the AVI writer byte by byte through its single entry point, AVILIBE, mostly by way of the
 * fixture's Writer on a temp root. Packets built in memory are appended between Create and Close,
 * with marks that end each second, and the finished file is read back and its index parsed. The
 * context is set up before Create, since its stream flags, rate and part number decide whether a
 * file opens and what it is called. Tests of refused input also watch the context's write
 * position, which must not move.
 */
#include "export/avi_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "avi_fixture.h"

namespace {

using avitest::IndexEntry;
using avitest::Packet;
using avitest::Writer;

// A hand-written fixture: hex bytes, "TEXT" characters, 0*N zero bytes, # comments.
std::string FixtureBytes(const std::string& name) {
  std::istringstream in(testutil::ReadFile(std::string(DVR_SOURCE_DIR) + "/tests/export/fixtures/" + name));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // The comment is cut off first; without a '#' find returns npos and the whole line is kept. A
    // '#' inside quotes would be cut as well.
    std::istringstream words(line.substr(0, line.find('#')));
    for (std::string w; words >> w;) {
      // Words are split at white space, so quoted text cannot hold a blank; a space has to be
      // written as the hex byte 20.
      if (w.size() >= 2 && w.front() == '"' && w.back() == '"') out += w.substr(1, w.size() - 2);
      else if (w.rfind("0*", 0) == 0) out += std::string(std::stoul(w.substr(2)), '\0');
      else out += static_cast<char>(std::stoul(w, nullptr, 16));
    }
  }
  return out;
}

struct GoldenCase {
  const char* fixture;
  bool alaw;
};

TEST(avi_writer, FilesMatchTheirHandWrittenBytes) {
  // Each case gets its own Writer and so its own temp root, which lets both files use the same
  // name.
  for (const GoldenCase& c : {GoldenCase{"avi_video_only.hex", false}, GoldenCase{"avi_alaw.hex", true}}) {
    SCOPED_TRACE(c.fixture);
    Writer w;
    if (c.alaw) w.WithAlaw();
    ASSERT_EQ(w.Create(), kAviOk);
    EXPECT_EQ(w.Append(Packet(1, {0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x77}), "CH01-22:00:00"), kAviOk);
    if (c.alaw) {
      EXPECT_EQ(w.Audio({0xD5, 0xD5, 0xD5, 0xD5, 0x55, 0x55, 0x55, 0x55}), kAviOk);
    }
    // This frame has no caption and ends in zeros, while the next has a caption and no trailing
    // zeros, so both forms are pinned by the fixture.
    EXPECT_EQ(w.Append(Packet(2, {0, 0, 1, 0x41, 0x9A, 0, 0, 0})), kAviOk);
    EXPECT_EQ(w.Append(Packet(2, {0, 0, 1, 0x41, 0x9B, 1, 2, 3}), "X"), kAviOk);
    ASSERT_EQ(w.Close(), kAviOk);
    const std::string want = FixtureBytes(c.fixture), got = w.Bytes();
    // The lengths are compared first, so a file of the wrong size stops here with two numbers
    // instead of two long hex dumps.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(testutil::Hex(got.data(), got.size()), testutil::Hex(want.data(), want.size()));
  }
}

// The repeats of a case list one number for each real frame, tail included, so their count must
// equal the frames appended.
struct WindowCase {
  const char* name;
  uint32_t fps;
  std::vector<int> frames_then_mark;  // frames, then a mark; -1: a mark alone
  int tail;                           // frames after the last mark
  std::vector<int> repeats;           // repeat pairs after each frame, by hand
};

TEST(avi_writer, IndexPadsEachSecondToTheRate) {
  // 10 frames at 30 get three entries each, the frame and 2 repeats. 7 frames at 25 leave 25 - 7 *
  // 3 = 4 over, so the first four get 3 repeats and the rest 2. A second with 31 frames is neither
  // padded nor cut.
  const std::vector<int> r2(10, 2), r0(31, 0);
  std::vector<int> repeated = r2;
  repeated.insert(repeated.end(), 5, 5);  // 5 frames at 30: per 5, extra 0
  const WindowCase cases[] = {
      {"10 frames at 30", 30, {10}, 0, r2},
      {"7 frames at 25", 25, {7}, 0, {3, 3, 3, 3, 2, 2, 2}},
      {"more frames than the rate", 30, {31}, 0, r0},
      {"the tail after the last mark", 25, {7}, 3, {3, 3, 3, 3, 2, 2, 2, 2, 2, 2}},
      {"a mark given twice", 30, {10, -1, 5}, 0, repeated},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w(c.fps);
    ASSERT_EQ(w.Create(), kAviOk);
    int frames = 0;
    // Frame 0 and every 30th after it are key frames. An ASSERT in here leaves only the lambda, so
    // the test itself goes on after a failure.
    auto frame = [&] { ASSERT_EQ(w.Append(Packet(frames++ % 30 ? 2 : 1, {1, 2, 3, 4})), kAviOk); };
    // For -1 the inner loop does not run and just the mark is given; as no frame came since the
    // last mark, it must add no repeats.
    for (int n : c.frames_then_mark) {
      for (int i = 0; i < n; ++i) frame();
      EXPECT_EQ(w.Mark(), kAviOk);
    }
    // No mark follows these frames, so Close has to pad them; the expected 2 repeats each are the
    // last full second's share without its remainder.
    for (int i = 0; i < c.tail; ++i) frame();
    ASSERT_EQ(w.Close(), kAviOk);
    const std::vector<IndexEntry> idx = avitest::ReadIndex(w.Bytes());
    EXPECT_EQ(avitest::RepeatsPerFrame(idx), c.repeats);
    // The headers count the frames a player shows: total frames (at 48) and
    // the video and text lengths (at 140 and 264) are the index's entries.
    const std::string bytes = w.Bytes();
    // Real frames and empty repeats both count here: 10 frames at 30 give 30 entries of each kind.
    const auto shown = [&](const char* fourcc) {
      return static_cast<uint32_t>(std::count_if(idx.begin(), idx.end(), [&](const IndexEntry& e) { return e.fourcc == fourcc; }));
    };
    EXPECT_EQ(avitest::Le32(bytes, 48), shown("00dc"));
    EXPECT_EQ(avitest::Le32(bytes, 140), shown("00dc"));
    EXPECT_EQ(avitest::Le32(bytes, 264), shown("01dc"));
    // A repeat pair points at its frame's and caption's chunks with no data.
    for (size_t i = 2; i + 1 < idx.size(); ++i) {
      // The scan starts at 2 because entries 0 and 1 are the first real frame and its caption,
      // which no repeat can precede.
      if (idx[i].fourcc != "00dc" || idx[i].size != 0) continue;
      EXPECT_EQ(idx[i].flags, 0u);
      EXPECT_EQ(idx[i + 1].fourcc, "01dc");
      // 0x10 is the AVI index's key frame flag: a repeated caption carries it, a repeated picture
      // does not.
      EXPECT_EQ(idx[i + 1].flags, 0x10u);
      EXPECT_EQ(idx[i + 1].size, 0u);
    }
  }
}

TEST(avi_writer, PacketBytesAndCaptions) {
  Writer w;
  ASSERT_EQ(w.Create(), kAviOk);
  // 1000 bytes, the last 10 zero, a 14-byte stream header: 990 used, 992
  // rounded, less 23 header bytes.
  std::vector<uint8_t> payload(1000 - 23);
  // The values run from 1 to 251 and are never zero, so the ten bytes cleared next are the only
  // trailing zeros.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 251 + 1);
  for (size_t i = payload.size() - 10; i < payload.size(); ++i) payload[i] = 0;
  std::vector<uint8_t> big = Packet(0, payload, 14);
  // With a 14-byte header the payload starts at byte 23, so the frame type at byte 27 lies inside
  // it and overwrites payload byte 4.
  big[27] = 1;
  ASSERT_EQ(big.size(), 1000u);
  EXPECT_EQ(w.Append(big, std::string(60, 'c').c_str()), kAviOk);
  // 1001 bytes without trailing zeros: never rounded past the packet's end.
  std::vector<uint8_t> odd = Packet(2, std::vector<uint8_t>(1001 - 23, 0x5A), 14);
  ASSERT_EQ(odd.size(), 1001u);
  odd.shrink_to_fit();
  EXPECT_EQ(w.Append(odd, "short"), kAviOk);
  ASSERT_EQ(w.Close(), kAviOk);

  const std::string f = w.Bytes();
  const std::vector<IndexEntry> idx = avitest::ReadIndex(f);
  // Two frames with a caption each and no mark: four entries, no padding.
  ASSERT_EQ(idx.size(), 4u);
  const size_t movi = f.find("movi");
  // Index offsets count from the "movi" word itself, and the 8 bytes skipped are the chunk's own
  // name and size.
  auto chunk = [&](const IndexEntry& e) { return f.substr(movi + e.offset + 8, e.size); };
  // 992 - 23 = 969: the 967 bytes that are not trailing zeros and two zeros kept by the rounding.
  EXPECT_EQ(idx[0].size, 969u);
  EXPECT_EQ(chunk(idx[0]), std::string(big.begin() + 23, big.begin() + 23 + 969));
  // Captions fill a fixed 48 bytes: the 60 characters are cut here, and the five of "short" are
  // filled up with zeros below.
  EXPECT_EQ(chunk(idx[1]), std::string(48, 'c'));
  EXPECT_EQ(idx[2].size, 978u);
  EXPECT_EQ(chunk(idx[2]), std::string(odd.begin() + 23, odd.end()));
  EXPECT_EQ(chunk(idx[3]), "short" + std::string(43, '\0'));
}

TEST(avi_writer, RefusedPacketsWriteNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    int rc;
  };
  std::vector<uint8_t> no_start = Packet(1, {1, 2, 3, 4});
  no_start[2] = 2;
  std::vector<uint8_t> header_past_end = Packet(1, {1, 2, 3, 4});
  // The header would end at 9 + 200 = 209, far beyond the packet's 36 bytes.
  header_past_end[8] = 200;
  const Case cases[] = {
      {"no start code", no_start, kAviBadPacket},
      {"stream id of no class", Packet(1, {1, 2, 3, 4}, 23, 0xB3), kAviBadPacket},
      {"shorter than its header", header_past_end, kAviBadPacket},
      {"nothing after the header but zeros", Packet(1, {0, 0, 0, 0}), kAviBadPacket},
      {"too short to carry its frame type", {0, 0, 1, 0xF0, 0, 0, 0, 0, 0, 1, 2}, kAviBadPacket},
      {"audio without an audio stream", Packet(1, {1, 2, 3, 4}, 23, 0xC0), kAviOffStream},
  };
  Writer w;
  ASSERT_EQ(w.Create(), kAviOk);
  ASSERT_EQ(w.Append(Packet(1, {1, 2, 3, 4})), kAviOk);
  // One good packet was written first, so these are the marks of a file in progress and any stray
  // byte or entry would move them.
  const uint32_t pos = w.ctx.pos, entries = w.ctx.video_entries;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(w.Append(c.packet), c.rc);
    EXPECT_EQ(w.ctx.pos, pos);
    EXPECT_EQ(w.ctx.video_entries, entries);
  }
  EXPECT_EQ(w.Audio({1, 2, 3}), kAviOffStream);
}

TEST(avi_writer, OperationsAndTheirResults) {
  Writer w;
  EXPECT_EQ(AVILIBE(0, &w.hdr, &w.ctx, nullptr, nullptr), kAviBadOp);
  EXPECT_EQ(AVILIBE(8, &w.hdr, &w.ctx, nullptr, nullptr), kAviBadOp);
  EXPECT_EQ(w.Close(), kAviNoStream);  // nothing open
  EXPECT_EQ(w.Append(Packet(1, {1, 2, 3, 4})), kAviNoStream);

  // Audio alone is the caller's mistake: refused, and the process goes on.
  w.ctx.has_video = 0;
  w.WithAlaw();
  // Capture has to start before Create, because the message is printed during the call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(w.Create(), kAviNoStream);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: no video data!\n");
  w.ctx.has_audio = 0;
  EXPECT_EQ(w.Create(), kAviNoStream);
  // There is still no open file, yet the answer is now kAviOffStream and not the kAviNoStream seen
  // above: the missing video stream is noticed before the missing file.
  EXPECT_EQ(w.Append(Packet(1, {1, 2, 3, 4})), kAviOffStream);

  w.ctx.has_video = 1;
  w.prefix = "/missing/ch01-";
  testing::internal::CaptureStderr();
  EXPECT_EQ(w.Create(), kAviNoStream);
  // Only the start of the message is compared, as the rest is left to the system's error text.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("error: file(/missing/ch01-01.avi) create error : ", 0), 0u);
  EXPECT_EQ(w.ctx.file, nullptr);

  // 100 packets: the total-frames field counts the frames, not their captions.
  w.prefix = "/exp/ch01-";
  ASSERT_EQ(w.Create(), kAviOk);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(w.Append(Packet(1, {1, 2, 3, 4})), kAviOk);
  ASSERT_EQ(w.Close(), kAviOk);
  EXPECT_EQ(avitest::Le32(w.Bytes(), 48), 100u);

  // A part discarded by delete goes, named by folder, channel + 1 and part.
  w.ctx.part = 2;
  ASSERT_EQ(w.Create(), kAviOk);
  ASSERT_EQ(ROOT_Access("/exp/ch01-02.avi", F_OK), 0);
  int channel = 0;
  // Delete takes its arguments differently from the other operations: folder, pointer to a
  // zero-based channel, then the context. Channel 0 and part 2 make ch01-02.avi.
  EXPECT_EQ(AVILIBE(AVI_OPT_DELETE, &w.hdr, const_cast<char*>("/exp"), &channel, &w.ctx), kAviOk);
  EXPECT_NE(ROOT_Access("/exp/ch01-02.avi", F_OK), 0);
  // A cleared file pointer also keeps the Writer's destructor from deleting a second time.
  EXPECT_EQ(w.ctx.file, nullptr);
  EXPECT_EQ(w.ctx.kind, nullptr);

  // A part closed before any chunk still has its (empty) "movi" list.
  w.ctx.part = 3;
  ASSERT_EQ(w.Create(), kAviOk);
  ASSERT_EQ(w.Close(), kAviOk);
  // Writer::Path names part 01 only, so part 3 is read by its full name.
  const std::string empty = testutil::ReadFile(w.root.path() + "/exp/ch01-03.avi");
  EXPECT_EQ(empty.substr(0, 4), "RIFF");
  EXPECT_EQ(avitest::Le32(empty, 4), empty.size() - 8);
  EXPECT_TRUE(avitest::ReadIndex(empty).empty());
  // ReadIndex also returns nothing when it finds no "idx1", so the chunk's presence needs its own
  // check.
  EXPECT_NE(empty.find("idx1"), std::string::npos);
}

// The part fills at 864,000 chunks: the append that crosses keeps its
// chunks in the file, every later one writes nothing.
TEST(avi_writer, CrossingAppendIsKeptAndTheNextRefused) {
  Writer w;
  w.WithAlaw();
  ASSERT_EQ(w.Create(), kAviOk);
  // Empty audio blocks count as chunks while adding no data; the loop stops one short of the
  // limit.
  for (uint32_t i = 0; i + 1 < kAviMaxChunks; ++i) ASSERT_EQ(w.Audio({}), kAviOk) << i;
  // The frame is chunk 864,000 and its caption 864,001. kAviFull here means written and now full,
  // while the same code from the next call means nothing was written.
  EXPECT_EQ(w.Append(Packet(1, {1, 2, 3, 4})), kAviFull);
  const uint32_t pos = w.ctx.pos;
  EXPECT_EQ(w.Append(Packet(1, {1, 2, 3, 4})), kAviFull);
  EXPECT_EQ(w.Audio({1}), kAviFull);
  EXPECT_EQ(w.ctx.pos, pos);
  ASSERT_EQ(w.Close(), kAviOk);
  const std::vector<IndexEntry> idx = avitest::ReadIndex(w.Bytes());
  ASSERT_EQ(idx.size(), kAviMaxChunks + 1);
  EXPECT_EQ(idx[kAviMaxChunks - 1].fourcc, "00dc");
  EXPECT_EQ(idx[kAviMaxChunks].fourcc, "01dc");
}

// One frame a second at 30: 60 index entries a frame, an index larger than
// the work buffer, written in pieces with its size patched after.
TEST(avi_writer, IndexLargerThanTheWorkBuffer) {
  Writer w;
  ASSERT_EQ(w.Create(), kAviOk);
  const int frames = 15000;
  for (int i = 0; i < frames; ++i) {
    ASSERT_EQ(w.Append(Packet(1, {1, 2, 3, 4})), kAviOk);
    ASSERT_EQ(w.Mark(), kAviOk);
  }
  ASSERT_EQ(w.Close(), kAviOk);
  const std::string f = w.Bytes();
  const std::vector<IndexEntry> idx = avitest::ReadIndex(f);
  // 15000 frames with 30 picture and 30 caption entries each make 900,000 entries. That is above
  // the chunk limit, but repeats exist only in the index, so no append reports a full part.
  ASSERT_EQ(idx.size(), static_cast<size_t>(frames) * 60);
  // Guards the test itself: if the work buffer grew beyond this index, the writing in pieces would
  // no longer be exercised.
  EXPECT_GT(idx.size() * 16, kAviWorkBytes);
  EXPECT_EQ(avitest::Le32(f, 4), f.size() - 8);
  EXPECT_EQ(avitest::RepeatsPerFrame(idx), std::vector<int>(frames, 29));
}

}  // namespace
