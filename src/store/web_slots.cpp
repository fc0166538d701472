/*
 * Keeps the records of the web slots and decides who holds which. Taking a record swaps its in_use
 * word from 0 to 1 and counts its generation up; freeing only clears the word, so files must be
 * closed and fields reset before that. Two separate mutexes serve the callers, one for taking and
 * freeing slots and one for rebuilding the file list; the functions here do not take them on their
 * own.
 */
#include "store/web_slots.h"

#include <pthread.h>

#include <cstring>

web_pb_slot my_web[kWebSlots];
ent_local_db_struct my_web_event[kWebSlots];
int32_t my_web_pos_index_pos[kWebSlots];

namespace {
pthread_mutex_t g_slot_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_build_mu = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

int pb_web_obj_init() {
  for (int h = 0; h < kWebSlots; ++h) {
    web_pb_slot& s = my_web[h];
    const uint32_t generation = s.generation;  // a close from before stays stale
    memset(&s, 0, sizeof(s));
    s.generation = generation;
    // 0 is a valid descriptor, so the zeroed fields must become -1, or a later close would hit an
    // unrelated file.
    s.list_fd = s.local_db_fd = s.index_fd = s.image_fd = s.ent_local_db_fd = -1;
    s.pre_index_fd = s.pre_image_fd = s.cur_index_fd = s.cur_image_fd = -1;
    s.handle = static_cast<uint32_t>(h);
    s.speed = 1;
    s.file_no = kWebNoFile;
    memset(&my_web_event[h], 0, sizeof(my_web_event[h]));
    my_web_pos_index_pos[h] = 0;
  }
  return 0;
}

int pb_web_alloc() {
  for (int h = 0; h < kWebSlots; ++h) {
    uint32_t free_word = 0;
    // Atomic so that two preparations can never take one record.
    if (__atomic_compare_exchange_n(&my_web[h].in_use, &free_word, 1u, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      __atomic_add_fetch(&my_web[h].generation, 1u, __ATOMIC_ACQ_REL);
      return h;
    }
  }
  return -1;
}

int pb_web_free(int handle) {
  if (handle < 0 || handle >= kWebSlots) return -1;
  __atomic_store_n(&my_web[handle].in_use, 0u, __ATOMIC_RELEASE);
  return 0;
}

int pb_web_slot_lock() { return pthread_mutex_lock(&g_slot_mu); }
int pb_web_slot_unlock() { return pthread_mutex_unlock(&g_slot_mu); }
int pb_web_build_lock() { return pthread_mutex_lock(&g_build_mu); }
int pb_web_build_trylock() { return pthread_mutex_trylock(&g_build_mu); }
int pb_web_build_unlock() { return pthread_mutex_unlock(&g_build_mu); }
