// Reads httpd.conf: one directive a line, values bare or in double quotes.
#include "web/http_conf.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// The words of a line; a quoted value is one word without its quotes.
bool split_words(const std::string& line, std::vector<std::string>* words) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string w;
    if (line[i] == '"') {
      // Only a quote at the start of a word opens a quoted value, and "" gives an empty word. The
      // closing quote must be on the same line.
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      w = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w += line[i++];
    }
    words->push_back(w);
  }
  return true;
}

bool parse_number(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty()) return false;
  // strtoll reports overflow through errno and never resets it, so it is cleared first. The *end
  // test refuses trailing characters, as in "80x"; both bounds are allowed values.
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::string under(const std::string& base, const std::string& path) {
  // An empty path stays empty instead of turning into the base. "www" under "/srv" gives
  // "/srv/www".
  if (path.empty() || path[0] == '/') return path;
  if (base.empty() || base == "/") return "/" + path;
  return base + "/" + path;
}

bool is(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool parse_listen(const std::string& v, tHttpConf* c) {
  std::string addr = "0.0.0.0", port = v;
  if (const size_t colon = v.rfind(':'); colon != std::string::npos) {
    addr = v.substr(0, colon);
    port = v.substr(colon + 1);
    if (addr.empty()) return false;
  }
  long long p;
  if (!parse_number(port, 0, 65535, &p)) return false;
  c->listen_addr = addr;
  c->listen_port = static_cast<int>(p);
  return true;
}

}  // namespace

