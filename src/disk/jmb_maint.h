// RAID controller maintenance: firmware identity and update through the
// controller's flash requests, S.M.A.R.T. of the disks behind it, volume and
// port settings, a member-list configuration and a free-space list.
//
// Contract:
// - Slot routines open the controller's node (5 tries, 300 ms apart),
//   refuse a mailbox LBA below 11 and give 1 or 0, unless stated otherwise.
// - Each holds the RAID control mutex through its last exchange; the
//   firmware update holds it throughout, so nothing else reaches the
//   controller while its flash is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disk/jmb_info.h"

#pragma pack(push, 1)
struct tJmbFirmwareId {
  uint16_t version;
  uint8_t mode;  // 2, 1 or 0 from payload byte 1 bits 1 and 0
  uint8_t sub_version;
  uint32_t caps;
  uint32_t word8;
  char product[32];
  char manufacturer[32];
  uint16_t release_date;
};
static_assert(sizeof(tJmbFirmwareId) == 78);
static_assert(offsetof(tJmbFirmwareId, product) == 12 && offsetof(tJmbFirmwareId, release_date) == 76);

struct tJmbSmartAttr {
  uint8_t id;
  uint16_t flags;
  uint8_t current;
  uint8_t worst;
  uint8_t threshold;
  uint8_t raw[6];
};
static_assert(sizeof(tJmbSmartAttr) == 12);

struct tJmbMemberListRec {
  uint8_t flag;
  uint8_t member_byte;
  uint8_t port;
  uint32_t start;
  uint32_t size;
};
static_assert(sizeof(tJmbMemberListRec) == 11);
#pragma pack(pop)

// Update results besides 0: what went wrong, for the service console.
enum : int {
  kJmbFwBadImage = 1,       // tag or '2' missing, or too short to check
  kJmbFwSignature = 2,      // image signature is not the controller's
  kJmbFwSubVersion = 3,     // image for another firmware line
  kJmbFwReserved = 4,       // u16 at 14 not zero
  kJmbFwFixedBytes = 8,     // bytes 5, 6, 7, 11 not the format's
  kJmbFwUnreachable = 9,    // slot, node or controller unreachable
  kJmbFwErase = 10,
  kJmbFwRead = 11,
  kJmbFwProgram = 12,
  kJmbFwModel = 13,         // byte 4 against the controller's capability bits
  kJmbFwVerify = 14,
  kJmbFwMode = 15,
  kJmbFwStatus = 16,        // a status read failed
  kJmbFwBusy = 17,          // still busy after 1000 status reads
};

void JMB_ParseFirmwareId(const uint8_t* payload500, tJmbFirmwareId* out);
int JMB_GetControllerFirmware(int slot, tJmbFirmwareId* out);

int JMB_CmdFlash(int fd, uint32_t lba, uint32_t seq, uint8_t* block480);
int JMB_FlashPrepare(int fd, uint32_t lba, uint8_t area);
int JMB_FlashErase(int fd, uint32_t lba, uint8_t area);
int JMB_FlashStatus(int fd, uint32_t lba, uint8_t area, uint8_t* status);
int JMB_FlashProgram(int fd, uint32_t lba, uint8_t area, uint32_t offset, const uint8_t* data, size_t len);
int JMB_FlashRead(int fd, uint32_t lba, uint8_t area, uint32_t offset, uint8_t* out, size_t len);
// 0 when the areas were written and verified, else the codes above.
int JMB_UpdateFirmware(int slot, int mode, size_t length, const uint8_t* image);
uint8_t JMB_GetUpdateProgress();

int JMB_CmdAtaPassThrough(int fd, uint32_t lba, uint32_t seq, uint8_t port, uint8_t* block480);
// 30 records from the READ DATA and READ THRESHOLDS sectors (362 bytes each).
void JMB_ParseSmart(const uint8_t* data362, const uint8_t* thresholds362, tJmbSmartAttr* out30);
int JMB_ReadPortSmart(int slot, int port, tJmbSmartAttr* out30);
int JMB_PortSmartWrite(int slot, int port, uint16_t value);

int JMB_CmdVolumeSetting(int fd, uint32_t lba, uint32_t seq, const uint8_t* block80);
int JMB_SetVolumeName(int slot, int volume, const char* name40, const uint32_t* words6);
int JMB_SetVolumePair(int slot, int volume, uint32_t a, uint32_t b);
int JMB_SetVolumeStripe(int slot, int volume, int stripe_code);
int JMB_SetVolumeWord(int slot, int volume, uint16_t word);

int JMB_SetPortIndicators(int mode, int slot, const uint8_t* ports, int count);
int JMB_ConfigureMemberList(int slot, int count, const tJmbMemberListRec* recs, int ordinal, int mode);
int JMB_ListFreePorts(const tJmbCtrlEntry* entry, uint8_t flags, uint8_t* list30);
int JMB_MatchId32(const uint8_t* a, const uint8_t* b);
[[noreturn]] void JMB_RebootSystem();
