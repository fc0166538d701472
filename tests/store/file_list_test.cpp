// The record-file list: loads, merge, build and rebuild, time range, lookups.
#include "store/file_list.h"

#include <gtest/gtest.h>

#include "store/list_check.h"
#include "store/store_disk_fixture.h"

namespace {

constexpr uint32_t T = 1600000000;

class file_list : public StoreDisks {
 protected:
  // Empties a list from the head. The node is unlinked before it is freed, and kept in n because
  // the removal moves *h on to the next one.
  static void Free(file_db_node** h, file_db_node** t) {
    while (*h) {
      file_db_node* n = *h;
      list_remove_node(h, t, n);
      list_free_node(n);
    }
  }
};

// Slots to write into one folder's table, and the nodes that loading it must give. Flags and event
// mark are compared on every node of the case.
struct LoadCase {
  const char* name;
  std::map<unsigned, local_db_struct> slots;
  std::vector<std::pair<uint64_t, uint16_t>> runs;  // (start_file_no, files_amount)
  uint32_t node_flags;
  uint8_t event_flag;
};

// Neighbouring used slots form one node and a gap starts another. In folder 1, slots 5, 6, 7 and 9
// give 256 + 5 = 261 with three files, then 265 with one. A single read-only slot locks both nodes
// of its folder, and one event slot marks the whole run it belongs to.
TEST_F(file_list, LoadLocalDbGroupsRunsAndCarriesMarks) {
  const uint32_t ev = kLocalDbUsed | (1u << 2);
  const std::vector<LoadCase> cases = {
      {"runs", {{5, Slot(T, T + 1)}, {6, Slot(T + 2, T + 3)}, {7, Slot(T + 4, T + 5)}, {9, Slot(T + 8, T + 9)}},
       {{261, 3}, {265, 1}}, 0, 0},
      {"lock", {{1, Slot(T, T + 1)}, {3, Slot(T, T + 1, kLocalDbUsed | kLocalDbReadOnly)}}, {{257, 1}, {259, 1}}, kNodeLocked, 0},
      {"event", {{0, Slot(T, T + 1, ev)}, {1, Slot(T, T + 1)}}, {{256, 2}}, 0, 1},
      {"unused slots", {{0, Slot(T, T + 1, 0)}, {1, Slot(0, 0, 0)}}, {}, 0, 0},
  };
  const std::string mp = Mount(0);
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Table(mp, 1, c.slots);
    file_db_node *h = nullptr, *t = nullptr;
    // Cuts the test root off the host path, leaving the path as the store sees it. The 7 and the 1
    // are the mount and folder numbers that must come back in the nodes.
    ASSERT_EQ(0, list_load_local_db(TableHost(mp, 1).substr(r_.size()).c_str(), 7, 1, &h, &t));
    size_t i = 0;
    for (file_db_node* n = h; n; n = n->next, ++i) {
      ASSERT_LT(i, c.runs.size());
      EXPECT_EQ(c.runs[i].first, n->main_db.start_file_no);
      EXPECT_EQ(c.runs[i].second, n->main_db.files_amount);
      EXPECT_EQ(c.node_flags, n->flags);
      EXPECT_EQ(c.event_flag, n->main_db.event_flag);
      EXPECT_EQ(7, n->main_db.mount_no);
      EXPECT_EQ(1u, n->main_db.dir_no);
    }
    EXPECT_EQ(c.runs.size(), i);
    Free(&h, &t);
  }
  // Run (5, 3) spans times T .. T+5.
  Table(mp, 0, {{5, Slot(T, T + 1)}, {6, Slot(T + 2, T + 3)}, {7, Slot(T + 4, T + 5)}});
  file_db_node *h = nullptr, *t = nullptr;
  ASSERT_EQ(0, list_load_disk(mp.c_str(), &h, &t));
  EXPECT_EQ(static_cast<int32_t>(T), h->main_db.start_time);
  EXPECT_EQ(static_cast<int32_t>(T + 5), h->main_db.final_time);
  Free(&h, &t);
}

