/*
 * Connects the menu layer to the layers below it, which call upward only through function tables.
 * One call writes the page functions into the tables for core, board, network, supervision and UI,
 * and the key routines into the state table. Nothing is built here: the menu tree comes into being
 * when one of the stored functions first asks for its root.
 */
#include "menu/menu_install.h"

#include "board/board_up_ops.h"
#include "common/state/state_desc.h"
#include "common/state/state_ids.h"
#include "core/alarm_ops.h"
#include "core/menu_ops.h"
#include "core/prog_exit.h"
#include "core/rec_sched_ctl.h"
#include "core/startup_modules.h"
#include "core/supervision.h"
#include "menu/callback_config.h"
#include "menu/callback_database.h"
#include "menu/callback_network.h"
#include "menu/callback_monitor.h"
#include "menu/callback_passwd.h"
#include "menu/callback_camera.h"
#include "menu/callback_record.h"
#include "menu/callback_search.h"
#include "menu/callback_sequence.h"
#include "menu/callback_sys_setup.h"
#include "menu/factory_states.h"
#include "menu/lan_items.h"
#include "menu/menu_records.h"
#include "menu/motion_setup.h"
#include "menu/opt_hidden.h"
#include "menu/qo_record.h"
#include "menu/rec_mode.h"
#include "menu/rec_schedule.h"
#include "ui/opt_index.h"
#include "menu/smart_search_page.h"
#include "menu/test_comport.h"
#include "menu/upnp_announce.h"
#include "net/interfaces_file.h"
#include "ui/ipc_command.h"
#include "ui/optcfg_http.h"
#include "ui/state_table.h"

namespace {

// The COPY LED on (brands 254 and 5): the schedule is fixed while it shows.
void set_copy_menu_options() {
  // Sets the flag on the records only; no call here clears it again. Restoring a record from its
  // static data does overwrite it.
  for (int id : {kOptPresetConfig, kOptRecordMode, kOptScheduleRecord})
    if (OptDesc* o = MENU_Rec(id)) o->readonly = 1;
}

// The factory test tree is linked with the main tree's records.
int ext_io_test_page(int mon) {
  // The current node is tested for null first. MENU_Rec answers null for an id the tree lacks, and
  // without the test a monitor outside the menu would then count as being on the test page.
  const StateDesc* sd = DVR_GetStateDesc();
  return mon >= 0 && mon < kMaxMonitors && sd->mon[mon].cur_node && sd->mon[mon].cur_node == MENU_Rec(kOptExtIoTest);
}

// MENU_Rec finds a record but does not build the tree. Calling MENU_Root first makes sure the
// record handed out is already restored and linked.
OptDesc* test_root() { return MENU_Root() ? MENU_Rec(kOptFactoryTest) : nullptr; }

}  // namespace

// Must run before a lower layer calls through one of these rows. Running it again just stores the
// same pointers.
void MENU_InstallOps() {
  tCoreMenuOps* ops = CORE_MenuOps();
  ops->menu_root = MENU_Root;
  ops->test_root = test_root;
  ops->UPnP_broadcast = UPnP_broadcast;
  ops->UPnP_broadcast_stop = UPnP_broadcast_stop;
  ops->ddns_port_menu_value = MENU_DdnsPortValue;
  NET_IfaceFileOps()->address_options = MENU_NetAddressOptions;
  CORE_AlarmUiOps()->ShowBitrate_QORecord = MENU_ShowBitrateQoRecord;
  CORE_AlarmUiOps()->quick_setup_state = MENU_QoRecordState;
  BOARD_UpOps()->Update_RecSchedule = MENU_UpdateRecSchedule;
  CORE_RecSchedCtlOps()->set_copy_menu_options = set_copy_menu_options;
  CORE_StartupUpOps()->TestComport_Create = TestComport_Create;
  PEX_Ops()->TestComport_Destroy = TestComport_Destroy;
  CORE_AlarmUiOps()->ext_io_test_page = ext_io_test_page;
  BOARD_UpOps()->DVR_SetOptHidden = MENU_SetOptHidden;
  SUP_Ops()->LanToMenuItems = MENU_LanToMenuItems;
  MENU_InstallFactoryStates();
  // The state index selects the row, so a routine stored under the wrong index would receive
  // another state's keys.
  KeyRoutine* row = UI_StateRoutineOps()->routine;
  row[kStateConfirmRecModeIdx] = Routine_ConfirmRecMode;
  row[kStateConfirmRecPurgeIdx] = Routine_ConfirmRecPurge;
  row[kStateConfirmRecOverwriteIdx] = Routine_ConfirmRecOverwrite;
  row[kStateConfirmQoRecordIdx] = Routine_ConfirmQoRecord;
  row[kStateSetMotionAreaIdx] = Routine_SetMotionArea;
  row[kStatePrivacyMaskAreaIdx] = Routine_PrivacyMaskArea;
  IPC_PeerOps()->Set_SubMenuArgIdx = Set_SubMenuArgIdx;
  UI_OptCfgPageOps()->Get_MotionAreaEntry = Get_MotionAreaEntry;
  UI_OptCfgPageOps()->ItemTextOk = MENU_ItemTextOk;
  row[kStatePreviewIdx] = Routine_Preview;
  row[kStateSearchAreaIdx] = Routine_SearchArea;
  row[kStateDbConfirmAIdx] = Routine_ConfirmDiskRepair;
  row[kStateDbConfirmBIdx] = Routine_ConfirmDiskFormat;
  // The NAS page enters this state to ask before it formats a unit.
  row[kStateDbConfirmCIdx] = Routine_ConfirmNasAction;
  row[kStateConfirmConfigChangeIdx] = Routine_ConfirmConfigChange;
  row[kStateConfirmLoadDefaultIdx] = Routine_ConfirmLoadDefault;
  row[kStateConfirmIpCamSupportIdx] = Routine_ConfirmIpCamSupport;
  row[kStatePasswdIdx] = Routine_Passwd;
  row[kStateConfirmUserInterfaceIdx] = Routine_ConfirmUserInterface;
  row[kStateScrCenterIdx] = Routine_ScrCenter;
  row[kStateColorBarIdx] = Routine_ColorBar;
  row[kStateEscReturnIdx] = Routine_EscReturn;
  row[kStateSetMonSeqIdx] = Routine_SetMonSeq;
}
