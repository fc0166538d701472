/*
 * Finds a key in reply text, whatever its letter case, and copies the value after it into the
 * caller's buffer. The public getters differ only in the delimiter they hand to extract, which
 * searches with COM_StrCaseStr and leaves the bounded copy to copy_value. The other functions
 * stand alone: case conversion, a one-pass scan for port numbers and a control character check.
 */
#include "common/text_util.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstring>

#include "common/debug_print.h"

namespace {

enum class Until { kDoubleQuote, kSingleQuote, kNewLine, kSpace };

// Copies [begin, end) into out, cut to fit; logs when it does not.
void copy_value(const char* begin, const char* end, char* out, int size, bool count_nul) {
  // A value of 10 characters with size 8 is cut to 7, which leaves the last byte for the NUL. size
  // must be at least 1, as extract checks; count_nul changes only the logged length.
  int len = static_cast<int>(end - begin);
  if (len + 1 > size) {
    COM_DBG("Warning! overflow (len, size) = (%d, %d)\n", count_nul ? len + 1 : len, size);
    len = size - 1;
  }
  memcpy(out, begin, static_cast<size_t>(len));
  out[len] = '\0';
}

// An empty quoted value writes an empty string yet gives null, while an empty unquoted one gives
// the position after the key.
char* extract(const char* text, const char* key, char* out, int size, Until until) {
  if (!out || size < 1) return nullptr;
  char* at = COM_StrCaseStr(text, key);
  if (!at) return nullptr;
  char* after = at + strlen(key);
  const char* begin = after;
  const char* end = nullptr;
  switch (until) {
    case Until::kDoubleQuote:
    case Until::kSingleQuote: {
      char q = until == Until::kDoubleQuote ? '"' : '\'';
      const char* open = strchr(after, q);
      if (!open || !(end = strchr(open + 1, q))) return nullptr;
      begin = open + 1;
      copy_value(begin, end, out, size, false);
      return end == begin ? nullptr : after;
    }
    case Until::kNewLine:
      end = strchr(after, '\r');
      if (!end) end = strchr(after, '\n');
      break;
    case Until::kSpace:
      end = strpbrk(after, " \t");
      break;
  }
  if (!end) return nullptr;
  copy_value(begin, end, out, size, true);
  return after;
}

}  // namespace

char* COM_StrCaseStr(const char* text, const char* key) {
  if (!text || !key) return nullptr;
  size_t n = strlen(key);
  for (const char* p = text; *p; ++p) {
    if (strncasecmp(p, key, n) != 0) continue;
    // The match itself has n characters, so a count of n + 1 proves that another follows. No later
    // match could fit, so the search ends here.
    if (strnlen(p, n + 1) > n) return const_cast<char*>(p);
    return nullptr;  // a match at the very end does not count
  }
  return nullptr;
}

char* COM_GetStrInDoubleQuotes(const char* text, const char* key, char* out, int size) {
  return extract(text, key, out, size, Until::kDoubleQuote);
}
char* COM_GetStrInSingleQuotes(const char* text, const char* key, char* out, int size) {
  return extract(text, key, out, size, Until::kSingleQuote);
}
char* COM_GetStrBeforeNewLine(const char* text, const char* key, char* out, int size) {
  return extract(text, key, out, size, Until::kNewLine);
}
char* COM_GetStrBeforeSpace(const char* text, const char* key, char* out, int size) {
  return extract(text, key, out, size, Until::kSpace);
}

int COM_StrToUpper(char* out, const char* text) {
  if (!out || !text) return -1;
  size_t i = 0;
  // Each character is read before its place is written, so out may be text itself; otherwise it
  // needs room for the text and its NUL.
  for (; text[i]; ++i) out[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
  out[i] = '\0';
  return 0;
}

int COM_StrToLower(char* out, const char* text) {
  if (!out || !text) return -1;
  size_t i = 0;
  for (; text[i]; ++i) out[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
  out[i] = '\0';
  return 0;
}

// In "5000-5001;" the dash stores 5000, and the semicolon stops the scan with 5001 still in value,
// to be stored after the loop. A number of more than 31 digits gives 0, even when first was
// already written.
int COM_ParsePortRange(const char* text, int len, int* first, int* second) {
  if (!text || !first || !second || len < 1) return 0;
  int stored = 0;
  long long value = 0;
  int digits = 0;
  for (int i = 0; i < len && text[i]; ++i) {
    char c = text[i];
    if (isdigit(static_cast<unsigned char>(c))) {
      if (++digits > 31) return 0;
      value = value * 10 + (c - '0');
      // Clamping at each digit keeps the next multiplication well inside long long.
      if (value > INT_MAX) value = INT_MAX;
      continue;
    }
    if (digits == 0) continue;
    if (stored == 0) {
      *first = static_cast<int>(value);
      stored = 1;
      value = 0;
      digits = 0;
      continue;
    }
    break;  // the separator after the second number ends the scan
  }
  if (digits > 0) {
    // A number that runs to the end of the text counts as well.
    if (stored == 0) {
      *first = static_cast<int>(value);
      return 1;
    }
    *second = static_cast<int>(value);
    return 2;
  }
  return stored;
}

// Null or empty text passes, and so do bytes from 0x80 up, as in UTF-8.
bool COM_PlainText(const char* text, size_t cap) {
  for (size_t i = 0; text && i < cap && text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}
