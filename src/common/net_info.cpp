/*
 * Answers numbered queries about an interface's MAC, addresses, gateway, name servers and MTU, and
 * lists the network devices. COM_GetNetInfo settles the interface name and passes the flag to the
 * reader for its range, which asks the kernel by ioctl or parses a text file under the root.
 * Addresses come dotted, zero-padded or as a network-order word, and a failed address query still
 * fills out with a zero address beside the -1. The device lists are grown with realloc and belong
 * to the caller, who frees them.
 */
#include "common/net_info.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "hal/hal_iface.h"
#include "hal/root_path.h"

namespace {

// Fifteen characters and the terminator fill exactly the 16 bytes of a text answer.
const char kNoAddress[] = "000.000.000.000";

void print_padded(char* out, uint32_t net_order) {
  const auto* b = reinterpret_cast<const uint8_t*>(&net_order);
  snprintf(out, 16, "%03d.%03d.%03d.%03d", b[0], b[1], b[2], b[3]);
}

// Writes an address in the form the flag's position in its group of three
// asks for: dotted, zero-padded, or the network-order word.
void put_address(int form, uint32_t net_order, void* out) {
  if (form == 2) {
    memcpy(out, &net_order, sizeof net_order);
  } else if (form == 1) {
    print_padded(static_cast<char*>(out), net_order);
  } else {
    struct in_addr a;
    a.s_addr = net_order;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    snprintf(static_cast<char*>(out), 16, "%s", text);
  }
}

void put_unavailable(int form, void* out) {
  if (form == 2) {
    uint32_t zero = 0;
    memcpy(out, &zero, sizeof zero);
  } else {
    memcpy(out, kNoAddress, sizeof kNoAddress);
  }
}

// The datagram socket is only a handle for the ioctl; nothing is sent. With quiet_no_addr, an
// interface that merely has no address yet fails without a log line.
int iface_ioctl(unsigned long request, const char* iface, struct ifreq* ifr, bool quiet_no_addr) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("socket() error : %s\n", strerror(errno));
    return -1;
  }
  memset(ifr, 0, sizeof *ifr);
  snprintf(ifr->ifr_name, IFNAMSIZ, "%s", iface);
  int rc = ioctl(fd, request, ifr);
  // Saved before close, which may overwrite errno.
  int err = errno;
  close(fd);
  if (rc < 0) {
    if (!(quiet_no_addr && err == EADDRNOTAVAIL))
      COM_DBG("ioctl(%lu:%s) error : %s\n", request, iface, strerror(err));
    return -1;
  }
  return 0;
}

}  // namespace

// Any name other than "auto" comes back as the caller's own pointer, so the result lives only as
// long as that argument; the other answers are literals.
const char* COM_GetIfaceName(const char* iface) {
  if (!iface) return "eth0";
  if (strcmp(iface, "auto") != 0) return iface;
  const char* path = "/etc/network/interfaces";
  FILE* fp = ROOT_Fopen(path, "r");
  if (!fp) {
    COM_DBG("fopen(%s) error : %s\n", path, strerror(errno));
    return "eth0";
  }
  const char* name = "eth0";
  char line[128];
  while (fgets(line, sizeof line, fp)) {
    // The first line with "auto" but without "eth0" selects ppp0: "auto lo eth0" keeps eth0, "auto
    // ppp0" does not.
    if (strstr(line, "auto") && !strstr(line, "eth0")) {
      name = "ppp0";
      break;
    }
  }
  fclose(fp);
  return name;
}

// The flag also fixes what out must hold: text, a 4-byte word or raw MAC bytes. Only the
// unknown-flag path accepts a null out.
int COM_GetNetInfo(int flag, const char* iface, void* out) {
  const char* name = COM_GetIfaceName(iface);
  if (flag >= 0 && flag <= 7) return COM_GetMAC(flag, name, out);
  if (flag >= 8 && flag <= 16) return COM_SubGetNetInfo(flag, name, out);
  if (flag >= 17 && flag <= 19) return COM_SubGetGateway(flag, name, out);
  if (flag >= 20 && flag <= 25) return COM_GetDnsServer(flag, name, out);
  if (flag == 26) return COM_GetMTU(flag, name, out);
  if (out) strcpy(static_cast<char*>(out), "unknown");
  COM_DBG("flag(%d) not implemented yet.\n", flag);
  return -1;
}

// Flags 0 and 1 give all six bytes in upper and lower case, 4 the same with colons, 2 and 5 the
// last four, 3 and 6 the last three, 7 those three as raw bytes. For 00:11:22:AA:BB:CC, flag 5
// gives "22:AA:BB:CC". Flag 4 is the longest and needs 18 bytes. When the ioctl fails, zeros are
// written in the same form and -1 is returned.
int COM_GetMAC(int flag, const char* iface, void* out) {
  uint8_t mac[6] = {0};
  struct ifreq ifr;
  int rc = iface_ioctl(SIOCGIFHWADDR, iface, &ifr, false);
  if (rc == 0) memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);

  int skip = (flag == 2 || flag == 5) ? 2 : (flag == 3 || flag == 6 || flag == 7) ? 3 : 0;
  auto* text = static_cast<char*>(out);
  if (flag == 7) {
    memcpy(out, mac + skip, 6 - skip);
    return rc;
  }
  const char* fmt = flag == 1 ? "%02x" : "%02X";
  bool colons = flag >= 4;
  char* p = text;
  for (int i = skip; i < 6; ++i) {
    if (colons && i > skip) *p++ = ':';
    p += sprintf(p, fmt, mac[i]);
  }
  *p = '\0';
  return rc;
}

