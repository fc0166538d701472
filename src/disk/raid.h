// RAID management: what the rest of the system asks of the RAID controller
// behind the SATA ports (present or not, create or delete a mirror over the
// internal disks, the member list for the RAID page, each disk's level).
//
// Contract:
// - Every operation starts with a fresh scan and holds the RAID control
//   mutex (recursive) until its last exchange, so two callers' exchanges on
//   one mailbox never interleave; create and delete read the disk list,
//   whose builder comes back here for each disk's level.
// - A disk-list row belongs to a controller when the node its name names
//   (the name up to its first digit: "/dev/sdb1" is "/dev/sdb") answered the
//   last scan as that controller.
// - Create and delete refuse with -2 while any internal row of the
//   controller is mounted, before any configuration command.
// - Messages are console lines; the RAID page owns its own texts.
#pragma once

#include <cstdint>

#include "common/state/unit_records.h"

#pragma pack(push, 1)
struct jmb393_disk_info {
  char label[40];  // "%c:%d %s", cut at 16 characters
  char firmware[8];
  char serial[20];
  uint8_t zero[4];
  uint32_t state;   // the volume's status, or 6 for a disk in no volume
  uint32_t member;  // 1 for a volume member or a present disk
};
#pragma pack(pop)
static_assert(sizeof(jmb393_disk_info) == 80);
static_assert(offsetof(jmb393_disk_info, firmware) == 40 && offsetof(jmb393_disk_info, serial) == 48);
static_assert(offsetof(jmb393_disk_info, state) == 72 && offsetof(jmb393_disk_info, member) == 76);

// The disk list comes from the store above: its owner fills the row at install time.
struct tRaidOps {
  int (*system_hd_list)(dev_list_entry* rows, int* count);
};
tRaidOps* RAID_Ops();
void RAID_ResetOps();

void JMB393_InitControl();
int JMB393_CheckRaidSupport();
int JMB393_CreateRaid(int disk_no);
int JMB393_DeleteRaid(int disk_no);
int JMB393_GetDiskInfo(dev_list_entry* row, jmb393_disk_info* info5);
// The RAID level of the volume the disk's controller holds, -1 when none.
int JMB393_GetDiskRaidLevel(const char* device);

// Routines without callers, kept for the service console.
int JMB393_GetRaidInfo(uint8_t* area240);
int JMB393_DeleteControllerRaid(int slot);
int JMB393_CreateRaid10(int slot);
int JMB393_CreateRaid1All(int slot);
int JMB393_PrintControllerRaid(int slot);
int JMB393_PrintControllerInfo(int slot);
