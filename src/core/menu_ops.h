// What the core asks of the menu pages, which sit above it: the pages
// install their routines when they start; until then the least form in
// menu_ops.cpp answers.
#pragma once

struct tCoreMenuOps {
  int (*ddns_port_menu_value)();  // Network Setup "DDNS Port"
};

tCoreMenuOps* CORE_MenuOps();
void CORE_ResetMenuOps();
