/*
 * Holds one static record of atomic words behind typed setters and getters, which go through two
 * small templates, and five mutexes behind lock wrappers. An access is atomic for its own word
 * only. Callers that need several words to agree, such as list head, list tail and playback node,
 * must take the matching lock around the whole group, because the accessors take none themselves.
 */
#include "store/store_state.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "common/store_log.h"

namespace {

// One static record; its start values are the static ones (no constructor
// runs between the load and the first accessor).
struct StoreState {
  std::atomic<uint32_t> system_type{0};
  std::atomic<uint32_t> raid_mode{0};
  std::atomic<uint32_t> video_system{0};
  std::atomic<uint32_t> pre_alarm_time{0};
  std::atomic<uint32_t> circular_mode{0};
  std::atomic<uint64_t> normal_file_no{0};
  std::atomic<uint64_t> event_file_no{0};
  // Head and tail are separate atomics, so between the two setter calls a reader without the lock
  // can see the new head beside the old tail.
  std::atomic<file_db_node*> list_head{nullptr};
  std::atomic<file_db_node*> list_tail{nullptr};
  std::atomic<file_db_node*> playback_node{nullptr};
  std::atomic<int32_t> start_time{kTime2000};
  std::atomic<int32_t> final_time{kTime2000};
  std::atomic<uint32_t> store_clearing{0};
  std::atomic<uint32_t> shutting_down{0};
  std::atomic<uint32_t> list_rebuilding{0};
  std::atomic<uint32_t> playback_open{0};
  std::atomic<uint32_t> sysinit_param{0};
  std::atomic<uint32_t> record_mode_param{0};
  // Keeping the text in one 64-bit word lets a name change in a single store, so a reader never
  // gets half of two names. The number itself means nothing; it is only copied in and out with
  // memcpy.
  std::atomic<uint64_t> model_name{0};  // the 8 text bytes
};
// constinit makes the build fail if a start value ever needs code at run time, so static
// constructors in other units may already call the accessors.
constinit StoreState g_state;

// These are default mutexes, not recursive ones: a thread must not lock one that it already holds.
constinit pthread_mutex_t g_file_list_mu = PTHREAD_MUTEX_INITIALIZER;
constinit pthread_mutex_t g_file_list_walk_mu = PTHREAD_MUTEX_INITIALIZER;
constinit pthread_mutex_t g_record_node_mu = PTHREAD_MUTEX_INITIALIZER;
constinit pthread_mutex_t g_web_file_list_mu = PTHREAD_MUTEX_INITIALIZER;
constinit pthread_mutex_t g_shutdown_word_mu = PTHREAD_MUTEX_INITIALIZER;

// T is deduced from both arguments and must come out the same, which is why set_video_system
// passes 1u and 0u rather than plain ints.
template <typename T>
int store(std::atomic<T>& word, T v) {
  word.store(v);
  return 0;
}

template <typename T>
int load(const std::atomic<T>& word, T* out) {
  if (!out) return -1;
  *out = word.load();
  return 0;
}

// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// Upper 1 and lower 2 give 0x100000002.
uint64_t join(uint32_t upper, uint32_t lower) { return (uint64_t{upper} << 32) | lower; }

}  // namespace

int set_system_type(uint32_t v) { return store(g_state.system_type, v); }
int get_system_type(uint32_t* v) { return load(g_state.system_type, v); }
int set_raid_mode(uint32_t v) { return store(g_state.raid_mode, v); }
int get_raid_mode(uint32_t* v) { return load(g_state.raid_mode, v); }
int set_video_system(uint32_t v) { return store(g_state.video_system, v == 1 ? 1u : 0u); }
int get_video_system(uint32_t* v) { return load(g_state.video_system, v); }
int set_pre_alarm_time(uint32_t seconds) { return store(g_state.pre_alarm_time, seconds); }
int get_pre_alarm_time(uint32_t* seconds) { return load(g_state.pre_alarm_time, seconds); }
int set_circular_mode(uint32_t v) { return store(g_state.circular_mode, v); }
int get_circular_mode(uint32_t* v) { return load(g_state.circular_mode, v); }

int set_normal_file_no(uint32_t upper, uint32_t lower) {
  return store(g_state.normal_file_no, join(upper, lower));
}
int get_normal_file_no(uint64_t* v) { return load(g_state.normal_file_no, v); }
int set_event_file_no(uint32_t upper, uint32_t lower) {
  return store(g_state.event_file_no, join(upper, lower));
}
int get_event_file_no(uint64_t* v) { return load(g_state.event_file_no, v); }

