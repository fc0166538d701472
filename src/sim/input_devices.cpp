/*
 * Simulates a USB keyboard, mouse and touch panel behind /dev/input/event* and /dev/input/mice.
 * Each open stores its peer socket in one shared object, and the SIM_ functions, also reached
 * through the key and mouse commands, send input events or PS/2 packets to those sockets. Plugging
 * and unplugging change the device map and rewrite the list file that announces it. One mutex
 * guards the shared state, and functions ending in _locked need it held. SIM_RegisterInputDevices
 * must run before the paths can be opened.
 */
#include "sim/input_devices.h"

#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "common/clock.h"
#include "hal/hal.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/key_console.h"

namespace {

constexpr const char* kInputList = "/proc/bus/input/devices";

// Created in event_open and deleted in event_close; the sets that hold its pointer do not own it.
// The number is kept here so that opens can still be counted after their device is gone.
struct EventOpen {
  int peer;
  int event_no;
};

struct Device {
  std::string kind;
  int handler_no;  // mouseN / tsN
  uint8_t leds = 0;
  // Key repeat as the kernel orders it: the delay before the first repeat, then the period, both
  // in milliseconds.
  unsigned rep[2] = {250, 33};
  std::set<EventOpen*> opens;
};

// The protocol state is held for each open, so one reader that switches to wheel mode does not
// change the packets of another.
struct MiceOpen {
  int peer;
  int arg_of = 0;  // the command whose argument byte comes next
  // The last three sample rates set, oldest first.
  uint8_t rates[3] = {};
  bool wheel = false;
};

struct Input {
  std::mutex mu;
  std::map<int, Device> devices;  // by event number
  std::set<EventOpen*> event_opens;  // every open, also of unplugged devices, until closed
  std::set<MiceOpen*> mice;
  // Bit 0 is left, bit 1 right and bit 2 middle, which is the layout of the first PS/2 packet
  // byte, so it can be merged in as it is.
  uint8_t buttons = 0;
  // Bytes from all opens of the mice device in the order taken, until SIM_MouseClearLog.
  std::vector<uint8_t> sent;
  int disables = 0;
};

Input& in() {
  static Input* i = new Input;  // the hal may call in at exit
  return *i;
}

// Callers hold the mutex, so the send must not block on a full socket. MSG_NOSIGNAL keeps a closed
// peer from raising SIGPIPE, which would by default end the process.
void send_to(int peer, const void* data, size_t len) {
  ssize_t n = send(peer, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)n;  // a reader that does not read loses input, as on the board
}

// Writes one entry in the form of the kernel's list, closed by the blank line that separates
// devices. The port in Phys is the event number plus one and must agree with what event_ioctl
// returns for EVIOCGPHYS.
std::string device_block(int event_no, const Device& d) {
  const char* name = d.kind == "kbd" ? "USB Keyboard" : d.kind == "mouse" ? "USB Optical Mouse" : "USB TOUCH PANEL";
  char handlers[64];
  if (d.kind == "kbd")
    snprintf(handlers, sizeof(handlers), "kbd event%d", event_no);
  else
    snprintf(handlers, sizeof(handlers), "%s%d event%d", d.kind == "mouse" ? "mouse" : "ts", d.handler_no, event_no);
  char block[512];
  snprintf(block, sizeof(block),
           "I: Bus=0003 Vendor=04d9 Product=%04x Version=0110\n"
           "N: Name=\"%s\"\n"
           "P: Phys=usb-fsl-ehci-1.%d\n"
           "S: Sysfs=/class/input/input%d\n"
           "U: Uniq=\n"
           "H: Handlers=%s \n"
           "B: EV=%s\n\n",
           0x1600 + event_no, name, event_no + 1, event_no, handlers, d.kind == "kbd" ? "120013" : "17");
  return block;
}

// The list is replaced whole, so a reader never sees half of it.
void write_list_locked(Input& i) {
  // With no root directory set, the list is not written at all; opens and events work the same
  // without it.
  if (ROOT_Dir().empty()) return;
  std::string text;
  for (const auto& [n, d] : i.devices) text += device_block(n, d);
  ROOT_Mkdir("/proc", 0755);
  ROOT_Mkdir("/proc/bus", 0755);
  ROOT_Mkdir("/proc/bus/input", 0755);
  const std::string path = ROOT_ResolveForWrite(kInputList);
  // The temporary file lies beside the real one, because rename can replace a file in one step
  // only within a file system.
  const std::string tmp = path + ".new";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
  rename(tmp.c_str(), path.c_str());
}

void emit_locked(Device& d, const std::vector<struct input_event>& evs) {
  // All events of a report go out in one send, so they are not mixed with those of another call.
  for (EventOpen* o : d.opens) send_to(o->peer, evs.data(), evs.size() * sizeof(evs[0]));
}

struct input_event event(int type, int code, int value) {
  struct input_event e = {};
  struct timeval tv;
  CLK_GetTimeOfDay(&tv);
  e.time = tv;
  e.type = static_cast<uint16_t>(type);
  e.code = static_cast<uint16_t>(code);
  e.value = value;
  return e;
}

// The first match is the only one, since SIM_InputPlug refuses a second device of a kind. The
// pointer holds until that device is erased, so it must not be kept after the mutex is released.
Device* find_kind_locked(Input& i, const std::string& kind, int* event_no) {
  for (auto& [n, d] : i.devices)
    if (d.kind == kind) {
      if (event_no) *event_no = n;
      return &d;
    }
  return nullptr;
}

// --- /dev/input/event%d -----------------------------------------------------

int event_open(void*, const char* path, int, int peer, void** ctx) {
  // Skipping the prefix relies on the pattern this handler is registered for.
  const char* digits = path + strlen("/dev/input/event");
  char* end = nullptr;
  const long n = strtol(digits, &end, 10);
  // Refuses a path without digits or with something after them, such as event1x.
  if (end == digits || *end) return -ENODEV;
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  auto it = i.devices.find(static_cast<int>(n));
  if (it == i.devices.end()) return -ENODEV;
  auto* o = new EventOpen{peer, static_cast<int>(n)};
  // The device's set receives events and is lost on unplug, while the shared set lasts until
  // close.
  it->second.opens.insert(o);
  i.event_opens.insert(o);
  *ctx = o;
  return 0;
}

// Searches by the open itself and not by its event number. A device plugged in later may get the
// same number, and an old open must not attach to it.
Device* device_of_locked(Input& i, EventOpen* o) {
  for (auto& [n, d] : i.devices)
    if (d.opens.count(o)) return &d;
  return nullptr;
}

int event_ioctl(void* ctx, unsigned long request, void* arg) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  Device* d = device_of_locked(i, static_cast<EventOpen*>(ctx));
  // Tested before anything else, so after an unplug each request fails with ENODEV, whatever it
  // is.
  if (!d) return -ENODEV;
  if (!arg) return -EFAULT;
  const size_t size = _IOC_SIZE(request);
  if (_IOC_TYPE(request) != 'E') return -ENOTTY;
  if (request == EVIOCGREP) {
    memcpy(arg, d->rep, sizeof(d->rep));
    return 0;
  }
  if (request == EVIOCSREP) {
    memcpy(d->rep, arg, sizeof(d->rep));
    return 0;
  }
  // The caller's buffer size is part of this request code, so it cannot be compared whole;
  // direction and number are matched instead.
  if (_IOC_DIR(request) == _IOC_READ && _IOC_NR(request) == _IOC_NR(EVIOCGPHYS(0))) {
    // A device does not store its own number, so the map key is found by comparing addresses.
    int event_no = 0;
    for (auto& [n, dev] : i.devices)
      if (&dev == d) event_no = n;
    char phys[64];
    // The added 1 counts the closing zero, giving 17 for event 0. A smaller buffer gets just the
    // bytes that fit, without that zero.
    const int len = snprintf(phys, sizeof(phys), "usb-fsl-ehci-1.%d", event_no + 1) + 1;
    const size_t copy = std::min<size_t>(size, static_cast<size_t>(len));
    memcpy(arg, phys, copy);
    return static_cast<int>(copy);
  }
  if (_IOC_DIR(request) == _IOC_READ && _IOC_NR(request) == _IOC_NR(EVIOCGLED(0))) {
    // Nothing may be stored in an empty buffer, and the lines below write at least one byte.
    if (size == 0) return 0;
    // The LED state fits in the first byte, and the rest of the caller's buffer reads as zero.
    memset(arg, 0, size);
    static_cast<uint8_t*>(arg)[0] = d->leds;
    return static_cast<int>(size);
  }
  return -EINVAL;
}

