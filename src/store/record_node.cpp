/*
 * Keeps track of the list node and the file being recorded, and lets readers follow that file as
 * it grows. A node is linked into the list first and then published through an atomic pointer,
 * which the frame and close calls update. Opening, flushing and closing all advance one counter
 * under a mutex, and waiting readers are woken by it.
 */
#include "store/record_node.h"

#include <pthread.h>

#include <atomic>

#include "common/clock.h"
#include "store/file_list.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_state.h"

namespace {
// Written by the record thread; readers of the list only compare it.
std::atomic<file_db_node*> g_node{nullptr};
std::atomic<uint64_t> g_open_file{kRnodeNoFile};
// Counts the writer's flushes, for readers that follow the open file.
pthread_mutex_t g_written_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_written_cond = PTHREAD_COND_INITIALIZER;
uint64_t g_written = 0;
}

int RNODE_Start(int32_t dir, int m, uint64_t n, int mode) {
  main_db db{};
  db.dir_no = static_cast<uint32_t>(dir);
  db.mount_no = static_cast<uint8_t>(m);
  db.start_file_no = n;
  file_db_node* node = nullptr;
  if (list_new_node(&node, &db, 0) != 0 || !node) return -1;
  node->flags |= kNodeRecording;
  file_list_lock();
  file_db_node *head = nullptr, *tail = nullptr;
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  // Done under the same list lock as the append, so lock holders never see the old tail unmarked
  // without its successor.
  if (mode == 1 && tail) tail->flags &= ~kNodeRecording;
  list_add_node(&head, &tail, node, 1);
  set_file_list_head(head);
  set_file_list_tail(tail);
  file_list_unlock();
  g_node = node;
  return 0;
}

void RNODE_Frame(uint32_t t, bool first) {
  file_db_node* n = g_node.load();
  if (!n) return;
  if (first) n->main_db.start_time = static_cast<int32_t>(t);
  else n->main_db.final_time = static_cast<int32_t>(t);
}

void RNODE_Close(bool keep) {
  // Cleared before the wake-up, so a reader waiting on this file finds it closed.
  g_open_file = kRnodeNoFile;
  RNODE_NoteWritten();
  record_node_lock();
  file_db_node* n = g_node.load();
  if (!n) {
    STORE_LOG("%s:%d rec_node points to NULL.\n");
  } else {
    if (n->main_db.files_amount < 256) ++n->main_db.files_amount;
    // A kept node goes on counting the next files of its folder.
    if (!keep) g_node = nullptr;
  }
  record_node_unlock();
}

void RNODE_Forget() {
  g_open_file = kRnodeNoFile;
  RNODE_NoteWritten();
  g_node = nullptr;
}
file_db_node* RNODE_Current() { return g_node.load(); }

void RNODE_SetOpenFile(uint64_t n) {
  g_open_file = n;
  RNODE_NoteWritten();
}

void RNODE_NoteWritten() {
  pthread_mutex_lock(&g_written_mu);
  ++g_written;
  pthread_cond_broadcast(&g_written_cond);
  pthread_mutex_unlock(&g_written_mu);
}

bool RNODE_WaitWritten(uint64_t n, int64_t ms) {
  pthread_mutex_lock(&g_written_mu);
  // Read under the mutex, so a flush after this point changes the counter and cannot be missed.
  const uint64_t seen = g_written;
  const int64_t end = CLK_MonoMs() + ms;
  // The time left is worked out again after each wake-up, so early wake-ups do not extend the
  // wait.
  for (int64_t left = ms; g_written == seen && g_open_file.load() == n && left > 0; left = end - CLK_MonoMs())
    CLK_CondWaitMs(&g_written_cond, &g_written_mu, left);
  const bool moved = g_written != seen || g_open_file.load() != n;
  pthread_mutex_unlock(&g_written_mu);
  return moved;
}
uint64_t RNODE_OpenFile() { return g_open_file.load(); }

unsigned RNODE_Files(const file_db_node* n) {
  if (!n) return 0;
  const main_db& m = n->main_db;
  const unsigned closed = m.files_amount;
  // With start_file_no 1000 and 3 closed files, only open file 1003 can raise the count to 4.
  if (n != g_node.load() || g_open_file.load() != m.start_file_no + closed) return closed;
  return STORE_Slot(m.start_file_no) + closed < FILE_LIMIT_FOR_DIR ? closed + 1 : closed;
}

void RNODE_MarkEvent(uint64_t n) {
  file_list_lock();
  file_db_node* tail = nullptr;
  get_file_list_tail(&tail);
  // Walks back from the tail: with nodes starting at 100, 200 and 300, file 250 marks the one at
  // 200. A number below every start marks nothing.
  for (file_db_node* p = tail; p; p = p->prev) {
    if (p->main_db.start_file_no <= n) {
      p->main_db.event_flag = 1;
      break;
    }
  }
  file_list_unlock();
}
