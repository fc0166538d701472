/*
 * Keeps a linked list sorted at insertion, so that taking the next block is just removing the
 * head. Creation fills the function pointers through which users reach the operations. An inserted
 * block is copied to the heap and belongs to its node until the node is freed. Clear and destroy
 * take the lock themselves, so a caller already holding it must not call them.
 */
#include "ui/priority_q.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"

namespace {

int q_unlock(PriorityQ* q) { return pthread_mutex_unlock(&q->mutex); }
int q_wait(PriorityQ* q) { return pthread_cond_wait(&q->cond, &q->mutex); }
int q_timedwait(PriorityQ* q, const struct timespec* abstime) {
  return CLK_CondTimedWait(&q->cond, &q->mutex, abstime, CLOCK_REALTIME);
}
int q_signal(PriorityQ* q) { return pthread_cond_signal(&q->cond); }
int q_is_empty(PriorityQ* q) { return q->head == nullptr ? 1 : 0; }

// The popped node passes to the caller, who must release it with freeNode once its data is used.
PriorityQNode* q_pop(PriorityQ* q) {
  if (!q || !q->head) return nullptr;
  PriorityQNode* n = q->head;
  q->head = n->next;
  --q->count;
  n->next = nullptr;
  return n;
}

void q_free_node(PriorityQNode* n) {
  if (!n) return;
  free(n->data);
  free(n);
}

}  // namespace

PriorityQ* PriorityQ_Create(const char* name, int capacity) {
  auto* q = static_cast<PriorityQ*>(calloc(1, sizeof(PriorityQ)));
  // The zeroed memory already stands for an empty queue: no head and a count of 0.
  if (!q) return nullptr;
  snprintf(q->name, sizeof q->name, "%s", name ? name : "");
  pthread_mutex_init(&q->mutex, nullptr);
  pthread_cond_init(&q->cond, nullptr);
  q->capacity = capacity;
  q->lock = PriorityQ_Lock;
  q->unlock = q_unlock;
  q->wait = q_wait;
  q->timedwait = q_timedwait;
  q->signal = q_signal;
  q->isEmpty = q_is_empty;
  q->insert = PriorityQ_Insert;
  q->pop = q_pop;
  q->freeNode = q_free_node;
  return q;
}

int PriorityQ_Lock(const char* file, int line, PriorityQ* q) {
  // Tries first without blocking, so that a busy lock can be logged before the thread really waits
  // for it.
  int rc = pthread_mutex_trylock(&q->mutex);
  if (rc == EBUSY) {
    // The holder text is the owner's; it is only read for this line.
    char holder[sizeof q->holder];
    memcpy(holder, q->holder, sizeof holder);
    holder[sizeof holder - 1] = 0;
    COM_DBG("[%s][%s] lock failed : [%s]\n", q->name, holder, strerror(rc));
    rc = pthread_mutex_lock(&q->mutex);
  }
  // Written only once the mutex is held, so the text names the thread's own call.
  if (rc == 0) snprintf(q->holder, sizeof q->holder, "%s,%d", file ? file : "", line);
  return rc;
}

int PriorityQ_Insert(PriorityQ* q, const void* data, uint32_t size, int32_t priority) {
  if (!q) return -1;
  // count may equal capacity and still be accepted: a queue of 128 holds 129.
  if (q->capacity != 0 && q->count > q->capacity) {
    COM_DBG("Q Overflow:[%d/%d]\n", q->count, q->capacity);
    return -1;
  }
  auto* n = static_cast<PriorityQNode*>(calloc(1, sizeof(PriorityQNode)));
  if (!n) return -1;
  // malloc(0) may return null, which would look like a memory failure, so an empty block gets one
  // byte.
  n->data = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!n->data) {
    free(n);
    return -1;
  }
  if (size) memcpy(n->data, data, size);
  n->size = size;
  n->priority = priority;
  if (!q->head) {
    q->head = n;
  } else if (q->head->priority < priority) {
    n->next = q->head;
    q->head->prev = n;
    q->head = n;
  } else {
    // Behind every node of equal or higher priority.
    PriorityQNode* at = q->head;
    while (at->next && at->next->priority >= priority) at = at->next;
    n->next = at->next;
    n->prev = at;
    if (at->next) at->next->prev = n;
    at->next = n;
  }
  ++q->count;
  return 1;
}

void PriorityQ_Clear(PriorityQ* q) {
  if (!q) return;
  PriorityQ_Lock("ui/priority_q", __LINE__, q);
  while (PriorityQNode* n = q_pop(q)) q_free_node(n);
  q->count = 0;
  pthread_mutex_unlock(&q->mutex);
}

int PriorityQ_Destroy(PriorityQ* q) {
  if (!q) return 0;
  PriorityQ_Lock("ui/priority_q", __LINE__, q);
  while (PriorityQNode* n = q_pop(q)) q_free_node(n);
  q->head = nullptr;
  // A locked mutex must not be destroyed, so it is released first. No other thread may still use
  // or wait on the queue, as its memory goes next.
  pthread_mutex_unlock(&q->mutex);
  pthread_mutex_destroy(&q->mutex);
  pthread_cond_destroy(&q->cond);
  free(q);
  return 0;
}
