#include "common/md5.h"

#include <cstdio>
#include <cstring>

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-round shift amounts and sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) |
           (uint32_t{block[4 * i + 2]} << 16) | (uint32_t{block[4 * i + 3]} << 24);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t tmp = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
    a = tmp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5Context* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void MD5Update(MD5Context* ctx, const void* data, size_t len) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t index = (ctx->count[0] >> 3) & 0x3F;
  uint64_t bits = (uint64_t{ctx->count[1]} << 32 | ctx->count[0]) + (uint64_t{len} << 3);
  ctx->count[0] = static_cast<uint32_t>(bits);
  ctx->count[1] = static_cast<uint32_t>(bits >> 32);
  size_t room = 64 - index;
  size_t i = 0;
  if (len >= room) {
    memcpy(ctx->buffer + index, in, room);
    transform(ctx->state, ctx->buffer);
    for (i = room; i + 63 < len; i += 64) transform(ctx->state, in + i);
    index = 0;
  }
  memcpy(ctx->buffer + index, in + i, len - i);
}

void MD5Final(uint8_t digest[16], MD5Context* ctx) {
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(ctx->count[0] >> (8 * i));
    bits[i + 4] = static_cast<uint8_t>(ctx->count[1] >> (8 * i));
  }
  static const uint8_t kPad[64] = {0x80};
  size_t index = (ctx->count[0] >> 3) & 0x3F;
  size_t pad = index < 56 ? 56 - index : 120 - index;
  MD5Update(ctx, kPad, pad);
  MD5Update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(ctx->state[i] >> (8 * k));
  memset(ctx, 0, sizeof(*ctx));
}

int COM_MD5ToHex(char* out, const uint8_t digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return 2;  // as the last two-digit print would
}

int COM_MakeBufMD5(char* out, const void* buf, size_t len) {
  MD5Context ctx;
  uint8_t digest[16];
  MD5Init(&ctx);
  MD5Update(&ctx, buf, len);
  MD5Final(digest, &ctx);
  return COM_MD5ToHex(out, digest);
}

int COM_MakeStrMD5(char* out, const char* text) { return COM_MakeBufMD5(out, text, strlen(text)); }

void hmac_md5(const uint8_t* text, int text_len, const uint8_t* key, int key_len, uint8_t digest[16]) {
  uint8_t key_digest[16];
  if (key_len > 64) {
    MD5Context kc;
    MD5Init(&kc);
    MD5Update(&kc, key, static_cast<size_t>(key_len));
    MD5Final(key_digest, &kc);
    key = key_digest;
    key_len = 16;
  }
  uint8_t ipad[64] = {}, opad[64] = {};
  memcpy(ipad, key, static_cast<size_t>(key_len));
  memcpy(opad, key, static_cast<size_t>(key_len));
  for (int i = 0; i < 64; ++i) {
    ipad[i] ^= 0x36;
    opad[i] ^= 0x5C;
  }
  MD5Context ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, ipad, 64);
  MD5Update(&ctx, text, static_cast<size_t>(text_len));
  MD5Final(digest, &ctx);
  MD5Init(&ctx);
  MD5Update(&ctx, opad, 64);
  MD5Update(&ctx, digest, 16);
  MD5Final(digest, &ctx);
}

int hmac_md5_hex(const uint8_t* text, int text_len, const uint8_t* key, int key_len, char* out) {
  uint8_t digest[16];
  hmac_md5(text, text_len, key, key_len, digest);
  int rc = COM_MD5ToHex(out, digest);
  out[32] = '\0';
  return rc;
}
