/*
 * Builds, removes and reports RAID volumes on up to four JMB393 controllers. Each public operation
 * that reaches a controller takes the RAID mutex and makes a fresh Scan, then works from that
 * scan's entries. Create and delete by disk number look the disk up in the rows from g_ops and
 * refuse with -2 when a file system is mounted; operations given a slot go through on_controller
 * and have no such test. Volumes are described by tJmbVolumeDesc records handed to
 * JMB_ConfigureVolumes, for creating and deleting alike.
 */
#include "disk/raid.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/debug_print.h"
#include "disk/jmb_config.h"
#include "disk/jmb_events.h"
#include "disk/jmb_info.h"
#include "disk/jmb_maint.h"
#include "disk/jmb_transport.h"

// Console lines carrying this file's name and line, as the service staff read them.
#define RAID_SAY(fmt, ...) printf(fmt, COM_FILE_TAG, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int kRows = 32;

// Default row source: until a caller puts its own function into RAID_Ops(), no disk number can be
// matched, and create or delete by disk number returns -1.
int no_rows(dev_list_entry*, int* count) {
  if (count) *count = 0;
  return 0;
}

tRaidOps g_ops = {no_rows};

using Lock = std::lock_guard<std::recursive_mutex>;

// The node a row's name names: "/dev/sdb1" is "/dev/sdb".
std::string row_node(const dev_list_entry& row) {
  std::string name(row.device_name, strnlen(row.device_name, sizeof(row.device_name)));
  size_t digit = 0;
  while (digit < name.size() && !isdigit(static_cast<unsigned char>(name[digit]))) ++digit;
  return name.substr(0, digit);
}

// The slot of a found controller the row's node answered the last scan as, or -1.
int row_slot(const dev_list_entry& row, const tJmbInfoBlock& block) {
  int slot = JMB_NodeSlot(row_node(row).c_str());
  return slot >= 0 && block.ctrl[slot].found == 255 ? slot : -1;
}

// Type 1 is a plain disk and type 2 a member of a volume, so disks that a volume already uses
// count too.
bool is_disk(uint8_t type) { return type == 1 || type == 2; }

struct Scan {
  std::unique_ptr<tJmbInfoBlock> block{new tJmbInfoBlock()};
  int count = 0;
  Scan() { count = JMB_ScanControllers(block.get()); }
  // A slot number counts when a controller was found there; ids, not the count, place controllers.
  bool valid(int slot) const { return slot >= 0 && slot < 4 && block->ctrl[slot].found == 255; }
};

// The controller of an internal disk number: its slot, -1 or -2 (refused).
int find_controller(int disk_no, const Scan& scan) {
  std::unique_ptr<dev_list_entry[]> rows(new dev_list_entry[kRows]());
  int n = 0;
  g_ops.system_hd_list(rows.get(), &n);
  // The table has room for 32 rows; a larger reported count must not carry the loops past it.
  if (n > kRows) n = kRows;
  const dev_list_entry* row = nullptr;
  for (int i = 0; i < n && !row; ++i)
    if (rows[i].kind == 'I' && rows[i].port_char - '0' == disk_no) row = &rows[i];
  if (row) {
    RAID_SAY("%s:%d DriveName = %s.\n", row->device_name);
    if (row->mounted == 'Y') {
      RAID_SAY("%s:%d Please umount the RAID first in Database/Internal Disks\n");
      return -2;
    }
  }
  int slot = row ? row_slot(*row, *scan.block) : -1;
  if (slot >= 0) RAID_SAY("%s:%d cid = %d.\n", slot);
  if (!scan.valid(slot)) {
    RAID_SAY("%s:%d controller ID (%d)  >= controllers.\n", slot < 0 ? 255 : slot);
    return -1;
  }
  // Another disk of this controller may carry a mounted recording file system.
  for (int i = 0; i < n; ++i)
    if (rows[i].kind == 'I' && rows[i].mounted == 'Y' && row_slot(rows[i], *scan.block) == slot) {
      RAID_SAY("%s:%d Please umount the RAID first in Database/Internal Disks\n");
      return -2;
    }
  return slot;
}

