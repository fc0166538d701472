// USB keyboards, keypads and touch panels seen as Linux input event devices:
// the devices are found in the kernel's list, opened as they appear, their
// key events translated (board/hid_keys.h) and handed through a 16-entry
// ring to the handler of each device record, on the queue thread.
//
// Contract:
// - HID_Create numbers the records 0 .. count-1 (record i reads
//   "/dev/input/event<i>") and keeps the array until HID_Destroy; it starts
//   the device thread, the queue thread and the key-script thread.
// - HID_Destroy stops and joins all three and closes every device; it
//   returns the device count.
// - Handlers run on the queue thread and, for scripted keys, on the script
//   thread: they must tolerate both.
// - Device reads use the host's input_event layout (24 bytes on a 64-bit
//   host); a read that is no whole number of events is dumped and ignored.
#pragma once

#include <cstdint>
#include <cstdio>

#include <atomic>

using tHidKeyHandler = int (*)(void* arg, int key, int value);

enum : int {
  kHidTypeMouse = 1,
  kHidTypeEvent = 2,  // keyboards and other event devices
  kHidTypeTouch = 3,
};

struct tHidDevice {
  char path[80] = {};  // "/dev/input/event%d"
  std::atomic<int> fd{-1};
  tHidKeyHandler handler = nullptr;
  void* arg = nullptr;
  std::atomic<uint32_t> read_count{0};
  int8_t event_no = 0;  // the record's index, set by HID_Create
  uint8_t flags = 0;    // kHidFlag* (board/hid_keys.h)
  char location[4] = {};  // the last three characters of the physical path
  std::atomic<int> type{0};  // kHidType*
};

struct tHidKeyEvent {
  tHidKeyHandler handler;
  void* arg;
  int key;    // non-zero
  int value;  // 1 pressed, 0 released, 2 repeated
};

constexpr int kHidRingSize = 16;  // holds 15 keys: full when head + 1 == tail
constexpr int kHidMaxInputs = 8;

struct tHidInputEntry {
  char name[256];
  char node[80];  // "/dev/input/" + kind + number
  int event_no;   // -1 when the handlers list no event device
  int type;       // kHidType*
};
struct tHidInputList {
  uint32_t failures;  // failed reads of the kernel's list; reading stops at 64
  tHidInputEntry entry[kHidMaxInputs];
};

int HID_Create(int count, tHidDevice* devices);
int HID_Destroy();
// Sets the key-script file (a board path, up to 127 characters); "" stops
// the script.
void HID_SetSimKeyFile(const char* path);
// Reads the script's lines "<delay ms>,<key>" up to the next key: 1 with the
// delay and key code, 0 at the end of the file. Comments ('#' or '/') and
// lines without a key are passed over. Delays are cut to
// kHidScriptMaxDelayMs, so the wait's deadline never wraps.
constexpr long kHidScriptMaxDelayMs = 2147483647;
int HID_ScriptNextKey(FILE* f, long* delay_ms, uint8_t* key);
// 0, or -1 when the module is not running or the ring is full.
int HID_AddQueue(const tHidKeyEvent* event);
// The descriptor, or -1 (silently for a device that is not there).
int HID_OpenEventDev(tHidDevice* dev);
int HID_CloseEventDev(tHidDevice* dev);
// Reads and translates what the device has; the last key code (0 for none),
// or -1 when the read fails or finds the end.
int HID_ReadEvent(tHidDevice* dev);
// Reads "/proc/bus/input/devices" into list and makes the device nodes;
// the number of entries.
int HID_ScanInputDevices(tHidInputList* list);
// Makes an input node (character major 13) once per run and root.
int HID_MakeInputNode(const char* path, int minor);
// Parses the text of the kernel's list into list (no nodes made).
int HID_ParseInputDevices(const char* text, tHidInputList* list);
