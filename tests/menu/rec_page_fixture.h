// The "Record Setup" records built on a stand-in board, with the schedule's
// registrations noted instead of reaching the core, and the event log.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "board/board_up_ops.h"
#include "common/disk_words.h"
#include "core/prog_exit.h"
#include "hal/root_path.h"
#include "sim/board_mounts.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "test_util.h"
#include "common/byte_order.h"
#include "common/state/core_words.h"
#include "common/system_log.h"
#include "core/alarm_ops.h"
#include "core/menu_ops.h"
#include "core/rec_sched_ctl.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "menu/rec_schedule.h"
#include "ui/opt_index.h"
#include "ui/menu_tree.h"
#include "ui/osd_fixture.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace rectest {

// One stand-in disk mounted at "/ext_000" whose statfs shows the figures
// given; total 0 leaves the unit without a disk.
inline void SetDisk(uint64_t total, uint64_t free_bytes) {
  // Dropping the earlier disk and its figures first lets a test call this again with another size.
  SIM_DisksClear();
  SIM_SetMountFigures("/ext_000", 0, 0, 0);
  harddisk_info_set_write_test(0);
  if (total == 0) {
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "");
  } else {
    ROOT_Mkdir("/ext_000", 0755);
    EXPECT_EQ(SIM_DiskAttach({{"dev", "sda"}}), 0);
    SIM_SetMountFigures("/ext_000", total, free_bytes, 0);
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "/dev/sda1 /ext_000 ext3 rw 0 0\n");
  }
  // The mount list is read again last, once the disk, its figures and the mounts file agree;
  // before that the table would still describe the old state.
  get_hd_mt_list(nullptr, nullptr, nullptr);
}
inline void DropDisks() {
  MT_SetTable(nullptr, 0);
  SIM_DisksClear();
  SIM_SetMountFigures("/ext_000", 0, 0, 0);
}

struct Call {
  // Held by value: the builder may reuse its entry after the call returns, while tests compare the
  // copies later.
  rec_sched_entry entry;
  int mode;  // 0 register, 1 clear
};

