// Request variables, query keys and the variables page.
#include "web/rmt_request.h"

#include <cstdlib>
#include <cstring>

#include "common/debug_print.h"

namespace {

// Copies n bytes, cut at cap - 1, always terminated.
void copy_cut(char* out, size_t cap, const char* from, size_t n) {
  if (!out || cap == 0) return;
  // The check above rules out a cap of 0, for which cap - 1 would wrap to a huge size.
  if (n > cap - 1) n = cap - 1;
  memcpy(out, from, n);
  out[n] = '\0';
}

// The names the server sets for a request (and those of its headers): a
// query or form field of such a name is the client's word against the
// server's, and is never taken for it.
bool is_server_name(const char* name) {
  static const char* const kNames[] = {
      "AUTH_TYPE",     "CONTENT_LENGTH", "CONTENT_TYPE", "DOCUMENT_ROOT", "GATEWAY_INTERFACE", "PATH_INFO",
      "PATH_TRANSLATED", "QUERY_STRING", "REMOTE_ADDR",  "REMOTE_HOST",   "REMOTE_USER",       "REQUEST_METHOD",
      "REQUEST_URI",   "SCRIPT_NAME",    "SERVER_ADDR",  "SERVER_HOST",   "SERVER_NAME",       "SERVER_PORT",
      "SERVER_PROTOCOL", "SERVER_SOFTWARE", "SERVER_URL"};
  if (strncmp(name, "HTTP_", 5) == 0) return true;
  for (const char* n : kNames)
    if (strcmp(name, n) == 0) return true;
  return false;
}

}  // namespace

// The first space that has the name wins, so for an ordinary name a form field comes before the
// server's own variables. Server names skip the form space. A name with the "HTTP_" prefix is also
// tried without it in each space: HTTP_HOST, then HOST.
const char* RMT_GetVar(MaRequest* rq, const char* name, const char* dflt) {
  static const int kSpaces[] = {MA_FORM_OBJ, MA_REQUEST_OBJ, MA_HEADERS_OBJ, MA_LOCAL_OBJ, MA_GLOBAL_OBJ};
  const bool http = strncmp(name, "HTTP_", 5) == 0;
  const bool server = is_server_name(name);
  for (int space : kSpaces) {
    if (server && space == MA_FORM_OBJ) continue;
    if (const char* v = maGetVar(rq, space, name, nullptr)) return v;
    if (http)
      if (const char* v = maGetVar(rq, space, name + 5, nullptr)) return v;
  }
  return dflt;
}

// Steps through a query one key per call. For "a[3]=x&b=1" from position 0 it gives name "a",
// returns 3 and sets the position to 5; the next call skips the value, gives "b", returns 0 and
// sets 9; the third finds no key, resets the position to 0 and returns all ones. A key without an
// index and one with index 0 both return 0.
uint64_t getKeyName(const char* query, int* position, char* name_out, size_t name_cap, char* key_out,
                    size_t key_cap) {
  const size_t len = strlen(query);
  // A position outside the text is refused and left unchanged, unlike the end of the keys, which
  // sets it back to 0.
  if (*position < 0 || static_cast<size_t>(*position) > len) return ~0ULL;
  size_t start = static_cast<size_t>(*position);
  size_t i = start;
  for (; i < len && query[i] != '='; ++i)
    if (query[i] == '&') start = i + 1;
  if (i >= len) {
    *position = 0;
    return ~0ULL;
  }
  // The key text is at most 512 characters, then cut to the caller's buffer.
  const size_t klen = i - start > 512 ? 512 : i - start;
  const char* key = query + start;
  copy_cut(key_out, key_cap, key, klen);
  // The closing bracket is searched for only after the opening one and within the key. Without
  // such a pair the whole key text becomes the name.
  const char* open = static_cast<const char*>(memchr(key, '[', klen));
  const char* close = open ? static_cast<const char*>(memchr(open, ']', klen - (open - key))) : nullptr;
  uint64_t result = 0;
  if (open && close) {
    copy_cut(name_out, name_cap, key, static_cast<size_t>(open - key));
    char number[512];
    copy_cut(number, sizeof number, open + 1, static_cast<size_t>(close - open - 1));
    result = strtoull(number, nullptr, 10);
  } else {
    copy_cut(name_out, name_cap, key, klen);
  }
  *position = static_cast<int>(i + 1);
  return result;
}

char* RMT_GetQueryParam(const char* text, const char* name, char* value_out, size_t cap) {
  if (!text || !name || !value_out) return nullptr;
  const char* at = strstr(text, name);
  if (!at) return nullptr;
  const char* eq = strchr(at + strlen(name), '=');
  if (!eq) return nullptr;
  // The value runs to the next ampersand or the end of the text and is copied undecoded: "End" in
  // "Start=12&End=40" gives "40". An empty value gives an empty string, not null.
  copy_cut(value_out, cap, eq + 1, strcspn(eq + 1, "&"));
  return value_out;
}

void RMT_get_AllHttpData(MaRequest* rq) {
  static const char* const kNames[] = {
      "AUTH_TYPE",       "CONTENT_LENGTH", "CONTENT_TYPE",    "DOCUMENT_ROOT",   "GATEWAY_INTERFACE",
      "HTTP_ACCEPT",     "HTTP_CONNECTION", "HTTP_HOST",      "HTTP_USER_AGENT", "PATH_INFO",
      "PATH_TRANSLATED", "QUERY_STRING",   "REMOTE_ADDR",     "REMOTE_HOST",     "REMOTE_USER",
      "REQUEST_METHOD",  "REQUEST_URI",    "SCRIPT_NAME",     "SERVER_ADDR",     "SERVER_HOST",
      "SERVER_NAME",     "SERVER_PORT",    "SERVER_PROTOCOL", "SERVER_SOFTWARE", "SERVER_URL"};
  maWriteStr(rq, "<HTML><BODY>\r\n");
  for (const char* name : kNames) {
    // Each name in the table counts as a server name in RMT_GetVar, so a form field cannot replace
    // a value shown here. A variable that is not set prints as empty brackets.
    const char* v = RMT_GetVar(rq, name, "");
    COM_DBG("%s=[%s]\n", name, v);
    maWriteFmt(rq, "<p>%s=[%s]\n</p>", name, v);
  }
  COM_DBG("UserName=[%s]\n", maGetUserName(rq));
  maWriteStr(rq, "</BODY></HTML>\r\n\r\n");
}
