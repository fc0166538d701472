// The menu texts and records as data: the generator's checks and codings
// on small source sets, and the records as the recorder links them (every
// record registered once, found by its English label and by its id).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/menu_opt_index.h"
#include "common/menu_options.h"
#include "common/syslog_text.h"
#include "common/system_log.h"
#include "menu/menu_records.h"
#include "test_util.h"
#include "ui/menu_tables.h"
#include "ui/msg_box.h"
#include "ui/opt_args.h"

namespace {

const std::string kScript = std::string(DVR_SOURCE_DIR) + "/scripts/gen_msg_table.py";

// A small source set: every message, two labels, a page and an item of
// three options of 8 cells, a shared table of two texts in 4 cells.
struct Sources {
  std::string english_extra = "";
  std::string tables = "g_Yes block 4 yes_no\ng_Unit list 0 unit\n";
  std::string translated = "";   // messages_de.txt
  std::string chinese = "";      // messages_zh.txt
  std::string records = "id=0 parent=- kind=menu desc=1 label=Root\n"
                        "id=7 parent=0 kind=value type=STR callback=Callback_Test min=0 max=1 last=2 width=8 "
                        "options=One|Two|Three label=Item\n";
};

struct Generated {
  testutil::RunResult run;
  std::string messages, records, cjk, tables;
};

Generated Generate(const Sources& s) {
  testutil::TempDir dir;
  std::string en;
  for (int k = 0; k < kMsgCount; ++k) en += std::to_string(k) + "\t" + (k == 5 ? "Found %d of %s" : "m" + std::to_string(k)) + "\n";
  en += "label:Root\tRoot\nlabel:Item\tItem\nopt:One\tOne\nopt:Two\tTwo\nopt:Three\tThree\n";
  en += "table:yes_no.0\tNo\ntable:yes_no.1\tYes\ntable:unit.0\tSec\n" + s.english_extra;
  testutil::WriteFile(dir / "text/tables.txt", s.tables);
  testutil::WriteFile(dir / "text/messages_en.txt", en);
  if (!s.translated.empty()) testutil::WriteFile(dir / "text/messages_de.txt", s.translated);
  if (!s.chinese.empty()) testutil::WriteFile(dir / "text/messages_zh.txt", s.chinese);
  testutil::WriteFile(dir / "records/page.txt", s.records);
  testutil::WriteFile(dir / "src/menu/callbacks.h", "int32_t Callback_Test(int mon, int event);\n");
  Generated g;
  g.run = testutil::Run({"/usr/bin/python3", kScript, "--text", dir / "text", "--msg-out", dir / "msg.cpp",
                         "--records", dir / "records/page.txt", "--callbacks", dir / "src/menu/callbacks.h",
                         "--records-out", dir / "rec.cpp", "--cjk-out", dir / "cjk.txt", "--tables-out",
                         dir / "tables.cpp"});
  g.messages = testutil::ReadFile(dir / "msg.cpp");
  g.records = testutil::ReadFile(dir / "rec.cpp");
  g.cjk = testutil::ReadFile(dir / "cjk.txt");
  g.tables = testutil::ReadFile(dir / "tables.cpp");
  return g;
}

// The generated rows of MsgTable, one string per language.
std::vector<std::string> Rows(const std::string& cpp) {
  std::vector<std::string> rows;
  size_t at = cpp.find("MsgTable");
  while ((at = cpp.find("    {\n", at)) != std::string::npos) {
    const size_t end = cpp.find("    },\n", at);
    rows.push_back(cpp.substr(at, end - at));
    at = end;
  }
  return rows;
}

TEST(MenuTextGenerator, FaultySourcesFailNamingFileKeyAndLanguage) {
  struct Case {
    const char* name;
    Sources src;
    std::vector<std::string> says;
  } cases[] = {
      {"conversion of another kind", {.translated = "5\tGefunden %s von %s\n"},
       {"messages_de.txt:1", "key \"5\"", "language 8 de", "differ"}},
      {"a key English lacks", {.translated = "label:Nothing\tNichts\n"},
       {"messages_de.txt:1", "key \"label:Nothing\"", "language 8", "English table has no such key"}},
      {"an option wider than its item", {.translated = "opt:Three\tDreiDrei9\n"},
       {"messages_de.txt:1", "key \"opt:Three\"", "language 8", "wider than its 8 cells"}},
      {"a shared text wider than its cells", {.translated = "table:yes_no.1\tJawohl\n"},
       {"messages_de.txt:1", "key \"table:yes_no.1\"", "language 8", "wider than its 4 cells"}},
      {"a shared table of another length", {.translated = "table:yes_no.2\tVielleicht\n"},
       {"messages_de.txt:1", "key \"table:yes_no.2\"", "English table has no such key"}},
      {"an option list of another length",
       {.records = "id=0 parent=- kind=menu label=Root\nid=7 parent=0 kind=value type=STR min=0 max=3 width=8 "
                   "options=One|Two|Three label=Item\n"},
       {"page.txt:2", "3 options for the range 0-3"}},
      {"a character the palette lacks", {.translated = "label:Item\tЖ\u0398\n"},
       {"messages_de.txt:1", "key \"label:Item\"", "U+0398 cannot be shown in palette 5"}},
      {"id 521", {.records = "id=0 parent=- kind=menu label=Root\nid=521 parent=0 kind=value label=Item\n"},
       {"page.txt:2", "record id 521 belongs to no record"}},
      {"an id past 558", {.records = "id=0 parent=- kind=menu label=Root\nid=559 parent=0 kind=value label=Item\n"},
       {"page.txt:2", "record id 559 outside 0-558"}},
      {"an id used twice", {.records = "id=0 parent=- kind=menu label=Root\nid=0 parent=- kind=menu label=Item\n"},
       {"page.txt:2", "record id 0 used twice"}},
      {"a missing parent", {.records = "id=0 parent=- kind=menu label=Root\nid=7 parent=3 kind=value label=Item\n"},
       {"page.txt:2", "parent 3 does not exist"}},
      {"a missing callback",
       {.records = "id=0 parent=- kind=menu callback=Callback_None label=Root\n"},
       {"page.txt:1", "callback Callback_None does not exist"}},
      {"a missing label key", {.records = "id=0 parent=- kind=menu label=Nowhere\n"},
       {"page.txt:1", "key \"label:Nowhere\" is not in the English table"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Generated g = Generate(c.src);
    EXPECT_NE(g.run.exit_code, 0);
    for (const std::string& s : c.says) EXPECT_NE(g.run.err.find(s), std::string::npos) << s << "\n" << g.run.err;
  }
}

TEST(MenuTextGenerator, GoodSetCodesEachLanguageInItsOwnRow) {
  Sources s;
  s.translated = "5\tGefunden %d von %s\nlabel:Item\tPunkt \u00fc\u0416\ntable:yes_no.1\tJa\n";
  s.chinese = "label:Item\t\u4e2d\n";
  const Generated g = Generate(s);
  ASSERT_EQ(g.run.exit_code, 0) << g.run.err;
  const std::vector<std::string> rows = Rows(g.messages);
  ASSERT_EQ(rows.size(), 26u);
  for (size_t l = 0; l < rows.size(); ++l) {
    if (l == 8) continue;
    EXPECT_EQ(rows[l], rows[0]) << l;
  }
  EXPECT_NE(rows[8], rows[0]);
  EXPECT_NE(rows[8].find("\"Gefunden %d von %s\""), std::string::npos) << rows[8];
  // Palette 5 codes: Latin-1 as itself, Cyrillic capitals from 128.
  EXPECT_NE(g.records.find("\"Punkt \\374\\206\""), std::string::npos) << g.records;
  // The Chinese label as UTF-16LE in hexadecimal, and its glyph listed.
  EXPECT_NE(g.records.find("\"0x2d0x4e\""), std::string::npos) << g.records;
  EXPECT_NE(g.cjk.find("\u4e2d\n"), std::string::npos) << g.cjk;
  // Options padded on the left to the item's width, a block of the whole
  // option table per language (up to the last option, past max).
  EXPECT_NE(g.records.find("\"     One\\000     Two\\000   Three\\000     One"), std::string::npos) << g.records;
  EXPECT_NE(g.records.find("OptDesc gRec7 = {.kind = kOptValue, .label = kLabel7, .reserved = -1, .level = 0, "
                           ".callback = Callback_Test, .v = {.argtype = ARGTYPE_STR, .arg_min = 0, .arg_max = 1, "),
            std::string::npos)
      << g.records;
  EXPECT_NE(g.records.find(".optlist = kOptions7, .opt_last = 2}, .id = 7, .palette = {5, 6, 7, 8, 0xFF, 0xFF, 0xFF}}"),
            std::string::npos)
      << g.records;
  // A page record that carries its own labels is a MenuDesc pointing at them.
  EXPECT_NE(g.records.find("MenuDesc gRec0 = {{.kind = kOptSubmenu, .label = gRec0.labels,"), std::string::npos)
      << g.records;
  // Shared tables: padded on the left, the translated text in its own block.
  std::string blocks = "char g_Yes[26 * 2 * 5] = \"";
  for (int l = 0; l < 8; ++l) blocks += "  No\\000 Yes\\000";
  EXPECT_NE(g.tables.find(blocks + "  No\\000  Ja\\000  No\\000 Yes"), std::string::npos) << g.tables;
  EXPECT_NE(g.tables.find("const char* const g_Unit[26] = {\n    \"Sec\",\n"), std::string::npos) << g.tables;
}

// Without translations every language shows the English messages.
TEST(MenuTextGenerator, LinkedMessageRowsAreEnglishUntilTranslated) {
  for (int l = 1; l < kMsgLanguages; ++l)
    for (int k = 0; k < kMsgCount; ++k) ASSERT_STREQ(MsgTable[l][k], MsgTable[0][k]) << l << " " << k;
}

class MenuData : public ::testing::Test {
 protected:
  void SetUp() override {
    for (OptDesc*& o : OptArray) o = nullptr;
    root_ = MENU_BuildTree();
  }
  void TearDown() override {
    for (OptDesc*& o : OptArray) o = nullptr;
  }
  OptDesc* root_ = nullptr;
};

TEST_F(MenuData, EveryRecordRegistersOnceWithItsParent) {
  testing::internal::CaptureStdout();
  // The factory test program is a second root; "1080P Output Test" hangs
  // in neither tree.
  EXPECT_EQ(InitOptArray(root_) + InitOptArray(MENU_Rec(kOptFactoryTest)), kMenuRecCount - 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("overlap"), std::string::npos) << out;
  EXPECT_EQ(out.find("link to null"), std::string::npos) << out;
  EXPECT_EQ(out.find("greater than"), std::string::npos) << out;
  for (int i = 0; i < kMenuRecCount; ++i) {
    const MenuRecSlot& r = kMenuRecs[i];
    if (r.parent < 0 && r.id != 0 && r.id != kOptFactoryTest) continue;
    OptDesc* o = GetOptPtr(static_cast<uint32_t>(r.id));
    ASSERT_EQ(o, r.rec) << r.id;
    EXPECT_EQ(o->parent, r.parent < 0 ? nullptr : GetOptPtr(static_cast<uint32_t>(r.parent))) << r.id;
    EXPECT_EQ(o->reserved, -1);
  }
}

TEST_F(MenuData, RootPagesAreFoundByLabelAndId) {
  InitOptArray(root_);
  const struct {
    int id;
    const char* label;
  } cases[] = {
      {0, "Live (Root)"},   {1, "Password Verification"}, {3, "Input UserName"},
      {4, "Main Menu"},     {506, "Dome Preset"},         {468, "Shutdown"},
      {469, "Power Off"},   {470, "Reboot"},              {471, "Auto Rebooting"},
      {472, "Rebooting Time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OptDesc* o = FindOptByName(c.label);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o, GetOptPtr(static_cast<uint32_t>(c.id)));
    EXPECT_EQ(o->id, c.id);
    for (int l = 0; l < kOptNameLanguages; ++l) EXPECT_NE(o->label[l], nullptr) << l;
  }
  // Records that carry their own label pointers point at them.
  for (int id : {0, 1, 4, 506}) {
    auto* d = reinterpret_cast<MenuDesc*>(GetOptPtr(static_cast<uint32_t>(id)));
    EXPECT_EQ(d->opt.label, d->labels) << id;
  }
}

TEST_F(MenuData, AutoRebootOptionsArePaddedOnTheLeftInEveryLanguage) {
  OptDesc* o = MENU_Rec(471);
  ASSERT_NE(o, nullptr);
  const int w = o->v.width, n = o->v.arg_max - o->v.arg_min + 1;
  ASSERT_EQ(w, 10);
  ASSERT_EQ(n, 9);
  for (int l : {0, 25}) {
    EXPECT_STREQ(o->v.optlist + (l * n + 0) * (w + 1), "       OFF");
    EXPECT_STREQ(o->v.optlist + (l * n + 1) * (w + 1), "  Everyday");
    EXPECT_STREQ(o->v.optlist + (l * n + 8) * (w + 1), "Every Sat.");
  }
}

// The shared tables as the recorder links them: equal-width texts padded on
// the left, a block per language; the second block names the first nine
// channels with one digit.
TEST(MenuSharedTables, TextsSitInTheirCellsInEveryLanguage) {
  auto at = [](const char* table, int lang, int n, int w, int i) { return table + (lang * n + i) * (w + 1); };
  for (int l : {0, 8, 25}) {
    SCOPED_TRACE(l);
    EXPECT_STREQ(at(g_YesNoOpts, l, 2, 4, 0), "  No");
    EXPECT_STREQ(at(g_YesNoOpts, l, 2, 4, 1), " Yes");
    EXPECT_STREQ(at(g_OnOffOpts, l, 2, 8, 0), "     OFF");
    EXPECT_STREQ(at(g_OnOffOpts, l, 2, 8, 1), "      ON");
    EXPECT_STREQ(at(g_WeekdayOpts, l, 7, 3, 6), "Sat");
    EXPECT_STREQ(at(g_MonthOpts, l, 12, 3, 7), "Arg");
    EXPECT_STREQ(at(g_WeekOpts, l, 5, 4, 0), " 1st");
    EXPECT_STREQ(at(g_WeekOpts, l, 5, 4, 4), "Last");
    EXPECT_STREQ(g_SpeedUnits[l][1], " KPH");
    EXPECT_STREQ(g_ExecuteLabel[l], "Execute");
    EXPECT_STREQ(g_SecUnit[l], "Sec");
    EXPECT_STREQ(g_EmptyLabel[l], "");
  }
  EXPECT_STREQ(at(g_ChannelOpts, 0, 32, 4, 0), "CH01");
  EXPECT_STREQ(at(g_ChannelOpts, 1, 32, 4, 0), " CH1");
  EXPECT_STREQ(at(g_ChannelOpts, 1, 32, 4, 9), "CH10");
  EXPECT_STREQ(at(g_ChannelOpts, 25, 32, 4, 31), "CH32");
}

// A build puts back what the engine and the callbacks changed.
TEST_F(MenuData, ABuildRestoresTheRecordsData) {
  OptDesc* user = MENU_Rec(3);
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->v.argtype, ARGTYPE_VIRTKB);
  EXPECT_EQ(user->v.count, 12);
  EXPECT_EQ(user->v.arg_vec[0], 15);
  strcpy(user->v.optlist + 11 * 15, "operator");
  user->v.arg_vec[0] = 4;
  user->disabled = 1;
  OptDesc* mode = MENU_Rec(471);
  mode->v.width = 3;
  ASSERT_EQ(MENU_BuildTree(), root_);
  EXPECT_EQ(user->v.arg_vec[0], 15);
  EXPECT_EQ(user->disabled, 0);
  EXPECT_STREQ(user->v.optlist + 11 * 15, "");
  EXPECT_EQ(mode->v.width, 10);
  EXPECT_EQ(user->parent, root_);
}

// The event log names a changed item's option by the generated texts.
TEST_F(MenuData, EventLogShowsAnItemsOptionText) {
  InitOptArray(root_);
  SyslogText_Ops()->OptValueText = OptValueText;  // as the interface installs it
  tSysLogEntry e{};
  e.code = 0xFE000000u | 471;
  e.value = 1;
  tSysLogListItem it{};
  EXPECT_EQ(Syslog_ConvertSyslogToListItemStr(&e, &it), 0);
  SyslogText_ResetOps();
  EXPECT_STREQ(it.name, "--ITEM--");
  EXPECT_STREQ(it.value, "  Everyday");
}

// The Main Menu's privilege items are numbered in page order: whatever pages
// a build has come in the unit's menu order, "Shutdown" last.
TEST_F(MenuData, MainMenuPagesKeepTheMenuOrder) {
  const std::vector<std::string> order = {"System Setup",   "Monitor Setup", "Camera Setup",  "Record Setup",
                                          "Sequence Setup", "Event Setup",   "Database Setup", "Video Export",
                                          "Configuration",  "POS Setup",     "Shutdown"};
  OptDesc* menu = MENU_Rec(4);
  ASSERT_NE(menu, nullptr);
  OptDesc* first = menu->p.child_head;
  ASSERT_NE(first, nullptr);
  std::vector<size_t> seen;
  OptDesc* o = first;
  do {
    const std::string label = o->label[0];
    auto at = std::find(order.begin(), order.end(), label);
    ASSERT_NE(at, order.end()) << label;
    seen.push_back(static_cast<size_t>(at - order.begin()));
    o = o->next;
  } while (o && o != first);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(order[seen.back()], "Shutdown");
}

}  // namespace
