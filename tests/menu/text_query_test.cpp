// The "Text Query Page": its items, the query record, the hits of a
// scripted POS database on two disks (strict times, newest first, pages of
// 120 that wrap), the row limit, a busy database, the mount table and the
// exception column.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "core/playback.h"
#include "hal/root_path.h"
#include "menu/callback_search.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "menu/text_query_page.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "store/store_builder.h"
#include "ui/gui_presence.h"
#include "ui/live_ops.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/opt_index.h"
#include "ui/osd_fixture.h"
#include "ui/state_table.h"

namespace {

// Runs the callbacks of the text query items against a scripted POS database and checks the record
// handed to the search, the hits kept from it and the pages of the list. The replaced operations
// log each open and close in g_db and serve the rows of the disk opened last. Entering the list
// goes through the mounted disks in turn, merges their rows and hands the database back. A fake
// clock that advances by itself gives fixed times and lets waits run out.
constexpr int32_t kTqNow = 1700000000;
// The items and the list hold local time, while the query record, the database rows and playback
// use times without this offset. That is why it is added to some expected values below and not to
// others.
constexpr int32_t kTqTz = 3600;  // zone index 27
// Times of the two recordings put in the store. They are the default From and To of the query, and
// a hit must lie strictly between them to be listed.
constexpr int32_t kTqFirst = kTqNow - 86400, kTqLast = kTqNow - 60;

// The scripted database: rows (event, channel, time) per mount point.
struct PosDb {
  std::map<std::string, std::vector<std::vector<std::string>>> rows;
  std::string open;  // the disk opened for a search
  std::vector<std::string> calls;
  tPosSearchCond cond{};
  bool searching = false;
  bool writing = false;
  // Goes up with each search and down with each free, so 0 at the end means that every table was
  // given back, also on the paths that fail.
  int tables = 0;  // result tables not yet freed
  int started_at = -1;
};
PosDb g_db;

// Builds one flat array of strings, three to a row, with the column names first: cell c of row i
// is at (i + 1) * 3 + c, so two hits make nine strings. The row count leaves the heads out. The
// condition is only recorded and filters nothing, so rows outside the time range do reach the
// page.
int db_search(char*** table, int* rows, int* cols, const tPosSearchCond* cond, int) {
  g_db.cond = *cond;
  const auto& r = g_db.rows[g_db.open];
  auto* t = new char*[(r.size() + 1) * 3];
  const char* head[] = {"event", "channel", "dvr_time"};
  for (int c = 0; c < 3; ++c) t[c] = strdup(head[c]);
  for (size_t i = 0; i < r.size(); ++i)
    for (int c = 0; c < 3; ++c) t[(i + 1) * 3 + c] = strdup(r[i][static_cast<size_t>(c)].c_str());
  *table = t;
  *rows = static_cast<int>(r.size());
  *cols = 3;
  ++g_db.tables;
  return 0;
}
// The table does not carry its size, so it is worked out again from the rows of the open disk. It
// must therefore be freed before another disk is opened or the rows change. The strings come from
// strdup and go with free; the array comes from new[] and goes with delete[].
void db_free(char** t) {
  if (!t) return;
  // Every table this script hands out has three columns.
  size_t n = 3;
  for (const auto& [mp, r] : g_db.rows)
    if (mp == g_db.open) n = (r.size() + 1) * 3;
  for (size_t i = 0; i < n; ++i) free(t[i]);
  delete[] t;
  --g_db.tables;
}

class text_query : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    CLK_FakeEnable({kTqNow, 0});
    CLK_FakeAutoAdvance(true);
    saved_brand_ = sd_->brand_id;
    // The brand changes the text of the exception column, so the tests start from 0 and set
    // another one where they need it.
    sd_->brand_id = 0;
    pCfg->raw[kCfgTimeZoneIndex] = 27;
    pCfg->raw[kCfgPos] = 1;
    wr_be16(pCfg->raw, kCfgLifetime, 0);
    // Clears old entries before the new tree is registered, so that no option points into a tree
    // that was freed.
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    MENU_InstallOps();
    g_db = PosDb{};
    tMenuPosOps* pos = MENU_PosOps();
    // With use_current set the call is logged as "reopen" and the chosen disk stays as it is;
    // otherwise the mount point becomes the one whose rows the next search returns.
    pos->POS_OpenDB = [](int use_current, const char* mp) {
      g_db.calls.push_back(use_current ? "reopen" : std::string("open ") + mp);
      if (!use_current) g_db.open = mp;
      return 0;
    };
    pos->POS_CloseDB = [] { return g_db.calls.push_back("close"), 0; };
    pos->POS_IsDbSearching = [] { return g_db.searching ? 1 : 0; };
    pos->POS_SetDbSearching = [](int on) { g_db.searching = on != 0; };
    pos->POS_IsDbWriting = [] { return g_db.writing ? 1 : 0; };
    pos->POS_SearchDB = db_search;
    pos->POS_FreeTable = db_free;
    // Only the start command is noted, with the time it was asked to play from.
    MENU_PlayOps()->Playback_IssueCommand = [](const char*, int cmd, int, int value, const int*, int) {
      if (cmd == kPbCmdStart) g_db.started_at = value;
      return 0;
    };
    UI_LiveOps()->platform_split_disp = [](StateDesc*, int) { return 0; };
    MonDesc& m = sd_->mon[0];
    for (int i = 0; i < 4; ++i) m.ch_order[i] = static_cast<uint8_t>(i);
    m.ch_list[0] = &m.ch_order[0];
    m.cur_state = &StateFunc_ListMenu;
    m.cur_node = Rec(kOptPosList);
    store_.AddFile(0, 1, storetest::Frames(kTqFirst, 1));
    store_.AddFile(0, 2, storetest::Frames(kTqLast, 1));
    store_.BuildList();
    Mounts("/dev/sda1 /ext_000 ext3 rw 0 0\n/dev/sdb1 /ext_001 ext3 rw 0 0\n");
  }
  void TearDown() override {
    MENU_PosFree();
    store_.FreeList();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    // The option array points into the tree, so its entries are cleared as soon as the tree is
    // freed.
    FreeMenu(tree_);
    for (OptDesc*& o : OptArray) o = nullptr;
    MENU_ResetPosOps();
    MENU_ResetPlayOps();
    UI_ResetLiveOps();
    sd_->brand_id = saved_brand_;
    pCfg->raw[kCfgPos] = 0;
    for (MonDesc& m : sd_->mon) m.cur_state = m.prev_state = nullptr, m.ch_list[0] = nullptr;
    CLK_FakeDisable();
    OsdFixture::TearDown();
  }
  static void Mounts(const std::string& text) {
    FILE* f = ROOT_Fopen("/proc/mounts", "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }
  OptDesc* Rec(int id) { return MENU_Rec(id); }
  int32_t Call(int id, int event) { return OptCall(Rec(id), 0, event, sd_, 0); }
  // n hits on a disk, one a minute back from the last recording.
  static void Hits(const std::string& mp, int n, int32_t newest, int event = 0) {
    for (int i = 0; i < n; ++i)
      g_db.rows[mp].push_back({std::to_string(event), "2", std::to_string(newest - 60 * i)});
  }
  ListDesc* List() { return MENU_PosList(); }

  storetest::Store store_;
  OptDesc* tree_ = nullptr;
  uint32_t saved_brand_ = 0;
};

TEST_F(text_query, ItemsShowWithTheirModes) {
  struct Case {
    int item, value;
    std::vector<int> shown, hidden;
  };
  // Text mode 1 needs one word, 2 and 3 need two, and 4 needs none. The value item works alike: 3
  // shows one field and 5 shows both. Each row checks hidden fields as well as shown ones, because
  // a field left over from the row before has to disappear.
  const Case cases[] = {
      {kOptPosByText, 0, {}, {kOptPosItem1, kOptPosItem2}},
      {kOptPosByText, 1, {kOptPosItem1}, {kOptPosItem2}},
      {kOptPosByText, 2, {kOptPosItem1, kOptPosItem2}, {}},
      {kOptPosByText, 3, {kOptPosItem1, kOptPosItem2}, {}},
      {kOptPosByText, 4, {}, {kOptPosItem1, kOptPosItem2}},
      {kOptPosByValue, 0, {}, {kOptPosValue1, kOptPosValue2}},
      {kOptPosByValue, 3, {kOptPosValue1}, {kOptPosValue2}},
      {kOptPosByValue, 5, {kOptPosValue1, kOptPosValue2}, {}},
      {kOptPosByTime, 1, {kOptPosFrom, kOptPosTo}, {}},
      {kOptPosByTime, 0, {}, {kOptPosFrom, kOptPosTo}},
  };
  for (const Case& c : cases) {
    Rec(c.item)->v.arg_vec[0] = c.value;
    EXPECT_EQ(Call(c.item, kOptEvApply), 1);
    for (int id : c.shown) EXPECT_EQ(Rec(id)->vis_hidden, 0u) << c.item << "=" << c.value << " " << id;
    for (int id : c.hidden) EXPECT_EQ(Rec(id)->vis_hidden, 1u) << c.item << "=" << c.value << " " << id;
  }
}

TEST_F(text_query, EntryResetsAndTheQueryRecordHoldsTheItems) {
  // The items are changed first so that the reset on entering the page can be seen.
  Rec(kOptPosByText)->v.arg_vec[0] = 2;
  Rec(kOptPosChannel)->v.arg_vec[0] = 5;
  Call(kOptPosByText, kOptEvApply);
  // A lambda without captures can reach only a static, and a static keeps its value between runs,
  // hence the separate reset to 0. The sum is 1 only if the flag was set once with 1.
  static int reloads;
  reloads = 0;
  MENU_PosOps()->POS_SetReloadFlag = [](int v) { return reloads += v, 1; };
  EXPECT_EQ(Call(kOptTextQuery, kOptEvEnter), 2);
  EXPECT_EQ(reloads, 1);
  for (int id : {kOptPosByText, kOptPosByValue, kOptPosByTime, kOptPosChannel}) EXPECT_EQ(Rec(id)->v.arg_vec[0], 0);
  for (int id : {kOptPosItem1, kOptPosItem2, kOptPosValue1, kOptPosValue2, kOptPosFrom, kOptPosTo})
    EXPECT_EQ(Rec(id)->vis_hidden, 1u) << id;
  EXPECT_EQ(Rec(kOptTextQuery)->p.cursor, Rec(kOptPosByText));
  EXPECT_EQ(Rec(kOptPosFrom)->v.arg_vec[0], kTqFirst + kTqTz);
  EXPECT_EQ(Rec(kOptPosTo)->v.arg_vec[0], kTqLast + kTqTz);

  // Every field at its place in the 108 bytes the search is handed.
  const int32_t modes[] = {3, 4, 1, 7};
  const int ids[] = {kOptPosByText, kOptPosByValue, kOptPosByTime, kOptPosChannel};
  for (int i = 0; i < 4; ++i) Rec(ids[i])->v.arg_vec[0] = modes[i];
  const std::pair<int, const char*> texts[] = {
      {kOptPosItem1, "COFFEE"}, {kOptPosItem2, "TEA"}, {kOptPosValue1, "1.50"}, {kOptPosValue2, "99"}};
  for (const auto& [id, t] : texts) strcpy(Rec(id)->v.optlist, t);
  // The items are given local time; the record must hold the same moments without the offset, so
  // start comes out as kTqNow - 7200.
  Rec(kOptPosFrom)->v.arg_vec[0] = kTqNow - 7200 + kTqTz;
  Rec(kOptPosTo)->v.arg_vec[0] = kTqNow + kTqTz;
  Hits("/ext_000", 1, kTqNow - 100);
  EXPECT_EQ(Call(kOptPosList, kOptEvEnter), 2);
  // The layout is four mode bytes, four texts of 24 bytes at 4, 28, 52 and 76, and two 32-bit
  // times at 100 and 104: 4 + 96 + 8 = 108. The check on sizeof stops the build if the structure
  // grows or gains padding.
  uint8_t raw[108];
  static_assert(sizeof raw == sizeof g_db.cond);
  memcpy(raw, &g_db.cond, sizeof raw);
  EXPECT_EQ(raw[0], 3);
  EXPECT_EQ(raw[1], 4);
  EXPECT_EQ(raw[2], 1);
  EXPECT_EQ(raw[3], 7);
  EXPECT_STREQ(reinterpret_cast<const char*>(raw + 4), "COFFEE");
  EXPECT_STREQ(reinterpret_cast<const char*>(raw + 28), "TEA");
  EXPECT_STREQ(reinterpret_cast<const char*>(raw + 52), "1.50");
  EXPECT_STREQ(reinterpret_cast<const char*>(raw + 76), "99");
  int32_t start = 0, end = 0;
  memcpy(&start, raw + 100, 4);
  memcpy(&end, raw + 104, 4);
  EXPECT_EQ(start, kTqNow - 7200);
  EXPECT_EQ(end, kTqNow);
}

TEST_F(text_query, HitsOfTwoDisksInPagesThatWrap) {
  // 121 hits on two disks, plus the first and last recorded times, which
  // are not listed.
  Hits("/ext_000", 60, kTqNow - 120);
  // 60 + 61 hits are one more than a page holds. The two disks start 30 s apart and step by a
  // minute, so their times alternate and the page has to sort them together, not just join the two
  // results.
  Hits("/ext_001", 61, kTqNow - 150);
  g_db.rows["/ext_000"].push_back({"0", "1", std::to_string(kTqFirst)});
  g_db.rows["/ext_001"].push_back({"0", "1", std::to_string(kTqLast)});
  ASSERT_EQ(Call(kOptPosList, kOptEvEnter), 2);
  // The first close takes the database from the text thread, each disk is then opened and closed
  // in turn, and the last call gives the thread its database back.
  EXPECT_EQ(g_db.calls, (std::vector<std::string>{"close", "open /ext_000", "close", "open /ext_001", "close",
                                                 "reopen"}));
  EXPECT_FALSE(g_db.searching);
  EXPECT_EQ(g_db.tables, 0);
  ListDesc* l = List();
  EXPECT_EQ(sd_->curr_list, l);
  ASSERT_EQ(MENU_PosHits().size(), 121u);
  ASSERT_EQ(l->count, 120);
  EXPECT_EQ(l->paged, 1);
  EXPECT_EQ(l->page_pos, 1);
  for (int i = 1; i < l->count; ++i) ASSERT_GE(l->items[i - 1].value[0], l->items[i].value[0]) << i;
  EXPECT_EQ(l->items[0].value[0], kTqNow - 120 + kTqTz);
  EXPECT_EQ(l->items[0].value[1], 2);
  EXPECT_STREQ(l->items[0].text[2], "-----");

  struct Step {
    int dir, count, mark;
  };
  // Next to the last page, next again wraps to the first; previous from the
  // first wraps to the last.
  const Step steps[] = {{1, 1, 2}, {1, 120, 1}, {0, 1, 2}, {0, 120, 1}};
  // Row 119 is the last of a full page and does not exist on the last page, which holds a single
  // row. The selection must be pulled back inside the list on each change.
  l->sel = 119;
  for (const Step& s : steps) {
    l->page_req = s.dir;
    EXPECT_EQ(Call(kOptPosList, kOptEvListPage), 2);
    EXPECT_EQ(l->count, s.count);
    EXPECT_EQ(l->page_pos, s.mark);
    EXPECT_LT(l->sel, l->count);
  }
  EXPECT_EQ(l->items[0].value[2], 0);

  // Leaving the list frees the hits.
  Call(kOptPosList, kOptEvLeave);
  EXPECT_TRUE(MENU_PosHits().empty());
}

TEST_F(text_query, ExceptionColumnAndPlayingAHit) {
  // Rules count from 1 while their groups are stored from 0, so rule 1 is written at offset 0. The
  // terminator is copied too, so nothing of an older name remains.
  auto name = [](int rule, const char* text) {
    memcpy(pCfg->raw + kCfgPos + kPosRuleName + kPosGroupSize * (rule - 1), text, strlen(text) + 1);
  };
  name(1, "Void");
  name(2, "Discount");  // 8 characters: cut
  Hits("/ext_000", 1, kTqNow - 100, 1);
  Hits("/ext_000", 1, kTqNow - 200, 2);
  Hits("/ext_000", 1, kTqNow - 300, 200);  // no such rule
  // A row that is no number is passed over.
  g_db.rows["/ext_000"].push_back({"1", "x", std::to_string(kTqNow - 400)});
  Rec(kOptPosByText)->v.arg_vec[0] = 4;
  ASSERT_EQ(Call(kOptPosList, kOptEvEnter), 2);
  EXPECT_EQ(g_db.cond.text_mode, 4);
  ListDesc* l = List();
  // Four rows went in; the one with channel "x" is left out. A rule with a name shows it, cut to
  // four letters and three dots when it is too long, and event 200, which has no rule, shows its
  // number.
  ASSERT_EQ(l->count, 3);
  EXPECT_STREQ(l->items[0].text[2], "Void");
  EXPECT_STREQ(l->items[1].text[2], "Disc...");
  EXPECT_STREQ(l->items[2].text[2], "200");
  sd_->brand_id = 14;
  ASSERT_EQ(Call(kOptPosList, kOptEvEnter), 2);
  EXPECT_STREQ(l->items[0].text[2], "POS");

  // The hit plays from 3 s before it in the preview.
  l->sel = 1;
  EXPECT_EQ(Call(kOptPosList, kOptEvListConfirm), 99);
  // Row 1 is the hit at kTqNow - 200, so playback starts at kTqNow - 203, without the zone offset
  // the list shows. The remembered hit keeps its own time, not the earlier start.
  EXPECT_EQ(g_db.started_at, kTqNow - 200 - 3);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Preview);
  EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_ListMenu);
  EXPECT_EQ(MENU_SearchHit()->time, kTqNow - 200);
}