// The disks of an entry and the member size: the smallest capacity above 31 units, less one.
int count_disks(const tJmbCtrlEntry& e, uint32_t* member_size) {
  // The first disk sets the size whatever its capacity, and later ones can only lower it.
  // Capacities 1000, 900 and 950 give 999, then 899, and the 950 changes nothing. A later disk of
  // 31 units or less is counted but leaves the size alone.
  int disks = 0;
  uint32_t size = 0;
  for (const tJmbPortRec& p : e.port) {
    if (!is_disk(p.type)) continue;
    if (disks++ == 0) size = p.capacity - 1;
    else if (p.capacity > 31 && p.capacity < size) size = p.capacity - 1;
  }
  *member_size = size;
  return disks;
}

// Takes the first count disks in port order and skips ports without one: with disks on ports 0, 2
// and 3 and a count of 2, the members are ports 0 and 2.
void add_members(const tJmbCtrlEntry& e, tJmbVolumeDesc* d, int count, uint32_t member_size) {
  d->member_count = 0;
  for (int p = 0; p < 5 && d->member_count < count; ++p) {
    if (!is_disk(e.port[p].type)) continue;
    int m = d->member_count++;
    d->port[m] = static_cast<uint8_t>(p);
    d->member_size[m] = member_size;
  }
}

// Create steps on a found slot: one level-1 volume over two or four disks.
int create_on(int slot, const tJmbCtrlEntry& e, const char* name_fmt4, const char* name_fmt2, int name_no) {
  uint32_t member_size = 0;
  int disks = count_disks(e, &member_size);
  if (disks < 2) {
    RAID_SAY("%s:%d Available disks are not enough!!\n");
    return -1;
  }
  tJmbVolumeDesc d = {};
  char name[33];
  int members = 4;
  // Four members at level 1 with twice the member size make the RAID-10: a member size of 899
  // gives a volume of 1798. Three disks take the two-disk branch and the third is left out, as is
  // a fifth disk beside four.
  if (disks >= 4) {
    d.size = member_size * 2;
    snprintf(name, sizeof(name), name_fmt4, name_no);
  } else {
    RAID_SAY("%s:%d Sorry, I can not make RAID-10.\n");
    members = 2;
    d.size = member_size;
    snprintf(name, sizeof(name), name_fmt2, name_no);
  }
  d.level = 1;
  JMB_SetDescName(&d, name);
  add_members(e, &d, members, member_size);
  return JMB_ConfigureVolumes(slot, 1, &d, 0, nullptr, kJmbCreate);
}

// Delete steps: one descriptor per existing volume; 0 with none.
int delete_on(int slot, const tJmbCtrlEntry& e) {
  // Covers each volume of the controller whose state is 1, not just the one a given disk belongs
  // to. Descriptors are packed, so volumes 0 and 3 use d[0] and d[1].
  tJmbVolumeDesc d[5] = {};
  int n = 0;
  for (int v = 0; v < 5; ++v) {
    const tJmbVolumeRec& vol = e.volume[v];
    if (vol.state != 1) continue;
    tJmbVolumeDesc& x = d[n++];
    x.level = vol.level;
    x.flag = vol.flag;
    for (int p = 0; p < 5 && x.member_count < 5; ++p) {
      // Membership is read from the port records: a port belongs to volume v when its type is 2
      // and its m1_volume is v.
      if (e.port[p].type != 2 || e.port[p].m1_volume != v) continue;
      int m = x.member_count++;
      x.port[m] = static_cast<uint8_t>(p);
      x.member_size[m] = vol.capacity;
    }
  }
  printf("volume_count = %d.\n", n);
  if (n == 0) return 0;
  return JMB_ConfigureVolumes(slot, n, d, 0, nullptr, kJmbDelete);
}

// What the controller says happened, for the console; never changes a result.
void report_events(int slot) {
  tJmbEventKind kind;
  if (!JMB_PollEvents(slot, &kind, nullptr)) return;
  std::unique_ptr<tJmbCtrlEntry> prev(new tJmbCtrlEntry());
  tJmbEvent events[32];
  uint8_t count = 0;
  if (JMB_ReadEvents(slot, prev.get(), &kind, events, 32, &count) <= 0) return;
  if (events[0].code == kJmbEventCreated) printf("\nEvent -> RAID is created");
  else if (events[0].code == kJmbEventDeleted) printf("\nEvent -> RAID is deleted");
}

