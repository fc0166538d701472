// One request: variables, the Digest gate, the body limit, uploads,
// dispatch to a form or a file, and the answer.
#include <civetweb.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "web/http_form.h"
#include "web/http_internal.h"
#include "web/http_login_guard.h"
#include "web/http_page_text.h"

namespace {

void set_var(MaRequest* rq, int space, const std::string& name, const std::string& value) {
  if (space >= 0 && space < kVarSpaces) rq->vars[space].emplace_back(name, value);
}

// Sends the buffered answer: status, headers, Content-Type, length, body.
void send_answer(MaRequest* rq) {
  mg_connection* conn = rq->conn;
  mg_response_header_start(conn, rq->code);
  bool has_type = false;
  for (const std::string& h : rq->headers) {
    const size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string name = h.substr(0, colon), value = h.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (strcasecmp(name.c_str(), "Content-Type") == 0) has_type = true;
    mg_response_header_add(conn, name.c_str(), value.c_str(), -1);
  }
  if (!has_type) mg_response_header_add(conn, "Content-Type", "text/html", -1);
  if (!rq->raw) {
    const std::string len = std::to_string(rq->out.size());
    mg_response_header_add(conn, "Content-Length", len.c_str(), -1);
  } else {
    mg_response_header_add(conn, "Connection", "close", -1);
  }
  mg_response_header_send(conn);
}

// A short answer of the layer's own (errors, 401).
void answer_status(MaRequest* rq, int code, bool close) {
  if (close) mg_disable_connection_keep_alive(rq->conn);
  rq->code = code;
  char body[128];
  snprintf(body, sizeof body, "<HTML><BODY><H2>%d %s</H2></BODY></HTML>\r\n", code,
           mg_get_response_code_text(rq->conn, code));
  rq->out = body;
  send_answer(rq);
  mg_write(rq->conn, rq->out.data(), rq->out.size());
}

int lookup_user(void* ctx, const char* user, const char* realm, char ha1[33]) {
  const WebState* st = static_cast<const WebState*>(ctx);
  if (st->conf.auth_name != realm) return -1;
  if (!st->conf.require_valid_user) {
    bool listed = false;
    for (const std::string& u : st->conf.require_users) listed = listed || u == user;
    if (!listed) return -1;
  }
  for (const WebUser& u : st->users)
    if (u.name == user) {
      memcpy(ha1, u.ha1.c_str(), 33);
      return 0;
    }
  return -1;
}

// 0 when the request carries valid credentials; else the 401's challenge
// is set on rq and -1 returned.
int digest_gate(MaRequest* rq) {
  const WebState& st = *rq->st;
  const char* header = mg_get_header(rq->conn, "Authorization");
  const char* addr = mg_get_request_info(rq->conn)->remote_addr;
  // An address that guessed wrong too often waits before its next try is
  // looked at; it is told how long, and no thread waits with it.
  if (const int64_t wait_ms = header ? WEB_LoginWaitMs(addr) : 0; wait_ms > 0) {
    rq->headers.push_back("Retry-After: " + std::to_string((wait_ms + 999) / 1000));
    rq->code = 429;
    return -1;
  }
  int rc = DIGEST_REFUSED;
  char user[64];
  if (header) {
    rq->auth = header;
    rc = COM_DigestCheck(&rq->server->digest, rq->method.c_str(), rq->target.c_str(), header,
                         st.conf.auth_name.c_str(), st.conf.auth_qop, lookup_user,
                         const_cast<WebState*>(&st), user, sizeof user);
  }
  if (rc == DIGEST_OK) {
    WEB_LoginPassed(addr);
    rq->user = user;
    set_var(rq, MA_REQUEST_OBJ, "AUTH_TYPE", "Digest");
    set_var(rq, MA_REQUEST_OBJ, "REMOTE_USER", user);
    return 0;
  }
  if (header && rc == DIGEST_REFUSED) WEB_LoginFailed(addr);
  // The path only: a query may carry what is nobody's business in a log.
  const std::string path = rq->target.substr(0, rq->target.find('?'));
  COM_DBG("%s %s: %s credentials\n", rq->method.c_str(), path.c_str(),
          !header ? "no" : rc == DIGEST_STALE ? "stale" : "refused");
  char challenge[256];
  if (COM_DigestChallenge(&rq->server->digest, st.conf.auth_name.c_str(), st.conf.auth_qop,
                          rc == DIGEST_STALE, challenge, sizeof challenge) == 0)
    rq->headers.push_back(std::string("WWW-Authenticate: ") + challenge);
  rq->code = 401;
  return -1;
}

// Reads the body up to limit; false when it is longer.
bool read_body(MaRequest* rq, long long limit, std::string* body) {
  char buf[16384];
  for (;;) {
    const int n = mg_read(rq->conn, buf, sizeof buf);
    if (n <= 0) return true;
    if (static_cast<long long>(body->size()) + n > limit) return false;
    body->append(buf, static_cast<size_t>(n));
  }
}

// The plain fields of a multipart body; its files wait for a form that
// takes them (maStoreUploads).
void multipart_fields(MaRequest* rq, const std::string& boundary, const std::string& body) {
  std::vector<tMultipartPart> parts;
  if (WEB_ParseMultipart(boundary, body.data(), body.size(), &parts) != 0) {
    COM_DBG("malformed multipart body (%zu bytes)\n", body.size());
    return;
  }
  rq->boundary = boundary;
  for (const tMultipartPart& p : parts)
    if (!p.is_file && !WEB_IsUploadVarName(p.name)) set_var(rq, MA_FORM_OBJ, p.name, std::string(p.data, p.len));
}

// What a form did not move of the files written for it.
void remove_uploads(MaRequest* rq) {
  for (const std::string& host : rq->uploads)
    if (unlink(host.c_str()) == 0) COM_DBG("upload %s removed after its form\n", host.c_str());
  rq->uploads.clear();
}

// What the server shows lies in the board's own files: a link to the
// host's kernel (/proc, /sys), devices or programs serves nothing.
bool in_root(const std::string& host) {
  const std::string& root = ROOT_Dir();
  return root.empty() || root == "/" || host.compare(0, root.size() + 1, root + "/") == 0;
}

void serve_file(MaRequest* rq, const std::string& path, bool has_body) {
  const tHttpConf& c = rq->st->conf;
  if (c.document_root.empty()) {
    answer_status(rq, 404, false);
    return;
  }
  const size_t dot = path.rfind('.');
  std::string type = "application/octet-stream";
  if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
    const auto it = rq->st->types.find(path.substr(dot + 1));
    if (it != rq->st->types.end()) type = it->second;
  }
  // Most pages are small files (the unit's are links into its flash): one write.
  if (!has_body && WEB_SendSmallFile(rq->conn, ROOT_Dir(), c.document_root + path, type.c_str(), c.keep_alive))
    return;
  const std::string board = WEB_FollowBoardLinks(c.document_root + path);
  struct stat sb;
  std::string host = board.empty() ? "" : ROOT_Path(board.c_str());
  if (!in_root(host)) host.clear();
  if (host.empty() || stat(host.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
    answer_status(rq, 404, false);
    return;
  }
  mg_send_mime_file(rq->conn, host.c_str(), type.c_str());
}

void fill_request_vars(MaRequest* rq, const mg_request_info* ri, const std::string& path) {
  const tHttpConf& c = rq->st->conf;
  for (int i = 0; i < ri->num_headers; ++i) {
    const std::string name = ri->http_headers[i].name ? ri->http_headers[i].name : "";
    const std::string value = ri->http_headers[i].value ? ri->http_headers[i].value : "";
    std::string cgi = "HTTP_";
    for (char ch : name) cgi += ch == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    set_var(rq, MA_HEADERS_OBJ, name, value);
    set_var(rq, MA_HEADERS_OBJ, cgi, value);
  }
  const char* host_header = mg_get_header(rq->conn, "Host");
  std::string host = host_header ? host_header : "";
  const std::string server_name = host.substr(0, host.find(':'));
  const char* type = mg_get_header(rq->conn, "Content-Type");
  // Set (empty) before any login: a header of that name never stands in.
  set_var(rq, MA_REQUEST_OBJ, "AUTH_TYPE", "");
  set_var(rq, MA_REQUEST_OBJ, "REMOTE_USER", "");
  set_var(rq, MA_REQUEST_OBJ, "CONTENT_LENGTH", ri->content_length >= 0 ? std::to_string(ri->content_length) : "");
  set_var(rq, MA_REQUEST_OBJ, "CONTENT_TYPE", type ? type : "");
  set_var(rq, MA_REQUEST_OBJ, "DOCUMENT_ROOT", c.document_root);
  set_var(rq, MA_REQUEST_OBJ, "GATEWAY_INTERFACE", "CGI/1.1");
  set_var(rq, MA_REQUEST_OBJ, "PATH_INFO", path);
  set_var(rq, MA_REQUEST_OBJ, "PATH_TRANSLATED", c.document_root + path);
  set_var(rq, MA_REQUEST_OBJ, "QUERY_STRING", ri->query_string ? ri->query_string : "");
  set_var(rq, MA_REQUEST_OBJ, "REMOTE_ADDR", ri->remote_addr);
  set_var(rq, MA_REQUEST_OBJ, "REMOTE_HOST", ri->remote_addr);  // no reverse lookup
  set_var(rq, MA_REQUEST_OBJ, "REQUEST_METHOD", rq->method);
  set_var(rq, MA_REQUEST_OBJ, "REQUEST_URI", rq->target);
  set_var(rq, MA_REQUEST_OBJ, "SCRIPT_NAME",
          path == "/" && !c.directory_index.empty() ? "/" + c.directory_index : path);
  set_var(rq, MA_REQUEST_OBJ, "SERVER_ADDR", rq->server->listen.substr(0, rq->server->listen.rfind(':')));
  set_var(rq, MA_REQUEST_OBJ, "SERVER_HOST", host);
  set_var(rq, MA_REQUEST_OBJ, "SERVER_NAME", server_name);
  set_var(rq, MA_REQUEST_OBJ, "SERVER_PORT", std::to_string(ri->server_port));
  set_var(rq, MA_REQUEST_OBJ, "SERVER_PROTOCOL", std::string("HTTP/") + (ri->http_version ? ri->http_version : "1.0"));
  set_var(rq, MA_REQUEST_OBJ, "SERVER_SOFTWARE", "DVR-Web/1.0");
  set_var(rq, MA_REQUEST_OBJ, "SERVER_URL", "http://" + host);
}

}  // namespace