void event_close(void* ctx) {
  auto* o = static_cast<EventOpen*>(ctx);
  Input& i = in();
  {
    std::lock_guard<std::mutex> lk(i.mu);
    // The device may be gone already, and erasing a pointer that is not in a set does nothing.
    for (auto& [n, d] : i.devices) d.opens.erase(o);
    i.event_opens.erase(o);
  }
  // Deleted only after both sets have dropped it under the mutex, so no sender can still find it.
  delete o;
}

const HalDeviceOps kEventOps = {"input_event", event_open, event_ioctl, nullptr, nullptr, nullptr, event_close};

// --- /dev/input/mice --------------------------------------------------------

constexpr uint8_t kAck = 0xFA;

// Succeeds without a mouse plugged in, and the open outlives an unplug, unlike those of the event
// devices.
int mice_open(void*, const char*, int, int peer, void** ctx) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  auto* o = new MiceOpen{peer};
  i.mice.insert(o);
  *ctx = o;
  return 0;
}

// One byte of the host's PS/2 commands, answered as a wheel mouse does.
void mice_take_locked(Input& i, MiceOpen* o, uint8_t b) {
  // Logged before it is interpreted, so argument bytes and unknown commands appear as well.
  i.sent.push_back(b);
  // Each byte is acknowledged, whether command, argument or unknown.
  std::vector<uint8_t> answer = {kAck};
  // An expected argument is taken first, so a value such as 0xFF is not mistaken for a reset here.
  if (o->arg_of) {
    if (o->arg_of == 0xF3) {
      o->rates[0] = o->rates[1];
      o->rates[1] = o->rates[2];
      o->rates[2] = b;
      // Setting the rates 200, 100 and 80 in a row is the known request for wheel mode. The bytes
      // F3 C8 F3 64 F3 50 switch it on, after which F2 is answered with 3 instead of 0 and packets
      // grow to four bytes.
      if (o->rates[0] == 200 && o->rates[1] == 100 && o->rates[2] == 80) o->wheel = true;
    }
    o->arg_of = 0;
  } else if (b == 0xF3 || b == 0xE8) {
    // Both commands are followed by one argument. The one for 0xE8 is acknowledged and has no
    // other effect.
    o->arg_of = b;
  } else if (b == 0xF2) {
    answer.push_back(o->wheel ? 3 : 0);
  } else if (b == 0xF5) {
    ++i.disables;
  } else if (b == 0xFF) {
    // A reset goes back to three-byte packets, and the full answer is FA AA 00: acknowledge,
    // self-test passed, device id.
    o->wheel = false;
    answer.push_back(0xAA);
    answer.push_back(0x00);
  }
  send_to(o->peer, answer.data(), answer.size());
}

