// The numbering repair, the database check at mount and the torn-tail cuts.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "store/fix_order.h"
#include "store/list_check.h"
#include "store/store_disk_fixture.h"

namespace {

// Damages small stores on the fixture's disks and checks what the numbering repair, the folder
// check and the list build make of them. A typical test mounts a disk, writes record files and a
// table that disagree, runs one entry point, then reads back tables, file sizes or list nodes.
// Numbering goes through fix_order_check_disk, single folders through list_check_local_db, and
// torn tails through playback_build_list, which cuts before it loads. Injected faults outlast the
// call they are meant for, so they are cleared before the next step. Times are written as offsets
// from this one base second.
constexpr uint32_t kRepairT = 1600000000;

class repair : public StoreDisks {
 protected:
  // Looks at the name itself and not at what a link points to, so a symbolic link counts as
  // present even when its target is gone. The link tests depend on this.
  bool Exists(const std::string& board) { return fs::exists(fs::symlink_status(Host(board))); }
};

TEST_F(repair, TableSizes) {
  const std::string mp = Mount(0);
  // Two table sizes are accepted, and slot 3 must read the same from either. A file of 3071 bytes
  // is refused with -1 and not read in part.
  for (auto [size, result] : {std::pair{kLocalDbWriterBytes, 0}, {kLocalDbTableBytes, 0}, {size_t{3071}, -1}}) {
    SCOPED_TRACE(size);
    Table(mp, 0, {{3, Slot(kRepairT, kRepairT + 1)}}, size);
    // The reader fills a buffer owned by the caller, with room for the 256 slots of one folder.
    std::vector<local_db_struct> t(256);
    char path[128];
    STORE_TablePath(path, sizeof(path), mp.c_str(), false, 0);
    ASSERT_EQ(result, read_local_db(path, t.data()));
    if (result == 0) {
      EXPECT_EQ(kRepairT + 1, static_cast<uint32_t>(t[3].end_time));
    }
  }
}

// The result is not simply the negated errno: EIO comes back as -5, while a full disk and a write
// that stops after 100 bytes both give -1. Callers can therefore tell an I/O error from the other
// two.
TEST_F(repair, TableWritersFailOnShortOrBrokenWrites) {
  const std::string mp = Mount(0);
  Table(mp, 0, {});
  char path[128];
  STORE_TablePath(path, sizeof(path), mp.c_str(), false, 0);
  std::vector<local_db_struct> t(256);
  const struct {
    StoreFsFault fault;
    int result;
  } cases[] = {
      {{.path = path, .ops = kFsWrite, .kind = StoreFsFaultKind::kShort, .bytes = 100}, -1},
      {{.path = path, .ops = kFsWrite, .err = EIO}, -5},
      {{.path = path, .ops = kFsWrite, .err = ENOSPC}, -1},
  };
  // Each fault is removed before the next is added, so a case meets only its own.
  for (const auto& c : cases) {
    STORE_FsAddFault(c.fault);
    EXPECT_EQ(c.result, update_local_db(path, t.data()));
    STORE_FsClearFaults();
  }
  // With no fault left the same path takes the table, so the failed attempts did not block later
  // writes.
  EXPECT_EQ(0, update_local_db(path, t.data()));
}

// A file numbered above its first frame time moves to that time's number,
// taking its slot along; the folder left empty goes.
TEST_F(repair, FileAboveItsTimeIsRenumbered) {
  const std::string mp = Mount(0);
  // 2000000000 is 256 x 7812500, which gives the folder name DIR07812500 checked below. The frame
  // time 1600000000 is 256 x 6250000, so the file has to change folder and not just its name.
  const uint64_t x = 2000000000;
  Record(mp, x, {kRepairT, kRepairT + 9});
  // The slot goes in with start 0, yet the moved slot must show the first frame time, so the start
  // has to be filled in on the way.
  Table(mp, STORE_DirNo(x), {{STORE_Slot(x), Slot(0, kRepairT + 9)}});
  ASSERT_EQ(0, fix_order_check_disk(mp.c_str()));
  EXPECT_TRUE(Exists(Path("NX", mp, kRepairT)));
  EXPECT_TRUE(Exists(Path("NG", mp, kRepairT)));
  EXPECT_FALSE(Exists(Path("NX", mp, x)));
  EXPECT_FALSE(fs::exists(Host(mp + "/INDEX/DIR07812500")));
  EXPECT_FALSE(fs::exists(Host(mp + "/IMAGE/DIR07812500")));
  local_db_struct s = ReadTable(mp, STORE_DirNo(kRepairT))[STORE_Slot(kRepairT)];
  EXPECT_EQ(kRepairT, static_cast<uint32_t>(s.start_time));
  EXPECT_EQ(kRepairT + 9, static_cast<uint32_t>(s.end_time));
}

// When the number a file should move to is taken, nothing is overwritten: the file stays under its
// high number and the call still returns 0. The two slots carry different end times, +5 and +0, so
// a merge or a copy in either direction would show.
TEST_F(repair, BusyTargetLeavesFileAndBothSlots) {
  const std::string mp = Mount(0);
  const uint64_t x = 2000000000;
  Record(mp, x, {kRepairT});
  Record(mp, kRepairT, {kRepairT});
  Table(mp, STORE_DirNo(x), {{STORE_Slot(x), Slot(0, kRepairT)}});
  Table(mp, STORE_DirNo(kRepairT), {{STORE_Slot(kRepairT), Slot(kRepairT, kRepairT + 5)}});
  ASSERT_EQ(0, fix_order_check_disk(mp.c_str()));
  EXPECT_TRUE(Exists(Path("NX", mp, x)));
  EXPECT_EQ(kRepairT + 5, static_cast<uint32_t>(ReadTable(mp, STORE_DirNo(kRepairT))[STORE_Slot(kRepairT)].end_time));
  EXPECT_EQ(kRepairT, static_cast<uint32_t>(ReadTable(mp, STORE_DirNo(x))[STORE_Slot(x)].end_time));
}

// File 3 has a first frame time far above its number and is left where it is, since only a file
// numbered above its time moves. File 4 has no record to take a time from, so its slot is cleared
// although the table called it used.
TEST_F(repair, EmptyIndexClearsItsSlot) {
  const std::string mp = Mount(0);
  Record(mp, 3, {kRepairT});
  Record(mp, 4, {});
  Table(mp, 0, {{3, Slot(kRepairT, kRepairT)}, {4, Slot(kRepairT, kRepairT)}});
  ASSERT_EQ(0, fix_order_check_disk(mp.c_str()));
  auto t = ReadTable(mp, 0);
  EXPECT_EQ(kRepairT, static_cast<uint32_t>(t[3].start_time));
  EXPECT_EQ(0u, static_cast<uint32_t>(t[4].flags));
}

// t x 32 wraps in 32 bits to 32, below the event's number 100; in 64 bits
// the event is in order and keeps its number.
TEST_F(repair, EventTimeTimes32IsComputedIn64Bits) {
  const std::string mp = Mount(0);
  Record(mp, 100, {kRepairT}, true);
  // Event entries are found by event number, so reaching entry 100 takes 101 of them.
  std::vector<ent_local_db_struct> e(101);
  memset(e.data(), 0, e.size() * 56);
  // 0x08000001 x 32 is 4294967328, or 2^32 + 32. Kept whole it is far above 100; cut to 32 bits it
  // would be 32 and the event would look misnumbered.
  e[100].event_time = 0x08000001u;
  e[100].event_no = 100;
  EventTable(mp, 0, e);
  ASSERT_EQ(0, fix_order_check_disk(mp.c_str()));
  EXPECT_TRUE(Exists(Path("EX", mp, 100)));
  EXPECT_EQ(100u, static_cast<uint64_t>(ReadEventTable(mp, 0)[100].event_no));
}

TEST_F(repair, LinkInRecordFolderIsRemovedNotItsTarget) {
  const std::string mp = Mount(0);
  Record(mp, 3, {kRepairT});
  Table(mp, 0, {{3, Slot(kRepairT, kRepairT)}, {5, Slot(kRepairT, kRepairT)}});
  testutil::WriteFile(r_ + "/precious", "keep");
  // The target lies outside the mounted disk, so a removal or write that followed the link would
  // destroy a file that is no part of the store.
  ASSERT_EQ(0, symlink((r_ + "/precious").c_str(), Host(Path("NX", mp, 5)).c_str()));
  ASSERT_EQ(0, fix_order_check_disk(mp.c_str()));
  EXPECT_FALSE(Exists(Path("NX", mp, 5)));
  EXPECT_EQ("keep", testutil::ReadFile(r_ + "/precious"));
  EXPECT_TRUE(Exists(Path("NX", mp, 3)));
}

TEST_F(repair, CheckEntersUnknownFilesAndDropsBadOnes) {
  const std::string mp = Mount(0);
  const std::string dir = mp + "/INDEX/DIR00000000";
  Record(mp, 1, {kRepairT});                  // one record: start == end
  Record(mp, 2, {kRepairT + 10, kRepairT + 11, kRepairT + 12});
  Record(mp, 3, {kRepairT + 20});             // owned by nobody: kept
  // Giving a file to another user normally needs root, so without that right the test stops here.
  ASSERT_EQ(0, chown(Host(Path("NX", mp, 3)).c_str(), 65534, 65534));
  Record(mp, 4, {kRepairT + 30});
  // Growing the index one byte past the limit is enough to have the file dropped, index and image
  // both, with its slot left at zero.
  ASSERT_EQ(0, truncate(Host(Path("NX", mp, 4)).c_str(), kIndexFileMaxBytes + 1));
  // Event 0 covers normal files 2..2.
  ent_local_db_struct ev{};
  ev.event_time = kRepairT + 10;
  ev.start_normal_no = 2;
  ev.end_normal_no = 2;
  ev.event_mask = 2;
  EventTable(mp, 0, {ev});
  // Only the event table was written by hand, so the times expected below have to come from the
  // index files themselves.
  ASSERT_EQ(0, list_check_local_db(dir.c_str()));
  auto t = ReadTable(mp, 0);
  EXPECT_EQ(kRepairT, static_cast<uint32_t>(t[1].start_time));
  EXPECT_EQ(kRepairT, static_cast<uint32_t>(t[1].end_time));
  EXPECT_EQ(kRepairT + 12, static_cast<uint32_t>(t[2].end_time));
  // The event mask 2 is stored one bit up, as 4, beside the used flag. Files 1 and 3 lie outside
  // the event's range 2..2, and file 3 is checked to carry the used flag alone.
  EXPECT_EQ(kLocalDbUsed | (2u << 1), static_cast<uint32_t>(t[2].flags));
  EXPECT_EQ(kLocalDbUsed, static_cast<uint32_t>(t[3].flags));
  EXPECT_EQ(0u, static_cast<uint32_t>(t[4].flags));
  EXPECT_FALSE(Exists(Path("NX", mp, 4)));
  EXPECT_FALSE(Exists(Path("NG", mp, 4)));

  // A folder holding nothing but its table loses the table.
  Table(mp, 9, {});
  ASSERT_EQ(0, list_check_local_db((mp + "/INDEX/DIR00000009").c_str()));
  EXPECT_FALSE(fs::exists(TableHost(mp, 9)));
}

TEST_F(repair, CheckNeverRecreatesAnUnreadableTable) {
  const std::string mp = Mount(0);
  Record(mp, 1, {kRepairT});
  // Slot 7 has no file behind it, so a table rebuilt from the folder would lose it. Finding it
  // afterwards proves that the old table was kept when its stat failed with EIO.
  Table(mp, 0, {{1, Slot(kRepairT, kRepairT + 1)}, {7, Slot(kRepairT, kRepairT + 7)}});
  const std::string db = mp + "/INDEX/DIR00000000/LOCAL_DB.db";
  STORE_FsAddFault({.path = db, .ops = kFsStat, .err = EIO});
  EXPECT_EQ(-5, list_check_local_db((mp + "/INDEX/DIR00000000").c_str()));
  STORE_FsClearFaults();
  EXPECT_EQ(kRepairT + 7, static_cast<uint32_t>(ReadTable(mp, 0)[7].end_time));
}

// Tails left by a stop in the middle of a frame, cut before the list loads.
TEST_F(repair, TornTailsAreCutBeforeTheListLoads) {
  const std::string mp = Mount(0);
  // Folder 0: file 1 with an index 5 x 256 + 100 bytes long.
  Record(mp, 1, {kRepairT, kRepairT + 1, kRepairT + 2, kRepairT + 3, kRepairT + 4});
  {
    std::string idx = testutil::ReadFile(Host(Path("NX", mp, 1)));
    testutil::WriteFile(Host(Path("NX", mp, 1)), idx + std::string(100, 'x'));
  }
  // File 2 holds 100 bytes of index only; file 3 is the newest, its image
  // 3 KB past its last record and its slot ahead of that record.
  Record(mp, 2, {kRepairT + 10});
  ASSERT_EQ(0, truncate(Host(Path("NX", mp, 2)).c_str(), 100));
  const size_t img = Record(mp, 3, {kRepairT + 20, kRepairT + 21});
  ASSERT_EQ(0, truncate(Host(Path("NG", mp, 3)).c_str(), img + 3072));
  // Slot 3 claims an end of +40 while its last record is at +21. The slot must come back to +21,
  // and the list node must end there too.
  Table(mp, 0, {{1, Slot(kRepairT, kRepairT + 4)}, {2, Slot(0, 0)}, {3, Slot(kRepairT + 20, kRepairT + 40)}});
  ASSERT_EQ(0, playback_build_list());
  EXPECT_EQ(1280, Size(Path("NX", mp, 1)));
  EXPECT_EQ(static_cast<off_t>(img), Size(Path("NG", mp, 3)));
  auto t = ReadTable(mp, 0);
  EXPECT_EQ(kRepairT + 21, static_cast<uint32_t>(t[3].end_time));
  EXPECT_EQ(0u, static_cast<uint32_t>(t[2].flags));
  EXPECT_EQ(0u, static_cast<uint32_t>(t[2].start_time));
  auto nodes = Nodes();
  ASSERT_EQ(2u, nodes.size());
  EXPECT_EQ(static_cast<int32_t>(kRepairT + 21), nodes[1].final_time);
}

// The newest file's tails, cut both ways: an image ending inside its last
// records takes the index back to the last record whose frame it holds; an
// image running past its last record is cut to that record's end (to nothing
// when no record is left). The slot follows the records left, keeping its
// flags. Frames are 100 bytes, five of them at first.
TEST_F(repair, BothTailsOfTheNewestFileAreCut) {
  const uint32_t flags = kLocalDbUsed | (1u << 1) | kLocalDbReadOnly;
  // In the first case 350 bytes hold three whole frames, so the index goes back to 3 x 256, the
  // image to 300 and the end to +2. With a torn last record the index is settled first: 1124 bytes
  // become 1024, four records remain, and the 500-byte image is then cut to 400.
  const struct {
    const char* name;
    off_t index, image;  // as the stop left them
    off_t index_after, image_after;
    uint32_t end;
  } cases[] = {
      {"frames 3 and 4 lost, frame 2 whole", 5 * 256, 350, 3 * 256, 300, kRepairT + 2},
      {"image cut exactly after frame 3", 5 * 256, 400, 4 * 256, 400, kRepairT + 3},
      {"not even the first frame", 5 * 256, 50, 0, 0, 0},
      {"image longer by a partial frame", 5 * 256, 540, 5 * 256, 500, kRepairT + 4},
      {"image longer, the last record torn", 4 * 256 + 100, 500, 4 * 256, 400, kRepairT + 3},
      {"image with bytes, no record", 0, 65536, 0, 0, 0},
      {"image with bytes, a torn first record", 100, 500, 0, 0, 0},
      {"exact fit: untouched", 5 * 256, 500, 5 * 256, 500, kRepairT + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mp = Mount(0);
    Record(mp, 1, {kRepairT - 9});
    Record(mp, 2, {kRepairT, kRepairT + 1, kRepairT + 2, kRepairT + 3, kRepairT + 4});
    ASSERT_EQ(0, truncate(Host(Path("NX", mp, 2)).c_str(), c.index));
    // truncate also lengthens, so the same call makes both the short images and those with bytes
    // past the last record.
    ASSERT_EQ(0, truncate(Host(Path("NG", mp, 2)).c_str(), c.image));
    Table(mp, 0, {{1, Slot(kRepairT - 9, kRepairT - 9)}, {2, Slot(kRepairT, kRepairT + 4, flags)}});
    ASSERT_EQ(0, playback_build_list());
    EXPECT_EQ(c.index_after, Size(Path("NX", mp, 2)));
    EXPECT_EQ(c.image_after, Size(Path("NG", mp, 2)));
    EXPECT_EQ(100, Size(Path("NG", mp, 1))) << "an older file is left alone";
    const local_db_struct s = ReadTable(mp, 0)[2];
    // With no record left the slot is cleared and the one node comes from file 1. Otherwise both
    // files share a node, so its final time shows whether the list used the cut file.
    if (c.index_after == 0) {
      EXPECT_EQ(0u, static_cast<uint32_t>(s.flags));
      EXPECT_EQ(1u, Nodes().size());
    } else {
      EXPECT_EQ(flags, static_cast<uint32_t>(s.flags));
      EXPECT_EQ(kRepairT, static_cast<uint32_t>(s.start_time));
      EXPECT_EQ(c.end, static_cast<uint32_t>(s.end_time));
      ASSERT_EQ(1u, Nodes().size());
      EXPECT_EQ(static_cast<int32_t>(c.end), Nodes()[0].final_time);
    }
    // The framework runs these two once per test, so the loop runs them by hand to give each case
    // a fresh store. The closing SetUp leaves a live fixture for the framework's own TearDown.
    TearDown();
    fs::remove_all(r_ + mp);
    SetUp();
  }
}

// An image name that is a link is never cut through: its target stays whole.
TEST_F(repair, TailCutsNeverFollowALink) {
  const std::string mp = Mount(0);
  Record(mp, 1, {kRepairT, kRepairT + 1});
  // An empty index would have an ordinary image cut to nothing, so following the link would empty
  // the 300-byte target.
  ASSERT_EQ(0, truncate(Host(Path("NX", mp, 1)).c_str(), 0));
  testutil::WriteFile(r_ + "/precious", std::string(300, 'k'));
  ASSERT_EQ(0, unlink(Host(Path("NG", mp, 1)).c_str()));
  ASSERT_EQ(0, symlink((r_ + "/precious").c_str(), Host(Path("NG", mp, 1)).c_str()));
  Table(mp, 0, {{1, Slot(kRepairT, kRepairT + 1)}});
  ASSERT_EQ(0, playback_build_list());
  EXPECT_EQ(std::string(300, 'k'), testutil::ReadFile(r_ + "/precious"));
}

// Event files cut by a stop carry the times of their remaining records in
// their slots; an event file left whole keeps the times the writer gave it.
TEST_F(repair, CutEventFileSlotFollowsItsRecords) {
  const std::string mp = Mount(0);
  Record(mp, 1, {kRepairT - 3, kRepairT - 2, kRepairT - 1}, true);  // torn index
  {
    const std::string idx = testutil::ReadFile(Host(Path("EX", mp, 1)));
    testutil::WriteFile(Host(Path("EX", mp, 1)), idx + std::string(100, 'x'));
  }
  Record(mp, 2, {kRepairT + 7, kRepairT + 8}, true);  // whole
  const size_t img = Record(mp, 3, {kRepairT + 17, kRepairT + 18, kRepairT + 19}, true);
  ASSERT_EQ(0, truncate(Host(Path("EG", mp, 3)).c_str(), img - 1));  // last frame short
  std::vector<ent_local_db_struct> e(4);
  memset(e.data(), 0, e.size() * 56);
  for (uint32_t i = 1; i <= 3; ++i) {
    // Triggers fall at +0, +10 and +20, and each slot spans trigger - 10 to trigger + 5, wider
    // than the file's records. File 1 starts as -10..+5 and must end as -3..-1; file 3 goes from
    // +10..+25 to +17..+18.
    const uint32_t trigger = kRepairT + 10 * (i - 1);
    e[i].start_time = trigger - 10;
    e[i].trigger_time = trigger;
    e[i].event_time = trigger;
    e[i].end_time = trigger + 5;
    e[i].event_mask = 1;
    e[i].event_no = i;
  }
  EventTable(mp, 0, e);
  ASSERT_EQ(0, playback_build_list());
  EXPECT_EQ(3 * 256, Size(Path("EX", mp, 1)));
  EXPECT_EQ(2 * 256, Size(Path("EX", mp, 3)));
  EXPECT_EQ(200, Size(Path("EG", mp, 3)));
  const auto t = ReadEventTable(mp, 0);
  ASSERT_EQ(4u, t.size());
  const struct {
    unsigned slot;
    // The trigger is kept even when it falls outside the remaining records, as +20 does for file
    // 3, whose last whole frame is at +18.
    uint32_t start, end, trigger;
  } want[] = {{1, kRepairT - 3, kRepairT - 1, kRepairT}, {2, kRepairT, kRepairT + 15, kRepairT + 10}, {3, kRepairT + 17, kRepairT + 18, kRepairT + 20}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.slot);
    EXPECT_EQ(w.start, static_cast<uint32_t>(t[w.slot].start_time));
    EXPECT_EQ(w.end, static_cast<uint32_t>(t[w.slot].end_time));
    EXPECT_EQ(w.trigger, static_cast<uint32_t>(t[w.slot].event_time));
    EXPECT_EQ(w.trigger, static_cast<uint32_t>(t[w.slot].trigger_time));
  }
}

TEST_F(repair, LockedFolderKeepsItsLockThroughARebuild) {
  const std::string mp = Mount(0);
  Record(mp, 1, {kRepairT, kRepairT + 1});
  Record(mp, 2, {kRepairT + 5});
  const uint32_t locked = kLocalDbUsed | kLocalDbReadOnly;
  // Slot 1 is locked but has end 0. The rebuild must take the end from the last record, +1,
  // without dropping the read-only flag.
  Table(mp, 0, {{1, Slot(kRepairT, 0, locked)}, {2, Slot(kRepairT + 5, kRepairT + 5, locked)}});
  ASSERT_EQ(0, playback_rebuild_file_list());
  auto t = ReadTable(mp, 0);
  EXPECT_EQ(locked, static_cast<uint32_t>(t[1].flags));
  EXPECT_EQ(kRepairT + 1, static_cast<uint32_t>(t[1].end_time));
  EXPECT_EQ(locked, static_cast<uint32_t>(t[2].flags));
  auto nodes = Nodes();
  ASSERT_EQ(1u, nodes.size());
  file_db_node* h = nullptr;
  get_file_list_head(&h);
  // Both files are locked and share the single node, so the lock must show on the list head as
  // well as in the table.
  EXPECT_EQ(kNodeLocked, h->flags);
}

}  // namespace
