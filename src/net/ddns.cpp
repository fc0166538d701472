// DDNS registration: brand 243's service speaks the dyndns protocol with a
// Basic login; every other brand's service takes one register request.
#include "net/ddns.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/http_client.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "hal/hal_board.h"
#include "hal/root_path.h"

namespace {

// Brand 243's service login password: a root-only setting file, made with
// the factory value on first use. Never logged.
constexpr const char* kServiceFile = "/mtd0/etc/ddns_service";
constexpr const char* kFactoryPassword = "qvdns";

// Starts from the factory value and lets the file override it, so a missing file or one without a
// "password=" line still gives a usable login. When several such lines exist, the last one wins.
std::string service_password() {
  std::string pw = kFactoryPassword;
  FILE* f = ROOT_Fopen(kServiceFile, "r");
  if (!f) {
    COM_Mkdir("/mtd0/etc", 0755);
    // O_EXCL makes the creation fail when the file already exists, so a file that could not be
    // opened for reading is not overwritten with the factory value.
    const int fd = ROOT_Open(kServiceFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string line = "password=" + pw + "\n";
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        COM_DBG("%s not written\n", kServiceFile);
      close(fd);
    }
    return pw;
  }
  char line[128];
  while (fgets(line, sizeof line, f)) {
    // fgets keeps the line end; left in place it would become part of the password.
    line[strcspn(line, "\r\n")] = 0;
    if (strncmp(line, "password=", 9) == 0) pw = line + 9;
  }
  fclose(f);
  return pw;
}

// "&key=value" with every blank of value as "_", at most 31 characters.
std::string query_part(const char* key, const char* value) {
  // An absent text drops the whole parameter, not just its value. Otherwise "AB 4" for key "model"
  // gives "&model=AB_4".
  if (!value || !value[0]) return "";
  std::string v(value, strnlen(value, 31));
  for (char& c : v)
    if (c == ' ') c = '_';
  return std::string("&") + key + "=" + v;
}

bool contains(const char* reply, size_t len, const char* what) {
  // The copy limits the search to len bytes, so the reply needs no NUL. Callers test reply for
  // null first, because a string cannot be built from a null pointer.
  return std::string(reply, len).find(what) != std::string::npos;
}

// Makes two requests: the first asks the service which public address it sees, the second
// registers the name with that address under the Basic login.
int update_243() {
  tDdnsParms p{};
  if (get_ddns_parms(&p) != 0) return -1;
  const std::string service = DDNS_ServiceHost(243);

  std::string request = service + "/nic/ipreferrer.php";
  char* reply = nullptr;
  int n = COM_GetHttpContent(request.c_str(), &reply, nullptr);
  // Stays empty when the address lookup fails; the update is then still sent, with nothing after
  // "myip=".
  char ip[20] = "";
  // The count is one above the text's length, hence n - 1 below; a count of 1 means an empty
  // reply.
  if (n > 1 && reply) {
    printf("\n[%s]\n pReply = (%d byte) [%s]\n", request.c_str(), n - 1, reply);
    DDNS_PublicAddress(reply, static_cast<size_t>(n - 1), ip, sizeof ip);
  }
  // Each reply buffer is the caller's to free. The pointer is cleared so that a second request
  // that sets nothing cannot lead to a double free.
  free(reply);
  reply = nullptr;

  HttpAuth auth{};
  auth.type = HTTP_AUTH_BASIC;
  // The login may fill all 32 bytes after byte 16 without a NUL, so strnlen bounds the read. auth
  // was zeroed, and copying at most size - 1 bytes keeps it terminated.
  memcpy(auth.user, p.host + kDdnsLoginAt, std::min(sizeof auth.user - 1, strnlen(p.host + kDdnsLoginAt,
                                                                                 sizeof p.host - kDdnsLoginAt)));
  snprintf(auth.password, sizeof auth.password, "%s", service_password().c_str());
  const std::string name(p.host, strnlen(p.host, kDdnsLoginAt));
  request = service + "/nic/update?hostname=" + name + "." + DDNS_Domain243() + "&myip=" + ip + "&wildcard=OFF&";
  n = COM_GetHttpContent(request.c_str(), &reply, &auth);
  memset(&auth, 0, sizeof auth);
  if (n <= 1 || !reply) {
    free(reply);
    printf("Tavik update connect fail!!!!!!\n");
    return -1;
  }
  printf("\n[%s]\npReply = (%d byte) [%s]\n", request.c_str(), n - 1, reply);
  const int rc = DDNS_UpdateResult(reply, static_cast<size_t>(n - 1));
  free(reply);
  return rc;
}

// Stores its outcome in sd->ddns_result on each path, failures included.
int update_register(StateDesc* sd, const char* ifname, const char* model, const char* version) {
  tDdnsParms p{};
  if (get_ddns_parms(&p) != 0) {
    COM_DBG("get_ddns_parms() failed!\n");
    sd->ddns_result = -1;
    return -1;
  }
  char mac[32] = "";
  if (COM_GetNetInfo(NETINFO_MAC_HEX, ifname, mac) != 0) COM_DBG("Get Mac of [%s] failed - [%s]\n", ifname, mac);
  // The cast matters: tolower is undefined for negative char values.
  for (char* c = mac; *c; ++c) *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  const std::string tail = query_part("model", model) + query_part("version", version);
  // Here the name may use the whole 48-byte field, whereas brand 243 splits it at byte 16.
  const std::string name(p.host, strnlen(p.host, sizeof p.host));
  // Only the low byte of the brand selects the host: 0x10E, for example, goes to brand 14's
  // service.
  const std::string request = DDNS_ServiceHost(sd->brand_id & 0xFF) + "/register.asp?mac=" + mac +
                              "&name=" + name + "&port=" + std::to_string(static_cast<int>(p.port)) + tail;
  char* reply = nullptr;
  const int n = COM_GetHttpContent(request.c_str(), &reply, nullptr);
  if (n <= 1 || !reply) {
    free(reply);
    COM_DBG("COM_GetHttpContent(%s) failed!\n", request.c_str());
    sd->ddns_result = -1;
    return -1;
  }
  const int rc = DDNS_RegisterResult(reply, static_cast<size_t>(n - 1));
  free(reply);
  sd->ddns_result = rc;
  return rc;
}

}  // namespace

