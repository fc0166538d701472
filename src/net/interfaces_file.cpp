#include "net/interfaces_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/unit_facts.h"
#include "hal/root_path.h"

namespace {
std::string dotted(const u8 a[4]) {
  char t[20];
  snprintf(t, sizeof(t), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  return t;
}
bool is_zero(const u8 a[4]) { return !(a[0] | a[1] | a[2] | a[3]); }

std::string host_name() {
  char buf[64] = {};
  FILE* f = ROOT_Fopen("/etc/hostname", "r");
  if (f) {
    if (!fgets(buf, sizeof(buf), f)) buf[0] = '\0';
    fclose(f);
  }
  buf[strcspn(buf, "\r\n")] = '\0';
  return buf[0] ? buf : "dhcpcd";
}
}  // namespace

int set_interface(tNetIfRecord* rec) {
  if (!rec || rec->fd < 0) return -1;
  std::string t;
  const char* name = rec->kind == 0 ? "eth0" : rec->kind == 1 ? "eth1" : rec->name;
  if (rec->kind == 2) {
    t = "iface lo inet loopback\n\n";
  } else if (rec->kind == 4) {
    t = "auto ";
    static const char* const kAuto[] = {"eth0", "eth1", "lo", "rausb0"};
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
    t = "\n";
  }
  if (write(rec->fd, t.data(), t.size()) < 0) return -1;
  return 1;
}

int DVR_WriteInterfacesFile() {
  int fd = memfd_create("interfaces", MFD_CLOEXEC);
  if (fd < 0) {
    COM_DBG("Failed to open [%s]\n", "/mtd1/interfaces");
    return -1;
  }
  uint32_t net = rd_be32(pCfg->raw, kCfgNet1);
  tNetIfRecord r{};
  r.fd = fd;
  r.kind = 2;
  set_interface(&r);
  uint8_t autos = 1 << 2;
  r = tNetIfRecord{};
  r.fd = fd;
  r.kind = 0;
  r.method = (net & kNet1Dhcp) ? 1 : 0;
  if ((net & 0x123) == 1) autos |= 1 << 0;
  set_interface(&r);
  if (DVR_HasEth1()) {
    r = tNetIfRecord{};
    r.fd = fd;
    r.kind = 1;
    const u8 addr[4] = {192, 168, 50, 1}, mask[4] = {255, 255, 255, 0};
    memcpy(r.address, addr, 4);
    memcpy(r.netmask, mask, 4);
    set_interface(&r);
    autos |= 1 << 1;
  }
  r = tNetIfRecord{};
  r.fd = fd;
  r.kind = 4;
  r.method = autos;
  set_interface(&r);
  std::string text;
  char buf[1024];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return COM_AtomicWriteFile("/mtd1/interfaces", text.data(), text.size(), 0600);
}
