/*
 * Builds the network interfaces file from the configuration. NET_WriteInterfacesFileTyped fills
 * one record per stanza and passes it to set_interface, which writes it as text to a memory file;
 * that text is read back and handed to COM_AtomicWriteFile only if no step failed. The address
 * source, the WLAN search and ifdown are reached through the g_ops table, which callers can change
 * and reset.
 */
#include "net/interfaces_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/process_runner.h"
#include "common/state/unit_facts.h"
#include "net/wlan.h"

namespace {

std::string dotted(const u8 a[4]) {
  char t[20];
  snprintf(t, sizeof(t), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return t;
}
bool is_zero(const u8 a[4]) { return !(a[0] | a[1] | a[2] | a[3]); }

// The unit's host name goes into a quoted line the network scripts read:
// anything but letters, digits and '-' could end the line or the quotes.
std::string host_name() {
  char buf[16] = {};
  if (COM_GetHostName(buf, sizeof buf) != 0) buf[0] = 0;
  // Makes sure the loop below ends, whatever the call left in buf.
  buf[sizeof buf - 1] = 0;
  for (const char* c = buf; *c; ++c)
    if (!isalnum(static_cast<unsigned char>(*c)) && *c != '-') return "dhcpcd";
  return buf[0] ? buf : "dhcpcd";
}

const char* iface_name(const tNetIfRecord* rec) {
  switch (rec->kind) {
    case 0: return "eth0";
    case 1: return "eth1";
    case 2: return "lo";
    case 3: return "rausb0";
    default: return rec->name;
  }
}

int no_addresses(int, tIfaceAddrs* out) {
  *out = tIfaceAddrs{};
  return -1;
}
int ifdown_argv(const char* name) {
  const char* argv[] = {"/sbin/ifdown", name, nullptr};
  return COM_SystemArgv(argv, nullptr);
}
constexpr tIfaceFileOps kOps = {no_addresses, WLAN_Init, ifdown_argv};
tIfaceFileOps g_ops = kOps;

void fill_addrs(tNetIfRecord* r, int page) {
  // Starts zeroed, so a field the source leaves alone comes out as 0.0.0.0.
  tIfaceAddrs a{};
  g_ops.address_options(page, &a);
  memcpy(r->address, a.address, 4);
  memcpy(r->netmask, a.netmask, 4);
  memcpy(r->gateway, a.gateway, 4);
  memcpy(r->nameserver, a.nameserver, 4);
}

}  // namespace

tIfaceFileOps* NET_IfaceFileOps() { return &g_ops; }
void NET_ResetIfaceFileOps() { g_ops = kOps; }

bool NET_IfaceNameOk(const char* name) {
  // Looks at 16 bytes at most: text with no zero among them gives 16 and is refused, and null
  // counts as empty. Fifteen characters and the zero just fill a 16-byte name.
  const size_t n = name ? strnlen(name, 16) : 0;
  if (n < 1 || n > 15) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
          c == '-'))
      return false;
  }
  return true;
}

