// The "Video Export" page over a small store, scripted devices and a
// scripted export job: the choices it keeps, the device and event lists,
// the refusals and the progress of a job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board/main_up_ops.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "core/soft_wdog.h"
#include "export/export_job.h"
#include "menu/callback_export.h"
#include "ui/opt_index.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "store/store_builder.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/msg_box.h"
#include "ui/osd_fixture.h"
#include "ui/state_table.h"

namespace {

// Drives the export page's records through their events and compares values, lists, message boxes
// and the export request with a scripted device scan and job. SetUp swaps device and export
// operations for lambdas that read the current Script through g_s, and tests change that script
// between steps. The usual path is Record to fill the store, Open to enter and load the page,
// Choose to pick a device and Begin to start. The leave event drops the page's choices, so it is
// sent before a fresh Open and again in TearDown.
constexpr int32_t kExpNow = 1700000000;
constexpr int kExpZoneIdx = 27;  // one hour east
// The page shows store time plus this offset: a recording at t appears as t + 3600.
constexpr int32_t kExpTz = 3600;

// What the scripted devices and job answer.
struct Script {
  std::vector<tDevInfo> devs;
  int reported = -1;  // Dev_Get's count; -1: the number of devs
  int disc_rc = 0;
  std::vector<std::pair<int, int>> stages;  // {stage, percent}, then idle
  // Keeps the job at the copy stage and 40 percent without end, whatever stages holds, to reach
  // the page's stall limit.
  bool stuck = false;
  int result = 0;
  uint64_t est = 10 * (1ull << 20);
  uint8_t over = 0;
  // When nonzero, the estimate moves the end of the requested range to this store time.
  int32_t e_real = 0;
  // Seen.
  std::vector<int> watchdog;  // the soft watchdog's state at each poll
  // The normal and event list file names seen by the latest estimate; the job test deletes these
  // files itself.
  std::vector<std::string> lists;
  int started = 0;
  uint32_t mask = 0;
};
// The lambdas installed in SetUp capture nothing and find the running test's script here. It
// points at s_, so assigning a new Script to s_ changes their answers without installing them
// again.
Script* g_s = nullptr;

tDevInfo Stick(const char* dev, const char* sg, uint64_t bytes, const char* model = "USB DISK") {
  tDevInfo d{};
  snprintf(d.model, sizeof d.model, "%s", model);
  snprintf(d.dev_path, sizeof d.dev_path, "%s", dev);
  snprintf(d.sg_path, sizeof d.sg_path, "%s", sg);
  d.host_type = kHostTypeUsb;
  d.stat.dev_bytes = bytes;
  return d;
}
tDevInfo Drive(const char* dev, const char* sg) {
  tDevInfo d{};
  snprintf(d.model, sizeof d.model, "DVD-RW");
  snprintf(d.dev_path, sizeof d.dev_path, "%s", dev);
  snprintf(d.sg_path, sizeof d.sg_path, "%s", sg);
  d.optical = 1;
  return d;
}

class export_page : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    CLK_FakeEnable({kExpNow, 0});
    // Waits inside the page, such as the stall limit of a job, pass without real time.
    CLK_FakeAutoAdvance(true);
    saved_ = {sd_->total_chnr, sd_->brand_id};
    sd_->total_chnr = 4;
    sd_->brand_id = 0;
    pCfg->raw[kCfgTimeZoneIndex] = kExpZoneIdx;
    wr_be16(pCfg->raw, kCfgLifetime, 0);
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    // Comes before the lambdas below, which then replace single operations of the installed set.
    MENU_InstallOps();
    // The list files land in the working folder: the test's own.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_.path());
    g_s = &s_;
    MAIN_UpOps()->EventRecEnable = [](uint32_t) {};
    tMenuDevOps* dev = MENU_DevOps();
    dev->Dev_RescanScsiBus = [] { return 0; };
    dev->Dev_Get = [](tDevInfo* out) {
      // Copies no more than the caller's array is meant to take, while the count returned may be
      // larger. The device list test uses this with 33 sticks.
      const size_t n = std::min<size_t>(g_s->devs.size(), kDevMaxUnits);
      for (size_t i = 0; i < n; ++i) out[i] = g_s->devs[i];
      return g_s->reported >= 0 ? g_s->reported : static_cast<int>(g_s->devs.size());
    };
    dev->Dev_GetDiscInfo = [](tDevInfo* d) {
      // Counted in kilobytes: 4096 MB less 1024 MB used gives the "3072MB" shown for the drive.
      d->disc.total_capacity = 4096 * 1024;
      d->disc.used_capacity = 1024 * 1024;
      return g_s->disc_rc;
    };
    dev->Dev_GetMPT = [](const char*, char*) { return -1; };
    tMenuExportOps* x = MENU_ExportOps();
    x->EXP_GetFreeSize = [](tExpInfo*) { return uint64_t{1} << 30; };
    x->EXP_FitEndTime = [](tExpInfo*) { return 0; };
    x->EXP_EstSize = [](tExpInfo* r) {
      g_s->lists = {r->NormalList, r->EventList};
      r->EstSize = g_s->est;
      r->bOverLimit = g_s->over;
      // Left alone when zero, so the request keeps the end time the page gave it.
      if (g_s->e_real) r->eRealTime = g_s->e_real;
      return r->EstSize;
    };
    x->EXP_Start = [](tExpInfo* r) {
      ++g_s->started;
      g_s->mask = r->sChannel;
      return 0;
    };
    x->EXP_GetStage = [](int* pct) {
      // The page polls this while a job runs, which makes it the place to see the watchdog's state
      // during the job.
      g_s->watchdog.push_back(SoftWatchdogState());
      if (g_s->stuck) {
        *pct = 40;
        return int{kExpStageCopy};
      }
      // Stage 0 means the job is over; the page then asks for the last result.
      if (g_s->stages.empty()) return 0;
      const auto [stage, p] = g_s->stages.front();
      g_s->stages.erase(g_s->stages.begin());
      *pct = p;
      return stage;
    };
    x->EXP_GetLastResult = [] { return g_s->result; };
    SWD_Reset();
    // Starts switched on, so that the job test can see it go to 0 during the export and return to
    // 1.
    SoftWatchdogSet(1, 0);
    MonDesc& m = sd_->mon[0];
    m.prev_state = &StateFunc_Live;
    m.cur_state = &StateFunc_Menu;
    m.cur_node = Rec(kOptVideoExport);
  }
  void TearDown() override {
    // Sent first, while the tree, the store and the stubs are still there for the callback to use.
    Call(kOptVideoExport, kOptEvLeave);
    std::filesystem::current_path(old_cwd_);
    store_.FreeList();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    FreeMenu(tree_);
    for (OptDesc*& o : OptArray) o = nullptr;
    MENU_ResetDevOps();
    MENU_ResetExportOps();
    MAIN_ResetUpOps();
    SWD_Reset();
    // Cleared only after the device and export operations are reset, because the stubs follow this
    // pointer without checking it.
    g_s = nullptr;
    sd_->total_chnr = saved_.ch;
    sd_->brand_id = saved_.brand;
    for (MonDesc& m : sd_->mon) m.cur_state = m.prev_state = nullptr;
    CLK_FakeDisable();
    OsdFixture::TearDown();
  }

  OptDesc* Rec(int id) { return MENU_Rec(id); }
  int32_t Value(int id) { return Rec(id)->v.arg_vec[0]; }
  void Set(int id, int32_t v) { Rec(id)->v.arg_vec[0] = v; }
  int32_t Call(int id, int event) { return OptCall(Rec(id), 0, event, sd_, 0); }
  bool Hidden(int id) { return Rec(id)->disabled != 0; }

  // Normal recordings on /ext_000 from t0 to t1 (store time).
  void Record(int32_t t0, int32_t t1) {
    // One frame at each end is enough, since the page takes its default span from the first and
    // last recorded times.
    store_.AddFile(0, 1, storetest::Frames(t0, 1));
    store_.AddFile(0, 2, storetest::Frames(t1, 1));
    store_.BuildList();
  }
  // count events, one a minute from t0, channels cycling over 4.
  void Events(int32_t t0, int count) {
    for (int i = 0; i < count; ++i) {
      ent_local_db_struct e{};
      e.event_time = static_cast<uint32_t>(t0 + 60 * i);
      e.channel = static_cast<uint32_t>(i % 4);
      e.event_no = static_cast<uint64_t>(i);
      e.event_mask = 1;
      store_.AddEvent(0, static_cast<uint64_t>(i), storetest::Frames(t0 + 60 * i, 1), e);
    }
  }
  // The page entered from the main menu with its items loaded.
  void Open() {
    Call(kOptVideoExport, kOptEvEnter);
    // Relies on the item ids from kOptExpDevice to kOptExpBegin being consecutive.
    for (int id = kOptExpDevice; id <= kOptExpBegin; ++id) Call(id, kOptEvLoad);
  }
  // Row row of the device list chosen.
  void Choose(int row) {
    // Entering the item scans the devices and fills the list, so it has to come before a row is
    // selected.
    Call(kOptExpDevice, kOptEvEnter);
    MENU_ExportDeviceList()->sel = row;
    // The front end edits the selection before it confirms.
    if (sd_->model_id == 8) MENU_ExportDeviceList()->items[row].value[2] = 1;
    Call(kOptExpDevice, kOptEvListConfirm);
  }
  int32_t Begin() {
    // An earlier refusal or result box leaves the monitor in StateFunc_AnyKeyReturn, so a repeated
    // start first returns it to the menu.
    sd_->mon[0].cur_state = &StateFunc_Menu;
    Set(kOptExpBegin, 1);
    return Call(kOptExpBegin, kOptEvApply);
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> t;
    for (const osdtest::Sent& s : sent_) t.push_back(s.text);
    return t;
  }
  bool Shown(const std::string& text) const {
    for (const std::string& b : Boxes())
      if (b.find(text) != std::string::npos) return true;
    return false;
  }

  Script s_;
  storetest::Store store_;
  OptDesc* tree_ = nullptr;
  std::filesystem::path old_cwd_;
  struct {
    int8_t ch;
    uint32_t brand;
  } saved_{};
};

