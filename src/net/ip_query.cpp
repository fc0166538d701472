/*
 * Answers what address, mask, gateway, name server, hardware address and link state an interface
 * has, from single kernel requests and a few small system files. The plain address queries run
 * through addr_request into if_request, which opens a socket, asks once and closes it; get_mac and
 * check_eth0_link open theirs through the same g_ops table, and gateways come from COM_GetNetInfo.
 * query_ip_get_lan_setting sits on top: it turns a connection type into an interface name and a
 * resolver file, then calls the single queries. For ppp links the name comes from
 * DIAL_GetPppInterface, which compares pid files or reads the stored dial-out unit.
 */
#include "net/ip_query.h"

#include <net/if.h>
#include <netinet/in.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/debug_print.h"
#include "common/net_info.h"
#include "hal/hal_iface.h"
#include "hal/root_path.h"

namespace {

// The PHY registers as the MII requests carry them (linux/mii.h would
// bring a second struct ifreq with it).
struct MiiData {
  // The kernel reads and writes these four words by position, so their order and width must stay.
  // phy_id and reg_num choose the register, val_out brings its value back.
  uint16_t phy_id, reg_num, val_in, val_out;
};
constexpr uint16_t kMiiStatusReg = 1;     // basic mode status
constexpr uint16_t kMiiLinkUp = 0x04;     // link status
// Masking with all three bits lets one comparison decide: 0x04 alone means up, while 0x14 (remote
// fault too), 0x06 (jabber too) and 0x00 all mean down.
constexpr uint16_t kMiiLinkBits = 0x16;   // remote fault, link status, jabber

constexpr tIpQueryOps kOps = {::socket};
tIpQueryOps g_ops = kOps;
std::atomic<int> g_dial_out_unit{-1};

// One request on a fresh socket; 0 with *ifr answered, or -1.
int if_request(const char* ifname, unsigned long req, struct ifreq* ifr, const char* what) {
  const int fd = g_ops.socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    printf("%s:%d Open socket to get %s error(%d):%s.\n", "query_ip.c", __LINE__, what, errno, strerror(errno));
    return -1;
  }
  // The structure is cleared before the name goes in, so no stack bytes reach the kernel. A null
  // name becomes an empty one, and a long one is cut to fit with its NUL.
  memset(ifr, 0, sizeof *ifr);
  snprintf(ifr->ifr_name, sizeof ifr->ifr_name, "%s", ifname ? ifname : "");
  const int rc = hal_ifreq(fd, req, ifr);
  // Saved before close(), which may change errno and so the reason printed below.
  const int err = errno;
  close(fd);
  if (rc < 0) {
    printf("%s:%d ioctl error(%s) : %s\n", "query_ip.c", __LINE__, ifname ? ifname : "", strerror(err));
    return -1;
  }
  return 0;
}

int addr_request(const char* ifname, unsigned long req, uint8_t out[4], const char* what) {
  struct ifreq ifr;
  // A null out is refused before any socket is opened, and out is written only after the request
  // succeeded.
  if (!out || if_request(ifname, req, &ifr, what) != 0) return -1;
  // The address, destination, mask and broadcast answers share one place in the ifreq union, so
  // reading ifr_addr serves each of the four requests.
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&ifr.ifr_addr);
  memcpy(out, &sin->sin_addr, 4);
  return 0;
}

// The first word of a pid file, at most seven digits; false when missing.
bool first_word(const char* path, char out[8]) {
  FILE* f = ROOT_Fopen(path, "r");
  if (!f) return false;
  // An existing but empty file still returns true, with an empty word; only a file that cannot be
  // opened gives false.
  out[0] = 0;
  if (fscanf(f, "%7s", out) != 1) out[0] = 0;
  fclose(f);
  return true;
}

// "a.b.c.d" up to a blank or the line's end; missing octets stay 0.
void dotted_forward(const char* p, uint8_t out[4]) {
  uint8_t v[4] = {};
  for (int k = 0; k < 4; ++k) {
    unsigned n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<unsigned>(*p++ - '0');
    // The cast keeps the low eight bits, so 300 would be stored as 44. A text such as "10.1" stops
    // after the second number and gives 10.1.0.0.
    v[k] = static_cast<uint8_t>(n);
    if (k < 3 && *p != '.') break;
    ++p;
  }
  memcpy(out, v, 4);
}

}  // namespace

tIpQueryOps* NET_IpQueryOps() { return &g_ops; }
void NET_ResetIpQueryOps() { g_ops = kOps; }

int DIAL_GetDialOutUnit() { return g_dial_out_unit.load(); }
void DIAL_SetDialOutUnit(int unit) { g_dial_out_unit.store(unit); }

