// The whole program's status pages and manual relay over the web: the
// channel count, the stand-in disks (one never formatted, so out of the
// database) and the record mode read back, and a relay set by a session
// reaches the board's relay outputs and the relay status key.
// ctest-labels: web
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

std::string StatusBetween(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "" : text.substr(a + from.size(), b - a - from.size());
}

TEST(web_status_relay_e2e, StatusPagesAndARelaySet) {
  e2e::Recorder rec("", {"--guioff"}, [&](const std::string& root) {
    // A second internal disk that was never formatted: not in the database.
    testutil::WriteFile(root + "/board/disks/disk1.img", std::string(1 << 20, '\0'));
    const std::string board = root + "/board/settings";
    testutil::WriteFile(board, testutil::ReadFile(board) +
                                   "disk.1 = /board/disks/disk1.img\ndisk.1.dev = hdb\ndisk.1.model = WDC WD1600\n"
                                   "disk.1.size = 160G\ndisk.1.parts = 1\n");
  });
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  auto curl = [&](const std::string& path) { return rec.AdminGet(path); };
  const std::string channels = StatusBetween(curl("/info.get?CHANNELS"), "CHANNELS=[", "]\n");
  ASSERT_FALSE(channels.empty()) << rec.Log();
  EXPECT_GT(atoi(channels.c_str()), 0);
  const std::string disks = curl("/StatusHDD.get");
  EXPECT_TRUE(disks.starts_with("<HTML><TITLE>Harddisk Status - 2 disk(s) found</TITLE><BODY>\r\n<p>HDD1=[1:ST3500418AS, "
                                "Internal, "))
      << disks;
  EXPECT_NE(disks.find("GB, Active, "), std::string::npos) << disks;
  EXPECT_NE(disks.find("<p>HDD2=[2:WDC WD1600, Internal, "), std::string::npos) << disks;
  EXPECT_NE(disks.find("GB, NonActive, "), std::string::npos) << "the disk out of the database" << disks;
  EXPECT_TRUE(disks.ends_with("]</p>\r\n</BODY></HTML>\r\n\r\n")) << disks;
  EXPECT_TRUE(curl("/RecordStatus.get").starts_with("<HTML><TITLE>Record Status</TITLE><BODY>\r\n<p>Record Status=["));

  EXPECT_NE(rec.Console({"relay"}).out.find("relays 0 0 0"), std::string::npos);
  const std::string id = StatusBetween(curl("/auth/login"), "<p>ID=[", "]</p>");
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(curl("/RelayOut.set?RELAYOUT[0]=1&THREAD_ID=" + id), "<HTML><BODY>\r\n<p>Success</p>\n</BODY></HTML>\r\n\r\n");
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"relay"}).out.find("relays 1") != std::string::npos; }))
      << rec.Console({"relay"}).out;
  EXPECT_NE(curl("/info.get?RelayOutStatus").find("RelayOutA=[1]\n"), std::string::npos);
}

}  // namespace
