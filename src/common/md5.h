// MD5 (RFC 1321), HMAC-MD5 (RFC 2104) and md5sum-form digest files.
// Digests leave here as 32 lower-case hex digits; the COM_Make*MD5 routines
// write exactly 32 characters and no terminator.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint32_t state[4];
  uint32_t count[2];  // bits processed, low word first
  uint8_t buffer[64];
};

void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const void* data, size_t len);
void MD5Final(uint8_t digest[16], MD5Context* ctx);

int COM_MD5ToHex(char* out, const uint8_t digest[16]);
int COM_MakeBufMD5(char* out, const void* buf, size_t len);
int COM_MakeStrMD5(char* out, const char* text);

void hmac_md5(const uint8_t* text, int text_len, const uint8_t* key, int key_len, uint8_t digest[16]);
int hmac_md5_hex(const uint8_t* text, int text_len, const uint8_t* key, int key_len, char* out);

// 0 and the 32 digits, or -1 when the file cannot be read (output untouched).
int COM_MakeFileMD5(char* out, const char* path);
// 0 when the file matches the digest in its md5sum-form companion "<path>.md5".
int COM_CheckFileMD5(const char* path);
