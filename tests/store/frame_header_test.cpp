// The "@6" frame header: packing, unpacking, check bytes and the file scan.
#include "store/frame_header.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using testutil::Hex;

// Plays the daylight-saving service: it moves the time in place by one hour and answers 2. The
// golden test sees both: 0x5F5E1000 + 0xE10 = 0x5F5E1E10 in the header, and 2 in enc_word_c after
// unpacking.
int dst_outside_plus_hour(uint32_t* t) {
  *t += 3600;
  return 2;
}
int eight_channels() { return 8; }

// Installs the user-interface services for one test.
struct Services {
  explicit Services(const FrameHeaderServices& s) { DB_SetFrameHeaderServices(&s); }
  ~Services() { DB_SetFrameHeaderServices(nullptr); }
};

// The golden bytes below are derived from these values, so a change here has to be carried into
// them. The last text byte, index 95, is non-zero, so a text block copied one byte short fails the
// comparison.
record_index video_record() {
  record_index r{};
  r.rec_time = 0x5F5E1000;
  r.video_size = 0x1234;
  r.audio_size = 0x400;
  r.channel_word = STORE_ChannelWord(3);
  r.ref_mask = 1u << 3;
  r.skip_mask = 1u << 3;
  r.event_bits = 0x1F;
  r.rate_code = 30;
  r.frame_type = 1;
  r.width = 720;
  r.height = 576;
  r.live_serial = 0x01020304;
  r.enc_word_c = 0x2Au << 17;
  memcpy(r.title, "ABCDEFGHIJKLMNOPQRST", 20);
  memcpy(r.text_block, "hello", 5);
  r.text_block[95] = 5;
  return r;
}

// The 0xEE fill makes stale bytes visible: packing has to write all 96 text bytes, zeros included,
// or the memcmp against the record fails. Type and length are set last because the fill would
// overwrite them.
FrameExtraBlock caller_block() {
  FrameExtraBlock e;
  memset(&e, 0xEE, sizeof(e));  // what the caller's buffer held before
  e.type = 0;
  e.length = kExtraBlockRestLen;
  return e;
}

TEST(frame_header, GoldenVideoHeaderWithExtraBlock) {
  Services s({dst_outside_plus_hour, eight_channels});
  record_index r = video_record();
  FrameHeader h{};
  FrameExtraBlock e = caller_block();
  ASSERT_EQ(DB_IndexToHdr(nullptr, &h, &e, &r, 0), 0);
  // Written by hand from the field table: "@6", picture code 2, IP-camera bit;
  // size; time + 1 h; word 12 F B 7 9 1 9 + check F4; word 16 with the
  // daylight-saving state, event bits 3, 4 and 116; serial; masks; enc bits + check 5B.
  EXPECT_EQ(Hex(&h, sizeof(h)),
            "40361020" "00001234" "5f5e1e10" "fb7919f4"
            "00830074" "01020304" "00000000" "0000a85b");
  // The check is the XOR of bytes 0 to 14. The first three words give 46, 26 and 0F, the rest of
  // the fourth gives 9B; 46 ^ 26 = 60, ^ 0F = 6F, ^ 9B = F4.
  EXPECT_EQ(DB_GetHdrChecksum(&h), 0xF4);
  // A 20-character title keeps its first 12 bytes, without a terminator.
  EXPECT_EQ(std::string(e.title, 12), "ABCDEFGHIJKL");
  EXPECT_EQ(memcmp(e.text_block, r.text_block, 96), 0);

  // The record starts uninitialised, so what is compared has to come from the unpacking. The round
  // trip is not an identity: the time keeps its added hour, and the audio size comes back as 0
  // because a video header carries only the video size.
  record_index back;
  ASSERT_EQ(DB_HdrToIndex(&h, &e, &back), 0);
  EXPECT_EQ(back.rec_time, 0x5F5E1E10u);
  EXPECT_EQ(back.video_size, 0x1234u);
  EXPECT_EQ(back.audio_size, 0u);
  EXPECT_EQ(back.channel_word, STORE_ChannelWord(3));
  EXPECT_EQ(back.event_bits, 0x1Fu);
  EXPECT_EQ(back.frame_type, 1);
  EXPECT_EQ(back.rate_code, 30);
  EXPECT_EQ(back.live_serial, 0x01020304u);
  EXPECT_EQ(back.width, 720);
  EXPECT_EQ(back.height, 576);
  EXPECT_EQ(back.std_bit, 1);
  // The header's mask word is zero although both masks name channel 3, the frame's own channel.
  // Bit 3 must still come back, so it cannot be taken from that word.
  EXPECT_EQ(back.ref_mask, 1u << 3);
  EXPECT_EQ(back.skip_mask, 1u << 3);
  EXPECT_EQ(back.enc_word_c, 2u);  // daylight saving on, outside its period
  EXPECT_EQ(memcmp(back.text_block, r.text_block, 96), 0);
}

