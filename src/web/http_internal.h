// The web server's own records, shared by its files only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/http_digest.h"
#include "web/http_conf.h"
#include "web/http_server.h"

struct mg_connection;
struct mg_context;
struct WebDoor;

struct WebUser {
  std::string name;
  std::string ha1;
};

// One configuration as read; requests in flight keep the one they began with.
struct WebState {
  tHttpConf conf;
  std::vector<WebUser> users;
  std::map<std::string, std::string> types;  // extension to content type
};

struct MaServer {
  MaHttp* http = nullptr;
  std::string name;
  std::mutex lock;  // guards state
  std::shared_ptr<const WebState> state;
  int err_line = 0;
  tDigestServer digest;
  mg_context* ctx = nullptr;
  int port = -1;
  std::atomic<bool> stopping{false};
  // What the running listener was started with.
  std::string listen;
  int timeout_s = 0;
  bool keep_alive = true;
  std::atomic<WebDoor*> door{nullptr};
  // The handler pool: forms run on at most this many connection threads at
  // once; the others wait for one to end.
  std::mutex pool_mu;
  std::condition_variable pool_cv;
  int pool_free = 0;
};

// A place in the handler pool, held while a form runs.
class WebPoolSeat {
 public:
  explicit WebPoolSeat(MaServer* s);
  ~WebPoolSeat();
  WebPoolSeat(const WebPoolSeat&) = delete;
  WebPoolSeat& operator=(const WebPoolSeat&) = delete;

 private:
  MaServer* s_;
};

constexpr int kVarSpaces = 7;

struct MaRequest {
  mg_connection* conn = nullptr;
  MaServer* server = nullptr;
  std::shared_ptr<const WebState> st;
  std::string method;
  std::string target;  // as sent: path and query
  // Later entries shadow earlier ones; a deque keeps every text in place for
  // the request's life.
  std::deque<std::pair<std::string, std::string>> vars[kVarSpaces];
  std::string out;
  int code = 200;
  std::vector<std::string> headers;
  bool raw = false;  // status and headers sent: a raw stream
  std::string user;
  std::string auth;
  std::string body;      // the body as sent
  std::string boundary;  // of a multipart body, whose files maStoreUploads writes
  std::vector<std::string> uploads;  // host paths of the files written, removed after the form
  void (*unread)(const char* tag) = nullptr;  // maOnUnread
  std::string unread_tag;
};

MaEgiForm WEB_FindForm(const std::string& url);
// A board path with the links on its way followed as board paths (the
// document root and the server root hold links placed by the program);
// "" when they loop.
std::string WEB_FollowBoardLinks(std::string path);
// True when the client closed its end of the connection (or it broke):
// nobody will read an answer. False when that cannot be told.
bool WEB_ClientGone(mg_connection* conn);
// Answers a plain GET of a small regular file at a board path under root
// (links followed only while they stay in the root) in one write, as
// civetweb would answer it; false (nothing sent) for every other case,
// which civetweb then answers.
bool WEB_SendSmallFile(mg_connection* conn, const std::string& root, const std::string& board, const char* type,
                       bool keep_alive);
// Serves one request on a worker.
void WEB_Serve(MaServer* s, const std::shared_ptr<const WebState>& st, mg_connection* conn);
