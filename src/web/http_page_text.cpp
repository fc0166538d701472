/*
 * Walks a printf format by hand so that each conversion is treated by its own kind: literal text
 * is copied as it stands, numbers go back through snprintf, and strings take a path that pads and
 * escapes them. Each conversion is first rebuilt as a small format of its own, with star widths
 * and precisions turned into digits, so that it needs just one argument. Arguments must leave the
 * va_list in format order and with their promoted types, or the later ones are read wrongly.
 */
#include "web/http_page_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/text_util.h"

namespace {

// One conversion as written, with "*" already replaced by numbers.
struct Conversion {
  char text[48];
  int width = -1;
  // -1 means none was given; 0 is a real precision, and "%.0s" writes no text.
  int prec = -1;
  bool left = false;
};

template <typename T>
void put_number(std::string* out, const Conversion& s, T v) {
  char buf[512];
  // The result is the full length even when buf was too small, so "%600d" gives 600 and the second
  // pass gets 601 bytes.
  int n = snprintf(buf, sizeof buf, s.text, v);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out->append(buf, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  snprintf(big.data(), big.size(), s.text, v);
  out->append(big.data(), static_cast<size_t>(n));
}

void put_value(std::string* out, const Conversion& s, const char* v) {
  if (!v) v = "(null)";
  // With a precision the value may lack a terminator, so strnlen stops at the limit. For "%5.2s"
  // and "<ab", n is 2 and pad 3: three spaces, then "&lt;a".
  const size_t n = s.prec >= 0 ? strnlen(v, static_cast<size_t>(s.prec)) : strlen(v);
  const size_t pad = s.width > 0 && static_cast<size_t>(s.width) > n ? static_cast<size_t>(s.width) - n : 0;
  if (!s.left) out->append(pad, ' ');
  COM_AppendHtmlText(out, v, n);
  if (s.left) out->append(pad, ' ');
}

}  // namespace

void WEB_AppendPageFmt(std::string* out, const char* fmt, va_list ap) {
  const char* p = fmt;
  while (*p) {
    const char* pct = strchr(p, '%');
    if (!pct) {
      out->append(p);
      return;
    }
    out->append(p, static_cast<size_t>(pct - p));
    p = pct + 1;
    if (*p == '%') {
      out->push_back('%');
      ++p;
      continue;
    }
    Conversion s;
    std::string t = "%";
    for (; *p && strchr("-+ #0", *p); ++p) {
      s.left = s.left || *p == '-';
      t += *p;
    }
    if (*p == '*') {
      s.width = va_arg(ap, int);
      // A negative star width means left-aligned: -8 becomes "%-8".
      if (s.width < 0) s.left = true, s.width = -s.width;
      if (s.left && t.find('-') == std::string::npos) t += '-';
      t += std::to_string(s.width);
      ++p;
    } else {
      if (*p >= '0' && *p <= '9') s.width = 0;
      for (; *p >= '0' && *p <= '9'; ++p) s.width = s.width * 10 + (*p - '0'), t += *p;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        s.prec = va_arg(ap, int);
        ++p;
      } else {
        s.prec = 0;
        for (; *p >= '0' && *p <= '9'; ++p) s.prec = s.prec * 10 + (*p - '0');
      }
      // A negative star precision counts as none and is left out.
      if (s.prec >= 0) t += "." + std::to_string(s.prec);
    }
    std::string len;
    for (; *p && strchr("hlzjtL", *p); ++p) len += *p;
    const char conv = *p;
    if (!conv) return;
    ++p;
    t += len;
    t += conv;
    if (t.size() >= sizeof s.text) return;  // no page writes such a conversion
    memcpy(s.text, t.c_str(), t.size() + 1);
    switch (conv) {
      case 's': put_value(out, s, va_arg(ap, const char*)); break;
      case 'c': put_number(out, s, va_arg(ap, int)); break;
      case 'p': put_number(out, s, va_arg(ap, void*)); break;
      // Taken only to keep the later arguments in step.
      case 'n': (void)va_arg(ap, void*); break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (len == "L") put_number(out, s, va_arg(ap, long double));
        else put_number(out, s, va_arg(ap, double));
        break;
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        if (len == "l") put_number(out, s, va_arg(ap, long));
        else if (len == "ll" || len == "L") put_number(out, s, va_arg(ap, long long));
        else if (len == "z") put_number(out, s, va_arg(ap, size_t));
        else if (len == "j") put_number(out, s, va_arg(ap, intmax_t));
        else if (len == "t") put_number(out, s, va_arg(ap, ptrdiff_t));
        else put_number(out, s, va_arg(ap, int));  // hh, h and none arrive as int
        break;
      default: return;  // an unknown conversion: the rest cannot be read safely
    }
  }
}