// Kind is looked at before method: 2 gives the loopback stanza and 4 the auto line, where method
// is a set of bits and not a mode. For the other kinds method 1 is dhcp, 0 static and 2 qonet.
// Returns 1 once all the text is written, else -1.
int set_interface(tNetIfRecord* rec) {
  if (!rec || rec->fd < 1) return -1;
  std::string t;
  if (rec->kind == 5) rec->name[sizeof rec->name - 1] = 0;
  const char* name = iface_name(rec);
  if (rec->kind == 2) {
    t = "iface lo inet loopback\n\n";
  } else if (rec->kind == 4) {
    t = "auto ";
    static const char* const kAuto[] = {"eth0", "eth1", "lo", "rausb0"};
    // Bit b stands for kAuto[b]: method 5 gives "auto eth0 lo ".
    for (int b = 0; b < 4; ++b)
      if (rec->method & (1 << b)) t += std::string(kAuto[b]) + " ";
    t += "\n\n";
  } else if (rec->method == 1) {
    t = std::string("iface ") + name + " inet dhcp\n" + (rec->kind == 5 ? "  timeout 60\n" : "") +
        "  hostname \"" + host_name() + "\"\n\n";
  } else if (rec->method == 0 || rec->method == 2) {
    t = std::string("iface ") + name + " inet " + (rec->method ? "qonet" : "static") + "\n";
    t += "  address " + dotted(rec->address) + "\n  netmask " + dotted(rec->netmask) + "\n";
    if (!is_zero(rec->gateway)) t += "  gateway " + dotted(rec->gateway) + "\n";
    if (!is_zero(rec->nameserver)) t += "  dns-nameservers " + dotted(rec->nameserver) + "\n";
    t += "\n";
  } else {
    COM_DBG("Warning : unknown method = %d\n", rec->method);
    // An unknown method leaves just an empty line and still counts as written.
    t = "\n";
  }
  const char* p = t.data();
  size_t left = t.size();
  while (left > 0) {
    const ssize_t n = write(rec->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A short write goes on from where it stopped, but 0 is a failure, so the loop cannot spin.
    if (n <= 0) return -1;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 1;
}

int DVR_WriteInterfacesFile() { return NET_WriteInterfacesFileTyped(nullptr); }

int NET_WriteInterfacesFileTyped(const char* type) {
  // The stanzas go to a memory file first, so the file is replaced whole.
  const int fd = memfd_create("interfaces", MFD_CLOEXEC);
  if (fd < 0) {
    COM_DBG("Failed to open [%s]\n", "/mtd1/interfaces");
    return -1;
  }
  // memfd numbers are never 0, but a closed stdin could make it so.
  bool ok = fd >= 1;
  auto put = [&](tNetIfRecord r) {
    r.fd = fd;
    // A failure is only noted here; the work goes on to the common end, where the list is freed
    // and fd closed.
    if (set_interface(&r) != 1) ok = false;
  };
  const uint32_t net = rd_be32(pCfg->raw, kCfgNet1);
  // The masked bits are compared as one value, so an interface is marked active only when its bit
  // stands alone: 1 means eth0 and 32 rausb0, while 3 means neither.
  const uint32_t active = net & 0x123;
  tNetIfRecord r{};
  r.kind = 2;
  put(r);
  uint8_t autos = 1 << 2;

  r = tNetIfRecord{};
  r.kind = 0;
  if (active == 1) autos |= 1 << 0;
  if (net & kNet1Dhcp) r.method = 1;
  else fill_addrs(&r, 0);
  put(r);

  if (DVR_HasEth1()) {
    r = tNetIfRecord{};
    r.kind = 1;
    // eth1 has a fixed address. Its method stays 0, so the stanza is static, and the zeroed
    // gateway and nameserver get no line.
    const u8 addr[4] = {192, 168, 50, 1}, mask[4] = {255, 255, 255, 0};
    memcpy(r.address, addr, 4);
    memcpy(r.netmask, mask, 4);
    put(r);
    autos |= 1 << 1;
  }

  char(*names)[16] = nullptr;
  const int wlans = g_ops.WLAN_Init(&names);
  const bool wlan_dhcp = rd_be32(pCfg->raw, kCfgNet2) & 0x80;
  for (int i = 0; i < wlans && names; ++i) {
    r = tNetIfRecord{};
    r.kind = 5;
    memcpy(r.name, names[i], sizeof r.name);
    r.name[sizeof r.name - 1] = 0;
    // A name the commands would not take is neither written nor run.
    if (!NET_IfaceNameOk(r.name)) {
      COM_DBG("[%s] is not an interface name\n", r.name);
      continue;
    }
    if (wlan_dhcp) r.method = 1;
    else fill_addrs(&r, 1);
    put(r);
    // Runs while the old file is still in place, as the new one is written only at the end.
    g_ops.ifdown(r.name);
  }
  if (active == 32) autos |= 1 << 3;
  // The list from WLAN_Init is released here; free accepts null when there was none.
  free(names);

  // The auto line comes after the stanzas because its bits are gathered while they are written.
  r = tNetIfRecord{};
  r.kind = 4;
  r.method = autos;
  put(r);
  if (type) {
    char line[96];
    const int n = snprintf(line, sizeof line, "## %s Type <== DONT MODIFY THIS LINE\n", type);
    if (n <= 0 || write(fd, line, static_cast<size_t>(n)) != n) ok = false;
  }

  std::string text;
  char buf[1024];
  ssize_t n;
  // The writes left the file offset at the end, so reading needs it moved back to the start.
  if (lseek(fd, 0, SEEK_SET) != 0) ok = false;
  while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  if (n < 0) ok = false;
  close(fd);
  if (!ok) {
    COM_DBG("[%s] not written: a stanza failed\n", "/mtd1/interfaces");
    return -1;
  }
  return COM_AtomicWriteFile("/mtd1/interfaces", text.data(), text.size(), 0600) == 0 ? 0 : -1;
}
