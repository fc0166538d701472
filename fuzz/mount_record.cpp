// MOUNT_RECORD on a storage partition (a disk another unit wrote, or a
// half-written one): read for its owner and checked for the unit model
// before the disk is taken into use.
#include <string>

#include "common/state/state_desc.h"
#include "fuzz_support.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "store/disk_discovery.h"
#include "store/mount_table.h"
#include "store/store_state.h"

namespace {

constexpr const char* kDevice = "/dev/sdb1";
constexpr const char* kData = "/disk_sdb";  // the partition's files

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  FUZZ_Root();
  for (const char* d : {"/proc", "/dev", "/board", "/mtd1"}) FUZZ_WriteFile(std::string(d) + "/.keep", "", 0);
  FUZZ_WriteFile("/proc/mounts", "", 0);
  const char settings[] = "net.eth0.hwaddr = 00:11:22:33:44:55\n";
  FUZZ_WriteFile("/board/settings", settings, sizeof settings - 1);
  SIM_ReloadSettings();
  set_system_type(0xD6010000u);
  MT_SetTable(nullptr, 0);
  StateDesc* sd = DVR_GetStateDesc();
  sd->first_ide_letter = 'a';
  sd->disk_cnt = 0;
  sd->total_chnr = 8;
  sd->TotalChips = 2;
  SIM_DisksClear();
  FUZZ_WriteFile(std::string(kData) + "/.keep", "", 0);
  SIM_DiskAttach({{"dev", "sdb"}, {"folder", kData}, {"size", "250G"}, {"model", "WDC WD5000"},
                  {"parts", "1"}, {"bus", "usb"}, {"scsi", "1:0:0:0"}, {"sg", "1"}, {"port", "1"},
                  {"vendor", "WDC WD50"}, {"product", "00"}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  set_up();
  if (size > 4096) return 0;
  const std::string path = std::string(kData) + "/MOUNT_RECORD";
  // An empty input stands for a partition without the record.
  if (size)
    FUZZ_WriteFile(path, data, size);
  else
    FUZZ_RemoveTree(path);
  tMountRecord rec{};
  read_mount_record_mac(kDevice, &rec);
  mount_valid_check(kDevice, &rec);
  clear_all_potential_damaged_disks();
  FUZZ_EndRun();
  return 0;
}