std::string DDNS_ServiceHost(unsigned brand) {
  switch (brand) {
    case 243: return HAL_BoardSetting("ddns.lookup_host", "ipreferrer.ddns.example");
    case 2:
    case 7: return HAL_BoardSetting("ddns.host.brand2", "brand2.ddns.example");
    case 14: return HAL_BoardSetting("ddns.host.brand14", "brand14.ddns.example");
    case 85: return HAL_BoardSetting("ddns.host.brand85", "brand85.ddns.example");
    default: return HAL_BoardSetting("ddns.host.default", "register.ddns.example");
  }
}

std::string DDNS_Domain243() { return HAL_BoardSetting("ddns.domain.brand243", "names.ddns.example"); }

void DDNS_PublicAddress(const char* reply, size_t len, char* out, size_t cap) {
  if (!out || cap == 0) return;
  out[0] = 0;
  constexpr size_t kSkip = 12;  // "exit_code|0\r"
  // A reply of 12 characters or fewer has nothing behind the prefix and leaves out as an empty
  // string.
  if (!reply || len <= kSkip) return;
  size_t n = 0;
  // Cut at a CR as well: the HTTP client refuses a request line holding one.
  for (size_t i = kSkip; i < len && reply[i] && reply[i] != '\n' && reply[i] != '\r' && n + 1 < cap; ++i)
    out[n++] = reply[i];
  out[n] = 0;
}

// An unknown reply of 40 bytes returns 40, so a caller can tell it from the two known answers.
int DDNS_RegisterResult(const char* reply, size_t len) {
  if (reply && contains(reply, len, "Result : Succeeded")) return 0;
  if (reply && contains(reply, len, "Result : Failed, entry already registered.")) return 1;
  return static_cast<int>(len);
}

int DDNS_UpdateResult(const char* reply, size_t len) { return reply && contains(reply, len, "good") ? 0 : -1; }

// Brand 243 takes its own path, where ifname, model and version are not used.
int DDNS_Update(const char* ifname, const char* model, const char* version) {
  StateDesc* sd = DVR_GetStateDesc();
  if (sd->brand_id == 243) return update_243();
  return update_register(sd, ifname ? ifname : "eth0", model, version);
}
