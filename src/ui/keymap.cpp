/*
 * Turns a keyboard code into a key map, hands the map to the board's command queue and renders
 * maps as text. A code first becomes an action in code_act, and DVR_KeyCodeToKeymap applies that
 * action to a released map according to the current monitor's mode. Maps are active low: a key
 * counts as pressed when its bit is clear, so pressing means masking bits off, and the formatter
 * looks for zeros. Channel keys have no fixed bits here; both directions take them from the
 * state's chkey_mask table. The status-report code goes through a replaceable operations table
 * instead of the map.
 */
#include "ui/keymap.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "board/board_event.h"
#include "board/sys_loading.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "ui/gui_presence.h"
#include "ui/ipcam_ops.h"
#include "ui/state_table.h"

namespace {

// Without the IP-camera layer there is no channel to ask.
int status_report_absent() { return 0; }
constexpr tUiIpcamOps kIpcamOps = {status_report_absent};
// Starts with a callable row, because the status-report key calls through it without a null check;
// whatever fills the row must keep it callable.
tUiIpcamOps g_ipcam = kIpcamOps;

// Word-0 keys from bit 0 up.
constexpr const char* kKeyNames[16] = {"ESC",  "UP",   "ENTER", "LEFT", "DOWN", "RIGHT", "COPY",  "DD",
                                       "DOME", "MODE", "SEQ",   "MENU", "CALL", "PB",    "PAUSE", "GOTO"};

// What a keyboard code does to the map.
enum class Act { Released, Char, CharChannel, CharVirt, Key, KeyChar, BrandKey, Fake, StatusReport };
// The meaning of arg depends on act: a channel number from 1, a Virt value, or the word-0 bit to
// clear; 0 where the action needs none.
struct CodeAct {
  Act act;
  uint32_t arg;  // channel key, Virt value or word-0 bit
};

// The switch takes the codes with a special role first, so '0' and the Q-Y and U-P rows never
// reach the plain character test below it. For example 'q' gives channel 11, 'u' gives Virt 3, 'a'
// is only a character and '$' gives Released.
CodeAct code_act(int code) {
  switch (code) {
    case '0': return {Act::CharChannel, 10};
    case 'Q': case 'q': return {Act::CharChannel, 11};
    case 'W': case 'w': return {Act::CharChannel, 12};
    case 'E': case 'e': return {Act::CharChannel, 13};
    case 'R': case 'r': return {Act::CharChannel, 14};
    case 'T': case 't': return {Act::CharChannel, 15};
    case 'Y': case 'y': return {Act::CharChannel, 16};
    case 'U': case 'u': return {Act::CharVirt, 3};
    case 'I': case 'i': return {Act::CharVirt, 4};
    case 'O': case 'o': return {Act::CharVirt, 5};
    case 'P': case 'p': return {Act::CharVirt, 6};
    case 128: return {Act::Key, kKeyEsc};
    case 130: return {Act::Key, kKeyEnter};
    case 137: return {Act::Key, kKeyUp};
    case 138: return {Act::Key, kKeyLeft};
    case 139: return {Act::Key, kKeyRight};
    case 141: return {Act::Key, kKeyDown};
    case 144: return {Act::Key, kKeyDome};
    case 145: return {Act::Key, kKeyCall};
    case 146: return {Act::Key, kKeyMode};
    case 147: return {Act::Key, kKeyPb};
    case 148: return {Act::Key, kKeySeq};
    case 149: return {Act::Key, kKeyPause};
    case 150: return {Act::KeyChar, kKeyMenu};
    case 151: return {Act::KeyChar, kKeyGoto};
    case 154: return {Act::BrandKey, kKeyCopy};
    case 155: return {Act::BrandKey, kKeyDd};
    case 143: return {Act::Fake, 0};
    case 156: return {Act::StatusReport, 0};
    case 129: case 136: case 140: case 142: return {Act::Char, 0};
    default: break;
  }
  if (code >= '1' && code <= '9') return {Act::CharChannel, static_cast<uint32_t>(code - '0')};
  // Letters, digits and the punctuation the on-screen keyboard knows are
  // characters; the other printable codes give nothing.
  if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || code == '@' || code == '_' ||
      code == '=' || (code >= '!' && code <= '#') || (code >= '*' && code <= '.'))
    return {Act::Char, 0};
  return {Act::Released, 0};
}

