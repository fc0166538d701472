// A GSM modem's replies as the PIN, operator and SMS checks read them, the
// end of a reply (a final line or the text prompt), and the checks of what
// may be sent to it.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "net/dial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 4096) return 0;
  // The readers take the NUL-ended reply buffer the AT exchange fills.
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const char* r = reply.c_str();
  DIAL_PinReplyKind(r);
  DIAL_SpicTries(r);
  int len = 0;
  DIAL_CopsFound(r, &len);
  DIAL_ReplyDone(r);
  DIAL_DialStringOk(r);
  DIAL_SmsNumberOk(r);
  DIAL_PinOk(r);
  return 0;
}