// A used entry with end time 0 is not taken as it stands. Loading works the times out from the
// recorded file, whose last frame is at T + 2, and also writes them back to the table.
TEST_F(file_list, ValidEntryWithEndZeroRebuildsTheTable) {
  const std::string mp = Mount(0);
  Record(mp, 2, {T, T + 1, T + 2});
  Table(mp, 0, {{2, Slot(T, 0)}});
  file_db_node *h = nullptr, *t = nullptr;
  ASSERT_EQ(0, list_load_disk(mp.c_str(), &h, &t));
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(static_cast<int32_t>(T + 2), h->main_db.final_time);
  EXPECT_EQ(T + 2, static_cast<uint32_t>(ReadTable(mp, 0)[2].end_time));
  Free(&h, &t);
}

// Folder 1 exists on both disks and keeps one node for each: file 256 on disk 0 sorts before 261
// on disk 1. File 512 (folder 2, disk 1) then comes before 768 (folder 3, disk 0), so the order
// follows folders and not disks.
TEST_F(file_list, TwoDisksMergeByFolderThenFirstFile) {
  const std::string a = Mount(0), b = Mount(1);
  for (auto [mp, n, t] : {std::tuple{a, 256, T}, {a, 768, T + 30}, {b, 261, T + 5}, {b, 512, T + 20}}) {
    Record(mp, n, {t});
    Table(mp, STORE_DirNo(n), {{STORE_Slot(n), Slot(t, t)}});
  }
  EXPECT_EQ(0, playback_build_list());
  std::vector<std::pair<uint32_t, int>> got;
  for (const main_db& m : Nodes()) got.push_back({m.dir_no, m.mount_no});
  EXPECT_EQ((std::vector<std::pair<uint32_t, int>>{{1, 0}, {1, 1}, {2, 1}, {3, 0}}), got);
  EXPECT_EQ(1, playback_list_complete());
  EXPECT_EQ(4, playback_print_file_list());
}

// Building fails without a disk, yet asking for the range succeeds and gives kTime2000 at both
// ends. A null output is refused.
TEST_F(file_list, NoDiskFailsAndReportsTheEmptyRange) {
  EXPECT_EQ(-1, playback_build_list());
  EXPECT_EQ(-1, playback_rebuild_file_list());
  int32_t s = 0, f = 0;
  ASSERT_EQ(0, playback_get_time_range(&s, &f));
  EXPECT_EQ(kTime2000, s);
  EXPECT_EQ(kTime2000, f);
  EXPECT_EQ(-1, playback_get_time_range(nullptr, &f));
}

TEST_F(file_list, TimeRangeFromHeadAndNewestReadableFile) {
  const std::string mp = Mount(0);
  Record(mp, 256, {T + 10});
  Record(mp, 257, {T + 20, T + 21});
  Table(mp, 1, {{0, Slot(T + 10, T + 10)}, {1, Slot(T + 20, T + 21)}, {2, Slot(T + 30, T + 31)}});  // 258 has no file
  // The table's last entry is file 258, ending at T + 31. As that file does not exist, the end of
  // the range has to come from 257.
  ASSERT_EQ(0, playback_build_list());
  int32_t s = 0, f = 0;
  ASSERT_EQ(0, playback_get_time_range(&s, &f));
  EXPECT_EQ(static_cast<int32_t>(T + 10), s);
  EXPECT_EQ(static_cast<int32_t>(T + 21), f);  // last frame of the newest readable file

  // A head with start time 0 takes its time from the folder's table.
  file_db_node* h = nullptr;
  get_file_list_head(&h);
  h->main_db.start_time = 0;
  ASSERT_EQ(0, playback_get_time_range(&s, &f));
  EXPECT_EQ(static_cast<int32_t>(T + 10), s);

  // Clearing and shutting down differ: the first still succeeds and reports the empty range, the
  // second makes the call fail.
  set_store_clearing(1);
  ASSERT_EQ(0, playback_get_time_range(&s, &f));
  EXPECT_EQ(kTime2000, s);
  EXPECT_EQ(kTime2000, f);
  set_store_clearing(0);
  set_system_shutting_down(1);
  EXPECT_EQ(-1, playback_get_time_range(&s, &f));
}

TEST_F(file_list, FindMountOfFileNo) {
  Mount(0);
  const std::string b = Mount(2);
  Record(b, 300, {T});
  uint16_t m = 0;
  EXPECT_EQ(0, find_mount_of_file_no(300, &m));
  EXPECT_EQ(2, m);
  // A miss also overwrites the output, so the 2 from the lookup before cannot be mistaken for an
  // answer.
  EXPECT_EQ(-1, find_mount_of_file_no(301, &m));
  EXPECT_EQ(65535, m);
}