// The label, such as "1:2 ABC" for port_char '1', port 2 and model ABC, is cut to 16 bytes, the
// firmware to 7 and the serial to 19. The copies add no terminator; shorter texts end in the zeros
// left by the memset.
void fill_record(jmb393_disk_info* r, char port_char, int port, const tJmbPortRec& p, uint32_t state, uint32_t member) {
  memset(r, 0, sizeof(*r));
  char label[64];
  snprintf(label, sizeof(label), "%c:%d %.40s", port_char, port, p.model);
  memcpy(r->label, label, strnlen(label, 16));
  memcpy(r->firmware, p.firmware, strnlen(p.firmware, 7));
  memcpy(r->serial, p.serial, strnlen(p.serial, 19));
  r->state = state;
  r->member = member;
}

// An index off either end gives other, so a raw value from the controller can be passed without a
// check.
const char* pick(const char* const* texts, int n, int i, const char* other) { return i >= 0 && i < n ? texts[i] : other; }

// Runs fn on a controller found at slot, under the RAID mutex; -1 (logged)
// when no controller answers there.
template <typename Fn>
int on_controller(int slot, Fn&& fn) {
  // Taken before the scan and held until fn returns, so no other operation under this mutex
  // changes the controller in between. The entry passed to fn lives in scan and dies with it, so
  // fn must not keep a reference.
  Lock lk(JMB_RaidMutex());
  Scan scan;
  if (!scan.valid(slot)) {
    RAID_SAY("%s:%d controller ID (%d)  >= controllers.\n", slot);
    return -1;
  }
  return fn(scan.block->ctrl[slot]);
}

}  // namespace

tRaidOps* RAID_Ops() { return &g_ops; }
void RAID_ResetOps() { g_ops = {no_rows}; }

void JMB393_InitControl() {}  // the mutex is built on first use

int JMB393_CheckRaidSupport() {
  Lock lk(JMB_RaidMutex());
  Scan scan;
  if (scan.count > 0) {
    RAID_SAY("%s:%d Turn on the RAID function.\n");
    return 1;
  }
  RAID_SAY("%s:%d Turn off the RAID function.\n");
  return 0;
}

int JMB393_CreateRaid(int disk_no) {
  Lock lk(JMB_RaidMutex());
  Scan scan;
  int slot = find_controller(disk_no, scan);
  if (slot < 0) return slot;
  int rc = create_on(slot, scan.block->ctrl[slot], "RAID10 DISK(%d)", "RAID1 DISK(%d) ", disk_no);
  if (rc >= 0) report_events(slot);
  return rc;
}

int JMB393_DeleteRaid(int disk_no) {
  Lock lk(JMB_RaidMutex());
  Scan scan;
  int slot = find_controller(disk_no, scan);
  if (slot < 0) return slot;
  int rc = delete_on(slot, scan.block->ctrl[slot]);
  // delete_on gives 0 when there was no volume to delete, so events are polled only above 0, while
  // a create polls from 0 up.
  if (rc > 0) report_events(slot);
  return rc;
}

// Fills five records in out. With at least one volume in state 1 they go by member number and
// carry the volume's status; with none they go by port number and carry state 6, outside the 0 to
// 5 that the status tables name. The result is 0 on each path, and out stays untouched when no
// controller is found for the row.
int JMB393_GetDiskInfo(dev_list_entry* row, jmb393_disk_info* out) {
  if (!row) return 0;
  Lock lk(JMB_RaidMutex());
  Scan scan;
  jmb393_disk_info local[5] = {};
  row->raid_level = -1;
  int slot = row_slot(*row, *scan.block);
  if (scan.count == 0 || slot < 0) return 0;
  const tJmbCtrlEntry& e = scan.block->ctrl[slot];
  bool any = false;
  for (int v = 0; v < 5; ++v) {
    const tJmbVolumeRec& vol = e.volume[v];
    if (vol.state != 1) continue;
    any = true;
    for (int m = 0; m < 5; ++m) {
      const tJmbMemberRec& mem = vol.member[m];
      if (mem.present && mem.port < 5) {
        fill_record(&local[m], row->port_char, mem.port, e.port[mem.port], vol.status, 1);
        printf("tmp_buf = %s.\n", local[m].label);
      }
      if (out) out[m] = local[m];
      else RAID_SAY("%s:%d pmy_jmb393_disk_info points to NULL.\n");
    }
  }
  if (any) return 0;
  for (int p = 0; p < 5; ++p) {
    tJmbPortRec port = e.port[p];
    JMB_GetPortInfo(slot, p, &port);
    fill_record(&local[p], row->port_char, p, port, 6, is_disk(e.port[p].type) ? 1 : 0);
    if (out) out[p] = local[p];
  }
  row->raid_level = -1;
  return 0;
}

