/*
 * Turns the text of a camera's DESCRIBE and SETUP replies into fields of the client context, its
 * stream records and a per-channel store of H.264 parameter sets. The DESCRIBE parse fills that
 * store, settles the base URL, then cuts the SDP into a video and an optional audio section; the
 * base URL must come first because relative control URLs are completed with it. The SETUP parse
 * adds the session and the ports or channels of one stream. URLs and the session pass one length
 * check, and a text too long ends the parse with -1.
 */
#include "ipcam/rtsp_sdp.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/byte_codec.h"
#include "common/debug_print.h"
#include "common/http_client.h"
#include "common/text_util.h"
#include "ipcam/rtsp_client.h"

namespace {

tRtspParamSets g_param_sets[kRtspClients];

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// Copies text into a fixed field; false (logged) when it does not fit.
bool put_field(char* field, size_t cap, const std::string& text, const char* what, int ch) {
  // A text of exactly cap characters is refused too, since the terminator needs the last byte.
  if (text.size() >= cap) {
    COM_DBG("ch%02d %s too long (%d > %d)\n", ch, what, static_cast<int>(text.size()),
            static_cast<int>(cap) - 1);
    return false;
  }
  memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // A character that is no hex digit counts as 0 instead of failing the text.
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
}

std::string rtrim(std::string s) {
  while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  // This also takes off the carriage return that a cut at the line feed leaves behind.
  return s;
}

// The value after key up to the line end, trailing white space removed;
// false when the key is missing.
bool value_of(const char* text, const char* key, std::string* out) {
  const char* at = strcasestr(text, key);
  if (!at) return false;
  at += strlen(key);
  *out = rtrim(std::string(at, strcspn(at, "\n")));
  return true;
}

}  // namespace

tRtspParamSets* RTSP_GetParamSets(int ch) {
  return ch >= 0 && ch < kRtspClients ? &g_param_sets[ch] : nullptr;
}

const char* RTSP_ExtractSDPValue(const char* text, const char* key, char** value) {
  // The old text is freed here, so one pointer can serve several calls; it must hold nullptr or a
  // heap text on entry. After a missing key it is nullptr.
  free(*value);
  *value = nullptr;
  const char* at = text ? strcasestr(text, key) : nullptr;
  if (!at) {
    COM_DBG("Can't find valid [%s]\n", key);
    return nullptr;
  }
  at += strlen(key);
  const size_t line = strcspn(at, "\n");
  *value = strdup(rtrim(std::string(at, line)).c_str());
  // On a last line without a line feed this points at the terminator, so the caller can go on
  // searching from it.
  return at[line] ? at + line + 1 : at + line;
}

void RTSP_ParseSpropParameterSets(const char* sdp, int ch) {
  tRtspParamSets* ps = RTSP_GetParamSets(ch);
  if (!ps || !sdp) return;
  ps->codec = strstr(sdp, "H264/") ? 2 : strstr(sdp, "MP4V-ES/") ? 0 : 1;
  static const char kKey[] = "sprop-parameter-sets=";
  const char* at = strstr(sdp, kKey);
  if (!at) {
    // Only the flag is cleared: buf and len keep what an earlier SDP left, so a reader has to look
    // at sprop first.
    ps->sprop = 0;
    return;
  }
  at += sizeof kKey - 1;
  // The sets end where the fmtp parameters or the line do: what follows a
  // ";" is the next parameter, not part of the PPS.
  const std::string sets(at, strcspn(at, ";\r\n \t"));
  // "Z0IA,aM4=" splits into the SPS "Z0IA" and the PPS "aM4=". Without a comma the whole text is
  // the SPS and the PPS is empty.
  const size_t comma = sets.find(',');
  const std::string sps = sets.substr(0, comma);
  const std::string pps = comma == std::string::npos ? "" : sets.substr(comma + 1);
  COM_DBG("sprop-parameter-sets=%s\n---SPS=[%s](%d)\n--PPS=[%s](%d)\n", sets.c_str(), sps.c_str(),
          static_cast<int>(sps.size()), pps.c_str(), static_cast<int>(pps.size()));
  if (sps.size() > kRtspSpropTextMax || pps.size() > kRtspSpropTextMax) {
    COM_DBG("ch%02d parameter set text too long (%d, %d)\n", ch, static_cast<int>(sps.size()),
            static_cast<int>(pps.size()));
    ps->sprop = 0;
    return;
  }
  uint8_t sps_bin[kRtspSpropTextMax], pps_bin[kRtspSpropTextMax];
  const int sps_len = sps.empty() ? 0 : COM_Base64Decode(sps_bin, sps.c_str(), sizeof sps_bin);
  const int pps_len = pps.empty() ? 0 : COM_Base64Decode(pps_bin, pps.c_str(), sizeof pps_bin);
  uint32_t len = 0;
  memcpy(ps->buf, kStartCode, 4);
  len = 4;
  if (sps_len > 0) {
    memcpy(ps->buf + len, sps_bin, static_cast<size_t>(sps_len));
    len += static_cast<uint32_t>(sps_len);
  }
  // Two full arrays of 127 bytes with their start codes would need 262 bytes, more than the 256 of
  // buf, so the PPS is left out unless it fits whole.
  if (pps_len > 0 && len + 4 + static_cast<uint32_t>(pps_len) <= kRtspParamSetSize) {
    memcpy(ps->buf + len, kStartCode, 4);
    memcpy(ps->buf + len + 4, pps_bin, static_cast<size_t>(pps_len));
    len += 4 + static_cast<uint32_t>(pps_len);
  }
  ps->len = len;
  ps->sprop = 1;
}

