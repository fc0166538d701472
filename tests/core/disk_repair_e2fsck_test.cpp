// ctest-labels: core
// The repair at start against the real e2fsck: a damaged ext3 partition on
// a stand-in disk image is checked after a disk-error reboot, logged as
// started and repaired, and comes out clean.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/main_board.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/runner_policy.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/boot_reason.h"
#include "core/disk_repair_start.h"
#include "core_ops_reset.h"
#include "disk/format_fixture.h"
#include "store/mount_table.h"

namespace {

std::vector<std::pair<uint32_t, int>> g_exits;

TEST(disk_repair_e2fsck, DamagedExt3IsRepairedThenTheUnitReboots) {
  WholeDisk d;
  d.attach(64ull << 20);
  testutil::RunResult r =
      testutil::Run({"/bin/sh", "-c", "echo 'start=2048, type=83' | /usr/sbin/sfdisk -q " + d.img});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(RUN_Argv({"mke2fs", "-q", "-F", "-j", "/dev/sdb1"}, nullptr), 0);
  ASSERT_EQ(RUN_Argv({"debugfs", "-w", "-R", "clri <2>", "/dev/sdb1"}, nullptr), 0);
  ASSERT_NE(RUN_Argv({"e2fsck", "-fn", "/dev/sdb1"}, nullptr), 0) << "the damage shows";

  system_log_reset();
  ResetCoreOps();
  CORE_ResetDiskRepairOps();
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
  tSysLogHeader h{};
  system_log_init(kSysLogSlaveId, &h, 1800000000, 0);
  const int first = system_log_get_num();
  CORE_DiskRepairOps()->release_disk = [](const char*) { return 0; };
  PEX_CallOps()->ProgExitRoutine = [](uint32_t t, int f) { g_exits.push_back({t, f}); };

  StateDesc* sd = DVR_GetStateDesc();
  sd->pCfg = pCfg;
  memset(pCfg->raw, 0, kDVRConfigSize);
  sd->brand_id = 0;
  sd->skip_hd_repair = 0;
  sd->monbits_on = 0;
  memset(sd->disk_list, 0, sizeof sd->disk_list);
  tDiskListRow& row = sd->disk_list[0];
  row.port_bit = 1u << (kMtScsiFirst + 1);  // /dev/sdb
  row.kind = 'I';
  row.port_char = '2';
  snprintf(row.device_name, sizeof row.device_name, "/dev/sdb");
  sd->disk_cnt = 1;
  // A disk-error reboot without a logged device forces the check of every
  // disk (after a power loss the preen pass trusts a file system marked clean).
  wr_be32(sd->syslog_hdr, kHdrLastBoot, kBootDiskError);

  EXPECT_EQ(DVR_RepairDisksAtStart(sd), 1);
  std::vector<uint32_t> codes;
  for (int i = system_log_get_num() - first - 1; i >= 0; --i) {
    tSysLogEntry e{};
    if (system_log_get(i, &e) == 0) codes.push_back(e.code);
  }
  EXPECT_EQ(codes, (std::vector<uint32_t>{kLogRepairStart, kLogRepairOk}));
  EXPECT_EQ(RUN_Argv({"e2fsck", "-fn", "/dev/sdb1"}, nullptr), 0) << "clean after the repair";
  EXPECT_EQ(g_exits, (std::vector<std::pair<uint32_t, int>>{{kExitTypeReboot, 0}}));
  sd->disk_cnt = 0;
  CORE_ResetDiskRepairOps();
  ResetCoreOps();
  system_log_reset();
}

}  // namespace