ssize_t mice_write(void* ctx, const void* buf, size_t len) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  // The state lives in the open and not in this call, so a command and its argument may come in
  // separate writes.
  for (size_t k = 0; k < len; ++k) mice_take_locked(i, static_cast<MiceOpen*>(ctx), static_cast<const uint8_t*>(buf)[k]);
  return static_cast<ssize_t>(len);
}

void mice_close(void* ctx) {
  auto* o = static_cast<MiceOpen*>(ctx);
  Input& i = in();
  {
    std::lock_guard<std::mutex> lk(i.mu);
    i.mice.erase(o);
  }
  delete o;
}

const HalDeviceOps kMiceOps = {"input_mice", mice_open, nullptr, nullptr, mice_write, nullptr, mice_close};

void mice_packet_locked(Input& i, int dx, int dy, int wheel) {
  // Bit 3 is always set in the first byte, and bits 4 and 5 are the signs of dx and dy. With left
  // held, dx -5 and dy 3 give 19 FB 03.
  uint8_t p[4] = {static_cast<uint8_t>(0x08 | i.buttons | (dx < 0 ? 0x10 : 0) | (dy < 0 ? 0x20 : 0)),
                  static_cast<uint8_t>(dx), static_cast<uint8_t>(dy), static_cast<uint8_t>(wheel)};
  // Opens that did not ask for wheel mode get three bytes and never learn of the wheel.
  for (MiceOpen* o : i.mice) send_to(o->peer, p, o->wheel ? 4 : 3);
}

