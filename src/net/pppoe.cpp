// The PPPoE link: the configuration the PPPoE scripts source, and their
// start and stop through the runner.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/process_runner.h"
#include "hal/root_path.h"
#include "net/dial.h"
#include "net/net_setting.h"

namespace {

constexpr const char* kConf = "/etc/ppp/pppoe.conf";
constexpr const char* kConfFlash = "/mtd1/pppoe.conf";

// Letters, digits and "@._-+" have no special meaning to the shell in an assignment. An empty name
// also counts as plain and gives a bare "USER=".
bool plain_user(const std::string& u) {
  for (char c : u)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("@._-+", c)))
      return false;
  return true;
}

// The scripts source the file as root: anything beyond a plain name is
// single-quoted so it stays one word of text.
std::string shell_word(const std::string& u) {
  if (plain_user(u)) return u;
  std::string q = "'";
  // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote added
  // and the word opened again: o'k becomes 'o'\''k'.
  for (char c : u) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

int save_pppoe_parms(const tPppoeParms* p) {
  if (!p) return -1;
  const std::string user(p->username, strnlen(p->username, sizeof p->username));
  // Tested before any link or file is touched, so a refused name changes nothing on disk.
  if (user.find_first_of("\r\n") != std::string::npos) {
    COM_DBG("a line end in the PPPoE user name: %s not written\n", kConf);
    return -1;
  }
  struct stat st;
  // Lstat looks at the link itself. A link at the flash end could lead back to kConf and form a
  // loop, so it is removed.
  if (ROOT_Lstat(kConfFlash, &st) == 0 && S_ISLNK(st.st_mode)) ROOT_Unlink(kConfFlash);
  // A missing kConf gets its folder and the link, a plain file is replaced by the link, and an
  // existing link is kept whatever it points to. A failed link is only logged, and the write below
  // is still tried.
  if (ROOT_Lstat(kConf, &st) != 0) {
    COM_DBG("stat(%s) error : %s\n", kConf, strerror(errno));
    COM_Mkdir("/etc/ppp", 0755);
    if (COM_CreateSymbolLink(1, kConfFlash, kConf) != 0 && errno != EEXIST)
      COM_DBG("symlink(%s, %s) error : %s\n", kConfFlash, kConf, strerror(errno));
  } else if (!S_ISLNK(st.st_mode)) {
    ROOT_Unlink(kConf);
    if (COM_CreateSymbolLink(1, kConfFlash, kConf) != 0 && errno != EEXIST)
      COM_DBG("symlink(%s, %s) error : %s\n", kConfFlash, kConf, strerror(errno));
  }
  // These lines are shell text: $CONFIG, $CF_BASE and the backquotes are expanded when the scripts
  // source the file, not here.
  static const char* const kFixed[] = {
      "DEMAND=no", "DNSTYPE=SERVER", "PEERDNS=yes", "DNS1=", "DNS2=", "DEFAULTROUTE=yes", "CONNECT_TIMEOUT=30",
      "CONNECT_POLL=2", "ACNAME=", "SERVICENAME=", "PING=\".\"", "CF_BASE=`basename $CONFIG`",
      "PIDFILE=\"/var/run/$CF_BASE-adsl.pid\"", "SYNCHRONOUS=no", "CLAMPMSS=1412", "LCP_INTERVAL=20",
      "LCP_FAILURE=3", "PPPOE_TIMEOUT=80", "FIREWALL=NONE", "LINUX_PLUGIN=", "PPPOE_EXTRA=", "PPPD_EXTRA=",
  };
  std::string text = "ETH=eth0\nUSER=" + shell_word(user) + "\n";
  for (const char* line : kFixed) text += std::string(line) + "\n";
  text += "IDLE_TIME=" + std::to_string(static_cast<int>(p->max_pppoe_idletime));
  if (COM_AtomicWriteFile(kConf, text.data(), text.size(), 0600) != 0) {
    COM_DBG("open(%s) error : %s\n", kConf, strerror(errno));
    return -1;
  }
  return 0;
}

int pppoe_start() {
  // Comes before the script so that the secrets are in place when the link is brought up.
  DIAL_SortPasswdFile(0);
  const char* argv[] = {"/usr/sbin/adsl-start", nullptr};
  int pid = 0;
  const int status = COM_SystemArgv(argv, &pid);
  COM_DBG("result = %d\n", status);
  return status;
}

int pppoe_stop() {
  // The first run's status is only logged; a failure does not prevent the second run.
  int rc = COM_System("/usr/sbin/adsl-stop", nullptr);
  COM_DBG("result = %d\n", rc);
  return COM_System("/usr/sbin/adsl-stop", nullptr);
}
