// The front-panel key reader's state: one for the panel (the board event
// thread steps it every 10 ms through fpga_read_panel_keys); tests step
// their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

constexpr uint64_t kKeymapReleased = ~uint64_t{0};
constexpr int kKeyRing = 4;

struct tFpgaKeyState {
  int prev_dial = 0;
  int dir = 1;  // +1 forward, -1 back
  uint64_t samples[3] = {kKeymapReleased, kKeymapReleased, kKeymapReleased};  // [0] newest
  uint64_t debounced = kKeymapReleased;
  time_t last_call = 0;
  std::atomic<time_t> last_activity{0};  // also marked by export, board commands, the mouse
  std::atomic<int> timeout{300};         // seconds without activity before the idle map
  int t1 = 0;  // repeat interval, ms
  int t2 = 0;  // time the map last queued has been held, ms
  // Output ring; ring[last] is the map last queued.
  uint64_t ring[kKeyRing] = {kKeymapReleased, kKeymapReleased, kKeymapReleased, kKeymapReleased};
  bool used[kKeyRing] = {};
  int w = 0, r = 0, count = 0, last = 0;
  int shuttle_last = 0xFF;
  int shuttle_hold = 0;
};

// One step of the reader on state s: reads the panel through the window.
uint64_t FPGA_ReadPanelKeys(tFpgaKeyState* s, int* newflag);
int FPGA_ReadShuttle(tFpgaKeyState* s);
bool FPGA_PanelKeysAtRest(const tFpgaKeyState* s);
