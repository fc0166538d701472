// The manual digital deterrent (21): the user picks a sound source and
// plays it on one channel (its key) or on all (ENTER). DOME+MODE+SEQ+PB
// held together restores the factory clips into the clip folder.
#include <unistd.h>

#include <cstdio>

#include "board/audio_route.h"
#include "board/fpga.h"
#include "common/debug_print.h"
#include "common/shell_runner.h"
#include "common/state/state_desc.h"
#include "core/audio_path.h"
#include "core/buzzer.h"
#include "hal/root_path.h"
#include "ui/ch_info.h"
#include "ui/gui_presence.h"
#include "ui/msg_box.h"
#include "ui/play_keys.h"
#include "ui/play_state_ops.h"
#include "ui/play_states.h"
#include "ui/rec_status.h"
#include "ui/state_table.h"

namespace {

// Lets the user choose a deterrent sound and play it, then returns the monitor to live view. The
// routine takes one key map per call and deals with the key chord and the way out first, then the
// choice of source, then playing. The choice is held in file-level variables shared by all
// monitors: g_source is what gets played, g_source_mode picks its text and g_custom holds the clip
// number. A missing clip leads through the any-key state, after which the screen is drawn again.
constexpr int kMsgScreen = 206;
constexpr int kMsgScreenN = 208;
constexpr int kMsgNoClip = 192;
constexpr int kSourceFollow = 0;
constexpr int kSourceDefault = 99;
constexpr int kCustomMax = 50;
constexpr int kFactoryClips = 16;
constexpr int kPlayManual = 2;
constexpr char kGlyphUp = 94;
constexpr char kGlyphDown = 96;

constexpr const char* kSourceText[3] = {"follow event setup", "   default sound  ", "      Sound_N     "};

uint8_t g_source;   // 0 follow event setup, 99 default, 1-50 custom clip N
int g_source_mode;  // 0, 1, 2: the source text
int g_custom = 1;   // the custom clip number

bool custom() { return g_source >= 1 && g_source <= kCustomMax; }

// Only custom clips are looked up, as the other sources name no file here. Clip 7 is expected as
// deterrent_07.adpcm.
bool clip_missing() {
  if (!custom()) return false;
  char path[96];
  snprintf(path, sizeof(path), "/mtd0/digital_deterrent/deterrent_%02d.adpcm", g_source);
  return ROOT_Access(path, F_OK) != 0;
}

// Message 208 receives the clip number between two glyphs and message 206 the source text alone,
// so the table's formats must match these arguments.
void show_screen(int mon, const StateDesc* sd) {
  char text[512];
  if (custom())
    snprintf(text, sizeof(text), UI_Msg(sd, kMsgScreenN), kSourceText[g_source_mode], kGlyphUp, g_custom,
             kGlyphDown);
  else
    snprintf(text, sizeof(text), UI_Msg(sd, kMsgScreen), kSourceText[g_source_mode]);
  OsdShowMessageBox(mon, 1, 14, 0x40000, 16, "%s", text);
}

int warn_missing(int mon, StateDesc* sd, int flags) {
  MonDesc& m = sd->mon[mon];
  OsdShowMessageBox(mon, 1, 2, 16, flags, "%s", UI_Msg(sd, kMsgNoClip));
  // Naming this state as the previous one gives the any-key state its way back here.
  m.prev_state = &StateFunc_SendDigitalDeterrent;
  m.cur_state = &StateFunc_AnyKeyReturn;
  return kStateBoxShown;
}

// Overwrites clips 1 to 16, including a user's own files under those numbers; clips 17 to 50 are
// left alone.
void restore_factory_clips() {
  syscall_inhibitfd("mkdir /mtd0/digital_deterrent");
  for (int n = 1; n <= kFactoryClips; ++n)
    syscall_inhibitfd("cp /audio/%02d.adpcm /mtd0/digital_deterrent/deterrent_%02d.adpcm", n, n);
}

void deterrent_audio(StateDesc* sd, int ch) {
  sd->audio.dsp_mode = 1;
  UI_SetAudioRoute(sd, kAudioDeterrent, ch);
}

void playing(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_SetDeterrentMode(1);
  m.cur_state = &StateFunc_SendDigitalDeterrent;
  if (DVR_IsGuiMode(mon, kGuiOwns)) show_screen(mon, sd);
}

// Takes back what playing() and deterrent_audio() set up: deterrent mode and dsp_mode return to 0,
// and the sound follows the layout again.
int leave(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  m.redraw = 3;
  m.cur_state = &StateFunc_Live;
  m.cur_node = nullptr;
  UI_SetDisplayStatus(sd, 0, UI_LayoutIdx(m), UI_FirstLayoutCh(m));
  OsdShowRecStatus();
  OsdUpdateStatusIcons(sd);
  // The channel passed is total_chnr, one past the last that the ENTER loop uses, with mode 0 in
  // place of kPlayManual.
  UI_PlayStateOps()->DVR_PlayDeterrentClip(sd->total_chnr, 0, 0);
  DVR_SetDeterrentMode(0);
  fpga_set_led_dd(mon, 0);
  g_custom = 1;
  sd->audio.dsp_mode = 0;
  UI_AudioByLayout(sd, mon, false);
  return 1;
}

int32_t dd_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  // A chord key must be down in this map and in the one before, so the chord first counts on its
  // second map.
  auto both = [&k](uint32_t key) { return k.held(key) && k.held_before(key); };
  if (both(kKeyDome) && both(kKeyMode)) {
    if (both(kKeySeq) && both(kKeyPb)) {
      DVR_KeyBeep();
      restore_factory_clips();
    } else if (k.held(kKeyPause)) {
      DVR_KeyBeep();
    }
  }
  const PlayMouse e = UI_TakeMouse(m);
  if (k.pressed(kKeyEsc) || k.pressed(kKeyDd) || e.right) return leave(mon, sd);

