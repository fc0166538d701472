// Board console commands of the stand-in FPGA: what the panel shows (LEDs),
// what the board drives (relays, buzzer, external output, RS-485 line,
// watchdog, PTZ frames) and the keys, dial and shuttle a person works.
#include "sim/fpga_console.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/fpga.h"
#include "sim/board.h"
#include "sim/fpga_device.h"

namespace {

// Keeps the low byte only, so 0x123 prints as 0x23.
std::string hex2(unsigned v) {
  char b[8];
  snprintf(b, sizeof(b), "0x%02X", v & 0xFF);
  return b;
}

std::string upper(std::string s) {
  // The cast matters: toupper is undefined for negative values other than EOF, which a signed char
  // can hold.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// --- LEDs --------------------------------------------------------------------

std::string led_name(int n) {
  // Indexed by LED number without a check, so callers must pass 0 to 31. Null entries fall through
  // to the channel lookup and then to a plain number.
  static const char* const kNames[32] = {
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "REC",    "STATUS",
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  nullptr,
      "PLAY",  "CALL",  "MENU",  "SEQ",   "MODE",  "DOME",  nullptr,  nullptr,
      "COPY",  nullptr, nullptr, "ERROR", "INTERCOM", "DD", "SEARCH", "FREEZE"};
  if (kNames[n]) return kNames[n];
  // Channels count from 0 in the lookup and from 1 in the name, so channel 0's LED is shown as
  // CH1.
  for (int ch = 0; ch < 16; ++ch)
    if (fpga_ch_led(ch) == n) return "CH" + std::to_string(ch + 1);
  return "LED" + std::to_string(n);
}

int led_by_word(const std::string& w) {
  long n;
  // A number is tried first, then the names in any letter case: both "6" and "rec" give 6. A
  // number beyond 31 matches no name and ends as -1.
  if (SIM_ParseNumber(w, 0, 31, &n)) return static_cast<int>(n);
  for (int i = 0; i < 32; ++i)
    if (led_name(i) == upper(w)) return i;
  return -1;
}

int cmd_led(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  // Read once, so all lines of a listing show the same moment. Like the other handlers here, this
  // one returns 0 with its answer, or -1 after a reply starting with ERR.
  const uint32_t regs = SIM_FpgaLeds();
  auto line = [&](int n) {
    // With only bit 6 cleared, the listing has "6 REC on" and all others off.
    const bool lit = !(regs >> n & 1);  // a cleared bit lights its LED
    reply->push_back(std::to_string(n) + " " + led_name(n) + " " + (lit ? "on" : "off"));
  };
  if (args.size() < 2) {
    for (int n = 0; n < 32; ++n) line(n);
    return 0;
  }
  const int n = led_by_word(args[1]);
  if (n < 0) {
    reply->push_back("ERR no LED " + args[1]);
    return -1;
  }
  line(n);
  return 0;
}

// --- outputs -------------------------------------------------------------------

int cmd_relay(const std::vector<std::string>&, std::vector<std::string>* reply) {
  // Bits 0 to 2 are relays 1 to 3: a register of 0x05 gives "relays 1 0 1". The whole byte is
  // shown as well, since the other bits have no line of their own.
  const uint8_t r = SIM_FpgaReg(0, 0x23);
  reply->push_back("register " + hex2(r));
  reply->push_back("relays " + std::to_string(r & 1) + " " + std::to_string(r >> 1 & 1) + " " +
                   std::to_string(r >> 2 & 1));
  return 0;
}

int cmd_buzzer(const std::vector<std::string>&, std::vector<std::string>* reply) {
  // Bit 7 of register 17 (decimal, unlike the hex numbers nearby). The same register holds the
  // RS-485 direction in bit 3, so each command masks its own bit.
  reply->push_back(SIM_FpgaReg(0, 17) & 0x80 ? "on" : "off");
  return 0;
}

int cmd_extout(const std::vector<std::string>&, std::vector<std::string>* reply) {
  reply->push_back(hex2(SIM_FpgaReg(0, 0x50)));
  return 0;
}

std::string frame_text(const SimLineEvent& e) {
  // The second number is the byte count: two bytes A1 02 for target 1 give "target 1 2 0xA1 0x02".
  std::string s = "target " + std::to_string(e.target) + " " + std::to_string(e.bytes.size());
  for (uint8_t b : e.bytes) s += ' ' + hex2(b);
  return s;
}

int cmd_rs485(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  if (args.size() < 2) {
    // Without an argument the current direction comes from the register, not from the log, so it
    // is still right after a clear.
    reply->push_back(SIM_FpgaReg(0, 17) & 0x08 ? "transmit" : "receive");
    return 0;
  }
  if (args[1] == "clear") {
    SIM_FpgaClearLineLog();
    reply->push_back("cleared");
    return 0;
  }
  if (args[1] != "log") {
    reply->push_back("ERR usage: rs485 [log|clear]");
    return -1;
  }
  // In order, with the monotonic ns: "<ns> dir transmit|receive" or "<ns> ptz target ...".
  for (const SimLineEvent& e : SIM_FpgaLineLog()) {
    const std::string t = std::to_string(e.mono_ns);
    // Kind 'd' is a direction change; any other kind is printed as a frame.
    reply->push_back(e.kind == 'd' ? t + " dir " + (e.transmit ? "transmit" : "receive")
                                   : t + " ptz " + frame_text(e));
  }
  if (reply->empty()) reply->push_back("none");
  return 0;
}

int cmd_ptz(const std::vector<std::string>&, std::vector<std::string>* reply) {
  // The same log as rs485 uses, so "rs485 clear" empties this list too. Direction changes are
  // skipped and no times are shown.
  for (const SimLineEvent& e : SIM_FpgaLineLog())
    if (e.kind == 'p') reply->push_back(frame_text(e));
  if (reply->empty()) reply->push_back("none");
  return 0;
}

int cmd_watchdog(const std::vector<std::string>&, std::vector<std::string>* reply) {
  const SimWatchdog w = SIM_FpgaWatchdog();
  std::string s = std::string(w.on ? "on" : "off") + " timeout " + std::to_string(w.timeout);
  // The time left is shown only while the watchdog runs, so a reader of this line must not count
  // on fixed word positions.
  if (w.on) s += " left_ms " + std::to_string(w.left_ms);
  s += " rearms " + std::to_string(w.rearms) + " bites " + std::to_string(w.bites);
  reply->push_back(s);
  return 0;
}

// --- keys ------------------------------------------------------------------------

// A key by its key-map name (bit b of word 0 is register 0x30 + 3 - b/8, bit
// b%8) or as "<register>.<bit>"; false when neither.
bool key_by_word(const std::string& w, int* reg, int* bit) {
  // The position in this table is the bit number b. MENU is 11, which gives register 0x30 + 3 - 1
  // = 0x32, bit 3.
  static const char* const kWord0[16] = {"ESC",  "UP",  "ENTER", "LEFT", "DOWN", "RIGHT", "COPY",  "DD",
                                         "DOME", "MODE", "SEQ", "MENU", "CALL", "PB",    "PAUSE", "GOTO"};
  const std::string u = upper(w);
  int b = -1;
  for (int i = 0; i < 16; ++i)
    if (u == kWord0[i]) b = i;
  long ch;
  // The CH prefix is optional, so "5" and "ch5" are the same key.
  const std::string num = u.rfind("CH", 0) == 0 ? u.substr(2) : u;
  // Channels 1 to 8 are bits 24 to 31 and channels 9 to 16 are bits 16 to 23. CH1 becomes register
  // 0x30 bit 0, and CH9 register 0x31 bit 0.
  if (b < 0 && SIM_ParseNumber(num, 1, 16, &ch)) b = ch <= 8 ? 23 + static_cast<int>(ch) : 7 + static_cast<int>(ch);
  if (b >= 0) {
    *reg = 0x30 + 3 - b / 8;
    *bit = b % 8;
    return true;
  }
  // Names reach registers 0x30 to 0x33 only; 0x34 needs this form.
  const size_t dot = w.find('.');
  if (dot == std::string::npos) return false;
  const std::string r = w.substr(0, dot);
  char* end = nullptr;
  // Base 0 takes hex and decimal alike: "0x30.2" and "48.2" are the same key. The end pointer
  // catches trailing characters, as in "0x30z.2".
  const long rv = strtol(r.c_str(), &end, 0);
  long bv;
  if (r.empty() || !end || *end || rv < 0x30 || rv > 0x34 || !SIM_ParseNumber(w.substr(dot + 1), 0, 7, &bv))
    return false;
  *reg = static_cast<int>(rv);
  *bit = static_cast<int>(bv);
  return true;
}

constexpr int kPressScans = 5;  // long enough for the three-read debounce

int cmd_key(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  const std::string verb = args.size() > 1 ? args[1] : "";
  // The argument count must match exactly; a missing or extra word ends at the usage reply.
  if ((verb == "press" || verb == "hold" || verb == "release") && args.size() == 3) {
    int reg, bit;
    if (!key_by_word(args[2], &reg, &bit)) {
      reply->push_back("ERR no key " + args[2]);
      return -1;
    }
    // A press is given a fixed number of scans, while hold sets the key down and release lets it
    // up.
    if (verb == "press")
      SIM_FpgaKeyPress(reg, bit, kPressScans);
    else
      SIM_FpgaKeyHold(reg, bit, verb == "hold");
    // Echoes the resolved position, not the word typed: "panel press menu" answers "press 0x32.3".
    reply->push_back(verb + " " + hex2(static_cast<unsigned>(reg)) + "." + std::to_string(bit));
    return 0;
  }
  long n;
  // A dial value outside -1000 to 1000 moves nothing and falls through to the usage reply.
  if (verb == "dial" && args.size() == 3 && SIM_ParseNumber(args[2], -1000, 1000, &n)) {
    SIM_FpgaMoveDial(static_cast<int>(n));
    reply->push_back("dial " + std::to_string(n));
    return 0;
  }
  if (verb == "shuttle" && args.size() == 3) {
    // Only 0x41 is cleared; 0x40 keeps the last code.
    if (args[2] == "off") {
      SIM_FpgaSetInput(0x41, 0);
    } else if (SIM_ParseNumber(args[2], 0, 255, &n)) {
      // The low seven bits go to 0x40; 0x41 gets bit 0 set, plus bit 1 when the code has bit 7.
      // Code 200 (0xC8) becomes 0x48 and 3, code 5 becomes 5 and 1. From off, bit 0 rises only
      // once the code is in place.
      SIM_FpgaSetInput(0x40, static_cast<uint8_t>(n & 0x7F));
      SIM_FpgaSetInput(0x41, static_cast<uint8_t>(1 | (n & 0x80 ? 2 : 0)));
    } else {
      reply->push_back("ERR usage: panel shuttle <0-255>|off");
      return -1;
    }
    reply->push_back("shuttle " + args[2]);
    return 0;
  }
  reply->push_back("ERR usage: panel press|hold|release <name|reg.bit> | panel dial <n> | panel shuttle <code>|off");
  return -1;
}

}  // namespace

// One call is enough for the whole set: the last two lines add the screen and board event commands
// as well.
void SIM_RegisterFpgaCommands() {
  SIM_RegisterCommand("led", "front-panel LEDs: led [n|name]", cmd_led);
  SIM_RegisterCommand("relay", "relay outputs: register and relays 1-3", cmd_relay);
  SIM_RegisterCommand("buzzer", "buzzer on or off", cmd_buzzer);
  SIM_RegisterCommand("extout", "external output byte", cmd_extout);
  SIM_RegisterCommand("rs485", "RS-485 direction | log (direction changes and PTZ frames, monotonic ns) | clear",
                      cmd_rs485);
  SIM_RegisterCommand("ptz", "PTZ frames sent: target, length, bytes", cmd_ptz);
  SIM_RegisterCommand("watchdog", "FPGA watchdog: on/off, time-out, re-arms, bites", cmd_watchdog);
  SIM_RegisterCommand("panel",
                      "panel keys: press|hold|release <name|reg.bit>, dial <n>, shuttle <code>|off", cmd_key);
  SIM_RegisterFpgaScreenCommands();
  SIM_RegisterBoardEventCommands();
}
