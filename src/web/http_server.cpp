// The web server on civetweb: configuration, listener, dispatch, Digest,
// body limit, uploads and files. Answers and variables: http_request.cpp.
#include "web/http_server.h"

#include <civetweb.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/atomic_file.h"
#include "common/debug_print.h"
#include "common/thread_stack.h"
#include "hal/hal_board.h"
#include "hal/root_path.h"
#include "web/http_conf.h"
#include "web/http_door.h"
#include "web/http_form.h"
#include "web/http_internal.h"

struct Mpr {
  std::mutex lock;
  std::condition_variable cv;
  bool terminated = false;
};

struct MaHttp {
  MaServer* server = nullptr;
};

namespace {

std::mutex g_forms_lock;
std::map<std::string, MaEgiForm> g_forms;
std::atomic<int> g_threads{5};
std::once_flag g_library_once;

// Nonces live five minutes; a browser then gets a fresh one (stale=true).
constexpr int64_t kNonceLifetimeMs = 5 * 60 * 1000;

std::string read_board_file(const std::string& path, bool* ok) {
  *ok = false;
  const std::string board = WEB_FollowBoardLinks(path);
  FILE* f = board.empty() ? nullptr : ROOT_Fopen(board.c_str(), "rb");
  if (!f) return "";
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  *ok = true;
  return text;
}

// Users that may log in: flag 1 and the server's realm; other and
// malformed lines are skipped.
std::vector<WebUser> read_users(const tHttpConf& conf) {
  std::vector<WebUser> users;
  if (conf.auth_user_file.empty()) return users;
  bool ok;
  const std::string text = read_board_file(conf.auth_user_file, &ok);
  if (!ok) COM_DBG("no users file %s: nobody can log in\n", conf.auth_user_file.c_str());
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(at, eol - at);
    at = eol + 1;
    std::vector<std::string> f;
    size_t s = 0;
    for (;;) {
      const size_t c = line.find(':', s);
      std::string part = line.substr(s, c == std::string::npos ? std::string::npos : c - s);
      const size_t b = part.find_first_not_of(" \t\r");
      const size_t e = part.find_last_not_of(" \t\r");
      f.push_back(b == std::string::npos ? "" : part.substr(b, e - b + 1));
      if (c == std::string::npos) break;
      s = c + 1;
    }
    if (f.size() != 4 || f[0] != "1" || f[1].empty() || f[2] != conf.auth_name || f[3].size() != 32 ||
        f[3].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      continue;
    for (char& ch : f[3]) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    users.push_back({f[1], f[3]});
  }
  return users;
}

const std::map<std::string, std::string>& builtin_types() {
  static const std::map<std::string, std::string> types = {
      {"html", "text/html"},         {"htm", "text/html"},       {"txt", "text/plain"},
      {"css", "text/css"},           {"js", "application/javascript"}, {"xml", "text/xml"},
      {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"png", "image/png"},          {"ico", "image/x-icon"},    {"json", "application/json"},
      {"cab", "application/vnd.ms-cab-compressed"}, {"zip", "application/zip"},
  };
  return types;
}

// mime.types: "type ext ext ..." a line; missing file: the built-in table.
std::map<std::string, std::string> read_types(const tHttpConf& conf) {
  bool ok;
  const std::string text = read_board_file(conf.types_config, &ok);
  if (!ok) return builtin_types();
  std::map<std::string, std::string> types;
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
      const size_t b = i;
      while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > b) w.push_back(line.substr(b, i - b));
    }
    for (size_t k = 1; k < w.size(); ++k) types[w[k]] = w[0];
  }
  return types;
}

int load_conf(MaServer* s, const char* path) {
  bool ok;
  const std::string text = read_board_file(path, &ok);
  if (!ok) {
    COM_DBG("cannot read %s\n", path);
    s->err_line = 0;
    return -1;
  }
  auto st = std::make_shared<WebState>();
  int line = 0;
  if (WEB_ParseConf(text, &st->conf, &line) != 0) {
    COM_DBG("config error on [%s:%d]\n", path, line);
    s->err_line = line;
    return -1;
  }
  st->users = read_users(st->conf);
  st->types = read_types(st->conf);
  std::lock_guard<std::mutex> g(s->lock);
  s->state = st;
  s->err_line = 0;
  return 0;
}

// The port file tests and run.sh read.
void write_port_file(int port) {
  char text[16];
  const int n = snprintf(text, sizeof text, "%d\n", port);
  ROOT_Mkdir("/var/run", 0755);
  if (COM_AtomicWriteFile("/var/run/web.port", text, static_cast<size_t>(n), 0644) != 0)
    COM_DBG("cannot write /var/run/web.port: %s\n", strerror(errno));
}