int set_file_list_head(file_db_node* node) { return store(g_state.list_head, node); }
int get_file_list_head(file_db_node** node) { return load(g_state.list_head, node); }
int set_file_list_tail(file_db_node* node) { return store(g_state.list_tail, node); }
int get_file_list_tail(file_db_node** node) { return load(g_state.list_tail, node); }
int set_playback_node(file_db_node* node) { return store(g_state.playback_node, node); }
int get_playback_node(file_db_node** node) { return load(g_state.playback_node, node); }

int set_store_start_time(int32_t t) { return store(g_state.start_time, t); }
int get_store_start_time(int32_t* t) { return load(g_state.start_time, t); }
int set_store_final_time(int32_t t) { return store(g_state.final_time, t); }
int get_store_final_time(int32_t* t) { return load(g_state.final_time, t); }

int set_store_clearing(uint32_t v) { return store(g_state.store_clearing, v); }
int get_store_clearing(uint32_t* v) { return load(g_state.store_clearing, v); }
int set_system_shutting_down(uint32_t v) { return store(g_state.shutting_down, v); }
// Unlike the other getters this one accepts null, as the word is also the return value. It is
// loaded once, so both results agree.
uint32_t get_system_shutting_down(uint32_t* v) {
  uint32_t word = g_state.shutting_down.load();
  if (v) *v = word;
  return word;
}

int set_list_rebuilding(uint32_t v) { return store(g_state.list_rebuilding, v); }
int set_playback_open(uint32_t v) { return store(g_state.playback_open, v); }
int set_sysinit_param(uint32_t v) { return store(g_state.sysinit_param, v); }
int set_record_mode_param(uint32_t v) { return store(g_state.record_mode_param, v); }

int set_model_name(const char* name, int len) {
  char field[8] = {0};
  // strnlen bounds the read, so name needs no terminator within len bytes. "ABCDE" with len 3
  // stores "ABC" and five zero bytes; a null name or a len of 0 or less stores an empty name.
  if (name && len > 0) memcpy(field, name, strnlen(name, len < 8 ? static_cast<size_t>(len) : 8));
  uint64_t packed;
  memcpy(&packed, field, sizeof(packed));
  g_state.model_name.store(packed);
  STORE_LOG("%s:%d (SET) Model Name of this DVR is %.8s.\n", field);
  return 0;
}

int get_model_name(char* name, int* len) {
  if (!name) return -1;
  char field[8];
  uint64_t packed = g_state.model_name.load();
  memcpy(field, &packed, sizeof(field));
  // Stops at 7 to leave room for the terminator in an 8-byte buffer: a stored "ABCDEFGH" comes
  // back as "ABCDEFG" with length 7.
  size_t n = strnlen(field, 7);
  memcpy(name, field, n);
  name[n] = '\0';
  if (len) *len = static_cast<int>(n);
  STORE_LOG("%s:%d (GET) Model Name of DVR is %s.\n", name);
  return 0;
}


// Where both list locks are needed, detach_and_free_list takes this one first and
// file_list_walk_lock inside it. Taking them the other way round could deadlock.
int file_list_lock() { return pthread_mutex_lock(&g_file_list_mu); }
int file_list_unlock() { return pthread_mutex_unlock(&g_file_list_mu); }
int file_list_walk_lock() { return pthread_mutex_lock(&g_file_list_walk_mu); }
int file_list_walk_unlock() { return pthread_mutex_unlock(&g_file_list_walk_mu); }
int record_node_lock() { return pthread_mutex_lock(&g_record_node_mu); }
int record_node_unlock() { return pthread_mutex_unlock(&g_record_node_mu); }
int web_file_list_lock() { return pthread_mutex_lock(&g_web_file_list_mu); }
int web_file_list_unlock() { return pthread_mutex_unlock(&g_web_file_list_mu); }
// system_hd_shutdown sets the shutdown word under this lock, so a thread holding it can test the
// word and act before the word changes.
int shutdown_word_lock() { return pthread_mutex_lock(&g_shutdown_word_mu); }
int shutdown_word_unlock() { return pthread_mutex_unlock(&g_shutdown_word_mu); }
