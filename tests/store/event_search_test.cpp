// ctest-labels: event_search
#include <gtest/gtest.h>

#include <vector>

#include "common/file_copy.h"
#include "store/event_search.h"
#include "store_fixture.h"

using namespace storetest;

namespace {

// One event to put on a disk: mount number, event number, event time and channel.
struct Ev {
  int m;
  uint64_t no;
  int32_t time;
  uint32_t ch;
};

// Folder 0 on both disks (slots merged), folder 1 on /ext_017 only.
const Ev kEvents[] = {{16, 0, 100, 0}, {17, 1, 110, 1}, {16, 5, 150, 40}, {16, 7, 170, 2},
                      {17, 256, 300, 0}, {17, 258, 320, 3}};

// Builds the tables in memory, keyed by path, so that events sharing a disk and folder end up in
// one file, which is written once at the end. The index files are empty: here their presence is
// what matters.
void Write(const Ev* evs, size_t n) {
  std::map<std::string, std::string> tables;
  for (size_t i = 0; i < n; ++i) {
    const Ev& e = evs[i];
    char t[96], idx[96];
    STORE_TablePath(t, sizeof t, Mp(e.m).c_str(), true, STORE_DirNo(e.no));
    STORE_IndexPath(idx, sizeof idx, Mp(e.m).c_str(), true, e.no);
    std::string& b = tables[t];
    // Grows the table but never shrinks it, so a lower slot may follow a higher one. Event 258 is
    // slot 2 of folder 1 and needs 3 * 56 = 168 bytes; gaps stay zero.
    b.resize(std::max<size_t>(b.size(), 56 * (STORE_Slot(e.no) + 1)));
    ent_local_db_struct x{};
    x.event_time = static_cast<uint32_t>(e.time);
    x.channel = e.ch;
    x.event_no = e.no;
    memcpy(&b[56 * STORE_Slot(e.no)], &x, 56);
    make_parent_dir(idx, Mp(e.m).c_str());
    testutil::WriteFile(ROOT_ResolveForWrite(idx), "");
  }
  for (auto& [p, b] : tables) testutil::WriteFile(ROOT_ResolveForWrite(p.c_str()), b);
}

std::vector<uint64_t> Nos(const ent_list_row* rows, int n) {
  std::vector<uint64_t> v;
  for (int i = 0; i < n; ++i) v.push_back(rows[i].event_no);
  return v;
}

}  // namespace

// Event 5 is on channel 40, past the 32 bits of the channel mask, so even ~0u does not list it.
// Mask 0x9 has bits 0 and 3 and gives events 0, 256 and 258; floor 160 keeps times 170, 300 and
// 320. The last-page flag is 0 when rows remain, and 1 for a page that is exactly filled.
TEST(event_search, ForwardPagesOverTwoDisks) {
  StoreRoot root({16, 17});
  Write(kEvents, std::size(kEvents));
  struct Case {
    const char* name;
    int max, reverse, start;
    uint32_t ch;
    int32_t floor;
    std::vector<uint64_t> want;
    int last;
  } cases[] = {
      {"all", 120, 0, 0, ~0u, 0, {0, 1, 7, 256, 258}, 1},
      {"reverse", 120, 1, 0, ~0u, -1, {258, 256, 7, 1, 0}, 1},
      {"skip two", 120, 0, 2, ~0u, 0, {7, 256, 258}, 1},
      {"skip all", 120, 0, 5, ~0u, 0, {}, 1},
      {"short page", 2, 0, 0, ~0u, 0, {0, 1}, 0},
      {"exact page", 5, 0, 0, ~0u, 0, {0, 1, 7, 256, 258}, 1},
      {"channels 0,3", 120, 0, 0, 0x9, 0, {0, 256, 258}, 1},
      {"floor", 120, 0, 0, ~0u, 160, {7, 256, 258}, 1},
  };
  for (const Case& c : cases) {
    ent_list_row rows[120];
    int last = -7;
    int n = search_event_forward(rows, c.max, c.reverse, c.start, c.ch, 1, &last, c.floor);
    EXPECT_EQ(Nos(rows, n), c.want) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
  }
  ent_list_row rows[120];
  rows[0].mount_no = 99;
  int n = search_event_forward(rows, 120, 0, 0, ~0u, 1, nullptr, 0);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(rows[1].mount_no, 17);
  int last = -7;
  // An empty channel mask returns before the last-page flag is written, so the -7 survives.
  EXPECT_EQ(search_event_forward(rows, 120, 0, 0, 0, 1, &last, 0), 0);
  EXPECT_EQ(last, -7);
}

// The given number itself is left out: reverse from 256 starts at 7, forward from 1 starts at 7 as
// well. ~0ull lies above every event here and so lists them all.
TEST(event_search, RelativeToAnEventNumber) {
  StoreRoot root({16, 17});
  Write(kEvents, std::size(kEvents));
  struct Case {
    int reverse;
    uint64_t last_no;
    std::vector<uint64_t> want;
  } cases[] = {{1, ~0ull, {258, 256, 7, 1, 0}}, {0, 1, {7, 256, 258}}, {1, 256, {7, 1, 0}}, {0, 258, {}}};
  for (const Case& c : cases) {
    ent_list_row rows[120];
    int last = -7;
    int n = search_event_backward(rows, 120, c.reverse, 0, c.last_no, ~0u, 1, &last, 0);
    EXPECT_EQ(Nos(rows, n), c.want) << c.last_no;
    EXPECT_EQ(last, 1);
  }
}

TEST(event_search, MissingIndexFileAndDiskOfAnEvent) {
  StoreRoot root({16, 17});
  Write(kEvents, std::size(kEvents));
  // The table entry of event 7 stays; without its index file the event is neither listed nor found
  // on a disk, and the mount output becomes 65535.
  ROOT_Unlink("/ext_016/PRE_INDEX/DIR00000000/IDX0000000007.idx");
  ent_list_row rows[120];
  int n = search_event_forward(rows, 120, 0, 0, ~0u, 1, nullptr, 0);
  EXPECT_EQ(Nos(rows, n), (std::vector<uint64_t>{0, 1, 256, 258}));
  uint16_t m = 0;
  EXPECT_EQ(find_mount_of_event_no(256, &m), 0);
  EXPECT_EQ(m, 17);
  EXPECT_EQ(find_mount_of_event_no(0, &m), 0);
  EXPECT_EQ(m, 16);
  EXPECT_EQ(find_mount_of_event_no(7, &m), -1);
  EXPECT_EQ(m, 65535);
}
