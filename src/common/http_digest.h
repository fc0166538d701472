// The server side of HTTP Digest authentication (RFC 2617, MD5, qop "auth"
// or none), shared by the web server and the RTSP server: the parser of a
// Digest parameter list, our own nonces and the check of a response.
//
// Contract:
// - COM_DigestParam reads one parameter of a list `name=value, name="quoted"`
//   (names without regard to case, backslash escapes inside quotes); the
//   client reads a server's challenge with it too.
// - Nonces are the server's own: a serial number and the time of issue,
//   keyed with a per-process secret (HMAC-MD5), so a forged or altered nonce
//   is refused. A nonce older than its lifetime is answered "stale"; with
//   qop, every use of a nonce must carry a larger nc than the one before.
// - The response is compared in constant time; nothing secret is logged.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// One parameter's value, unquoted, into out (cap bytes, always terminated).
// 0 when found, -1 when missing or cut.
int COM_DigestParam(const char* params, const char* name, char* out, size_t cap);

// The fields of an Authorization: Digest header.
struct tDigestAuth {
  char username[64];
  char realm[64];
  char nonce[80];
  char uri[1024];
  char response[40];
  char qop[16];
  char nc[16];
  char cnonce[80];
  char opaque[80];
  char algorithm[16];
};

// Reads the header value ("Digest username=..."); 0, or -1 when it is not
// Digest or lacks a field the check needs (username, realm, nonce, uri,
// response; nc and cnonce when qop is given).
int COM_ParseDigestAuth(const char* header, tDigestAuth* out);

// HA1 of a user in a realm, as 32 lower-case hex digits; 0 when the user
// may log in, -1 otherwise.
typedef int (*tDigestLookup)(void* ctx, const char* user, const char* realm, char ha1[33]);

constexpr int kDigestNonceSlots = 256;

// One server's nonces. Each server (or RTSP session) keeps its own.
struct tDigestServer {
  pthread_mutex_t lock;
  uint8_t secret[16];
  int64_t lifetime_ms;
  uint64_t next_serial;
  struct {
    uint64_t serial;
    uint32_t nc;  // the largest nc seen on this nonce
  } slots[kDigestNonceSlots];
};

// 0, or -1 when no secret could be had (the server then refuses every login).
int COM_DigestServerInit(tDigestServer* s, int64_t lifetime_ms);
void COM_DigestServerDestroy(tDigestServer* s);

// A fresh nonce (64 hex digits) into out (at least 65 bytes).
int COM_DigestNewNonce(tDigestServer* s, char* out, size_t cap);

// The value of a WWW-Authenticate header: `Digest realm="..", qop="auth",
// nonce="..", algorithm=MD5` (qop left out when qop is 0), with stale=true
// when asked. 0, or -1 when it does not fit.
int COM_DigestChallenge(tDigestServer* s, const char* realm, int qop, int stale, char* out, size_t cap);

enum { DIGEST_OK = 0, DIGEST_REFUSED = -1, DIGEST_STALE = -2 };

// Checks an Authorization header value for a request (method, the request
// target as sent, the server's realm). require_qop: answers without qop are
// refused. On DIGEST_OK the accepted user name goes to user (cap bytes).
int COM_DigestCheck(tDigestServer* s, const char* method, const char* uri, const char* header,
                    const char* realm, int require_qop, tDigestLookup lookup, void* ctx, char* user,
                    size_t cap);

// Equal texts, in a time that does not depend on where they differ.
bool COM_ConstTimeEqual(const char* a, const char* b);
