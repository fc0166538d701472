// The factory test program's interactive tests: the front panel's keys and
// LEDs (41) and the audio box's clips (44). Both hand the monitor back to
// the test program with its cursor on the next test.
#include "menu/factory_states.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>

#include "board/audio_route.h"
#include "board/fpga.h"
#include "common/debug_print.h"
#include "common/file_copy.h"
#include "common/menu_options.h"
#include "common/state/keymap.h"
#include "common/state/state_desc.h"
#include "common/state/state_ids.h"
#include "core/audio_path.h"
#include "core/buzzer.h"
#include "hal/root_path.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/play_keys.h"
#include "ui/state_table.h"

namespace {

constexpr const char* kClipDir = "/mtd0/digital_deterrent";
constexpr int kClips = 16;
constexpr int kEnterHoldMax = 20;
constexpr int kPanelKeys = 32;

// The test is over: its page's parent shows again, the cursor on the next test.
void back_to_test_menu(MonDesc& m) {
  OptDesc* item = m.cur_node;
  OptDesc* parent = item ? item->parent : nullptr;
  if (parent) {
    m.cur_node = parent;
    if (item->next && item->next != parent->p.child_head) parent->p.cursor = item->next;
  }
  m.prev_state = m.cur_state;
  m.cur_state = &StateFunc_Test;
}

// --- Front panel ------------------------------------------------------------

struct Panel {
  uint32_t untested = 0xFFFFFFFFu;  // key word 0: a cleared bit is a tested key
  int enter_held = 0;
  int shuttle = 8;    // the lit place of the shuttle row; 8 is the ring at rest
  uint8_t dial = 0;   // five bits, filled and emptied by the dial's steps
} g_panel;

constexpr int kShuttleCells = 16, kDialCells = 5;
// The shuttle ring's field (key word 1) as a place on its row.
constexpr uint8_t kShuttlePlace[16] = {2, 13, 1, 14, 3, 12, 0, 15, 5, 10, 6, 9, 4, 11, 7, 8};
constexpr uint32_t kShuttleRest = 15, kDialRest = 3;
constexpr uint32_t kVirtCall = 1, kVirtDd = 2;

// Keys of key word 0 the unit has: the channel keys its model carries, then
// the function keys (COPY and DD only where the model or brand has them).
bool copy_model(const StateDesc* sd) {
  const uint32_t m = sd->model_id;
  return m == 6 || m == 8 || m == 9 || m == 0x80;
}

bool two_or_seven(const StateDesc* sd) { return sd->brand_id == 2 || sd->brand_id == 7; }

int channel_keys(const StateDesc* sd) {
  const uint32_t m = sd->model_id;
  if (m == 6 || m == 8 || m == 0x80) return 16;
  if (m == 0x60 || m == 0x68) return two_or_seven(sd) ? sd->total_chnr : 16;
  return sd->total_chnr;
}

uint32_t present_keys(const StateDesc* sd) {
  uint32_t keys = kKeyEsc | kKeyUp | kKeyEnter | kKeyLeft | kKeyDown | kKeyRight | kKeyDome | kKeyMode | kKeySeq |
                  kKeyMenu | kKeyPb | kKeyPause | kKeyGoto;
  const uint32_t b = sd->brand_id;
  // The models with a COPY key have no CALL key.
  if (!copy_model(sd)) keys |= kKeyCall;
  if (copy_model(sd) || two_or_seven(sd) || b == 14) keys |= kKeyCopy;
  if (b == 14) keys |= kKeyDd;
  const int n = channel_keys(sd);
  for (int ch = 0; ch < n && ch < 16; ++ch) keys |= KM_ChannelMask(ch + 1).w0;
  return keys;
}

// The panel's keys as this unit's panel sends them: brands 2 and 7 send DD
// for their COPY position, brand 14 sends CALL and DD as codes of key word 1.
Keymap translate(Keymap k, const StateDesc* sd) {
  if (two_or_seven(sd) && !(k.w0 & kKeyDd)) k.w0 = (k.w0 | kKeyDd) & ~kKeyCopy;
  if (sd->brand_id == 14) {
    const uint32_t code = KM_Virt(k);
    if (code == kVirtCall) k.w0 &= ~kKeyCall;
    if (code == kVirtDd) k.w0 &= ~kKeyDd;
    if (code == kVirtCall || code == kVirtDd) k.w1 |= kKm1VirtMask;
  }
  return k;
}

// The tested count the unit must reach with every key pressed once.
int panel_score(const StateDesc* sd, uint32_t untested, bool call_pressed) {
  int score = std::popcount(~untested) - channel_keys(sd) + 16;
  const uint32_t b = sd->brand_id;
  if (copy_model(sd))
    score += call_pressed ? 0 : 1;
  else if (two_or_seven(sd))
    score += 1;
  else if (b != 14)
    score += 2;
  return score;
}

const char* key_label(const StateDesc* sd, int bit) {
  static const char* const kLabels[16] = {" ESC ",  " ^ ",    " ENTER ", " < ",   " \x60 ", " > ",
                                          " COPY ", " RW ",   " DOME ",  " MODE ", " SEQ ",   " MENU ",
                                          " CALL ", " PLAY ", " FREEZE ", " SEARCH "};
  const uint32_t b = sd->brand_id;
  if (bit == 6 && !copy_model(sd)) return b == 14 ? " ARCH " : " DD ";
  if (bit == 12 && b == 14) return " FF ";
  if (bit == 13 && b == 14) return " LIVE ";
  return bit < 16 ? kLabels[bit] : "";
}

// The LED beside a key, lit once the key is tested.
void key_led(int mon, const StateDesc* sd, uint32_t key, bool tested) {
  const int on = tested ? 1 : 0;
  switch (key) {
    case kKeyDome: fpga_set_led_dome(mon, on); break;
    case kKeyMode: fpga_set_led_mode(mon, on); break;
    case kKeySeq: fpga_set_led_seq(mon, on); break;
    case kKeyMenu: fpga_set_led_menu(mon, on); break;
    case kKeyCall: fpga_set_led_call(mon, on); break;
    case kKeyPb: fpga_set_led_play(mon, on); break;
    case kKeyPause: fpga_set_led_freeze(mon, on); break;
    case kKeyGoto: fpga_set_led_search(mon, on); break;
    case kKeyEnter: fpga_set_led_enter(mon, on); break;
    case kKeyCopy:
      fpga_set_led_copy(mon, on);
      fpga_set_led_dd(mon, on);
      break;
    case kKeyDd:
      if (sd->brand_id == 14) fpga_set_led_dd(mon, on);
      break;
    default:
      for (int ch = 0; ch < 16; ++ch)
        if (KM_ChannelMask(ch + 1).w0 == key) fpga_set_led_ch(mon, ch, on, 1);
  }
}

void put_text(int mon, int col, int row, uint8_t attr, const char* text) {
  OsdCell cells[32];
  int n = 0;
  for (; n < 32 && text[n]; ++n) cells[n] = {attr, static_cast<uint8_t>(text[n])};
  OsdPush(mon, cells, n, col, row);
}

// A row of cells, lit where the mask has a bit.
void put_bits(int mon, int col, int row, uint32_t lit, int n) {
  OsdCell cells[kShuttleCells];
  for (int i = 0; i < n; ++i) cells[i] = (lit >> i & 1) ? OsdCell{14, '*'} : OsdCell{2, '-'};
  OsdPush(mon, cells, n, col, row);
}

void draw_panel(int mon, const StateDesc* sd) {
  const uint32_t keys = present_keys(sd);
  int n = 0;
  for (int bit = 0; bit < kPanelKeys; ++bit) {
    const uint32_t k = 1u << bit;
    if (!(keys & k)) continue;
    const bool tested = !(g_panel.untested & k);
    char label[16];  // one text cell row
    snprintf(label, sizeof label, "%s", key_label(sd, bit));
    for (int ch = 0; ch < 16; ++ch)
      if (KM_ChannelMask(ch + 1).w0 == k) snprintf(label, sizeof label, " CH%02d ", ch + 1);
    key_led(mon, sd, k, tested);
    put_text(mon, 4 + 10 * (n % 4), 4 + 2 * (n / 4), tested || sd->ui_style == 3 ? 14 : 2, label);
    ++n;
  }
  const int row = 4 + 2 * ((n + 3) / 4);
  put_text(mon, 4, row, 2, " SHUTTLE ");
  put_bits(mon, 14, row, 1u << g_panel.shuttle, kShuttleCells);
  put_text(mon, 4, row + 2, 2, " DIAL ");
  put_bits(mon, 14, row + 2, g_panel.dial, kDialCells);
}

// One dial step: one way empties the highest lit cell, the other lights the lowest dark one.
void dial_step(uint32_t field) {
  if (field == 1) {
    for (int b = kDialCells - 1; b >= 0; --b)
      if (g_panel.dial >> b & 1) {
        g_panel.dial &= static_cast<uint8_t>(~(1u << b));
        return;
      }
  } else if (field == 2) {
    for (int b = 0; b < kDialCells; ++b)
      if (!(g_panel.dial >> b & 1)) {
        g_panel.dial |= static_cast<uint8_t>(1u << b);
        return;
      }
  }
}

void panel_done(int mon, StateDesc* sd) {
  g_panel = Panel{};
  back_to_test_menu(sd->mon[mon]);
  fpga_set_leds_all(1);
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
}

int32_t front_panel_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  const Keymap n = translate(KM_FromU64(now), sd), o = translate(KM_FromU64(before), sd);
  PlayKeys k(KM_ToU64(n), KM_ToU64(o), sd);
  const uint32_t shuttle = KM_Shuttle(n), dial = KM_Dial(n);
  if (~n.w0 == 0 && shuttle == kShuttleRest && dial == kDialRest) return 0;
  DVR_KeyBeep();
  OsdShowTestMsg(mon, "%s", "Front Panel Test");
  if (k.held(kKeyEnter)) {
    ++g_panel.enter_held;
    if (k.held_before(kKeyEnter) && g_panel.enter_held > kEnterHoldMax) {
      panel_done(mon, sd);
      return 1;
    }
  }
  if (k.pressed(kKeyEnter)) {
    if (g_panel.untested & kKeyEnter) {
      g_panel.untested &= ~kKeyEnter;  // the first ENTER only marks the key
    } else {
      const int score = panel_score(sd, g_panel.untested, !(g_panel.untested & kKeyCall));
      if (score == 32) {
        panel_done(mon, sd);
        return 1;
      }
      g_panel.enter_held = 0;
      g_panel.untested |= kKeyEnter;
      fpga_set_led_enter(mon, 0);
      OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "ERROR: Keys Lost!(%d/%d)", 32, score);
    }
  } else {
    for (int bit = 0; bit < kPanelKeys; ++bit) {
      const uint32_t key = 1u << bit;
      if (key != kKeyEnter && k.pressed(key)) g_panel.untested ^= key;
    }
  }
  g_panel.shuttle = kShuttlePlace[shuttle & 0xF];
  dial_step(dial);
  draw_panel(mon, sd);
  return 99;
}