int RTSP_ParserVideoObjectDataInHexStr(const char* hex, RTSP_StreamRecord* st) {
  if (!hex || !st) return -1;
  // The loop passes over start codes whose next byte is 00 to 1F, judged by its first hex digit
  // at[6]. In "000001000000012000" the code at the front is skipped and the one at digit 8,
  // followed by 20, is taken. When the text ends right after a start code, at[6] is the
  // terminator, so nothing beyond it is read.
  const char* at = hex;
  while ((at = strstr(at, "000001")) != nullptr && at[6] != '0' && at[6] != '1') ++at;
  if (!at) return -1;
  const size_t hex_len = strcspn(at, ";\r\n");
  // Two digits make one byte; an odd digit at the end is dropped.
  const size_t len = hex_len / 2;
  // The former configuration goes only now, so a text without a usable start code leaves it in
  // place.
  free(st->mp4_config);
  st->mp4_config = nullptr;
  st->mp4_config_len = 0;
  st->mp4_config_sc = 0;
  if (len == 0) return -1;
  auto* buf = static_cast<uint8_t*>(calloc(len, 1));
  if (!buf) {
    COM_DBG("CALLOC(%d) failed : %s\n", static_cast<int>(len), strerror(errno));
    return -1;
  }
  // "B0" becomes 11 * 16 + 0 = 176.
  for (size_t i = 0; i < len; ++i)
    buf[i] = static_cast<uint8_t>(hex_digit(at[2 * i]) << 4 | hex_digit(at[2 * i + 1]));
  st->mp4_config = buf;
  st->mp4_config_len = static_cast<int32_t>(len);
  // Records whether the configuration itself ends in the start code prefix 00 00 01.
  st->mp4_config_sc = hex_len >= 6 && strncmp(at + hex_len - 6, "000001", 6) == 0;
  return 0;
}

int RTSP_ParseSDPMedia(const char* section, const char* media_line, const char* base_url,
                       RTSP_StreamRecord* st) {
  if (!section || !media_line || !base_url || !st) return -1;
  // The number after "RTP/AVP " is taken, so " 0 RTP/AVP 96" gives 96; with several formats listed
  // the first one counts.
  if (const char* pt = strstr(media_line, "RTP/AVP "))
    st->payload_type = static_cast<uint16_t>(atoi(pt + 8));
  std::string control;
  if (value_of(section, "a=control:", &control)) {
    const std::string url = strncmp(control.c_str(), "rtsp://", 7) == 0 ? control : base_url + control;
    if (!put_field(st->control_url, sizeof st->control_url, url, "control URL", st->ch)) return -1;
  }
  if (const char* config = strstr(section, "config="))
    RTSP_ParserVideoObjectDataInHexStr(config + 7, st);
  return 0;
}

