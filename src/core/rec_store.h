// The recording store as the record road sees it: the writer calls, the
// mount-table calls and the suspension words, behind one table so that tests
// put a recording store (and its faults) in place of the disk.
#pragma once

#include <cstdint>

#include "store/frame_desc.h"

struct tRecStoreOps {
  int (*open_file)();
  int (*write_frame)(sram_struct* d, const uint8_t* audio, const uint8_t* video, int with_video);
  int (*close_normal_file)();
  int (*pre_alarm_open)(uint32_t ch, uint32_t mask, uint32_t trigger_time, int pre_s, int own);
  int (*pre_alarm_write)(sram_struct* d, const uint8_t* audio, const uint8_t* video, int with_video,
                         int ch);
  int (*pre_alarm_close)(uint32_t ch);
  int (*pre_alarm_update_db)(uint32_t ch, uint32_t end_time);
  int (*get_cur_mp)(char* buf);  // 256 bytes
  int (*rm_dev_from_mt)(const char* device);
  int (*get_hd_quantity)();
  int (*purge_suspend)();
  int (*purge_resume)();
  int (*scan_suspend)();
  int (*scan_resume)();
  int (*rebuild_file_list)();
  int (*flush)();      // writes every held frame (the end of a record pass)
  int (*has_room)();   // 1 when a disk has room again after a full one
};

// The live table: the store's own routines until a test replaces entries.
tRecStoreOps* REC_Store();
void REC_ResetStore();
