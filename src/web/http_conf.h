// The web server's configuration file, read into one record. Paths stay
// board paths; relative ones are taken from ServerRoot.
#pragma once

#include <string>
#include <vector>

struct tHttpConf {
  std::string server_root = "/";
  std::string document_root;
  std::string types_config;  // board path, "" for the built-in types
  std::string upload_dir = "/tmp";
  std::string directory_index;
  std::string listen_addr = "0.0.0.0";
  int listen_port = -1;  // -1: no Listen line
  long long limit_body = 64LL << 20;
  int timeout_s = 60;
  bool keep_alive = true;
  // URL kinds that are forms: ".get" (an extension) or "index" (a last segment).
  std::vector<std::string> form_kinds;
  // The protected folder's URL prefix ("/auth/"), "" when none.
  std::string auth_prefix;
  bool auth_qop = false;
  std::string auth_name;
  std::string auth_user_file;  // board path
  bool require_valid_user = false;
  std::vector<std::string> require_users;
};

// 0, or -1 with the line of the error (1-based; the last line read for a
// missing Listen or an unclosed block's opening line) in *err_line.
int WEB_ParseConf(const std::string& text, tHttpConf* out, int* err_line);

// True when path (a URL path) is of a form kind.
bool WEB_IsFormKind(const tHttpConf& conf, const std::string& path);