TEST_F(export_page, EmptyStoreAndKeptChoices) {
  Open();
  // With nothing recorded, both ends of the span get the same fixed value.
  EXPECT_EQ(Value(kOptExpFrom), 946684800);
  EXPECT_EQ(Value(kOptExpTo), 946684800);
  EXPECT_TRUE(Hidden(kOptExpErase));
  EXPECT_TRUE(Hidden(kOptExpFinalize));

  const int32_t first = kExpNow - 3600, last = kExpNow - 60;
  Record(first, last);
  s_.devs = {Stick("/dev/sda", "/dev/sg0", 8ull << 30)};
  // Leaving drops the page's state, so the next Open takes its span from the new recordings.
  Call(kOptVideoExport, kOptEvLeave);
  Open();
  EXPECT_EQ(Value(kOptExpFrom), first + kExpTz);
  EXPECT_EQ(Value(kOptExpTo), last + kExpTz);
  // A USB disk hides "Erase Disc" and shows "Finalize Disc".
  Choose(0);
  EXPECT_STREQ(MENU_ExportRequest()->DevInfo.dev_path, "/dev/sda");
  EXPECT_TRUE(Hidden(kOptExpErase));
  EXPECT_FALSE(Hidden(kOptExpFinalize));
  EXPECT_STREQ(MENU_ExportDeviceList()->items[0].text[2], "Yes");

  // Back from a message or the list: the choices stay.
  Set(kOptExpFrom, first + kExpTz + 77);
  Call(kOptVideoExport, kOptEvEnter);
  EXPECT_STREQ(MENU_ExportRequest()->DevInfo.dev_path, "/dev/sda");
  EXPECT_EQ(Value(kOptExpFrom), first + kExpTz + 77);
  // A rescan keeps the chosen device marked.
  Call(kOptExpDevice, kOptEvEnter);
  EXPECT_EQ(MENU_ExportDeviceList()->items[0].value[2], 1);

  // From the main menu: cleared.
  Call(kOptVideoExport, kOptEvLeave);
  Call(kOptVideoExport, kOptEvEnter);
  EXPECT_EQ(MENU_ExportRequest()->DevInfo.dev_path[0], '\0');
  EXPECT_EQ(Value(kOptExpFrom), first + kExpTz);
  EXPECT_TRUE(Hidden(kOptExpErase));
  EXPECT_TRUE(Hidden(kOptExpFinalize));

  // An optical drive shows both disc items.
  s_.devs = {Drive("/dev/scd0", "/dev/sg1")};
  Choose(0);
  EXPECT_FALSE(Hidden(kOptExpErase));
  EXPECT_FALSE(Hidden(kOptExpFinalize));
  EXPECT_STREQ(MENU_ExportDeviceList()->items[0].text[1], "   3072MB");
}