class RecPage : public osdtest::OsdFixture {
 protected:
  // A derived fixture calls this before its own setup, since the tree, the configuration defaults
  // and the presets come from here, and calls TearDown last.
  void SetUp() override {
    OsdFixture::SetUp();
    saved_sd_ = {sd_->total_chnr, sd_->total_ipcam, sd_->frame_budget, sd_->brand_id, sd_->vstd};
    sd_->total_chnr = 4;
    sd_->total_ipcam = 0;
    // Four channels sharing 120 pictures a second can each run at 30.
    sd_->frame_budget = 120;
    sd_->brand_id = 0;
    sd_->vstd = 0;
    sd_->manual_rec_mode = 0;
    sd_->ch_state.vloss_mask = 0;
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    calls().clear();
    MENU_RecOps()->DVR_RecSchedControl = [](rec_sched_entry* e, int mode) {
      // A test may rebuild the schedule from several threads at once, so appending is locked.
      // Tests read the list without the lock, after those threads have been joined.
      std::lock_guard<std::mutex> lock(mu());
      calls().push_back({*e, mode});
      return 0;
    };
    // Exits are noted in a list, so a page that asks for one does not end the test run.
    PEX_CallOps()->ProgExitRoutine = [](uint32_t type, int flags) { exits().push_back({type, flags}); };
    exits().clear();
    wr_be32(pCfg->raw, kCfgRecMode, 1);  // Best Quality, schedule on
    // The presets are worked out from sd_, so a test that changes the channel count or the frame
    // budget has to call this again.
    MENU_SetRatePresets(sd_);
  }
  void TearDown() override {
    // The tree goes first and the array is nulled straight after, because its pointers lead into
    // the freed records.
    FreeMenu(tree_);
    for (OptDesc*& o : OptArray) o = nullptr;
    MENU_ResetRecOps();
    PEX_ResetCallOps();
    MENU_ResetPosOps();
    CORE_ResetAlarmUiOps();
    BOARD_ResetUpOps();
    CORE_ResetRecSchedCtlOps();
    CORE_ResetMenuOps();
    UI_ResetStateRoutineOps();
    sd_->total_chnr = saved_sd_.ch;
    sd_->total_ipcam = saved_sd_.ip;
    sd_->frame_budget = saved_sd_.budget;
    sd_->brand_id = saved_sd_.brand;
    sd_->vstd = saved_sd_.vstd;
    sd_->manual_rec_mode = 0;
    for (MonDesc& m : sd_->mon) m.cur_state = m.prev_state = nullptr;
    system_log_reset();
    OsdFixture::TearDown();
  }

  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  // Static because the replacement calls are lambdas without captures, which have no fixture
  // object to reach. SetUp empties the list, as it would otherwise carry over between tests.
  static std::vector<Call>& calls() {
    static std::vector<Call> c;
    return c;
  }
  struct Exit {
    uint32_t type;
    int flags;
  };
  static std::vector<Exit>& exits() {
    static std::vector<Exit> e;
    return e;
  }
  // The last registration or clearing of an entry id; null when none.
  static const Call* Last(int id) {
    // Searching from the back finds the newest call for the id when several rebuilds were noted.
    // The pointer leads into the vector, so a further rebuild or a clear can invalidate it.
    for (auto it = calls().rbegin(); it != calls().rend(); ++it)
      if (it->entry.index == id) return &*it;
    return nullptr;
  }
  // Replaces the whole word, so bits set earlier are lost unless passed again.
  void SetBits(uint32_t bits) { wr_be32(pCfg->raw, kCfgRecMode, bits); }
  // Times are seconds since midnight: 21600 is 06:00 and 64800 is 18:00. An end below its start,
  // as in a night from 64800 to 21600, runs past midnight.
  void SetTimes(uint32_t ds, uint32_t de, uint32_t ns, uint32_t ne) {
    wr_be32(pCfg->raw, kCfgDayStart, ds);
    wr_be32(pCfg->raw, kCfgDayEnd, de);
    wr_be32(pCfg->raw, kCfgNightStart, ns);
    wr_be32(pCfg->raw, kCfgNightEnd, ne);
  }
  int32_t Event(int id, int event, int value = 0, bool set = true, int mon = 0) {
    OptDesc* o = GetOptPtr(static_cast<uint32_t>(id));
    // Writes element 0, and just for options that hold a value. Load passes false for set, so the
    // event sees the record as it stands.
    if (set && o->kind == kOptValue) o->v.arg_vec[0] = value;
    return OptCall(o, mon, event, sd_, 0);
  }
  int32_t Apply(int id, int value) { return Event(id, kOptEvApply, value); }
  int32_t Load(int id) { return Event(id, kOptEvLoad, 0, false); }
  // Reads element 0 alone; a per-camera option's other elements have to be taken from arg_vec.
  int32_t Value(int id) { return GetOptPtr(static_cast<uint32_t>(id))->v.arg_vec[0]; }
  // Newest first.
  std::vector<tSysLogEntry> Log() {
    std::vector<tSysLogEntry> out;
    for (int i = 0, n = system_log_get_num(); i < n; ++i) {
      tSysLogEntry e{};
      // An entry that cannot be read is skipped, so the result may be shorter than the count the
      // log reports.
      if (system_log_get(i, &e) == 0) out.push_back(e);
    }
    return out;
  }
  int LogCount(uint32_t code) {
    int n = 0;
    for (const tSysLogEntry& e : Log()) n += e.code == code ? 1 : 0;
    return n;
  }

  OptDesc* tree_ = nullptr;
  struct {
    int8_t ch, ip;
    uint16_t budget;
    uint32_t brand;
    uint8_t vstd;
  } saved_sd_{};
};

}  // namespace rectest