// --- typing -------------------------------------------------------------------

// A US keyboard: the key code and whether SHIFT is held for a character.
bool key_for(char c, int* code, bool* shift) {
  // Each row follows the order of the Linux key codes, so a code is the row's first code plus the
  // column. The letter g is at index 4 of the row from 30, which gives 34. Both tables must keep
  // the same columns.
  static const char* const kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./"};
  static const char* const kShifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "ZXCVBNM<>?"};
  static const int kFirst[] = {2, 16, 30, 44};
  if (c == ' ') return *code = KEY_SPACE, *shift = false, true;
  // Handled apart because its code, 43, lies outside the four runs.
  if (c == '\\' || c == '|') return *code = KEY_BACKSLASH, *shift = c == '|', true;
  for (int r = 0; r < 4; ++r) {
    // strchr also finds the closing zero of a string, so the test of c keeps a zero character from
    // matching.
    if (const char* p = strchr(kRows[r], c); p && c) return *code = kFirst[r] + static_cast<int>(p - kRows[r]), *shift = false, true;
    if (const char* p = strchr(kShifted[r], c); p && c) return *code = kFirst[r] + static_cast<int>(p - kShifted[r]), *shift = true, true;
  }
  return false;
}

// --- console ------------------------------------------------------------------

bool parse_hex_bytes(const std::vector<std::string>& args, size_t from, std::vector<uint8_t>* out) {
  for (size_t k = from; k < args.size(); ++k) {
    char* end = nullptr;
    const long v = strtol(args[k].c_str(), &end, 16);
    // On failure the output may already hold earlier bytes, so it counts only when the result is
    // true.
    if (args[k].empty() || *end || v < 0 || v > 255) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  // No bytes at all is a failure too, which makes a bare "mouse raw" print the usage.
  return !out->empty();
}

int usage(std::vector<std::string>* reply, const char* text) {
  reply->push_back(std::string("ERR usage: ") + text);
  return -1;
}

int fail(std::vector<std::string>* reply, const std::string& text) {
  reply->push_back("ERR " + text);
  return -1;
}

constexpr const char* kKeyUsage =
    "key plug|unplug kbd|touch | type <text> | code <n> [value] | lockled caps|num on|off | "
    "<name> [down|up|hold <ms>] | pending";

int cmd_key(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  const std::string sub = args.size() > 1 ? args[1] : "";
  if ((sub == "plug" || sub == "unplug") && args.size() == 3 && (args[2] == "kbd" || args[2] == "touch")) {
    const int rc = sub == "plug" ? SIM_InputPlug(args[2]) : SIM_InputUnplug(args[2]);
    // Plugging returns the event number and unplugging 0, so just a negative result is an error.
    if (rc < 0) return fail(reply, sub == "plug" ? "already plugged" : "not plugged");
    reply->push_back(sub == "plug" ? "event" + std::to_string(rc) : "unplugged");
    return 0;
  }
  if (sub == "type" && args.size() > 2) {
    // The console hands over separate words, which are joined again with one space between each
    // two.
    std::string text = args[2];
    for (size_t k = 3; k < args.size(); ++k) text += " " + args[k];
    return SIM_InputType(text) == 0 ? 0 : fail(reply, "no keyboard, or a character it has no key for");
  }
  // A value of -1 asks SIM_InputKey for a press and a release; typed values are 0 for up, 1 for
  // down and 2 for repeat.
  long code = 0, value = -1;
  if (sub == "code" && (args.size() == 3 || args.size() == 4) && SIM_ParseNumber(args[2], 0, KEY_MAX, &code) &&
      (args.size() == 3 || SIM_ParseNumber(args[3], 0, 2, &value)))
    return SIM_InputKey(static_cast<int>(code), static_cast<int>(value)) == 0 ? 0 : fail(reply, "no keyboard");
  if (sub == "lockled" && args.size() == 4 && (args[2] == "caps" || args[2] == "num") &&
      (args[3] == "on" || args[3] == "off"))
    return SIM_InputLockLed(args[2] == "caps" ? LED_CAPSL : LED_NUML, args[3] == "on") == 0 ? 0
                                                                                           : fail(reply, "no keyboard");
  // Tried last, so the words above win over key names. A result of -2 means the arguments name no
  // key, and only then is the usage shown.
  if (const int rc = SIM_KeyByName(args, reply); rc != -2) return rc;
  return usage(reply, kKeyUsage);
}

constexpr const char* kMouseUsage =
    "mouse plug|unplug | move <dx> <dy> [wheel] | button left|right|middle down|up | raw <hex bytes> | sent";

// Movements are limited to -128 to 127 because each goes into one byte of the PS/2 packet.
int cmd_mouse(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  const std::string sub = args.size() > 1 ? args[1] : "";
  long dx = 0, dy = 0, wheel = 0;
  std::vector<uint8_t> bytes;
  if ((sub == "plug" || sub == "unplug") && args.size() == 2) {
    const int rc = sub == "plug" ? SIM_InputPlug("mouse") : SIM_InputUnplug("mouse");
    if (rc < 0) return fail(reply, sub == "plug" ? "already plugged" : "not plugged");
    reply->push_back(sub == "plug" ? "event" + std::to_string(rc) : "unplugged");
  } else if (sub == "move" && (args.size() == 4 || args.size() == 5) && SIM_ParseNumber(args[2], -128, 127, &dx) &&
             SIM_ParseNumber(args[3], -128, 127, &dy) &&
             (args.size() == 4 || SIM_ParseNumber(args[4], -128, 127, &wheel))) {
    SIM_MouseMove(static_cast<int>(dx), static_cast<int>(dy), static_cast<int>(wheel));
  } else if (sub == "button" && args.size() == 4 && (args[3] == "down" || args[3] == "up") &&
             (args[2] == "left" || args[2] == "right" || args[2] == "middle")) {
    SIM_MouseButton(args[2] == "left" ? 0 : args[2] == "right" ? 1 : 2, args[3] == "down");
  } else if (sub == "raw" && parse_hex_bytes(args, 2, &bytes)) {
    SIM_MouseRaw(bytes.data(), bytes.size());
  } else if (sub == "sent" && args.size() == 2) {
    std::string line;
    // Just enough for a space, two digits and the closing zero.
    char hex[4];
    for (uint8_t b : SIM_MouseSent()) {
      snprintf(hex, sizeof(hex), "%s%02X", line.empty() ? "" : " ", b);
      line += hex;
    }
    reply->push_back(line.empty() ? "none" : line);
    reply->push_back("disables " + std::to_string(SIM_MouseDisables()));
  } else {
    return usage(reply, kMouseUsage);
  }
  return 0;
}

}  // namespace

