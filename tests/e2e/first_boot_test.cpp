// A first start on a root prepared as ./run.sh prepares one: the
// configuration the recorder itself writes to flash, readable by its owner
// only, holds the factory values, with the stand-in's brand (0) changes,
// nothing of another brand and the default record rates, and every channel
// records; and its log holds none of the lines a user would take for a
// fault that a first start does not have.
// ctest-timeout: 300
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

struct Row {
  size_t off;
  std::string bytes;  // expected bytes
  std::string mask;   // bits compared; empty: every bit
  const char* what;
};

std::string B(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}
// A fixed text field: the text, then NULs to its size.
std::string Text(const std::string& t, size_t size) { return t + std::string(size - t.size(), '\0'); }
// A 34-byte user record.
std::string User(int account, int level, int flags, const std::string& name, const std::string& pw) {
  return B({account, level, flags, 0}) + Text(name, 15) + Text(pw, 15);
}

std::vector<Row> Factory() {
  std::vector<Row> rows = {
      {0, B({0xD6}), "", "layout family (the rest is the running version)"},
      {4, B({0}), "", "language"},
      {8, B({0, 0, 0, 0}), "", "date/time display word"},
      // Mend: out of the box a recorder overwrites its oldest recordings.
      {2076, B({0, 0, 0, 0x10}), B({0, 0, 0, 0x10}), "record-mode word: overwrite on"},
      {2152, Text("DVR", 16), "", "unit name"},
      {5452 + 32, B({0, 0, 0, 0, 0x27, 0x0F, 0, 120}), "", "custom destination 0"},
      {5452 + 40, B({0, 0, 0, 0, 0x27, 0x0F, 0, 120}), "", "custom destination 1"},
      {5452 + 48, B({0, 0, 0, 0, 0x27, 0x0F, 0, 120}), "", "custom destination 2"},
      // Record 0's flag bit 7 is the start-up's mark for every brand but 14.
      {3236, User(0, 8, 0x80, "admin", "1234"), "", "user 0"},
      {3236 + 34, User(1, 4, 0, "user", "1111"), "", "user 1"},
      {3236 + 2 * 34, User(2, 0, 0, "user2", "1111"), "", "user 2"},
      {3236 + 14 * 34, User(14, 0, 0, "user14", "1111"), "", "user 14"},
      {3236 + 15 * 34, B({15, 8, 0, 0}) + Text("max", 15), "", "built-in account"},
      {3780, B({0x11, 0, 0, 8, 1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1, 4, 0, 0, 1, 5, 4, 0}), "",
       "privilege entries 0-5"},
      {3780 + 24, B({1, 6, 8, 0, 1, 7, 8, 0, 1, 8, 8, 0, 1, 9, 8, 0, 1, 10, 8, 0}), "", "privilege entries 6-10"},
      // The in-use bytes of entries past the Main Menu's pages follow the
      // menu as built (the authority numbering at the tree's build), so
      // only their numbers and levels are the factory's here.
      {3780 + 44, B({1, 11, 8, 0, 1, 12, 8, 0, 1, 13, 8, 0, 1, 14, 8, 0, 1, 15, 8, 0}),
       B({0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF}),
       "privilege entries 11-15"},
      {8614, B({32, 204}), "", "brand 0: bytes 8614 and 8615"},
      {2060, B({0, 0, 0, 0}), B({0, 0, 0x60, 0x40}), "no brand-14 system flags"},
  };
  for (int u = 3; u < 14; ++u)
    rows.push_back({3236 + 34 * static_cast<size_t>(u), User(u, 0, 0, "user" + std::to_string(u), "1111"), "",
                    "user 3-13"});
  // Brand 14's changes stay out: these read as the factory zeros.
  rows.push_back({2100, B({0, 0, 0, 0}), "", "brand 14's word 2100"});
  rows.push_back({2168, B({0, 0, 0}), "", "brand 14's bytes 2168-2170"});
  rows.push_back({9265, B({0}), "", "byte 9265 of brands 6, 14 and 225"});
  return rows;
}

std::string Hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// The rows the file breaks, one a line.
std::string Broken(const std::string& file) {
  if (file.size() != 14936) return "size " + std::to_string(file.size());
  std::string out;
  for (const Row& r : Factory()) {
    std::string got = file.substr(r.off, r.bytes.size()), want = r.bytes;
    if (!r.mask.empty())
      for (size_t i = 0; i < got.size(); ++i) {
        got[i] = static_cast<char>(got[i] & r.mask[i]);
        want[i] = static_cast<char>(want[i] & r.mask[i]);
      }
    if (got != want) out += std::to_string(r.off) + " " + r.what + ": " + Hex(got) + " != " + Hex(want) + "\n";
  }
  return out;
}

// The channels whose three rate blocks carry no rate code (a channel at
// rate 0 never records), one a line.
std::string Unrated(const std::string& file) {
  std::string out;
  for (int ch = 0; ch < 16 && file.size() == 14936; ++ch)
    for (size_t g = 20; g <= 36; g += 8) {
      const size_t at = CFG_CamRecOff(ch) + g;
      if (file[at] == 0 || file[at + 1] != 6) out += "ch" + std::to_string(ch) + " block " + std::to_string(g) + "\n";
    }
  return out;
}

// Lines no first start logs: a menu adaptation that found no record or
// several, a mouse's id taken for a refusal, a flash file the start-up
// could not write.
const char* const kNotOnAFirstStart[] = {
    "not in the menu tree", "records: not applied", "answers other than", "mkostemp(", "rewrite(",
};

TEST(FirstBoot, TheRecordersFirstConfigurationHoldsTheFactoryValuesAndEveryChannelRecords) {
  e2e::Recorder rec;
  ASSERT_TRUE(rec.WaitReady());
  const std::string path = rec.root() + "/mtd0/config_data";
  // The start-up saves again after its corrections: wait for the final file.
  EXPECT_TRUE(testutil::WaitUntil([&] { return Broken(testutil::ReadFile(path)).empty(); }, 60000))
      << Broken(testutil::ReadFile(path));
  EXPECT_EQ(Unrated(testutil::ReadFile(path)), "");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(rec.WaitRecording(16)) << rec.Console({"rec"}).out;
  const std::string log = rec.Log();
  for (const char* line : kNotOnAFirstStart) EXPECT_EQ(e2e::LinesWith(log, line), "") << line;
}

}  // namespace