int log_message(const struct mg_connection*, const char* message) {
  COM_DBG("civetweb: %s\n", message);
  return 1;
}

MaServer* server_of(const mg_connection* conn) {
  return static_cast<MaServer*>(mg_get_user_data(mg_get_context(conn)));
}

int init_connection(const mg_connection* conn, void** conn_data) {
  *conn_data = nullptr;
  if (MaServer* s = server_of(conn)) WEB_DoorOpen(s->door.load());
  return 0;
}

void end_request(const mg_connection* conn, int) {
  if (MaServer* s = server_of(conn)) WEB_DoorIdle(s->door.load(), conn);
}

int begin_request(struct mg_connection* conn) {
  MaServer* s = static_cast<MaServer*>(mg_get_request_info(conn)->user_data);
  if (!WEB_DoorBusy(s->door.load(), conn)) {
    // Past its address's share: the door is closing it.
    mg_disable_connection_keep_alive(conn);
    mg_send_http_error(conn, 503, "%s", "Too many connections from this address\r\n");
    return 503;
  }
  std::shared_ptr<const WebState> st;
  {
    std::lock_guard<std::mutex> g(s->lock);
    st = s->state;
  }
  if (!st) return 0;
  WEB_Serve(s, st, conn);
  return 1;
}

// The address and port to bind. On the stand-in board the recorder is
// reachable from this host only, on the board's web port when its settings
// name one: the unit's own port (80 out of the box) is seldom free on a host.
std::string listen_text(const tHttpConf& c) {
  if (ROOT_Dir().empty() || ROOT_Dir() == "/") return c.listen_addr + ":" + std::to_string(c.listen_port);
  return "127.0.0.1:" + std::to_string(HAL_BoardSettingInt("web.port", c.listen_port));
}

int start_listener(MaServer* s) {
  std::shared_ptr<const WebState> st = s->state;
  if (!st) return -1;
  const tHttpConf& c = st->conf;
  const std::string ports = listen_text(c);
  // Each connection holds a thread from accept to close: the handler pool
  // and room for connections still sending their heads.
  const int pool = g_threads.load();
  const std::string threads = std::to_string(pool + kWebDoorHeadRoom);  // the door knows this sum too
  const std::string timeout = std::to_string(c.timeout_s * 1000);
  const int head_ms = c.timeout_s * 1000 < kWebDoorHeadMs ? c.timeout_s * 1000 : kWebDoorHeadMs;
  const std::string head = std::to_string(head_ms);
  const char* options[] = {"listening_ports",       ports.c_str(),
                           "num_threads",           threads.c_str(),
                           "request_timeout_ms",    timeout.c_str(),
                           "keep_alive_timeout_ms", head.c_str(),
                           "enable_keep_alive",     c.keep_alive ? "yes" : "no",
                           // Paths reach us as sent: the Digest check
                           // compares them with the client's uri.
                           "decode_url",            "no",
                           // Headers leave in several small writes: without
                           // this, each answer waits for a delayed ACK.
                           "tcp_nodelay",           "1",
                           nullptr};
  struct mg_callbacks cb;
  memset(&cb, 0, sizeof cb);
  cb.begin_request = begin_request;
  cb.end_request = end_request;
  cb.init_connection = init_connection;
  cb.log_message = log_message;
  s->stopping = false;
  {
    std::lock_guard<std::mutex> g(s->pool_mu);
    s->pool_free = pool;
  }
  // civetweb asks for small worker stacks; the program's floor must be
  // linked in so that its workers start with room for the handlers.
  if (COM_MinThreadStack() == 0) return -1;
  s->ctx = mg_start(&cb, s, options);
  if (!s->ctx) {
    COM_DBG("cannot listen on %s\n", ports.c_str());
    return -1;
  }
  struct mg_server_port bound[4];
  const int n = mg_get_server_ports(s->ctx, 4, bound);
  s->port = n > 0 ? bound[0].port : -1;
  // The few connections taken before the door stands go untimed by it;
  // civetweb's own time-outs still hold for them.
  s->door = WEB_DoorStart(s->port, pool + kWebDoorHeadRoom, kWebDoorPerPeer, head_ms);
  s->listen = ports;
  s->timeout_s = c.timeout_s;
  s->keep_alive = c.keep_alive;
  COM_DBG("web server listens on %s, port %d, %d workers\n", ports.substr(0, ports.rfind(':')).c_str(), s->port,
          pool);
  write_port_file(s->port);
  return 0;
}

void stop_listener(MaServer* s) {
  if (!s->ctx) return;
  // Streams see short writes and return, so their workers can be joined.
  s->stopping = true;
  {
    // Forms waiting for a seat run now and see the stop.
    std::lock_guard<std::mutex> g(s->pool_mu);
    s->pool_free = 1 << 20;
    s->pool_cv.notify_all();
  }
  mg_stop(s->ctx);
  s->ctx = nullptr;
  s->port = -1;
  WEB_DoorStop(s->door.exchange(nullptr));
}

}  // namespace

