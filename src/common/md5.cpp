/*
 * Computes MD5 digests piece by piece and builds the buffer, string, file and keyed digests on
 * that one engine. A context goes through MD5Init, then MD5Update as often as needed, then
 * MD5Final; in between it holds the running state, the bit count and the bytes that do not yet
 * fill a 64-byte block. Full blocks go to transform, which does the mixing. The hex routines turn
 * the 16 result bytes into text, and the file check compares that text with the word before the
 * file's name in the companion file.
 */
#include "common/md5.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/debug_print.h"
#include "common/file_util.h"
#include "hal/root_path.h"

namespace {

// n must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined. The steps below
// pass 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four rounds of RFC 1321, unrolled: the table-driven loop runs at
// half of md5sum's speed and the digest of whole recordings must keep up.
#define MD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define MD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// b is read twice and a is assigned twice, so the arguments must be plain variables without side
// effects. The sums are meant to wrap modulo 2^32.
#define MD5_STEP(f, a, b, c, d, x, s, t) \
  (a) += f((b), (c), (d)) + (x) + (t);   \
  (a) = rotl((a), (s)) + (b)

// Mixes one 64-byte block into state. The words are assembled byte by byte, low byte first, so the
// result does not depend on the host's byte order and block needs no alignment; MD5Update can pass
// pointers straight into the caller's data.
void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) |
           (uint32_t{block[4 * i + 2]} << 16) | (uint32_t{block[4 * i + 3]} << 24);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // No values are moved between the variables; their roles rotate instead, with a, d, c, b updated
  // in turn. This round takes the words in order, 0 to 15.
  MD5_STEP(MD5_F, a, b, c, d, m[0], 7, 0xd76aa478);
  MD5_STEP(MD5_F, d, a, b, c, m[1], 12, 0xe8c7b756);
  MD5_STEP(MD5_F, c, d, a, b, m[2], 17, 0x242070db);
  MD5_STEP(MD5_F, b, c, d, a, m[3], 22, 0xc1bdceee);
  MD5_STEP(MD5_F, a, b, c, d, m[4], 7, 0xf57c0faf);
  MD5_STEP(MD5_F, d, a, b, c, m[5], 12, 0x4787c62a);
  MD5_STEP(MD5_F, c, d, a, b, m[6], 17, 0xa8304613);
  MD5_STEP(MD5_F, b, c, d, a, m[7], 22, 0xfd469501);
  MD5_STEP(MD5_F, a, b, c, d, m[8], 7, 0x698098d8);
  MD5_STEP(MD5_F, d, a, b, c, m[9], 12, 0x8b44f7af);
  MD5_STEP(MD5_F, c, d, a, b, m[10], 17, 0xffff5bb1);
  MD5_STEP(MD5_F, b, c, d, a, m[11], 22, 0x895cd7be);
  MD5_STEP(MD5_F, a, b, c, d, m[12], 7, 0x6b901122);
  MD5_STEP(MD5_F, d, a, b, c, m[13], 12, 0xfd987193);
  MD5_STEP(MD5_F, c, d, a, b, m[14], 17, 0xa679438e);
  MD5_STEP(MD5_F, b, c, d, a, m[15], 22, 0x49b40821);

  // The word index now starts at 1 and steps by 5 modulo 16: 1, 6, 11, 0.
  MD5_STEP(MD5_G, a, b, c, d, m[1], 5, 0xf61e2562);
  MD5_STEP(MD5_G, d, a, b, c, m[6], 9, 0xc040b340);
  MD5_STEP(MD5_G, c, d, a, b, m[11], 14, 0x265e5a51);
  MD5_STEP(MD5_G, b, c, d, a, m[0], 20, 0xe9b6c7aa);
  MD5_STEP(MD5_G, a, b, c, d, m[5], 5, 0xd62f105d);
  MD5_STEP(MD5_G, d, a, b, c, m[10], 9, 0x02441453);
  MD5_STEP(MD5_G, c, d, a, b, m[15], 14, 0xd8a1e681);
  MD5_STEP(MD5_G, b, c, d, a, m[4], 20, 0xe7d3fbc8);
  MD5_STEP(MD5_G, a, b, c, d, m[9], 5, 0x21e1cde6);
  MD5_STEP(MD5_G, d, a, b, c, m[14], 9, 0xc33707d6);
  MD5_STEP(MD5_G, c, d, a, b, m[3], 14, 0xf4d50d87);
  MD5_STEP(MD5_G, b, c, d, a, m[8], 20, 0x455a14ed);
  MD5_STEP(MD5_G, a, b, c, d, m[13], 5, 0xa9e3e905);
  MD5_STEP(MD5_G, d, a, b, c, m[2], 9, 0xfcefa3f8);
  MD5_STEP(MD5_G, c, d, a, b, m[7], 14, 0x676f02d9);
  MD5_STEP(MD5_G, b, c, d, a, m[12], 20, 0x8d2a4c8a);

  // Here the index starts at 5 and steps by 3: 5, 8, 11, 14, 1.
  MD5_STEP(MD5_H, a, b, c, d, m[5], 4, 0xfffa3942);
  MD5_STEP(MD5_H, d, a, b, c, m[8], 11, 0x8771f681);
  MD5_STEP(MD5_H, c, d, a, b, m[11], 16, 0x6d9d6122);
  MD5_STEP(MD5_H, b, c, d, a, m[14], 23, 0xfde5380c);
  MD5_STEP(MD5_H, a, b, c, d, m[1], 4, 0xa4beea44);
  MD5_STEP(MD5_H, d, a, b, c, m[4], 11, 0x4bdecfa9);
  MD5_STEP(MD5_H, c, d, a, b, m[7], 16, 0xf6bb4b60);
  MD5_STEP(MD5_H, b, c, d, a, m[10], 23, 0xbebfbc70);
  MD5_STEP(MD5_H, a, b, c, d, m[13], 4, 0x289b7ec6);
  MD5_STEP(MD5_H, d, a, b, c, m[0], 11, 0xeaa127fa);
  MD5_STEP(MD5_H, c, d, a, b, m[3], 16, 0xd4ef3085);
  MD5_STEP(MD5_H, b, c, d, a, m[6], 23, 0x04881d05);
  MD5_STEP(MD5_H, a, b, c, d, m[9], 4, 0xd9d4d039);
  MD5_STEP(MD5_H, d, a, b, c, m[12], 11, 0xe6db99e5);
  MD5_STEP(MD5_H, c, d, a, b, m[15], 16, 0x1fa27cf8);
  MD5_STEP(MD5_H, b, c, d, a, m[2], 23, 0xc4ac5665);

  // Here it starts at 0 and steps by 7: 0, 7, 14, 5.
  MD5_STEP(MD5_I, a, b, c, d, m[0], 6, 0xf4292244);
  MD5_STEP(MD5_I, d, a, b, c, m[7], 10, 0x432aff97);
  MD5_STEP(MD5_I, c, d, a, b, m[14], 15, 0xab9423a7);
  MD5_STEP(MD5_I, b, c, d, a, m[5], 21, 0xfc93a039);
  MD5_STEP(MD5_I, a, b, c, d, m[12], 6, 0x655b59c3);
  MD5_STEP(MD5_I, d, a, b, c, m[3], 10, 0x8f0ccc92);
  MD5_STEP(MD5_I, c, d, a, b, m[10], 15, 0xffeff47d);
  MD5_STEP(MD5_I, b, c, d, a, m[1], 21, 0x85845dd1);
  MD5_STEP(MD5_I, a, b, c, d, m[8], 6, 0x6fa87e4f);
  MD5_STEP(MD5_I, d, a, b, c, m[15], 10, 0xfe2ce6e0);
  MD5_STEP(MD5_I, c, d, a, b, m[6], 15, 0xa3014314);
  MD5_STEP(MD5_I, b, c, d, a, m[13], 21, 0x4e0811a1);
  MD5_STEP(MD5_I, a, b, c, d, m[4], 6, 0xf7537e82);
  MD5_STEP(MD5_I, d, a, b, c, m[11], 10, 0xbd3af235);
  MD5_STEP(MD5_I, c, d, a, b, m[2], 15, 0x2ad7d2bb);
  MD5_STEP(MD5_I, b, c, d, a, m[9], 21, 0xeb86d391);

  // Adding to the old state, not replacing it, chains this block to the ones before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