// ESC in a hit's preview takes the POS overlay down, and has the front
// end, where it owns the monitor, clear the overlay it draws.
TEST_F(text_query, EscFromAHitsPreviewTakesTheOverlayDown) {
  static std::vector<std::string> pos_calls;
  tMenuPosOps* pos = MENU_PosOps();
  pos->POS_HideOSD = [] { pos_calls.push_back("hide"); };
  pos->POS_ShowOSD = [] { pos_calls.push_back("show"); };
  pos->POS_DrawOSD = [](int mon, int ch, const char* text, int clear) {
    pos_calls.push_back("draw " + std::to_string(mon) + " " + std::to_string(ch) + (text ? " text" : "") +
                        (clear ? " clear" : ""));
    return 0;
  };
  UI_GuiLinkOps()->IPC_IsConnected = [](tIPC*, int) { return 1; };
  UI_GuiLinkOps()->IPC_SendShowMessage = [](tIPC*, const char*, int, int, int, int) { return 0; };
  UI_GuiLinkOps()->IPC_SendDisplayUpdate = [](tIPC*, int, int) { return 0; };
  const struct {
    bool front_end;
    std::vector<std::string> calls;
  } cases[] = {{false, {"hide"}}, {true, {"hide", "draw 0 1 clear"}}};
  tIPC link{};
  const uint32_t flags = rd_be32(pCfg->raw, kCfgSysFlags);
  Hits("/ext_000", 1, kTqNow - 100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.front_end);
    MonDesc& m = sd_->mon[0];
    m.ipc = c.front_end ? &link : nullptr;
    // The front end owns the monitor only with both a link and flag 0x2000, so the two are set and
    // cleared together.
    wr_be32(pCfg->raw, kCfgSysFlags, c.front_end ? flags | 0x2000 : flags & ~0x2000u);
    m.cur_state = &StateFunc_ListMenu;
    m.cur_node = Rec(kOptPosList);
    ASSERT_EQ(Call(kOptPosList, kOptEvEnter), 2);
    List()->sel = 0;
    ASSERT_EQ(Call(kOptPosList, kOptEvListConfirm), 99);
    ASSERT_EQ(m.cur_state.load(), &StateFunc_Preview);
    // Drops whatever the way into the preview logged, leaving only the calls made by ESC.
    pos_calls.clear();
    const Keymap idle = RELEASE_KEYMAP;
    Keymap esc = idle;
    // Keys are active low: clearing the ESC bit in one map while the other stays idle makes a
    // fresh key press.
    esc.w0 &= ~kKeyEsc;
    EXPECT_EQ(Routine_Preview(KM_ToU64(esc), KM_ToU64(idle), 0, sd_), kStateRedrawAll);
    EXPECT_EQ(pos_calls, c.calls);
    EXPECT_EQ(m.cur_state.load(), &StateFunc_ListMenu);
  }
  sd_->mon[0].ipc = nullptr;
  wr_be32(pCfg->raw, kCfgSysFlags, flags);
  UI_ResetGuiLinkOps();
}

