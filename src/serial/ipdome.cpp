/*
 * Turns dome commands into calls on a network camera's pan, tilt and zoom slots.
 * Dome_IpDomeControl chooses the slots from the record's func, and each call goes through the
 * g_ops table, which SERIAL_IpDomeOps opens to changes. A slot the camera lacks answers
 * kPtzNoSlot, which the functions here skip or turn into -1. For a raw serial frame,
 * Dome_IpDomeRs485 first stores the bytes as hex text and then runs the same record; the text is
 * kept per thread, so storing and taking must happen on one thread.
 */
#include "serial/ipdome.h"

#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "core/ip_ptz_link.h"

namespace {

// The record's channel is the camera client's channel.
int channel_call(const tDome_Interface* rec, int slot, int arg) {
  return CORE_IpPtzLinkOps()->ptz_call(static_cast<int>(rec->cam), slot, arg);
}

tIpDomeOps g_ops = {channel_call};

// Commands for different cameras run on different threads at once; each
// thread stores a frame and its camera operation takes it straight after.
thread_local char t_text[kIpDomeTextBytes];

constexpr int kTunnelHexChars = 96;

int call(const tDome_Interface* rec, int slot, int arg = 0) {
  return g_ops.ptz_call(rec, slot, arg);
}

int call_or_fail(const tDome_Interface* rec, int slot, int arg = 0) {
  const int r = call(rec, slot, arg);
  return r == kPtzNoSlot ? -1 : r;
}

// Both are tried; the iris result replaces the focus result when both are supported.
int ip_auto(const tDome_Interface* rec) {
  int result = -1;
  for (int slot : {kPtzAutoFocus, kPtzAutoIris}) {
    const int r = call(rec, slot);
    if (r != kPtzNoSlot) result = r;
  }
  return result;
}

int ip_stop(const tDome_Interface* rec) {
  const int r = call(rec, kPtzStop);
  if (r != kPtzNoSlot) return r;
  COM_DBG("pStop not support\n");
  return -1;
}

// Indexed by slot number, so its order must follow the slot numbers. Only Dome_IpDomeMove reads
// it.
const char* const kNoSupport[kPtzSlots] = {
    "pUp",      "pDown",     "pLeft",       "pRight",      "pUpLeft",   "pUpRight",  "pDownLeft",
    "pDownRight", "pZoomOut", "pZoomIn",    nullptr,       "pFocusFar", "pFocusNear", nullptr,
    "pIrisOpen", "pIrisClose", nullptr,     nullptr,       nullptr,     nullptr,
};

}  // namespace

tIpDomeOps* SERIAL_IpDomeOps() { return &g_ops; }
void SERIAL_ResetIpDomeOps() { g_ops = {channel_call}; }

int Dome_IpDomeMove(const tDome_Interface* rec) {
  const tDomeParam& p = rec->param;
  int slots[4];
  int n = 0;
  // Pan and tilt share one slot, and only the signs count: x 5 with y -3 gives kPtzUpRight. With
  // zoom, iris and focus that makes four calls at most.
  if (p.x > 0)
    slots[n++] = p.y > 0 ? kPtzDownRight : p.y < 0 ? kPtzUpRight : kPtzPanRight;
  else if (p.x < 0)
    slots[n++] = p.y > 0 ? kPtzDownLeft : p.y < 0 ? kPtzUpLeft : kPtzPanLeft;
  else if (p.y)
    slots[n++] = p.y > 0 ? kPtzTiltDown : kPtzTiltUp;
  if (p.multiple) slots[n++] = p.multiple > 0 ? kPtzZoomIn : kPtzZoomOut;
  if (p.iris) slots[n++] = p.iris > 0 ? kPtzIrisOpen : kPtzIrisClose;
  if (p.focus) slots[n++] = p.focus > 0 ? kPtzFocusFar : kPtzFocusNear;
  int result = -1;
  for (int i = 0; i < n; ++i) {
    const int r = call(rec, slots[i]);
    if (r == kPtzNoSlot)
      COM_DBG("%s not support\n", kNoSupport[slots[i]]);
    else
      result = r;
  }
  // The last supported call decides; with nothing asked for or nothing supported it stays -1.
  return result;
}

int Dome_IpDomeControl(const tDome_Interface* rec) {
  if (!rec) return -1;
  switch (rec->func) {
    case kDomeFuncAuto:
      return ip_auto(rec);
    case kDomeFuncStop:
      return ip_stop(rec);
    case kDomeFuncMove:
      return Dome_IpDomeMove(rec);
    case kDomeFuncSetPreset:
      return call_or_fail(rec, kPtzPresetSet, rec->param.set_point);
    case kDomeFuncGoPreset:
      return call_or_fail(rec, kPtzPresetGo, rec->param.set_point);
    case kDomeFuncTour:
      return call_or_fail(rec, kPtzTour);
    default:
      COM_DBG("action[%d] not implement yet.\n", static_cast<int>(rec->func));
      return -1;
  }
}

int Dome_IpDomeRs485(const tDome_Interface* rec, const tDomeFrame* frame) {
  if (!rec || !frame) return -1;
  uint8_t b[kDomeFrameBytes];
  const int n = frame->length < kDomeFrameBytes ? frame->length : kDomeFrameBytes;
  memcpy(b, frame->bytes, sizeof b);
  // The video server's port speaks for us: its own unit id, 0, goes in.
  if (Dome_GetProtocolMap(rec->param.type) == kDomeRqsl && n >= 6) {
    b[1] = 0;
    // The check byte has to match the changed unit id, and a zero adds nothing to an XOR. Hex a0,
    // 00, 04 and 20 in b[0], b[2], b[3] and b[4] give 84.
    b[5] = static_cast<uint8_t>(b[0] ^ b[2] ^ b[3] ^ b[4]);
  }
  char text[kTunnelHexChars + 1] = "";
  for (int i = 0; i < n && 2 * i < kTunnelHexChars; ++i) snprintf(text + 2 * i, 3, "%02x", b[i]);
  Dome_IpDomeCmdText(text, 0);
  COM_DBG("== IPDOME RS485 cmd=%s ==\n", text);
  return Dome_IpDomeControl(rec);
}

int Dome_IpDomeCmdText(char* text, int mode) {
  if (!text) return -1;
  if (mode == 0) {
    // Copied as text: it is the caller's data, never a format.
    snprintf(t_text, sizeof t_text, "%s", text);
    return 0;
  }
  if (mode == 1) {
    // Copies the whole buffer, so text must hold kIpDomeTextBytes. Emptying it afterwards lets a
    // frame be taken once only.
    memcpy(text, t_text, sizeof t_text);
    t_text[0] = '\0';
    return 0;
  }
  return -1;
}