// --- Audio box --------------------------------------------------------------

// Everything in the clip folder goes, as the test found it empty.
void remove_clips() {
  DIR* dir = ROOT_Opendir(kClipDir);
  if (!dir) return;
  const int fd = dirfd(dir);
  while (const struct dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlinkat(fd, e->d_name, 0);
  closedir(dir);
}

int32_t audio_box_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  for (int ch = 0; ch < UI_KeyedChannels(sd); ++ch) {
    if (!k.ch_pressed(ch)) continue;
    DVR_KeyBeep();
    DVR_SetDeterrentMode(1);
    DVR_PlayDeterrentClip(ch, 2, ch + 1);
    UI_SetAudioRoute(sd, kAudioBoxTest, ch);
    OsdShowTestMsg(mon, "%s", "Audio Box Test");
    OsdShowMessageBox(mon, 1, 3, 0x40000, 0, "Press channel key to test\nChannel %02d", ch + 1);
    return 99;
  }
  if (!k.pressed(kKeyEsc) && !k.pressed(kKeyEnter) && !k.pressed(kKeyDd)) return 0;
  DVR_KeyBeep();
  back_to_test_menu(sd->mon[mon]);
  DVR_PlayDeterrentClip(sd->total_chnr, 0, 0);
  DVR_SetDeterrentMode(0);
  sd->audio_box_test = 0;
  UI_AudioByLayout(sd, mon, false);
  fpga_set_led_dd(mon, 0);
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
  remove_clips();
  return 1;
}

}  // namespace