TEST_F(file_list, ReaderCursorLeavesRemovedNodesAndHoldsTheNext) {
  main_db m{};
  file_db_node *h = nullptr, *t = nullptr, *n[3];
  for (auto& x : n) {
    ASSERT_EQ(0, list_new_node(&x, &m, 0));
    list_add_node(&h, &t, x, 1);
  }
  // The cursor rests on n[0], which is removed but held for the reader. Moving to newer nodes must
  // pass n[1] too, take the hold on n[2] and drop it from n[0].
  n[0]->flags = kNodeRemoved | kNodeHeld;
  n[1]->flags = kNodeRemoved;
  file_db_node* cur = n[0];
  playback_skip_removed_nodes(&cur, 1);
  EXPECT_EQ(n[2], cur);
  EXPECT_EQ(kNodeHeld, n[2]->flags);
  EXPECT_EQ(kNodeRemoved, n[0]->flags);
  cur = n[1];
  playback_skip_removed_nodes(&cur, 0);  // older: n[0] is removed too
  EXPECT_EQ(nullptr, cur);

  for (auto& x : n) {
    ASSERT_EQ(0, list_remove_node(&h, &t, x));
    list_free_node(x);
  }
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ(nullptr, t);
  EXPECT_EQ(-1, list_remove_node(&h, &t, n[0]));
}

// A disk whose INDEX fails with EIO stays out; the healthy disk still loads,
// the build says incomplete, and a clock in 1970 does not pull the counters
// below the numbers on the disks.
TEST_F(file_list, BuildWithOneFailingDisk) {
  const std::string good = Mount(0), bad = Mount(1);
  Record(good, 0x1000, {T});
  Table(good, 0x10, {{0, Slot(T, T)}});
  Record(bad, 0x2000, {T});
  Record(bad, 0x30, {T}, true);
  Table(bad, 0x20, {{0, Slot(T, T)}});
  // The normal counter starts ahead of the disks and the event counter behind them, so the build
  // has to lower one and raise the other.
  set_normal_file_no(0, 0x5000);
  set_event_file_no(0, 0);
  // At clock 100 the counter 0x5000 (20480) is too high, but the cut stops at file 0x2000 (8192).
  CLK_FakeEnable({100, 0});
  // The fault is set on INDEX alone, so the event tree of the same disk stays readable.
  STORE_FsAddFault({.path = bad + "/INDEX", .err = EIO});
  // The build returns -EIO even though the healthy disk's node is in the list.
  EXPECT_EQ(-5, playback_build_list());
  auto nodes = Nodes();
  ASSERT_EQ(1u, nodes.size());
  EXPECT_EQ(0x1000u, nodes[0].start_file_no);
  EXPECT_EQ(0, playback_list_complete());
  uint64_t no = 0;
  get_normal_file_no(&no);
  EXPECT_EQ(0x2000u, no);  // lowered by the clock, but not below the newest file on the disks
  get_event_file_no(&no);
  EXPECT_EQ(0x30u, no);  // the failing disk's event tree still counts

  // Once the fault is gone a rebuild brings in the second disk and the list counts as complete;
  // the normal counter does not move.
  STORE_FsClearFaults();
  ASSERT_EQ(0, playback_rebuild_file_list());
  EXPECT_EQ(2u, Nodes().size());
  EXPECT_EQ(1, playback_list_complete());
  get_normal_file_no(&no);
  EXPECT_EQ(0x2000u, no);
}

}  // namespace

TEST(file_list_nodes, PrintNodeCountWalksTheNextLinks) {
  file_db_node *head = nullptr, *tail = nullptr;
  for (int i = 0; i < 3; ++i) {
    main_db row{};
    row.start_file_no = static_cast<uint64_t>(i) << 8;
    file_db_node* node = nullptr;
    ASSERT_EQ(list_new_node(&node, &row, 0), 0);
    ASSERT_EQ(list_add_node(&head, &tail, node, 1), 0);
  }
  // The count goes to standard output and not into the return value, which is 0 for three nodes
  // and for an empty list alike.
  testing::internal::CaptureStdout();
  EXPECT_EQ(print_node_count(head, tail), 0);
  EXPECT_EQ(print_node_count(nullptr, nullptr), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Total 3 nodes.\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Total 0 nodes.\n"), std::string::npos) << out;
  while (head) {
    file_db_node* n = head;
    list_remove_node(&head, &tail, n);
    list_free_node(n);
  }
}
