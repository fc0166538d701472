/*
 * Works on active-low key maps, where a cleared bit is a key that is down, and carries out the
 * layout, audio, log-in and state steps the monitor states share. Layout steps store the choice in
 * the monitor's descriptor and then have the platform apply it. Audio by layout reads that same
 * descriptor, so it has to run after the layout change.
 */
#include "ui/play_keys.h"

#include "board/audio_route.h"
#include "board/platform.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/system_log.h"
#include "core/boot_reason.h"
#include "ui/msg_box.h"

namespace {

// Widens a six-bit two's complement value: 0x1F stays 31, 0x20 becomes -32 and 0x3F becomes -1.
int sext6(uint32_t v) { return (v & 0x20) ? static_cast<int>(v) - 64 : static_cast<int>(v); }

}  // namespace

// True only when all bits of the channel's mask are 0 in m. A channel without a mask must be
// refused first, since an empty mask would pass both tests and read as held.
bool PlayKeys::ch_in(Keymap m, int ch) const {
  if (ch < 0 || ch >= 16) return false;
  const Keymap mask = sd->chkey_mask[ch];
  if (!mask.w0 && !mask.w1) return false;
  return !(m.w0 & mask.w0) && !(m.w1 & mask.w1);
}

void PlayKeys::press_ch(int ch) {
  if (ch < 0 || ch >= 16) return;
  n.w0 &= ~sd->chkey_mask[ch].w0;
  n.w1 &= ~sd->chkey_mask[ch].w1;
}

int UI_ShuttleSpeed(uint32_t field) {
  // Even fields run backwards and odd ones forwards, in no steady order: 4 gives -5, 5 gives 4, 14
  // gives -1 and 15 gives 0.
  static constexpr int8_t kShuttleSpeed[16] = {-6, 5, -6, 5, -5, 4, -6, 5, -3, 2, -2, 1, -4, 3, -1, 0};
  return kShuttleSpeed[field & 15];
}

int UI_KeyedChannels(const StateDesc* sd) { return sd->total_chnr < 16 ? (sd->total_chnr > 0 ? sd->total_chnr : 0) : 16; }

PlayMouse UI_TakeMouse(const MonDesc& m) {
  PlayMouse e;
  if (m.ptr_evt.load() != 1) return e;
  const uint32_t w = m.mouse.load();
  e.pending = true;
  // The button counts only when its six-bit field is exactly 1; other values leave the flag false.
  e.left = (w >> 26 & 0x3F) == 1;
  e.right = (w >> 20 & 0x3F) == 1;
  e.wheel = sext6(w >> 8 & 0x3F);
  return e;
}

int UI_LayoutIdx(const MonDesc& m) { return m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0; }
int UI_LayoutWindows(const MonDesc& m) { return m.win_cnt[UI_LayoutIdx(m)]; }
int UI_FirstLayoutCh(const MonDesc& m) {
  const uint8_t* list = m.ch_list[UI_LayoutIdx(m)];
  return list ? *list : 0;
}

void UI_ShowSingleChannel(StateDesc* sd, int mon, int ch) {
  MonDesc& m = sd->mon[mon];
  if (ch < 0 || ch >= kMaxChannels) return;
  // Taken through the range check, so the remembered index can later be used on the layout arrays
  // as it is.
  m.prev_sp_mode_idx = UI_LayoutIdx(m);
  m.sp_mode_idx = 0;
  // The list is a pointer into the monitor's own ch_order, not a copy, so a later change of that
  // entry changes this layout too.
  m.ch_list[0] = &m.ch_order[ch];
  platform_split_disp(sd, mon);
}

void UI_SetLayout(StateDesc* sd, int mon, int idx) {
  MonDesc& m = sd->mon[mon];
  m.prev_sp_mode_idx = UI_LayoutIdx(m);
  m.sp_mode_idx = idx >= 0 && idx < kMaxLayouts ? idx : 0;
  platform_split_disp(sd, mon);
}

void UI_SetAudioRoute(StateDesc* sd, int route, int ch) {
  sd->audio.route = static_cast<uint8_t>(route);
  sd->audio.ach = static_cast<uint8_t>(ch);
  DVR_SetAudioState(__func__, 0, &sd->audio);
}

void UI_AudioByLayout(StateDesc* sd, int mon, bool playback) {
  const MonDesc& m = sd->mon[mon];
  const bool single = UI_LayoutWindows(m) == 1;
  const int route = playback ? (single ? kAudioPbSingle : kAudioPbMulti) : (single ? kAudioLiveSingle : kAudioLiveMulti);
  UI_SetAudioRoute(sd, route, UI_FirstLayoutCh(m));
}

void UI_SetDisplayStatus(StateDesc* sd, int playing, int layout, int ch) {
  wr_be32(sd->syslog_hdr, kHdrCleared0, static_cast<uint32_t>(playing));
  wr_be32(sd->syslog_hdr, kHdrSpModeIdx, static_cast<uint32_t>(layout));
  wr_be32(sd->syslog_hdr, kHdrFirstCh, static_cast<uint32_t>(ch));
}

void UI_SaveDisplayStatus(StateDesc* sd, int playing, int layout, int ch) {
  UI_SetDisplayStatus(sd, playing, layout, ch);
  system_status_save(reinterpret_cast<const tSysLogHeader*>(sd->syslog_hdr));
}

void UI_LeaveLoginRule(StateDesc* sd, int mon) {
  if (sd->brand_id != 249) return;
  MonDesc& m = sd->mon[mon];
  // Without a configuration the password counts as off, which leads to level 8.
  const bool password_on = sd->pCfg && (sd->pCfg->raw[kCfgPassword] & 1);
  if (!password_on) {
    m.login = 99;
    m.auth_level = 8;
  } else {
    m.passwd.active = 0;
    m.login = 0;
    m.auth_level = 0;
  }
}

const char* UI_Msg(const StateDesc* sd, int id) {
  int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  // A bad language falls back to table 0, whereas a bad id gives the empty text.
  if (lang < 0 || lang >= kMsgLanguages) lang = 0;
  if (id < 0 || id >= kMsgCount) return "";
  const char* t = MsgTable[lang][id];
  return t ? t : "";
}

void UI_EnterState(MonDesc& m, const StateRoutine* next) {
  // The current state has to be saved before the next line overwrites it.
  m.prev_state = m.cur_state.load();
  m.cur_state = next;
}
