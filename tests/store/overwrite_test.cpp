// ctest-labels: overwrite
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "store/event_search.h"
#include "store/purge.h"
#include "store_fixture.h"

using namespace storetest;

namespace {

// Whole 4 KiB blocks, the 10% reserve too.
constexpr long long kTotal = 40960LL * 244141;
// The free space a pass wants: the 10% reserve of 1000001536 bytes plus 40 files of 20 MiB,
// together 1838862336. A pass deletes when the free space is not above this.
constexpr long long kNeed = kTotal / 10 + 40LL * 20971520;

// Every format receives the mount path, folder number and file number in that order, and
// positional ones pick what they need: "/DIR%2$08d" with file 256 gives /DIR00000001.
std::string Board(const char* f, int m, uint64_t n) {
  char b[128];
  snprintf(b, sizeof b, f, Mp(m).c_str(), STORE_DirNo(n), static_cast<unsigned long long>(n));
  return b;
}

// Files first..first+count-1 on mount m, one node, slot times 100 x number.
file_db_node* MakeFiles(int m, uint64_t first, int count, std::initializer_list<uint64_t> tiny = {}) {
  // One folder's table has 256 slots of 12 bytes, 3072 in all. It is written whole, so the files
  // of one call must share a folder, and a second call for that folder replaces the earlier
  // entries.
  std::string table(3072, '\0');
  for (int i = 0; i < count; ++i) {
    const uint64_t n = first + i;
    for (const char* tree : {"/INDEX", "/IMAGE"}) {
      ROOT_Mkdir((Mp(m) + tree).c_str(), 0755);
      ROOT_Mkdir((Mp(m) + tree + Board("/DIR%2$08d", m, n).substr(0)).c_str(), 0755);
    }
    bool small = false;
    for (uint64_t t : tiny) small |= t == n;
    testutil::WriteFile(ROOT_ResolveForWrite(Board(STORE_IDX_PATH_FMT, m, n).c_str()), std::string(256, 'i'));
    testutil::WriteFile(ROOT_ResolveForWrite(Board(STORE_IMG_PATH_FMT, m, n).c_str()),
                        std::string(small ? 1024 : 4096, 'v'));
    local_db_struct s{};
    // File 256 covers 25600 to 25699, so the times a deletion reports can be traced back to file
    // numbers.
    s.start_time = static_cast<uint32_t>(100 * n);
    s.end_time = static_cast<uint32_t>(100 * n + 99);
    s.flags = kLocalDbUsed;
    memcpy(&table[12 * STORE_Slot(n)], &s, 12);
  }
  char tp[96];
  STORE_TablePath(tp, sizeof tp, Mp(m).c_str(), false, STORE_DirNo(first));
  testutil::WriteFile(ROOT_ResolveForWrite(tp), table);
  main_db db{};
  db.dir_no = static_cast<uint32_t>(STORE_DirNo(first));
  db.start_file_no = first;
  db.files_amount = static_cast<uint16_t>(count);
  db.mount_no = static_cast<uint8_t>(m);
  file_db_node* node = nullptr;
  list_new_node(&node, &db, 0);
  // Adding a node can change either end of the list, so both ends are fetched, passed by address
  // and stored back.
  file_db_node *head = nullptr, *tail = nullptr;
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  list_add_node(&head, &tail, node, 1);
  set_file_list_head(head);
  set_file_list_tail(tail);
  return node;
}

bool Exists(const std::string& board) { return access(ROOT_Path(board.c_str()).c_str(), F_OK) == 0; }

// The counters, stop mark and file numbers outlive a test, so each root sets them anew. The disk
// starts entirely free, which means that no pass deletes for space until Short is called.
struct PurgeRoot : StoreRoot {
  PurgeRoot() : StoreRoot({16}) {
    PURGE_ResetCounters();
    set_purge_stop_file_no(0, 0);
    record_init(0);
    set_normal_file_no(0, 1000);
    SetDisk(16, kTotal, kTotal);
  }
  // Leaves the disk the given number of bytes below the need; a negative value leaves it above.
  void Short(long long bytes) { SetDisk(16, kTotal, kNeed - bytes); }
};

}  // namespace