// Brands whose keyboards carry COPY and DD.
bool brand_has_copy_dd(uint32_t brand) { return brand == 2 || brand == 7 || brand == 14; }

// The buffer is terminated before the call, and a newline is added only when the text lacks one,
// so the closing "==" starts its own line even for an empty text.
void print_load_text() {
  char text[512];
  text[0] = '\0';
  SYSLOADING_GetLoadingText(1, text, sizeof(text));
  const size_t n = strlen(text);
  printf("==\n%s%s==\n", text, n && text[n - 1] == '\n' ? "" : "\n");
  fflush(stdout);
}

}  // namespace

tUiIpcamOps* UI_IpcamOps() { return &g_ipcam; }
// Copies the defaults into the same object, so pointers already obtained from UI_IpcamOps stay
// valid and see the reset rows.
void UI_ResetIpcamOps() { g_ipcam = kIpcamOps; }

// A null name ends the loop at once and gives 0. The result is the plain bit, which has to be
// cleared in a map to mean pressed: "enter" gives 1 << 2.
uint32_t KM_KeyByName(const char* name) {
  for (int b = 0; name && b < 16; ++b)
    if (!strcasecmp(name, kKeyNames[b])) return 1u << b;
  return 0;
}

// Needs an exact match, so zero or a combination of two bits gives null.
const char* KM_KeyName(uint32_t bit) {
  for (int b = 0; b < 16; ++b)
    if (bit == 1u << b) return kKeyNames[b];
  return nullptr;
}

void DVR_KeyCodeToKeymap(StateDesc* sd, int code, int pressed) {
  Keymap map = RELEASE_KEYMAP;
  // A monitor index out of range falls back to 0, since it indexes mon[] below.
  const int mon = sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0;
  bool keys = true, chars = false;
  if (DVR_IsGuiMode(mon, kGuiConfigured)) {
    chars = true;
  } else if (sd->mon[mon].cur_state.load() == &StateFunc_VirtKb) {
    keys = false;
    chars = true;
  }
  if (pressed && code >= 33 && code <= 156) {
    const CodeAct a = code_act(code);
    // Does nothing unless the mode takes characters, so the cases can call it unconditionally. The
    // old character field is cleared before the code is ORed in; otherwise the set bits of the
    // released map would swallow it.
    auto put_char = [&] {
      if (!chars) return;
      map.w1 = (map.w1 & ~kKm1CharMask) | static_cast<uint32_t>(code) << kKm1CharShift;
      map.w1 &= ~kKm1KbCode;
    };
    switch (a.act) {
      case Act::Released:
        break;
      case Act::Char:
        put_char();
        break;
      case Act::CharChannel:
        put_char();
        if (keys) {
          // Channel numbers start at 1 and the table at 0: '0' is channel 10 and uses entry 9. A
          // channel may have bits in either word, so both are masked.
          const Keymap m = sd->chkey_mask[a.arg - 1];
          map.w0 &= ~m.w0;
          map.w1 &= ~m.w1 & ~kKm1KbCode;
        }
        break;
      case Act::CharVirt:
        put_char();
        if (keys) map.w1 = (map.w1 & ~kKm1VirtMask) | a.arg << kKm1VirtShift;
        break;
      // Unlike the channel and Virt cases, this ignores the keys flag, so ESC, ENTER and the
      // arrows also work in the on-screen keyboard's state.
      case Act::Key:
        map.w0 &= ~a.arg;
        map.w1 &= ~kKm1KbCode;
        break;
      case Act::KeyChar:
        map.w0 &= ~a.arg;
        map.w1 &= ~kKm1KbCode;
        put_char();
        break;
      case Act::BrandKey:
        if (brand_has_copy_dd(sd->brand_id)) {
          map.w0 &= ~a.arg;
          map.w1 &= ~kKm1KbCode;
        }
        break;
      case Act::Fake:
        map = FAKE_KEYIN_KEYMAP;
        print_load_text();
        break;
      case Act::StatusReport:
        // The map is left released and is still queued below.
        g_ipcam.RTSP_RequestStatusReport();
        break;
    }
  }
  DVR_PutKeymap(sd, map);
}

