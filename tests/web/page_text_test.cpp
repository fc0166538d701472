// The page writer: the format is markup, every %s value goes in as text,
// and numbers come out as printf writes them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "web/http_page_text.h"

namespace {

std::string Page(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Page(const char* fmt, ...) {
  std::string out;
  va_list ap;
  va_start(ap, fmt);
  WEB_AppendPageFmt(&out, fmt, ap);
  va_end(ap);
  return out;
}

TEST(page_text, ValuesAreTextAndTheFormatIsMarkup) {
  struct Case {
    std::string got, want;
  };
  const char fixed[4] = {'a', '<', 'b', 'c'};  // a record field without its NUL
  const Case cases[] = {
      {Page("<p>%s=[%s]</p>", "ID", "<script>x</script>"), "<p>ID=[&lt;script&gt;x&lt;/script&gt;]</p>"},
      {Page("<a href=\"%s\">", "\"' onload=x"), "<a href=\"&quot;&#39; onload=x\">"},
      {Page("%s", "a&b\r\nc\x01\td"), "a&amp;b&#13;&#10;c&#1;\td"},
      // Precision cuts and width pads the value as given, before escaping.
      {Page("[%.2s][%.*s]", fixed, 3, fixed), "[a&lt;][a&lt;b]"},
      {Page("[%5s][%-4s]", "<", "&"), "[    &lt;][&amp;   ]"},
      {Page("%d %05.1f %x %c %lld %zu %u%%", -7, 2.5, 255u, 'q', -1LL, size_t{9}, 3u), "-7 002.5 ff q -1 9 3%"},
      {Page("%*d|%-*d|%.2f", 4, 1, 3, 2, static_cast<double>(1.0f)), "   1|2  |1.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
