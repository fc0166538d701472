// What the menu pages ask of the web layer above them. The web layer fills
// the rows when it starts; until then each row keeps its least form.
#pragma once

struct tMenuWebOps {
  // The purge flag stops web playbacks while the disks are purged. The
  // least forms keep the flag where MENU_WebPurgeFlag reads it.
  int (*RMT_SetPurgeFlag)();
  int (*RMT_ClearPurgeFlag)();
  // The largest "Average Normal PPS" option the web pages offer; the least
  // form keeps it where MENU_WebValidOptMask reads it.
  int (*RMT_SetValidOptMask)(int last);
  // Network Setup's web settings: the Listen line of the server's
  // configuration file, a reload of that file, and the sessions' bandwidth
  // throttle in bit/s (0: none). The least forms do nothing and answer 0.
  int (*RMT_SetListenPort)(int port, const char* conf);
  int (*RMT_ReloadConfig)();
  int (*RMT_SetBandwidthThrottle)(int bits_per_s);
};
tMenuWebOps* MENU_WebOps();
void MENU_ResetWebOps();
// The flag the least forms keep.
int MENU_WebPurgeFlag();
// The option the least form keeps; 1 until one is set.
int MENU_WebValidOptMask();
