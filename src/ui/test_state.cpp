// The factory test program's navigator (24): like the menu, but tests run
// one after another, a test can be run again with ENTER, ESC cannot leave
// the program, and MODE and the channel keys switch the picture so video
// tests can be judged by eye.
#include <cstdio>
#include <cstring>

#include "board/audio_route.h"
#include "board/dsp_setup.h"
#include "board/platform.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/buzzer.h"
#include "core/playback.h"
#include "ui/ch_info.h"
#include "ui/export_ops.h"
#include "ui/osd_text.h"
#include "ui/pb_cmd_ops.h"
#include "ui/play_keys.h"
#include "ui/play_states.h"
#include "ui/state_table.h"
#include "ui/play_state_ops.h"
#include "ui/value_change.h"

namespace {

constexpr int kRepeatCap = 20;

// One counter for the whole program, not one per monitor. step_value raises it while the key stays
// down, and moving the cursor or a pass with no channel key clears it.
int g_repeat;  // calls LEFT or RIGHT has been held on a value item

// A null item gives an empty string, so strcmp and the %s of the log can take the result.
const char* name_of(const OptDesc* o) { return o ? OptName(o) : ""; }
// Recognised by its option name, so renaming that item in the menu tree would also switch off its
// special picture handling.
bool codec_test(const OptDesc* node) { return strcmp(name_of(node), "Codec A/V Test") == 0; }

// The parent becomes the page, its cursor on the test after the one left.
int to_parent(MonDesc& m) {
  OptDesc* item = m.cur_node;
  OptDesc* parent = item ? item->parent : nullptr;
  if (!parent) return 1;
  m.cur_node = parent;
  // The children form a ring, so a next equal to child_head means the last test was left. With A,
  // B and C, leaving A puts the cursor on B, while leaving C does not move it.
  if (OptIsPage(parent) && item->next && item->next != parent->p.child_head) parent->p.cursor = item->next;
  // A page with a routine of its own takes the monitor over; prev_state is Test so that the
  // routine can come back here.
  if (OptIsPage(parent) && parent->p.routine) {
    m.prev_state = &StateFunc_Test;
    m.cur_state = parent->p.routine;
  }
  return 1;
}

void log_move(const char* what, const OptDesc* page, const OptDesc* item) {
  COM_DBG("[%s() %d] [%s] %s: \"%s\"\n", "StateFunc_Test", __LINE__, name_of(page), what, name_of(item));
}

int leave_to_parent(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  OptDesc* node = m.cur_node;
  log_move("Return to parent menu", node ? node->parent : nullptr, node);
  // The leave event must go out before to_parent changes cur_node, so the callback still finds its
  // own item as the current one.
  OptCall(node, mon, kOptEvLeave, sd, 0);
  return to_parent(m);
}

// The picture the playback way, for the decoded pictures of the codec test.
void decoded_refresh(int mon, StateDesc* sd) {
  DVR_SetMonPlayState(mon, 2);
  CLK_SleepMs(50);
  OsdShowChInfo(mon, sd, nullptr);
  UI_PbCmdOps()->Playback_IssueCommand(__func__, kPbCmdRefresh, 20, 0, nullptr, 0);
}

int next_layout(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  // Steps round the layouts: with 4 of them, index 3 is followed by 0. The test on layout_cnt
  // avoids a remainder by zero when there are none.
  const int idx = m.layout_cnt > 0 ? (UI_LayoutIdx(m) + 1) % m.layout_cnt : 0;
  DVR_KeyBeep();
  if (codec_test(m.cur_node)) {
    DVR_SetMonPlayState(mon, 2);
    OsdClearScreen(mon, 3, 0, 0, 0, 0);
    CLK_SleepMs(50);
    OsdShowChInfo(mon, sd, nullptr);
    UI_PbCmdOps()->Playback_IssueCommand(__func__, kPbCmdRefresh, 20, 0, nullptr, 0);
    UI_SetLayout(sd, mon, idx);
    UI_AudioByLayout(sd, mon, false);
    UI_ExportOps()->FastBurn_Set_Mode(mon, kFbModeRedisplay, 0);
    OsdUpdateStatusIcons(sd);
    return 0;
  }
  // The old channel information is cleared while the old layout is still set, then drawn again
  // once the new layout and its audio are in place.
  OsdClearChInfo(mon, sd);
  UI_SetLayout(sd, mon, idx);
  UI_AudioByLayout(sd, mon, false);
  OsdShowChInfo(mon, sd, nullptr);
  return 0;
}

// Acts on one channel per call, the lowest one pressed, and answers 0 because the channel
// information is drawn here and the menu needs no redraw.
int channel_keys(int mon, StateDesc* sd, const PlayKeys& k) {
  MonDesc& m = sd->mon[mon];
  for (int ch = 0; ch < UI_KeyedChannels(sd); ++ch) {
    if (!k.ch_pressed(ch)) continue;
    DVR_KeyBeep();
    if (codec_test(m.cur_node)) {
      DVR_SetMonPlayState(mon, 2);
      OsdClearScreen(mon, 3, 0, 0, 0, 0);
      UI_ShowSingleChannel(sd, mon, ch);
      UI_SetAudioRoute(sd, kAudioLiveSingle, ch);
      decoded_refresh(mon, sd);
      DVR_SetMonPlayState(mon, 2);
      OsdUpdateStatusIcons(sd);
      UI_ExportOps()->FastBurn_Set_Mode(mon, kFbModeRedisplay, 0);
    } else {
      OsdClearChInfo(mon, sd);
      UI_ShowSingleChannel(sd, mon, ch);
      UI_SetAudioRoute(sd, kAudioLiveSingle, ch);
      OsdShowChInfo(mon, sd, nullptr);
    }
    return 0;
  }
  g_repeat = 0;
  return 0;
}

int step_value(int mon, StateDesc* sd, OptDesc* item, uint32_t key, const PlayKeys& k, int sign) {
  // A first press counts 0, further calls with the key still down count 1, 2 and so on up to
  // kRepeatCap, and a fresh press starts again.
  g_repeat = k.held_before(key) ? (g_repeat < kRepeatCap ? g_repeat + 1 : kRepeatCap) : 0;
  int32_t saved[kOptEditMax] = {};
  uint32_t changed[kOptEditMax / 32] = {};
  // A step of 0 in the item counts as 1, since otherwise the keys would do nothing. With a delta
  // of 5, LEFT passes -5 and RIGHT passes 5.
  const int delta = item->v.delta ? item->v.delta : 1;
  const int r = UI_PlayStateOps()->opt_arg_change(mon, sd, item, saved, changed, sign * delta, g_repeat);
  if (r) DVR_KeyBeep();
  return r;
}

// Keys are tried in a fixed order and the first match ends the call: ESC, MODE, ENTER, UP, DOWN,
// LEFT, RIGHT, then the channels. ESC and MODE come before the cursor is looked at, so they also
// work inside a running test. Without a current node nothing is done.
int32_t test_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  OptDesc* node = m.cur_node;
  if (!node) return 0;
  if (k.pressed(kKeyEsc)) {
    DVR_KeyBeep();
    if (!node->parent) return 1;  // the test program is left only by switching off
    log_move("ESC to parent menu", node->parent, node);
    OptCall(node, mon, kOptEvLeave, sd, 0);
    return to_parent(m);
  }
  if (k.pressed(kKeyMode)) return next_layout(mon, sd);

