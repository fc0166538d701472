// The unit's model name and its upgrade settings, derived from the facts the
// start-up gathered (chip count, model, brand, channel count).
#pragma once

#include <cstdint>

struct tUpgradeInfo;

// Where a unit's update server and password come from: a root-only file of
// "server=" and "password=" lines; both empty when it is missing.
constexpr const char* kUpgradeServerFile = "/mtd0/etc/upgrade_server";

// Writes the model name (name: 32 bytes) and, when card_type is not null,
// "None", "T Card", "V Card" or "U Card" (16 bytes); builds the upgrade
// settings and hands them to SetUpgradeInfo. Returns 0.
int DVR_GetModelName(char* name, char* card_type);

// The same without side effects on the kept upgrade settings: fills *info.
int DVR_BuildModelIdentity(char* name, char* card_type, tUpgradeInfo* info);
