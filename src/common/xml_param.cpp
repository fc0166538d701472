/*
 * Searches camera XML as plain text, without building a tree, for the DATA element that matches
 * the caller's item. COM_ParserXmlData isolates the start tag, checks its name and then fills the
 * item by type: text items take their value directly, others get numbers through quoted_number and
 * their choices through collect_items.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "common/text_util.h"

namespace {

constexpr char kEnd[] = "</DATA>";

// A missing or empty attribute leaves *out as it was.
bool quoted_number(const std::string& tag, const char* key, int32_t* out) {
  char text[32] = {};
  if (!COM_GetStrInDoubleQuotes(tag.c_str(), key, text, sizeof(text))) return false;
  *out = static_cast<int32_t>(strtol(text, nullptr, 10));
  return true;
}

// The names of the ITEM children, comma-separated.
void collect_items(const char* body, const char* end, tXmlParamItem* item) {
  size_t used = 0;
  const char* p = body;
  // The search itself can run past this element, so p is compared with end to keep out the ITEMs
  // of later ones.
  while ((p = strstr(p, "<ITEM")) && p < end) {
    const char* gt = strchr(p, '>');
    if (!gt || gt > end) break;
    std::string tag(p, static_cast<size_t>(gt - p + 1));
    char name[256] = {};
    if (!COM_GetStrInDoubleQuotes(tag.c_str(), "Name=", name, sizeof(name))) break;
    int n = snprintf(item->text + used, sizeof(item->text) - used, used ? ",%s" : "%s", name);
    // snprintf returns the length it wanted, so a sum that reaches the buffer size means the name
    // was cut. The list ends there, still closed by a NUL.
    if (n < 0 || used + static_cast<size_t>(n) >= sizeof(item->text)) {
      COM_DBG("Warning! overflow (len, size) = (%d, %d)\n", static_cast<int>(used) + n,
              static_cast<int>(sizeof(item->text)));
      break;
    }
    used += static_cast<size_t>(n);
    p = gt;
  }
}

}  // namespace

int COM_ParserXmlData(const char* xml, tXmlParamItem* item) {
  if (!xml || !item) return -1;
  for (const char* data = strstr(xml, "<DATA"); data; data = strstr(data + 1, "<DATA")) {
    const char* end = strstr(data, kEnd);
    if (!end) {
      COM_DBG("Can't find [%s] pattern - [%.20s]\n", kEnd, data);
      return -1;
    }
    // Attributes come from this element's own start tag only, never from
    // a later element.
    const char* gt = strchr(data, '>');
    // A start tag not closed before the end tag is cut at the end tag.
    if (!gt || gt > end) gt = end;
    std::string tag(data, static_cast<size_t>(gt - data + 1));
    char name[256] = {};
    if (!strstr(tag.c_str(), "Name=\"") ||
        !COM_GetStrInDoubleQuotes(tag.c_str(), "Name=", name, sizeof(name))) {
      COM_DBG("Can't find [%s] pattern - [%.20s]\n", "Name=\"", data);
      return -1;
    }
    // A prefix is enough: "Bright" accepts "Brightness", and the first match in the document wins.
    // strnlen keeps the read inside a name that fills its array without a NUL.
    if (strncmp(name, item->name, strnlen(item->name, sizeof(item->name))) != 0) continue;
    COM_DBG("find [%s] pattern - [%.20s]\n", item->name, data);

    char type[81] = {};
    // Without a type attribute the item keeps the type the caller set, and that decides the branch
    // below.
    if (COM_GetStrInDoubleQuotes(tag.c_str(), "type=", type, sizeof(type))) {
      if (strcmp(type, "INT") == 0)
        item->type = 0;
      else if (strcmp(type, "VIRTKB") == 0 || strcmp(type, "TEXT") == 0)
        item->type = 1;
      else
        item->type = 2;
    }
    if (item->type == 1) {
      COM_GetStrInDoubleQuotes(tag.c_str(), "value=", item->text, sizeof(item->text));
    } else {
      quoted_number(tag, "min=", &item->min);
      quoted_number(tag, "max=", &item->max);
      quoted_number(tag, "value=", &item->value);
      // Emptied first because collect_items writes nothing when there are no ITEM children.
      memset(item->text, 0, sizeof(item->text));
      collect_items(gt, end, item);
    }
    COM_DBG("[%s] (min, max, value)=(%d, %d, %d) - (%d)[%s]\n", item->name, item->min, item->max,
            item->value, item->type, item->text);
    return 0;
  }
  return -1;
}
