// What goes to the modem and pppd's chat script, and the readers of the
// modem's replies.
#include <cstring>
#include <string>

#include "net/dial.h"

namespace {

bool all_of(const char* s, bool (*ok)(char)) {
  if (!s || !*s) return false;
  for (; *s; ++s)
    if (!ok(*s)) return false;
  return true;
}
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The chat script runs through a shell and the number lands inside quotes:
// only what a modem dials may pass.
bool DIAL_DialStringOk(const char* s) {
  return all_of(s, [](char c) { return digit(c) || (c && strchr("*#+,PTWptw", c)); });
}

bool DIAL_SmsNumberOk(const char* s) {
  if (s && *s == '+') ++s;
  return all_of(s, digit);
}

bool DIAL_PinOk(const char* s) { return all_of(s, digit); }

int DIAL_PinReplyKind(const char* reply) {
  if (!reply) return -1;
  if (strstr(reply, "+CPIN: READY")) return 0;
  if (strstr(reply, "+CPIN: SIM PIN")) return 1;
  return -1;
}

int DIAL_SpicTries(const char* reply) {
  const char* p = reply ? strstr(reply, "^SPIC: ") : nullptr;
  if (!p) return -1;
  p += 7;
  int tries = 0;
  // A modem never has more than a handful of tries: stop before overflow.
  for (int n = 0; digit(*p) && n < 6; ++p, ++n) tries = tries * 10 + (*p - '0');
  return tries;
}

int DIAL_CopsFound(const char* reply, int* len) {
  const char* p = reply ? strstr(reply, "+COPS: ") : nullptr;
  if (!p) {
    if (len) *len = -1;
    return 0;
  }
  p += 7;
  const char* end = strchr(p, '\n');
  const int n = end ? static_cast<int>(end - p) : static_cast<int>(strlen(p));
  if (len) *len = n;
  return n > 3 ? 1 : 0;
}

bool DIAL_ReplyDone(const char* reply) {
  const std::string r = reply ? reply : "";
  // The text prompt comes without a line end: the modem waits for the text.
  if (r.size() >= 2 && r.compare(r.size() - 2, 2, "> ") == 0) return true;
  if (r.empty() || r.back() != '\n') return false;
  const size_t end = r.find_last_not_of("\r\n");
  if (end == std::string::npos) return false;
  const size_t nl = r.find_last_of('\n', end);
  const size_t begin = nl == std::string::npos ? 0 : nl + 1;
  const std::string line = r.substr(begin, end + 1 - begin);
  return line == "OK" || line == "ERROR" || line.rfind("+CME ERROR", 0) == 0 || line.rfind("+CMS ERROR", 0) == 0;
}
