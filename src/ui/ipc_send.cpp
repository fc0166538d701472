// The messages to the front end built here: the state, the special
// commands and the per-channel tables. Each builds whole messages in its
// own memory and only the queue insert is locked, so any thread may call.
#include <cstring>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "ui/gui_presence.h"
#include "ui/ipc_link.h"

namespace {

bool can_send(tIPC_Endpoint* ep, int mask) {
  return ep && DVR_IsGuiMode(ep->monitor, mask) && ep->SendThread.bRun;
}

void header(tIPC_Endpoint* ep, tIPC_Header* h, uint32_t command, int parts, uint32_t bodysize) {
  IPC_InitHeader(h, command, 0, parts);
  IPC_FillMonitorState(&h->state, ep->state ? ep->state : DVR_GetStateDesc(), ep->monitor);
  h->bodysize = bodysize;
}

// A zeroed body closed by the endpoint's next body sequence and its page token.
std::vector<uint8_t> new_body(tIPC_Endpoint* ep) {
  std::vector<uint8_t> b(kIPC_BodySize);
  const uint32_t seq = ep->body_seq.fetch_add(1) + 1;
  const uint32_t token = ep->page_token.load();
  memcpy(b.data() + kIPC_BodySeqOff, &seq, sizeof seq);
  memcpy(b.data() + kIPC_PageTokenOff, &token, sizeof token);
  return b;
}

int queue(tIPC_Endpoint* ep, const tIPC_Header* h, const void* body, int prio) {
  const int rc = IPC_QueueMessage(&ep->SendThread, h, body, prio);
  if (rc < 0) COM_DBG("[%s]: Failed to insert to Q\n", ep->path);
  return rc;
}

}  // namespace

int IPC_SendState(tIPC_Endpoint* ep, const StateRoutine* routine, int, int prio) {
  if (!can_send(ep, kGuiConfigured)) return -1;
  tIPC_Header h;
  header(ep, &h, kIPC_State, 1, 0);
  h.state.state_id = routine ? routine->sfidx : 0;
  return queue(ep, &h, nullptr, prio);
}

int IPC_SendSpecialCmd(tIPC_Endpoint* ep, uint32_t command, int prio) {
  if (!can_send(ep, kGuiConnected)) return -1;
  const char* tag = IPC_CommandTag(command);
  const char* u = strchr(ep->path, '_');
  if (tag) COM_DBG("[%s]%s\n", u ? u + 1 : ep->path, tag);
  else COM_DBG("[%s]Unknown[0x%08x]\n", u ? u + 1 : ep->path, command);
  tIPC_Header h;
  if (command != kIPC_SetPtzSpeed) {
    header(ep, &h, command, 0, 0);
    return queue(ep, &h, nullptr, prio);
  }
  std::vector<uint8_t> body = new_body(ep);
  const StateDesc* sd = ep->state ? ep->state : DVR_GetStateDesc();
  const int ch = sd->mon[ep->monitor].single_ch_idx;
  const uint8_t* cam = ch >= 0 ? DVR_GetCamCfg(static_cast<unsigned>(ch)) : nullptr;
  const uint32_t speed = cam ? cam[kCamPtzSpeed] : 0;
  memcpy(body.data(), &speed, sizeof speed);
  header(ep, &h, command, 1, kIPC_BodySize);
  return queue(ep, &h, body.data(), prio);
}

int IPC_SendChTables(tIPC_Endpoint* ep, uint32_t command, int prio) {
  if (!can_send(ep, kGuiConnected)) return -1;
  std::vector<uint8_t> body = new_body(ep);
  memcpy(body.data(), DVR_GetChKeyMaskTable(0), kChTableSize);
  memcpy(body.data() + kChTableSize, DVR_GetChKeyMaskTable(16), kChTableSize);
  tIPC_Header h;
  header(ep, &h, command, 1, kIPC_BodySize);
  return queue(ep, &h, body.data(), prio);
}