// The count is the shortfall divided by 20 MiB, plus one. Exactly at the need that gives one file.
// For 700 MiB it would give 36, yet 32 are expected, so one pass doesn't always clear a large
// shortfall. The two 1 KB images are deleted but don't count towards the shortfall, so a third
// file has to go.
TEST(overwrite, DeletesByShortfall) {
  struct Case {
    const char* name;
    long long short_by;
    std::initializer_list<uint64_t> tiny;
    int deleted;
  } cases[] = {{"nothing needed", -4096, {}, 0}, {"one byte", 0, {}, 1}, {"700 MB", 700LL << 20, {}, 32},
               {"two 1 KB images", 0, {256, 257}, 3}};
  for (const Case& c : cases) {
    PurgeRoot root;
    file_db_node* node = MakeFiles(16, 256, 40, c.tiny);
    root.Short(c.short_by);
    uint64_t total = 0, free_b = 0;
    EXPECT_EQ(purge_routine(&total, &free_b), 1) << c.name;
    EXPECT_EQ(total, static_cast<uint64_t>(kTotal));
    EXPECT_EQ(node->main_db.files_amount, 40 - c.deleted) << c.name;
    // Files leave from the old end of the node: after one deletion it starts at 257 and holds 39.
    EXPECT_EQ(node->main_db.start_file_no, 256u + c.deleted) << c.name;
    for (int i = 0; i < 40; ++i)
      EXPECT_EQ(Exists(Board(STORE_IMG_PATH_FMT, 16, 256 + i)), i >= c.deleted) << c.name << " " << i;
    EXPECT_EQ(testutil::ReadFile(ROOT_Path("/etc/circular")), "0\n");
  }
}

// On a small disk each file can be its own node: the shortfall is met
// across nodes, oldest first, and a node still holding files ends the run.
TEST(overwrite, ShortfallSpansNodes) {
  PurgeRoot root;
  file_db_node* a = MakeFiles(16, 256, 1);
  file_db_node* b = MakeFiles(16, 257, 1);
  file_db_node* c = MakeFiles(16, 258, 3);
  file_db_node* d = MakeFiles(16, 512, 2);
  root.Short(3LL * 20971520);  // four files
  uint32_t s = 0, f = 0;
  purge_routine(nullptr, nullptr);
  // The four files are 256 from the first node, 257 from the second, and 258 and 259 from the
  // third, which then starts at 260.
  EXPECT_EQ(a->main_db.files_amount, 0);
  EXPECT_EQ(b->main_db.files_amount, 0);
  EXPECT_EQ(c->main_db.files_amount, 1);
  EXPECT_EQ(c->main_db.start_file_no, 260u);
  EXPECT_EQ(d->main_db.files_amount, 2);
  for (uint64_t n : {256, 257, 258, 259}) EXPECT_FALSE(Exists(Board(STORE_IMG_PATH_FMT, 16, n))) << n;
  EXPECT_TRUE(Exists(Board(STORE_IMG_PATH_FMT, 16, 260)));
  // The span reported runs from the first file's start to the last one's end.
  root.Short(0);
  // The two oldest files are now 260 and 512, in different nodes: 260 x 100 = 26000 is the start
  // and 512 x 100 + 99 = 51299 the end.
  EXPECT_EQ(purge_delete_files(2, &s, &f), 0);
  EXPECT_EQ(s, 26000u);
  EXPECT_EQ(f, 51299u);
  EXPECT_EQ(c->main_db.files_amount, 0);
  EXPECT_EQ(d->main_db.files_amount, 1);
}

