// An Authorization header as a client sends it: parsed and checked against
// one user, on nonces of our own and on forged ones.
#include <cstring>
#include <string>

#include "common/http_digest.h"
#include "common/md5.h"
#include "fuzz_support.h"

namespace {

int lookup(void*, const char* user, const char*, char ha1[33]) {
  if (strcmp(user, "admin") != 0) return -1;
  COM_MakeStrMD5(ha1, "admin:DVR:PW");
  ha1[32] = '\0';
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 16384) return 0;
  static tDigestServer server;
  static bool ready = COM_DigestServerInit(&server, 60000) == 0;
  if (!ready) return 0;
  FuzzInput in(data, size);
  const std::string uri = in.Piece();
  std::string header = in.Rest();
  // A header may name the nonce "NONCE": it becomes one of ours, so the
  // check gets past the nonce to the response and the count.
  char nonce[80];
  COM_DigestNewNonce(&server, nonce, sizeof nonce);
  for (size_t at; (at = header.find("NONCE")) != std::string::npos;) header.replace(at, 5, nonce);
  tDigestAuth a;
  COM_ParseDigestAuth(header.c_str(), &a);
  char value[64];
  COM_DigestParam(header.c_str(), "realm", value, sizeof value);
  char user[64];
  COM_DigestCheck(&server, "GET", uri.c_str(), header.c_str(), "DVR", 1, lookup, nullptr, user, sizeof user);
  COM_DigestCheck(&server, "GET", uri.c_str(), header.c_str(), "DVR", 0, lookup, nullptr, user, sizeof user);
  char challenge[256];
  COM_DigestChallenge(&server, "DVR", 1, 1, challenge, sizeof challenge);
  return 0;
}
