#include "store/record_node.h"

#include "store/file_list.h"
#include "common/store_log.h"
#include "store/store_state.h"

namespace {
file_db_node* g_node;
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
  if (mode == 1 && tail) tail->flags &= ~kNodeRecording;
  list_add_node(&head, &tail, node, 1);
  set_file_list_head(head);
  set_file_list_tail(tail);
  file_list_unlock();
  g_node = node;
  return 0;
}

void RNODE_Frame(uint32_t t, bool first) {
  if (!g_node) return;
  if (first) g_node->main_db.start_time = static_cast<int32_t>(t);
  else g_node->main_db.final_time = static_cast<int32_t>(t);
}

void RNODE_Close(bool keep) {
  record_node_lock();
  if (!g_node) {
    STORE_LOG("%s:%d rec_node points to NULL.\n");
  } else {
    if (g_node->main_db.files_amount < 256) ++g_node->main_db.files_amount;
    if (!keep) g_node = nullptr;
  }
  record_node_unlock();
}

void RNODE_Forget() { g_node = nullptr; }
file_db_node* RNODE_Current() { return g_node; }

void RNODE_MarkEvent(uint64_t n) {
  file_list_lock();
  file_db_node* tail = nullptr;
  get_file_list_tail(&tail);
  for (file_db_node* p = tail; p; p = p->prev) {
    if (p->main_db.start_file_no <= n) {
      p->main_db.event_flag = 1;
      break;
    }
  }
  file_list_unlock();
}
