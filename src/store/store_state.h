// The store's process-wide words and the five mutexes around the record-file
// list.
//
// Contract:
// - Every setter stores its argument and returns 0; every getter stores the
//   word through its pointer and returns 0 (-1 for a null pointer).
//   get_system_shutting_down also returns the word.
// - The words are atomics: threads read and write them without the mutexes.
//   The u64 file numbers are one atomic each; their setters take the upper
//   half first.
// - Start values: all zero, except the store start and final times, which
//   read kTime2000 until a recording is found.
// - None of the accessors blocks or logs, except the model-name pair, which
//   logs.
// - The lock wrappers return the result of pthread_mutex_lock/unlock. No
//   accessor here takes two of them; nesting orders belong to the callers.
#pragma once

#include <cstdint>

#include "common/disk_words.h"  // the disk utilities' words the writers set
#include "common/local_time.h"

struct file_db_node;  // a node of the record-file list

int set_system_type(uint32_t v);
int get_system_type(uint32_t* v);
int set_raid_mode(uint32_t v);
int get_raid_mode(uint32_t* v);
// 1 PAL; any other argument stores 0 (NTSC).
int set_video_system(uint32_t v);
int get_video_system(uint32_t* v);
int set_pre_alarm_time(uint32_t seconds);
int get_pre_alarm_time(uint32_t* seconds);
int set_circular_mode(uint32_t v);
int get_circular_mode(uint32_t* v);

int set_normal_file_no(uint32_t upper, uint32_t lower);
int get_normal_file_no(uint64_t* v);
int set_event_file_no(uint32_t upper, uint32_t lower);
int get_event_file_no(uint64_t* v);

int set_file_list_head(file_db_node* node);
int get_file_list_head(file_db_node** node);
int set_file_list_tail(file_db_node* node);
int get_file_list_tail(file_db_node** node);
int set_playback_node(file_db_node* node);
int get_playback_node(file_db_node** node);

int set_store_start_time(int32_t t);
int get_store_start_time(int32_t* t);
int set_store_final_time(int32_t t);
int get_store_final_time(int32_t* t);

int set_store_clearing(uint32_t v);
int get_store_clearing(uint32_t* v);
int set_system_shutting_down(uint32_t v);
uint32_t get_system_shutting_down(uint32_t* v);

// Written by other units and never read back.
int set_list_rebuilding(uint32_t v);
int set_playback_open(uint32_t v);
int set_sysinit_param(uint32_t v);
int set_record_mode_param(uint32_t v);

// The 8-byte model name field: set copies up to len bytes (at most 8);
// get copies at most 7 characters into name (8 bytes), terminates it and
// stores the copied length in *len when given.
int set_model_name(const char* name, int len);
int get_model_name(char* name, int* len);

int file_list_lock();
int file_list_unlock();
int file_list_walk_lock();
int file_list_walk_unlock();
int record_node_lock();
int record_node_unlock();
int web_file_list_lock();
int web_file_list_unlock();
int shutdown_word_lock();
int shutdown_word_unlock();
