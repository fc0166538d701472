// Whole-disk stand-in images for the RAID tests, and a stand-in controller
// presenting some of them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "disk/jmb_info.h"
#include "disk/jmb_transport.h"
#include "disk_fixture.h"
#include "hal/hal.h"
#include "sim/sim_raid.h"

// In memory: every mailbox exchange syncs the root's file system three
// times, which on a shared disk waits for everyone else's writes.
struct RaidRoot : DiskRoot {
  RaidRoot() : DiskRoot(testutil::MemoryTmpBase()) {
    mkdir((path() + "/board/disks").c_str(), 0755);
    // Each case starts as the first scan of the process.
    gJmbScanCount = 0;
    gJmbReassignPending = 0;
    memset(&gJmbPrevBlock, 0, sizeof(gJmbPrevBlock));
  }
  std::string image(const std::string& dev) const { return path() + "/board/disks/" + dev + ".img"; }
  // A disk of 64 MiB; first_part > 0 writes an MBR whose first partition starts there.
  void disk(const std::string& dev, uint32_t first_part = 2048, const std::string& bus = "ata") {
    std::string img = image(dev);
    int fd = open(img.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
    // Recognisable bytes in the first sectors, where a mailbox could land.
    std::string fill(64 * 512, '\0');
    for (size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<char>((i * 7 + dev[2]) & 0xff);
    if (first_part) {
      memset(fill.data() + 446, 0, 64);
      uint8_t* e = reinterpret_cast<uint8_t*>(fill.data()) + 446;
      e[4] = 0x83;
      memcpy(e + 8, &first_part, 4);
      uint32_t count = 1000;
      memcpy(e + 12, &count, 4);
      fill[510] = 0x55;
      fill[511] = static_cast<char>(0xAA);
    } else {
      fill[510] = 0;  // no table
    }
    ASSERT_EQ(pwrite(fd, fill.data(), fill.size(), 0), static_cast<ssize_t>(fill.size()));
    close(fd);
    ASSERT_EQ(SIM_DiskAttach({{"dev", dev}, {"kind", "whole"}, {"image", "/board/disks/" + dev + ".img"},
                              {"size", std::to_string(64 << 20)}, {"bus", bus}}),
              0);
  }
  std::string bytes(const std::string& dev, uint64_t off, size_t n) const {
    std::ifstream in(image(dev), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(off));
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    return s;
  }
  std::string md5(const std::string& dev) const {
    return testutil::Run({"/usr/bin/md5sum", image(dev)}).out.substr(0, 32);
  }
};

// Opens a node and wakes the controller behind it at its mailbox LBA.
struct AwakeNode {
  int fd = -1;
  uint32_t lba = 0;
  explicit AwakeNode(const char* node) {
    JMB_BuildCrcTable();
    fd = hal_open(node, O_RDWR);
    if (fd < 0) return;
    lba = static_cast<uint32_t>(JMB_FindMailboxLba(fd));
    for (int step : {2, 3, 0, 1}) JMB_SendWakeSector(fd, lba, step);
  }
  ~AwakeNode() {
    if (fd >= 0) hal_close(fd);
  }
};