TEST_F(export_page, DeviceList) {
  // 33 sticks: only the first 32 are looked at.
  for (int i = 0; i < 33; ++i) s_.devs.push_back(Stick("/dev/sdb", "/dev/sg2", 1ull << 30));
  // 200000 MB is 195.3 GB and is shown as "195GB", cut to whole units; the next stick's 500 MB
  // stays in megabytes.
  s_.devs[0] = Stick("/dev/sda", "/dev/sg0", 200000ull << 20);
  s_.devs[1] = Stick("/dev/sdc", "/dev/sg3", 500ull << 20);
  s_.devs[2] = Stick("/dev/sdd", "/dev/sg4", 1ull << 30, "TRANSCEND DOM032M-X");
  s_.devs[3] = Stick("/dev/sde", "/dev/sg5", 1ull << 30);
  s_.devs[3].host_type = kHostTypeAta;
  Open();
  Call(kOptExpDevice, kOptEvEnter);
  const ListDesc* l = MENU_ExportDeviceList();
  ASSERT_EQ(sd_->curr_list, l);
  ASSERT_EQ(l->count, 30);  // 32 looked at, the module and the ATA disk left out
  EXPECT_STREQ(l->items[0].text[1], "    195GB");
  EXPECT_STREQ(l->items[1].text[1], "    500MB");
  EXPECT_STREQ(l->items[2].text[0], "USB DISK");
  // A row remembers its device's index in the scan. Devices 0 and 1 fill rows 0 and 1, devices 2
  // and 3 are left out, so row 2 holds index 4.
  EXPECT_EQ(l->items[2].value[1], 4);
  EXPECT_STREQ(l->header[0], "Device Name");
}

