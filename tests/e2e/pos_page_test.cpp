// The whole program through the board console: the POS text line's parity
// is changed on the "POS Setup" page and saved in the POS section's line
// word when the menu is left.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <string>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

// Walks two menu levels down to the parity row, changes it, and compares what the screen showed
// with two bits of the stored word. The new value is read from the row and not assumed, so the
// test holds whichever parity UP selects first. Data too short to hold the word reads as 0, which
// matches neither expected value, so the final wait keeps polling.
uint32_t PosLine(const std::string& root) {
  const std::string data = testutil::ReadFile(root + "/mtd0/config_data");
  return data.size() > kCfgPos + 84 ? rd_be32(reinterpret_cast<const uint8_t*>(data.data()), kCfgPos + 80) : 0;
}

TEST(pos_page_e2e, TextParityIsSavedInTheLineWord) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "POS Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Input Setup")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Input Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Text Parity")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Text Parity")) << rec.Console({"screen", "0"}).out;
  const std::string before = e2e::CursorRow(rec);
  // Starting from None means that a changed row must show some parity set.
  ASSERT_NE(before.find("None"), std::string::npos) << before;
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec) != before; }, 20000))
      << rec.Console({"screen", "0"}).out;
  // Must be read before the ESC presses below, while the cursor is still on the parity row.
  const bool even = e2e::CursorRow(rec).find("Even") != std::string::npos;
  rec.Console({"key", "ENTER"});
  for (int i = 0; i < 3; ++i) rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Input Setup", false));
  const uint32_t want = even ? 0x40 : 0x80;
  // Only bits 6 and 7 are compared, so the word's other settings don't matter: 0x47 & 0xC0 is 0x40
  // and passes for Even.
  ASSERT_TRUE(testutil::WaitUntil([&] { return (PosLine(rec.root()) & 0xC0) == want; }, 20000))
      << std::hex << PosLine(rec.root()) << "\n" << rec.Console({"screen", "0"}).out;
}

}  // namespace