int SIM_RegisterInputDevices() {
  SIM_RegisterCommand("key", kKeyUsage, cmd_key);
  SIM_RegisterCommand("mouse", kMouseUsage, cmd_mouse);
  Input& i = in();
  {
    // A board starts with nothing plugged in.
    std::lock_guard<std::mutex> lk(i.mu);
    // Registering again starts from an empty board. Readers left from before are shut down so that
    // they see the end of input, but their opens are freed only by event_close.
    for (auto& [n, d] : i.devices)
      for (EventOpen* o : d.opens) shutdown(o->peer, SHUT_RDWR);
    i.devices.clear();
    write_list_locked(i);
  }
  // A negative result means that a path was not registered; the second is not tried once the first
  // has failed.
  if (HAL_RegisterDevice("/dev/input/event*", &kEventOps, nullptr) != 0) return -1;
  return HAL_RegisterDevice("/dev/input/mice", &kMiceOps, nullptr);
}

int SIM_InputPlug(const std::string& kind) {
  if (kind != "kbd" && kind != "mouse" && kind != "touch") return -1;
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  if (find_kind_locked(i, kind, nullptr)) return -1;
  // Takes the lowest free number. With the keyboard at 0 and the mouse at 1, unplugging the
  // keyboard and plugging in the touch panel puts the panel at event0.
  int n = 0;
  while (i.devices.count(n)) ++n;
  Device d;
  d.kind = kind;
  d.handler_no = 0;  // one of each kind
  i.devices[n] = d;
  write_list_locked(i);
  SIM_Journal("input", "plug %s event%d", kind.c_str(), n);
  return n;
}