TEST_F(export_page, EventListPagesAndMarks) {
  const int32_t first = kExpNow - 86400;
  Record(first, kExpNow - 60);
  Events(first + 100, 250);
  Open();
  Call(kOptSelectEvents, kOptEvEnter);
  ListDesc* l = MENU_ExportEventList();
  ASSERT_EQ(sd_->curr_list, l);
  ASSERT_EQ(l->count, 120);
  EXPECT_EQ(l->page_pos, 1);
  EXPECT_NE(l->paged, 0);
  // Row 0 is the newest event. The 250 events are a minute apart, so the last has index 249 and
  // lies 60 * 249 seconds after the first.
  EXPECT_EQ(l->items[0].value[0], first + 100 + 60 * 249 + kExpTz);
  // Pages of 120, 120 and 10, newest first, and back again.
  const struct {
    // Request 1 asks for older events and 0 for newer ones. Position 1 is the newest page, 0 one
    // in between and 2 the oldest. From 249, a page of 120 leads to 129, the next to 9, and
    // indexes 9 to 0 make the last 10 rows.
    int req, count, pos;
    int32_t newest;  // index of the page's first event
  } pages[] = {{1, 120, 0, 129}, {1, 10, 2, 9}, {0, 120, 0, 129}, {0, 120, 1, 249}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.newest);
    l->page_req = p.req;
    Call(kOptSelectEvents, kOptEvListPage);
    ASSERT_EQ(l->count, p.count);
    EXPECT_EQ(l->page_pos, p.pos);
    EXPECT_EQ(l->items[0].value[0], first + 100 + 60 * p.newest + kExpTz);
  }
  // Before the newest there is nothing: the forward search fills the page.
  l->page_req = 0;
  Call(kOptSelectEvents, kOptEvListPage);
  EXPECT_EQ(l->count, 120);
  EXPECT_EQ(l->page_pos, 2);

  // Marking: 120 at most, none twice.
  l->page_req = 1;
  // Entering again brings back the newest page, whatever page was showing before.
  Call(kOptSelectEvents, kOptEvEnter);
  for (int r = 0; r < 120; ++r) {
    l->sel = r;
    EXPECT_EQ(Call(kOptSelectEvents, kOptEvListConfirm), 1);
  }
  EXPECT_EQ(MENU_ExportChosenCount(), 120);
  // Turns to a page of unmarked events. Confirming a row there would be mark 121, which is
  // refused: the row stays "No" and the count stays 120.
  Call(kOptSelectEvents, kOptEvListPage);
  l->sel = 0;
  Call(kOptSelectEvents, kOptEvListConfirm);
  EXPECT_EQ(l->items[0].value[3], 0);
  EXPECT_STREQ(l->items[0].text[3], "No");
  EXPECT_EQ(MENU_ExportChosenCount(), 120);
  // Unmarking one and marking it again, in place (brand 254), with the row
  // already showing Yes: counted once.
  Call(kOptSelectEvents, kOptEvEnter);
  // The mark is still there after the list was left for another page and entered again.
  EXPECT_EQ(l->items[5].value[3], 1);
  l->sel = 5;
  Call(kOptSelectEvents, kOptEvListConfirm);
  EXPECT_EQ(MENU_ExportChosenCount(), 119);
  sd_->brand_id = 0xFE;
  // Sets the row to Yes before the confirm, as an in-place edit does. The first confirm brings the
  // count from 119 to 120 and the second changes nothing.
  l->items[5].value[3] = 1;
  Call(kOptSelectEvents, kOptEvListConfirm);
  Call(kOptSelectEvents, kOptEvListConfirm);
  EXPECT_EQ(MENU_ExportChosenCount(), 120);
  // Changing the channels drops them.
  Call(kOptExpChannels, kOptEvChanged);
  EXPECT_EQ(MENU_ExportChosenCount(), 0);
}

