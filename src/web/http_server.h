// The embedded web server as the web handlers see it: a runtime, an HTTP
// object with one server configured from an httpd.conf file, forms (URL to
// handler), request variables, Digest login on the protected folder,
// uploads, buffered answers and raw streams. Built on civetweb; civetweb's
// own authentication and file serving stay off, this layer does both.
//
// Contract:
// - maConfigureServer/maReConfigureServer read the file (ServerRoot,
//   DocumentRoot, Listen, TypesConfig, LimitRequestBody, Timeout, KeepAlive,
//   FileUploadDir, DirectoryIndex, AddHandler, one <Directory> block with the
//   Digest settings; LoadModulePath, LoadModule, User and Group are accepted
//   and do nothing). Below 0 on an error, whose line maGetConfigErrorLine
//   gives. Reconfigure re-reads the users file too; a changed Listen,
//   Timeout or KeepAlive restarts the listener.
// - Board paths (ServerRoot, DocumentRoot, FileUploadDir, the users file)
//   resolve under the root folder; on a root other than "/" the port is
//   bound on 127.0.0.1 only, and is the board setting "web.port" when there
//   is one. The bound port is logged and written to "/var/run/web.port".
// - Each connection is served by a thread of its own (the handler pool and
//   room for connections still in their heads); forms run on at most the
//   pool's size of them at once (mprSetThreads), a handler holding its place
//   until it returns. A connection that sends no whole request head within
//   10 s (or the Timeout, when shorter), or that takes its address past 32
//   connections, is closed, and when threads run low the ones waiting
//   longest for their heads make room (web/http_door.h). A body over
//   LimitRequestBody is answered 413 and the connection closed unread. An
//   address whose Digest answers were wrong too often is answered 429 with
//   Retry-After until its delay has passed (web/http_login_guard.h).
// - A handler's writes are buffered and sent with status, headers and
//   length when it returns; maFlushWrite switches the answer to a raw
//   stream (no length, no chunks, "Connection: close").
// - Every URL under the protected folder ("/auth/") needs Digest
//   credentials from the users file; without them the answer is 401 and the
//   handler never runs.
#pragma once

#include <cstddef>
#include <cstdint>

struct MaRequest;
struct MaServer;
struct MaHttp;
struct Mpr;

// A form handler: request, script name (the form's URL), request path and
// query text (after "?", "" when none).
typedef void (*MaEgiForm)(MaRequest* rq, const char* script, const char* path, const char* query);

// Variable spaces, in the order RMT_GetVar asks them: form fields and the
// upload record, request variables, headers, handler variables, server-wide.
enum {
  MA_REQUEST_OBJ = 0,
  MA_FORM_OBJ = 2,
  MA_HEADERS_OBJ = 3,
  MA_LOCAL_OBJ = 5,
  MA_GLOBAL_OBJ = 6,
};

// The runtime: one per program (the form table and pool size hang off it).
Mpr* mprCreateMpr(const char* name);
int mprAddLogFileListener(Mpr* mpr);
int mprSetLogSpec(Mpr* mpr, const char* spec);
int mprStartMpr(Mpr* mpr, int flags);
// Handler pool size (forms running at once); the server uses high (both are
// set alike).
void mprSetThreads(int low, int high);
// Runs until mprTerminate; 0.
int mprServiceEvents(Mpr* mpr, int loop_once, int max_timeout);
void mprTerminate(Mpr* mpr, int graceful);
int mprStopMpr(Mpr* mpr);
void mprDeleteMpr(Mpr* mpr);

MaHttp* maCreateHttp();
MaServer* maCreateServer(MaHttp* http, const char* name, const char* root);
int maConfigureServer(MaServer* server, const char* path);
int maReConfigureServer(MaServer* server, const char* path);
int maGetConfigErrorLine(MaServer* server);
// Registers url (exact match) to handler; a later call for the same url replaces it.
int maDefineEgiForm(const char* url, MaEgiForm handler);
// Starts listening; below 0 when the socket cannot be set up.
int maStartServers(MaHttp* http);
void maStopServers(MaHttp* http);
void maDeleteServer(MaServer* server);
void maDeleteHttp(MaHttp* http);

// The port the server listens on, or -1.
int WEB_BoundPort(MaHttp* http);

// Request calls. Texts returned live as long as the request.
const char* maGetVar(MaRequest* rq, int space, const char* name, const char* dflt);
void maSetVar(MaRequest* rq, int space, const char* name, const char* value);
// Writes the request's file parts to the upload folder, each under a name
// of the server's own, and records each as the form fields
// "<field>:FILENAME" (its board path) and "<field>:SIZE". Only the forms
// that take files call it, after their login check; the files are removed
// when the form returns (a form keeps one by moving it). The count written,
// or -1 when the body holds no multipart parts.
int maStoreUploads(MaRequest* rq);
// fn(tag) runs after the form when its answer cannot reach the client: the
// client closed its end before the answer was written (nothing is written
// then), or the write failed. For answers that hand out what is held until
// used (a login's session); tag is copied.
void maOnUnread(MaRequest* rq, void (*fn)(const char* tag), const char* tag);
// The request body as sent (also when it was decoded into form fields), or "".
const char* maGetBody(MaRequest* rq, size_t* len);
// The user that Digest accepted, or "".
const char* maGetUserName(MaRequest* rq);
// The request's Authorization header value, or "".
const char* maGetAuthDetails(MaRequest* rq);
void maSetResponseCode(MaRequest* rq, int code);
// One header line "Name: value"; allow_multiple 0 replaces an earlier one of that name.
void maSetHeader(MaRequest* rq, const char* line, int allow_multiple);
// maWrite and maWriteStr write bytes as they are: the page's own markup.
// maWriteFmt is how a page writes values: its format is markup, every %s
// value is written as text (markup characters as entities).
int maWrite(MaRequest* rq, const char* buf, int len);
int maWriteStr(MaRequest* rq, const char* text);
int maWriteFmt(MaRequest* rq, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Sends status and headers on the first call, then buf as it is; what the
// connection took (short when the client has gone or the server stops).
int maFlushWrite(MaRequest* rq, const char* buf, int len, int flag);

// The Digest check for a handler outside the protected folder: 0 when the
// request carries valid credentials (maGetUserName then names the user);
// otherwise -1, with the 401 answer and its challenge already set.
int WEB_CheckDigest(MaRequest* rq);
