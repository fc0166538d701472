// Server-side Digest: parameter lists, keyed nonces and the response check.
#include "common/http_digest.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/md5.h"
#include "common/random_bytes.h"

namespace {

// Used both between parameters and inside COM_ParseDigestAuth; CR and LF count as space, so a
// header value folded over lines still parses.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks a parameter list; calls take(name, nlen, value-start, raw-end,
// quoted) for each, stopping when it returns true. False on a malformed list.
template <typename Take>
bool walk_params(const char* p, Take take) {
  // Each pass either ends the walk or consumes at least one character, a name or an '=', so stray
  // commas and doubled '=' cannot stall it.
  for (;;) {
    while (*p && (is_space(*p) || *p == ',')) ++p;
    if (!*p) return true;
    const char* name = p;
    while (*p && *p != '=' && *p != ',' && !is_space(*p)) ++p;
    const size_t nlen = static_cast<size_t>(p - name);
    while (is_space(*p)) ++p;
    if (*p != '=') continue;  // a bare token (the scheme's name): skipped
    ++p;
    while (is_space(*p)) ++p;
    if (*p == '"') {
      // The value is handed over raw, backslashes included, because COM_DigestParam unescapes
      // while it copies. Here an escaped character is only stepped over, so a \" inside the value
      // does not end it.
      const char* v = ++p;
      while (*p && *p != '"') {
        if (*p == '\\' && p[1]) ++p;
        ++p;
      }
      if (*p != '"') return false;  // unterminated quote
      if (take(name, nlen, v, p, true)) return true;
      ++p;
    } else {
      const char* v = p;
      while (*p && *p != ',' && !is_space(*p)) ++p;
      if (take(name, nlen, v, p, false)) return true;
    }
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A short text is harmless: its NUL is no hex digit, so the loop stops there and *out keeps its
// old value.
bool parse_hex64(const char* text, uint64_t* out) {
  uint64_t v = 0;
  for (int i = 0; i < 16; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

// The byte order is fixed, most significant first: 258 becomes six zero bytes, then 01 02.
void put_be64(uint8_t* out, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
}

// The nonce's MAC over its serial and time of issue.
void nonce_mac(const tDigestServer* s, uint64_t serial, uint64_t issued, char out[33]) {
  // COM_DigestNewNonce and COM_DigestCheck both build the MAC here, so a change to this 16-byte
  // layout reaches issue and check together.
  uint8_t text[16];
  put_be64(text, serial);
  put_be64(text + 8, issued);
  hmac_md5_hex(text, sizeof text, s->secret, sizeof s->secret, out);
  out[32] = '\0';
}

void md5_of(char out[33], const char* text) {
  COM_MakeBufMD5(out, text, strlen(text));
  out[32] = '\0';
}

}  // namespace

int COM_DigestParam(const char* params, const char* name, char* out, size_t cap) {
  if (!params || !name || !out || cap == 0) return -1;
  out[0] = '\0';
  const size_t want = strlen(name);
  int rc = -1;
  // The first match wins: returning true ends the walk, so a repeated name, or a malformed tail
  // behind the match, is not looked at.
  walk_params(params, [&](const char* n, size_t nlen, const char* v, const char* end, bool quoted) {
    if (nlen != want || strncasecmp(n, name, nlen) != 0) return false;
    size_t o = 0;
    rc = 0;
    for (const char* p = v; p < end; ++p) {
      if (quoted && *p == '\\' && p + 1 < end) ++p;
      // One byte is kept for the NUL. With cap 16, a value of 16 characters is cut to 15 and gives
      // -1, but the cut text stays in out.
      if (o + 1 >= cap) {
        rc = -1;
        break;
      }
      out[o++] = *p;
    }
    out[o] = '\0';
    return true;
  });
  return rc;
}

int COM_ParseDigestAuth(const char* header, tDigestAuth* out) {
  memset(out, 0, sizeof *out);
  if (!header) return -1;
  while (is_space(*header)) ++header;
  // After six matching characters header[6] is at worst the NUL, which is no space, so header + 7
  // below stays within the text.
  if (strncasecmp(header, "Digest", 6) != 0 || !is_space(header[6])) return -1;
  const char* p = header + 7;
  struct Field {
    const char* name;
    char* out;
    size_t cap;
    bool needed;
  } fields[] = {
      {"username", out->username, sizeof out->username, true},
      {"realm", out->realm, sizeof out->realm, true},
      {"nonce", out->nonce, sizeof out->nonce, true},
      {"uri", out->uri, sizeof out->uri, true},
      {"response", out->response, sizeof out->response, true},
      {"qop", out->qop, sizeof out->qop, false},
      {"nc", out->nc, sizeof out->nc, false},
      {"cnonce", out->cnonce, sizeof out->cnonce, false},
      {"opaque", out->opaque, sizeof out->opaque, false},
      {"algorithm", out->algorithm, sizeof out->algorithm, false},
  };
  for (const Field& f : fields) {
    const int rc = COM_DigestParam(p, f.name, f.out, f.cap);
    // COM_DigestParam leaves out empty for a missing field and non-empty for a cut one. An
    // optional field may therefore be absent, but one too long for its buffer refuses the whole
    // header.
    if (rc != 0 && (f.needed || f.out[0])) return -1;  // missing, or cut
  }
  if (out->qop[0] && (!out->nc[0] || !out->cnonce[0])) return -1;
  return 0;
}

int COM_DigestServerInit(tDigestServer* s, int64_t lifetime_ms) {
  memset(s, 0, sizeof *s);
  // The lock is set up before anything can fail, so COM_DigestServerDestroy is valid after a
  // failed init too.
  pthread_mutex_init(&s->lock, nullptr);
  s->lifetime_ms = lifetime_ms;
  // The zeroed slots hold serial 0, so starting at 1 keeps an unused slot from matching an issued
  // nonce.
  s->next_serial = 1;
  if (COM_RandomBytes(s->secret, sizeof s->secret) != 0) {
    COM_DBG("no random bytes for the nonce key: every login is refused\n");
    // A negative lifetime is the mark that COM_DigestCheck tests before anything else.
    s->lifetime_ms = -1;
    return -1;
  }
  return 0;
}

void COM_DigestServerDestroy(tDigestServer* s) { pthread_mutex_destroy(&s->lock); }

int COM_DigestNewNonce(tDigestServer* s, char* out, size_t cap) {
  // 16 digits of serial, 16 of issue time and 32 of MAC, plus the NUL, make 65.
  if (cap < 65) return -1;
  pthread_mutex_lock(&s->lock);
  // Serial and slot change under one lock. Serial 257 lands in slot 1 and pushes out serial 1,
  // whose holder is then told DIGEST_STALE. The MAC is made after unlocking, as the secret does
  // not change after init.
  const uint64_t serial = s->next_serial++;
  s->slots[serial % kDigestNonceSlots].serial = serial;
  s->slots[serial % kDigestNonceSlots].nc = 0;
  pthread_mutex_unlock(&s->lock);
  const uint64_t issued = static_cast<uint64_t>(CLK_MonoMs());
  char mac[33];
  nonce_mac(s, serial, issued, mac);
  snprintf(out, cap, "%016llx%016llx%s", static_cast<unsigned long long>(serial),
           static_cast<unsigned long long>(issued), mac);
  return 0;
}

int COM_DigestChallenge(tDigestServer* s, const char* realm, int qop, int stale, char* out, size_t cap) {
  char nonce[80];
  if (COM_DigestNewNonce(s, nonce, sizeof nonce) != 0) return -1;
  const int n = snprintf(out, cap, "Digest realm=\"%s\", %snonce=\"%s\", algorithm=MD5%s", realm,
                         qop ? "qop=\"auth\", " : "", nonce, stale ? ", stale=true" : "");
  return n < 0 || static_cast<size_t>(n) >= cap ? -1 : 0;
}

bool COM_ConstTimeEqual(const char* a, const char* b) {
  const size_t la = strlen(a), lb = strlen(b);
  // A difference in length is noted but does not end the comparison early; the loop then covers
  // the shorter text in full, wherever the bytes differ.
  unsigned diff = la != lb;
  const size_t n = la < lb ? la : lb;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The checks run from the header's form through the nonce's MAC to the response, and only then to
// age and count. DIGEST_STALE therefore goes only to a client whose response was right. The user
// name is written at the very end, so it stays empty on every other result.
int COM_DigestCheck(tDigestServer* s, const char* method, const char* uri, const char* header,
                    const char* realm, int require_qop, tDigestLookup lookup, void* ctx, char* user,
                    size_t cap) {
  if (user && cap) user[0] = '\0';
  if (s->lifetime_ms < 0) return DIGEST_REFUSED;
  tDigestAuth a;
  if (COM_ParseDigestAuth(header, &a) != 0) return DIGEST_REFUSED;
  if (strcmp(a.realm, realm) != 0 || strcmp(a.uri, uri) != 0) return DIGEST_REFUSED;
  if (a.algorithm[0] && strcasecmp(a.algorithm, "MD5") != 0) return DIGEST_REFUSED;
  // With a qop only "auth" passes; without one, require_qop itself decides.
  if (a.qop[0] ? strcmp(a.qop, "auth") != 0 : require_qop) return DIGEST_REFUSED;

  // Our own nonce: serial, time of issue, MAC.
  uint64_t serial, issued;
  if (strlen(a.nonce) != 64 || !parse_hex64(a.nonce, &serial) || !parse_hex64(a.nonce + 16, &issued))
    return DIGEST_REFUSED;
  char mac[33];
  nonce_mac(s, serial, issued, mac);
  if (!COM_ConstTimeEqual(mac, a.nonce + 32)) return DIGEST_REFUSED;

  char ha1[33] = {0};
  if (lookup(ctx, a.username, a.realm, ha1) != 0) return DIGEST_REFUSED;
  // A uri holds at most 1023 characters, which leaves 375 for the method beside the colon and the
  // NUL.
  char work[1400], ha2[33], expect[33];
  snprintf(work, sizeof work, "%s:%s", method, a.uri);
  md5_of(ha2, work);
  if (a.qop[0])
    snprintf(work, sizeof work, "%s:%s:%s:%s:%s:%s", ha1, a.nonce, a.nc, a.cnonce, a.qop, ha2);
  else
    snprintf(work, sizeof work, "%s:%s:%s", ha1, a.nonce, ha2);
  md5_of(expect, work);
  char given[40];
  size_t i = 0;
  for (; a.response[i] && i + 1 < sizeof given; ++i)
    given[i] = static_cast<char>(tolower(static_cast<unsigned char>(a.response[i])));
  given[i] = '\0';
  if (!COM_ConstTimeEqual(expect, given)) return DIGEST_REFUSED;

  // A right answer on an old nonce: the client may retry with a fresh one.
  const int64_t now = CLK_MonoMs();
  // With a lifetime of 60000, a nonce issued at 1000 is good up to 61000 and stale from 61001.
  if (static_cast<int64_t>(issued) > now || now - static_cast<int64_t>(issued) > s->lifetime_ms) return DIGEST_STALE;
  pthread_mutex_lock(&s->lock);
  int rc = DIGEST_OK;
  auto& slot = s->slots[serial % kDigestNonceSlots];
  if (slot.serial != serial) {
    rc = DIGEST_STALE;  // pushed out by newer nonces
  } else if (a.qop[0]) {
    char* end = nullptr;
    const unsigned long nc = strtoul(a.nc, &end, 16);
    // The slot starts at 0, so the first count must be at least 1. After 00000001 is accepted, a
    // second 00000001 is refused and 00000005 passes: gaps are allowed.
    if (strlen(a.nc) != 8 || *end || nc <= slot.nc)
      rc = DIGEST_REFUSED;  // a replay, or a count that does not grow
    else
      slot.nc = static_cast<uint32_t>(nc);
  }
  pthread_mutex_unlock(&s->lock);
  if (rc == DIGEST_OK && user && cap) snprintf(user, cap, "%s", a.username);
  return rc;
}
