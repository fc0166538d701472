// Authorization texts of the HTTP client: Basic and Digest (RFC 2617).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/byte_codec.h"
#include "common/debug_print.h"
#include "common/http_client.h"
#include "common/http_digest.h"
#include "common/md5.h"
#include "common/random_bytes.h"

namespace {

bool has_any(const char* text, const char* bad) { return strpbrk(text, bad) != nullptr; }

// out must hold 33 bytes: 32 hex digits and the NUL.
void md5_hex_of(char* out, const char* text) {
  char hex[33] = {0};
  COM_MakeBufMD5(hex, text, strlen(text));
  memcpy(out, hex, 33);
}

// A fresh client nonce per request: the server cannot be answered with a
// replay. False when no random bytes could be had.
bool fresh_cnonce(char* out) {
  uint8_t bytes[16];
  if (COM_RandomBytes(bytes, sizeof bytes) != 0) return false;
  char hex[33] = {0};
  // Hashing turns the 16 raw bytes into 32 hex digits, which can stand inside a quoted header
  // value.
  COM_MakeBufMD5(hex, bytes, sizeof bytes);
  memcpy(out, hex, 33);
  return true;
}

}  // namespace

// Fills out, of HTTP_AUTH_TEXT_SIZE bytes, with the text that closes the request header: the
// Authorization line and the blank line, or the blank line alone. Returns 0 when the request may
// go out and -1 when it must not. For Digest it also updates auth, whose nonce and count carry
// over to the next request.
int COM_MakeHttpAuthHeader(const char* method, const char* url, HttpAuth* auth, char* out) {
  out[0] = '\0';
  const char* slash = strchr(url, '/');
  char uri[256];
  snprintf(uri, sizeof uri, "%s", slash ? slash : "/");

  if (!auth || (auth->type != HTTP_AUTH_BASIC && auth->type != HTTP_AUTH_DIGEST)) {
    strcpy(out, "\r\n");
    return 0;
  }
  // These texts are copied into header lines, where a line end would start a line of its own.
  if (has_any(auth->user, "\r\n") || has_any(auth->password, "\r\n") || has_any(uri, "\r\n")) {
    COM_DBG("CR or LF in the credentials or uri, request refused\n");
    return -1;
  }
  if (auth->type == HTTP_AUTH_BASIC) {
    char plain[80];
    snprintf(plain, sizeof plain, "%s:%s", auth->user, auth->password);
    // At most 79 characters come in, which Base64 turns into at most 108, so they fit with the
    // NUL.
    char encoded[112];
    COM_Base64Encode(encoded, reinterpret_cast<const uint8_t*>(plain), strlen(plain));
    snprintf(out, HTTP_AUTH_TEXT_SIZE, "Authorization: Basic %s\r\n\r\n", encoded);
    return 0;
  }

  // The user name goes out between quotes, and either character would end or alter the quoted
  // value.
  if (has_any(auth->user, "\"\\")) {
    COM_DBG("quote or backslash in the user name, request refused\n");
    return -1;
  }
  // Without a nonce, a first request is sent just to collect the server's challenge. If none comes
  // back, the request goes out without credentials.
  if (!auth->nonce[0]) COM_GetDigestString(url, auth);
  if (!auth->nonce[0]) {
    strcpy(out, "\r\n");
    return 0;
  }
  // The challenge values go back between quotes: a server must not smuggle
  // header lines through them.
  if (has_any(auth->realm, "\r\n\"") || has_any(auth->nonce, "\r\n\"") ||
      has_any(auth->opaque, "\r\n\"") || has_any(auth->qop, "\r\n\"")) {
    COM_DBG("malformed Digest challenge, request refused\n");
    return -1;
  }

  char work[512];
  snprintf(work, sizeof work, "%s:%s:%s", auth->user, auth->realm, auth->password);
  md5_hex_of(auth->ha1, work);
  snprintf(work, sizeof work, "%s:%s", method, uri);
  md5_hex_of(auth->ha2, work);

  int n;
  if (!auth->qop[0]) {
    snprintf(work, sizeof work, "%s:%s:%s", auth->ha1, auth->nonce, auth->ha2);
    md5_hex_of(auth->response, work);
    n = snprintf(out, HTTP_AUTH_TEXT_SIZE,
                 "Authorization: Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\","
                 "response=\"%s\"\r\n\r\n",
                 auth->user, auth->realm, auth->nonce, uri, auth->response);
  } else {
    if (!fresh_cnonce(auth->cnonce)) {
      COM_DBG("no random bytes for the Digest cnonce, request refused\n");
      return -1;
    }
    // The server may offer a list; "auth,auth-int" is cut in place to "auth", and that one value
    // is both hashed and sent.
    auth->qop[strcspn(auth->qop, ",")] = '\0';
    // Each request on one nonce carries the next count, so none can be replayed.
    unsigned long count = strtoul(auth->nc, nullptr, 16) + 1;
    // An empty nc parses as 0 and becomes "00000001"; "00000009" becomes "0000000a". This must
    // come before the hash below, which covers the count that is sent.
    snprintf(auth->nc, sizeof auth->nc, "%08lx", count & 0xFFFFFFFFul);
    snprintf(work, sizeof work, "%s:%s:%s:%s:%s:%s", auth->ha1, auth->nonce, auth->nc,
             auth->cnonce, auth->qop, auth->ha2);
    md5_hex_of(auth->response, work);
    n = snprintf(out, HTTP_AUTH_TEXT_SIZE,
                 "Authorization: Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\","
                 "cnonce=\"%s\",nc=\"%s\",algorithms=\"MD5\",response=\"%s\",qop=\"%s\","
                 "opaque=\"%s\"\r\n\r\n",
                 auth->user, auth->realm, auth->nonce, uri, auth->cnonce, auth->nc,
                 auth->response, auth->qop, auth->opaque);
  }
  // snprintf returns the length the full text needed, so this catches a cut text, which would lack
  // the blank line that ends the header.
  if (n < 0 || n >= HTTP_AUTH_TEXT_SIZE) {
    COM_DBG("Digest text too long (%d), request refused\n", n);
    out[0] = '\0';
    return -1;
  }
  return 0;
}

