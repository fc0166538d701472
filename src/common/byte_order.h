// Fixed-width field types for byte-exact records.
//
// Contract: be16/be32/be64 hold their value most significant byte first,
// le16/le32/le64 least significant first, whatever the host. All have
// alignment 1, so packed records built from them have no padding and can be
// read from or written to files, flash, EEPROM, packets and shared memory as
// they are. They convert implicitly to and from the host integer.
//
// Declare records between "#pragma pack(push, 1)" and "#pragma pack(pop)"
// and static_assert their size and the offsets other code relies on (g++
// warns on __attribute__((packed)) over these class types).
//
// Blocks addressed by byte offset (the configuration block) use the free
// functions rd_be*/wr_be* on a byte array with named offset constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace dvr {

template <typename T, bool Big>
struct EndianInt {
  static_assert(std::is_integral_v<T>);
  uint8_t b[sizeof(T)];

  EndianInt() = default;  // trivial, so records of these stay POD (packed, memcpy-able)
  constexpr EndianInt(T v) : b{} { set(v); }  // NOLINT: implicit on purpose
  constexpr operator T() const { return get(); }
  constexpr EndianInt& operator=(T v) { set(v); return *this; }

  constexpr T get() const {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      size_t k = Big ? i : sizeof(T) - 1 - i;
      v = static_cast<U>((v << 8) | b[k]);
    }
    return static_cast<T>(v);
  }
  constexpr void set(T value) {
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
      size_t k = Big ? sizeof(T) - 1 - i : i;
      b[k] = static_cast<uint8_t>(v & 0xFF);
      v = static_cast<U>(v >> 8);
    }
  }
};

}  // namespace dvr

using be16 = dvr::EndianInt<uint16_t, true>;
using be32 = dvr::EndianInt<uint32_t, true>;
using be64 = dvr::EndianInt<uint64_t, true>;
using sbe16 = dvr::EndianInt<int16_t, true>;
using sbe32 = dvr::EndianInt<int32_t, true>;
using sbe64 = dvr::EndianInt<int64_t, true>;
using le16 = dvr::EndianInt<uint16_t, false>;
using le32 = dvr::EndianInt<uint32_t, false>;
using le64 = dvr::EndianInt<uint64_t, false>;
using u8 = uint8_t;
using s8 = int8_t;

static_assert(sizeof(be32) == 4 && alignof(be32) == 1);
static_assert(sizeof(be64) == 8 && alignof(be64) == 1);
static_assert(std::is_trivially_copyable_v<be32>);

// Big-endian accessors for blocks addressed by byte offset.
inline uint8_t rd_u8(const uint8_t* base, size_t off) { return base[off]; }
inline uint16_t rd_be16(const uint8_t* base, size_t off) {
  return static_cast<uint16_t>((base[off] << 8) | base[off + 1]);
}
inline uint32_t rd_be32(const uint8_t* base, size_t off) {
  return (uint32_t{base[off]} << 24) | (uint32_t{base[off + 1]} << 16) |
         (uint32_t{base[off + 2]} << 8) | uint32_t{base[off + 3]};
}
inline uint64_t rd_be64(const uint8_t* base, size_t off) {
  return (uint64_t{rd_be32(base, off)} << 32) | rd_be32(base, off + 4);
}
inline void wr_u8(uint8_t* base, size_t off, uint8_t v) { base[off] = v; }
inline void wr_be16(uint8_t* base, size_t off, uint16_t v) {
  base[off] = static_cast<uint8_t>(v >> 8);
  base[off + 1] = static_cast<uint8_t>(v);
}
inline void wr_be32(uint8_t* base, size_t off, uint32_t v) {
  base[off] = static_cast<uint8_t>(v >> 24);
  base[off + 1] = static_cast<uint8_t>(v >> 16);
  base[off + 2] = static_cast<uint8_t>(v >> 8);
  base[off + 3] = static_cast<uint8_t>(v);
}
inline void wr_be64(uint8_t* base, size_t off, uint64_t v) {
  wr_be32(base, off, static_cast<uint32_t>(v >> 32));
  wr_be32(base, off + 4, static_cast<uint32_t>(v));
}
static_assert(std::is_trivial_v<be32> && std::is_standard_layout_v<be32>);
