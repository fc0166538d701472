// The vehicle power-down watcher: a power-management program outside the
// recorder makes "/var/Mobile" in a vehicle and drops "Shutdown_<seconds>"
// files into it; the watcher hands both facts to the core's callbacks.
#pragma once

#include <cstdint>

struct tMobileCallbacks {
  void (*present)();           // once, when the folder is first seen
  int (*shutdown)(int secs);   // the fewest seconds left seen so far
};

// Copies the callbacks and starts the watcher; 0, or the thread error
// (-1 when one already runs).
int Mobile_Create(const tMobileCallbacks* cb);
// Stops and joins the watcher; 0.
int Mobile_Destroy();

// A folder entry's name: true with the seconds left when it is a signal
// file ("Shutdown_" and a decimal number, held to the int range).
bool Mobile_ShutdownSeconds(const char* name, int32_t* secs);
