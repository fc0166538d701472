// The record-file counters between runs: the flash file "/mtd1/FILE_RECORD"
// (with a ".bak" copy), "FILE_RECORD_NORMAL"/"FILE_RECORD_EVENT" on each
// internal disk, and the names of the newest files on the disks.
//
// Contract: a number is never given twice. The boot takes the largest number
// any source shows; the clock may cut back a flash value that no disk
// confirms, but never takes a counter below the highest number found on the
// disks (a clock behind the recordings would otherwise reuse numbers).
#pragma once

#include <cstdint>

#define STORE_FILE_RECORD_PATH "/mtd1/FILE_RECORD"
#define STORE_FILE_RECORD_NORMAL_FMT "/ext_%03d/FILE_RECORD_NORMAL"
#define STORE_FILE_RECORD_EVENT_FMT "/ext_%03d/FILE_RECORD_EVENT"
#define STORE_SCAN_MOUNT_POINT "/tmp_mp"

// Boot: reconciles flash, internal-disk files and disks into the shared
// state. Returns 0.
int get_system_cfg();
// Exit: saves the shared numbers to flash (and its ".bak" copy). 0, or -1
// when the flash file cannot be opened.
int write_my_system_cfg();

// Largest number in the internal-disk files of mount numbers 0-3 (0 when
// none reads). 0, or -1 for a null pointer.
int read_file_record_normal(uint64_t* file_no);
int read_file_record_event(uint64_t* file_no);
// Stamps the number into the file of every mounted internal disk. 0, or -1
// when the internal-disk mount mask cannot be read.
int write_file_record_normal(uint32_t upper, uint32_t lower);
int write_file_record_event(uint32_t upper, uint32_t lower);

// Bit i: "/dev/hd[a-d]1" (i = letter - 'a') or "/dev/hd[e-h]1" (i = letter -
// 'e') is mounted; that disk lies on "/ext_%03d" with mount number i.
int get_internal_mount_mask(uint32_t* mask);

// Newest number on any disk partition (mounted in turn on "/tmp_mp") or in
// the internal-disk files. Returns 0.
int get_disk_last_normal_fileno(uint64_t* file_no);
int get_disk_last_event_fileno(uint64_t* file_no);

// The newest IDX number under "<mount_point>/INDEX" (event: "PRE_INDEX"):
// folders in descending name order, the first holding an IDX file decides.
// 1 with *file_no set, 0 when no folder holds one.
int STORE_ScanNewestFileNo(const char* mount_point, bool event, uint64_t* file_no);

// Caps: a normal number never above the current time, an event number never
// above 32 times that (time as a signed 32-bit value widened to 64 bits).
uint64_t STORE_NormalNoCap(int64_t now);
uint64_t STORE_EventNoCap(int64_t now);
// The cap cuts back only what no disk confirms:
// max(disk, min(max(flash, disk), cap)).
uint64_t STORE_ReconcileFileNo(uint64_t disk, uint64_t flash, uint64_t cap);
