/*
 * Gives live view and its side states one replaceable table of calls into playback, configuration
 * and display, plus the small key, layout and resume helpers they build on. The helpers here call
 * through the same table, so an entry replaced through UI_LiveOps takes effect for them as well,
 * until UI_ResetLiveOps restores the defaults. Key maps are active low: a zero bit is a key held
 * down. A layout change first sets the monitor's layout index and then calls apply_layout, which
 * splits the display and lets the audio follow.
 */
#include "ui/live_ops.h"

#include "board/audio_route.h"
#include "board/fpga.h"
#include "board/fpga_display.h"
#include "board/fpga_inputs.h"
#include "board/platform.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/boot_reason.h"
#include "core/playback.h"
#include "core/seq_mode.h"
#include "ui/keymap.h"
#include "ui/msg_box.h"
#include "ui/state_table.h"

namespace {

int split_disp_row(StateDesc* sd, int mon) { return platform_split_disp(sd, mon); }

// The entries are positional and must keep the order of tLiveOps; neighbours with the same
// signature, such as the two audio box checks, could be swapped without a compile error.
constexpr tLiveOps kLiveOps = {
    Playback_IssueCommand, DVR_SetSeqMode,  DVR_PutKeymap,    CFG_SaveCurrentConfig, split_disp_row,
    platform_zoom_disp,    fpga_ext_audio_box_present,         fpga_audio_box_present, fpga_get_call_ch,
    fpga_get_mon_ch,       fpga_set_call_ch, fpga_set_mon_ch,  fpga_set_spot_ch,
};
tLiveOps g_live_ops = kLiveOps;

}  // namespace

tLiveOps* UI_LiveOps() { return &g_live_ops; }
void UI_ResetLiveOps() { g_live_ops = kLiveOps; }

namespace live {

int ch_key_count(const StateDesc* sd) { return sd->total_chnr < 16 ? (sd->total_chnr > 0 ? sd->total_chnr : 0) : 16; }

bool ch_down(const StateDesc* sd, Keymap n, int k) {
  if (k < 1 || k > 16) return false;
  const Keymap& mk = sd->chkey_mask[k - 1];
  // An empty mask would pass the test below with no key down, so a channel without a key is
  // refused first.
  if (!mk.w0 && !mk.w1) return false;
  return (n.w0 & mk.w0) == 0 && (n.w1 & mk.w1) == 0;
}
bool ch_pressed(const StateDesc* sd, Keymap n, Keymap p, int k) { return ch_down(sd, n, k) && !ch_down(sd, p, k); }
void ch_press(const StateDesc* sd, Keymap* n, int k) {
  if (k < 1 || k > 16) return;
  n->w0 &= ~sd->chkey_mask[k - 1].w0;
  n->w1 &= ~sd->chkey_mask[k - 1].w1;
}

uint8_t access_byte(const StateDesc* sd) { return sd->pCfg ? sd->pCfg->raw[kCfgPassword] : 0; }
bool password_on(const StateDesc* sd) { return access_byte(sd) & 1; }
bool keys_locked(const StateDesc* sd) { return sd->pCfg && (sd->pCfg->raw[kCfgKeyLock] & kKeyLockOn); }
void set_keys_locked(StateDesc* sd, bool on) {
  if (!sd->pCfg) return;
  uint8_t& b = sd->pCfg->raw[kCfgKeyLock];
  b = on ? static_cast<uint8_t>(b | kKeyLockOn) : static_cast<uint8_t>(b & ~kKeyLockOn);
}
int language(const StateDesc* sd) {
  const int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  return lang < kMsgLanguages ? lang : 0;
}
const char* msg(const StateDesc* sd, int id) {
  const char* t = id >= 0 && id < kMsgCount ? MsgTable[language(sd)][id] : nullptr;
  // Callers hand the text to printf-style functions, so a missing entry becomes an empty string
  // instead of null.
  return t ? t : "";
}

int win_count(const MonDesc& m, int idx) {
  // An index outside the layouts counts as one window, so callers treat it as a single view.
  return idx >= 0 && idx < kMaxLayouts && idx < m.layout_cnt ? m.win_cnt[idx] : 1;
}
int first_ch(const MonDesc& m) {
  const int idx = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0;
  return m.ch_list[idx] ? *m.ch_list[idx] : 0;
}
void set_full_channel(MonDesc& m, int ch) {
  // The list points into ch_order instead of copying the channel. A channel out of range keeps the
  // old pointer, while the layout still becomes 0.
  if (ch >= 0 && ch < kMonOrderLen) m.ch_list[0] = &m.ch_order[ch];
  m.sp_mode_idx = 0;
}

void audio_follow(StateDesc* sd, int mon, const char* caller) {
  const MonDesc& m = sd->mon[mon];
  sd->audio.route = win_count(m, m.sp_mode_idx) == 1 ? kAudioLiveSingle : kAudioLiveMulti;
  sd->audio.ach = static_cast<uint8_t>(first_ch(m));
  DVR_SetAudioState(caller, 0, &sd->audio);
}
void apply_layout(StateDesc* sd, int mon, const char* caller) {
  sd->mon[mon].disp_cnt = 0;
  g_live_ops.platform_split_disp(sd, mon);
  // On other monitors a caller that wants the audio to follow must call audio_follow itself.
  if (mon == 0) audio_follow(sd, mon, caller);
}

void save_resume(StateDesc* sd, int mon, int kind) {
  const MonDesc& m = sd->mon[mon];
  // One header serves every monitor, so the latest save replaces the record before it.
  wr_be32(sd->syslog_hdr, kHdrCleared0, static_cast<uint32_t>(kind));
  wr_be32(sd->syslog_hdr, kHdrSpModeIdx, static_cast<uint32_t>(m.sp_mode_idx));
  wr_be32(sd->syslog_hdr, kHdrFirstCh, static_cast<uint32_t>(first_ch(m)));
  system_status_save(reinterpret_cast<const tSysLogHeader*>(sd->syslog_hdr));
}
void save_config(StateDesc* sd) {
  if (sd->pCfg) g_live_ops.CFG_SaveCurrentConfig(sd->pCfg);
}

int64_t now_sec() { return CLK_MonoMs() / 1000; }

void enter(MonDesc& m, const StateRoutine* s) {
  // The current state must be copied before the next line overwrites it.
  m.prev_state = m.cur_state.load();
  m.cur_state = s;
}

}  // namespace live

void UI_InstallLiveRoutines() {
  KeyRoutine* row = UI_StateRoutineOps()->routine;
  row[kStateLiveIdx] = Routine_Live;
  row[kStateZoomInIdx] = Routine_ZoomIn;
  row[kStateFreezeIdx] = Routine_Freeze;
  row[kStateIntercomIdx] = Routine_Intercom;
  row[kStateConfirmOverwriteIdx] = Routine_ConfirmOverwrite;
  row[kStateEnterListPageIdx] = Routine_EnterListPage;
  row[kStatePasswdVerifyIdx] = Routine_PasswdVerify;
  row[kStateAnyKeyReturnIdx] = Routine_AnyKeyReturn;
  row[kStateRemoteBurnNoticeIdx] = Routine_RemoteBurnNotice;
  row[kStateEnterEscReturnIdx] = Routine_EnterEscReturn;
  row[kStateSeqIdx] = Routine_Seq;
  row[kStateCallIdx] = Routine_Call;
}