// Two things hold a deletion back in different ways: reaching the stop mark ends the pass and
// suspends later ones, while a locked node is only stepped over.
TEST(overwrite, StopMarkAndLockedNode) {
  {
    PurgeRoot root;
    file_db_node* node = MakeFiles(16, 256, 10);
    // The mark sits on the oldest file, so the pass stops before deleting anything. Reading 0
    // afterwards shows that the mark is used up, although the suspension it caused remains.
    set_purge_stop_file_no(0, 256);
    root.Short(1 << 30);
    purge_routine(nullptr, nullptr);
    EXPECT_EQ(node->main_db.files_amount, 10);
    EXPECT_EQ(get_purge_stop_file_no(), 0u);
    EXPECT_TRUE(Exists(Board(STORE_IDX_PATH_FMT, 16, 256)));
    root.Short(0);
    purge_routine(nullptr, nullptr);  // suspended until resumed
    EXPECT_EQ(node->main_db.files_amount, 10);
    // Ends the suspension, so that the pass in the next block is able to delete.
    purge_resume();
  }
  {
    PurgeRoot root;
    file_db_node* locked = MakeFiles(16, 256, 5);
    locked->flags |= kNodeLocked;
    file_db_node* next = MakeFiles(16, 512, 5);
    root.Short(0);
    purge_routine(nullptr, nullptr);
    EXPECT_EQ(locked->main_db.files_amount, 5);
    EXPECT_EQ(next->main_db.files_amount, 4);
    EXPECT_FALSE(Exists(Board(STORE_IDX_PATH_FMT, 16, 512)));
  }
}

// Deleting file 256 reports the span 25600 to 25699, and the events in that span go with it. Event
// 3 lies inside the span at 25660 but stays, because its number is above the counter's 2.
TEST(overwrite, EventsOfTheSpan) {
  PurgeRoot root;
  MakeFiles(16, 256, 5);
  // Events 0..3 of folder 0: times inside, at f, after f; event 3 is above the counter.
  const uint32_t times[] = {25650, 25699, 25700, 25660};
  std::string table(56 * 4, '\0');
  ROOT_Mkdir("/ext_016/PRE_INDEX", 0755);
  ROOT_Mkdir("/ext_016/PRE_INDEX/DIR00000000", 0755);
  for (int i = 0; i < 4; ++i) {
    ent_local_db_struct e{};
    e.event_time = times[i];
    memcpy(&table[56 * i], &e, 56);
    testutil::WriteFile(ROOT_ResolveForWrite(Board(STORE_PRE_IDX_PATH_FMT, 16, i).c_str()), "x");
  }
  testutil::WriteFile(ROOT_ResolveForWrite("/ext_016/PRE_INDEX/DIR00000000/ENT_LOCAL_DB.db"), table);
  set_event_file_no(0, 2);
  uint32_t s = 0, f = 0;
  ASSERT_EQ(purge_delete_files(1, &s, &f), 0);
  EXPECT_EQ(s, 25600u);
  EXPECT_EQ(f, 25699u);
  purge_old_events(s, f);
  EXPECT_FALSE(Exists(Board(STORE_PRE_IDX_PATH_FMT, 16, 0)));
  EXPECT_FALSE(Exists(Board(STORE_PRE_IDX_PATH_FMT, 16, 1)));  // event_time == f
  EXPECT_TRUE(Exists(Board(STORE_PRE_IDX_PATH_FMT, 16, 2)));   // after f
  EXPECT_TRUE(Exists(Board(STORE_PRE_IDX_PATH_FMT, 16, 3)));   // above the counter: stops the disk
}

// A value other than those accepted is refused before the file is touched, so the earlier content
// stays.
TEST(overwrite, CircularFlagFile) {
  PurgeRoot root;
  EXPECT_EQ(purge_set_circular_flag(1), 0);
  EXPECT_EQ(testutil::ReadFile(ROOT_Path("/etc/circular")), "1\n");
  EXPECT_EQ(purge_set_circular_flag(2), -1);
  EXPECT_EQ(testutil::ReadFile(ROOT_Path("/etc/circular")), "1\n");
}

