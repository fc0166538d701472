// Traffic shaping: the directly connected LAN networks of the routing table
// are moved behind shaper devices, which cap the recorder's outgoing rate.
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/shell_runner.h"
#include "hal/hal_iface.h"
#include "hal/root_path.h"
#include "net/ip_query.h"

namespace {

constexpr const char* kTable = "/routing_table";
constexpr int kShapers = 5;
std::atomic<int> g_shapers{0};

std::vector<std::string> split(const char* line) {
  std::vector<std::string> words;
  std::string w;
  for (const char* p = line;; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == 0) {
      if (!w.empty()) words.push_back(w.substr(0, 15));
      w.clear();
      if (!*p) break;
    } else {
      w += *p;
    }
  }
  return words;
}

// Words of the table go into command lines: only what an address, a mask
// or an interface name is made of.
bool plain_word(const std::string& w) {
  // An empty word fails, so a row without a destination or mask is skipped by the caller.
  if (w.empty()) return false;
  for (char c : w)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
          c == '_' || c == ':'))
      return false;
  return true;
}

// Sends one request to the device shaper<N>. The datagram socket carries no traffic; it only gives
// the call a descriptor to work on.
int shaper_request(int shaper, const tShaperConf& conf) {
  const int fd = NET_IpQueryOps()->socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    printf("socket: %s\n", strerror(errno));
    return -1;
  }
  struct ifreq ifr = {};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "shaper%d", shaper);
  // The request holds a pointer, so a writable local copy stands behind it until the call returns.
  tShaperConf c = conf;
  ifr.ifr_data = reinterpret_cast<char*>(&c);
  const int rc = hal_ifreq(fd, kHalSiocDevPrivate, &ifr);
  // close() may change errno, so the value is kept for the message.
  const int err = errno;
  close(fd);
  if (rc < 0) {
    printf("shaper: %s\n", strerror(err));
    return -1;
  }
  return 0;
}

void print_table() {
  FILE* f = ROOT_Fopen(kTable, "r");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) fputs(line, stdout);
  fclose(f);
}

}  // namespace

int NET_ShaperCount() { return g_shapers.load(); }

int shapecfg_attach(const char* ifname, int shaper) {
  tShaperConf c = {};
  c.cmd = kShaperSetDev;
  snprintf(c.u.name, sizeof c.u.name, "%s", ifname ? ifname : "");
  return shaper_request(shaper, c);
}

int shapecfg_speed(int shaper, int bps) {
  printf("[%s() %d] Limit shaper%d's speed at %dbps\n", __func__, __LINE__, shaper, bps);
  tShaperConf c = {};
  c.cmd = kShaperSetSpeed;
  c.u.speed = static_cast<unsigned>(bps);
  return shaper_request(shaper, c);
}

int network_traffic_control_off() {
  // All kShapers devices go down whatever the count says, because the count starts at 0 in a new
  // process while devices may still be up.
  for (int i = 0; i < kShapers; ++i) syscall_inhibitfd("ifconfig shaper%d down", i);
  g_shapers = 0;
  return 0;
}

int network_traffic_control_speed(int bps) {
  // Only shapers counted by the last switch-on are changed; with a count of 0 nothing is sent.
  for (int i = 0; i < g_shapers.load(); ++i) shapecfg_speed(i, bps);
  return 0;
}

int network_traffic_control_on(int bps) {
  printf("[%s() %d] Initialize network traffic control at %dbps\n", __func__, __LINE__, bps);
  // Starting from the off state puts the count back to 0, so numbering begins again at shaper0,
  // and it comes before the table is dumped for reading.
  network_traffic_control_off();
  syscall_inhibitfd("route > %s", kTable);
  FILE* f = ROOT_Fopen(kTable, "r");
  if (!f) return -1;
  int col_dst = -1, col_gw = -1, col_mask = -1, col_if = -1;
  char line[193];
  while (fgets(line, sizeof line, f)) {
    const std::vector<std::string> w = split(line);
    // Lines up to and including the heading only serve to find the columns. A heading "Destination
    // Gateway Genmask Flags Metric Ref Use Iface" gives 0, 1, 2 and 7; a title line before it
    // matches nothing and is passed over.
    if (col_if < 0) {
      for (int i = 0; i < static_cast<int>(w.size()); ++i) {
        if (w[i].compare(0, 11, "Destination") == 0) col_dst = i;
        else if (w[i].compare(0, 7, "Gateway") == 0) col_gw = i;
        else if (w[i].compare(0, 4, "Genm") == 0) col_mask = i;
        else if (w[i].compare(0, 5, "Iface") == 0) col_if = i;
      }
      if (col_if >= 0)
        printf(" [Routing Table Structure] Destination:%d Gateway:%d Genmask:%d Iface:%d\n", col_dst, col_gw,
               col_mask, col_if);
      continue;
    }
    // A column that was not found, or a row too short for it, reads as an empty word instead of
    // indexing past the end.
    auto at = [&w](int c) { return c >= 0 && c < static_cast<int>(w.size()) ? w[c] : std::string(); };
    const std::string dst = at(col_dst), gw = at(col_gw), mask = at(col_mask), ifname = at(col_if);
    // A gateway of "*" marks a directly connected network; rows with another gateway, the default
    // route and interfaces whose names begin with "eth1" stay as they are.
    if (ifname.empty() || ifname.compare(0, 4, "eth1") == 0 || dst.compare(0, 7, "default") == 0 || gw != "*")
      continue;
    if (!plain_word(dst) || !plain_word(mask) || !plain_word(ifname)) {
      printf(" [Skipped] a route with unexpected words\n");
      continue;
    }
    uint8_t a[4] = {};
    query_ip_get_ip(ifname.c_str(), a);
    const int n = g_shapers.load();
    printf(" [Found] %s ip:%d.%d.%d.%d dst:%s gw:%s mask:%s\n", ifname.c_str(), a[0], a[1], a[2], a[3], dst.c_str(),
           gw.c_str(), mask.c_str());
    printf(" Replacing it with shaper%d at %dbps\n", n, bps);
    // The shaper is bound to its interface and given its rate before it gets an address and a
    // route.
    shapecfg_attach(ifname.c_str(), n);
    shapecfg_speed(n, bps);
    syscall_inhibitfd("ifconfig shaper%d %d.%d.%d.%d netmask %s", n, a[0], a[1], a[2], a[3], mask.c_str());
    syscall_inhibitfd("route del -net %s netmask %s dev shaper%d", dst.c_str(), mask.c_str(), n);
    syscall_inhibitfd("route add -net %s netmask %s dev shaper%d", dst.c_str(), mask.c_str(), n);
    // The count doubles as the next free number: two accepted rows use shaper0 and shaper1 and
    // leave it at 2.
    g_shapers = n + 1;
  }
  fclose(f);
  // The dump is only a scratch file, removed after parsing and again after the new table is
  // printed.
  ROOT_Unlink(kTable);
  printf("== New routing table with traffic control ==\n");
  syscall_inhibitfd("route > %s", kTable);
  print_table();
  ROOT_Unlink(kTable);
  return 0;
}
