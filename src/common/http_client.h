// A small blocking HTTP client: one GET or POST to a URL without scheme
// ("host[:port][/path]"), resolved through the program's own resolver, with
// optional Basic or Digest authorization and an optional cookie.
//
// Results: bytes in the reply buffer counting its final NUL; 0 when a
// connection was made but nothing arrived; -1 when no address was reached,
// the host did not resolve, or the request was refused before sending
// (CR or LF in the host, path or cookie, a quote or backslash in a Digest
// user name, no random bytes for a Digest cnonce); -1 also for a reply of
// more than 4 MiB (*reply then null). The status line is not examined: a
// 401 comes back like a 200. Neither the reply nor a cookie is logged.
// The reply buffer (*reply null or a heap block) is the caller's to free.
#pragma once

#include <netinet/in.h>

#include <cstdint>

struct HttpAuth {
  uint32_t type;  // 1 Basic, 2 Digest, anything else none
  char user[28];
  char password[32];
  char realm[80];
  char qop[16];
  char nonce[80];  // empty: no challenge known yet
  char opaque[80];
  char nc[16];     // last nonce count sent on this nonce
  char ha1[48];
  char cnonce[48];
  char ha2[48];
  char response[48];
};
static_assert(sizeof(HttpAuth) == 528, "HttpAuth is the sum of its fields");

enum { HTTP_AUTH_NONE = 0, HTTP_AUTH_BASIC = 1, HTTP_AUTH_DIGEST = 2 };
enum { HTTP_METHOD_GET = 0, HTTP_METHOD_POST = 1 };
constexpr int HTTP_AUTH_TEXT_SIZE = 512;

int COM_GetHttpContent(const char* url, char** reply, HttpAuth* auth);
int COM_GetHttpContentWithCookie(const char* url, char** reply, HttpAuth* auth, const char* cookie);
int COM_GetHttpContentWithHeader(const char* url, char** reply, HttpAuth* auth);
int COM_PostHttpContent(const char* url, char** reply, HttpAuth* auth, const char* body,
                        const char* cookie);
// The reply body without markup, in a heap text (*text null on entry).
int COM_GetHttpText(const char* url, char** text, HttpAuth* auth);
int COM_GetDigestString(const char* url, HttpAuth* auth);

int COM_SubGetPostHttpContent(const char* url, char** reply, HttpAuth* auth, int post,
                              const char* body, int with_header, const char* cookie);
int COM_SubSendHttpCmd(const struct sockaddr_in* addr, const char* host, const char* auth_text,
                       const char* path, char** reply, HttpAuth* auth, int method,
                       const char* body, int with_header, const char* cookie);

// Writes the authorization text that ends the request header into out
// (HTTP_AUTH_TEXT_SIZE bytes). 0, or -1 when it cannot be built safely
// (out is then empty and nothing must be sent).
int COM_MakeHttpAuthHeader(const char* method, const char* url, HttpAuth* auth, char* out);
int COM_ParseDigestChallenge(const char* text, HttpAuth* auth);
int COM_GetContentLength(const char* data, int count);