int COM_SubGetNetInfo(int flag, const char* iface, void* out) {
  static const unsigned long kRequests[] = {SIOCGIFADDR, SIOCGIFBRDADDR, SIOCGIFNETMASK};
  // Each request owns three consecutive flags. Flag 12 gives group 4 / 3 = 1, the broadcast
  // address, and form 4 % 3 = 1, zero-padded.
  int group = (flag - 8) / 3, form = (flag - 8) % 3;
  struct ifreq ifr;
  if (iface_ioctl(kRequests[group], iface, &ifr, true) != 0) {
    put_unavailable(form, out);
    return -1;
  }
  // The three requests answer in different union members of the same layout.
  struct sockaddr_in sin;
  // Copied out rather than cast, which avoids reading the sockaddr through a pointer of another
  // type.
  memcpy(&sin, &ifr.ifr_addr, sizeof sin);
  put_address(form, sin.sin_addr.s_addr, out);
  return 0;
}

int COM_SubGetGateway(int flag, const char* /*iface*/, void* out) {
  int form = flag - 17;
  const char* path = "/proc/net/route";
  FILE* fp = ROOT_Fopen(path, "r");
  if (!fp) {
    COM_DBG("fopen(%s) : %s\n", path, strerror(errno));
    put_unavailable(form, out);
    return -1;
  }
  // The default route of whatever interface: a board has one uplink.
  char line[256];
  int rc = -1;
  // Ends at the first usable default route; later ones are not looked at.
  while (rc != 0 && fgets(line, sizeof line, fp)) {
    char* fields[8] = {nullptr};
    int n = 0;
    char* save = nullptr;
    for (char* tok = strtok_r(line, "\t", &save); tok && n < 8; tok = strtok_r(nullptr, "\t", &save))
      fields[n++] = tok;
    // Field 1 is the destination, 2 the gateway and 7 the mask; a default route has both
    // destination and mask zero. The heading line drops out here too, since its second word is not
    // zeros.
    if (n < 8 || strcmp(fields[1], "00000000") != 0 || strncmp(fields[7], "00000000", 8) != 0)
      continue;
    errno = 0;
    unsigned long gw = strtoul(fields[2], nullptr, 16);
    // A word that overflows or is all ones is passed over, and the search goes on with the next
    // row.
    if (gw == 0xFFFFFFFFul || errno == ERANGE) {
      COM_DBG("strtoul() error : %s\n", strerror(errno));
      continue;
    }
    // The kernel prints the word as it is stored, i.e. in network byte order.
    put_address(form, static_cast<uint32_t>(gw), out);
    rc = 0;
  }
  fclose(fp);
  if (rc != 0) put_unavailable(form, out);
  return rc;
}

int COM_GetDnsServer(int flag, const char* /*iface*/, void* out) {
  // Flags 20 and 21 give the first server dotted and padded, 22 and 23 the second, 24 and 25 the
  // first and second as words.
  bool second = flag == 22 || flag == 23 || flag == 25;
  int form = (flag == 24 || flag == 25) ? 2 : (flag == 21 || flag == 23) ? 1 : 0;
  const char* path = "/etc/resolv.conf";
  FILE* fp = ROOT_Fopen(path, "r");
  if (!fp) {
    // A board without the file simply has no servers set, so that case is not logged.
    if (errno != ENOENT) COM_DBG("fopen(%s) : %s\n", path, strerror(errno));
    put_unavailable(form, out);
    return -1;
  }
  char line[160];
  char word[160] = "";
  int seen = 0;
  while (fgets(line, sizeof line, fp)) {
    char* at = strstr(line, "nameserver");
    if (!at) continue;
    // seen counts the matching lines: for the second server the first line compares 0 with 1 and
    // is skipped, the next compares 1 with 1 and is used.
    if (seen++ != (second ? 1 : 0)) continue;
    char* save = nullptr;
    char* tok = strtok_r(at + strlen("nameserver"), " \t\r\n", &save);
    if (tok) snprintf(word, sizeof word, "%s", tok);
    break;
  }
  fclose(fp);
  if (!word[0]) {
    put_unavailable(form, out);
    return -1;
  }
  // The dotted form hands on the file's own text unparsed; only the other two go through inet_aton
  // and can fail there.
  if (form == 0) {
    // The callers' areas are 16 bytes; a longer word cannot be an address anyway.
    snprintf(static_cast<char*>(out), 16, "%.15s", word);
    return 0;
  }
  struct in_addr a;
  if (inet_aton(word, &a) == 0) {
    put_unavailable(form, out);
    return -1;
  }
  put_address(form, a.s_addr, out);
  return 0;
}

