/*
 * Writes the configuration of the UPnP daemon from the unit's addresses, model and brand and
 * starts it, and later ends it by its pid file. Stopping trusts the pid only after /proc confirms
 * that the process bears the daemon's name, so a number left over from an earlier run does not end
 * another process.
 */
#include "menu/upnp_announce.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/process_control.h"
#include "common/process_runner.h"
#include "common/state/state_desc.h"
#include "core/startup_platform.h"
#include "hal/root_path.h"
#include "net/ip_query.h"

namespace {

// Goes into the file as the daemon's own port; the presentation URL carries the web server's port
// instead.
constexpr int kDaemonPort = 5555;
constexpr const char* kDaemonName = "upnpd";

// True while pid is a process of the daemon: a pid file can be stale, and
// a pid of 0, -1 or 1 would reach our group, every process or init.
bool is_daemon(long pid) {
  if (pid <= 1) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/comm", pid);
  FILE* f = ROOT_Fopen(path, "r");
  if (!f) return false;
  char name[64] = {};
  const bool ok = fgets(name, sizeof name, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  // The kernel ends comm with a newline, which would make the comparison fail.
  name[strcspn(name, "\n")] = '\0';
  return strcmp(name, kDaemonName) == 0;
}

}  // namespace

int UPnP_broadcast(StateDesc* sd) {
  FILE* f = ROOT_Fopen("/upnpd.conf", "w");
  if (!f) {
    COM_DBG("UPnP config file open fail!!!\n");
    return -1;
  }
  uint32_t mac[6] = {};
  get_mac(mac);
  uint8_t ip[4] = {}, mask[4] = {}, gw[4] = {}, dns[4] = {};
  query_ip_get_lan_setting(ip, mask, gw, dns, "LAN");
  // Without a state or configuration the file is still written, with port 80, an empty model and
  // brand 0; missing brand texts become empty strings.
  const int web_port = sd && sd->pCfg ? rd_be16(sd->pCfg->raw, kCfgWord2188) : 80;
  const char* model = sd ? sd->model_name : "";
  const BrandDesc* brand = DVR_GetBrandDesc(sd ? static_cast<int>(sd->brand_idx) : 0);
  const char* name = brand && brand->name ? brand->name : "";
  const char* web = brand && brand->web ? brand->web : "";
  fprintf(f, "ext_ifname=eth0\n");
  fprintf(f, "listening_ip=%d.%d.%d.%d\n", ip[0], ip[1], ip[2], ip[3]);
  fprintf(f, "port=%d\n", kDaemonPort);
  fprintf(f, "presentation_url=http://%d.%d.%d.%d:%d\n", ip[0], ip[1], ip[2], ip[3], web_port);
  fprintf(f, "uuid=UPnP-BasicDevice-%02x%02x%02x%02x%02x%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  fprintf(f, "serial=%02x%02x%02x%02x%02x%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  fprintf(f, "model_number=%s\n", model);
  fprintf(f, "friendly_name=%s %s - %d.%d.%d.%d\n", name, model, ip[0], ip[1], ip[2], ip[3]);
  fprintf(f, "manufacturer=%s\n", name);
  fprintf(f, "manufacturer_url=%s\n", web);
  fprintf(f, "model_name=%s\n", model);
  fprintf(f, "model_description=%s\n", name);
  fprintf(f, "model_url=%s\n", web);
  // Closing flushes the buffered lines, so it has to come before the daemon starts and reads the
  // file.
  fclose(f);
  if (COM_System("/usr/sbin/upnpd -f /upnpd.conf", nullptr) < 0) COM_DBG("UPnPd can't running....\n");
  return 0;
}

int UPnP_broadcast_stop() {
  FILE* f = ROOT_Fopen("/var/run/upnpd.pid", "r");
  if (!f) {
    COM_DBG("upnpd.pid not exist!!\n");
    return -1;
  }
  char text[32] = {};
  const bool got = fgets(text, sizeof text, f) != nullptr;
  fclose(f);
  text[strcspn(text, "\n")] = '\0';
  char* end = nullptr;
  const long pid = got ? strtol(text, &end, 10) : 0;
  // end is set only when a line was read, so got is tested first. Text without digits leaves end
  // at text and is refused, while "1234" goes on to the name check.
  if (!got || end == text || !is_daemon(pid)) {
    COM_DBG("upnpd.pid names no running upnpd (%s), nothing signalled\n", got ? text : "");
    return 0;
  }
  if (COM_KillPid(static_cast<int>(pid), 0) != 0) printf("%s: Kill UPnPd Process Error:%s\n", COM_FILE_TAG, strerror(errno));
  return 0;
}