int WEB_ParseConf(const std::string& text, tHttpConf* out, int* err_line) {
  // Values gather in a local copy, so a failed parse leaves *out untouched and sets only
  // *err_line.
  tHttpConf c;
  std::string types = "mime.types", user_file;
  bool in_dir = false;
  int dir_line = 0, n = 0;
  std::istringstream in(text);
  auto fail = [&](int line) {
    *err_line = line;
    return -1;
  };
  for (std::string line; std::getline(in, line);) {
    ++n;
    std::vector<std::string> w;
    if (!split_words(line, &w)) return fail(n);
    // Indexing an empty first word is defined, as std::string yields '\0' there; the line then
    // fails as an unknown directive. Comment lines have been split too, so a quoted word in them
    // must be closed.
    if (w.empty() || w[0][0] == '#') continue;
    const std::string& d = w[0];
    const size_t args = w.size() - 1;
    const std::string v = args >= 1 ? w[1] : "";
    long long num;
    if (in_dir) {
      if (is(d, "</Directory>")) {
        if (args) return fail(n);
        in_dir = false;
      } else if (is(d, "AuthType")) {
        if (args != 1 || !is(v, "digest")) return fail(n);
      } else if (is(d, "AuthName")) {
        if (args != 1) return fail(n);
        c.auth_name = v;
      } else if (is(d, "AuthDigestQop")) {
        if (args != 1 || !(is(v, "auth") || is(v, "none"))) return fail(n);
        c.auth_qop = is(v, "auth");
      } else if (is(d, "AuthUserFile")) {
        if (args != 1) return fail(n);
        user_file = v;
      } else if (is(d, "Require")) {
        if (args == 1 && is(v, "valid-user")) {
          c.require_valid_user = true;
        } else if (args >= 2 && is(v, "user")) {
          c.require_valid_user = false;
          // Replaces the list of an earlier Require: "Require user a b" leaves just a and b.
          c.require_users.assign(w.begin() + 2, w.end());
        } else {
          return fail(n);
        }
      } else {
        return fail(n);
      }
      continue;
    }
    if (is(d, "<Directory")) {
      // Only the document root's folders are named: "$DOCUMENT_ROOT/auth>".
      static const char kRoot[] = "$DOCUMENT_ROOT";
      // auth_prefix is filled by the first block, so a second one is refused.
      if (args != 1 || v.size() < 2 || v.back() != '>' || v.compare(0, sizeof kRoot - 1, kRoot) != 0 ||
          !c.auth_prefix.empty())
        return fail(n);
      // sizeof kRoot is 15, terminator included. "$DOCUMENT_ROOT/auth>" has 20 characters, so 5
      // are taken from index 14, giving "/auth", which is kept as "/auth/".
      std::string folder = v.substr(sizeof kRoot - 1, v.size() - sizeof kRoot);
      if (folder.empty() || folder[0] != '/') return fail(n);
      if (folder.back() != '/') folder += '/';
      c.auth_prefix = folder;
      in_dir = true;
      dir_line = n;
    } else if (is(d, "ServerRoot")) {
      if (args != 1) return fail(n);
      c.server_root = v;
    } else if (is(d, "DocumentRoot")) {
      if (args != 1) return fail(n);
      c.document_root = v;
    } else if (is(d, "Listen")) {
      if (args != 1 || !parse_listen(v, &c)) return fail(n);
    } else if (is(d, "TypesConfig")) {
      if (args != 1) return fail(n);
      types = v;
    } else if (is(d, "LoadModulePath") || is(d, "LoadModule") || is(d, "User") || is(d, "Group")) {
      if (!args) return fail(n);  // accepted; this server has no modules or users to switch to
    } else if (is(d, "AddHandler")) {
      static const char* const kHandlers[] = {"authHandler",  "egiHandler", "copyHandler",
                                              "uploadHandler", "cgiHandler", "adminHandler"};
      bool known = false;
      for (const char* h : kHandlers) known = known || v == h;
      // Handler names are compared with case, unlike directives. A missing argument leaves v empty
      // and fails here, so w.begin() + 2 below is within the words.
      if (!known) return fail(n);
      // Repeated egiHandler lines add to the kinds; the arguments of other handlers are not kept.
      if (v == "egiHandler") c.form_kinds.insert(c.form_kinds.end(), w.begin() + 2, w.end());
    } else if (is(d, "LimitRequestBody")) {
      if (args != 1 || !parse_number(v, 0, 1LL << 40, &num)) return fail(n);
      c.limit_body = num;
    } else if (is(d, "Timeout")) {
      if (args != 1 || !parse_number(v, 1, 86400, &num)) return fail(n);
      c.timeout_s = static_cast<int>(num);
    } else if (is(d, "KeepAlive")) {
      if (args != 1 || !(is(v, "on") || is(v, "off"))) return fail(n);
      c.keep_alive = is(v, "on");
    } else if (is(d, "FileUploadDir")) {
      if (args != 1) return fail(n);
      c.upload_dir = v;
    } else if (is(d, "DirectoryIndex")) {
      if (args != 1) return fail(n);
      c.directory_index = v;
    } else {
      return fail(n);
    }
  }
  // A block left open is reported at the line that opened it, not at the end of the text.
  if (in_dir) return fail(dir_line);
  // parse_listen stores only 0-65535, so a negative port means that no Listen line was read.
  if (c.listen_port < 0) return fail(n);
  // Paths are joined after the loop because ServerRoot may stand below the directives that depend
  // on it.
  c.document_root = under(c.server_root, c.document_root);
  c.types_config = under(c.server_root, types);
  c.upload_dir = under(c.server_root, c.upload_dir);
  if (!user_file.empty()) c.auth_user_file = under(c.server_root, user_file);
  *out = c;
  return 0;
}

bool WEB_IsFormKind(const tHttpConf& conf, const std::string& path) {
  // Without a slash rfind returns npos, and adding 1 wraps it to 0, so the whole path is taken.
  const std::string last = path.substr(path.rfind('/') + 1);
  for (const std::string& k : conf.form_kinds) {
    if (k.empty()) continue;
    if (k[0] == '.') {
      // A kind with a leading dot is an ending and needs something before it: for ".egi", "a.egi"
      // matches but ".egi" alone does not. Other kinds must equal the whole last part.
      if (last.size() > k.size() && last.compare(last.size() - k.size(), k.size(), k) == 0) return true;
    } else if (last == k) {
      return true;
    }
  }
  return false;
}
