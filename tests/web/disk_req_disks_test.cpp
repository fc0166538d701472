// The disk command of the web's disk requests on the stand-in board's
// disks: add and remove with the mount table, swap and POS, and a format
// with the real tools and its boxes on monitor 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/runner_policy.h"
#include "common/system_log.h"
#include "core/core_install.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "store/disk_discovery.h"
#include "store/mount_table.h"
#include "store/record_writer.h"
#include "store/store_state.h"
#include "ui/osd_fixture.h"
#include "web/rmt_disk_request.h"
#include "web/rmt_main.h"

namespace disk_req_disks_t {

using testutil::WaitUntil;

constexpr uint32_t kFailAdd = 0x0400000E, kDiskFmt = 0x04000004;

// Calls to the POS hooks in the order they came, so a test can compare the whole sequence.
std::vector<std::string> g_pos;

// Each test starts with no disks, an empty mount table and an empty log, and attaches the one disk
// it needs. Commands are then checked through the store's disk count, the journal of commands run,
// the event log and the boxes sent to the screen.
class disk_req_disks : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    CORE_InstallOps();
    SIM_DisksClear();
    for (const char* d : {"/proc", "/dev", "/board", "/mtd1", "/sbin", "/board/disks"}) ROOT_Mkdir(d, 0755);
    // The mount list has to exist and be empty, so that no disk counts as mounted at the start.
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "");
    SIM_JournalForget();
    set_system_type(0xD6010000u);
    set_cur_mp("");
    MT_SetTable(nullptr, 0);
    // Kept for TearDown, because the tests overwrite these two fields of the shared state.
    saved_ = {sd_->first_ide_letter, sd_->brand_id};
    sd_->first_ide_letter = 'a';
    sd_->brand_id = 0;
    sd_->disk_cnt = 0;
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    g_pos.clear();
    // Overrides the POS hooks after the normal operations are installed, so that they are recorded
    // and not carried out.
    tRmtDiskOps* ops = RMT_DiskOps();
    ops->POS_SetReloadFlag = [](int v) { return g_pos.push_back("reload " + std::to_string(v)), 0; };
    ops->POS_OpenDB = [](int, const char*) { return g_pos.push_back("open db"), 0; };
    ops->POS_OpenFd = [] { return g_pos.push_back("open port"), 0; };
    FrontEndOwns();
  }
  void TearDown() override {
    RMT_ResetDiskOps();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    system_log_reset();
    sd_->first_ide_letter = saved_.ide;
    sd_->brand_id = saved_.brand;
    OsdFixture::TearDown();
  }
  // A folder-backed external disk "/dev/sdb1".
  void FolderDisk() {
    ROOT_Mkdir("/disk_sdb", 0755);
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"folder", "/disk_sdb"}, {"size", "250G"}, {"model", "WDC WD2500"},
                              {"parts", "1"}, {"bus", "usb"}, {"scsi", "1:0:0:0"}, {"sg", "1"}, {"port", "1"},
                              {"vendor", "WDC"}, {"product", "WD2500"}}),
              0);
  }
  // An internal whole-disk image "/dev/sdb" with room for the format's swap.
  void ImageDisk() {
    // The size is 250 MiB, given in bytes as 262144000, and backed by an image file so that the
    // real format tools have something to write to.
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"kind", "whole"}, {"bus", "ata"},
                              {"image", "/board/disks/sdb.img"}, {"size", std::to_string(250ull << 20)},
                              {"model", "WDC WD2500"}, {"scsi", "1:0:0:0"}, {"port", "1"}}),
              0);
  }
  // Matches part of a line, so a test need not know the full command line that was journaled.
  bool Journaled(const std::string& text) {
    for (const std::string& l : SIM_JournalLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  bool Logged(uint32_t code) {
    tSysLogEntry e{};
    // Walks the log from index 0 until the read fails, which marks the end of the entries.
    for (int i = 0; system_log_get(i, &e) == 0; ++i)
      if (e.code == code) return true;
    return false;
  }
  // Searches backwards for the newest box with real text, skipping empty ones and the "(none)"
  // marker.
  std::string LastBox() const {
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
      if (!it->text.empty() && it->text != "(none)") return it->text;
    return "";
  }
  struct {
    uint8_t ide;
    uint32_t brand;
  } saved_{};
};

TEST_F(disk_req_disks, AddAndRemoveAnExternalDisk) {
  FolderDisk();
  // The steps build on each other, so their order matters: the refusals come first while the store
  // is empty, then the disk is added twice and removed twice. A repeated command returns 0 and
  // leaves the count as it is.
  struct {
    int cmd, index, internal, result, in_store;
  } steps[] = {
      {1, 1, 0, -1, 0},  // no second external disk
      {1, 0, 1, -1, 0},  // no internal disk at all
      {4, 0, 0, -1, 0},  // repair is no disk command here
      {1, 0, 0, 2, 1},   // one more disk in the store, plus one
      {1, 0, 0, 0, 1},   // already in: nothing to do
      {2, 0, 0, 0, 0},
      {2, 0, 0, 0, 0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(RMT_SetHDDStatus(s.cmd, s.index, s.internal), s.result) << s.cmd << " " << s.index;
    EXPECT_EQ(get_hd_quantity(), s.in_store) << s.cmd << " " << s.index;
  }
  // Swap is on the disk's third partition. Adding the disk turns it on and removing it turns it
  // off.
  EXPECT_TRUE(Journaled("swapon /dev/sdb3"));
  EXPECT_TRUE(Journaled("swapoff /dev/sdb3"));
  EXPECT_EQ(g_pos, std::vector<std::string>{"reload 1"}) << "POS capture is off";
  EXPECT_FALSE(Logged(kFailAdd));
}

TEST_F(disk_req_disks, AParkedFormatRunsOnTheThreadWithTheRealTools) {
  ImageDisk();
  // The request thread shares this mutex and condition, so both must be ready, and the stop flag
  // clear, before it starts.
  pthread_mutex_init(&gRMT.server_mutex, nullptr);
  pthread_cond_init(&gRMT.server_cond, nullptr);
  gRMT.bStop = 0;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, RMT_SetHDDStatusThread, &gRMT), 0);
  // Parking only hands the request over; the format itself runs on the thread, so the result has
  // to be waited for.
  ASSERT_EQ(RMT_ParkHddRequest(0, 0, 3), 0);
  // Waits for both signs, the request slot being free again and the closing box being sent,
  // because either may come first.
  const bool done = WaitUntil([&] { return RMT_HddRequestState() == 0 && LastBox().find("Press any key") != std::string::npos; });
  pthread_mutex_lock(&gRMT.server_mutex);
  // Set under the mutex and followed by a broadcast, so a thread waiting on the condition wakes
  // and sees the flag.
  gRMT.bStop = 1;
  pthread_cond_broadcast(&gRMT.server_cond);
  pthread_mutex_unlock(&gRMT.server_mutex);
  pthread_join(thread, nullptr);
  // Checked only after the join, so a timeout does not end the test with the thread still running.
  ASSERT_TRUE(done);
  EXPECT_EQ(LastBox(), "Format ok\nPress any key to return");
  EXPECT_TRUE(Logged(kDiskFmt));
  std::string out;
  // Asks the real tool for the superblock of the first partition; the magic number 0xEF53 shows
  // that an ext file system was written and not just reported.
  ASSERT_EQ(RUN_Argv({"dumpe2fs", "-h", "/dev/sdb1"}, &out), 0);
  EXPECT_NE(out.find("Filesystem magic number:  0xEF53"), std::string::npos) << out;
  // Not in the store before: out of it again.
  EXPECT_EQ(get_hd_quantity(), 0);
}

}  // namespace disk_req_disks_t
