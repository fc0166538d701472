// The vehicle power-down watcher: a power-management program outside the
// recorder makes "/var/Mobile" in a vehicle and drops "Shutdown_<seconds>"
// files into it; the watcher hands both facts to the core's callbacks.
#pragma once

struct tMobileCallbacks {
  void (*present)();           // once, when the folder is first seen
  int (*shutdown)(int secs);   // the fewest seconds left seen so far
};

// Copies the callbacks and starts the watcher; 0, or the thread error.
int Mobile_Create(const tMobileCallbacks* cb);
// Stops and joins the watcher.
int Mobile_Destroy();
