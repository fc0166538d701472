// The configuration as a file over the web (brands 14 and 15). The
// download is the stored file byte for byte: it is the backup an import
// restores. An import that needs a reboot or a format waits for the
// confirmation of the same caller; nothing but a pending import that passed
// its checks is ever confirmed.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/file_util.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/prog_exit.h"
#include "core/user_priv.h"
#include "core/web_users.h"
#include "hal/root_path.h"
#include "ui/opt_index.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_session.h"
#include "web/rmt_upgrade.h"

namespace {

// Inclusive limit: both the import and its confirmation accept 1 to 102400 bytes.
constexpr long kCfgFileMax = 102400;
constexpr int kSlotDigest = 255;  // a Digest user without a session

// Under the global lock.
int32_t g_owner = -1;
// In seconds, like kRmtImportHold. It is set when an import starts to wait for confirmation, and
// take_turn measures the hold from it.
int64_t g_import_time = 0;
bool g_pending = false;  // /var/config.tmp passed its checks and waits

int64_t now_s() { return CLK_MonoMs() / 1000; }

void frame(MaRequest* rq, const char* line) {
  maWriteStr(rq, kRmtPageBeginUpload);
  maWriteStr(rq, line);
  maWriteStr(rq, kRmtPageEnd);
}

StateDesc* sd() { return gRMT.sd ? gRMT.sd : DVR_GetStateDesc(); }

// The caller's slot (or 255) and rank under the global lock; -1 after 403.
int caller(MaRequest* rq, const char* name, int* slot, int* rank) {
  pthread_mutex_lock(&gRMT.lock);
  int r = 0;
  const int s = getAuthID(rq, &r);
  pthread_mutex_unlock(&gRMT.lock);
  *slot = s == kRmtNoSlot ? kSlotDigest : s;
  *rank = s == kRmtNoSlot ? RMT_DigestRank(rq) : r;
  return RMT_CheckItemPriv(rq, name, *rank, 5);
}

// 0 when the caller may go on: no other owner within the hold.
int take_turn(MaRequest* rq, int slot, bool own) {
  // Checking and claiming happen under one lock, so two requests cannot both find the turn free.
  // The same slot always passes, and another caller gets in once the hold has run out.
  pthread_mutex_lock(&gRMT.lock);
  if (g_owner != -1 && g_owner != slot && now_s() - g_import_time < kRmtImportHold) {
    pthread_mutex_unlock(&gRMT.lock);
    frame(rq, "<p>Action denied, function already been initiated by another user</p>\r\n");
    return -1;
  }
  // A confirmation passes own as false: it is checked against the owner but does not become one.
  if (own) g_owner = slot;
  pthread_mutex_unlock(&gRMT.lock);
  return 0;
}

// Gives the turn back and, unless told to keep it, drops the waiting import. The flag is cleared
// before the file is deleted, so it does not outlive the file.
void release(bool keep_pending) {
  pthread_mutex_lock(&gRMT.lock);
  g_owner = -1;
  if (!keep_pending) g_pending = false;
  pthread_mutex_unlock(&gRMT.lock);
  if (!keep_pending) ROOT_Unlink(kRmtConfigTmp);
}

// The 403 is set here, so callers only clean up and return.
bool import_allowed(MaRequest* rq, int rank) {
  if (rank >= 0 && DVR_CheckMenuItemPriv("Import Config", rank, GetOptPtr(kOptImportConfig)) == 0) return true;
  COM_DBG("(%d, %d)\n", rank, kOptImportConfig);
  maSetResponseCode(rq, 403);
  return false;
}

// Gives -1 for a missing path or one that is no regular file; the callers' lower limit of 1
// rejects that together with an empty file.
long file_size(const char* path) {
  struct stat st;
  return ROOT_Stat(path, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long>(st.st_size) : -1;
}

// The file into a block that starts as the running one; the loader's result.
int load_into(tDVRConfig* block) {
  CFG_PathArg arg{};
  snprintf(arg.path, sizeof arg.path, "%s", kRmtConfigTmp);
  arg.obj = block;
  return CFG_LoadSpecifiedConfig(&arg);
}

void apply_running() {
  // Loads into a copy, so a failed load leaves the running configuration as it was. The save
  // follows in either case.
  tDVRConfig block = *pCfg;
  if (load_into(&block) >= 0) *pCfg = block;
  CFG_SaveCurrentConfig(pCfg);
}

}  // namespace

// Leaves the temporary file in place, but with g_pending false a confirmation refuses it.
void RMT_ResetImport() {
  pthread_mutex_lock(&gRMT.lock);
  g_owner = -1;
  g_pending = false;
  g_import_time = 0;
  pthread_mutex_unlock(&gRMT.lock);
}

void getConfigDownload(MaRequest* rq, const char*, const char*, const char*) {
  int slot = 0, rank = 0;
  if (caller(rq, "getConfigDownload", &slot, &rank) != 0) return;
  if (rank < 0 || DVR_CheckMenuItemPriv("getConfigDownload", rank, GetOptPtr(kOptExportConfig)) != 0) {
    maWriteStr(rq, kRmtPageBeginBare);
    maWriteStr(rq, kRmtPrivNotEnough);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  std::vector<char> block(kDVRConfigSize);
  const int rc = COM_ReadFile("/mtd0/config_data", block.data(), static_cast<int>(block.size()));
  if (rc != 0) {
    maWriteStr(rq, kRmtPageBeginBare);
    // The page shows a negative code as it is and turns a positive one into -1.
    maWriteFmt(rq, "<p>Download Config Error[%d]</p>\r\n", rc < 0 ? rc : -1);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  COM_DBG("writing [%d]\n", static_cast<int>(block.size()));
  maFlushWrite(rq, block.data(), static_cast<int>(block.size()), 0);
}

// Only sends the form; nothing is imported here. The browser posts the chosen file to the form's
// action as multipart data.
void setConfigUpload(MaRequest* rq, const char*, const char*, const char*) {
  pthread_mutex_lock(&gRMT.lock);
  const int slot = getAuthID(rq, nullptr);
  pthread_mutex_unlock(&gRMT.lock);
  // A session is required here, unlike in the handlers that go through caller(), which also admit
  // a Digest user without one.
  if (slot == kRmtNoSlot) {
    RMT_WriteAuthError(rq);
    return;
  }
  const int rank = RMT_DigestRank(rq);
  if (RMT_CheckItemPriv(rq, "setConfigUpload", rank, 5) != 0) return;
  if (rank < 0 || DVR_CheckMenuItemPriv("setConfigUpload", rank, GetOptPtr(kOptImportConfig)) != 0) {
    maWriteStr(rq, kRmtPageBeginBare);
    maWriteStr(rq, kRmtPrivNotEnough);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  for (const char* line :
       {"<form action=\"/auth/importConfig.set\" method=\"post\" enctype=\"multipart/form-data\" name=\"FORM_UPLOAD\" "
        "target=\"_self\">",
        "<table width=\"60%\" border=\"1\" cellpadding=\"0\" cellspacing=\"0\" bordercolor=\"#7ea8ef\">", "<tr>",
        "<td class=\"table_title\">Upload Config</td>", "<td>",
        "<input name=\"ConfigFile\" type=\"hidden\" class=\"style1\" value=\"Upload\">",
        "<input name=\"Browse\" class=\"style1\" type=\"File\">",
        "<input name=\"Upload\" type=\"submit\" class=\"style1\" value=\"Upload\">", "</td>", "</tr>", "</table>",
        "</form>", kRmtPageEnd})
    maWriteStr(rq, line);
}

// Takes the turn, moves the upload to kRmtConfigTmp and tries it on a copy of the running
// configuration. A valid file without warnings is applied at once; otherwise it stays there for
// confirmImportConfig. Each failure after the turn is taken must call release, or other callers
// could stay locked out for the hold.
void importUploadedConfig(MaRequest* rq, const char*, const char*, const char*) {
  int slot = 0, rank = 0;
  if (caller(rq, "importUploadedConfig", &slot, &rank) != 0) return;
  if (take_turn(rq, slot, true) != 0) return;
  if (!import_allowed(rq, rank)) {
    release(false);
    return;
  }
  maStoreUploads(rq);
  char file[256] = {};
  if (RMT_GetUploadFileName(file) < 1) {
    COM_DBG("Cannot find uploaded file in %s\n", kRmtUploadDir);
    frame(rq, "<p>Error: Cannot find uploaded file</p>\r\n");
    release(false);
    return;
  }
  // Removes an earlier file first; if the move below failed, that old one would otherwise be
  // loaded as the new upload.
  ROOT_Unlink(kRmtConfigTmp);
  // If both ways of moving fail, the upload is deleted. kRmtConfigTmp is then absent, file_size
  // gives -1 and the checks below refuse the import.
  if (ROOT_Rename(file, kRmtConfigTmp) != 0 && COM_RenameFile(file, kRmtConfigTmp) != 0) ROOT_Unlink(file);
  tDVRConfig block = *pCfg;
  const int loaded = load_into(&block);
  const long size = file_size(kRmtConfigTmp);
  // A size out of range skips the validity check and counts as invalid: 102401 bytes gives -100.
  const int valid = size >= 1 && size <= kCfgFileMax ? CFG_CheckValidity(&block) : -100;
  if (loaded < 0 || valid < 0) {
    COM_DBG("================[%d][%ld][%d]\n", loaded, size, valid);
    frame(rq, "<p>Error: Invalid Config File</p>\r\n");
    release(false);
    return;
  }
  const int warn = CFG_CheckWarnings(pCfg, &block);
  if (warn == 0) {
    apply_running();
    frame(rq, "<p>Successfully loaded config remotely</p>");
    DVR_ExportWebUsers(sd(), 0);
    RMT_UpgradeOps()->DVR_ReinitConfig(sd());
    // Must come after apply_running, which reads the temporary file again, because release deletes
    // it.
    release(false);
    return;
  }
  // There is no release on this path: the caller keeps the turn and the file stays until it is
  // confirmed or replaced.
  pthread_mutex_lock(&gRMT.lock);
  g_import_time = now_s();
  g_pending = true;
  pthread_mutex_unlock(&gRMT.lock);
  maWriteStr(rq, kRmtPageBeginUpload);
  // The warnings are separate bits, so both lines can appear on one page.
  if (warn & kCfgWarnReboot) maWriteStr(rq, "<p>Detected config changes that would require reboot</p>");
  if (warn & kCfgWarnFormat) maWriteStr(rq, "<p>Detected config changes that recommends formatting hdd</p>");
  maWriteStr(rq, kRmtPageEnd);
}

void confirmImportConfig(MaRequest* rq, const char*, const char*, const char*) {
  int slot = 0, rank = 0;
  if (caller(rq, "confirmImportConfig", &slot, &rank) != 0) return;
  if (take_turn(rq, slot, false) != 0) return;
  // Returns without release, so a caller with too low a rank does not destroy the waiting import.
  if (!import_allowed(rq, rank)) return;
  pthread_mutex_lock(&gRMT.lock);
  const bool pending = g_pending;
  pthread_mutex_unlock(&gRMT.lock);
  // The file is loaded and checked again, since the running configuration it is laid over may have
  // changed since the upload. If anything fails, the import is dropped and needs a new upload.
  tDVRConfig block = *pCfg;
  const long size = file_size(kRmtConfigTmp);
  if (!pending || size < 1 || size > kCfgFileMax || load_into(&block) < 0 || CFG_CheckValidity(&block) < 0) {
    frame(rq, "<p>Error: Invalid Config File</p>\r\n");
    release(false);
    return;
  }
  // Has to be worked out before apply_running: afterwards the running configuration already holds
  // the new values and the comparison would find no change that needs a reboot.
  const int warn = CFG_CheckWarnings(pCfg, &block);
  apply_running();
  frame(rq, "<p>Successfully loaded config remotely</p>");
  // Comes before the exit below, so the turn and the temporary file are cleared even if
  // ProgExitRoutine does not return.
  release(false);
  DVR_ExportWebUsers(sd(), 0);
  // Only the reboot bit leads to the exit; a format warning alone just reinitialises with the new
  // configuration.
  if (warn & kCfgWarnReboot) PEX_CallOps()->ProgExitRoutine(0xFF000003, 0);
  else RMT_UpgradeOps()->DVR_ReinitConfig(sd());
}