int JMB393_GetDiskRaidLevel(const char* device) {
  if (!device) return -1;
  Lock lk(JMB_RaidMutex());
  Scan scan;
  // A temporary zeroed row lets row_slot do the lookup, which also cuts a partition number:
  // /dev/sdb1 is looked up as /dev/sdb.
  dev_list_entry* row = new dev_list_entry();
  snprintf(row->device_name, sizeof(row->device_name), "%s", device);
  int slot = row_slot(*row, *scan.block);
  delete row;
  if (slot < 0) return -1;
  uint8_t list[5];
  int n = JMB_ListVolumes(&scan.block->ctrl[slot], list);
  // The listed volume numbers, not 0..n-1: a deleted first volume leaves a gap.
  for (int i = 0; i < n; ++i) {
    tJmbVolumeRec r;
    if (JMB_GetVolumeInfo(slot, list[i], &r)) return r.level;
  }
  return -1;
}

// Writes one 60-byte block per slot, so area needs 240 bytes and slot 2 starts at byte 120. In a
// block, bytes 0 to 39 hold the path, 40 to 44 the port types, 45 to 49 the status of each port's
// volume, 52 to 55 the rebuild percentage and 56 to 59 the read flag. What is not written keeps
// the caller's bytes, such as the block of a slot with no controller.
int JMB393_GetRaidInfo(uint8_t* area) {
  if (!area) {
    RAID_SAY("%s:%d pjmb393_raid_info points to NULL.\n");
    return -1;
  }
  static const char* const kStatus[] = {"Broken", "Degrade", "Rebuilding", "Normal", "Expansion", "Backup"};
  Lock lk(JMB_RaidMutex());
  Scan scan;
  for (int i = 0; i < 4; ++i) {
    if (!scan.valid(i)) continue;
    uint8_t* s = area + 60 * i;
    std::unique_ptr<tJmbCtrlEntry> e(new tJmbCtrlEntry());
    uint32_t read = JMB_ReadControllerEntry(i, e.get()) ? 1 : 0;
    // When the entry cannot be read again, the scan's copy fills the block and the flag at byte 56
    // stays 0.
    if (!read) memcpy(e.get(), &scan.block->ctrl[i], sizeof(*e));
    memcpy(s + 56, &read, 4);
    memcpy(s, e->path, strnlen(e->path, 40));
    for (int p = 0; p < 5; ++p) {
      const tJmbPortRec& port = e->port[p];
      s[40 + p] = port.type;
      if (port.type != 2 || port.m1_volume > 4) continue;
      const tJmbVolumeRec& vol = e->volume[port.m1_volume];
      s[45 + p] = vol.status;
      RAID_SAY("%s:%d RAID DISK, [HP:RP] = [%d:%d]\nStatus of RAID Member[%d] is [%s]\n", p, port.m1_volume,
               port.m1_member, pick(kStatus, 6, vol.status, ""));
      if (vol.status == 2) {
        uint32_t pct = static_cast<uint32_t>(JMB_GetRebuildPercent(i, port.m1_volume));
        memcpy(s + 52, &pct, 4);
        RAID_SAY("%s:%d Rebuild Percentage = (%d%%).\n", static_cast<int>(pct));
      }
    }
  }
  return 0;
}

// Goes by slot, without the mounted test of find_controller, so the caller has to see to it that
// nothing on the controller is mounted.
int JMB393_DeleteControllerRaid(int slot) {
  return on_controller(slot, [&](const tJmbCtrlEntry& e) {
    return delete_on(slot, e);
  });
}

int JMB393_CreateRaid10(int slot) {
  return on_controller(slot, [&](const tJmbCtrlEntry& e) {
    return create_on(slot, e, "JMB393 RAID10(%d)", "JMB393 RAID10(%d)", slot);
  });
}