// The buffer needs no clearing: with a count of 0, none of its bytes is read before MD5Update has
// written it.
void MD5Init(MD5Context* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void MD5Update(MD5Context* ctx, const void* data, size_t len) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // The count is in bits, so the bytes already waiting are count / 8 modulo 64: after 70 bytes
  // (560 bits) it is 6.
  size_t index = (ctx->count[0] >> 3) & 0x3F;
  // Adding in 64 bits carries an overflow of the low word into the high one.
  uint64_t bits = (uint64_t{ctx->count[1]} << 32 | ctx->count[0]) + (uint64_t{len} << 3);
  ctx->count[0] = static_cast<uint32_t>(bits);
  ctx->count[1] = static_cast<uint32_t>(bits >> 32);
  size_t room = 64 - index;
  size_t i = 0;
  // With 60 bytes waiting and len 200, room is 4: the first 4 bytes complete the buffer, blocks
  // follow from offsets 4, 68 and 132, and the last 4 bytes wait in the buffer.
  if (len >= room) {
    memcpy(ctx->buffer + index, in, room);
    transform(ctx->state, ctx->buffer);
    // Written as i + 63 < len because len - 64 would wrap around for a short input.
    for (i = room; i + 63 < len; i += 64) transform(ctx->state, in + i);
    index = 0;
  }
  // When the input did not fill the buffer, i is still 0 and index unchanged, so this appends to
  // the waiting bytes.
  memcpy(ctx->buffer + index, in + i, len - i);
}

