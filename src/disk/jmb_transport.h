// Mailbox transport of the RAID controller: command sectors written to and
// read back from a reserved low LBA of a disk the controller presents.
//
// Contract:
// - Every multi-byte field of a sector is little-endian; this host is too,
//   so the swap routines change nothing here.
// - JMB_WriteSector/JMB_ReadSector move one 512-byte sector by SCSI generic
//   (WRITE(10)/READ(10)), falling back to the IDE task file when SG_IO fails;
//   a full flush follows either way. 0, or the failed request's result.
// - JMB_MailboxCmd is one exchange: up to three tries 100 ms apart, a reply
//   accepted only with the sequence, class and code sent and status 0.
// - The layer holds no lock; callers serialise whole operations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int kJmbSectorSize = 512;
constexpr int kJmbCandidateCount = 20;
extern const char* const kJmbCandidateNodes[kJmbCandidateCount];

#pragma pack(push, 1)
struct tJmbDevSlot {
  uint32_t mailbox_lba;  // below 11: no controller
  uint8_t order;         // order of the controller in the scan
  char path[128];        // node it answers through
  uint16_t id;           // id the system gave it
};
#pragma pack(pop)
static_assert(sizeof(tJmbDevSlot) == 135);
static_assert(offsetof(tJmbDevSlot, path) == 5 && offsetof(tJmbDevSlot, id) == 133);

extern tJmbDevSlot gJmbDevSlots[4];
extern std::atomic<uint32_t> gJmbSeq;
extern uint32_t gJmbCmdSignature;
extern uint32_t gJmbCrcTable[256];
// Set by the configure command before it sends; the exchange carries it for 3/4.
extern std::atomic<bool> gJmbDeleteAllFlag;

struct tScsiCmdReq {
  const uint8_t* cdb;
  uint32_t cdb_len;
  uint32_t dxfer_dir;  // 0 none, 1 from the device, 2 to the device
  void* data;
  uint32_t data_len;
  uint8_t* sense;
  uint32_t sense_len;
  uint32_t timeout_s;  // 0: 60 s
  uint32_t cleared;
  uint8_t status;
  uint32_t resid;
};

bool JMB_HostIsBigEndian();
uint16_t JMB_Swap16(uint16_t v);
uint32_t JMB_Swap32(uint32_t v);
// n bytes in ATA order (pairs swapped), NUL in the last; n above 60 copies nothing.
void JMB_CopyAtaString(char* dst, const uint8_t* src, size_t n);
void JMB_SetCmdSignature(uint32_t sig);

int _DoScsiCmd(int fd, tScsiCmdReq* req);
int JMB_WriteSector(int fd, uint32_t lba, const void* buf, size_t len);
int JMB_ReadSector(int fd, uint32_t lba, void* buf, size_t len);
void JMB_FlushDevice(int fd);
int JMB_FindMailboxLba(int fd);
// The mailbox LBA from the disk's sectors 0, 1 and 2 (null when unread).
int JMB_PickMailboxLba(const uint8_t* lba0, const uint8_t* lba1, const uint8_t* lba2);

void JMB_BuildCrcTable();
uint32_t JMB_SectorChecksum(const void* buf, size_t words);
void JMB_WhitenSector(const void* src, void* dst, size_t len);
uint32_t JMB_SumAlternateWords(const uint8_t* sector);
void JMB_BuildWakeSector(uint8_t* sector, int step);
int JMB_SendWakeSector(int fd, uint32_t lba, int step);
// Places a request into a plain command sector (signature, sequence, fixed
// bytes, parameters and data by the request table, checksum).
void JMB_BuildCmdSector(uint8_t* sector, uint32_t seq, const uint8_t* req, size_t req_len);
// Checks a whitened reply sector against the command sent; 0 with the
// payload copied (496 bytes from 16 or 500 from 12, cut to out_len), -1 not.
int JMB_AcceptReply(const uint8_t* whitened, uint32_t seq, uint8_t cls, uint8_t code, void* out, size_t out_len);
int JMB_MailboxCmd(int fd, uint32_t lba, uint32_t seq, const uint8_t* req, size_t req_len, void* reply,
                   size_t reply_len);
void JMB_SleepMs(unsigned ms);