void WEB_Serve(MaServer* s, const std::shared_ptr<const WebState>& st, mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  MaRequest rq;
  rq.conn = conn;
  rq.server = s;
  rq.st = st;
  rq.method = ri->request_method ? ri->request_method : "";
  const char* uri = ri->request_uri ? ri->request_uri : "";
  rq.target = uri;
  if (ri->query_string) rq.target += std::string("?") + ri->query_string;
  const tHttpConf& c = st->conf;
  const bool has_body = ri->content_length > 0 || mg_get_header(conn, "Transfer-Encoding");

  std::string path;
  if (WEB_CheckPath(uri, &path) != 0) {
    COM_DBG("%s: path refused\n", rq.method.c_str());
    answer_status(&rq, 403, has_body);
    return;
  }
  // The variables are a form's: a file never reads them.
  const std::string form_url = path == "/" && !c.directory_index.empty() ? "/" + c.directory_index : path;
  const MaEgiForm form = WEB_FindForm(form_url);
  if (form) fill_request_vars(&rq, ri, path);

  const bool is_protected =
      !c.auth_prefix.empty() && (path.compare(0, c.auth_prefix.size(), c.auth_prefix) == 0 ||
                                 path + "/" == c.auth_prefix);
  if (is_protected && digest_gate(&rq) != 0) {
    if (has_body) mg_disable_connection_keep_alive(conn);
    rq.out = "<HTML><BODY><H2>" + std::to_string(rq.code) + " " + mg_get_response_code_text(conn, rq.code) +
             "</H2></BODY></HTML>\r\n";
    send_answer(&rq);
    mg_write(conn, rq.out.data(), rq.out.size());
    return;
  }
  // A declared length over the limit is refused and the connection closes.
  // A body a little over it, sent without waiting for a 100, is read and
  // dropped first: closing on unread bytes resets the connection, and the
  // client would lose the answer. A larger one is never read, as reading
  // it would hold the thread for as long as the client cares to send.
  if (ri->content_length > c.limit_body) {
    const char* expect = mg_get_header(conn, "Expect");
    if (!expect && ri->content_length <= 4 * static_cast<long long>(c.limit_body)) {
      char sink[16384];
      for (long long left = ri->content_length; left > 0;) {
        const int n = mg_read(conn, sink, static_cast<size_t>(std::min<long long>(left, sizeof sink)));
        if (n <= 0) break;
        left -= n;
      }
    }
    answer_status(&rq, 413, true);
    return;
  }

  if (!form) {
    if (WEB_IsFormKind(c, path)) {
      answer_status(&rq, 404, has_body);
      return;
    }
    if (has_body) mg_disable_connection_keep_alive(conn);
    serve_file(&rq, path, has_body);
    return;
  }

  std::vector<std::pair<std::string, std::string>> fields;
  if (ri->query_string) WEB_DecodeForm(ri->query_string, strlen(ri->query_string), &fields);
  if (has_body) {
    const char* expect = mg_get_header(conn, "Expect");
    if (expect && strcasecmp(expect, "100-continue") == 0) mg_printf(conn, "HTTP/1.1 100 Continue\r\n\r\n");
    std::string body;
    if (!read_body(&rq, c.limit_body, &body)) {
      answer_status(&rq, 413, true);  // a chunked body past the limit
      return;
    }
    const char* type = mg_get_header(conn, "Content-Type");
    const std::string boundary = WEB_MultipartBoundary(type);
    if (!boundary.empty())
      multipart_fields(&rq, boundary, body);
    else if (type && strncasecmp(type, "application/x-www-form-urlencoded", 33) == 0)
      WEB_DecodeForm(body.data(), body.size(), &fields);
    rq.body = std::move(body);
  }
  // Uploads were recorded first: form fields never shadow them (and never
  // carry their names).
  for (auto& f : fields) set_var(&rq, MA_FORM_OBJ, f.first, f.second);

  const std::string query = ri->query_string ? ri->query_string : "";
  {
    WebPoolSeat seat(s);
    form(&rq, form_url.c_str(), path.c_str(), query.c_str());
  }
  remove_uploads(&rq);

  if (rq.unread && !rq.raw && WEB_ClientGone(conn)) {
    COM_DBG("%s: the client left before its answer\n", path.c_str());
    rq.unread(rq.unread_tag.c_str());
    return;
  }
  if (!rq.raw) {
    send_answer(&rq);
    const int n = mg_write(conn, rq.out.data(), rq.out.size());
    if (rq.unread && n != static_cast<int>(rq.out.size())) rq.unread(rq.unread_tag.c_str());
  } else if (!rq.out.empty() && !s->stopping) {
    mg_write(conn, rq.out.data(), rq.out.size());
  }
}