  // Null both for an item that is not a page and for a page whose cursor is unset; either is
  // handled as a test under way.
  OptDesc* cursor = OptIsPage(node) ? node->p.cursor : nullptr;
  if (!cursor) {
    // A test under way: ENTER runs it again while runs are asked for.
    if (node->parent && k.pressed(kKeyEnter)) {
      DVR_KeyBeep();
      // With test_rerun at 2, two presses of ENTER run the test again and the third goes back to
      // the parent.
      if (sd->test_rerun < 1) return leave_to_parent(mon, sd);
      const int r = OptCall(node, mon, kOptEvEnter, sd, 0);
      // Lowered after the run, so a count the callback itself stores is reduced by one as well.
      --sd->test_rerun;
      // A box the test has put up stays: answering 0 asks for no redraw that would paint over it.
      if (r == kStateBoxShown) return 0;
    }
    g_repeat = 0;
    return channel_keys(mon, sd, k);
  }

  if (k.pressed(kKeyEnter)) {
    DVR_KeyBeep();
    if (OptIsPage(cursor)) {
      log_move("Enter submenu", node, cursor);
      // Cleared before the enter event, so a count set by the new page's callback survives and one
      // left by an earlier test does not.
      sd->test_rerun = 0;
      m.cur_node = cursor;
      // Each entry starts at the first child, wherever the cursor stood last time.
      cursor->p.cursor = cursor->p.child_head;
      // cur_node already points at the new page when its callback runs. A page without a callback
      // counts as 1, a full redraw.
      const int r = cursor->callback ? OptCall(cursor, mon, kOptEvEnter, sd, 0) : 1;
      if (cursor->p.routine) {
        m.prev_state = &StateFunc_Test;
        m.cur_state = cursor->p.routine;
      }
      return r == kStateBoxShown ? 0 : 1;
    }
    // ENTER walks down the list: with A, B and C it goes from A to B to C, and on C it leaves the
    // page instead of wrapping to A.
    if (cursor->next && cursor->next != node->p.child_head) {
      node->p.cursor = cursor->next;
      log_move("Change option to", node, cursor->next);
      return 2;
    }
    log_move("Return to parent menu", node->parent, node);
    OptCall(node, mon, kOptEvLeave, sd, 0);
    return to_parent(m);
  }
  for (const auto& [key, up] : {std::pair{kKeyUp, true}, std::pair{kKeyDown, false}}) {
    // Uses held and not pressed, so the cursor keeps moving while the key stays down. UP is tested
    // first and wins if both are down.
    if (!k.held(key)) continue;
    DVR_KeyBeep();
    node->p.cursor = up ? cursor->prev : cursor->next;
    log_move("Change option to", node, node->p.cursor);
    g_repeat = 0;
    return 2;
  }
  if (cursor->kind == kOptValue) {
    if (k.held(kKeyLeft)) return step_value(mon, sd, cursor, kKeyLeft, k, -1);
    if (k.held(kKeyRight)) return step_value(mon, sd, cursor, kKeyRight, k, 1);
  }
  return channel_keys(mon, sd, k);
}

}  // namespace

// Fills the row that StateFunc_Test calls through; before this, entering the test state just logs
// that it is not built.
void UI_InstallTestState() { UI_StateRoutineOps()->routine[kStateTestIdx] = test_routine; }
