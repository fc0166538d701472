// The PAP and CHAP secrets that pppd reads for every link of the unit.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "net/dial.h"
#include "net/net_setting.h"

namespace {

// Builds one text from the four accounts in the running configuration and writes it to both
// secrets files. The server names must match those given to pppd by DIAL_LoginTable and
// DIAL_PppdArgs, because pppd finds the password by them.
struct Account {
  const char* server;  // the name pppd's command lines use
  size_t user, password;
};
constexpr Account kAccounts[] = {
    {"DialIn", kCfgDialInUser, kCfgDialInPassword},
    {"DialOut", kCfgDialOutUser, kCfgDialOutPassword},
    {"PPPoE", kCfgPppoeUser, kCfgPppoePassword},
    {"MobileInternet", kCfgMobileUser, kCfgMobilePassword},
};
constexpr size_t kUserLen = 32, kPasswordLen = 16;

}  // namespace

int DIAL_SortPasswdFile(int) {
  const uint8_t* raw = pCfg->raw;
  std::string text;
  for (const Account& a : kAccounts) {
    const char* user = reinterpret_cast<const char*>(raw + a.user);
    const char* pw = reinterpret_cast<const char*>(raw + a.password);
    // Pairs with the "foo" user that DIAL_PppdArgs sends for an empty mobile user; the stored
    // password is not used then.
    if (strcmp(a.server, "MobileInternet") == 0 && !user[0]) {
      text += "'foo'    MobileInternet     ''      *\n";
      continue;
    }
    std::string u, p;
    // A line end would start a new entry in the file. The return comes before either file is
    // opened.
    if (!NET_SecretField(user, kUserLen, &u) || !NET_SecretField(pw, kPasswordLen, &p)) {
      COM_DBG("a line end in the %s account: the secrets are not written\n", a.server);
      return -1;
    }
    text += "'" + u + "'     " + a.server + "     '" + p + "'      *\n";
  }
  COM_Mkdir("/etc/ppp", 0755);
  for (const char* path : {"/etc/ppp/pap-secrets", "/etc/ppp/chap-secrets"}) {
    if (COM_AtomicWriteFile(path, text.data(), text.size(), 0600) != 0) {
      COM_DBG("fopen(%s) error : %s\n", path, strerror(errno));
      return -1;
    }
  }
  return 0;
}