int query_ip_get_ip(const char* ifname, uint8_t ip[4]) { return addr_request(ifname, SIOCGIFADDR, ip, "IP"); }
int query_ip_get_dstip(const char* ifname, uint8_t ip[4]) {
  return addr_request(ifname, SIOCGIFDSTADDR, ip, "dst IP");
}
int query_ip_get_mask(const char* ifname, uint8_t mask[4]) {
  return addr_request(ifname, SIOCGIFNETMASK, mask, "MASK");
}
int query_ip_get_broadcast(const char* ifname, uint8_t ip[4]) {
  return addr_request(ifname, SIOCGIFBRDADDR, ip, "MASK");
}

int query_ip_get_mac(const char* ifname, uint8_t mac[6]) {
  struct ifreq ifr;
  if (!mac || if_request(ifname, SIOCGIFHWADDR, &ifr, "MAC") != 0) return -1;
  memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}

int query_ip_get_gateway(const char* ifname, uint8_t gateway[4]) {
  uint32_t word = 0;
  const int rc = COM_GetNetInfo(NETINFO_GATEWAY_WORD, ifname, &word);
  // The gateway pointer may be null; the caller then gets just the result code.
  if (rc == 0 && gateway) memcpy(gateway, &word, 4);  // the word holds the octets in network order
  return rc;
}

int query_ip_get_dns(int source, uint8_t dns[4]) {
  if (source < 0 || source > 2 || !dns) return -1;
  const char* path = source == 0 ? "/etc/resolv.conf" : "/etc/ppp/resolv.conf";
  FILE* f = ROOT_Fopen(path, "r");
  if (!f) {
    printf("%s:%d Open %s error(%d):%s\n", "query_ip.c", __LINE__, path, errno, strerror(errno));
    return -1;
  }
  char line[256];
  while (fgets(line, sizeof line, f)) {
    const char* p = line;
    while (*p == ' ') ++p;
    // The keyword must be followed by a blank or a tab, so a longer word that merely starts with
    // "nameserver" is passed over. The first matching line ends the search.
    if (strncmp(p, "nameserver", 10) != 0 || (p[10] != ' ' && p[10] != '\t')) continue;
    p += 10;
    while (*p == ' ' || *p == '\t') ++p;
    dotted_forward(p, dns);
    break;
  }
  fclose(f);
  return 0;
}

// For PPPoE the pid of the running pppd is compared with the pid files of ppp0 and ppp1: if it is
// 812 and ppp1.pid also holds 812, the answer is "ppp1". Some paths return 0 without writing out
// (no pid matches, a unit above 1, an unknown conn), so a caller must clear out beforehand.
int DIAL_GetPppInterface(const char* conn, char* out) {
  if (!conn || !out) return -1;
  if (strcmp(conn, "PPPoE") == 0) {
    char pppd[8], unit[8];
    if (!first_word("/var/run/pppoe.conf-adsl.pid.pppd", pppd)) {
      out[0] = 0;
      return -1;
    }
    // A missing ppp0.pid is no error here, since the link may be on ppp1; only a missing ppp1.pid
    // after that ends in -1.
    if (first_word("/var/run/ppp0.pid", unit) && strcmp(unit, pppd) == 0) {
      strcpy(out, "ppp0");
      return 0;
    }
    if (!first_word("/var/run/ppp1.pid", unit)) {
      out[0] = 0;
      return -1;
    }
    if (strcmp(unit, pppd) == 0) strcpy(out, "ppp1");
    return 0;
  }
  if (strcmp(conn, "DIAL_OUT") == 0 || strcmp(conn, "MOBILE_INTERNET") == 0) {
    switch (DIAL_GetDialOutUnit()) {
      case -1: out[0] = 0; return -1;
      case 0: strcpy(out, "ppp0"); return 0;
      case 1: strcpy(out, "ppp1"); return 0;
      default: return 0;
    }
  }
  return 0;
}

int query_ip_get_lan_setting(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, const char* type) {
  if (!ip || !mask || !gateway || !dns) {
    printf("%s:%d ip/mask/gateway/dns point(s) to NULL.\n", "query_ip.c", __LINE__);
    return -1;
  }
  // Cleared before type is looked at, so the callers find zeros rather than old values on each
  // return from here on.
  for (uint8_t* p : {ip, mask, gateway, dns}) memset(p, 0, 4);
  if (!type) {
    printf("%s:%d type points to NULL.\n", "query_ip.c", __LINE__);
    return -1;
  }
  // Starts empty because DIAL_GetPppInterface can return 0 without writing a name.
  char ifname[16] = {};
  int source;
  if (strncasecmp(type, "LAN", 3) == 0) {
    strcpy(ifname, "eth0");
    source = 0;
  } else if (strncasecmp(type, "PPPOE", 5) == 0) {
    if (DIAL_GetPppInterface("PPPoE", ifname) != 0) return -1;
    source = 1;
  } else if (strncasecmp(type, "DIAL_TYPE", 9) == 0 || strncasecmp(type, "MOBILE_INTERNET", 15) == 0) {
    if (DIAL_GetPppInterface("DIAL_OUT", ifname) != 0) return -1;
    source = 2;
  } else if (strncasecmp(type, "WLAN", 4) == 0) {
    strcpy(ifname, "rausb0");
    source = 0;
  } else {
    COM_DBG("undefined type = [%s]\n", type);
    return -1;
  }
  // The four results are ignored on purpose of the contract: a query that fails leaves its output
  // at the zeros set above, and the others still run.
  query_ip_get_ip(ifname, ip);
  query_ip_get_mask(ifname, mask);
  query_ip_get_gateway(ifname, gateway);
  query_ip_get_dns(source, dns);
  return -1;
}

