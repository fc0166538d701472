// Parts of the record writer that nothing in the system calls yet: a queue
// of file moves served by one worker thread, and a scan that totals the
// event and marked normal recordings on every disk.
//
// Contract:
// - The queue holds at most 15 requests (one slot stays free to tell full
//   from empty). The worker copies source to target, removes the source when
//   the copy succeeded, and pauses a second between moves.
// - RecCache_Destroy stops the worker cooperatively and joins it; requests
//   still queued are dropped.
// - record_scan_store_size stops with -1 as soon as record_scan_suspend has
//   been called.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

constexpr int kRecCacheSlots = 16;

struct RecCacheRequest {
  char target[64];
  char source[64];
};
static_assert(sizeof(RecCacheRequest) == 128);

struct RecCache {
  RecCacheRequest slot[kRecCacheSlots];
  int read = 0;
  int write = 0;
  bool run = false;
  std::mutex lock;
  std::condition_variable wake;
  std::thread worker;
};

// The writer's own queue; record_init empties it while no worker runs.
RecCache* RecCache_Module();
void RecCache_Clear(RecCache* q);

// 0, or the error number when the worker cannot start.
int RecCache_Create(RecCache* q);
// 0 queued; -1 full or a null argument.
int RecCache_AddQueue(RecCache* q, const RecCacheRequest* req);
int RecCache_Destroy(RecCache* q);

// Sizes of the event images that have an index file, and of the index and
// image files of normal files whose slot carries a flag besides "used".
// 0; -1 for a null output, a mount table of no or too many disks, or a stop.
int record_scan_store_size(uint64_t* event_total, uint64_t* normal_total);
