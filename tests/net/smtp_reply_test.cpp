// The SMTP reply reader and the greeting's zone reader on cut and odd input.
#include "net/smtp_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 1 means a whole reply, 0 that more bytes are needed, -1 that no further bytes could make it
// valid. A dash after the code promises another line with the same code, so 250 followed by 251 is
// junk. "55" may still grow into a code, while "5x" is refused at once.
TEST(smtp_reply, WholeRepliesPartsAndJunk) {
  struct {
    std::string bytes;
    int done;
    int code;
  } cases[] = {
      {"220 mail ESMTP\r\n", 1, 220},
      {"250-mail\r\n250-AUTH LOGIN\r\n250 HELP\r\n", 1, 250},
      {"250-mail\r\n250-AUTH LOGIN\r\n", 0, 0},
      {"250-mail\r\n250 HE", 0, 0},
      {"235\r\n", 1, 235},
      {"334 VXNlcm5hbWU6\n", 1, 334},
      {"", 0, 0},
      {"55", 0, 0},
      {"5x", -1, 0},
      {"hello\r\n", -1, 0},
      {"250-a\r\n251 b\r\n", -1, 0},
      {"25\r\n", -1, 0},
      {"250?x\r\n", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    int code = 0;
    EXPECT_EQ(SMTP_ReplyDone(c.bytes.data(), c.bytes.size(), &code), c.done);
    if (c.done == 1) {
      EXPECT_EQ(code, c.code);
    }
  }
}

// The first sign with four digits wins. The dash in mail-1 has one digit, and +08 is cut short, so
// neither counts.
TEST(smtp_reply, GreetingZoneTakesASignWithFourDigits) {
  struct {
    std::string greeting;
    const char* zone;  // nullptr: none
  } cases[] = {
      {"220 mail ESMTP Mon, 1 Mar 2010 10:00:00 +0800\r\n", "+0800"},
      {"220 mail ESMTP Mon, 1 Mar 2010 10:00:00 -0500\r\n", "-0500"},
      {"220 mail-1.example ESMTP\r\n", nullptr},
      {"220 a+0100 then -0200\r\n", "+0100"},
      {"220 ends +08", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.greeting);
    // Room for the sign, four digits and the NUL.
    char zone[6] = "x";
    const int rc = SMTP_GreetingZone(c.greeting.data(), c.greeting.size(), zone);
    EXPECT_EQ(rc, c.zone ? 1 : 0);
    if (c.zone) {
      EXPECT_STREQ(zone, c.zone);
    }
  }
}

}  // namespace