TEST_F(text_query, RowLimitAndBusyDatabase) {
  // One disk at the row limit: no list, the database back with the text thread.
  Hits("/ext_000", 1, kTqNow - 100);
  // Exactly the limit already counts as too many. The hit found on the first disk is dropped as
  // well, so the list becomes current but stays empty, and the database is still handed back.
  Hits("/ext_001", kPosSearchRowLimit, kTqNow - 100);
  sd_->curr_list = nullptr;
  EXPECT_EQ(Call(kOptPosList, kOptEvEnter), 99);
  EXPECT_EQ(sd_->curr_list, List());
  EXPECT_EQ(List()->count, 0);
  EXPECT_EQ(g_db.calls.back(), "reopen");
  EXPECT_FALSE(g_db.searching);
  EXPECT_EQ(g_db.tables, 0);

  // A search already running elsewhere.
  g_db.rows.clear();
  Hits("/ext_000", 1, kTqNow - 100);
  // The mark belongs to another search, so the page has to give up before it touches the database:
  // no close and no open is logged.
  g_db.searching = true;
  g_db.calls.clear();
  EXPECT_EQ(Call(kOptPosList, kOptEvEnter), 99);
  EXPECT_EQ(List()->count, 0);
  EXPECT_TRUE(g_db.calls.empty());

  // A write that never ends: busy after the limit, the mark given back.
  g_db.searching = false;
  // Here the page takes the search mark itself, waits for the writer until the limit and then
  // gives up. It must clear the mark, or later searches would find the database busy for good.
  g_db.writing = true;
  const int64_t t0 = CLK_MonoMs();
  EXPECT_EQ(Call(kOptPosList, kOptEvEnter), 99);
  EXPECT_GE(CLK_MonoMs() - t0, kPosWriteWaitMs);
  EXPECT_EQ(List()->count, 0);
  EXPECT_FALSE(g_db.searching);
  EXPECT_TRUE(g_db.calls.empty());
}

TEST_F(text_query, MountTableReadWhole) {
  // Makes a device name of 60 characters: 16 for the server part and 44 letters. A long first
  // field must not spoil the mount point after it.
  const std::string nfs = "server.example:/" + std::string(60 - 16, 'n');
  Mounts("rootfs / rootfs rw 0 0\n" + nfs + " /ext_002 nfs rw,addr=127.0.0.1 0 0\n" +
         "/dev/sdc1 /mnt/ext_001\\040copy ext3 rw 0 0\n/dev/sdd1 /ext_1 ext3 rw 0 0\n");
  // The table writes a space as the octal code 040 after a backslash, and the page has to turn it
  // back. "/ext_1" and the root entry are passed over, while "ext_001" is accepted further down a
  // path and with text after it.
  EXPECT_EQ(MENU_PosMountPoints(), (std::vector<std::string>{"/ext_002", "/mnt/ext_001 copy"}));
  // The rows are stored under the name with a real space, so the hit is found only if the database
  // is opened with the decoded path.
  Hits("/mnt/ext_001 copy", 1, kTqNow - 100);
  ASSERT_EQ(Call(kOptPosList, kOptEvEnter), 2);
  EXPECT_EQ(List()->count, 1);
}

}  // namespace
