// A USB UPS ("Back-UPS") watched through its HID event node: when it has run
// on battery for more than 90 seconds, the unit logs it and halts in order.
//
// Contract:
// - UPS_Create keeps cfg by pointer until UPS_Destroy and starts the search
//   thread (every 2 s: the kernel's USB list, then open or ask to reopen)
//   and the receive thread (reads reports). Only the receive thread closes
//   the device, so a descriptor is never read after another thread closed it.
// - Off line more than 90 s: one event-log entry per off-line period, and
//   the exit routine on every report from then on.
// - UPS_Destroy stops and joins both threads and closes the device.
#pragma once

#include <cstddef>
#include <cstdint>

struct tUpsCfg {
  void (*exit_routine)(uint32_t type, int flags);
  uint32_t exit_type;
  int exit_flags;
  int (*log_routine)(uint32_t code, uint32_t value);
  uint32_t log_code;
};

int UPS_Create(tUpsCfg* cfg);
int UPS_Destroy();

// Reports taken so far, and the seconds on battery (-1 on mains): the
// monitor's state as a status page shows it.
uint32_t UPS_Reports();
int UPS_OffLineSeconds();

// True when the text of "/proc/bus/usb/devices" lists a Back-UPS.
bool UPS_FindInUsbList(const char* text, size_t len);
// The power state a read of the HID node reports: 1 on battery, 0 mains,
// -1 when the read holds no state.
int UPS_ParseReport(const uint8_t* buf, size_t len);
