// The client's side of the camera dialogue: the texts of the RTSP requests
// and of the HTTP requests that carry a stream or tunnel RTSP, one request
// sent on the channel's connection with its reply read and parsed (and a
// 401 answered with Digest), the RTSP-over-HTTP tunnel, and the CGI fetches
// of the camera drivers.
#pragma once

struct RTSP_ClientContext;

constexpr int kRtspCmdTextSize = 1024;   // one request with its Authorization lines
constexpr int kRtspReplySize = 8192;     // the reply buffer
constexpr int kRtspBudgetMs = 20000;     // the waits of one request or one tunnel dialogue
constexpr int kRtspReplyPauseMs = 300;   // between a send and the reply wait
constexpr int kRtspLastResendCSeq = 5;   // a Digest resend stops here
// The User-Agent of every request: ours, naming no maker or product.
extern const char kRtspUserAgent[];

// Writes the request text of cmd into buf (kRtspCmdTextSize bytes): its
// length, or 0 when the id is not supported, a precondition is missing or
// the text does not fit (logged; nothing is cut).
int RTSP_PrepareCmd(int cmd, char* buf, RTSP_ClientContext* ctx);
// Sends command cmd (1-6, 17) and takes its reply: 0, or -1.
int RTSP_SendCmd(int cmd, RTSP_ClientContext* ctx);
// Accepts or refuses a reply to cmd; an accepted one becomes the last
// completed command. 0 or -1.
int RTSP_ParseReply(int cmd, const char* reply, RTSP_ClientContext* ctx);
// Bytes of the whole reply at the front of buf's n bytes: its head to the
// blank line and its Content-Length body, at most n; n without a blank line.
int RTSP_ReplyLength(const char* buf, int n);
// The tunnel dialogue (method 2): the parse result of the last reply read,
// or -1.
int RTSP_SendHttpTunnelCmd(RTSP_ClientContext* ctx);
// GET of "host:http_port/path" with the channel's credentials: 0 (reply
// text in *reply, the caller's to free) or the client's negative result.
int RTSP_HttpCgiGet(RTSP_ClientContext* ctx, const char* path, char** reply);
// The same, the reply dropped: 0 or -1.
int RTSP_HttpCgiSend(RTSP_ClientContext* ctx, const char* path);
