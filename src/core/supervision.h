// The main thread's supervision loop: every 3 s while the exit flag is 0 it
// shows the over-heat state, applies the record schedule, pushes the
// daylight-saving period to the board once a day, retries eth0 when its
// address never came, and measures the disks (overwriting when on) to drive
// the DISK FULL and no-space states.
#pragma once

#include <cstdint>

// What the loop keeps between passes.
struct tSuperState {
  int64_t dst_ms = 0;   // grows 3,000 a pass; the push comes past a day
  int eth0_retry = 0;   // restarts of eth0 left
  int disk_full = 0;    // DISK FULL state (overwrite off, 98 % used)
  int no_space = 0;     // free space below the record reserve
};

// Alert kind words of the two disk states.
constexpr uint32_t kAlertDiskFull98 = 0x02000000;
constexpr uint32_t kAlertNoSpace = 0x04000000;

// Queues a disk alert of the given kind word with the time of now.
void DVR_QueueDiskAlert(uint32_t kind);

// The 'Record re-activation' request of the record menu.
void DVR_SetRecReactivate(int on);

// One pass (without the sleep).
void DVR_SupervisionPass(tSuperState* st);
// Returns once the exit flag is set. eth0_retry: 10 when eth0 had no
// address at start, else 0.
void DVR_SupervisionLoop(int eth0_retry = 0);

// What the loop asks of the menus above the core (nothing until they fill
// it); its state texts go through the core's interface table.
struct tSuperOps {
  void (*LanToMenuItems)();  // eth0 came up: its addresses into the network menu
};
tSuperOps* SUP_Ops();
void SUP_ResetOps();
