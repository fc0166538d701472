// Slot helpers and the small reply parsers several vendors share.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/debug_print.h"
#include "common/url_text.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_vendor.h"

int RTSP_SlotSetText(RTSP_CamSetting* slot, const char* text) {
  const size_t len = strlen(text);
  char* copy = static_cast<char*>(malloc(len + 1));
  if (!copy) {
    COM_DBG("[%s] MALLOC(%d) fail : %s\n", text, static_cast<int>(len + 1), strerror(errno));
    return -1;
  }
  memcpy(copy, text, len + 1);
  // The old text is freed only after the copy is made, so a failed allocation leaves the slot as
  // it was and text may even be the slot's own options.
  free(slot->options);
  slot->options = copy;
  slot->width = static_cast<int32_t>(len);
  slot->min = slot->max = 0;
  return 0;
}

void RTSP_SlotDropReply(RTSP_CamSetting* slot) {
  free(slot->reply);
  // Cleared so that a second drop frees nothing.
  slot->reply = nullptr;
}

int RTSP_SlotCgiGet(RTSP_CamSetting* slot, RTSP_ClientContext* c, const char* path) {
  // The earlier reply goes first, so it is lost even when the new request fails.
  RTSP_SlotDropReply(slot);
  if (RTSP_HttpCgiGet(c, path, &slot->reply) != 0 || !slot->reply) {
    RTSP_SlotDropReply(slot);
    return -1;
  }
  // An empty reply gives 0 and stays in the slot; callers that need content test for <= 0.
  return static_cast<int>(strlen(slot->reply));
}

std::string RTSP_SlotValueText(const RTSP_CamSetting* slot) {
  char value[kRtspAxisValueSize];
  RTSP_SettingText(slot, value, sizeof value);
  return COM_QueryEscape(value);
}

int RTSP_LoginToken(const char* reply, const char* key, char* out, int cap) {
  if (!reply || !key || !out || cap <= 0) return -1;
  const char* at = strstr(reply, key);
  if (!at) return -1;
  // With key "ID=[" the reply "ID=[ab12]" gives "ab12" and 4. An empty token gives 0, not -1.
  const char* p = at + strlen(key);
  int n = 0;
  while (isalnum(static_cast<unsigned char>(p[n])) && n < cap - 1) ++n;
  memcpy(out, p, static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}
