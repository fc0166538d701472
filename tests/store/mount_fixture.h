// The mount tests run on the board's stand-in disks: a partition node
// "/dev/sdc1" is disk sdc with one partition whose data is the folder
// Data("/dev/sdc1"), so the board's mount links it in place; a whole-disk
// node "/dev/sdd" is a disk without a partition table.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>

#include "hal/root_path.h"
#include "common/state/state_desc.h"
#include "core/core_install.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "store/disk_discovery.h"
#include "store/file_list.h"
#include "store/mount_record.h"
#include "store/mount_table.h"
#include "store/record_writer.h"
#include "store/store_state.h"
#include "test_util.h"

namespace mtest {

constexpr uint32_t kSysType = 0xD6010000u;
constexpr const char* kMyMac = "00:11:22:33:44:55";

// "/dev/sdc1" -> "sdc".
inline std::string DiskName(const std::string& node) {
  std::string s = node.substr(5);
  while (!s.empty() && isdigit(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CORE_InstallOps();  // the core's stop and start around a storage change
    SIM_DisksClear();
    ROOT_Mkdir("/proc", 0755);
    ROOT_Mkdir("/dev", 0755);
    ROOT_Mkdir("/board", 0755);
    ROOT_Mkdir("/mtd1", 0755);
    Write("/proc/mounts", "");
    Write("/board/settings", "");
    SIM_ReloadSettings();
    SetMac(kMyMac);
    set_system_type(kSysType);
    set_cur_mp("");
    clear_all_potential_damaged_disks();
    MT_SetTable(nullptr, 0);
    StateDesc* sd = DVR_GetStateDesc();
    sd->first_ide_letter = 'a';
    sd->disk_cnt = 0;
    sd->total_chnr = 16;
    sd->TotalChips = 4;
  }
  void TearDown() override {
    SIM_DisksClear();
    MT_ResetRecordNetOps();
  }
  std::string Host(const std::string& board) { return ROOT_Path(board.c_str()); }
  void Write(const std::string& board, const std::string& text) {
    ASSERT_TRUE(testutil::WriteFile(ROOT_ResolveForWrite(board.c_str()), text)) << board;
  }
  std::string Read(const std::string& board) { return testutil::ReadFile(Host(board)); }
  bool Exists(const std::string& board) { return ROOT_Access(board.c_str(), F_OK) == 0; }
  // eth0's address as the mount records read it; null: no address.
  void SetMac(const char* mac) {
    Mac() = mac ? mac : "";
    MT_RecordNetOps()->COM_GetMAC = [](int, const char*, void* out) {
      snprintf(static_cast<char*>(out), 24, "%s", Mac().c_str());
      return Mac().empty() ? -1 : 0;
    };
  }
  static std::string& Mac() {
    static std::string mac;
    return mac;
  }
  // The folder that holds a disk's data.
  static std::string Data(const std::string& node) { return "/disk_" + DiskName(node); }
  // Attaches the disk of a node; SCSI disk sdX answers on generic node,
  // address and controller port X - 'a'. The model's first 8 characters are
  // the SCSI vendor, the rest the product.
  void AddDisk(const char* node, const std::string& model = "WDC WD2500", const char* bus = "usb") {
    std::string dev = DiskName(node);
    ROOT_Mkdir(Data(node).c_str(), 0755);
    SimDiskFields f = {{"dev", dev}, {"folder", Data(node)}, {"size", "250G"}, {"model", model},
                       {"parts", isdigit(static_cast<unsigned char>(node[strlen(node) - 1])) ? "1" : "0"}};
    if (dev[0] == 's') {
      std::string k = std::to_string(dev[2] - 'a');
      f["bus"] = bus;
      f["scsi"] = k + ":0:0:0";
      f["sg"] = k;
      f["port"] = k;
      f["vendor"] = model.substr(0, 8);
      f["product"] = model.size() > 8 ? model.substr(8) : "";
    }
    ASSERT_EQ(SIM_DiskAttach(f), 0) << node;
  }
  void Mount(const char* dev, const char* mp) {
    ROOT_Mkdir(mp, 0755);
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
