/*
 * Builds new strings for URLs and logs: one function encodes a single query value byte by byte,
 * the other copies a path and replaces secret values parameter by parameter.
 */
#include "common/url_text.h"

#include <cctype>
#include <cstring>

std::string COM_QueryEscape(const char* s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (!s) return out;
  // Read as unsigned so that bytes from 0x80 up index kHex correctly: 0xC3 becomes "%C3" and a
  // space "%20".
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(s); *c; ++c) {
    if (isalnum(*c) || *c == '-' || *c == '.' || *c == '_' || *c == '~') {
      out += static_cast<char>(*c);
    } else {
      out += '%';
      out += kHex[*c >> 4];
      out += kHex[*c & 15];
    }
  }
  return out;
}

// Some cameras take their password in the query, NAS units a key: never print them.
std::string COM_MaskQuerySecrets(const char* path) {
  if (!path) return std::string();
  const char* query = strchr(path, '?');
  if (!query) return path;
  std::string out(path, query + 1);
  const char* p = query + 1;
  while (*p) {
    const size_t seg = strcspn(p, "&");
    std::string param(p, seg);
    const size_t eq = param.find('=');
    std::string name = param.substr(0, eq);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Only the lower-case copy of the name is searched: "/a?Pwd=1&x=2" becomes "/a?Pwd=***&x=2". A
    // parameter without '=' has no value to hide and is copied as it is.
    if (eq != std::string::npos &&
        (name.find("pw") != std::string::npos || name.find("pass") != std::string::npos ||
         name.find("key") != std::string::npos))
      param = param.substr(0, eq + 1) + "***";
    out += param;
    p += seg;
    if (*p == '&') out += *p++;
  }
  return out;
}
