#include "common/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "test_util.h"

namespace {

std::string Field(const std::string& out, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = out.find_first_of(" \n", out.find_first_not_of(' ', start));
  start = out.find_first_not_of(' ', start);
  return out.substr(start, out.find_first_of(" \n", start) - start);
}

std::string Hex(const std::string& text) {
  char out[33] = {};
  COM_MakeBufMD5(out, text.data(), text.size());
  return out;
}

// HMAC-MD5 as the openssl tool computes it.
std::string OpensslHmac(const std::string& key, const std::string& text) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "text", text);
  std::string hexkey;
  for (unsigned char c : key) hexkey += "0123456789abcdef"[c >> 4], hexkey += "0123456789abcdef"[c & 15];
  auto r = testutil::Run(
      {"/usr/bin/openssl", "dgst", "-md5", "-mac", "HMAC", "-macopt", "hexkey:" + hexkey, dir / "text"});
  return r.exit_code == 0 ? r.out.substr(r.out.rfind(' ') + 1, 32) : "openssl failed: " + r.err;
}

std::string Hmac(const std::string& key, const std::string& text) {
  char out[33];
  hmac_md5_hex(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
               reinterpret_cast<const uint8_t*>(key.data()), static_cast<int>(key.size()), out);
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

TEST(HmacMD5, Rfc2202CasesAgreeWithOpenssl) {
  struct Case {
    std::string key, text, want;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hmac(c.key, c.text), c.want) << c.text;
    EXPECT_EQ(OpensslHmac(c.key, c.text), c.want) << c.text;
  }
}

TEST(FileMD5, AgreesWithMd5sum) {
  testutil::TempRoot root;
  std::mt19937 rng(3);
  for (size_t size : {0u, 1u, 1u << 20}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    testutil::WriteFile(root / "f", data);
    auto r = testutil::Run({"/usr/bin/md5sum", root / "f"});
    ASSERT_EQ(r.exit_code, 0);
    char out[33] = {};
    ASSERT_EQ(COM_MakeFileMD5(out, "/f"), 0);
    EXPECT_EQ(std::string(out), Field(r.out, 0)) << size;
  }
  char untouched[33] = "x";
  EXPECT_NE(COM_MakeFileMD5(untouched, "/missing"), 0);
  EXPECT_STREQ(untouched, "x");
}

TEST(FileMD5, CompanionFile) {
  testutil::TempRoot root;
  testutil::WriteFile(root / "fw/part.bin", "firmware bytes");
  char sum[33] = {};
  COM_MakeFileMD5(sum, "/fw/part.bin");
  std::string upper = sum;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  struct Case {
    const char* name;
    std::string companion;
    bool make_file;
    int want;
  } cases[] = {
      {"md5sum form through folders", std::string(sum) + "  /some/where/part.bin\n", true, 0},
      {"bare name", std::string(sum) + " part.bin", true, 0},
      {"upper-case digest", upper + "  part.bin\n", true, -1},
      {"right entry on second line", "0123  other.bin\n" + std::string(sum) + "  part.bin\n", true, -1},
      {"name only", "part.bin\n", true, -1},
      {"wrong digest", "d41d8cd98f00b204e9800998ecf8427e  part.bin\n", true, -1},
      {"file in question missing", std::string(sum) + "  part.bin\n", false, -1},
  };
  for (const Case& c : cases) {
    if (c.make_file)
      testutil::WriteFile(root / "fw/part.bin", "firmware bytes");
    else
      std::remove((root / "fw/part.bin").c_str());
    testutil::WriteFile(root / "fw/part.bin.md5", c.companion);
    EXPECT_EQ(COM_CheckFileMD5("/fw/part.bin"), c.want) << c.name;
  }
  std::remove((root / "fw/part.bin.md5").c_str());
  EXPECT_EQ(COM_CheckFileMD5("/fw/part.bin"), -1) << "companion missing";
}

}  // namespace
