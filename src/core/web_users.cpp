/*
 * Turns the account records in the configuration into fixed-size web user records and stores them
 * where the web server looks. An export builds all records in memory, passes them to the
 * replaceable password call, then refreshes the link and finally calls the reload hook. File and
 * link are both prepared under a temporary name holding the process id and then renamed into
 * place, so a reader finds either the old entry or the new one. The hook table is shared state
 * without a lock.
 */
#include "core/web_users.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"

namespace {

int reload_absent() { return 0; }
constexpr tWebUsersOps kOps = {DVR_WriteWebUsersFile, reload_absent};
tWebUsersOps g_ops = kOps;

// Relative, so the link resolves the same on the board and under a root.
constexpr const char* kLinkTarget = "../../mtd1/conf/users.db";

// Continues after short writes and interrupted calls; a write that takes nothing counts as
// failure, which keeps the loop from spinning.
int write_all(int fd, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// The folders of a fresh flash partition may not exist yet.
void make_dirs(const char* a, const char* b) {
  ROOT_Mkdir(a, 0755);
  ROOT_Mkdir(b, 0755);
}

}  // namespace

int DVR_WriteWebUsersBytes(const void* buf, size_t len) {
  make_dirs("/mtd1", "/mtd1/conf");
  char tmp[64];
  snprintf(tmp, sizeof tmp, "%s.%d.tmp", kWebUsersFile, static_cast<int>(getpid()));
  ROOT_Unlink(tmp);  // a leftover of a crash; never followed
  // O_EXCL makes the open fail if the name exists again after the unlink, so the data goes only
  // into a file created here; mode 0600 matters because the records hold passwords.
  const int fd = ROOT_Open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    COM_DBG("open(%s) failed: %s\n", tmp, strerror(errno));
    return -1;
  }
  // The data must reach the disk before the rename, or a power cut could leave the final name on
  // an incomplete file.
  const bool ok = write_all(fd, buf, len) == 0 && fsync(fd) == 0;
  // close comes first in the condition so that the descriptor is released even when writing
  // failed; the rename runs only if everything before it succeeded.
  if (close(fd) != 0 || !ok || ROOT_Rename(tmp, kWebUsersFile) != 0) {
    COM_DBG("writing %s failed: %s\n", kWebUsersFile, strerror(errno));
    ROOT_Unlink(tmp);
    return -1;
  }
  return 0;
}

namespace {

int link_file() {
  make_dirs("/etc", "/etc/appWeb");
  char tmp[64];
  snprintf(tmp, sizeof tmp, "%s.%d.tmp", kWebUsersLink, static_cast<int>(getpid()));
  ROOT_Unlink(tmp);
  // symlink cannot replace an existing name, so the link is made under the temporary name and
  // renamed over the old one.
  if (ROOT_Symlink(kLinkTarget, tmp) != 0 || ROOT_Rename(tmp, kWebUsersLink) != 0) {
    COM_DBG("linking %s failed: %s\n", kWebUsersLink, strerror(errno));
    ROOT_Unlink(tmp);
    return -1;
  }
  return 0;
}

}  // namespace

tWebUsersOps* CORE_WebUsersOps() { return &g_ops; }
void CORE_ResetWebUsersOps() { g_ops = kOps; }

void DVR_BuildWebUsers(const StateDesc* sd, tWebUser out[kWebUsers]) {
  const uint8_t* raw = sd->pCfg->raw;
  const char* tag = sd->brand_id == 243 ? "NVR" : "DVR";
  for (int i = 0; i < kWebUsers; ++i) {
    tUserRecord u;
    // Copied out because a record inside the raw bytes need not be aligned for direct access.
    memcpy(&u, raw + kCfgUsers + sizeof(tUserRecord) * static_cast<size_t>(i), sizeof u);
    tWebUser& w = out[i];
    // The whole record goes to the file, so unused bytes must be zero rather than leftover stack
    // contents.
    memset(&w, 0, sizeof w);
    w.enabled = u.level > 0 ? 1 : 0;
    // Four bytes: three letters and the terminator.
    memcpy(w.tag, tag, 4);
    // The account's texts are 15 bytes, maybe without an end.
    snprintf(w.name, sizeof w.name, "%.*s", static_cast<int>(sizeof u.name), u.name);
    snprintf(w.password, sizeof w.password, "%.*s", static_cast<int>(sizeof u.password), u.password);
    printf("[%d] (enable, id) =(%d, %s)\n", i, static_cast<int>(static_cast<uint32_t>(w.enabled)), w.name);
  }
}

int DVR_WriteWebUsersFile(const tWebUser* users, int count) {
  if (!users || count <= 0 || count > kWebUsers) return -1;
  // Sixteen records of 96 bytes make a 1536-byte file; a smaller count makes a shorter file.
  return DVR_WriteWebUsersBytes(users, sizeof(tWebUser) * static_cast<size_t>(count));
}

int DVR_ExportWebUsers(StateDesc* sd, int no_reload) {
  if (!sd->pCfg) return -1;
  tWebUser users[kWebUsers];
  DVR_BuildWebUsers(sd, users);
  // Goes through the table, so a replaced entry receives the same records instead of the file
  // writer.
  int rc = g_ops.RMT_ChangePassword(users, kWebUsers);
  memset(users, 0, sizeof users);
  // Whichever row wrote the file, the server finds it through the link.
  if (rc >= 0 && link_file() != 0) rc = -1;
  if (no_reload == 1) return rc;
  return g_ops.RMT_ReloadConfig();
}
