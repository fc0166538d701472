/*
 * Runs the text search, HTML, XML and port parsers, and the buffer helpers, mostly through tables
 * of input and expected result. Output buffers are filled with a marker first, so the checks can
 * tell a result that was emptied from one that was never written. Functions that hand back
 * allocated memory leave it to the caller to free.
 */
#include "common/text_util.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/buffer_util.h"

namespace {

// A match that ends right at the terminator is not reported: "xABC" gives null, while the y in
// "xABCy" makes the same match count.
TEST(Text, StrCaseStrNeedsAFollowingCharacter) {
  EXPECT_STREQ(COM_StrCaseStr("xABCy", "abc"), "ABCy");
  EXPECT_EQ(COM_StrCaseStr("xABC", "abc"), nullptr);
  EXPECT_EQ(COM_StrCaseStr(nullptr, "a"), nullptr);
}

TEST(Text, Extractors) {
  using Fn = char* (*)(const char*, const char*, char*, int);
  struct Case {
    const char* name;
    Fn fn;
    const char* text;
    const char* key;
    // The size includes the terminator, so 3 leaves room for "ca" and 4 for "abc".
    int size;
    bool found;
    // A missing key or end mark leaves the buffer alone. Empty quotes also return null but do
    // clear it, whereas an empty word before a space counts as found.
    const char* out;
  } cases[] = {
      {"quotes", COM_GetStrInDoubleQuotes, "Digest realm=\"cam\", nonce", "realm=", 32, true, "cam"},
      {"quotes cut", COM_GetStrInDoubleQuotes, "Digest realm=\"cam\", nonce", "REALM=", 3, true, "ca"},
      {"empty quotes", COM_GetStrInDoubleQuotes, "realm=\"\" x", "realm=", 32, false, ""},
      {"no closing quote", COM_GetStrInDoubleQuotes, "realm=\"cam", "realm=", 32, false, "untouched"},
      {"single", COM_GetStrInSingleQuotes, "id='7' x", "id=", 32, true, "7"},
      {"header", COM_GetStrBeforeNewLine, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n",
       "content-type: ", 32, true, "text/html"},
      {"lf only", COM_GetStrBeforeNewLine, "a: 1\nb: 2\n", "b: ", 32, true, "2"},
      {"newline cut", COM_GetStrBeforeNewLine, "k=abcdef\n", "k=", 4, true, "abc"},
      {"no line end", COM_GetStrBeforeNewLine, "k=abc", "k=", 32, false, "untouched"},
      {"space", COM_GetStrBeforeSpace, "RTSP/1.0 200 OK", "rtsp/1.0 ", 32, true, "200"},
      {"leading blank", COM_GetStrBeforeSpace, "k= v x", "k=", 32, true, ""},
      {"missing key", COM_GetStrBeforeSpace, "abc def", "zz", 32, false, "untouched"},
  };
  for (const Case& c : cases) {
    char out[32] = "untouched";
    char* r = c.fn(c.text, c.key, out, c.size);
    EXPECT_EQ(r != nullptr, c.found) << c.name;
    EXPECT_STREQ(out, c.out) << c.name;
  }
  char up[8], low[8];
  EXPECT_EQ(COM_StrToUpper(up, "aB1-z"), 0);
  EXPECT_STREQ(up, "AB1-Z");
  EXPECT_EQ(COM_StrToLower(low, "aB1-Z"), 0);
  EXPECT_STREQ(low, "ab1-z");
  EXPECT_EQ(COM_StrToUpper(nullptr, "a"), -1);
}

TEST(Text, Html) {
  const char* page = "<html><TITLE>Unit</TITLE><div a=1><div>in</div>x</div></html>";
  char* r = nullptr;
  // Lengths include the terminator: "Unit" gives 5. With the last argument 1 the tags come along,
  // 7 + 4 + 8 + 1 = 20.
  EXPECT_EQ(COM_ExtractHtmlTag("title", page, &r, 0), 5);
  EXPECT_STREQ(r, "Unit");
  free(r);
  EXPECT_EQ(COM_ExtractHtmlTag("title", page, &r, 1), 20);
  EXPECT_STREQ(r, "<TITLE>Unit</TITLE>");
  free(r);
  EXPECT_EQ(COM_ExtractHtmlTag("div", page, &r, 0), 15) << "nested elements balance";
  EXPECT_STREQ(r, "<div>in</div>x");
  free(r);
  // A tag name must match in full; "titl" does not find TITLE. The next two show that an empty
  // element and an unfinished end tag fail as well.
  EXPECT_EQ(COM_ExtractHtmlTag("titl", page, &r, 0), -1);
  EXPECT_EQ(COM_ExtractHtmlTag("p", "<p></p>", &r, 0), -1);
  EXPECT_EQ(COM_ExtractHtmlTag("p", "<p>x</p", &r, 0), -1);

  struct Case {
    const char* html;
    int want;
    std::string text;
  } cases[] = {
      {"<b>A</b><br>B", 4, std::string("A\nB\0", 4)},
      {"x<BR/>y", 4, std::string("x\ny\0", 4)},
      {"<p><i></i></p>", -1, ""},
      {"", -1, ""},
  };
  for (const Case& c : cases) {
    // The function takes a writable pointer, so the literal is copied first.
    std::string html = c.html;
    char* buf = nullptr;
    EXPECT_EQ(COM_StripHtmlCode(html.data(), &buf), c.want) << c.html;
    if (c.want > 0) {
      EXPECT_EQ(std::string(buf, static_cast<size_t>(c.want)), c.text);
    }
    // free accepts null, so the failing cases need no branch of their own.
    free(buf);
  }
}

TEST(Text, XmlParameters) {
  const char* xml =
      "<LIST><DATA Name=\"Brightness\" type=\"INT\" min=\"0\" max=\"100\" value=\"50\">"
      "</DATA>"
      "<DATA Name=\"Mode\" type=\"LIST\" value=\"1\"><ITEM Name=\"Day\"/><ITEM Name=\"Night\"/>"
      "<ITEM Name=\"Auto\"/></DATA>"
      "<DATA Name=\"Title\" type=\"TEXT\" value=\"Gate\"></DATA>"
      "<DATA Name=\"Bare\"></DATA>"
      "<DATA Name=\"Later\" type=\"INT\" min=\"7\" max=\"9\" value=\"8\"></DATA></LIST>";
  struct Case {
    const char* name;
    int rc, type, min, max, value;
    const char* text;
  } cases[] = {
      {"Bright", 0, 0, 0, 100, 50, ""},
      {"Mode", 0, 2, -1, -1, 1, "Day,Night,Auto"},
      {"Title", 0, 1, -1, -1, -1, "Gate"},
      {"Bare", 0, 9, -1, -1, -1, ""},  // nothing borrowed from the next element
      {"Missing", -1, 9, -1, -1, -1, "keep"},
  };
  for (const Case& c : cases) {
    tXmlParamItem item = {};
    strcpy(item.name, c.name);
    // Values that the parser would not produce for these elements, so a field still holding one
    // was not written. In "Bare" only the text is cleared; in "Missing" nothing changes.
    item.type = 9;
    item.min = item.max = item.value = -1;
    strcpy(item.text, "keep");
    // The name may be just the beginning of the attribute: "Bright" finds "Brightness". A LIST
    // joins its item names with commas and keeps the chosen index in value.
    EXPECT_EQ(COM_ParserXmlData(xml, &item), c.rc) << c.name;
    EXPECT_EQ(item.type, c.type) << c.name;
    EXPECT_EQ(item.min, c.min) << c.name;
    EXPECT_EQ(item.max, c.max) << c.name;
    EXPECT_EQ(item.value, c.value) << c.name;
    EXPECT_STREQ(item.text, c.text) << c.name;
  }
  tXmlParamItem item = {};
  strcpy(item.name, "X");
  EXPECT_EQ(COM_ParserXmlData("<DATA Name=\"X\">", &item), -1) << "no end";
  EXPECT_EQ(COM_ParserXmlData("<DATA type=\"INT\"></DATA>", &item), -1) << "no name";
}

TEST(Text, PortRange) {
  struct Case {
    std::string text;
    int want, first, second;
  } cases[] = {
      {"5000-5001;", 2, 5000, 5001}, {"5000;", 1, 5000, -1},    {"5000", 1, 5000, -1},
      {"port=7000-7001", 2, 7000, 7001}, {"x;y", 0, -1, -1},   {"1-2-3", 2, 1, 2},
      {std::string(32, '9') + ";", 0, -1, -1},
  };
  for (const Case& c : cases) {
    int a = -1, b = -1;
    // Returns how many ports were read, and outputs that were not read stay at -1. In "1-2-3" the
    // third number is ignored, and 32 digits are refused as a whole.
    EXPECT_EQ(COM_ParsePortRange(c.text.c_str(), static_cast<int>(c.text.size()), &a, &b), c.want) << c.text;
    EXPECT_EQ(a, c.first) << c.text;
    EXPECT_EQ(b, c.second) << c.text;
  }
  int a = -1, b = -1;
  EXPECT_EQ(COM_ParsePortRange("5000-5001", 4, &a, &b), 1) << "only the first len characters";
}

TEST(Buffer, ReallocRingAndSend) {
  char* buf = nullptr;
  ASSERT_NE(COM_ReallocAndCopyBuf(4, &buf, 0, "ab", 2), nullptr);
  // Grows the buffer to 8 and appends at offset 2; the bytes beyond the new data come back as
  // zero.
  ASSERT_NE(COM_ReallocAndCopyBuf(8, &buf, 2, "cd", 2), nullptr);
  EXPECT_EQ(std::string(buf, 8), std::string("abcd\0\0\0\0", 8));
  char* kept = buf;
  // 2 + 3 bytes do not fit in 3. The old buffer is neither freed nor moved, so it is still the
  // caller's to free.
  EXPECT_EQ(COM_ReallocAndCopyBuf(3, &buf, 2, "xyz", 3), nullptr) << "would overflow";
  EXPECT_EQ(buf, kept);
  free(buf);

  std::vector<uint8_t> ring(100);
  // Each byte holds its own position, so a copied value names the place it came from.
  for (int i = 0; i < 100; ++i) ring[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  struct Case {
    int dst_pos, dst_size, src_pos, count;
    std::vector<int> want_at;  // source index for each destination byte from dst_pos
  } cases[] = {
      {0, 0, 95, 10, {95, 96, 97, 98, 99, 0, 1, 2, 3, 4}},
      {8, 10, 0, 4, {0, 1, 2, 3}},      // destination wraps
      {7, 10, 98, 6, {98, 99, 0, 1, 2, 3}},  // both wrap
  };
  for (const Case& c : cases) {
    // 0xEE is 238, outside the ring's values 0 to 99, so an unwritten byte cannot pass as copied.
    std::vector<uint8_t> dst(16, 0xEE);
    COM_RingCopy(dst.data(), c.dst_pos, c.dst_size, ring.data(), c.src_pos, 100, c.count);
    for (size_t i = 0; i < c.want_at.size(); ++i) {
      size_t at = static_cast<size_t>(c.dst_pos) + i;
      // A size of 0 means a flat destination. Otherwise positions wrap: from 7 in a ring of 10,
      // the six bytes land at 7, 8, 9, 0, 1 and 2.
      if (c.dst_size > 0) at %= static_cast<size_t>(c.dst_size);
      EXPECT_EQ(dst[at], c.want_at[i]) << c.src_pos << " byte " << i;
    }
  }

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The result is the number of bytes not sent, so 0 is success. A length of 0 succeeds even when
  // the peer is closed.
  EXPECT_EQ(COM_SendAll(sv[0], "hello", 5), 0);
  close(sv[1]);
  // A closed peer: no SIGPIPE (it would end this test), the bytes come back.
  EXPECT_EQ(COM_SendAll(sv[0], "again", 5), 5);
  EXPECT_EQ(COM_SendAll(sv[0], "x", 0), 0);
  close(sv[0]);
}

}  // namespace
