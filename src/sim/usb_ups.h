// A USB UPS as the console plugs it: listed in the kernel's USB list under
// the root ("/proc/bus/usb/devices", a "Back-UPS" product while plugged)
// with its HID event node "/dev/hiddev0". Each report is written at once
// as host-layout hiddev_event records; the record of usage 0x850045
// (discharging) holds 1 on battery, 0 on mains.
//
// Contract:
// - "/dev/hiddev0" opens with ENODEV while no UPS is plugged; unplugging
//   ends the stream of every open (reads find the end of file).
// - Console: `ups plug|unplug`, `ups battery|mains` (sets the state and
//   sends a report), `ups report` (the state again), `ups raw <hex bytes>`,
//   `ups status`.
#pragma once

#include <cstddef>
#include <string>

// The list's root hub, which a board always has.
extern const char kSimUsbRootHub[];

int SIM_RegisterUsbUps();
int SIM_UpsPlug(bool plugged);
// Sets the power state and sends a report to every open.
int SIM_UpsOnBattery(bool on_battery);
int SIM_UpsReport();
int SIM_UpsRaw(const void* bytes, size_t len);
int SIM_UpsOpens();
