// What the core asks of the menu pages, which sit above it: the pages
// install their routines when they start; until then the least form in
// menu_ops.cpp answers.
#pragma once

struct OptDesc;
struct StateDesc;

struct tCoreMenuOps {
  int (*ddns_port_menu_value)();  // Network Setup "DDNS Port"
  OptDesc* (*menu_root)();        // the menu tree's root, null before the pages exist
  OptDesc* (*test_root)();        // the factory test tree's root, likewise
  // The unit's UPnP announcement: start (configuration file and daemon) and stop.
  int (*UPnP_broadcast)(StateDesc* sd);
  int (*UPnP_broadcast_stop)();
};

tCoreMenuOps* CORE_MenuOps();
void CORE_ResetMenuOps();
