// What is in an optical drive: disc family, medium, recording mode, status
// and capacities, asked with MMC commands through the SCSI generic node.
//
// Contract:
// - Answers are the drive's: every field is read at the offsets and counts
//   the drive gives, from a buffer cleared before each command, so bytes the
//   drive did not send read as zero.
// - The query routines return 1 on success and 0 on failure; a failed
//   command leaves the fields it would have set as they were.
// - Everything runs in the caller's thread; each call opens its own node.
#pragma once

#include "disk/dev_info.h"

// The MMC exec the queries send through; the default row is Dev_ExecMMC.
struct DiscMmcOps {
  int (*Dev_ExecMMC)(MmcRequest* req, int fd, int verbose);
};
DiscMmcOps* DiscMmc_Ops();
void DiscMmc_ResetOps();

// One command whose answer begins with a length field: sent first with a
// small allocation to learn the length, then with that length plus the size
// of the field, capped. The allocation is written big-endian at alloc_at.
struct MmcVarRead {
  unsigned char cdb[12];
  int cdb_len;
  int alloc_at;        // first byte of the two-byte allocation length
  unsigned first;      // allocation of the first read
  int len_at;          // first byte of the answer's length field
  int len_bytes;       // 1 or 2
  unsigned len_extra;  // added to the length field for the second read
  unsigned cap;        // most asked the second time
};
constexpr unsigned kMmcBufSize = 64 * 1024;
// buf: kMmcBufSize bytes. Labels: of the first and of the second command.
// The allocation length of the second read, or -1 when a command failed;
// *got (when given) the bytes the second answer carried.
int Dev_MmcReadVar(int fd, const char* label1, const char* label2, MmcVarRead q, unsigned char* buf,
                   int verbose, unsigned* got = nullptr);
// One command with a fixed allocation; 0 or -1, *got as above.
int Dev_MmcRead(int fd, const char* label, const unsigned char* cdb, int cdb_len, unsigned alloc,
                unsigned char* buf, int verbose, unsigned* got = nullptr);

// 0 filled; 1 null record; 2 a disk; -1 node does not open; -129 no disc;
// -130 disc profile not supported.
int Dev_GetDiscInfo(tDevInfo* dev);

int Dev_GetConfiguration(const char* name, int fd, tDiscInfo* d);
int Dev_ReadDiscInfo(const char* name, int fd, tDiscInfo* d);
int Dev_ReadCdATIP(const char* name, int fd, tDiscInfo* d);
int Dev_ReadCdToc(const char* name, int fd, tDiscInfo* d);
int Dev_GetCdInfo(const char* name, int fd, tDiscInfo* d);
int Dev_ReadTrackInfo(const char* name, int fd, tDiscInfo* d);
int Dev_ReadDvdStruct(const char* name, int fd, tDiscInfo* d);
int Dev_ReadDvdRToc(const char* name, int fd, tDiscInfo* d);
int Dev_GetDvdInfo(const char* name, int fd, tDiscInfo* d);

// Measures a DVD+RW through a read-only mount: 0; 1 null; 2 a disk; -1 no
// folder; -2 mount failed; -3 statfs failed.
int Dev_GetDvdPlusRwInfo(tDevInfo* dev);

// Diagnostics: 1 when the command succeeded, 0 otherwise; they only log.
int Dev_ReadBufferCapacity(const char* name, int fd);
int Dev_ReadFormatCapacity(const char* name, int fd);
int Dev_ReadCapacity(const char* name, int fd);
int Dev_ReadPreRecordedInfo(const char* name, int fd);
void Dev_ShowDiscInfo(const tDiscInfo* d);