  if (k.held(kKeyLeft) || k.held(kKeyRight)) {
    DVR_KeyBeep();
    // LEFT and RIGHT step the same way round: 0, then 99, then the custom clip, then 0 again. The
    // clip number stays in g_custom meanwhile, so coming back to custom finds it unchanged.
    if (g_source == kSourceFollow) {
      g_source = kSourceDefault, g_source_mode = 1;
    } else if (g_source == kSourceDefault) {
      g_source = static_cast<uint8_t>(g_custom), g_source_mode = 2;
    } else {
      g_source = kSourceFollow, g_source_mode = 0;
    }
    show_screen(mon, sd);
  }
  if (custom() && (k.held(kKeyUp) || k.held(kKeyDown))) {
    DVR_KeyBeep();
    // The number wraps at both ends, from 50 up to 1 and from 1 down to 50. UP wins when both keys
    // are held.
    if (k.held(kKeyUp))
      g_custom = g_custom >= kCustomMax ? 1 : g_custom + 1;
    else
      g_custom = g_custom <= 1 ? kCustomMax : g_custom - 1;
    // Playing and the clip check read g_source while the screen prints g_custom, so the new number
    // is copied across.
    g_source = static_cast<uint8_t>(g_custom);
    show_screen(mon, sd);
  }
  if (k.pressed(kKeyEnter)) {
    DVR_KeyBeep();
    // Tested before the loop, so a missing clip starts no channel at all.
    if (clip_missing()) return warn_missing(mon, sd, 16);
    COM_DBG("[%s() %d] =======Send to all channel at the same time======\n", __func__, __LINE__);
    for (int ch = 0; ch < sd->total_chnr; ++ch) UI_PlayStateOps()->DVR_PlayDeterrentClip(ch, kPlayManual, g_source);
    m.redraw = 0;
    playing(mon, sd);
    deterrent_audio(sd, UI_FirstLayoutCh(m));
  }
  // The warning box has replaced the source screen, so it is drawn again after the any-key state.
  if (custom() && m.prev_state.load() == &StateFunc_AnyKeyReturn) show_screen(mon, sd);
  for (int ch = 0; ch < UI_KeyedChannels(sd); ++ch) {
    if (!k.ch_pressed(ch)) continue;
    DVR_KeyBeep();
    if (clip_missing()) return warn_missing(mon, sd, 0);
    UI_PlayStateOps()->DVR_PlayDeterrentClip(ch, kPlayManual, g_source);
    playing(mon, sd);
    OsdClearChInfo(mon, sd);
    UI_ShowSingleChannel(sd, mon, ch);
    OsdShowChInfo(mon, sd, nullptr);
    deterrent_audio(sd, ch);
  }
  return 0;
}

}  // namespace

// dd_routine is local to this file and is reached through this table slot, so the state has no
// routine from here until this has run.
void UI_InstallDeterrentState() { UI_StateRoutineOps()->routine[kStateSendDigitalDeterrentIdx] = dd_routine; }
