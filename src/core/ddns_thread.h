// The DDNS refresh thread: keeps the unit's DDNS registration current (for
// brand 243 only when its public address changed), renews the router's
// port mapping when the LAN address changes, and blinks two status LEDs
// while a firmware upgrade runs.
#pragma once

#include <cstdint>
#include <ctime>

struct StateDesc;

// Passes between two refreshes: 1,800 for brands 2 and 7, else 600.
int DVR_DdnsInterval(unsigned brand);

// What the thread keeps between passes.
struct tDdnsState {
  int interval = 600;
  int passes = 600;  // since the last refresh; starts full so the first pass acts
  char public_ip[20] = "0.0.0.0";
  uint8_t lan[4] = {};
  time_t upnp_stamp = 0;
  bool led_phase = false;
  bool leds_on = false;
};

// The LAN address of the active connection; a row tests replace.
struct tDdnsOps {
  int (*lan_address)(uint8_t out[4]);
};
tDdnsOps* CORE_DdnsOps();
void CORE_ResetDdnsOps();

// The public address in a lookup reply: the "exit_code|0" marker skipped,
// the text cut at its first line end and copied within cap. True only for
// a dotted IPv4 address.
bool DVR_ParseLookupReply(const char* reply, char* out, size_t cap);
// One pass of the thread after its sleep (counter, DDNS, UPnP); returns
// true while an LED pattern runs (the next pass is then 250 ms).
bool DVR_DdnsPass(StateDesc* sd, tDdnsState* st);
// The thread body (argument: the descriptor); it leaves within one pass of
// the exit flag, so the shutdown joins it.
void* DDNSUpThread(void* sd);
// Start-up: starts the thread. 0, or -1.
int DVR_StartDdnsThread(StateDesc* sd);
// Joins it (nothing when it does not run).
void DVR_JoinDdnsThread();
