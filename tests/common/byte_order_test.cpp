/*
 * Checks that the fixed-endian field types and the offset accessors produce exact bytes, whatever
 * the order of the host. A record is read from wire bytes, then built by assignment and compared
 * with the same bytes.
 */
#include "common/byte_order.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

#pragma pack(push, 1)
// Packed, so delta starts at the odd offset 4 + 2 + 1 = 7 and the fields must work unaligned.
struct Sample {
  be32 magic;
  be16 count;
  u8 flag;
  sbe32 delta;
  be64 stamp;
  le32 little;
};
#pragma pack(pop)
static_assert(sizeof(Sample) == 23);
static_assert(offsetof(Sample, delta) == 7);

TEST(ByteOrder, RecordRoundTripsByteForByte) {
  const unsigned char wire[23] = {0x12, 0x34, 0x56, 0x78, 0x01, 0x02, 0x7F, 0xFF, 0xFF,
                                  0xFF, 0xFE, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,
                                  0x05, 0x44, 0x33, 0x22, 0x11};
  Sample s;
  memcpy(&s, wire, sizeof(s));
  EXPECT_EQ(uint32_t{s.magic}, 0x12345678u);
  EXPECT_EQ(uint16_t{s.count}, 0x0102);
  EXPECT_EQ(s.flag, 0x7F);
  // FF FF FF FE on the wire is -2 in two's complement.
  EXPECT_EQ(int32_t{s.delta}, -2);
  EXPECT_EQ(uint64_t{s.stamp}, 0x0000000102030405ull);
  EXPECT_EQ(uint32_t{s.little}, 0x11223344u);

  Sample t{};
  t.magic = 0x12345678;
  t.count = 0x0102;
  t.flag = 0x7F;
  t.delta = -2;
  t.stamp = 0x0000000102030405ull;
  t.little = 0x11223344;
  EXPECT_EQ(memcmp(&t, wire, sizeof(t)), 0);
}

TEST(ByteOrder, OffsetAccessors) {
  uint8_t block[16] = {};
  wr_be32(block, 4, 0xD6000102);
  wr_be16(block, 10, 0xBEEF);
  // Writes the first eight bytes back over themselves, which must leave the word at offset 4
  // unchanged.
  wr_be64(block, 0, rd_be64(block, 0));
  EXPECT_EQ(block[4], 0xD6);
  EXPECT_EQ(block[7], 0x02);
  EXPECT_EQ(rd_be32(block, 4), 0xD6000102u);
  EXPECT_EQ(rd_be16(block, 10), 0xBEEF);
}

}  // namespace
