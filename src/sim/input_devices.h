// The board's USB input devices as the console plugs them: keyboards,
// mice and touch panels as Linux input event devices ("/dev/input/event%d",
// host input_event records), the kernel's list of them under the root
// ("/proc/bus/input/devices", rewritten on every change), and the combined
// PS/2 mouse "/dev/input/mice" with its own protocol state per open.
//
// Contract:
// - An event node of no plugged device opens with ENODEV; unplugging ends
//   the stream of every open of it (reads find the end of file).
// - EVIOCGPHYS gives a physical path, EVIOCGLED the lock LEDs, EVIOCGREP
//   and EVIOCSREP keep the repeat values.
// - The mice peer acknowledges every byte with 0xFA, answers 0xF2 with its
//   id (3 once an open has set the rates 200, 100, 80, else 0), and sends
//   four-byte packets to such an open, three-byte ones to others.
// - Console: `key plug|unplug kbd|touch`, `key type <text>`, `key code <n>
//   [value]`, `key lockled caps|num on|off`, `key <name> [down|up|hold <ms>]`,
//   `key pending` (sim/key_console.h), `mouse plug|unplug`, `mouse move
//   <dx> <dy> [wheel]`, `mouse button left|right|middle down|up`, `mouse raw
//   <hex bytes>`, `mouse sent` (bytes the mouse took, and the disables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int SIM_RegisterInputDevices();

// kind: "kbd", "mouse" or "touch". The event number, or -1.
int SIM_InputPlug(const std::string& kind);
int SIM_InputUnplug(const std::string& kind);
// Key events to the keyboard: one value, or press and release when value < 0.
int SIM_InputKey(int code, int value);
int SIM_InputType(const std::string& text);
// led: 0 NUM LOCK, 1 CAPS LOCK.
int SIM_InputLockLed(int led, bool on);
// Bytes as they are to every open of the event device.
int SIM_InputRaw(int event_no, const void* bytes, size_t len);
// Opens of the event device now.
int SIM_InputOpens(int event_no);
// The repeat delay and period the device keeps (ms); false when unplugged.
bool SIM_InputRepeat(int event_no, unsigned rep[2]);

int SIM_MouseMove(int dx, int dy, int wheel);
int SIM_MouseButton(int button, bool down);  // 0 left, 1 right, 2 middle
int SIM_MouseRaw(const void* bytes, size_t len);
// The bytes the mouse took since the last clear, and the 0xF5 disables.
std::vector<uint8_t> SIM_MouseSent();
int SIM_MouseDisables();
void SIM_MouseClearLog();
