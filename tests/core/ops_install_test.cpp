// ctest-labels: core
// The install calls the program makes before its start-up: every row of a
// lower layer's table whose owner is built gets that owner's routine, and a
// reset puts the least form back.
#include <gtest/gtest.h>

#include "board/fpga.h"
#include "common/config_ops.h"
#include "core/board_ops.h"
#include "core/core_install.h"
#include "core/disk_seq.h"
#include "disk/nas_ops.h"
#include "core/net_ops.h"
#include "ipcam/ipcam_install.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "net/alert.h"
#include "net/ddns.h"
#include "net/interfaces_file.h"
#include "net/net_install.h"
#include "store/purge.h"
#include "store/store_install.h"

namespace {

// Resets the four tables that the rows below read. They are shared by the whole process, so a test
// that leaves an install in place would change what the next one sees.
void ResetAll() {
  CFG_ResetIpcamOps();
  CFG_ResetNetOps();
  CFG_ResetStoreOps();
  NAS_ResetOps();
}

// Turns routines of different signatures into one pointer type, so that they fit one table. The
// result is only compared, never called.
template <typename F>
const void* Fn(F* f) {
  return reinterpret_cast<const void*>(f);
}

TEST(ops_install, EachInstallFillsItsRowsWithTheOwnersRoutines) {
  ResetAll();
  struct Row {
    const char* name;
    // A function rather than a stored pointer, because the table entry has to be read afresh
    // before the install, after it and after the reset.
    const void* (*live)();
    const void* owner;
  } rows[] = {
      {"RTSP_GetClientBlock", [] { return Fn(CFG_IpcamOps()->RTSP_GetClientBlock); },
       Fn(RTSP_GetClientBlock)},
      {"RTSP_LoadConfig", [] { return Fn(CFG_IpcamOps()->RTSP_LoadConfig); }, Fn(RTSP_LoadConfig)},
      {"RTSP_SaveConfig", [] { return Fn(CFG_IpcamOps()->RTSP_SaveConfig); }, Fn(RTSP_SaveConfig)},
      {"RTSP_SaveDefaultConfig", [] { return Fn(CFG_IpcamOps()->RTSP_SaveDefaultConfig); },
       Fn(RTSP_SaveDefaultConfig)},
      {"RTSP_SetDefaultConfig", [] { return Fn(CFG_IpcamOps()->RTSP_SetDefaultConfig); },
       Fn(RTSP_SetDefaultConfig)},
      {"RTSP_DeleteConfig", [] { return Fn(CFG_IpcamOps()->RTSP_DeleteConfig); },
       Fn(RTSP_DeleteConfig)},
      {"set_interface", [] { return Fn(CFG_NetOps()->set_interface); }, Fn(set_interface)},
      {"DVR_WriteInterfacesFile", [] { return Fn(CFG_NetOps()->DVR_WriteInterfacesFile); },
       Fn(DVR_WriteInterfacesFile)},
      {"set_purge_stop_file_no", [] { return Fn(CFG_StoreOps()->set_purge_stop_file_no); },
       Fn(set_purge_stop_file_no)},
      {"DVR_HdStopSequence", [] { return Fn(NAS_Ops()->DVR_HdStopSequence); },
       Fn(DVR_HdStopSequence)},
      {"DVR_HdStartSequence", [] { return Fn(NAS_Ops()->DVR_HdStartSequence); },
       Fn(DVR_HdStartSequence)},
  };
  // Without this check a row that held the owner's routine from the start would pass the later
  // comparison, even if its install call did nothing.
  for (const Row& r : rows) EXPECT_NE(r.live(), r.owner) << r.name << " before the install";
  IPCAM_InstallOps();
  NET_InstallOps();
  STORE_InstallOps();
  CORE_InstallOps();
  // Compared only after all four installs have run, so a row that a later install overwrote would
  // show up here.
  for (const Row& r : rows) EXPECT_EQ(r.live(), r.owner) << r.name;
  ResetAll();
  for (const Row& r : rows) EXPECT_NE(r.live(), r.owner) << r.name << " after the reset";
}

// These rows need no install call: a reset alone must leave them pointing at the routines of the
// board and network modules.
TEST(ops_install, DownwardRowsStartAsTheLowerLayersOwnRoutines) {
  CORE_ResetBoardOps();
  CORE_ResetNetOps();
  EXPECT_EQ(Fn(CORE_BoardOps()->fpga_get_vloss), Fn(fpga_get_vloss));
  EXPECT_EQ(Fn(CORE_BoardOps()->fpga_set_buzzer), Fn(fpga_set_buzzer));
  EXPECT_EQ(Fn(CORE_NetOps()->Alert_BuildnAdd_tAlertAlarmStruct),
            Fn(Alert_BuildnAdd_tAlertAlarmStruct));
  EXPECT_EQ(Fn(CORE_NetOps()->DDNS_Update), Fn(DDNS_Update));
}

// The stop mark the configuration store loads reaches the store's overwrite.
TEST(ops_install, TheStoreKeepsTheStopMarkTheConfigurationHandsIt) {
  // Needed first, because the call through the table below reaches the store only once its row is
  // filled.
  STORE_InstallOps();
  // Calls the store's own routine directly, so the mark starts from zero and the value read back
  // can only come from the call through the table.
  set_purge_stop_file_no(0, 0);
  CFG_StoreOps()->set_purge_stop_file_no(1, 2);
  // The first number sits in the upper 32 bits and the second in the lower: 1 and 2 give
  // 4294967298. The one is widened to 64 bits before the shift, as shifting an int by 32 is
  // undefined.
  EXPECT_EQ(get_purge_stop_file_no(), (uint64_t{1} << 32) | 2);
  // The mark belongs to the store and not to the table, so resetting the table would not clear it.
  set_purge_stop_file_no(0, 0);
  CFG_ResetStoreOps();
}

}  // namespace