TEST_F(export_page, Refusals) {
  const int32_t first = kExpNow - 3600, last = kExpNow - 60;
  Record(first, last);
  FrontEndOwns();
  struct Case {
    const char* what;
    // An index into MsgTable[0]; 43 also marks the one case in which no device is chosen.
    int msg;  // the refusal's first words
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no device", 43, [this] { s_.devs.clear(); }},
      {"no disc", 45, [this] {
         s_.devs = {Drive("/dev/scd0", "/dev/sg1")};
         Choose(0);
         // Set after Choose, so the drive is picked while its disc can be read and the failure is
         // met by Begin.
         s_.disc_rc = -129;
       }},
      {"no channel", 46, [this] {
         Set(kOptExpFormat, kExpFormatDvr);
         Call(kOptExpFormat, kOptEvApply);
         EXPECT_TRUE(Hidden(kOptExpChannels));
         // Hiding the channel item is not enough for this refusal; the four channel values must be
         // off and the page told of the change.
         for (int i = 0; i < 4; ++i) Rec(kOptExpChannels)->v.arg_vec[i] = 0;
         Call(kOptExpChannels, kOptEvChanged);
       }},
      {"size zero", 48, [this] { s_.est = 0; }},
      {"too large, events", 47, [this] {
         s_.over = 1;
         Set(kOptExpDataType, 1);
       }},
      {"too large, a range", 75, [this] {
         s_.over = 1;
         // Half an hour before now, which the page is expected to take over as the new end of the
         // span.
         s_.e_real = kExpNow - 1800;
         Set(kOptExpDataType, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned in place, so g_s stays valid. With the default estimate and a good stick, a case is
    // refused for the one reason it arranges.
    s_ = Script{};
    s_.devs = {Stick("/dev/sda", "/dev/sg0", 8ull << 30)};
    // Without this, the format and the empty channel choice of an earlier case would carry over
    // into the next.
    Call(kOptVideoExport, kOptEvLeave);
    Open();
    if (c.msg != 43) Choose(0);
    c.arrange();
    sent_.clear();
    EXPECT_EQ(Begin(), 99);
    ASSERT_FALSE(sent_.empty());
    const std::string want = MsgTable[0][c.msg];
    // Compares just the beginning, so text that the box adds or fills in later does not matter.
    EXPECT_EQ(sent_.back().text.substr(0, 30), want.substr(0, 30));
    EXPECT_EQ(sent_.back().colour, 2);
    EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_AnyKeyReturn);
    EXPECT_EQ(s_.started, 0);
    EXPECT_EQ(Value(kOptExpBegin), 0);
    // No list file is left behind.
    int left = 0;
    for (const auto& e : std::filesystem::directory_iterator(root_.path())) {
      const std::string name = e.path().filename().string();
      // rfind with position 0 can match only at the start of the name, so this tests for a prefix.
      left += name.rfind("NORMAL_", 0) == 0 || name.rfind("EVENT_", 0) == 0;
    }
    EXPECT_EQ(left, 0);
  }
  // The recommended range went into the span as shown.
  EXPECT_EQ(Value(kOptExpFrom), first + kExpTz);
  EXPECT_EQ(Value(kOptExpTo), kExpNow - 1800 + kExpTz);
}

TEST_F(export_page, JobProgressAndResult) {
  Record(kExpNow - 3600, kExpNow - 60);
  FrontEndOwns();
  // With 32 channels the full mask takes the whole word, 0xFFFFFFFF, the edge at which a 32-bit 1
  // << count would no longer work.
  sd_->total_chnr = 32;
  s_.devs = {Stick("/dev/sda", "/dev/sg0", 8ull << 30)};
  struct Case {
    const char* what;
    uint64_t est;
    std::vector<std::pair<int, int>> stages;
    bool stuck;
    int result;
    std::vector<std::string> boxes;  // shown in this order
  };
  // A job at 100 percent shows 99 while it is still running. 5 MB plus one byte shows as 5MB, so
  // the size is cut and not rounded up. The stuck case has result 0 and must fail all the same,
  // because the stall decides.
  const Case cases[] = {
      {"small", 1ull << 20, {{1, 0}, {2, 50}, {4, 100}}, false, 0,
       {"Estimated Size = 1MB", "File Collecting\n 50%", "Video Exporting\n 99%", "Export ok!"}},
      {"large", (5ull << 20) + 1, {{1, 0}, {3, 10}}, false, 9,
       {"Estimated Size = 5MB", "Signature\n 10%", "Export failed!\nUnknown error!"}},
      {"stuck", 1ull << 20, {}, true, 0, {"Video Exporting\n 40%", "Export failed!\nUnknown error!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept aside because the new Script would lose the device list.
    const std::vector<tDevInfo> devs = s_.devs;
    s_ = Script{};
    s_.devs = devs;
    s_.est = c.est;
    s_.stages = c.stages;
    s_.stuck = c.stuck;
    s_.result = c.result;
    Call(kOptVideoExport, kOptEvLeave);
    Open();
    Choose(0);
    sent_.clear();
    const int64_t t0 = CLK_MonoMs();
    EXPECT_EQ(Begin(), 99);
    EXPECT_EQ(s_.started, 1);
    EXPECT_EQ(s_.mask, 0xFFFFFFFFu);
    // Counts the expected boxes found so far. Other boxes may come between them, but a wrong order
    // leaves the count short.
    size_t at = 0;
    for (const std::string& b : Boxes())
      if (at < c.boxes.size() && b.find(c.boxes[at]) == 0) ++at;
    EXPECT_EQ(at, c.boxes.size()) << testing::PrintToString(Boxes());
    // Off while the job runs, on after it.
    ASSERT_FALSE(s_.watchdog.empty());
    for (int w : s_.watchdog) EXPECT_EQ(w, 0);
    EXPECT_EQ(SoftWatchdogState(), 1);
    if (c.stuck) {
      EXPECT_GE(CLK_MonoMs() - t0, int64_t{kExportStallSeconds} * 1000);
    }
    // Once a job has started, the page leaves its list files in place, so they are removed before
    // the next case.
    for (const std::string& f : s_.lists) std::filesystem::remove(f);
  }
}

}  // namespace