int MENU_FrontPanelTestEnter(int mon, StateDesc* sd) {
  g_panel = Panel{};
  fpga_set_leds_all(0);
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
  OsdShowTestMsg(mon, "%s", "Front Panel Test");
  draw_panel(mon, sd);
  return 99;
}

int MENU_AudioBoxTestEnter(int mon, StateDesc* sd) {
  ROOT_Mkdir(kClipDir, 0755);
  for (int i = 1; i <= kClips; ++i) {
    char src[64], dst[96];
    snprintf(src, sizeof src, "/audio/%02d.adpcm", i);
    snprintf(dst, sizeof dst, "%s/deterrent_%02d.adpcm", kClipDir, i);
    if (copy_move_file(src, dst, 0) != 0) COM_DBG("copy %s to %s failed\n", src, dst);
  }
  sd->audio_box_test = 1;
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
  OsdShowTestMsg(mon, "%s", "Audio Box Test");
  OsdShowMessageBox(mon, 1, 3, 0x40000, 0, "%s", "Press channel key to test\n");
  return 99;
}

void MENU_InstallFactoryStates() {
  KeyRoutine* row = UI_StateRoutineOps()->routine;
  row[kStateFrontPanelTestIdx] = front_panel_routine;
  row[kStateAudioBoxTestIdx] = audio_box_routine;
}
