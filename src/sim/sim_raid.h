// The stand-in board's RAID controller: a controller presents some of the
// stand-in disks ("sd?" on an ATA host, "hd?") and takes management commands
// through mailbox sectors on them, as the recorder's RAID code expects.
//
// Contract:
// - A controller is added per root with SIM_RaidAdd (or the settings
//   "raid.N.nodes = sda sdb" read by SIM_RaidLoad) and its five ports hold
//   the listed disks in order ("raid.N.id", "raid.N.flash_areas" and
//   "raid.N.flash_busy" set its id and flash). Its mailbox on a node is the LBA the disk's
//   own first sectors give (the firmware's rule, disk/jmb_transport.h),
//   moved by the "move" fault.
// - After the wake sectors 2, 3, 0, 1 (signature, balance word and checksum
//   checked) it takes valid command sectors at a node's mailbox without
//   changing the disk, and a read there gives the reply. Any other write
//   reaches the disk; a disk with no controller stores every write.
// - It keeps its id, ports, volumes, event indicators, information bytes
//   (health readings, firmware identity), flash areas and each port's
//   S.M.A.R.T. tables; it answers 1/1-1/6, 2/1-2/6, 3/2, 3/4, 3/6 and 4/1.
//   A configuration (3/4) makes or removes volumes and raises the
//   configuration event (payload byte 493 bit 6). Flash areas stay busy for
//   a set number of status polls after each prepare, erase and program.
// - Every command it takes is logged per controller (SIM_RaidCommands), and
//   a reply overwritten by a new command before it was read is counted
//   (SIM_RaidLostReplies): two exchanges interleaved on one mailbox.
// - Faults per node (settings "raid.<dev>.<fault>" or `disk-raid DEV FAULT N`):
//   stale N (the next N replies carry an old sequence), status N (non-zero
//   status), silent N (no reply), sgfail N (SG_IO fails N times), writefail N
//   (the Nth sector write from now fails with EIO), move N (mailbox N sectors
//   further on), failcmd N (every command of class/code N, 0x204 for 2/4,
//   answers a non-zero status).
// - Every sector written through a node is logged (SIM_RaidWrites), for
//   every stand-in disk, whether a controller sits behind it or not.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Adds a controller presenting the nodes (dev names: "sda", "hdb"); its index.
int SIM_RaidAdd(const std::vector<std::string>& nodes, uint16_t id = 0);
int SIM_RaidLoad();  // the controllers the settings declare; their count
void SIM_RaidClear();
// A fault armed on a node: 0, or -1 for an unknown fault.
int SIM_RaidFault(const std::string& dev, const std::string& fault, int n);
uint16_t SIM_RaidId(int ctl);
// Raises event indicator bits (payload byte 484 + which) as a change would.
void SIM_RaidRaiseEvent(int ctl, int which, uint8_t bits);
std::vector<uint32_t> SIM_RaidWrites(const std::string& dev);
// Sets a volume as the controller would hold it after a change.
struct SimRaidVolume {
  uint8_t state = 1, status = 3, level = 0, members = 0;
  uint16_t flags = 0;
  uint32_t capacity = 0, rebuild = 0;
  std::string name;          // in reading order
  uint8_t port[5] = {};      // member m's port
  uint32_t member_size = 0;  // each member's size
};
void SIM_RaidSetVolume(int ctl, int volume, const SimRaidVolume& v);
SimRaidVolume SIM_RaidVolume(int ctl, int volume);
// Port p's capacity in the controller's unit (1000 unless set).
void SIM_RaidSetCapacity(int ctl, int port, uint32_t capacity);
// Overrides bytes of the 1/1 payload from offset `at` (health, identity).
void SIM_RaidSetInfo(int ctl, size_t at, const std::vector<uint8_t>& bytes);
// Flash: areas count N answered to 1/4, status polls each busy spell lasts,
// and whether programmed bytes come back altered.
struct SimRaidFlash {
  uint8_t areas = 1;
  int busy_polls = 1;
  bool corrupt = false;
};
void SIM_RaidSetFlash(int ctl, const SimRaidFlash& f);
std::vector<uint8_t> SIM_RaidFlashArea(int ctl, int area);
// The S.M.A.R.T. attribute table of a port (30 records of 12 bytes: id,
// flags, current, worst, raw) and its thresholds (id, threshold) as served.
std::vector<uint8_t> SIM_RaidSmartData(int ctl, int port);
std::vector<uint8_t> SIM_RaidSmartThresholds(int ctl, int port);
struct SimRaidCmd {
  uint8_t cls, code;
  std::vector<uint8_t> sector;  // the plain command sector
};
std::vector<SimRaidCmd> SIM_RaidCommands(int ctl);
int SIM_RaidLostReplies();

// Hooks of the stand-in disks, per sector. Write: 1 taken by the controller,
// 0 for the disk, -errno failed. Read: 1 answered, 0 from the disk.
using SimSectorReader = std::function<int(uint32_t lba, uint8_t* sector)>;
int SIM_RaidSectorWrite(const std::string& dev, uint32_t lba, const uint8_t* data, const SimSectorReader& disk);
int SIM_RaidSectorRead(const std::string& dev, uint32_t lba, uint8_t* data, const SimSectorReader& disk);
bool SIM_RaidFailSg(const std::string& dev);  // consumes one armed SG_IO failure
// Registers the console command `disk-raid` (the stand-in disks do it).
void SIM_RaidRegister();
