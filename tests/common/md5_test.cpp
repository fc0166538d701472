#include "common/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Hex(const std::string& text) {
  char out[33] = {};
  COM_MakeBufMD5(out, text.data(), text.size());
  return out;
}

TEST(MD5, Rfc1321Values) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.text), c.want) << c.text;
}

TEST(MD5, NoTerminatorWritten) {
  char out[34];
  memset(out, 'Z', sizeof(out));
  COM_MakeStrMD5(out, "abc");
  EXPECT_EQ(out[32], 'Z');
}

TEST(HmacMD5, Rfc2202Cases) {
  struct Case {
    std::string key, text, want;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
  };
  for (const Case& c : cases) {
    char out[33];
    hmac_md5_hex(reinterpret_cast<const uint8_t*>(c.text.data()), static_cast<int>(c.text.size()),
                 reinterpret_cast<const uint8_t*>(c.key.data()), static_cast<int>(c.key.size()), out);
    EXPECT_STREQ(out, c.want.c_str()) << c.text;
  }
}

}  // namespace
