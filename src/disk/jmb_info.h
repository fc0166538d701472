// What the RAID controllers report: the information block of up to four
// controllers, each with five port and five volume records, filled by the
// controller scan, and the small readers other code calls.
//
// Contract:
// - Records are packed with little-endian fields; texts come in ATA order
//   and are stored in reading order with their NUL.
// - Builders send one exchange: 1 on success, 0 on failure.
// - JMB_ScanControllers runs under the RAID control mutex (recursive, so an
//   operation that holds it may scan). It never writes to an "sd" node on a
//   USB or IEEE-1394 host, and every node whose mailbox sector it saved gets
//   that sector back (read back and compared, retried once).
// - Readers give 0 on any failure and leave their destination untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#pragma pack(push, 1)
struct tJmbPortRec {
  char model[41];
  char serial[21];
  char firmware[9];
  uint8_t lba48;
  uint8_t port_byte;
  uint32_t capacity;
  uint16_t port_word;
  uint8_t type;  // 1 single disk, 2 RAID member, 4 available
  uint8_t speed;  // 0 none, 1 1.5 Gb/s, 2+ 3.0 Gb/s
  uint8_t m1_state, m1_volume, m1_member;
  uint8_t m2_state, m2_volume, m2_member;
  char m1_name[41];
  char m1_serial[21];
  char m2_name[41];
  char m2_serial[21];
  uint32_t m1_word1, m1_word2, m2_word1, m2_word2;
  uint8_t m1_flag, m2_flag;
  uint16_t features;
};
static_assert(sizeof(tJmbPortRec) == 231);
static_assert(offsetof(tJmbPortRec, capacity) == 73 && offsetof(tJmbPortRec, type) == 79);
static_assert(offsetof(tJmbPortRec, m1_name) == 87 && offsetof(tJmbPortRec, m1_word1) == 211);
static_assert(offsetof(tJmbPortRec, features) == 229);

struct tJmbMemberRec {
  uint8_t present;
  uint8_t lba48;
  uint8_t byte6;
  uint8_t port;
  uint32_t start;
  uint32_t size;
};
static_assert(sizeof(tJmbMemberRec) == 12);

struct tJmbVolumeRec {
  char name[41];
  char serial[21];
  uint8_t flag;
  uint8_t byte1;
  uint32_t capacity;
  uint16_t word2;
  uint8_t state;   // 1 the volume exists
  uint8_t status;  // 0 broken, 1 degraded, 2 rebuilding, 3 normal, 4, 5
  uint8_t level;   // 0 RAID0, 1 RAID1 (RAID 10 with four members), 2 JBOD, 3, 4 CLONE, 5
  uint32_t word124;
  uint32_t word128;
  uint8_t byte92;
  uint8_t byte93;
  uint32_t rebuild;
  uint8_t stripe;
  uint16_t word102;
  uint8_t members;
  tJmbMemberRec member[5];
};
static_assert(sizeof(tJmbVolumeRec) == 151);
static_assert(offsetof(tJmbVolumeRec, state) == 70 && offsetof(tJmbVolumeRec, rebuild) == 83);
static_assert(offsetof(tJmbVolumeRec, members) == 90 && offsetof(tJmbVolumeRec, member) == 91);

struct tJmbCtrlEntry {
  uint16_t id;
  uint8_t found;  // 255 once discovered
  uint8_t inverted[8];
  char path[128];
  uint32_t word160;
  tJmbPortRec port[5];
  tJmbVolumeRec volume[5];
};
static_assert(sizeof(tJmbCtrlEntry) == 2053);
static_assert(offsetof(tJmbCtrlEntry, path) == 11 && offsetof(tJmbCtrlEntry, port) == 143);
static_assert(offsetof(tJmbCtrlEntry, volume) == 1298);

struct tJmbInfoBlock {
  tJmbCtrlEntry ctrl[4];
};
static_assert(sizeof(tJmbInfoBlock) == 8212);

struct tJmbIdSlot {
  uint8_t unused[60];
  uint8_t present;
  uint8_t reassign;
  uint16_t id;  // 10 + slot
};
static_assert(sizeof(tJmbIdSlot) == 64);
#pragma pack(pop)

extern tJmbInfoBlock gJmbInfoBlock;
extern tJmbInfoBlock gJmbPrevBlock;
extern tJmbIdSlot gJmbIdSlots[4];
extern unsigned gJmbScanCount;
extern uint8_t gJmbReassignPending;

std::recursive_mutex& JMB_RaidMutex();

// Builders: (descriptor, mailbox LBA[, number], sequence, destination): 1 or 0.
int JMB_CmdGetControllerInfo(int fd, uint32_t lba, uint32_t seq, uint8_t* out500);
int JMB_CmdGetPortSummary(int fd, uint32_t lba, uint32_t seq, uint8_t* out400);
int JMB_CmdGetPortDetail(int fd, uint32_t lba, uint8_t port, uint32_t seq, uint8_t* out388);
int JMB_CmdGetVolume(int fd, uint32_t lba, uint8_t volume, uint32_t seq, uint8_t* out420);
int JMB_CmdNotify(int fd, uint32_t lba, uint32_t seq);

// Record builders from reply payloads (the parsers of controller bytes).
void JMB_ParsePort(const uint8_t* summary80, const uint8_t* detail388, tJmbPortRec* out);
void JMB_ParseVolume(const uint8_t* payload420, tJmbVolumeRec* out);

int JMB_ScanControllers(tJmbInfoBlock* out);
int JMB_ReadControllerEntry(int slot, tJmbCtrlEntry* out);
int JMB_GetPortInfo(int slot, int port, tJmbPortRec* out);
int JMB_GetVolumeInfo(int slot, int volume, tJmbVolumeRec* out);
int JMB_ListVolumes(const tJmbCtrlEntry* entry, uint8_t* list);
int JMB_ListAvailablePorts(const tJmbCtrlEntry* entry, uint8_t* list);
int JMB_GetRebuildPercent(int slot, int volume);
int JMB_RequestRescan(uint8_t flag);
int JMB_TakeRescanRequest();  // the request flag, cleared
// The slot a candidate node ("/dev/sda") answered the last scan as, or -1.
int JMB_NodeSlot(const char* node);
// Opens a candidate node for writing; -1 for an "sd" node on a USB or IEEE-1394 host.
int JMB_OpenCandidate(const char* path);
// Finds a node's mailbox afresh, wakes the controller there and reads its
// information (500 bytes): 1 with *lba, or 0. The mailbox sector is put back either way.
int JMB_WakeNode(int fd, const char* path, uint32_t* lba, uint8_t* info500);
// Opens a slot's node for an operation: 5 tries 300 ms apart; -1 when it
// does not open or its mailbox LBA is below 11 (*lba set otherwise).
int JMB_OpenSlot(int slot, uint32_t* lba);