// Finds the first Digest challenge in a NUL-terminated reply, ignoring case, and copies its
// parameters into auth. Returns -1 with auth untouched when there is none.
int COM_ParseDigestChallenge(const char* text, HttpAuth* auth) {
  static const char kMark[] = "WWW-Authenticate: Digest";
  const char* at = nullptr;
  for (const char* p = text; *p; ++p) {
    if (strncasecmp(p, kMark, sizeof kMark - 1) == 0) {
      at = p;
      break;
    }
  }
  if (!at) return -1;
  // The challenge's parameters, read as the server reads an answer's.
  std::string line(at + sizeof kMark - 1, strcspn(at + sizeof kMark - 1, "\r\n"));
  COM_DigestParam(line.c_str(), "realm", auth->realm, sizeof auth->realm);
  COM_DigestParam(line.c_str(), "qop", auth->qop, sizeof auth->qop);
  COM_DigestParam(line.c_str(), "nonce", auth->nonce, sizeof auth->nonce);
  COM_DigestParam(line.c_str(), "opaque", auth->opaque, sizeof auth->opaque);
  // A new challenge starts a new nonce count.
  auth->nc[0] = '\0';
  return 0;
}

// Fetches url once without credentials and keeps the challenge from the reply. The result is the
// reply's size or the error, not whether a challenge was found; the caller tells that from
// auth->nonce.
int COM_GetDigestString(const char* url, HttpAuth* auth) {
  // With type NONE the nested request gets a plain blank line from COM_MakeHttpAuthHeader; left at
  // Digest with no nonce, it would come back here without end. The type is put back below,
  // whatever the outcome.
  auth->type = HTTP_AUTH_NONE;
  char* reply = nullptr;
  int rc = COM_GetHttpContentWithHeader(url, &reply, auth);
  if (rc > 0 && reply) {
    // The reply holds the challenge and the server's cookies: only its size is logged.
    COM_DBG("Content(%d)\n", rc);
    COM_ParseDigestChallenge(reply, auth);
  }
  free(reply);
  auth->type = HTTP_AUTH_DIGEST;
  return rc;
}
