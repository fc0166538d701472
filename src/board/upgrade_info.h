// The upgrade settings of this unit: which names its update files carry,
// where they lie on removable media and on the brand's update server.
// Built at start-up from the model identity and kept here for the package,
// boot-logo and configuration searches.
#pragma once

#include <cstddef>
#include <cstdint>

struct tUpgradeInfo {
  uint32_t model_id;
  uint32_t brand_id;
  char model_prefix[16];  // every update file of this model starts with it
  char upd_folder[32];    // folder of the update files on media and server
  char ftp_server[80];
  char ftp_folder[80];
  char ftp_user[16];
  char ftp_pwd[16];
} __attribute__((packed));
static_assert(sizeof(tUpgradeInfo) == 248);
static_assert(offsetof(tUpgradeInfo, model_prefix) == 8 && offsetof(tUpgradeInfo, upd_folder) == 24);
static_assert(offsetof(tUpgradeInfo, ftp_user) == 216 && offsetof(tUpgradeInfo, ftp_pwd) == 232);

constexpr const char* kUpdFolder = "upd_930s";
constexpr const char* kUpgradeRoot = "/upgrade";

// Keeps a copy of the block and prints it (the password as "***"); clears
// the upgraded-application version. 1, or 0 for null (nothing kept).
int SetUpgradeInfo(const tUpgradeInfo* info);
// The kept block (all zero before SetUpgradeInfo).
void UPG_GetInfo(tUpgradeInfo* out);
// This platform's block for a model and brand: prefix "hx930-", folder
// "upd_930s", the brand's update account name; no server or password is
// built in (they stay empty).
void UPG_BuildInfo(uint32_t model_id, uint32_t brand_id, tUpgradeInfo* out);
// The first four characters of the model prefix in upper case (out: 5 bytes).
void GetModelPrefix(char* out);
// The version of the application an upgrade installed, in upper case (out:
// 5 bytes): 0, or -1 with an empty text when none was installed.
int GetUpgradedApVer(char* out);
// Kept by the package installer.
void UPG_SetUpgradedApVer(const char* ver);