WebPoolSeat::WebPoolSeat(MaServer* s) : s_(s) {
  std::unique_lock<std::mutex> g(s_->pool_mu);
  s_->pool_cv.wait(g, [this] { return s_->pool_free > 0; });
  --s_->pool_free;
}

WebPoolSeat::~WebPoolSeat() {
  std::lock_guard<std::mutex> g(s_->pool_mu);
  ++s_->pool_free;
  s_->pool_cv.notify_one();
}

// Links placed by the program hold board paths: each is read through the
// root again, never by the host.
std::string WEB_FollowBoardLinks(std::string path) {
  for (int hops = 0; hops < 16; ++hops) {
    bool changed = false;
    size_t at = 1;
    while (at <= path.size()) {
      size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      const std::string prefix = path.substr(0, end);
      char target[1024];
      const ssize_t n = ROOT_Readlink(prefix.c_str(), target, sizeof target - 1);
      if (n > 0) {
        target[n] = '\0';
        std::string base = target[0] == '/' ? target : prefix.substr(0, prefix.rfind('/') + 1) + target;
        path = base + path.substr(end);
        changed = true;
        break;
      }
      at = end + 1;
    }
    if (!changed) return path;
  }
  return "";
}

Mpr* mprCreateMpr(const char* name) {
  std::call_once(g_library_once, [] { mg_init_library(0); });
  COM_DBG("runtime %s\n", name ? name : "");
  return new Mpr;
}
int mprAddLogFileListener(Mpr*) { return 0; }
int mprSetLogSpec(Mpr*, const char*) { return 0; }  // diagnostics go through the debug print
int mprStartMpr(Mpr*, int) { return 0; }
void mprSetThreads(int low, int high) { g_threads = high > low ? high : low; }

int mprServiceEvents(Mpr* mpr, int, int) {
  std::unique_lock<std::mutex> g(mpr->lock);
  mpr->cv.wait(g, [mpr] { return mpr->terminated; });
  return 0;
}

void mprTerminate(Mpr* mpr, int) {
  std::lock_guard<std::mutex> g(mpr->lock);
  mpr->terminated = true;
  mpr->cv.notify_all();
}

int mprStopMpr(Mpr*) { return 0; }

void mprDeleteMpr(Mpr* mpr) {
  std::lock_guard<std::mutex> g(g_forms_lock);
  g_forms.clear();
  delete mpr;
}

MaHttp* maCreateHttp() { return new MaHttp; }

MaServer* maCreateServer(MaHttp* http, const char* name, const char*) {
  MaServer* s = new MaServer;
  s->http = http;
  s->name = name ? name : "";
  COM_DigestServerInit(&s->digest, kNonceLifetimeMs);
  http->server = s;
  return s;
}

int maConfigureServer(MaServer* server, const char* path) { return load_conf(server, path); }

int maReConfigureServer(MaServer* s, const char* path) {
  if (load_conf(s, path) != 0) return -1;
  if (!s->ctx) return 0;
  const tHttpConf& c = s->state->conf;
  const std::string ports = listen_text(c);
  if (ports == s->listen && c.timeout_s == s->timeout_s && c.keep_alive == s->keep_alive) return 0;
  // civetweb binds once per start: a new listener means a new start.
  stop_listener(s);
  return start_listener(s) == 0 ? 0 : -1;
}

int maGetConfigErrorLine(MaServer* server) { return server->err_line; }

int maDefineEgiForm(const char* url, MaEgiForm handler) {
  if (!url || url[0] != '/' || !handler) return -1;
  std::lock_guard<std::mutex> g(g_forms_lock);
  g_forms[url] = handler;
  return 0;
}

MaEgiForm WEB_FindForm(const std::string& url) {
  std::lock_guard<std::mutex> g(g_forms_lock);
  const auto it = g_forms.find(url);
  return it == g_forms.end() ? nullptr : it->second;
}

int maStartServers(MaHttp* http) {
  if (!http || !http->server) return -1;
  return start_listener(http->server);
}

void maStopServers(MaHttp* http) {
  if (http && http->server) stop_listener(http->server);
}

void maDeleteServer(MaServer* s) {
  if (!s) return;
  stop_listener(s);
  if (s->http && s->http->server == s) s->http->server = nullptr;
  COM_DigestServerDestroy(&s->digest);
  delete s;
}

void maDeleteHttp(MaHttp* http) { delete http; }

int WEB_BoundPort(MaHttp* http) { return http && http->server ? http->server->port : -1; }