// Writes a 4-byte integer, not text, and 0 when the ioctl fails.
int COM_GetMTU(int /*flag*/, const char* iface, void* out) {
  int32_t mtu = 0;
  struct ifreq ifr;
  int rc = iface_ioctl(SIOCGIFMTU, iface, &ifr, false);
  if (rc == 0) mtu = ifr.ifr_mtu;
  memcpy(out, &mtu, sizeof mtu);
  return rc;
}

// Returns the number of names, or -1. *list must start null, as the array is built from nothing;
// it stays null when no line holds a name.
int COM_GetDeviceFromProc(char (**list)[16], const char* proc_path) {
  if (*list != nullptr) {
    COM_DBG("Warnning!! (*pBuf != NULL)\n");
    return -1;
  }
  FILE* fp = ROOT_Fopen(proc_path, "r");
  if (!fp) {
    COM_DBG("fopen(%s) error : %s\n", proc_path, strerror(errno));
    return -1;
  }
  int count = 0;
  char line[256];
  while (fgets(line, sizeof line, fp)) {
    char* colon = strchr(line, ':');
    // The heading lines have no colon, while an interface's name ends at one.
    if (!colon) continue;
    // The result goes to a separate pointer first, so a failed realloc leaves the names gathered
    // so far valid and still owned through *list.
    auto* grown = static_cast<char(*)[16]>(realloc(*list, (count + 1) * sizeof **list));
    if (!grown) {
      COM_DBG("REALLOC() failed : %s\n", strerror(errno));
      continue;
    }
    *list = grown;
    // Only letters and digits: "eth0.1" is listed as "eth01", as the board does.
    int n = 0;
    for (char* p = line; p < colon && n < 15; ++p)
      if (isalnum(static_cast<unsigned char>(*p))) grown[count][n++] = *p;
    grown[count][n] = '\0';
    ++count;
  }
  fclose(fp);
  return count;
}

// The kernel's list (in a test, its namespace's, where the board's wired
// ports are made) and the board's own stand-in interfaces, which no host
// has: the Wi-Fi stick its wireless list names.
int COM_GetNetDevices(char (**list)[16]) {
  int count = COM_GetDeviceFromProc(list, "/proc/net/dev");
  if (count < 0) return count;
  for (const std::string& name : HAL_StandInIfaceNames()) {
    // A name over 15 characters would not fit its slot, so it is treated as already listed and
    // left out.
    bool listed = name.size() > 15;
    for (int i = 0; i < count && !listed; ++i) listed = name == (*list)[i];
    if (listed) continue;
    auto* grown = static_cast<char(*)[16]>(realloc(*list, (count + 1) * sizeof **list));
    if (!grown) {
      COM_DBG("REALLOC() failed : %s\n", strerror(errno));
      break;
    }
    *list = grown;
    snprintf(grown[count++], 16, "%s", name.c_str());
  }
  return count;
}
// Needs its own null pointer: a list already filled by COM_GetNetDevices would be refused.
int COM_GetWirelessDevices(char (**list)[16]) {
  return COM_GetDeviceFromProc(list, "/proc/net/wireless");
}

// Takes an address alone, with a prefix length or with a dotted mask. Only a bad address gives -1;
// a mask that is refused is logged and leaves the all-ones default with a result of 0. The address
// is stored as written, not reduced by the mask.
int COM_ConvertNetworkAddr(const char* text, uint32_t* addr, uint32_t* mask) {
  *addr = 0;
  *mask = 0xFFFFFFFFu;
  char copy[256];
  // strtok_r writes into its input, so it works on a copy; a null text becomes an empty one and
  // ends in -1.
  snprintf(copy, sizeof copy, "%s", text ? text : "");
  char* save = nullptr;
  char* first = strtok_r(copy, "/ \r\n", &save);
  struct in_addr a;
  if (!first) {
    if (inet_aton(text ? text : "", &a) == 0) return -1;
    *addr = a.s_addr;
    return 0;
  }
  if (inet_aton(first, &a) == 0) {
    COM_DBG("[%s] is not a valid ip address\n", first);
    return -1;
  }
  *addr = a.s_addr;
  char* second = strtok_r(nullptr, "/ \r\n", &save);
  if (!second) return 0;
  // A dot tells a written-out mask from a prefix length.
  if (strchr(second, '.')) {
    if (inet_aton(second, &a) != 0) *mask = a.s_addr;
    else COM_DBG("[%s] is not a valid netmask\n", second);
    return 0;
  }
  // Length 24 shifts by 8 and gives 0xFFFFFF00, that is 255.255.255.0. Zero is handled apart
  // because shifting a 32-bit value by 32 is undefined.
  int n = atoi(second);
  if (n < 0 || n > 32) {
    COM_DBG("offset : (%s, %d) : isn't resonable\n", second, n);
    return 0;
  }
  *mask = htonl(n == 0 ? 0u : 0xFFFFFFFFu << (32 - n));
  return 0;
}
