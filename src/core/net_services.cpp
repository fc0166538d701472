/*
 * Sets the clock from a list of NTP servers and gathers the devices on the network into one list,
 * calling the network through the replaceable rows of g_ops. DVR_NtpSyncShow tries servers in
 * order until one succeeds, redrawing a message box with the growing text, then may shift the
 * clock by brand and zone. DVR_DiscoverNetDevices runs the requested searches in a fixed order,
 * merges their results by IP address and sorts them. The list grows through realloc, so the UPnP
 * search that starts it must return heap memory.
 */
#include "core/net_services.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board_up_ops.h"
#include "board/dsp_setup.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "net/discovery.h"
#include "net/ntp.h"

namespace {

// Camera searches of the IP-camera layer, until it fills its rows.
int onvif_absent(UnitInfo** list) {
  *list = nullptr;
  return 0;
}
int upnpc_absent(UnitInfo** list) {
  *list = nullptr;
  return 0;
}
constexpr tNetServiceOps kOps = {NTP_UpdateConfig, upnpc_absent, DM_GetAllUnit, onvif_absent};
tNetServiceOps g_ops = kOps;

constexpr const char* kLanServers[] = {"192.168.1.254", "pool.ntp.org"};
constexpr const char* kPublicServers[] = {"pool.ntp.org", "time.google.com", "time.cloudflare.com",
                                          "time.nist.gov"};
constexpr int kDefaultZone = 25;

void show(StateDesc* sd, const std::string& text) {
  BOARD_UpOps()->OsdShowMessageBox(sd->cur_mon, 0, 2, 0, 0, text.c_str());
}

// The bound is the whole field, so the text must be exactly "DVR"; a longer name that starts with
// it does not match.
bool is_recorder(const UnitInfo& u) { return strncmp(u.proj, "DVR", sizeof u.proj) == 0; }

int find_ip(const UnitInfo* list, int n, const char* ip) {
  for (int i = 0; i < n; ++i)
    if (strncmp(list[i].ip, ip, sizeof list[i].ip) == 0) return i;
  return -1;
}

// Appends to the growing list; false when memory ran out.
bool append(UnitInfo** list, int* n, const UnitInfo& u) {
  // The result is held apart so that a failed realloc leaves the old list and count valid. A null
  // list works too, as realloc then allocates afresh.
  auto* grown = static_cast<UnitInfo*>(realloc(*list, sizeof(UnitInfo) * static_cast<size_t>(*n + 1)));
  if (!grown) return false;
  *list = grown;
  (*list)[(*n)++] = u;
  return true;
}

}  // namespace

tNetServiceOps* CORE_NetServiceOps() { return &g_ops; }
void CORE_ResetNetServiceOps() { g_ops = kOps; }

int DVR_NtpSyncShow(StateDesc* sd, int choice) {
  const char* const* servers = choice == 1 ? kLanServers : kPublicServers;
  const int count = choice == 1 ? 2 : 4;
  // Index 0 counts as no zone set: the NTP call then gets kDefaultZone, and the clock may be
  // shifted after the sync.
  const int tz = sd->pCfg ? sd->pCfg->raw[kCfgTimeZoneIndex] : 0;
  std::string text = "Syncing with NTP Server\n";
  show(sd, text);
  bool ok = false;
  for (int i = 0; i < count && !ok; ++i) {
    text += servers[i];
    text += " ... ";
    show(sd, text);
    printf("[server %d] %s\n", i, servers[i]);
    // The start-up's settings with this server, at once.
    tNtpSettings req = sd->ntp_status ? *static_cast<const tNtpSettings*>(sd->ntp_status) : tNtpSettings{};
    // Changes a copy, so the settings behind ntp_status keep their own server and request.
    req.request = -1;
    memset(req.server, 0, sizeof req.server);
    snprintf(req.server, sizeof req.server, "%s", servers[i]);
    if (g_ops.NTP_UpdateConfig(tz ? tz : kDefaultZone, &req) == 0) {
      ok = true;
    } else {
      text += "FAIL\n";
      show(sd, text);
    }
  }
  // Leaves before the shift below, which is meant for a freshly synced clock.
  if (!ok) return -1;
  text += "OK\n";
  show(sd, text);
  const unsigned brand = sd->brand_id;
  struct timeval tv {};
  CLK_GetTimeOfDay(&tv);
  // These brands go back 16 hours whatever the zone, so 20:00 becomes 04:00. Other brands keep the
  // synced time when a zone is set, and otherwise go forward 8 hours.
  if (brand == 2 || brand == 7 || brand == 14) {
    tv.tv_sec -= 57600;
  } else if (tz) {
    printf("Brnad[0x%02X] had specified timezone[%d]\n", brand, tz);
    return 0;
  } else {
    tv.tv_sec += 28800;
  }
  DVR_SetTimeOfDay(&tv, nullptr);
  return 0;
}

int DVR_DiscoverNetDevices(int methods, UnitInfo** list) {
  *list = nullptr;
  int n = 0;
  if (methods & kDiscoverUpnp) {
    n = g_ops.UPNPC_Search(list);
    // A failed search counts as empty, so later searches append from index 0.
    if (n < 0 || !*list) n = 0;
    printf("%d devices found after UPNPC_Search()\n", n);
  }
  if (methods & kDiscoverUnits) {
    UnitInfo* units = nullptr;
    const int k = g_ops.DM_GetAllUnit("eth0", &units, nullptr, 0);
    // The first entry for an address wins: a unit already found by UPnP, or earlier in this loop,
    // is not added again. A negative count skips the loop.
    for (int i = 0; i < k && units; ++i)
      if (!is_recorder(units[i]) && find_ip(*list, n, units[i].ip) < 0) append(list, &n, units[i]);
    // append copied the entries by value, so the search's own array can go.
    free(units);
    printf("%d devices found after DM_GetAllUnit()\n", n);
  }
  if (methods & kDiscoverOnvif) {
    UnitInfo* found = nullptr;
    const int k = g_ops.ONVIF_DiscoverDevice(&found);
    for (int i = 0; i < k && found; ++i) {
      if (is_recorder(found[i])) continue;
      // Addresses are matched only when another search was requested too; ONVIF alone adds each
      // answer as it comes, even two with the same address.
      const int at = (methods & (kDiscoverUpnp | kDiscoverUnits)) ? find_ip(*list, n, found[i].ip) : -1;
      if (at >= 0) {
        // The model text keeps its end inside its field.
        char* model = (*list)[at].model;
        const size_t len = strnlen(model, sizeof((*list)[at].model));
        // "X200" becomes "X200/Onvif", cut short if the field is too small. With no terminator in
        // the field, len equals its size and snprintf writes nothing.
        snprintf(model + len, sizeof((*list)[at].model) - len, "%s", "/Onvif");
      } else {
        append(list, &n, found[i]);
      }
    }
    free(found);
    printf("%d devices found after ONVIF_DiscoverDevice()\n", n);
  }
  // With nothing found the list may still be null, so the sort is skipped.
  if (n > 0) qsort(*list, static_cast<size_t>(n), sizeof(UnitInfo), COM_CompareUnitByIP);
  return n;
}