// The length is saved first because the padding goes through MD5Update too, which would count it
// as message data.
void MD5Final(uint8_t digest[16], MD5Context* ctx) {
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(ctx->count[0] >> (8 * i));
    bits[i + 4] = static_cast<uint8_t>(ctx->count[1] >> (8 * i));
  }
  static const uint8_t kPad[64] = {0x80};
  size_t index = (ctx->count[0] >> 3) & 0x3F;
  // Pads to 56 modulo 64 and leaves 8 bytes for the length. The pad is 1 to 64 bytes, so the 0x80
  // marker always fits: 55 waiting bytes take 1, 56 take 64 and run into another block.
  size_t pad = index < 56 ? 56 - index : 120 - index;
  MD5Update(ctx, kPad, pad);
  // These 8 bytes complete the last block, so state is final after this call.
  MD5Update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(ctx->state[i] >> (8 * k));
  // The cleared context has no valid start state; it must go through MD5Init before another
  // digest.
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

// Passes on the 2 of COM_MD5ToHex, so the return value is no success code to compare with 0.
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
  // A key of exactly 64 bytes is used as it is; only a longer one is replaced by its 16-byte
  // digest.
  if (key_len > 64) {
    MD5Context kc;
    MD5Init(&kc);
    MD5Update(&kc, key, static_cast<size_t>(key_len));
    MD5Final(key_digest, &kc);
    key = key_digest;
    key_len = 16;
  }
  // The zero fill extends a short key to the block size, so the bytes past its end become plain
  // 0x36 and 0x5C below.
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
  // The outer pass reads the inner digest from the same array it finally writes; MD5Update has
  // taken it in before MD5Final overwrites it.
  MD5Init(&ctx);
  MD5Update(&ctx, opad, 64);
  MD5Update(&ctx, digest, 16);
  MD5Final(digest, &ctx);
}

// out needs 33 bytes, as the terminator is added here.
int hmac_md5_hex(const uint8_t* text, int text_len, const uint8_t* key, int key_len, char* out) {
  uint8_t digest[16];
  hmac_md5(text, text_len, key, key_len, digest);
  int rc = COM_MD5ToHex(out, digest);
  out[32] = '\0';
  return rc;
}

int COM_MakeFileMD5(char* out, const char* path) {
  int fd = ROOT_Open(path, O_RDONLY);
  if (fd < 0) {
    COM_DBG("open(%s) fail : %s\n", path, strerror(errno));
    return -1;
  }
  // Large reads: the digest of a whole recording file is read-bound.
  constexpr size_t kChunk = 128 * 1024;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
  MD5Context ctx;
  MD5Init(&ctx);
  for (;;) {
    ssize_t n = read(fd, buf.get(), kChunk);
    // An interrupted read delivered nothing, so it is repeated without touching the digest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A digest of part of the file would pass for the whole one.
      COM_DBG("read(%s) fail : %s\n", path, strerror(errno));
      COM_CloseFd(&fd);
      return -1;
    }
    if (n == 0) break;
    MD5Update(&ctx, buf.get(), static_cast<size_t>(n));
  }
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  COM_MD5ToHex(out, digest);
  // The digits are already in out here; the result of the close decides the return value.
  return COM_CloseFd(&fd);
}

namespace {

const char* last_component(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int COM_CheckFileMD5(const char* path) {
  if (!path) return -1;
  char companion[PATH_MAX];
  // snprintf returns the length it needed, so a path too long for the buffer is refused instead of
  // opening a truncated name.
  if (snprintf(companion, sizeof(companion), "%s.md5", path) >= static_cast<int>(sizeof(companion)))
    return -1;
  char line[256] = {};
  if (COM_GetFileContent(companion, line, sizeof(line)) != 0) {
    COM_DBG("Can't read md5 in [%s]\n", companion);
    return -1;
  }
  // md5sum form: "<digest>  <path>"; the digest is the word before the name.
  const char* name = last_component(path);
  // Trails one word behind the loop, so at the match it holds the word before the name. Only last
  // components are compared: an entry "/a/x.avi" matches the path "/b/x.avi".
  const char* expected = "";
  const char* found = nullptr;
  char* save = nullptr;
  for (char* word = strtok_r(line, "\r\n\t ", &save); word; word = strtok_r(nullptr, "\r\n\t ", &save)) {
    if (strcmp(last_component(word), name) == 0) {
      found = word;
      break;
    }
    expected = word;
  }
  if (!found) return -1;
  // The zeroed 33rd byte ends the string, which COM_MakeFileMD5 leaves unterminated.
  char actual[33] = {};
  if (COM_MakeFileMD5(actual, path) != 0) return -1;
  // The comparison is case-sensitive, so the companion's digest must be in lower case.
  if (strcmp(actual, expected) != 0) {
    COM_DBG("%s(%s) failed\n  => [%s] vs [%s]\n", "COM_CheckFileMD5", path, actual, expected);
    return -1;
  }
  COM_DBG("md5sum(%s) passed\n", path);
  return 0;
}
