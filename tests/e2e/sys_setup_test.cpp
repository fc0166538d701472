// The whole program through the board console: the RS485 page's baud rate
// is applied, handed to the port and saved when the menu is left; a new
// language rebuilds the menu under the running engine and is saved.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <string>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "e2e_records.h"
#include "test_util.h"

namespace {

// The baud code of the rate a cursor row shows; 0 for none.
uint32_t BaudCode(const std::string& row) {
  // The code is the table index plus one, which leaves 0 free for "no rate": "9600" at index 2
  // gives 3. No rate's text is contained in another's, so the direction of the search doesn't
  // change the result.
  static const char* const kRates[6] = {"2400", "4800", "9600", "19200", "38400", "57600"};
  for (int k = 5; k >= 0; --k)
    if (row.find(kRates[k]) != std::string::npos) return static_cast<uint32_t>(k + 1);
  return 0;
}

// Reads the file anew on each call, so it can be polled. A file too short for the word gives 0,
// which a poll takes as "not saved yet".
uint32_t SavedWord(const std::string& root, size_t off) {
  const std::string data = testutil::ReadFile(root + "/mtd0/config_data");
  return data.size() > off + 4 ? rd_be32(reinterpret_cast<const uint8_t*>(data.data()), off) : 0;
}

TEST(SysSetup, Rs485BaudRateIsAppliedAndSaved) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "System Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(e2e::MoveTo(rec, "RS485 Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Parity")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Baud Rate")) << rec.Console({"screen", "0"}).out;
  // Taken before the edit starts, as the reference for both the wait and the check that the rate
  // changed.
  const std::string before = e2e::CursorRow(rec);
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  // The screen follows a key with a delay, so the row is polled until it differs.
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec) != before; }, 20000))
      << rec.Console({"screen", "0"}).out;
  const uint32_t code = BaudCode(e2e::CursorRow(rec));
  ASSERT_NE(code, 0u) << e2e::CursorRow(rec);
  // If the row had changed but the rate had not, the saved word could match from the start and the
  // last check would pass without any save.
  ASSERT_NE(code, BaudCode(before));
  rec.Console({"key", "ENTER"});
  // One ESC for each level entered: the RS485 page, System Setup and the main menu. The save comes
  // with leaving the menu, so stopping short would leave the old word in the file.
  for (int i = 0; i < 3; ++i) rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("RS485 Setup", false));
  // Only the low four bits are compared, since the rate's code sits there: 38400 has to read back
  // as 5 whatever the rest of the word holds.
  ASSERT_TRUE(testutil::WaitUntil([&] { return (SavedWord(rec.root(), kCfgRs485Set) & 0xF) == code; }, 20000))
      << std::hex << SavedWord(rec.root(), kCfgRs485Set) << "\n" << rec.Console({"screen", "0"}).out;
}

TEST(SysSetup, LanguageChangeRebuildsTheMenuAndIsSaved) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "System Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(e2e::MoveTo(rec, "Language")) << rec.Console({"screen", "0"}).out;
  const std::string before = e2e::CursorRow(rec);
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});  // English to Chinese
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec) != before; }, 20000))
      << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  // Two levels here, not three, because the language is edited on the System Setup page itself.
  for (int i = 0; i < 2; ++i) rec.Console({"key", "ESC"});
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        // The size is checked before the byte is read, so a short file counts as not saved yet and
        // the poll goes on.
        const std::string data = testutil::ReadFile(rec.root() + "/mtd0/config_data");
        return data.size() > kCfgLanguage && data[kCfgLanguage] == 1;
      },
      20000))
      << rec.Console({"screen", "0"}).out;
}

}  // namespace