int DVR_PutKeymap(StateDesc* sd, Keymap map) {
  const uint64_t v = KM_ToU64(map);
  return DVR_QueueBoardCmd(sd, &v);
}

int DVR_FormatKeymap(const char* tag, Keymap map, char* out, size_t size) {
  // Without room for even the terminator nothing is written; the 0 returned equals that of an
  // unknown map.
  if (!out || size == 0) return 0;
  if (!tag) tag = "";
  // The two whole-map values are tested before any bits and return 1, so DVR_PrintKeymap does not
  // dump them as unknown.
  if (map == RELEASE_KEYMAP) {
    snprintf(out, size, "%s - RELEASE_KEYMAP\n", tag);
    return 1;
  }
  if (map == FAKE_KEYIN_KEYMAP) {
    snprintf(out, size, "%s - FAKE_KEYIN_KEYMAP\n", tag);
    return 1;
  }
  int named = 0;
  size_t len = 0;
  // snprintf returns the length it wanted, so len can pass size once the line is cut; the check
  // then stops size - len from wrapping. Keys that no longer fit are still counted in named.
  auto add = [&](const char* fmt, auto... args) {
    if (len >= size) return;
    const int n = snprintf(out + len, size - len, fmt, args...);
    if (n > 0) len += static_cast<size_t>(n);
  };
  add("%s - Key Pressed :", tag);
  const StateDesc* sd = DVR_GetStateDesc();
  for (int k = 0; k < 16; ++k) {
    const Keymap m = sd->chkey_mask[k];
    // An empty mask would match every map, so it is skipped. The channel is named only when all
    // bits of its mask are clear in both words.
    if ((m.w0 | m.w1) && !(map.w0 & m.w0) && !(map.w1 & m.w1)) {
      add(" [CH%02d]", k + 1);
      ++named;
    }
  }
  for (int b = 15; b >= 0; --b)
    if (!(map.w0 & (1u << b))) {
      add(" [%s]", kKeyNames[b]);
      ++named;
    }
  const struct {
    uint32_t bit;
    const char* name;
  } flags[] = {{kKm1Lock, " [lock]"}, {kKm1Fake, " [fake]"}, {kKm1Gui, " [gui]"}};
  for (const auto& f : flags)
    if (!(map.w1 & f.bit)) {
      add("%s", f.name);
      ++named;
    }
  // Each field idles at its highest value, given as none, and is printed only below it: Virt 3
  // gives " [Virt:0x3]", Virt 15 gives nothing.
  const struct {
    uint32_t value, none;
    const char* fmt;
  } fields[] = {{KM_Virt(map), 15, " [Virt:0x%X]"},
                {KM_Dial(map), 3, " [dial:0x%X]"},
                {KM_Shuttle(map), 15, " [shuttle:0x%X]"},
                {KM_Irda(map), 255, " [irda:0x%X]"}};
  for (const auto& f : fields)
    if (f.value < f.none) {
      add(f.fmt, f.value);
      ++named;
    }
  add("%s", "\n");
  return named;
}

void DVR_PrintKeymap(const char* tag, Keymap map) {
  char line[512];
  const int named = DVR_FormatKeymap(tag, map, line, sizeof(line));
  COM_DBG("%s", line);
  if (named == 0) COM_HexDump("Unknown Keymap", &map, sizeof(map));
}
