// The first sector of every attached disk, read before the disk joins the
// mount table: its MBR's signature and partition types, and for a disk of
// 2 TiB or more the kernel's partition list instead. Two stand-in disks,
// 1 MiB and 3 TiB, both show the input's sector. The input: the partition
// list (16-bit length first), a name byte, then the sector.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/partition_check.h"
#include "fuzz_support.h"
#include "sim/sim_disks.h"

namespace {

void attach_disks() {
  static bool done = false;
  if (done) return;
  done = true;
  FUZZ_Root();
  SIM_DisksClear();
  FUZZ_MakeDir("/disks");
  SIM_DiskAttach({{"dev", "sda"}, {"kind", "whole"}, {"image", "/disks/sda.img"}, {"size", "1M"}});
  SIM_DiskAttach({{"dev", "sdb"}, {"kind", "whole"}, {"image", "/disks/sdb.img"}, {"size", "3T"}});
}

void put_sector(const char* image, const std::string& sector) {
  const std::string host = FUZZ_Root() + image;
  const int fd = open(host.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) abort();
  if (pwrite(fd, sector.data(), sector.size(), 0) != static_cast<ssize_t>(sector.size())) abort();
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  attach_disks();
  FuzzInput in(data, size);
  const std::string partitions = in.Piece();
  const uint8_t pick = in.U8();
  std::string sector = in.Take(512);
  sector.resize(512, '\0');
  FUZZ_WriteFile("/proc/partitions", partitions.data(), partitions.size());
  put_sector("/disks/sda.img", sector);
  put_sector("/disks/sdb.img", sector);

  // Names as the device scan gives them, and one the input picks: the
  // stand-in serves every "/dev/sd*" and "/dev/hd*" path, so no host device
  // is opened.
  static const char* const kDisks[] = {"sda", "/dev/sdb", "sdc", "hda"};
  for (const char* disk : {"sda", "sdb", "/dev/sda", "/dev/sdb"}) {
    for (char k = '1'; k <= '4'; ++k) {
      const int rc = check_linux_partition((std::string(disk) + k).c_str());
      if (rc != 0 && rc != -1 && rc != -2) abort();
    }
  }
  const std::string picked = std::string(kDisks[pick & 3]) + static_cast<char>(pick >> 2 | '0');
  check_linux_partition(picked.c_str());
  for (const std::string& name : {std::string("sda"), std::string("/dev/sdb2"), picked}) {
    int bitmap = -1;
    const int n = get_part_table_nr(name.c_str(), &bitmap);
    if (n >= 0 && (bitmap < 0 || bitmap > 15 || n != __builtin_popcount(bitmap))) abort();
  }
  return 0;
}