int get_mac(uint32_t mac[6]) {
  if (!mac) return -1;
  const int fd = g_ops.socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    printf("%s:%d Open socket to get MAC error(%d):%s.\n", "network.c", __LINE__, errno, strerror(errno));
    return -1;
  }
  struct ifreq ifr = {};
  strcpy(ifr.ifr_name, "eth0");
  const int rc = hal_ifreq(fd, SIOCGIFHWADDR, &ifr);
  const int err = errno;
  close(fd);
  if (rc < 0) {
    printf("%s(eth0) fail : %s\n", "get_mac", strerror(err));
    return -1;
  }
  // sa_data holds plain chars, which may be signed. Without the cast a byte such as 0xE0 could
  // widen to 0xFFFFFFE0.
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(ifr.ifr_hwaddr.sa_data[i]);
  return 0;
}

int show_ip(int index, uint32_t* ip, uint32_t* gateway) {
  static const char* const kNames[] = {"eth0", "eth1", "lo", "auto"};
  if (index < 0 || index > 3) return -1;
  const char* name = kNames[index];
  uint8_t a[4] = {};
  const int got = query_ip_get_ip(name, a);
  printf("%s: %s IP    = %03d.%03d.%03d.%03d\n", "show_ip.c", name, a[0], a[1], a[2], a[3]);
  if (ip) *ip = uint32_t{a[0]} | uint32_t{a[1]} << 8 | uint32_t{a[2]} << 16 | uint32_t{a[3]} << 24;
  uint32_t word = 0;
  const int gw = COM_GetNetInfo(NETINFO_GATEWAY_WORD, name, &word);
  uint8_t g[4];
  memcpy(g, &word, 4);
  printf("%s: Gateway    = %03d.%03d.%03d.%03d\n", "show_ip.c", g[0], g[1], g[2], g[3]);
  if (gateway) *gateway = word;
  return gw != 0 || got != 0 ? -1 : 0;
}

int check_eth0_link() {
  const int fd = g_ops.socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    // Undetermined, not the end of the recorder: the caller polls again.
    COM_DBG("socket error: %s\n", strerror(errno));
    return 2;
  }
  struct ifreq ifr = {};
  strcpy(ifr.ifr_name, "eth0");
  struct ethtool_value ev = {};
  ev.cmd = ETHTOOL_GLINK;
  // The ethtool request carries a pointer, so ev must stay alive until the call returns.
  ifr.ifr_data = reinterpret_cast<char*>(&ev);
  int state;
  if (hal_ifreq(fd, SIOCETHTOOL, &ifr) == 0) {
    state = ev.data ? 0 : 1;
  } else {
    printf("ETHTOOL_GLINK failed: %s\n", strerror(errno));
    // The union still holds the pointer to ev, and the MII words are about to lie in those same
    // bytes, so the request is built anew.
    memset(&ifr, 0, sizeof ifr);
    strcpy(ifr.ifr_name, "eth0");
    // Unlike ethtool, the MII requests keep their data inside the ifreq itself, hence the overlay
    // on ifr_data's own address.
    auto* mii = reinterpret_cast<MiiData*>(&ifr.ifr_data);
    if (hal_ifreq(fd, SIOCGMIIPHY, &ifr) != 0) {
      fprintf(stderr, "SIOCGMIIPHY on %s failed: %s\n", "eth0", strerror(errno));
      state = 2;
    } else {
      // SIOCGMIIPHY has just filled in phy_id, which the register read needs; the structure must
      // not be cleared between the two requests.
      mii->reg_num = kMiiStatusReg;
      if (hal_ifreq(fd, SIOCGMIIREG, &ifr) != 0) {
        fprintf(stderr, "SIOCGMIIREG on %s failed: %s\n", "eth0", strerror(errno));
        state = 2;
      } else {
        // Up only with the link bit and neither jabber nor remote fault.
        state = (mii->val_out & kMiiLinkBits) == kMiiLinkUp ? 0 : 1;
      }
    }
  }
  close(fd);
  return state;
}