// Each file field goes to a file of our own naming in the upload folder;
// the form learns its path and size from the upload record only.
int maStoreUploads(MaRequest* rq) {
  std::vector<tMultipartPart> parts;
  if (rq && !rq->uploads.empty()) return static_cast<int>(rq->uploads.size());  // written already
  if (!rq || rq->boundary.empty() ||
      WEB_ParseMultipart(rq->boundary, rq->body.data(), rq->body.size(), &parts) != 0)
    return -1;
  const std::string& dir = rq->st->conf.upload_dir;
  int stored = 0;
  for (const tMultipartPart& p : parts) {
    if (!p.is_file || (p.filename.empty() && p.len == 0)) continue;  // a plain field, or no file chosen
    std::string host = ROOT_ResolveForWrite((dir + "/upload-XXXXXX").c_str());
    if (host.empty()) continue;
    const int fd = mkstemp(host.data());
    if (fd < 0) {
      COM_DBG("mkstemp in %s: %s\n", dir.c_str(), strerror(errno));
      continue;
    }
    fchmod(fd, 0600);
    size_t done = 0;
    while (done < p.len) {
      const ssize_t w = write(fd, p.data + done, p.len - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    close(fd);
    if (done != p.len) {
      COM_DBG("upload %s: short write (%zu of %zu)\n", host.c_str(), done, p.len);
      unlink(host.c_str());
      continue;
    }
    const std::string board = dir + host.substr(host.rfind('/'));
    rq->uploads.push_back(host);
    set_var(rq, MA_FORM_OBJ, p.name + ":FILENAME", board);
    set_var(rq, MA_FORM_OBJ, p.name + ":SIZE", std::to_string(p.len));
    ++stored;
  }
  return stored;
}

void maOnUnread(MaRequest* rq, void (*fn)(const char* tag), const char* tag) {
  if (!rq) return;
  rq->unread = fn;
  rq->unread_tag = tag ? tag : "";
}

const char* maGetBody(MaRequest* rq, size_t* len) {
  if (len) *len = rq ? rq->body.size() : 0;
  return rq ? rq->body.c_str() : "";
}

const char* maGetVar(MaRequest* rq, int space, const char* name, const char* dflt) {
  if (!rq || !name || space < 0 || space >= kVarSpaces) return dflt;
  const auto& vars = rq->vars[space];
  for (auto it = vars.rbegin(); it != vars.rend(); ++it)
    if (it->first == name) return it->second.c_str();
  return dflt;
}

void maSetVar(MaRequest* rq, int space, const char* name, const char* value) {
  if (rq && name && value) set_var(rq, space, name, value);
}

const char* maGetUserName(MaRequest* rq) { return rq->user.c_str(); }
const char* maGetAuthDetails(MaRequest* rq) { return rq->auth.c_str(); }
void maSetResponseCode(MaRequest* rq, int code) { rq->code = code; }

void maSetHeader(MaRequest* rq, const char* line, int allow_multiple) {
  if (!line || strpbrk(line, "\r\n") || !strchr(line, ':')) return;  // no header splitting
  if (!allow_multiple) {
    const std::string name(line, strchr(line, ':'));
    for (auto it = rq->headers.begin(); it != rq->headers.end();)
      it = strncasecmp(it->c_str(), (name + ":").c_str(), name.size() + 1) == 0 ? rq->headers.erase(it) : it + 1;
  }
  rq->headers.push_back(line);
}

int maWrite(MaRequest* rq, const char* buf, int len) {
  if (len <= 0) return 0;
  rq->out.append(buf, static_cast<size_t>(len));
  return len;
}

int maWriteStr(MaRequest* rq, const char* text) { return maWrite(rq, text, static_cast<int>(strlen(text))); }

int maWriteFmt(MaRequest* rq, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const size_t before = rq->out.size();
  WEB_AppendPageFmt(&rq->out, fmt, ap);
  va_end(ap);
  return static_cast<int>(rq->out.size() - before);
}

int maFlushWrite(MaRequest* rq, const char* buf, int len, int) {
  if (rq->server->stopping) return 0;
  if (!rq->raw) {
    // A raw stream ends with the connection: no length, no chunks.
    rq->raw = true;
    mg_disable_connection_keep_alive(rq->conn);
    send_answer(rq);
    if (!rq->out.empty()) mg_write(rq->conn, rq->out.data(), rq->out.size());
    rq->out.clear();
  }
  if (len <= 0) return 0;
  const int n = mg_write(rq->conn, buf, static_cast<size_t>(len));
  return n > 0 ? n : 0;
}

int WEB_CheckDigest(MaRequest* rq) {
  if (!rq->user.empty()) return 0;
  return digest_gate(rq);
}
