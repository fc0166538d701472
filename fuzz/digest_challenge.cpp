// A Digest challenge header alone, read and then answered: the values the
// server chose go back into our Authorization line.
#include <cstring>
#include <string>

#include "common/http_client.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  COM_GetContentLength(text.data(), static_cast<int>(text.size()));
  HttpAuth auth{};
  auth.type = HTTP_AUTH_DIGEST;
  strcpy(auth.user, "admin");
  strcpy(auth.password, "1234");
  if (COM_ParseDigestChallenge(text.c_str(), &auth) != 0 || !auth.nonce[0]) return 0;
  char out[HTTP_AUTH_TEXT_SIZE];
  COM_MakeHttpAuthHeader("GET", "127.0.0.1/cgi-bin/param.cgi", &auth, out);
  COM_MakeHttpAuthHeader("GET", "127.0.0.1/cgi-bin/param.cgi", &auth, out);  // the next nonce count
  return 0;
}