int SIM_InputUnplug(const std::string& kind) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  int n = -1;
  Device* d = find_kind_locked(i, kind, &n);
  if (!d) return -1;
  // Moved out first, because erasing the device destroys its set and leaves d dangling.
  std::set<EventOpen*> opens = std::move(d->opens);
  i.devices.erase(n);
  write_list_locked(i);  // gone from the list before the readers see the end
  // Shut down and not closed, so the reader gets its end of input while the open stays valid until
  // event_close.
  for (EventOpen* o : opens) shutdown(o->peer, SHUT_RDWR);
  SIM_Journal("input", "unplug %s event%d", kind.c_str(), n);
  return 0;
}

int SIM_InputKey(int code, int value) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  Device* d = find_kind_locked(i, "kbd", nullptr);
  if (!d) return -1;
  // A value of 0 or more sends that one change. Otherwise a press and a release follow each other,
  // each with its own sync, so a reader sees two reports.
  if (value >= 0)
    emit_locked(*d, {event(EV_KEY, code, value), event(EV_SYN, SYN_REPORT, 0)});
  else
    emit_locked(*d, {event(EV_KEY, code, 1), event(EV_SYN, SYN_REPORT, 0), event(EV_KEY, code, 0),
                     event(EV_SYN, SYN_REPORT, 0)});
  return 0;
}

int SIM_InputType(const std::string& text) {
  // The whole text is translated before anything is sent, so one character without a key means
  // that nothing is typed.
  std::vector<std::pair<int, bool>> keys;
  for (char c : text) {
    int code;
    bool shift;
    if (!key_for(c, &code, &shift)) return -1;
    keys.push_back({code, shift});
  }
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  Device* d = find_kind_locked(i, "kbd", nullptr);
  if (!d) return -1;
  for (auto [code, shift] : keys) {
    std::vector<struct input_event> evs;
    // Shift goes down before the key and up after it, with one sync at the end. An exclamation
    // mark makes five events: shift down, key 2 down, key 2 up, shift up, sync.
    if (shift) evs.push_back(event(EV_KEY, KEY_LEFTSHIFT, 1));
    evs.push_back(event(EV_KEY, code, 1));
    evs.push_back(event(EV_KEY, code, 0));
    if (shift) evs.push_back(event(EV_KEY, KEY_LEFTSHIFT, 0));
    evs.push_back(event(EV_SYN, SYN_REPORT, 0));
    emit_locked(*d, evs);
  }
  return 0;
}

