/*
 * Turns one audio request into a codec output, an audio box mode and a record for the DSP boards.
 * DVR_SetAudioState works on a copy, which deterrent_hold and then audio_setting may rewrite
 * before the route switch picks the values. What was applied is kept in g_last; the next request
 * is compared with it, so reading, comparing and replacing it happen under one hold of g_audio_mu.
 */
#include "board/audio_route.h"

#include <cstring>
#include <mutex>

#include "board/board_up_ops.h"
#include "board/dsp_setup.h"
#include "board/fpga_inputs.h"
#include "board/spi_dsp.h"
#include "board/tw28xx.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"

namespace {

std::mutex g_audio_mu;
tAudioState g_last{};  // zeroed: the first request with a box or DSP mode reaches the boards

constexpr int kBoxOff = 0, kBoxIntercom = 0x20, kBoxDeterrent = 0x30;
constexpr int kCodecMute = 0, kCodecLive = 1, kCodecPb = 2;

// A deterrent clip keeps the boards in DSP mode 1 against live requests,
// unless the user is in the intercom.
void deterrent_hold(const StateDesc* sd, tAudioState* w) {
  if (!BOARD_UpOps()->DVR_DeterrentActive() || g_last.dsp_mode != 1) return;
  // A monitor number out of range falls back to monitor 0, which keeps the index inside sd->mon.
  const int mon = sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0;
  const StateRoutine* st = sd->mon[mon].cur_state.load();
  if (st && st->sfidx == kStateIntercomIdx) return;
  if (w->route != kAudioLiveSingle && w->route != kAudioLiveMulti) return;
  w->dsp_mode = 1;
  // The route carries the hold: the switch in DVR_SetAudioState sets dsp_mode again from the route
  // it finds.
  w->route = g_last.route;
}

// The unit's audio setting: 0 no audio, 1 as asked, other: live audio only.
void audio_setting(const StateDesc* sd, tAudioState* w) {
  if (!sd->pCfg) return;
  const uint8_t setting = sd->pCfg->raw[kCfgAudioSetting];
  if (setting == 1) return;
  if (setting == 0) {
    w->route = kAudioOff;
    return;
  }
  switch (w->route) {
    case kAudioPbMulti:
      COM_DBG("PB Multi Ch => Live Multi Ch\n");
      w->route = kAudioLiveMulti;
      break;
    case kAudioPbSingle:
      COM_DBG("PB Single Ch => Live Single Ch\n");
      w->route = kAudioLiveSingle;
      break;
    case kAudioPbBox:
    case kAudioDeterrent:
    case kAudioBoxTest:
      COM_DBG("Restore Original [%d] => [%d]\n", w->box, g_last.box);
      w->box = g_last.box;
      break;
    default:
      COM_DBG("No Change [%d]\n", w->box);
      break;
  }
}

}  // namespace

int DVR_SetAudioState(const char* caller, int flag, const tAudioState* a) {
  if (flag) return 0;
  if (!a) return -1;
  std::lock_guard<std::mutex> lk(g_audio_mu);
  tAudioState w = *a;
  const StateDesc* sd = DVR_BoardStateDesc();
  if (sd) deterrent_hold(sd, &w);
  // Whatever box value the caller gave is replaced by the detected one. This must come before
  // audio_setting, which may put the last box value back.
  w.box = fpga_audio_box_present() ? 1 : 0;
  if (sd) audio_setting(sd, &w);

  int codec = kCodecMute, box = kBoxOff;
  switch (w.route) {
    case kAudioLiveSingle:
      // A set bit in ch_mask mutes that channel: ach 3 with ch_mask 0x8 gives kCodecMute. The test
      // for 32 keeps the shift defined; higher channels count as not masked.
      codec = w.ach < 32 && (w.ch_mask & (1u << w.ach)) ? kCodecMute : kCodecLive;
      w.dsp_mode = 0;
      break;
    case kAudioLiveMulti:
    case kAudioOff:
      w.dsp_mode = 0;
      break;
    case kAudioPbSingle:
    case kAudioPbMulti:
      codec = kCodecPb;
      w.dsp_mode = 0;
      break;
    case kAudioPbBox:
      codec = kCodecPb;
      w.dsp_mode = w.box;
      break;
    case kAudioDeterrent:
      box = kBoxDeterrent;
      w.dsp_mode = 1;
      w.ach = 0;
      break;
    case kAudioBoxTest:
      codec = kCodecLive;
      box = kBoxDeterrent;
      w.dsp_mode = 1;
      break;
    case kAudioIntercom:
      box = kBoxIntercom;
      w.dsp_mode = 2;
      break;
    case kAudioRemote:
      codec = kCodecPb;
      w.dsp_mode = 1;
      // Counts as a box even where none was detected, so on such a unit both entering and leaving
      // this route change w.box and reach the boards.
      w.box = 1;
      break;
    default:
      COM_DBG("Mode(%d) not defined!\n", w.route);
      w.dsp_mode = 0;
      break;
  }
  tw2815_set_audio(codec, w.ach);
  fpga_set_audio_box_mode(box, w.ach);
  // The boards hear only about the box and their own audio mode.
  if (w.box != g_last.box || w.dsp_mode != g_last.dsp_mode) {
    uint8_t rec[8];
    static_assert(sizeof(rec) == sizeof(w));
    memcpy(rec, &w, sizeof(rec));
    SPI_SetAudioAll(rec);
  }
  COM_DBG("[%s] audio mode %d ch %d dsp %d box %d\n", caller ? caller : "?", w.route, w.ach, w.dsp_mode, w.box);
  // Keeps the rewritten record, not the caller's, so the next comparison is with what was applied.
  g_last = w;
  return 0;
}

int DVR_ApplyAudioState(const char* caller, int flag) {
  StateDesc* sd = DVR_BoardStateDesc();
  if (!sd) return -1;
  // The rewritten result does not go back into sd->audio; DVR_LastAudioState returns it.
  return DVR_SetAudioState(caller, flag, &sd->audio);
}

tAudioState DVR_LastAudioState() {
  std::lock_guard<std::mutex> lk(g_audio_mu);
  return g_last;
}

void DVR_ResetAudioState() {
  std::lock_guard<std::mutex> lk(g_audio_mu);
  g_last = tAudioState{};
}
