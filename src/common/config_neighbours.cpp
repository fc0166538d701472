// Least forms of the neighbouring services the configuration store calls
// (see config_neighbours.h). Each owner replaces its group here.
#include "common/config_neighbours.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "hal/root_path.h"
#include "common/state/state_desc.h"

int DVR_GetBrandCode() { return DVR_GetStateDesc()->brand_id; }
int DVR_GetModelId() { return DVR_GetStateDesc()->model_id; }
int DVR_GetChannelCount() { return DVR_GetStateDesc()->total_chnr; }
int DVR_HasEth1() { return DVR_GetStateDesc()->eth1_present ? 1 : 0; }

// The answer depends only on the monitor's ipc link; mode is not looked at. A monitor number
// outside 0..kMaxMonitors-1 gives 0 before mon[] is indexed.
int DVR_IsGuiMode(int mon, int /*mode*/) {
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  return DVR_GetStateDesc()->mon[mon].ipc != nullptr;
}
int ConvertChannelTitles(StateDesc* /*sd*/, int /*direction*/) { return 0; }
int GetOptPalette(int mon, StateDesc* sd) {
  return (mon < 0 || mon >= kMaxMonitors) ? 0 : sd->mon[mon].palette;
}
int SetMonPalette(int mon, StateDesc* sd, int palette) {
  if (mon < 0 || mon >= kMaxMonitors) return -1;
  // The cast keeps the low eight bits, so a palette of 300 would be stored as 44.
  sd->mon[mon].palette = static_cast<uint8_t>(palette);
  return 0;
}

namespace {
uint64_t g_stop_mark;
tRTSPClient g_clients[kRtspClients];
int g_pos_reload;
}  // namespace

int set_purge_stop_file_no(uint32_t hi, uint32_t lo) {
  // hi is widened before the shift because shifting a 32-bit value by 32 is undefined. With hi = 1
  // and lo = 2 the mark becomes 0x100000002.
  g_stop_mark = (uint64_t{hi} << 32) | lo;
  return 0;
}
uint64_t get_purge_stop_file_no() { return g_stop_mark; }

tRTSPClient* RTSP_GetClientBlock() {
  // The contexts point straight into the configuration block and are pointed there again on each
  // call. A load or default reset through them therefore changes pCfg->raw itself, with no copy
  // step afterwards.
  for (int ch = 0; ch < kRtspClients; ++ch) g_clients[ch].cfg = pCfg->raw + CFG_IpCamOff(ch);
  return g_clients;
}

// The result is -1 only when the file cannot be opened. A file that ends early stops the loop,
// still gives 0, and leaves the later channels' records as they were.
int RTSP_LoadConfig(const char* path, tRTSPClient* clients) {
  FILE* f = ROOT_Fopen(path, "rb");
  if (!f) return -1;
  for (int ch = 0; ch < kRtspClients; ++ch)
    if (fread(clients[ch].cfg, kIpCamRecSize, 1, f) != 1) break;
  fclose(f);
  return 0;
}
int RTSP_SaveConfig(const char* path, tRTSPClient* clients) {
  // The records are gathered into one buffer so that the file is written by a single call: 32
  // records of 104 bytes make 3328 bytes.
  uint8_t all[kRtspClients * kIpCamRecSize];
  for (int ch = 0; ch < kRtspClients; ++ch)
    memcpy(all + ch * kIpCamRecSize, clients[ch].cfg, kIpCamRecSize);
  return COM_AtomicWriteFile(path, all, sizeof(all), 0600);
}
int RTSP_SaveDefaultConfig(const char* path) {
  static const uint8_t zeros[kRtspClients * kIpCamRecSize] = {};
  return COM_AtomicWriteFile(path, zeros, sizeof(zeros), 0600);
}
int RTSP_SetDefaultConfig(tRTSPClient* clients) {
  for (int ch = 0; ch < kRtspClients; ++ch) memset(clients[ch].cfg, 0, kIpCamRecSize);
  return 0;
}
int RTSP_DeleteConfig() { return ROOT_Unlink("/mtd0/config_data.rtsp") == 0 ? 0 : -1; }

int POS_SetReloadFlag(int /*value*/) {
  g_pos_reload = 1;
  return 1;
}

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
    // After a read error the buffer's contents are indeterminate, so it is emptied and the
    // fallback name below applies.
    if (!fgets(buf, sizeof(buf), f)) buf[0] = '\0';
    fclose(f);
  }
  // strcspn gives the index of the first line end, or the length when there is none, so the write
  // stays inside the buffer either way.
  buf[strcspn(buf, "\r\n")] = '\0';
  return buf[0] ? buf : "dhcpcd";
}
}  // namespace

// Builds the text for one record and writes it at the descriptor's current position, so the order
// of calls is the order in the file. It returns 1 once written, and -1 for a null record, a
// negative fd or a failed write. The kinds 2 and 4 are tested before the method, because kind 4
// uses method as a bit mask.
int set_interface(tNetIfRecord* rec) {
  if (!rec || rec->fd < 0) return -1;
  std::string t;
  // For kinds other than 0 and 1 the name comes from the record and must end with a zero byte
  // within its 16 bytes.
  const char* name = rec->kind == 0 ? "eth0" : rec->kind == 1 ? "eth1" : rec->name;
  if (rec->kind == 2) {
    t = "iface lo inet loopback\n\n";
  } else if (rec->kind == 4) {
    t = "auto ";
    static const char* const kAuto[] = {"eth0", "eth1", "lo", "rausb0"};
    // Each set bit adds one port name: a mask of 7 gives "auto eth0 eth1 lo ".
    for (int b = 0; b < 4; ++b)
      if (rec->method & (1 << b)) t += std::string(kAuto[b]) + " ";
    t += "\n\n";
  } else if (rec->method == 1) {
    t = std::string("iface ") + name + " inet dhcp\n" + (rec->kind == 5 ? "  timeout 60\n" : "") +
        "  hostname \"" + host_name() + "\"\n\n";
  } else if (rec->method == 0 || rec->method == 2) {
    t = std::string("iface ") + name + " inet " + (rec->method ? "qonet" : "static") + "\n";
    t += "  address " + dotted(rec->address) + "\n  netmask " + dotted(rec->netmask) + "\n";
    // An address of four zero bytes means "not set", and its line is left out.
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
  // set_interface needs a descriptor to write to, so the stanzas are collected in memory and the
  // real file is replaced only at the end.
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
  // Bit 2 stands for lo. The bits for the other ports are added below, which is why the "auto"
  // record comes last.
  uint8_t autos = 1 << 2;
  r = tNetIfRecord{};
  r.fd = fd;
  r.kind = 0;
  r.method = (net & kNet1Dhcp) ? 1 : 0;
  // True when bit 0 is set and bits 1, 5 and 8 are clear: a low part of 0x001 passes, 0x101 does
  // not.
  if ((net & 0x123) == 1) autos |= 1 << 0;
  set_interface(&r);
  if (DVR_HasEth1()) {
    r = tNetIfRecord{};
    r.fd = fd;
    r.kind = 1;
    // The method stays 0 from the cleared record, so the second port gets a static stanza with
    // this fixed address.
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
  // The writes left the offset at the end; without going back to the start the first read would
  // return nothing.
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return COM_AtomicWriteFile("/mtd1/interfaces", text.data(), text.size(), 0600);
}
