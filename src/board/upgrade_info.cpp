/*
 * Keeps one process-wide copy of the upgrade settings and the version of the application last
 * installed, both behind one mutex. UPG_BuildInfo only fills the caller's block; SetUpgradeInfo
 * must store it before UPG_GetInfo or GetModelPrefix can return anything but zeros. The installed
 * version arrives later through UPG_SetUpgradedApVer and is forgotten whenever new settings are
 * stored.
 */
#include "board/upgrade_info.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/debug_print.h"

namespace {

std::mutex g_mu;
tUpgradeInfo g_info{};
// Four characters and the terminator; any other length reads as "none installed".
char g_upgraded_ap[5] = "";

// Cuts a long text to cap - 1 characters, terminates it, and turns null into an empty text.
void copy_field(char* dst, size_t cap, const char* src) { snprintf(dst, cap, "%s", src ? src : ""); }

}  // namespace

int SetUpgradeInfo(const tUpgradeInfo* info) {
  if (!info) return 0;
  std::lock_guard<std::mutex> lk(g_mu);
  g_info = *info;
  // Fields of a block from outside may lack their terminator.
  g_info.model_prefix[sizeof(g_info.model_prefix) - 1] = '\0';
  g_info.upd_folder[sizeof(g_info.upd_folder) - 1] = '\0';
  g_info.ftp_server[sizeof(g_info.ftp_server) - 1] = '\0';
  g_info.ftp_folder[sizeof(g_info.ftp_folder) - 1] = '\0';
  g_info.ftp_user[sizeof(g_info.ftp_user) - 1] = '\0';
  g_info.ftp_pwd[sizeof(g_info.ftp_pwd) - 1] = '\0';
  g_upgraded_ap[0] = '\0';
  COM_DBG("Upgrade Info\n==\n");
  COM_DBG("  model_id     = 0x%X\n", g_info.model_id);
  COM_DBG("  brand_id     = 0x%X\n", g_info.brand_id);
  COM_DBG("  model_prefix = [%s]\n", g_info.model_prefix);
  COM_DBG("  upd_folder   = [%s]\n", g_info.upd_folder);
  COM_DBG("  ftp_server   = [%s]\n", g_info.ftp_server);
  COM_DBG("  ftp_folder   = [%s]\n", g_info.ftp_folder);
  COM_DBG("  ftp_user     = [%s]\n", g_info.ftp_user);
  COM_DBG("  ftp_pwd      = [%s]\n", "***");  // never in a log
  COM_DBG("==\n");
  return 1;
}

void UPG_GetInfo(tUpgradeInfo* out) {
  if (!out) return;
  std::lock_guard<std::mutex> lk(g_mu);
  *out = g_info;
}

void UPG_BuildInfo(uint32_t model_id, uint32_t brand_id, tUpgradeInfo* out) {
  if (!out) return;
  // Clearing the block first is what leaves ftp_server and ftp_pwd empty, as nothing below sets
  // them.
  memset(out, 0, sizeof(*out));
  out->model_id = model_id;
  out->brand_id = brand_id;
  snprintf(out->model_prefix, sizeof(out->model_prefix), "%s-", "hx930");
  copy_field(out->upd_folder, sizeof(out->upd_folder), kUpdFolder);
  copy_field(out->ftp_folder, sizeof(out->ftp_folder), kUpdFolder);
  // Brands 2 and 7 keep their own update account; the others use the maker's.
  copy_field(out->ftp_user, sizeof(out->ftp_user), brand_id == 2 || brand_id == 7 ? "PEXAR" : "VelQuarin");
}

void GetModelPrefix(char* out) {
  if (!out) return;
  std::lock_guard<std::mutex> lk(g_mu);
  // "hx930-" gives "HX93"; a shorter prefix ends early, so out is terminated at i rather than at a
  // fixed place.
  size_t i = 0;
  for (; i < 4 && g_info.model_prefix[i]; ++i)
    out[i] = static_cast<char>(toupper(static_cast<unsigned char>(g_info.model_prefix[i])));
  out[i] = '\0';
}

int GetUpgradedApVer(char* out) {
  if (!out) return -1;
  std::lock_guard<std::mutex> lk(g_mu);
  if (strlen(g_upgraded_ap) != 4) {
    out[0] = '\0';
    return -1;
  }
  // Five rounds, so the terminator is copied along with the four characters.
  for (int i = 0; i < 5; ++i) {
    const char c = g_upgraded_ap[i];
    out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return 0;
}

void UPG_SetUpgradedApVer(const char* ver) {
  std::lock_guard<std::mutex> lk(g_mu);
  // A longer text is cut to four characters ("01234" is kept as "0123"); a shorter one makes
  // GetUpgradedApVer return -1.
  copy_field(g_upgraded_ap, sizeof(g_upgraded_ap), ver);
}