// The flag is observed from outside while a pass is held at its first list step.
TEST(overwrite, CircularFlagReadsOneDuringAPass) {
  PurgeRoot root;
  file_db_node* node = MakeFiles(16, 256, 5);
  root.Short(0);
  // Clears the flag first, so that a 1 seen later can only come from the pass.
  ASSERT_EQ(purge_set_circular_flag(CIRCULAR_UNSET), 0);
  const std::string flag = ROOT_Path("/etc/circular");
  std::atomic<bool> done{false};
  // The pass has to take this lock at its first list step. Holding it here stops the pass after it
  // has raised the flag and before it deletes anything.
  file_list_lock();
  std::thread pass([&] {
    purge_routine(nullptr, nullptr);
    done = true;
  });
  EXPECT_TRUE(testutil::WaitUntil([&] { return testutil::ReadFile(flag) == "1\n"; }));
  EXPECT_FALSE(done);
  // Must come before the join: the pass waits for this lock, and joining first would never return.
  file_list_unlock();
  pass.join();
  EXPECT_EQ(node->main_db.files_amount, 4);
  EXPECT_EQ(testutil::ReadFile(flag), "0\n");
}

// Freeing the list forgets files 5 to 7 but leaves them on the disk. The free space is 1 MiB above
// the need, so the passes have no shortfall to meet, and repeating them 100 times gives periodic
// housekeeping its turn.
TEST(overwrite, HousekeepingSparesOrphansAfterAPartialBuild) {
  PurgeRoot root;
  MakeFiles(16, 5, 3);  // files 5-7 are not in the list
  StoreRoot::FreeList();
  MakeFiles(16, 256, 3);
  root.Short(-1 << 20);
  for (int i = 0; i < 100; ++i) purge_routine(nullptr, nullptr);
  EXPECT_TRUE(Exists(Board(STORE_IDX_PATH_FMT, 16, 5)));  // no full list build yet
}

// The link itself is removed along with its folder, but the folder it points to keeps its
// contents.
TEST(overwrite, RemovalNeverFollowsLinks) {
  PurgeRoot root;
  ROOT_Mkdir("/keep", 0755);
  testutil::WriteFile(ROOT_ResolveForWrite("/keep/precious"), "x");
  ROOT_Mkdir("/ext_016/INDEX", 0755);
  ROOT_Mkdir("/ext_016/INDEX/DIR00000001", 0755);
  ASSERT_EQ(symlink(ROOT_Path("/keep").c_str(), ROOT_ResolveForWrite("/ext_016/INDEX/DIR00000001/link").c_str()), 0);
  EXPECT_EQ(purge_dir("/ext_016/INDEX", nullptr), 0);
  EXPECT_FALSE(Exists("/ext_016/INDEX"));
  EXPECT_TRUE(Exists("/keep/precious"));
}

namespace {

// Events on /ext_016 (time 1000 + number, channel 0); each file is made
// only when asked.
void MakeEvents(std::initializer_list<uint64_t> nos, bool idx = true, bool img = true) {
  for (uint64_t no : nos) {
    char t[96];
    STORE_TablePath(t, sizeof t, "/ext_016", true, STORE_DirNo(no));
    for (const char* tree : {"/ext_016/PRE_INDEX", "/ext_016/PRE_IMAGE"}) {
      ROOT_Mkdir(tree, 0755);
      ROOT_Mkdir((std::string(tree) + Board("/DIR%2$08d", 16, no)).c_str(), 0755);
    }
    std::string table;
    // An existing table is extended, not replaced, so calls for one folder add up. Event 260 has
    // slot 4 and needs at least 5 x 56 = 280 bytes.
    if (Exists(t)) table = testutil::ReadFile(ROOT_Path(t));
    table.resize(std::max<size_t>(table.size(), 56 * (STORE_Slot(no) + 1)));
    ent_local_db_struct e{};
    e.event_time = static_cast<uint32_t>(1000 + no);
    e.event_no = no;
    e.mount_no = 16;
    memcpy(&table[56 * STORE_Slot(no)], &e, 56);
    testutil::WriteFile(ROOT_ResolveForWrite(t), table);
    if (idx) testutil::WriteFile(ROOT_ResolveForWrite(Board(STORE_PRE_IDX_PATH_FMT, 16, no).c_str()), "i");
    if (img) testutil::WriteFile(ROOT_ResolveForWrite(Board(STORE_PRE_IMG_PATH_FMT, 16, no).c_str()), "v");
  }
}

// Returns 0 when the table is too short for the slot or the entry has been cleared. MakeEvents
// starts its times at 1000, so 0 always means that the event is gone.
uint32_t EventTime(uint64_t no) {
  char t[96];
  STORE_TablePath(t, sizeof t, "/ext_016", true, STORE_DirNo(no));
  std::string b = testutil::ReadFile(ROOT_Path(t));
  if (b.size() < 56 * (STORE_Slot(no) + 1)) return 0;
  ent_local_db_struct e;
  memcpy(&e, &b[56 * STORE_Slot(no)], 56);
  return e.event_time;
}

}  // namespace

