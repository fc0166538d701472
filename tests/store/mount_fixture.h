// Stand-in disks for the mount tests: "/dev/sdX1" and "/dev/hdX1" are
// folders under the root (so the board's mount links them in place); a node
// opens while its folder exists, and a whole-disk node reads an MBR whose
// first partition is Linux.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/root_path.h"
#include "core/state_desc.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "store/disk_discovery.h"
#include "store/mount_standin.h"
#include "store/mount_table.h"
#include "store/store_state.h"
#include "test_util.h"

namespace mtest {

constexpr uint32_t kSysType = 0xD6010000u;
constexpr const char* kMyMac = "00:11:22:33:44:55";

struct DiskCtx {
  bool whole;
  size_t off;
};

// "/dev/sdc" -> "/dev/sdc1"; partitions name themselves.
inline std::string backing(const char* path) {
  std::string s = path;
  return (s.back() >= '0' && s.back() <= '9') ? s : s + "1";
}

inline bool is_folder(const std::string& board) {
  struct stat st;
  return ROOT_Stat(board.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
inline int disk_open(void*, const char* path, int, int, void** ctx) {
  std::string s = path;
  if (!is_folder(backing(path)) && !is_folder(s)) return -ENXIO;
  *ctx = new DiskCtx{!(s.back() >= '0' && s.back() <= '9'), 0};
  return 0;
}
inline ssize_t disk_read(void* ctx, void* buf, size_t len) {
  auto* c = static_cast<DiskCtx*>(ctx);
  uint8_t sector[512] = {};
  if (c->whole) {
    sector[446 + 4] = 0x83;  // partition 1: Linux
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  if (c->off >= sizeof(sector)) return 0;
  size_t n = std::min(len, sizeof(sector) - c->off);
  memcpy(buf, sector + c->off, n);
  c->off += n;
  return static_cast<ssize_t>(n);
}
inline int disk_ioctl(void*, unsigned long request, void* arg) {
  if (request == BLKGETSIZE64) {
    *static_cast<uint64_t*>(arg) = 250ull << 30;
    return 0;
  }
  if (request != HDIO_GET_IDENTITY) return -ENOTTY;
  memset(arg, 0, 512);
  memcpy(static_cast<uint8_t*>(arg) + 54, "WDC WD2500", 10);
  return 0;
}
inline void disk_close(void* ctx) { delete static_cast<DiskCtx*>(ctx); }
inline const HalDeviceOps kDiskOps = {"test-disk", disk_open, disk_ioctl, disk_read, nullptr, nullptr,
                                      disk_close};

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HAL_RegisterDevice("/dev/sd*", &kDiskOps, nullptr);
    HAL_RegisterDevice("/dev/hd*", &kDiskOps, nullptr);
    ROOT_Mkdir("/proc", 0755);
    ROOT_Mkdir("/dev", 0755);
    ROOT_Mkdir("/board", 0755);
    ROOT_Mkdir("/mtd1", 0755);
    Write("/proc/mounts", "");
    SetMac(kMyMac);
    set_system_type(kSysType);
    set_cur_mp("");
    MT_StandinClearScsi();
    clear_all_potential_damaged_disks();
    MT_SetTable(nullptr, 0);
    StateDesc* sd = DVR_GetStateDesc();
    sd->first_ide_letter = 'a';
    sd->disk_cnt = 0;
    sd->total_chnr = 16;
    sd->TotalChips = 4;
  }
  void TearDown() override {
    HAL_UnregisterDevice("/dev/sd*");
    HAL_UnregisterDevice("/dev/hd*");
  }
  std::string Host(const std::string& board) { return ROOT_Path(board.c_str()); }
  void Write(const std::string& board, const std::string& text) {
    ASSERT_TRUE(testutil::WriteFile(ROOT_ResolveForWrite(board.c_str()), text)) << board;
  }
  std::string Read(const std::string& board) { return testutil::ReadFile(Host(board)); }
  bool Exists(const std::string& board) { return ROOT_Access(board.c_str(), F_OK) == 0; }
  void SetMac(const char* mac) {
    Write("/board/settings", mac ? std::string("net.eth0.hwaddr = ") + mac + "\n" : "");
    SIM_ReloadSettings();
  }
  // A partition whose node opens and whose contents are a folder.
  void AddDisk(const char* part) { ASSERT_EQ(ROOT_Mkdir(part, 0755), 0) << part; }
  void Mount(const char* dev, const char* mp) {
    ASSERT_EQ(hal_mount(dev, mp, "ext3", MS_NOATIME, nullptr), 0) << dev << " " << mp;
  }
  // A 32-byte record as another writer would leave it.
  static std::string Record(uint32_t state, uint32_t cls, uint32_t type, const uint8_t mac[6],
                            uint32_t wtime = 1, uint32_t rtime = 0) {
    tMountRecord r{};
    r.write_time = wtime;
    r.removal_time = rtime;
    r.state = state;
    r.storage_class = cls;
    r.system_type = type;
    memcpy(r.owner_mac, mac, 6);
    return std::string(reinterpret_cast<const char*>(&r), sizeof(r));
  }
  testutil::TempRoot root_{false};
};

// This unit's address, last byte first.
inline constexpr uint8_t kMyMacField[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
inline constexpr uint8_t kOtherMacField[6] = {0x66, 0x44, 0x33, 0x22, 0x11, 0x00};

}  // namespace mtest