TEST(frame_header, PictureCodeAndPalBit) {
  struct Case {
    uint16_t w, h;
    uint32_t code, pal;
  } cases[] = {
      {720, 576, 2, 1}, {704, 240, 0, 0}, {352, 288, 1, 1}, {720, 480, 2, 0}, {704, 288, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    record_index r = video_record();
    r.width = c.w;
    r.height = c.h;
    FrameHeader h{};
    DB_IndexToHdr(nullptr, &h, nullptr, &r, 0);
    EXPECT_EQ((h.w0 >> kHdr0PictureShift) & 0xFu, c.code);
    EXPECT_EQ((h.w12 & kHdr12Pal) ? 1u : 0u, c.pal);
    record_index back;
    DB_HdrToIndex(&h, nullptr, &back);
    // The table holds three picture codes for each setting of the PAL bit. 720x576 has code 2 and
    // PAL 1, so index 3 * 1 + 2 = 5; 704x240 has 0 and 0, so index 0.
    const FramePicture& p = kFramePictureTable[3 * c.pal + c.code];
    EXPECT_EQ(back.width, p.width);
    EXPECT_EQ(back.height, p.height);
  }
}

// An audio header reuses the fields of word 12: the channel bits hold the count from the service
// (8), not channel 3, and the rate bits hold 4, not the record's 30. With no daylight-saving
// service the time stays unshifted.
TEST(frame_header, AudioHeaderCarriesChannelCount) {
  Services s({nullptr, eight_channels});
  record_index r = video_record();
  FrameHeader h{};
  DB_IndexToHdr(nullptr, &h, nullptr, &r, 1);
  const uint32_t w12 = h.w12;
  EXPECT_EQ((w12 >> kHdr12ChannelShift) & 31u, 8u);
  EXPECT_EQ((w12 >> kHdr12RateShift) & 63u, 4u);
  EXPECT_TRUE(w12 & kHdr12Audio);
  EXPECT_FALSE(h.w0 & kHdr0IpCamera);
  EXPECT_TRUE(w12 & kHdr12ExtraEnable);  // 32 bytes long ...
  EXPECT_EQ(h.w16 & kHdr16ExtraSizeMask, 0u);  // ... without an extra block
  EXPECT_FALSE(w12 & kHdr12DstEnabled);
  EXPECT_EQ(h.data_size, 0x400u);
  EXPECT_EQ(h.time, 0x5F5E1000u);
  const auto* b = reinterpret_cast<const uint8_t*>(&h);
  uint8_t x = 0;
  // The second check byte covers the second half only, bytes 16 to 30. In the golden header that
  // is 83 ^ 74 = F7, ^ 04 for the serial = F3, ^ A8 = 5B.
  for (int i = 16; i <= 30; ++i) x ^= b[i];
  EXPECT_EQ(b[31], x);
}

TEST(frame_header, CheckBytes) {
  record_index r = video_record();
  FrameHeader h{};
  DB_IndexToHdr(nullptr, &h, nullptr, &r, 0);
  const auto* stored = reinterpret_cast<const uint8_t*>(&h);
  ASSERT_EQ(DB_GetHdrChecksum(&h), stored[15]);
  // One flipped bit changes an XOR, so damage in any of the 15 covered bytes shows. Flips in bytes
  // 0 and 1 also break the "@6" mark itself.
  for (int i = 0; i < 15; ++i) {
    FrameHeader bad = h;
    reinterpret_cast<uint8_t*>(&bad)[i] ^= 0x01;
    EXPECT_NE(DB_GetHdrChecksum(&bad), stored[15]) << "byte " << i;
  }

  FrameHeader other = h;
  reinterpret_cast<uint8_t*>(&other)[1] = '2';  // "@2"
  uint8_t x = 0;
  for (int i = 0; i < 15; ++i) x ^= reinterpret_cast<const uint8_t*>(&other)[i];
  // The two functions differ on "@2": DB_GetHdrChecksum answers 0, while DB_CheckHeader1 still
  // gives the XOR of bytes 0 to 14. Without the '@' that one answers 0 as well.
  EXPECT_EQ(DB_GetHdrChecksum(&other), 0);
  EXPECT_EQ(DB_CheckHeader1(&other), x);
  reinterpret_cast<uint8_t*>(&other)[0] = 'X';
  EXPECT_EQ(DB_CheckHeader1(&other), 0);
}

TEST(frame_header, TitlesAreBoundedText) {
  // Exactly sized heap blocks, so the sanitizer sees any read past them.
  auto r = std::make_unique<record_index>(video_record());
  memset(r->title, 'X', sizeof(r->title));  // 24 characters, no terminator
  FrameHeader h{};
  FrameExtraBlock e = caller_block();
  DB_IndexToHdr(nullptr, &h, &e, r.get(), 0);
  EXPECT_EQ(std::string(e.title, 12), std::string(12, 'X'));

  // A header announcing only the title part of the block: nothing past it is read.
  FrameHeader short_hdr = h;
  // 20 bytes are the 8 before the title plus its 12 characters. Only the size bits are replaced,
  // so the rest of the word stays as packed.
  short_hdr.w16 = (short_hdr.w16 & ~kHdr16ExtraSizeMask) | 20u;
  auto block = std::make_unique<uint8_t[]>(20);
  memset(block.get(), 0, 20);
  memset(block.get() + 8, 'Y', 12);
  record_index back;
  DB_HdrToIndex(&short_hdr, reinterpret_cast<const FrameExtraBlock*>(block.get()), &back);
  EXPECT_EQ(std::string(back.title, strnlen(back.title, 24)), std::string(12, 'Y'));
  EXPECT_EQ(back.text_block[0], 0);

  // A null header or a null record is refused with -22, which is -EINVAL on Linux.
  EXPECT_EQ(DB_HdrToIndex(nullptr, nullptr, &back), -22);
  EXPECT_EQ(DB_IndexToHdr(nullptr, &h, nullptr, nullptr, 0), -22);
}

// A 16-byte header (no extra block) with a valid check byte.
FrameHeader short_header(uint32_t size, uint32_t time, uint32_t type) {
  FrameHeader h{};
  h.w0 = kHdr0Magic | (1u << kHdr0PictureShift);
  h.data_size = size;
  h.time = time;
  h.w12 = (type << kHdr12FrameTypeShift) | (2u << kHdr12ChannelShift);
  // The check goes in last, since it is computed over the finished bytes 0 to 14. A field changed
  // later needs a new check, or the scan rejects the header for that reason instead of the
  // intended one.
  reinterpret_cast<uint8_t*>(&h)[15] = DB_GetHdrChecksum(&h);
  return h;
}

void put(std::vector<uint8_t>& f, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  f.insert(f.end(), b, b + n);
}
// The bytes run from 0x11 to 0x11 + 0x2C = 0x3D, below '@' (0x40), so no header can start by
// chance inside the filler.
void junk(std::vector<uint8_t>& f, size_t n) {
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(0x11 + i % 0x2D));  // never '@'
}