// Without a span the 16 oldest go: 0 to 9 and 256 to 261. A span ending at 1256 includes event
// 256, making 11. One ending at 1300 would cover everything, but the counter stops it after 258,
// making 13.
TEST(overwrite, OldEventsByList) {
  struct Case {
    const char* name;
    uint32_t s, f;
    uint64_t cur;
    int deleted;
    uint64_t first_kept_in_dir1;  // events 0-9 go in every case
  } cases[] = {{"no span: 16 oldest", 0, 0, 265, 16, 262},
               {"span", 1000, 1000 + 256, 265, 11, 257},
               {"span ends at the counter", 1000, 1000 + 300, 258, 13, 259}};
  for (const Case& c : cases) {
    PurgeRoot root;
    for (uint64_t no = 0; no < 10; ++no) MakeEvents({no, 256 + no});
    set_event_file_no(0, c.cur);
    EXPECT_EQ(purge_old_events_by_list(c.s, c.f), c.deleted) << c.name;
    EXPECT_FALSE(Exists("/ext_016/PRE_INDEX/DIR00000000")) << c.name;  // emptied and old
    EXPECT_FALSE(Exists("/ext_016/PRE_IMAGE/DIR00000000")) << c.name;
    for (uint64_t no = 256; no < 266; ++no) {
      const bool kept = no >= c.first_kept_in_dir1;
      // The image and the table entry must agree, since an entry without its file would still be
      // found by a search.
      EXPECT_EQ(Exists(Board(STORE_PRE_IMG_PATH_FMT, 16, no)), kept) << c.name << " " << no;
      EXPECT_EQ(EventTime(no) != 0, kept) << c.name << " " << no;
    }
  }
}

// Folder 0 has lost its table and is removed whole. In folder 1 an event stays only if both its
// files exist, so 257 and 258 are cleared; 259 stays because its image, a link, is present.
TEST(overwrite, CheckEventDirs) {
  PurgeRoot root;
  ROOT_Mkdir("/keep", 0755);
  testutil::WriteFile(ROOT_ResolveForWrite("/keep/precious"), "x");
  MakeEvents({0});
  ROOT_Unlink("/ext_016/PRE_INDEX/DIR00000000/ENT_LOCAL_DB.db");
  ASSERT_EQ(symlink(ROOT_Path("/keep").c_str(), ROOT_ResolveForWrite("/ext_016/PRE_IMAGE/DIR00000000/l").c_str()), 0);
  MakeEvents({256, 260});
  MakeEvents({257}, false, true);
  MakeEvents({258}, true, false);
  MakeEvents({259}, true, false);
  ASSERT_EQ(symlink(ROOT_Path("/keep/precious").c_str(),
                    ROOT_ResolveForWrite(Board(STORE_PRE_IMG_PATH_FMT, 16, 259).c_str()).c_str()),
            0);
  MakeEvents({512}, false, false);  // the current folder is left as it is
  // 513 / 256 = 2 makes folder 2 the current one, so event 512 keeps its entry although neither of
  // its files exists.
  set_event_file_no(0, 513);
  EXPECT_EQ(purge_check_event_dirs(), 0);
  EXPECT_FALSE(Exists("/ext_016/PRE_INDEX/DIR00000000"));
  EXPECT_FALSE(Exists("/ext_016/PRE_IMAGE/DIR00000000"));
  EXPECT_TRUE(Exists("/keep/precious"));
  const struct {
    uint64_t no;
    bool kept;
  } want[] = {{256, true}, {257, false}, {258, false}, {259, true}, {260, true}, {512, true}};
  for (const auto& w : want) EXPECT_EQ(EventTime(w.no) != 0, w.kept) << w.no;
}
