// The factory configuration and its per-brand and per-model adjustments.
#pragma once

#include <cstdint>

#include "common/config_block.h"
#include "common/config_layout.h"

// Flash file that holds the built-in account's password (root only, 0600).
extern const char* const kCfgBuiltinAccountPath;  // "/mtd0/etc/builtin_account"
constexpr uint32_t kCfgFactoryVersion = 0xD6000000;

// Fills a block with the compiled-in factory image: the running block's
// contents before any load, and what "/var/config_default" is made from.
// Reads no file (record 15 carries the build's password).
void CFG_FactoryImage(tDVRConfig* cfg);
// The built-in account record (number 15, "max", level 8, password from its file).
void CFG_BuiltinAccount(tUserRecord* rec);

int CFG_LoadDefaultUserConfig(tDVRConfig* cfg);
int CFG_BrandSpecificDefaultConfig(tDVRConfig* cfg, int apply);
int LoadDefaultConfig(tDVRConfig* cfg);
int LoadDefaultRecConfig(tDVRConfig* cfg, int budget, int base, int step);
int CFG_SetBurnInConfig(tDVRConfig* cfg, int run, int count);

// Language index that the brand may keep: 0 <-> 22 for brands 14 and 243.
void CFG_FixLanguage(tDVRConfig* cfg, int brand);
// Tells the front end of the current monitor that the configuration changed.
void CFG_NotifyGuiConfigChanged();
// Network resets 1-3 of the brands with network defaults.
int CFG_NetworkReset(tDVRConfig* cfg, int which);