TEST(frame_header, ScanFileForwardAndBackward) {
  testutil::TempDir dir;
  std::vector<uint8_t> f;
  junk(f, 100);
  // Near misses: each looks like a header but fails one test.
  FrameHeader too_big = short_header(163840, 1000, 1), bad_type = short_header(10, 1000, 4),
              no_time = short_header(10, 0, 1), at2 = short_header(10, 1000, 1);
  put(f, &too_big, 16);
  put(f, &bad_type, 16);
  put(f, &no_time, 16);
  // DB_GetHdrChecksum answers 0 for "@2", so a stored zero would match it. The scan therefore has
  // to test the mark itself and not rely on the check alone.
  reinterpret_cast<uint8_t*>(&at2)[1] = '2';
  reinterpret_cast<uint8_t*>(&at2)[15] = 0;  // "@2" with a zero check: not ours
  put(f, &at2, 16);
  junk(f, 20);
  const size_t h1_at = f.size();
  FrameHeader h1 = short_header(10, 1000, 2);
  put(f, &h1, 16);
  junk(f, 70000);  // crosses the scan's read window
  // The first header lies at 100 + 4 * 16 + 20 = 184 and ends at 200, so this one lies at 70200.
  // With its 32 bytes and the 116-byte extra block it ends at 70348.
  const size_t h2_at = f.size();
  record_index r = video_record();
  FrameHeader h2{};
  FrameExtraBlock e = caller_block();
  DB_IndexToHdr(nullptr, &h2, &e, &r, 0);
  put(f, &h2, 32);
  put(f, &e, sizeof(e));
  junk(f, 40);
  const std::string path = dir / "clip";
  ASSERT_TRUE(testutil::WriteFile(path, std::string(f.begin(), f.end())));

  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> buf(kFrameHeaderBufferSize);
  int len = 0;

  ASSERT_EQ(DB_GetHdrInFile(fd, buf.data(), nullptr, 1, &len), 0);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(memcmp(buf.data(), &h1, 16), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(h1_at + 16));

  ASSERT_EQ(DB_GetHdrInFile(fd, buf.data(), nullptr, 1, &len), 0);
  EXPECT_EQ(len, 32 + 116);
  EXPECT_EQ(memcmp(buf.data(), &h2, 32), 0);
  EXPECT_EQ(memcmp(buf.data() + 32, &e, sizeof(e)), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(h2_at + 32 + 116));

  EXPECT_EQ(DB_GetHdrInFile(fd, buf.data(), nullptr, 1, &len), -2);  // end of file

  // Starts 8 bytes behind the end of the extra block, inside the trailing filler, so the backward
  // scan has to step over the whole block to reach its header.
  lseek(fd, static_cast<off_t>(f.size() - 32), SEEK_SET);
  ASSERT_EQ(DB_GetHdrInFile(fd, buf.data(), nullptr, -1, &len), 0);
  EXPECT_EQ(len, 32 + 116);
  // A backward scan also leaves the position behind the header it found, so walking further back
  // needs a seek to before that header first. The length pointer may be null.
  lseek(fd, static_cast<off_t>(h2_at - 1), SEEK_SET);
  ASSERT_EQ(DB_GetHdrInFile(fd, buf.data(), nullptr, -1, nullptr), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(h1_at + 16));
  lseek(fd, static_cast<off_t>(h1_at - 1), SEEK_SET);
  EXPECT_EQ(DB_GetHdrInFile(fd, buf.data(), nullptr, -1, &len), -2);  // start of file

  EXPECT_EQ(DB_GetHdrInFile(fd, buf.data(), nullptr, 0, &len), -22);
  close(fd);
}

}  // namespace
