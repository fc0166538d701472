// The dome control state (5): the keys of a monitor steer the PTZ camera
// of its channel. Each call builds at most three records for the dome
// control (cursor, stop, move) and sends them in that order.
#include <cstring>
#include <span>

#include "board/audio_route.h"
#include "board/fpga.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "core/osd_redraw.h"
#include "core/web_dome.h"
#include "ui/ch_info.h"
#include "ui/menu_tree.h"
#include "ui/osd_text.h"
#include "ui/play_keys.h"
#include "ui/play_states.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

constexpr int kSourceUi = 6;
constexpr int kFuncAuto = 1;
constexpr int kFuncMenu = 2;
constexpr int kFuncStop = 4;
constexpr int kFuncMove = 5;
constexpr int kFuncPreset = 7;
constexpr int kFuncCursor = 14;
constexpr int kMsgDomeState = 95;
// Words of the parameter block.
constexpr int kPan = 2, kTilt = 3, kZoom = 4, kIris = 5, kFocus = 6, kPanTilt = 7, kPresetNo = 8, kAux = 9;

int g_hint_hidden;
int g_aux_on;  // brand 240's auxiliary switch

bool big_model(uint32_t model) { return model == 96 || model == 104 || model == 6 || model == 8 || model == 128; }

// The records of one call. base holds the address part; press, release and cursor start as copies
// of it and collect the keys, and each flag tells whether its record has to go out.
struct DomeCall {
  tDomeCall base{};
  tDomeCall press{}, release{}, cursor{};
  bool pressed = false, released = false, moved_cursor = false;

  void send(int func, const tDomeCall& rec) const {
    tDomeCall c = rec;
    c.func = func;
    CORE_DomeOps()->Dome_Decipher(&c);
  }
  void stop_all() const {
    tDomeCall r = base;
    // In a stop record 1 marks a word to be stopped, whatever its direction was; here all five go
    // at once.
    for (int w : {kPan, kTilt, kZoom, kIris, kFocus}) r.block[w] = 1;
    send(kFuncStop, r);
  }
};

void status_line(int mon, StateDesc* sd) {
  OsdClearStatusSlot(mon, 0);
  OsdShowStateInfo(mon, UI_Msg(sd, kMsgDomeState), gOsdStateAttr, 0);
  SetGuiStatusIcon(mon, 3, 5);
  OsdShowChInfo(mon, sd, nullptr);
}

void open_preset_page(int mon, StateDesc* sd, const DomeCall& d) {
  MonDesc& m = sd->mon[mon];
  // Stopped first: once the list menu has the keys, a release no longer reaches dome_routine and
  // the camera could run on.
  d.stop_all();
  m.redraw = 0;
  OptDesc* page = FindOptByName("Dome Preset");
  m.cur_node = page;
  const int palette = GetOptPalette(mon, sd);
  if (palette != m.palette) SetMonPalette(mon, sd, palette);
  m.prev_state = &StateFunc_Dome;
  m.cur_state = &StateFunc_ListMenu;
  OptCall(page, mon, kOptEvEnter, sd, 0);
}

// The lens keys of brand 14 are channel keys: {key, word, value}.
struct LensKey {
  int ch;  // 0-based
  int word, value;
};
constexpr LensKey kLens8[] = {{4, kZoom, 1}, {7, kZoom, -1}, {2, kIris, 1}, {5, kIris, -1}, {6, kFocus, 1}, {3, kFocus, -1}};
constexpr LensKey kLens16[] = {{15, kZoom, 1}, {7, kZoom, -1}, {13, kIris, 1}, {5, kIris, -1}, {6, kFocus, 1}, {14, kFocus, -1}};
struct LensButton {
  uint32_t key;
  int word, value;
};
constexpr LensButton kLensKeys[] = {{kKeyMenu, kZoom, 1}, {kKeyGoto, kZoom, -1}, {kKeyMode, kIris, 1},
                                    {kKeyPb, kIris, -1},  {kKeyPause, kFocus, 1}, {kKeySeq, kFocus, -1}};

