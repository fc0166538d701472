// A prepared root with the stand-in flash partitions, board settings that a
// test adds lines to, and a pinned clock whose sleeps end at once (the flash
// pauses 30 ms around every write).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/clock.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/mtd_device.h"
#include "sim/sim_disks.h"
#include "test_util.h"

struct FlashRoot : testutil::TempRoot {
  FlashRoot() {
    SIM_DisksClear();
    SIM_RegisterDevices();
    SIM_ReloadSettings();
    CLK_FakeEnable({1000000, 0});
    CLK_FakeAutoAdvance(true);
  }
  ~FlashRoot() {
    CLK_FakeAutoAdvance(false);
    CLK_FakeDisable();
    SIM_DisksClear();
  }
  void setting(const std::string& line) {
    testutil::WriteFile(path() + "/board/settings", testutil::ReadFile(path() + "/board/settings") + line + "\n");
    SIM_ReloadSettings();
  }
  std::string part_file(int n) const { return path() + SIM_MtdFile(n); }
  std::string part(int n) const { return testutil::ReadFile(part_file(n)); }
  // A file under the root holding text; its descriptor, open for reading.
  int image(const std::string& board_path, const std::string& bytes) const {
    testutil::WriteFile(path() + board_path, bytes);
    return ROOT_Open(board_path.c_str(), O_RDONLY | O_CLOEXEC);
  }
};
