// The bounded, priority-ordered queue behind the front-end link. It keeps
// private copies of opaque byte blocks and hands them out highest priority
// first, first in first out among equals. Insert and pop do not lock: the
// caller brackets them with the queue's own lock and signals or waits on
// its condition (producer: lock, insert, signal, unlock; consumer: lock,
// wait once when empty, pop, unlock, use, freeNode).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

struct PriorityQNode {
  uint8_t* data;  // owned by the node
  uint32_t size;
  int32_t priority;  // larger is served earlier
  PriorityQNode* prev;  // kept linked, never walked
  PriorityQNode* next;
};

struct PriorityQ {
  char name[32];
  char holder[32];  // "file,line" of the last caller that took the lock
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  PriorityQNode* head;  // highest priority; null when empty
  int32_t capacity;     // largest count an insert still accepts; 0 unbounded
  int32_t count;
  int (*lock)(const char* file, int line, PriorityQ* q);
  int (*unlock)(PriorityQ* q);
  int (*wait)(PriorityQ* q);
  int (*timedwait)(PriorityQ* q, const struct timespec* abstime);  // CLOCK_REALTIME
  int (*signal)(PriorityQ* q);
  int (*isEmpty)(PriorityQ* q);
  int (*insert)(PriorityQ* q, const void* data, uint32_t size, int32_t priority);
  PriorityQNode* (*pop)(PriorityQ* q);
  void (*freeNode)(PriorityQNode* node);
};

// A new empty queue (null when memory is short).
PriorityQ* PriorityQ_Create(const char* name, int capacity);
// Takes the mutex, logging the holder when it is busy; the lock's result.
int PriorityQ_Lock(const char* file, int line, PriorityQ* q);
// 1 when queued, -1 when refused (null queue, overflow, memory short).
int PriorityQ_Insert(PriorityQ* q, const void* data, uint32_t size, int32_t priority);
// Releases every node and the queue; 0, also for null.
int PriorityQ_Destroy(PriorityQ* q);
// Discards every node under the lock; the queue stays usable.
void PriorityQ_Clear(PriorityQ* q);