int SIM_InputLockLed(int led, bool on) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  Device* d = find_kind_locked(i, "kbd", nullptr);
  // The LED state is one byte, so only numbers 0 to 7 have a bit.
  if (!d || led < 0 || led > 7) return -1;
  d->leds = static_cast<uint8_t>(on ? (d->leds | (1u << led)) : (d->leds & ~(1u << led)));
  // Open readers are told of the change, while a later EVIOCGLED reads the stored bits.
  emit_locked(*d, {event(EV_LED, led, on ? 1 : 0), event(EV_SYN, SYN_REPORT, 0)});
  return 0;
}

int SIM_InputRaw(int event_no, const void* bytes, size_t len) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  auto it = i.devices.find(event_no);
  if (it == i.devices.end()) return -1;
  // The bytes go out as given, so a caller can send a partial or malformed event.
  for (EventOpen* o : it->second.opens) send_to(o->peer, bytes, len);
  return 0;
}

int SIM_InputOpens(int event_no) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  // Counts in the shared set, because the set of an unplugged device went with it. This also shows
  // readers that have not closed yet.
  return static_cast<int>(std::count_if(i.event_opens.begin(), i.event_opens.end(),
                                       [event_no](const EventOpen* o) { return o->event_no == event_no; }));
}

bool SIM_InputRepeat(int event_no, unsigned rep[2]) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  auto it = i.devices.find(event_no);
  if (it == i.devices.end()) return false;
  // Shows what a reader last stored with EVIOCSREP, or the defaults if none did.
  rep[0] = it->second.rep[0];
  rep[1] = it->second.rep[1];
  return true;
}

int SIM_MouseMove(int dx, int dy, int wheel) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  // Readers of the mice device get the movement even with no mouse plugged in; the event device
  // needs one.
  mice_packet_locked(i, dx, dy, wheel);
  if (Device* d = find_kind_locked(i, "mouse", nullptr))
    emit_locked(*d, {event(EV_REL, REL_X, dx), event(EV_REL, REL_Y, dy), event(EV_REL, REL_WHEEL, wheel),
                     event(EV_SYN, SYN_REPORT, 0)});
  return 0;
}

int SIM_MouseButton(int button, bool down) {
  if (button < 0 || button > 2) return -1;
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  // Updated before the packet is built, since mice_packet_locked takes the buttons from here. A
  // button thus stays set in later movement packets until it is released.
  i.buttons = static_cast<uint8_t>(down ? (i.buttons | (1u << button)) : (i.buttons & ~(1u << button)));
  mice_packet_locked(i, 0, 0, 0);
  // In the order of the button numbers, which are also the bit numbers above.
  static const int kBtn[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
  if (Device* d = find_kind_locked(i, "mouse", nullptr))
    emit_locked(*d, {event(EV_KEY, kBtn[button], down ? 1 : 0), event(EV_SYN, SYN_REPORT, 0)});
  return 0;
}

int SIM_MouseRaw(const void* bytes, size_t len) {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  // Wheel mode is not considered: all opens get the same bytes.
  for (MiceOpen* o : i.mice) send_to(o->peer, bytes, len);
  return 0;
}

std::vector<uint8_t> SIM_MouseSent() {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  // Returns a copy made under the mutex, so the caller can read it while more bytes arrive.
  return i.sent;
}

int SIM_MouseDisables() {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  // Counts 0xF5 when it came as a command; as an argument to another command it is not included.
  return i.disables;
}

void SIM_MouseClearLog() {
  Input& i = in();
  std::lock_guard<std::mutex> lk(i.mu);
  // Clears just the records. The wheel mode and pending argument of each open stay as they are.
  i.sent.clear();
  i.disables = 0;
}
