// Words of the disk utilities, shared by the store's writers, the core's
// disk changes and the user interface.
//
// Contract:
// - Setters store their argument and return 0; getters store the word
//   through their pointer and return 0 (-1 for a null pointer).
// - The words are atomics, read and written without locks; all start at 0.
// - The write-test flag (1: the next harddisk_info proves free space with a
//   real write) is set by the writer after an ENOSPC and cleared by
//   harddisk_info; the copy progress is a percentage the user interface
//   polls; the disks-being-changed flag is written around disk changes and
//   read by nobody.
#pragma once

#include <cstdint>

int harddisk_info_set_write_test(uint32_t v);
int get_harddisk_write_test(uint32_t* v);
int set_copy_progress(uint32_t percent);
int get_copy_progress(uint32_t* percent);
int set_hd_changing();
int clear_hd_changing();
int get_hd_changing(uint32_t* v);