int RTSP_ParseDescribeReply(const char* reply, RTSP_ClientContext* ctx) {
  const int ch = static_cast<int>(ctx->ch);
  // Runs before the status is looked at, so a 401 reply, which carries no SDP, clears the
  // channel's sprop flag.
  RTSP_ParseSpropParameterSets(reply, ch);
  if (strcasestr(reply, "401 Unauthorized")) {
    // The challenge is kept in ctx->auth for a later request; this call still returns -1.
    if (ctx->auth_kind == HTTP_AUTH_DIGEST) COM_ParseDigestChallenge(reply, &ctx->auth);
    return -1;
  }
  std::string base;
  if (!value_of(reply, "Content-Base: ", &base) || base.empty() || base == "//") {
    char host[sizeof ctx->cfg->host + 1] = {};
    memcpy(host, ctx->cfg->host, sizeof ctx->cfg->host);
    base = std::string("rtsp://") + host + "/" + (ctx->path ? ctx->path : "") + "/";
  } else if (base.back() != '/') {
    base += '/';
  }
  if (!put_field(ctx->base_url, sizeof ctx->base_url, base, "base URL", ch)) return -1;

  // Each media section runs to the next "m=" line.
  auto section_of = [](const char* from) {
    const char* next = strstr(from, "\nm=");
    return std::string(from, next ? static_cast<size_t>(next - from + 1) : strlen(from));
  };
  char* line = nullptr;
  const char* video = RTSP_ExtractSDPValue(reply, "m=video", &line);
  if (!video || !line || !line[0]) {
    free(line);
    return -1;
  }
  int rc = RTSP_ParseSDPMedia(section_of(video).c_str(), line, ctx->base_url, &ctx->stream[0]);
  // The search starts below the video line. Without an audio line the audio record keeps its
  // fields and the reply is still accepted.
  if (rc == 0 && strcasestr(video, "m=audio")) {
    const char* audio = RTSP_ExtractSDPValue(video, "m=audio", &line);
    if (audio && line && line[0])
      rc = RTSP_ParseSDPMedia(section_of(audio).c_str(), line, ctx->base_url, &ctx->stream[1]);
  }
  free(line);
  return rc;
}

int RTSP_ParserSetupReply(const char* reply, RTSP_ClientContext* ctx, int idx) {
  static const char kOk[] = "RTSP/1.0 200 OK\r\n";
  if (!reply || idx < 0 || idx > 1 || strncmp(reply, kOk, sizeof kOk - 1) != 0) return -1;
  const int ch = static_cast<int>(ctx->ch);
  // The session of the first SETUP is kept; the reply for a second stream does not replace it.
  if (!ctx->session[0]) {
    if (const char* s = strstr(reply, "Session: ")) {
      s += 9;
      const char* crlf = strstr(s, "\r\n");
      size_t n = crlf ? static_cast<size_t>(crlf - s) : strlen(s);
      // Parameters after ";" are not part of the identifier: "12AB;timeout=60" gives "12AB".
      n = std::min(n, strcspn(s, ";"));
      if (!put_field(ctx->session, sizeof ctx->session, std::string(s, n), "session", ch)) return -1;
    }
  }
  RTSP_StreamRecord& st = ctx->stream[idx];
  int first = 0, second = 0;
  if (const char* sp = strstr(reply, "server_port=")) {
    sp += 12;
    COM_ParsePortRange(sp, static_cast<int>(strcspn(sp, "\r\n")), &first, &second);
    st.server_port[0] = static_cast<uint16_t>(first);
    st.server_port[1] = static_cast<uint16_t>(second);
    COM_DBG("ch%02d RTP Server Port - (%d, %d)\n", ch, first, second);
  } else if (const char* il = strstr(reply, "interleaved=")) {
    il += 12;
    if (COM_ParsePortRange(il, static_cast<int>(strcspn(il, "\r\n")), &first, &second) > 0) {
      st.server_port[0] = static_cast<uint16_t>(first);
      st.server_port[1] = static_cast<uint16_t>(second);
      COM_DBG("ch%02d TCP Interleaved - (%d, %d)\n", ch, first, second);
    } else {
      COM_DBG("ch%02d : failed to get correct interleaved ch\n", ch);
    }
  }
  return 0;
}