// Makes one level-1 volume over all the disks, up to five. Its size is that of one member even
// with four disks, where create_on doubles it. A single disk is enough; with none the result is 0
// and no command is sent.
int JMB393_CreateRaid1All(int slot) {
  return on_controller(slot, [&](const tJmbCtrlEntry& e) {
    uint32_t member_size = 0;
    int disks = count_disks(e, &member_size);
    if (disks == 0) return 0;
    tJmbVolumeDesc d = {};
    char name[33];
    snprintf(name, sizeof(name), "JMB393 RAID-1(%d)", slot);
    d.level = 1;
    d.size = member_size;
    JMB_SetDescName(&d, name);
    add_members(e, &d, 5, member_size);
    return JMB_ConfigureVolumes(slot, 1, &d, 0, nullptr, kJmbCreate);
  });
}

int JMB393_PrintControllerRaid(int slot) {
  static const char* const kStatus[] = {"Broken", "Degraded", "Rebuild", "Normal", "Damage", "Migration/Expansion"};
  static const char* const kLevel[] = {"RAID0", "RAID1", "JBOD", "RAID3", "CLONE", "RAID5"};
  static const char* const kType[] = {"HDD_TYPE", "RAID_TYPE"};
  static const char* const kSpeed[] = {"1.5G", "3.0G"};
  return on_controller(slot, [&](const tJmbCtrlEntry& e) {
    printf("DriveName = (%s).\n", e.path);
    for (int v = 0; v < 5; ++v) {
      tJmbVolumeRec r;
      if (!JMB_GetVolumeInfo(slot, v, &r) || r.state != 1) continue;
      printf("RAID(%d) of CID(%d) .\n", v, slot);
      printf("\tModelName    = %s.\n", r.name);
      // 32 units print as 1 GB, so a capacity of 32000 shows as 1000. The mask keeps the low 22
      // bits of the shifted value.
      printf("\tCapacity     = %uGB.\n", (r.capacity >> 5) & 0x3FFFFF);
      printf("\tPortState    = %s.\n", r.state ? "Enabled&Active" : "Disabled");
      printf("\tRaidStatus   = %s.\n", pick(kStatus, 6, r.status, "Not defined"));
      printf("\tRaidlevel=%d(%s).\n", r.level, pick(kLevel, 6, r.level, "Not defined"));
      if (r.status == 2) printf("\tRebuild percentage = %d.\n", JMB_GetRebuildPercent(slot, v));
      for (int m = 0; m < 5; ++m) {
        const tJmbMemberRec& mem = r.member[m];
        if (!mem.present || mem.port > 4) continue;
        const tJmbPortRec& p = e.port[mem.port];
        printf("============MEMBER (%d)=====================\n", m);
        printf("\t\t\tMember is%s of LBA48-bit support.\n", mem.lba48 ? "" : " not");
        printf("\t\t\t# of SATA port  = %d\n", mem.port);
        printf("\t\t\tModelName       = %s\n", p.model);
        printf("\t\t\tSerialNumber    = %21s\n", p.serial);
        printf("\t\t\tFirmwareVersion = %9s\n", p.firmware);
        printf("\t\t\tCapacity        = %u GB\n", (mem.size >> 5) & 0x3FFFFF);
        // Type 0 becomes index -1 and prints OTHERS; 1 and 2 give the two names.
        printf("\t\t\tPortType        = %s\n", pick(kType, 2, p.type - 1, "OTHERS"));
        printf("\t\t\tPortSpeed       = %s\n", p.speed == 0 ? "NA" : pick(kSpeed, 2, p.speed >= 2 ? 1 : 0, "NA"));
      }
    }
    return 0;
  });
}

int JMB393_PrintControllerInfo(int slot) {
  return on_controller(slot, [&](const tJmbCtrlEntry&) {
    tJmbFirmwareId f;
    // Firmware data that cannot be read prints nothing and still returns 0, so -1 is left to mean
    // that no controller was found at the slot.
    if (!JMB_GetControllerFirmware(slot, &f)) return 0;
    printf("Controller %d.\n", slot);
    printf("Firmware Version      = %d.\n", f.version);
    printf("Firmware Release Date = %d.\n", f.release_date);
    printf("Manufacturer          = %.31s\n", f.manufacturer);
    printf("ProductName           = %.31s, ProductID=%d\n", f.product, f.sub_version);
    return 0;
  });
}
