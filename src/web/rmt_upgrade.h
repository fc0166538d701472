// Firmware upload over the web: one pack or numbered parts checked by MD5
// and merged, then unpacked, verified in two levels and handed to the
// upgrade run; the stage page; the upload form page with its RAM disks.
//
// Uploaded files are named only by the server's upload record and must be
// regular files directly in the upload folder; no name reaches a shell.
#pragma once

#include <cstdint>

#include "web/http_server.h"

struct StateDesc;

constexpr const char* kRmtUploadDir = "/upgrade/net";
constexpr const char* kRmtUnpackDir = "/upgrade/upd_files";
constexpr const char* kRmtMergeFile = "/upgrade/net/merge";
constexpr int kRmtPartSize = 524288;
constexpr int kRmtMaxParts = 110;
constexpr int kRmtDigestMax = 47;

// Stage bits of the three stage words.
enum : uint32_t {
  kUpgStageUpload = 1,
  kUpgStageUnpack = 2,
  kUpgStageLevel1 = 4,
  kUpgStageLevel2 = 8,
  kUpgStageRun = 16,
};

// The calls below the web layer that the upgrade and the configuration
// import make, one row each; the defaults are the real functions and tests
// replace rows.
struct tRmtUpgradeOps {
  int (*SearchUpdFileRemote)(const char* folder);
  int (*IsValidUpgradePack)(const char* folder);
  int (*RunUpgrade)(int mon, int via_net, int index, int brand_id, StateDesc* sd);
  void (*DVR_ReinitConfig)(StateDesc* sd);
};
tRmtUpgradeOps* RMT_UpgradeOps();
void RMT_ResetUpgradeOps();

// The fields of one posted part, as the form sent them.
struct tRmtUploadPart {
  int multi;
  int total;    // -1 when missing or not a number in range
  int current;  // idem
  char amd5[kRmtDigestMax + 1];
  char cmd5[kRmtDigestMax + 1];
};
// Reads the texts (null: the form's default) into part. A number is
// decimal with an optional sign and must fit an int; anything else is -1
// (multi: 0). Digests are cut at 47 characters.
void RMT_ParseUploadPart(const char* multi, const char* total, const char* current, const char* amd5,
                         const char* cmd5, tRmtUploadPart* part);
// 1 when a first part may announce total parts (1 to 110), else 0.
int RMT_PartTotalOk(int total);

// The newest regular file directly in the upload folder into path (255
// characters), all older ones removed; the number of regular files, or -1.
int RMT_GetUploadFileName(char* path);
// Clears the upload state, removes part_path (when it is an upload) and the
// merge file; the result of removing the merge file.
int RMT_ResetUpload(const char* part_path);
// Removes every entry of a board folder (links removed, never followed).
void RMT_EmptyFolder(const char* dir);
// Clears the three stage words.
void RMT_ClearUpgradeStages();
void RMT_GetUpgradeStages(uint32_t* begun, uint32_t* succeeded, uint32_t* progress);
// 1 when path names a regular file directly in the upload folder (links
// resolved), else 0.
int RMT_IsUploadFile(const char* path);

// Unpacks, checks and runs the pack at pack_path; writes a page on failure.
void upgradeProcess(MaRequest* rq, const char* pack_path);

// "/auth/upgrade.set", "/UpgradeStatus.get", "/auth/UploadUpgFile.set".
void remoteUpgrade(MaRequest* rq, const char* script, const char* path, const char* query);
void getUpgradeStatus(MaRequest* rq, const char* script, const char* path, const char* query);
void setUploadUpgFile(MaRequest* rq, const char* script, const char* path, const char* query);

// The configuration transfer of brands 14 and 15: the raw download, the
// upload form, the import and its confirmation.
constexpr const char* kRmtConfigTmp = "/var/config.tmp";
constexpr int kRmtImportHold = 121;  // seconds another caller is refused
void getConfigDownload(MaRequest* rq, const char* script, const char* path, const char* query);
void setConfigUpload(MaRequest* rq, const char* script, const char* path, const char* query);
void importUploadedConfig(MaRequest* rq, const char* script, const char* path, const char* query);
void confirmImportConfig(MaRequest* rq, const char* script, const char* path, const char* query);
// Forgets a pending import (web layer start and tests).
void RMT_ResetImport();
