/*
 * Checks a search in ascending times and two sorted directory listings. The search runs on fixed
 * tables, the listings on folders made under a temporary root.
 */
#include "common/list_routines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

TEST(ListRoutines, SearchTimeArrayTable) {
  const uint32_t three[] = {10, 20, 30};
  const uint32_t runs[] = {10, 20, 20, 20, 30, 40, 50, 60};
  // Times compare as signed: a wrapped time sorts before the epoch.
  const uint32_t signed_times[] = {0xFFFFFF00u, 5, 9};
  // The wanted value is the index of the first time at or after the query, with both bounds
  // included, or -1 if there is none. In runs, 20 gives 1, the first of its equals, and 21 gives
  // 4.
  struct Case {
    const uint32_t* times;
    int start, final_index;
    int32_t query;
    int want;
  } cases[] = {
      {three, 0, 2, 15, 1},  {three, 0, 2, 10, 0},  {three, 0, 2, 31, -1}, {three, 0, 2, 30, 2},
      {three, 0, 2, 5, 0},   {three, 1, 2, 15, 1},  {three, 2, 2, 30, 2},  {runs, 0, 7, 20, 1},
      {runs, 0, 7, 21, 4},   {runs, 0, 7, 60, 7},   {runs, 3, 7, 45, 6},   {runs, 0, 7, 61, -1},
      {signed_times, 0, 2, -1, 1},                  {signed_times, 0, 2, -300, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(search_time_array(c.start, c.final_index, c.query, c.times), c.want)
        << "query " << c.query << " over " << c.start << ".." << c.final_index;
}

TEST(ListRoutines, SortedListingsBothWays) {
  testutil::TempRoot root;
  for (const char* n : {"DIR00000002", "DIR00000010", "DIR00000001"})
    testutil::WriteFile(root / (std::string("ext_000/INDEX/") + n + "/x"), "");
  struct dirent** list = nullptr;
  // The result leaves out "." and "..", yet the list holds them first, so 3 means five entries to
  // read and free.
  ASSERT_EQ(scan_dir_sorted("/ext_000/INDEX", &list), 3);
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back(list[i]->d_name);
    free(list[i]);
  }
  free(list);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "DIR00000001", "DIR00000002",
                                             "DIR00000010"}));

  // Plain scandir counts the two dot entries, hence 5.
  int n = scandir((root / "ext_000/INDEX").c_str(), &list, nullptr, reverse_alphasort);
  ASSERT_EQ(n, 5);
  EXPECT_STREQ(list[0]->d_name, "DIR00000010");
  EXPECT_STREQ(list[4]->d_name, ".");
  for (int i = 0; i < n; ++i) free(list[i]);
  free(list);

  EXPECT_EQ(scan_dir_sorted("/ext_000/NONE", &list), -1);
}

}  // namespace
