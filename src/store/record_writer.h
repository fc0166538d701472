// The normal record writer: one open IDX/IMG pair with its folder's
// LOCAL_DB.db mapped, the recording disk, and the ring of recently opened
// file numbers the event writer searches.
//
// Contract:
// - Callers serialise the open/write/close calls (the record threads' record
//   file mutex); the disk choice and the ring have locks of their own.
// - Record files are created, never truncated: a name that already exists is
//   skipped for the next number. A failed open leaves no file of its own and
//   the number unchanged.
// - Frames are written behind: held in memory (at most about 1 MiB, or
//   about a thousand pieces, see record_write_ring_frame) and
//   written, image before index, one write per file, when the record thread
//   ends a pass (record_flush: the ring is drained), when the oldest held
//   one is a second old (checked on each write), when the hold is full, and
//   when the pair rolls over or closes. Under load a pass holds many frames,
//   so the writes grow with the load. A crash loses only held frames (at
//   most the record thread's last pass): the files keep whole
//   records, each image at least as long as its last record says, and the
//   folder slot and the list node describe exactly the written frames.
// - A failed or short write cuts the pair back to its last whole written
//   frame, closes it and returns the negative error number; a disk or quota
//   that ran out gives -28 (store/write_failure.h); argument errors return
//   -22 and touch nothing.
// - Results: 0 (or as documented), -22 bad arguments, -28 no disk with space
//   (at open or on a write), otherwise the negative error number of the
//   failed call.
#pragma once

#include <cstddef>
#include <cstdint>

struct iovec;

#include "store/frame_desc.h"
#include "store/store_records.h"

constexpr uint32_t kRecordSizeLimitDefault = 20971520;
constexpr uint32_t kRecordSizeLimitSmall = 5242880;
constexpr int kOpenRingEntries = 512;

// Held bytes that make the writer write at once.
constexpr size_t kRecordWriteBehindBytes = size_t{1} << 20;

int record_init(int size_limit);
// The index record of a frame from its descriptor (video only when with_video).
void STORE_FillIndex(index_struct& x, const sram_struct* d, int with_video);
// Appends the frame's audio to iov at *n: whole when no block is dropped,
// otherwise the 1024-byte blocks the drop mask (low 16 bits of enc_word_b)
// keeps, at most 16. Returns the audio bytes appended: the index record's
// audio size.
uint32_t STORE_AudioIovecs(const sram_struct* d, const uint8_t* audio, struct iovec* iov, int* n);
// Creates a new index/image pair exclusively (never over an existing name);
// both descriptors, or neither: 0, or the errno (EEXIST: the number is taken).
int STORE_CreateRecordPair(const char* idx_path, const char* img_path, const char* mp, int* idx_fd,
                           int* img_fd);
int set_cur_mp(const char* mount_point);
int get_cur_mp(char* buf);  // 256 bytes
int64_t get_record_reserve_size();
int record_change_disk_check(const char* mount_point);
int record_change_disk();
int record_open_file();
int record_open_next_file();
int record_write_frame(sram_struct* desc, const uint8_t* audio, const uint8_t* video, int with_video);
// The same without a copy: the frame's audio and video are gathered from
// where the caller has them (a record ring) when the held frames are
// written, so the caller keeps them unchanged until record_flush or a close
// (a later write call may take them sooner).
int record_write_ring_frame(sram_struct* d, const uint8_t* audio, const uint8_t* video, int with_video);
// Writes the held frames now, the end of a record pass (0, or the negative
// error number with the pair closed as on a failed write); 0 with no pair open.
int record_flush();
// The same, only once the oldest held frame is a second old: what an idle
// caller runs so a paused stream's frames still reach the files.
int record_flush_due();
// 0, or the negative error number of writing the held frames (closed anyway).
int record_close_file(int keep);
int record_close_file_keep_db();
int record_close_normal_file();
int record_scan_suspend();
int record_scan_resume();
int record_scan_suspended();

// For the event writer: the writer's current normal file number, and the
// newest ring entry opened before t (0 when none; the current number then).
uint64_t record_current_file_no();
uint64_t record_ring_file_before(uint32_t t);
uint32_t record_size_limit();
// 1 while a pair is open.
int record_is_open();
// 1 when a mounted disk has room for recording again after a full one: at
// least four write-behind holds free, proven by a real write after a full
// one (common/disk_space.h). Quiet; 0 otherwise.
int record_has_room();
