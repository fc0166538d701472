// The server-side Digest check as the RTSP server will use it: its own
// accounts, its own nonces, with or without qop; answers made by our client.
#include "common/http_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/http_client.h"
#include "common/md5.h"

namespace {

// Account callback for COM_DigestCheck with one user, "cam", whose password is "pw". It returns -1
// for other names, and otherwise fills ha1 with the hash for the realm it is given.
int lookup(void*, const char* user, const char* realm, char ha1[33]) {
  if (strcmp(user, "cam") != 0) return -1;
  COM_MakeStrMD5(ha1, (std::string("cam:") + realm + ":pw").c_str());
  ha1[32] = '\0';
  return 0;
}

// Our client's answer to a challenge of s, as the header value.
std::string Answer(tDigestServer* s, bool qop, const char* password = "pw") {
  char challenge[256];
  EXPECT_EQ(COM_DigestChallenge(s, "RTSP", qop, 0, challenge, sizeof challenge), 0);
  HttpAuth a{};
  a.type = HTTP_AUTH_DIGEST;
  strcpy(a.user, "cam");
  strcpy(a.password, password);
  // The challenge is just a header value, while the parser is given a whole header line, so the
  // name is put in front.
  EXPECT_EQ(COM_ParseDigestChallenge((std::string("WWW-Authenticate: ") + challenge).c_str(), &a), 0);
  char text[HTTP_AUTH_TEXT_SIZE];
  // Method and path must match those in Check, since both go into the response hash.
  EXPECT_EQ(COM_MakeHttpAuthHeader("DESCRIBE", "127.0.0.1/live/ch1", &a, text), 0);
  std::string h = text;
  // Cuts off the header name and the line end, because COM_DigestCheck is given the bare value.
  return h.substr(strlen("Authorization: "), h.find("\r\n") - strlen("Authorization: "));
}

int Check(tDigestServer* s, const std::string& header, int require_qop) {
  char user[32];
  return COM_DigestCheck(s, "DESCRIBE", "/live/ch1", header.c_str(), "RTSP", require_qop, lookup, nullptr, user,
                         sizeof user);
}

TEST(http_digest, ChecksWithAndWithoutQopOnTheServersOwnNonces) {
  tDigestServer a, b;
  ASSERT_EQ(COM_DigestServerInit(&a, 60000), 0);
  ASSERT_EQ(COM_DigestServerInit(&b, 60000), 0);
  EXPECT_EQ(Check(&a, Answer(&a, true), 1), DIGEST_OK);
  EXPECT_EQ(Check(&a, Answer(&a, false), 0), DIGEST_OK) << "no qop, where the server allows it";
  EXPECT_EQ(Check(&a, Answer(&a, false), 1), DIGEST_REFUSED) << "no qop, where the server asks for it";
  EXPECT_EQ(Check(&a, Answer(&a, true, "bad"), 1), DIGEST_REFUSED);
  // Both servers share account, realm and password, so the origin of the nonce is the one
  // difference.
  EXPECT_EQ(Check(&b, Answer(&a, true), 1), DIGEST_REFUSED) << "another server's nonce";
  std::string forged = Answer(&a, true);
  // 7 is the length of nonce=" itself. The text also occurs inside cnonce=", but the client writes
  // nonce first, so find stops at the right one.
  const size_t at = forged.find("nonce=\"") + 7 + 20;  // inside the time of issue
  // Picks a digit that differs from the present one, so the nonce really changes.
  forged[at] = forged[at] == '0' ? '1' : '0';
  EXPECT_EQ(Check(&a, forged, 1), DIGEST_REFUSED) << "an altered nonce";
  COM_DigestServerDestroy(&a);
  COM_DigestServerDestroy(&b);
}

TEST(http_digest, ParameterListsQuotedOrBare) {
  const char* list = R"(Digest realm="a \"b\", c", qop=auth, nc=00000001, empty="")";
  char v[32];
  // Parameter names match in either case, and the escaped quotes and the comma inside the value
  // must not end it.
  EXPECT_EQ(COM_DigestParam(list, "REALM", v, sizeof v), 0);
  EXPECT_STREQ(v, "a \"b\", c");
  EXPECT_EQ(COM_DigestParam(list, "qop", v, sizeof v), 0);
  EXPECT_STREQ(v, "auth");
  // A parameter that is present but empty returns 0, unlike an absent one, which returns -1.
  EXPECT_EQ(COM_DigestParam(list, "empty", v, sizeof v), 0);
  EXPECT_STREQ(v, "");
  EXPECT_EQ(COM_DigestParam(list, "nonce", v, sizeof v), -1);
  char small[4];
  // "00000001" needs 9 bytes with its zero; a buffer of 4 gives an error, not a shortened value.
  EXPECT_EQ(COM_DigestParam(list, "nc", small, sizeof small), -1) << "cut";
  EXPECT_EQ(COM_DigestParam(R"(realm="open)", "realm", v, sizeof v), -1) << "unterminated quote";
}

}  // namespace
