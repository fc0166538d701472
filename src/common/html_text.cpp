/*
 * Cuts an element out of HTML, turns HTML into plain text, and escapes plain text for HTML. The
 * first two scan for angle brackets rather than parse, and return the size of a heap buffer with
 * its closing NUL counted, or -1. The escaper instead appends to a string the caller owns.
 */
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/buffer_util.h"
#include "common/debug_print.h"
#include "common/text_util.h"

namespace {

// Whether the tag body (after "<" or "</") names the element.
bool names(const char* body, const char* tag, size_t n) {
  // The character after the name must end it, so "b" does not match "<body>". It is read only
  // after n characters matched, hence never past the text's NUL.
  return strncasecmp(body, tag, n) == 0 && (body[n] == ' ' || body[n] == '\t' || body[n] == '>');
}

}  // namespace

// Counts nesting of the same element, so the value ends at the matching close tag: for "b",
// "<b>x<b>y</b></b>" gives "x<b>y</b>" and returns 10. An element with nothing inside gives -1
// unless outer is set. The caller frees *result, which is untouched on failure.
int COM_ExtractHtmlTag(const char* tag, const char* text, char** result, int outer) {
  if (!tag || !text || !result || !*tag) return -1;
  size_t n = strlen(tag);
  const char* start = nullptr;  // of the value
  const char* end = nullptr;
  int depth = 0;
  for (const char* lt = strchr(text, '<'); lt; lt = strchr(lt + 1, '<')) {
    const char* gt = strchr(lt, '>');
    if (!gt) return -1;  // unterminated tag
    if (lt[1] == '/' && names(lt + 2, tag, n)) {
      if (depth == 0) continue;
      if (--depth == 0) {
        end = outer ? gt + 1 : lt;
        break;
      }
    } else if (names(lt + 1, tag, n)) {
      if (depth++ == 0) start = outer ? lt : gt + 1;
    }
  }
  if (!start || !end || end <= start) return -1;
  size_t len = static_cast<size_t>(end - start);
  char* block = static_cast<char*>(calloc(len + 1, 1));
  if (!block) {
    COM_DBG("CALLOC(%d) fail : %s\n", static_cast<int>(len + 1), strerror(errno));
    return -1;
  }
  memcpy(block, start, len);
  *result = block;
  return static_cast<int>(len + 1);
}

// Writes into html itself, so it must be modifiable. "a<br>b" becomes "a\nb" and returns 4.
int COM_StripHtmlCode(char* html, char** buf) {
  if (!html || !buf || !*html) return -1;
  int len = 0;
  char* p = html;
  auto append = [&](const char* from, size_t count) {
    if (count == 0) return true;
    int want = len + static_cast<int>(count);
    if (!COM_ReallocAndCopyBuf(want, buf, len, from, static_cast<int>(count))) {
      COM_DBG("COM_ReallocAndCopyBuf(%d) error\n", want);
      return false;
    }
    len = want;
    return true;
  };
  bool ok = true;
  while (ok && *p) {
    char* lt = strchr(p, '<');
    if (!lt) {
      ok = append(p, strlen(p));
      break;
    }
    ok = append(p, static_cast<size_t>(lt - p));
    char* gt = strchr(lt, '>');
    if (!gt) break;  // an unterminated tag runs to the end
    // Comparing two letters lets "<br>", "<BR />" and "<br/>" all match.
    if (ok && strncasecmp(lt + 1, "BR", 2) == 0) {
      *gt = '\n';  // the line break takes the tag's place
      ok = append(gt, 1);
    }
    p = gt + 1;
  }
  if (len == 0) return -1;
  if (!COM_ReallocAndCopyBuf(len + 1, buf, len, "", 1)) {
    COM_DBG("COM_ReallocAndCopyBuf(%d) error\n", len + 1);
    return -1;
  }
  return len + 1;
}

void COM_AppendHtmlText(std::string* out, const char* text, size_t len) {
  for (size_t i = 0; i < len && text[i]; ++i) {
    switch (text[i]) {
      case '&': out->append("&amp;"); break;
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '"': out->append("&quot;"); break;
      case '\'': out->append("&#39;"); break;
      default: {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for controls.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A line end or control inside a value would split the "key=[value]"
        // line a client reads; as a character reference it stays in its line.
        if (c < 0x20 && c != '\t') out->append("&#" + std::to_string(c) + ";");
        else out->push_back(text[i]);
      }
    }
  }
}
