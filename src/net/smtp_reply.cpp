#include "net/smtp_reply.h"

#include <cstring>
#include <initializer_list>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int SMTP_ReplyDone(const char* buf, size_t len, int* code) {
  if (!buf) return 0;
  size_t pos = 0;
  int first = -1;
  while (pos < len) {
    const void* nl = memchr(buf + pos, '\n', len - pos);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf) : len;
    const size_t n = end - pos;  // line length without LF
    const char* line = buf + pos;
    // A partial line is judged once its code and separator could be known.
    if (n >= 3 && !(is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]))) return -1;
    if (n > 0 && n < 3) {
      for (size_t i = 0; i < n; ++i)
        if (!is_digit(line[i])) return -1;
    }
    if (!nl) return 0;
    if (n < 3) return -1;
    const int c = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (first >= 0 && c != first) return -1;
    first = c;
    const char sep = n > 3 ? line[3] : '\r';
    if (sep == '-') {
      pos = end + 1;
      continue;
    }
    if (sep != ' ' && sep != '\r') return -1;
    if (code) *code = c;
    return 1;
  }
  return 0;
}

int SMTP_GreetingZone(const char* greeting, size_t len, char out[6]) {
  if (!greeting || !out) return 0;
  out[0] = '\0';
  // Only a sign with four digits is a zone: a dash in a host name is not.
  for (const char want : {'+', '-'}) {
    for (size_t i = len; i-- > 0;) {
      if (greeting[i] != want || len - i < 5) continue;
      if (!(is_digit(greeting[i + 1]) && is_digit(greeting[i + 2]) && is_digit(greeting[i + 3]) &&
            is_digit(greeting[i + 4])))
        continue;
      memcpy(out, greeting + i, 5);
      out[5] = '\0';
      return 1;
    }
  }
  return 0;
}
