// Form fields, request paths and multipart bodies from clients.
#include "web/http_form.h"

#include <strings.h>

#include <cstring>

namespace {

// A result of -1 for a non-digit lets WEB_UrlDecode leave a malformed escape as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size is checked first, so the pointer to the last n characters cannot fall before the
// string's start.
bool ends_with_nocase(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// A parameter of a header value `type; a=1; b="x"`; false when missing.
bool header_param(const std::string& value, const char* key, std::string* out) {
  // The search starts at the first ";", so the leading type is never taken for a parameter.
  size_t i = value.find(';');
  while (i != std::string::npos) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    const size_t eq = value.find('=', i);
    if (eq == std::string::npos) return false;
    const std::string name = trim(value.substr(i, eq - i));
    size_t v = eq + 1, next;
    std::string val;
    if (v < value.size() && value[v] == '"') {
      // The closing quote is found before the next ";" is sought, so name="a;b" gives a;b instead
      // of ending at the inner semicolon.
      const size_t close = value.find('"', v + 1);
      if (close == std::string::npos) return false;
      val = value.substr(v + 1, close - v - 1);
      next = value.find(';', close);
    } else {
      next = value.find(';', v);
      val = trim(value.substr(v, next == std::string::npos ? std::string::npos : next - v));
    }
    if (strcasecmp(name.c_str(), key) == 0) {
      *out = val;
      return true;
    }
    i = next;
  }
  return false;
}

}  // namespace

std::string WEB_UrlDecode(const char* text, size_t len, bool plus_space) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    const char c = text[i];
    // Both digits must lie within len: a trailing "%4" or a "%zz" is copied unchanged. "%2F" gives
    // hi 2 and lo 15, so 2 << 4 | 15 = 47, a slash.
    if (c == '%' && i + 2 < len) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi << 4 | lo);
        // The loop's own ++i takes the third character of the escape.
        i += 2;
        continue;
      }
    }
    // Only a literal "+" gets here; one sent as "%2B" was decoded above and stays a plus.
    out += plus_space && c == '+' ? ' ' : c;
  }
  return out;
}

bool WEB_IsUploadVarName(const std::string& name) {
  return ends_with_nocase(name, ":FILENAME") || ends_with_nocase(name, ":SIZE");
}

// Fields are split on the raw "&" and "=" and decoded afterwards, so "%26" or "%3D" inside a value
// does not cut it. Empty fields, as in "a=1&&b=2", are skipped, and a key without "=" gets an
// empty value.
void WEB_DecodeForm(const char* text, size_t len, std::vector<std::pair<std::string, std::string>>* out) {
  size_t i = 0;
  while (i < len) {
    const char* amp = static_cast<const char*>(memchr(text + i, '&', len - i));
    const size_t end = amp ? static_cast<size_t>(amp - text) : len;
    if (end > i) {
      const char* eq = static_cast<const char*>(memchr(text + i, '=', end - i));
      const size_t klen = eq ? static_cast<size_t>(eq - (text + i)) : end - i;
      std::string key = WEB_UrlDecode(text + i, klen, true);
      // For "a=1", end is 3, i is 0 and klen is 1, which leaves 3 - 0 - 1 - 1 = 1 byte of value.
      std::string value = eq ? WEB_UrlDecode(eq + 1, end - i - klen - 1, true) : std::string();
      // The test is on the decoded key, so "x%3ASIZE" is dropped just like "x:SIZE".
      if (!key.empty() && !WEB_IsUploadVarName(key) && key.find('\0') == std::string::npos)
        out->emplace_back(std::move(key), std::move(value));
    }
    i = end + 1;
  }
}

int WEB_CheckPath(const char* target, std::string* out) {
  if (!target || target[0] != '/') return -1;
  // The query is cut before decoding, so an encoded "%3F" stays part of the path.
  const size_t raw_len = strcspn(target, "?#");
  const std::string path = WEB_UrlDecode(target, raw_len, false);
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return -1;
  size_t seg = 1;
  while (seg <= path.size()) {
    size_t end = path.find('/', seg);
    if (end == std::string::npos) end = path.size();
    // Segments are compared whole and after decoding: "/a/%2e%2e" is refused, "/a/..b" passes.
    // *out is written only once every segment has passed.
    if (path.compare(seg, end - seg, "..") == 0 && end - seg == 2) return -1;
    seg = end + 1;
  }
  *out = path;
  return 0;
}

std::string WEB_MultipartBoundary(const char* content_type) {
  if (!content_type) return "";
  const std::string ct = content_type;
  if (strncasecmp(ct.c_str(), "multipart/form-data", 19) != 0) return "";
  std::string b;
  if (!header_param(ct, "boundary", &b) || b.empty() || b.size() > 200) return "";
  return b;
}

// Walks from delimiter to delimiter, appending one part per round. The parts point into body, so
// body must outlive them and stay unchanged. On -1, parts cut before the error remain in *parts,
// so the caller must look at the result first.
int WEB_ParseMultipart(const std::string& boundary, const char* body, size_t len,
                       std::vector<tMultipartPart>* parts) {
  if (boundary.empty()) return -1;
  const std::string delim = "--" + boundary;
  // The line break before a delimiter belongs to the delimiter, so it is not counted in the part's
  // data.
  const std::string next_delim = "\r\n" + delim;
  const char* end = body + len;
  // The first delimiter is sought without a leading line break, since it may open the body;
  // whatever precedes it is skipped.
  const char* p = static_cast<const char*>(memmem(body, len, delim.data(), delim.size()));
  if (!p) return -1;
  p += delim.size();
  for (;;) {
    if (end - p >= 2 && p[0] == '-' && p[1] == '-') return 0;  // the closing delimiter
    if (end - p < 2 || p[0] != '\r' || p[1] != '\n') return -1;
    p += 2;
    const char* head_end = static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), "\r\n\r\n", 4));
    if (!head_end) return -1;
    tMultipartPart part;
    bool disposition = false;
    const std::string head(p, head_end);
    size_t at = 0;
    // The head was cut before its blank line, so its last line has no line break and ends at
    // head.size().
    while (at <= head.size()) {
      size_t eol = head.find("\r\n", at);
      if (eol == std::string::npos) eol = head.size();
      const std::string line = head.substr(at, eol - at);
      const size_t colon = line.find(':');
      if (colon != std::string::npos && strcasecmp(trim(line.substr(0, colon)).c_str(), "Content-Disposition") == 0) {
        const std::string value = trim(line.substr(colon + 1));
        if (strncasecmp(value.c_str(), "form-data", 9) != 0 || !header_param(value, "name", &part.name)) return -1;
        // The mere presence of a filename parameter makes the part a file, even when its value is
        // empty.
        part.is_file = header_param(value, "filename", &part.filename);
        disposition = true;
      }
      at = eol + 2;
    }
    if (!disposition || part.name.empty()) return -1;
    const char* data = head_end + 4;
    // For data "hi" before the delimiter, stop - data is 2; an empty field finds stop at data
    // itself and gets length 0.
    const char* stop =
        static_cast<const char*>(memmem(data, static_cast<size_t>(end - data), next_delim.data(), next_delim.size()));
    if (!stop) return -1;
    part.data = data;
    part.len = static_cast<size_t>(stop - data);
    parts->push_back(std::move(part));
    p = stop + next_delim.size();
  }
}