// Collects lens keys into d without sending. A press writes the direction, a release writes 1 in
// the same word of the stop record. When two pressed keys share a word the later table row wins,
// so zoom 1 and zoom -1 together give -1.
void lens_keys(StateDesc* sd, const PlayKeys& k, DomeCall& d) {
  if (sd->brand_id == 14) {
    const bool eight = sd->total_chnr == 8;
    for (const LensKey& l : eight ? std::span<const LensKey>(kLens8) : std::span<const LensKey>(kLens16)) {
      if (k.ch_pressed(l.ch)) d.press.block[l.word] = l.value, d.pressed = true;
      if (k.ch_released(l.ch)) d.release.block[l.word] = 1, d.released = true;
    }
    return;
  }
  for (const LensButton& l : kLensKeys) {
    if (k.pressed(l.key)) d.press.block[l.word] = l.value, d.pressed = true;
    if (k.released(l.key)) d.release.block[l.word] = 1, d.released = true;
  }
  // One key switches both ways: a press puts the word in the move record, the next press in the
  // stop record, and g_aux_on remembers which is due.
  if (sd->brand_id == 240 && k.pressed(kKeyCopy)) {
    if (!g_aux_on)
      d.press.block[kAux] = 1, d.pressed = true;
    else
      d.release.block[kAux] = 1, d.released = true;
    g_aux_on = !g_aux_on;
  }
}

// Without CALL the arrows drive the camera, so LEFT at speed 40 writes pan -40. With CALL held
// they steer the cursor and write just the sign. The speed must be at least 1, since 0 would lose
// the direction.
void movement(const PlayKeys& k, int speed, DomeCall& d) {
  struct Arrow {
    uint32_t key;
    int word, sign;
  };
  constexpr Arrow kArrows[] = {{kKeyLeft, kPan, -1}, {kKeyRight, kPan, 1}, {kKeyUp, kTilt, -1}, {kKeyDown, kTilt, 1}};
  if (!k.held(kKeyCall)) {
    for (const Arrow& a : kArrows) {
      if (k.pressed(a.key)) {
        d.press.block[a.word] = a.sign * speed;
        d.press.block[kPanTilt] = -1;
        d.pressed = true;
      }
      if (k.released(a.key)) d.release.block[a.word] = 1, d.released = true;
    }
    if (k.released(kKeyCall)) d.moved_cursor = true;
    return;
  }
  for (const Arrow& a : kArrows)
    if (k.pressed(a.key) || k.released(a.key)) {
      d.cursor.block[a.word] = a.sign;
      d.moved_cursor = true;
    }
}

// Steps the speed by one on each call while a key is down, wrapping from 1 to 100 and from 100 to
// 1. True makes the caller store and show it, even when both channel keys are down and the steps
// cancel out.
bool change_speed(StateDesc* sd, const PlayKeys& k, int* speed) {
  const int before = *speed;
  bool down, up;
  if (sd->brand_id == 14) {
    down = KM_Virt(k.n) == 2;
    up = KM_Virt(k.n) == 1;
  } else {
    down = k.ch_held(2);
    up = k.ch_held(3);
  }
  if (down && --*speed < 1) *speed = 100;
  if (up && ++*speed > 100) *speed = 1;
  return down || up || *speed != before;
}

void back_to_test(StateDesc* sd, int mon) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  UI_SetLayout(sd, mon, m.layout_cnt > 0 ? m.layout_cnt - 1 : 0);
  UI_AudioByLayout(sd, mon, false);
  OptDesc* item = m.cur_node;
  OptDesc* page = item->parent;
  m.cur_node = page;
  m.prev_state = &StateFunc_Dome;
  m.cur_state = &StateFunc_Test;
  // The siblings form a ring: a next item equal to child_head means this was the last one, and the
  // page cursor stays. Otherwise it moves on to the next item.
  if (page && OptIsPage(page) && item->next && item->next != page->p.child_head) page->p.cursor = item->next;
}

int leave_dome(StateDesc* sd, int mon, int ch, const DomeCall& d) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  // Sent before the state changes, since a key still down here is released in another state.
  d.stop_all();
  OsdClearChInfo(mon, sd);
  g_hint_hidden = 0;
  m.disp_mode = 0;
  UI_ShowSingleChannel(sd, mon, ch);
  UI_SaveDisplayStatus(sd, 0, 0, ch);
  UI_SetAudioRoute(sd, kAudioLiveSingle, ch);
  OsdClearStatusSlot(mon, 0);
  ClearGuiStatusIcon(mon, 3);
  fpga_set_led_dome(mon, 0);
  DVR_ClrOsdBusyBit(mon == 0 ? 1 : 3);
  if (mon == 1) DVR_ClrOsdBusyBit(5);
  m.prev_state = &StateFunc_Dome;
  m.cur_state = &StateFunc_Live;
  m.redraw = 3;
  UI_LeaveLoginRule(sd, mon);
  return 1;
}

