// The mail body's base64 encoder against Python's base64 on files of 0 to
// 200 random bytes, and its memory mode for the account lines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/mail_info.h"
#include "test_util.h"

namespace {

TEST(mail_encode, FileLinesEqualPythonBase64) {
  testutil::TempRoot root;
  std::mt19937 rng(7);
  // The sizes sit on both sides of the 45-byte line (44, 45, 46 and 89, 90, 91) and cover each
  // padding length at 1, 2 and 3 bytes.
  for (int size : {0, 1, 2, 3, 44, 45, 46, 89, 90, 91, 135, 199, 200}) {
    SCOPED_TRACE(size);
    std::string bytes(static_cast<size_t>(size), '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const std::string path = root.path() + "/clip";
    ASSERT_TRUE(testutil::WriteFile(path, bytes));
    // Python encodes each 45-byte piece by itself and ends the last line with a newline just when
    // it is full: 90 bytes give two lines of 60 characters, both ended, while 91 bytes add a third
    // line of 4 characters without an end.
    const testutil::RunResult py = testutil::Run(
        {"/usr/bin/python3", "-c",
         "import base64,sys;d=open(sys.argv[1],'rb').read();"
         "sys.stdout.write('\\n'.join(base64.b64encode(d[i:i+45]).decode() for i in range(0,len(d),45)) + "
         "('\\n' if d and len(d)%45==0 else ''))",
         path});
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::vector<char> out(static_cast<size_t>(size) * 2 + 8);
    const int n = Mail_UUEncode(1, "/clip", size, out.data(), kMailAlphabet);
    // A result of zero or below compares as empty text, which is what Python prints for the empty
    // file.
    EXPECT_EQ(std::string(out.data(), n > 0 ? static_cast<size_t>(n) : 0), py.out);
  }
}

TEST(mail_encode, MemoryModeAndErrors) {
  char out[128];
  // Five bytes make two groups of four characters, the last one padded.
  EXPECT_EQ(Mail_UUEncode(0, "alarm", 5, out, kMailAlphabet), 8);
  EXPECT_STREQ(out, "YWxhcm0=");
  EXPECT_EQ(Mail_UUEncode(0, "s3cret:pw", 9, out, kMailAlphabet), 12);
  EXPECT_STREQ(out, "czNjcmV0OnB3");
  EXPECT_EQ(Mail_UUEncode(0, nullptr, 3, out, kMailAlphabet), -1);
  testutil::TempRoot root;
  EXPECT_EQ(Mail_UUEncode(1, "/no/such/file", 0, out, kMailAlphabet), -1);
}

}  // namespace
