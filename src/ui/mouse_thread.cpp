// The mouse thread: packets move the hardware cursor of the current
// monitor and leave button and wheel changes in its mouse word for the
// command thread, which it wakes without a key map.
#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "board/fpga.h"
#include "board/fpga_display.h"
#include "board/ps2_mouse.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "ui/gui_presence.h"
#include "ui/live_ops.h"
#include "ui/mouse_ctl.h"
#include "ui/state_ops.h"

namespace {

constexpr int kMainMonitors = 6;
constexpr uint32_t kCmdHideCursor = 0x1000FFF2;
constexpr uint32_t kCmdShowCursor = 0x1000FFF3;

std::atomic<bool> g_stop{false};
pthread_t g_thread{};
bool g_started = false;
uint32_t g_last_buttons = 0;
uint32_t g_cursor_cmd[kMainMonitors] = {};  // last cursor command each front end got

float height(const StateDesc* sd) { return sd->vstd ? 576.f : 480.f; }

void cursor_cmd(StateDesc* sd, int mon, uint32_t cmd) {
  tIPC* link = sd->mon[mon].ipc;
  if (!link || g_cursor_cmd[mon] == cmd) return;
  if (UI_StateLinkOps()->IPC_SendSpecialCmd) UI_StateLinkOps()->IPC_SendSpecialCmd(link, cmd, 1);
  g_cursor_cmd[mon] = cmd;
}

// A button's change as 6 bits: 1 pressed, 0x3F released, 0 none.
uint32_t change(uint32_t now, uint32_t before, int bit) {
  return static_cast<uint32_t>((now >> bit & 1) - (before >> bit & 1)) & 0x3F;
}

bool leaving() { return g_stop.load() || ProgExit.load() != 0; }

}  // namespace

void MOUSE_HandleEvent(StateDesc* sd, uint32_t word) {
  const int mon = sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0;
  MonDesc& m = sd->mon[mon];
  if (DVR_IsGuiMode(mon, kGuiConfigured)) {
    fpga_mark_activity();
    fpga_hide_cursor(0);
    for (int i = 0; i < kMainMonitors; ++i) cursor_cmd(sd, i, i == mon ? kCmdShowCursor : kCmdHideCursor);
    return;
  }
  const float h = height(sd);
  float x = m.ptr_x + static_cast<int8_t>(word >> 16) * 720.f / 1008.f;
  float y = m.ptr_y + static_cast<int8_t>(word >> 8) * h / -776.f;
  x = x < 0 ? 0 : x > 720 ? 720 : x;
  y = y < 0 ? 0 : y > h ? h : y;
  fpga_set_cursor_pos(mon, static_cast<int>(x), static_cast<int>(y));
  for (int i = 0; i < kMainMonitors; ++i) cursor_cmd(sd, i, kCmdHideCursor);
  m.ptr_x = x;
  m.ptr_y = y;
  const uint32_t buttons = word >> 29 & 7;  // bit 2 left, 1 right, 0 middle
  const uint32_t w = change(buttons, g_last_buttons, 2) << live::kLeftShift |
                     change(buttons, g_last_buttons, 1) << live::kRightShift |
                     change(buttons, g_last_buttons, 0) << live::kMiddleShift | (word & 0x3F) << 8 | 1u;
  g_last_buttons = buttons;
  m.mouse = w;
  m.ptr_evt = 1;
  pthread_mutex_lock(&sd->StatusMutex);
  pthread_cond_broadcast(&sd->StatusCond);
  pthread_mutex_unlock(&sd->StatusMutex);
}

void* MouseThread(void* arg) {
  StateDesc* sd = static_cast<StateDesc*>(arg);
  DVR_ThreadEnter(kThMouse);
  for (int i = 0; i < kMainMonitors; ++i) {
    sd->mon[i].ptr_x = 360;
    sd->mon[i].ptr_y = height(sd) / 2;
    fpga_hide_cursor(i);
  }
  while (!sd->system_ready.load() && !leaving()) CLK_SleepMs(100);
  while (!leaving() && !sd->test_mode) {
    uint32_t word = 0;
    const int64_t start = CLK_MonoMs();
    if (wait_mouse_event(&word) != 0) {
      // Without a mouse (or on a read error) the wait ends at once: keep
      // the packet wait's pace rather than spin.
      const int64_t left = 300 - (CLK_MonoMs() - start);
      if (left > 0) CLK_SleepMs(left);
      continue;
    }
    MOUSE_HandleEvent(sd, word);
  }
  for (int i = 0; i < kMainMonitors; ++i) fpga_hide_cursor(i);
  DVR_ThreadLeave(kThMouse);
  return nullptr;
}

void MOUSE_ResetState() {
  g_last_buttons = 0;
  for (uint32_t& c : g_cursor_cmd) c = 0;
}

int UI_StartMouseThread(StateDesc* sd) {
  if (g_started) return 0;
  g_stop = false;
  MOUSE_ResetState();
  if (pthread_create(&g_thread, nullptr, MouseThread, sd) != 0) {
    COM_DBG("MouseThread: pthread_create failed\n");
    return -1;
  }
  g_started = true;
  return 0;
}

void UI_StopMouseThread() {
  if (!g_started) return;
  g_stop = true;
  pthread_join(g_thread, nullptr);
  g_started = false;
}
