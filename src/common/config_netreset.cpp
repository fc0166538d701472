// Network resets of the brands with network defaults: static addresses in
// "/mtd1/interfaces", and for resets 1 and 2 the name-server file and the
// default route.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config_default.h"
#include "common/config_io.h"
#include "common/config_ops.h"
#include "common/net_if_record.h"
#include "common/state/unit_facts.h"
#include "common/debug_print.h"
#include "hal/root_path.h"
#include "common/state/state_desc.h"

namespace {

// What one reset puts into the interfaces file, and whether it also sets up the name server and
// the route.
struct ResetRow {
  u8 eth0_method;
  u8 address[4];
  u8 netmask[4];
  u8 gateway[4];
  bool eth1;       // a second port gets its fixed address
  bool resolv;     // name server and default route
};

// Indexed by the reset number less one, so the order of the rows matters: reset 1 is the row with
// 192.168.1.150.
constexpr ResetRow kResets[] = {
    {0, {192, 168, 1, 150}, {255, 255, 255, 0}, {192, 168, 1, 1}, true, true},
    {0, {192, 168, 1, 82}, {255, 255, 255, 0}, {192, 168, 1, 1}, false, true},
    {2, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, false, false},
};

// The record comes by value, so the descriptor is filled into a copy and callers need not set it
// after clearing theirs. The call goes through the operations table and so uses whichever writer
// is installed.
void put(int fd, tNetIfRecord r) {
  r.fd = fd;
  CFG_NetOps()->set_interface(&r);
}

// The stanzas go to a memory file first, so the interfaces file is
// replaced whole.
void write_interfaces(const ResetRow& row) {
  int fd = memfd_create("interfaces", MFD_CLOEXEC);
  if (fd < 0) {
    COM_DBG("[%s() %d] open(/mtd1/interfaces) failed : %s\n", __func__, __LINE__, strerror(errno));
    return;
  }
  tNetIfRecord r{};
  r.kind = 2;
  put(fd, r);
  // Starts as 5, for eth0 and lo; a second port adds 2 and makes it 7.
  uint8_t autos = 1 << 0 | 1 << 2;
  r = tNetIfRecord{};
  r.kind = 0;
  r.method = row.eth0_method;
  memcpy(r.address, row.address, 4);
  memcpy(r.netmask, row.netmask, 4);
  memcpy(r.gateway, row.gateway, 4);
  put(fd, r);
  if (row.eth1 && DVR_HasEth1()) {
    r = tNetIfRecord{};
    r.kind = 1;
    const u8 a[4] = {192, 168, 50, 1}, m[4] = {255, 255, 255, 0};
    memcpy(r.address, a, 4);
    memcpy(r.netmask, m, 4);
    put(fd, r);
    autos |= 1 << 1;
  }
  r = tNetIfRecord{};
  r.kind = 4;
  r.method = autos;
  put(fd, r);
  std::string text;
  char buf[1024];
  ssize_t n;
  // Back to the start, since the stanzas left the offset at the end of the memory file.
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  if (CFGIO_WriteFile("/mtd1/interfaces", text.data(), text.size()) != 0)
    COM_DBG("[%s() %d] open(/mtd1/interfaces) failed : %s\n", __func__, __LINE__, strerror(errno));
}

void write_resolv() {
  char line[64];
  // snprintf's length leaves out the terminator, so no zero byte gets into the file.
  int len = snprintf(line, sizeof(line), "nameserver %d.%d.%d.%d\n", 0, 0, 0, 0);
  CFGIO_WriteFile("/mtd1/resolv.conf", line, static_cast<size_t>(len));
  // Relative, so the link holds on the board and under a root folder alike.
  ROOT_Unlink("/etc/resolv.conf");
  // A link cannot be created over an existing name, hence the unlink just before.
  if (ROOT_Symlink("../mtd1/resolv.conf", "/etc/resolv.conf") != 0)
    COM_DBG("symlink(/etc/resolv.conf) failed: %s\n", strerror(errno));
}

}  // namespace

// A null block or a number outside 1..3 gives -1 before anything is touched. The block is changed
// in memory only; this function does not save it.
int CFG_NetworkReset(tDVRConfig* cfg, int which) {
  if (!cfg || which < 1 || which > 3) return -1;
  const ResetRow& row = kResets[which - 1];
  uint8_t* b = cfg->raw;
  // Networking is stopped before its file is replaced and started again afterwards: in the resolv
  // branch for resets 1 and 2, and at the end for reset 3.
  CFGIO_Shell("/etc/init.d/networking stop");
  COM_LogSleep(2, 0, COM_FILE_TAG, __LINE__);
  // None of the rows uses method 1, so the DHCP bit is cleared to keep the block in step with the
  // file.
  wr_be32(b, kCfgNet1, rd_be32(b, kCfgNet1) & ~kNet1Dhcp);
  write_interfaces(row);
  if (row.resolv) {
    write_resolv();
    CFGIO_Shell("/etc/init.d/networking start");
    char cmd[64];
    // Runs after the start command, as the interface has to be up for the route to be accepted.
    // The longest command is 42 characters and fits.
    snprintf(cmd, sizeof(cmd), "/sbin/route add default gw %d.%d.%d.%d", row.gateway[0],
             row.gateway[1], row.gateway[2], row.gateway[3]);
    CFGIO_Shell(cmd);
  }
  if (which == 1) {
    wr_be32(b, kCfgSysFlags, rd_be32(b, kCfgSysFlags) | 0x4000);
    // The mask drops the low four bits, so models 32 to 47 count as 32 and models 96 to 111 as 96.
    int model = DVR_GetModelId() & 0xF0;
    if (model == 32 || model == 96) {
      int n = DVR_GetChannelCount();
      // Bounded by kCfgChannels as well, so a larger channel count cannot write past the camera
      // records.
      for (int ch = 0; ch < n && ch < kCfgChannels; ++ch) {
        b[CFG_CamRecOff(ch) + kCamSensitivity] = 92;
        b[CFG_CamRecOff(ch) + kCamMinMotion] = 4;
      }
      if (model == 96) wr_be32(b, kCfgRecMode, rd_be32(b, kCfgRecMode) & ~0x20u);
    }
  } else if (which == 3) {
    // The id is held both in the block and in the state descriptor, and the two are set together
    // so that they agree.
    b[kCfgRemoteId] = 240;
    DVR_GetStateDesc()->first_remote_id = 240;
    CFGIO_Shell("/etc/init.d/networking start");
  }
  return 0;
}