// One poll of the keys: builds the base record, handles presets and the hint, then the speed, and
// last the movement and lens keys. Opening the preset page or sending a preset returns early, so
// arrow edges of the same poll are not sent.
int32_t dome_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  const int ch = UI_FirstLayoutCh(m);
  uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
  if (!cam) return 0;  // no camera record: nothing to steer
  int speed = cam[kCamPtzSpeed];
  // A stored speed of 0 or above 100 becomes 100 in the camera record at once; the configuration
  // is saved later, when a speed key is used.
  if (speed < 1 || speed > 100) cam[kCamPtzSpeed] = static_cast<uint8_t>(speed = 100);
  const uint32_t brand = sd->brand_id;
  const bool big = big_model(sd->model_id);
  // First channel key that calls a preset: from 11, keys 11 to 16 give presets 1 to 6; from 9,
  // keys 9 to 16 give 1 to 8. 0 turns this off, as kLens16 uses keys 14 to 16 for the lens.
  const int first_preset = big ? (brand == 14 ? 0 : 11) : 9;
  const bool rs485_test = m.cur_node && strcmp(OptName(m.cur_node), "RS485 Test") == 0;

  DomeCall d;
  d.base.source = kSourceUi;
  d.base.cam = ch;
  d.base.two = 2;
  d.base.path = (brand == 2 || brand == 7) && (sd->model_id == 96 || sd->model_id == 104) ? 1 : 3;
  d.base.path_word = rd_be32(sd->pCfg->raw, kCfgRs485Set);
  // IP cameras take the last channels: with 16 in total and 4 of them IP, channel indexes 12 to 15
  // get the pointer.
  if (ch >= sd->total_chnr - sd->total_ipcam) d.base.ip_cam = sd->pCfg->raw + CFG_IpCamOff(ch);
  d.base.block[0] = rs485_test ? (brand == 14 ? 3 : 1) : cam[kCamDomeProtocol];
  d.base.block[1] = rs485_test ? 1 : cam[kCamDomeAddress];
  // Copied once base is complete; a field set later would be absent from these three records.
  d.press = d.release = d.cursor = d.base;

  const PlayMouse e = UI_TakeMouse(m);
  if (!rs485_test) {
    if (k.ch_pressed(0)) {
      open_preset_page(mon, sd, d);
      return 1;
    }
    if (brand == 14) {
      SetGuiStatusIcon(mon, 3, 5);
    } else if (k.ch_pressed(1)) {
      if (!g_hint_hidden)
        OsdClearScreen(mon, 3, 0, 0, 0, 0);
      else
        ShowDomeHintScreen(mon, static_cast<int>(brand));
      g_hint_hidden = !g_hint_hidden;
      // Back from the list menu with no key down in this poll or the last: the status line is
      // painted again, and the hint too unless it was hidden.
      status_line(mon, sd);
    } else if (k.n == RELEASE_KEYMAP && k.o == RELEASE_KEYMAP && m.prev_state.load() == &StateFunc_ListMenu) {
      if (!g_hint_hidden) ShowDomeHintScreen(mon, static_cast<int>(brand));
      status_line(mon, sd);
    }
    if (first_preset)
      for (int key = first_preset; key <= 16; ++key)
        if (k.ch_pressed(key - 1)) {
          d.press.block[kPresetNo] = key - first_preset + 1;
          d.send(kFuncPreset, d.press);
          return 1;
        }
  }

  if (change_speed(sd, k, &speed)) {
    cam[kCamPtzSpeed] = static_cast<uint8_t>(speed);
    ShowDomeHintScreen(mon, static_cast<int>(brand));
    OsdClearStatusSlot(mon, 0);
    OsdShowStateInfo(mon, UI_Msg(sd, kMsgDomeState), gOsdStateAttr, 0);
    OsdShowChInfo(mon, sd, nullptr);
    CFG_SaveCurrentConfig(sd->pCfg);
  }

  movement(k, speed, d);
  lens_keys(sd, k, d);
  // The stop goes before the move: if LEFT is let go and RIGHT pressed in one poll, the other
  // order would end with a stop of the new pan.
  if (d.moved_cursor) d.send(kFuncCursor, d.cursor);
  if (d.released) d.send(kFuncStop, d.release);
  if (d.pressed) d.send(kFuncMove, d.press);

  if (rs485_test && k.pressed(kKeyEnter)) {
    back_to_test(sd, mon);
    return 1;
  }
  if (!rs485_test) {
    // With both keys held the menu command goes out on each call; ENTER alone counts once per
    // press.
    if (k.held(kKeyEnter) && k.held(kKeyCall))
      d.send(kFuncMenu, d.base);
    else if (k.pressed(kKeyEnter) && !k.held(kKeyCall))
      d.send(kFuncAuto, d.base);
  }
  if (k.pressed(kKeyEsc) || k.pressed(kKeyDome) || e.right) return leave_dome(sd, mon, ch, d);
  return 0;
}

}  // namespace

void UI_InstallDomeState() { UI_StateRoutineOps()->routine[kStateDomeIdx] = dome_routine; }
