// The unit's identity files and the UnitInfo record built from them and
// from the network facts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/debug_print.h"
#include "common/file_util.h"
#include "common/net_info.h"
#include "hal/root_path.h"

namespace {

// The first line of an identity file, or "unknown" and -1.
int get_file_content(const char* path, char* buf, int size) {
  if (!buf || size < 1) return -1;
  buf[0] = '\0';  // COM_GetFileContent appends to what the buffer holds
  return COM_GetFileContent(path, buf, size);
}

// The host name set by the program. Outside a test's own UTS namespace the
// machine's name is never changed: the name lives here instead.
std::mutex g_host_mutex;
char g_host_name[65];

// A test that made its own UTS namespace names it in DVR_TEST_UTSNS (the
// namespace's inode): only there is the real name set.
bool in_own_uts_namespace() {
  const char* env = getenv("DVR_TEST_UTSNS");
  if (!env || !*env) return false;
  struct stat self;
  if (stat("/proc/self/ns/uts", &self) != 0) return false;
  return strtoull(env, nullptr, 10) == static_cast<unsigned long long>(self.st_ino);
}

}  // namespace

int COM_GetHostName(char* buf, size_t size) {
  if (!buf || size == 0) return -1;
  {
    std::lock_guard<std::mutex> lock(g_host_mutex);
    if (g_host_name[0]) {
      snprintf(buf, size, "%s", g_host_name);
      return 0;
    }
  }
  if (gethostname(buf, size) != 0) {
    snprintf(buf, size, "unknown");
    return -1;
  }
  buf[size - 1] = '\0';
  return 0;
}

int COM_SetHostName(const char* name) {
  if (!name) return -1;
  int rc = 0;
  if (in_own_uts_namespace()) {
    rc = sethostname(name, strlen(name));
    if (rc != 0) COM_DBG("sethostname(%s) error : %s\n", name, strerror(errno));
  }
  if (rc != 0) return rc;
  {
    std::lock_guard<std::mutex> lock(g_host_mutex);
    snprintf(g_host_name, sizeof g_host_name, "%s", name);
  }
  COM_SetFileContent("/etc/hostname", name);
  return 0;
}

int COM_SetModel(const char* text) { return COM_SetFileContent("/etc/Model", text); }
int COM_SetProj(const char* text) { return COM_SetFileContent("/etc/Proj", text); }
int COM_SetNote(const char* text) { return COM_SetFileContent("/etc/Note", text); }

int COM_SetPort(int port) {
  char text[8];
  snprintf(text, sizeof text, "%d", port);
  return COM_SetFileContent("/etc/Port", text);
}

int COM_GetModel(char* buf, int size) { return get_file_content("/etc/Model", buf, size); }
int COM_GetProj(char* buf, int size) { return get_file_content("/etc/Proj", buf, size); }

int COM_GetNote(char* buf, int size) {
  get_file_content("/etc/Note", buf, size);
  return 0;
}

int COM_GetPort(char* buf, int size) {
  int rc = get_file_content("/etc/Port", buf, size);
  if (rc != 0) snprintf(buf, size, "%d", 80);
  return rc;
}

int COM_GetUnitInfo(UnitInfo* info, const char* iface) {
  const char* dev = COM_GetIfaceName(iface);
  snprintf(info->dev, sizeof info->dev, "%s", dev);
  int rc = 0;
  rc += COM_GetModel(info->model, sizeof info->model);
  rc += COM_GetProj(info->proj, sizeof info->proj);
  rc += COM_GetHostName(info->name, sizeof info->name);
  rc += COM_GetNetInfo(NETINFO_IP, dev, info->ip);
  rc += COM_GetPort(info->trigger_port, sizeof info->trigger_port);
  rc += COM_GetNetInfo(NETINFO_NETMASK, dev, info->netmask);
  rc += COM_GetNetInfo(NETINFO_GATEWAY, dev, info->gateway);
  rc += COM_GetNetInfo(NETINFO_DNS1, dev, info->dns);
  rc += COM_GetNetInfo(NETINFO_MAC_COLON, dev, info->mac);
  rc += COM_GetNote(info->note, sizeof info->note);
  rc += COM_GetNetInfo(NETINFO_MTU, dev, &info->mtu);
  return rc;
}

int COM_SetUnitIdentity(const UnitInfo* info) {
  int rc = 0;
  rc += COM_SetModel(info->model);
  rc += COM_SetProj(info->proj);
  rc += COM_SetHostName(info->name);
  rc += COM_SetNote(info->note);
  return rc;
}

int COM_CompareUnitByIP(const void* a, const void* b) {
  struct in_addr x{}, y{};
  inet_aton(static_cast<const UnitInfo*>(a)->ip, &x);
  inet_aton(static_cast<const UnitInfo*>(b)->ip, &y);
  // Address order: the unit list reads 10.0.0.2 before 10.0.0.10.
  uint32_t hx = ntohl(x.s_addr), hy = ntohl(y.s_addr);
  if (hx < hy) return -1;
  return hx > hy ? 1 : 0;
}

int COM_ShowUnitInfo(const UnitInfo* u) {
  COM_DBG("(model, proj, name) = (%s, %s, %s)\n", u->model, u->proj, u->name);
  COM_DBG("(ip, trigger_port, netmask) = (%s, %s, %s)\n", u->ip, u->trigger_port, u->netmask);
  COM_DBG("(gateway, dns, mac) = (%s, %s, %s)\n", u->gateway, u->dns, u->mac);
  return COM_DBG("(dev, note) = (%s, %s)\n", u->dev, u->note);
}

void COM_ShowAllUnitInfo(int count, const UnitInfo* first) {
  for (int i = 0; i < count; ++i) {
    COM_DBG("[%d/%d]\n", i + 1, count);
    COM_ShowUnitInfo(first + i);
  }
}
