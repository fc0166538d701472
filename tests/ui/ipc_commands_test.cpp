// Commands from the front end, sent by the stand-in front end over the
// link: keys handed to the key loop, menu entry, item and list writes, the
// account list, logins and the per-channel tables; and bodies whose
// indexes point outside what they address, refused with nothing written.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/local_time.h"
#include "core/config_accessors.h"
#include "core/input_lock.h"
#include "core/web_dome.h"
#include "ipc_fe_fixture.h"
#include "sim/sim_front_end.h"
#include "time_fixture.h"
#include "ui/cmd_thread.h"
#include "ui/ipc_command.h"
#include "ui/ipc_link.h"
#include "ui/menu_draw.h"
#include "ui/opt_index.h"
#include "ui/state_table.h"

using fetest::LinkFixture;
using fetest::LogFile;
using fetest::Records;

namespace {

// Exercises the handling of front-end commands at two levels. The ipc_commands tests send packets
// over a connected link, wait for a marker command to be answered, and then check keys,
// configuration, log and state; ipc_commands_items calls the item and list writers directly, with
// no link. Keys and dome calls are recorded by hooks that can run outside the test's own thread,
// so those records are shared under this mutex. Where a command needs its key acknowledged,
// KeyTaker plays the key loop.
std::mutex g_mu;
std::vector<Keymap> g_keys;

// Signalled for a new key and for KeyTaker's stop, so a waiter has to test both conditions.
std::condition_variable g_key_cv;

int record_key(StateDesc*, Keymap k) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_keys.push_back(k);
  g_key_cv.notify_all();
  return 0;
}
// Returns a copy, so a test can inspect the keys without holding the lock while more arrive.
std::vector<Keymap> keys() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_keys;
}

class ipc_commands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    {
      std::lock_guard<std::mutex> lk(g_mu);
      // The list is a global and would otherwise still hold the keys of the test before.
      g_keys.clear();
    }
    // The recorder goes in on both endpoints before Connect, so no command can reach the real key
    // routine.
    link_->CommandIPC.DVR_PutKeymap = record_key;
    link_->DataIPC.DVR_PutKeymap = record_key;
    Connect();
  }
  // Sends a command and waits until the link has handled it (a marker
  // command behind it on the same endpoint has been handled too).
  void Command(uint32_t cmd, const tIPC_DataToServ* body, int endpoint = kFeData) {
    ASSERT_EQ(fe_.Send(endpoint, cmd, body, body ? sizeof *body : 0), 0);
    Sync(endpoint);
  }
  void Sync(int endpoint = kFeData) {
    // The count is taken before the marker is sent; taken afterwards, it could already include the
    // reply and the wait would never be satisfied.
    const size_t n = fe_.Count(kIPC_ChTables);
    ASSERT_EQ(fe_.Send(endpoint, kIPC_FromAskChTables, nullptr, 0), 0);
    ASSERT_TRUE(WaitCount(kIPC_ChTables, n + 1));
  }
  static tIPC_DataToServ Body() { return tIPC_DataToServ{}; }
};

TEST_F(ipc_commands, SplitModeInTheMenuIsDiscarded) {
  LogFile log;
  sd_->mon[0].cur_state = &fetest::kMenu;
  // With a count of 8, mode 8 is refused and mode 2 passes: the mode has to be below the count.
  sd_->mon[0].layout_cnt = 8;
  tIPC_DataToServ b = Body();
  b.word0 = 2;
  Command(kIPC_FromSplitMode, &b);
  EXPECT_TRUE(log.Has("Discard direct mode on [15] state\n"));
  EXPECT_TRUE(keys().empty());
  // In live view it goes as MODE (direct) and a release; a mode past the
  // monitor's count does not.
  sd_->mon[0].cur_state = &fetest::kLive;
  b.word0 = 8;
  Command(kIPC_FromSplitMode, &b);
  EXPECT_TRUE(keys().empty());
  b.word0 = 2;
  Command(kIPC_FromSplitMode, &b);
  const std::vector<Keymap> k = keys();
  ASSERT_EQ(k.size(), 2u);
  // Keys are active low: a cleared bit is a pressed key. The press clears bit 9 of the first word
  // and bit 21 of the second; the release has both set again. Bit 20 of the second word is clear
  // in both, as the front end's mark.
  EXPECT_EQ(k[0], (Keymap{0xFFFFFDFFu, 0xFFDFFFFFu & ~(1u << 20)}));
  EXPECT_EQ(k[1], (Keymap{0xFFFFFFFFu, 0xFFFFFFFFu & ~(1u << 20)}));
}

TEST_F(ipc_commands, KeyMapGoesThroughTheHandShake) {
  tIPC_DataToServ b = Body();
  b.word0 = 0xFFFFFFFBu;
  b.word1 = 0xFFFFFFFFu;
  Command(kIPC_FromKeymap, &b, kFeCommand);
  const std::vector<Keymap> k = keys();
  // Just one entry: the map is passed on as sent, with no release added, unlike the mode and menu
  // commands.
  ASSERT_EQ(k.size(), 1u);
  const Keymap handed = {0xFFFFFFFBu, 0xFFFFFFFFu & ~(1u << 20)};
  EXPECT_EQ(k[0], handed) << "marked as the front end's";
  EXPECT_EQ(IPC_IsLastKeymap(handed.w0, handed.w1), 1) << "the key loop confirms this one";
}

TEST_F(ipc_commands, EnteringAValueItemIsRefused) {
  LogFile log;
  Records r;
  OptDesc* page = r.Page(60, "Page");
  r.Value(61, "Item", ARGTYPE_INT, 1, page);
  sd_->mon[0].cur_state = &fetest::kMenu;
  // The header names the record in its selected-child field.
  tIPC_Header h = FE_Header(kIPC_FromMenuEnter, 0, 1);
  h.state.child_id = 61;
  // Sent raw because the record id travels in the header, which Command gives no way to set; Sync
  // then does the waiting.
  ASSERT_EQ(fe_.SendRaw(kFeData, &h, sizeof h), 0);
  Sync();
  EXPECT_TRUE(log.Has("Error Cannot get menu ptr[61]"));
  EXPECT_TRUE(keys().empty());
  // A page is entered: ENTER and a release.
  h.state.child_id = 60;
  ASSERT_EQ(fe_.SendRaw(kFeData, &h, sizeof h), 0);
  Sync();
  EXPECT_TRUE(log.Has("ENTER 60[Page] menu\n"));
  EXPECT_EQ(keys().size(), 2u);
}

TEST_F(ipc_commands, ChannelTablesAreRefusedWhileAMonitorIsInAMenuAndSavedOnce) {
  LogFile log;
  Records r;
  OptDesc* page = r.Page(60, "Page");
  // Monitor 1 is the one in a menu, so a single busy monitor is enough to refuse the write.
  sd_->mon[1].cur_node = page;
  tIPC_DataToServ b = Body();
  auto* raw = reinterpret_cast<uint8_t*>(&b);
  raw[138] = 0x5A;
  raw[0] = 0x11;  // entry byte 0 of channel 0
  Command(kIPC_FromChTablesFirst, &b);
  EXPECT_TRUE(log.Has("DVR monitor[1/12] in menu\n"));
  EXPECT_EQ(DVR_GetChKeyMaskTable(0)[138], 0);
  sd_->mon[1].cur_node = nullptr;
  Command(kIPC_FromChTablesFirst, &b);
  // The same body again: the tables already hold these bytes, so the count below has to stay at
  // one save.
  Command(kIPC_FromChTablesFirst, &b);
  EXPECT_EQ(DVR_GetChKeyMaskTable(0)[138], 0x5A);
  EXPECT_EQ(DVR_GetChKeyMaskTable(0)[0], 0x11);
  size_t saves = 0;
  const std::string text = log.Text();
  // Stepping one character past each match keeps find from returning the same line forever.
  for (size_t at = 0; (at = text.find("SaveAllCurrentConfig\n", at)) != std::string::npos; ++at) ++saves;
  EXPECT_EQ(saves, 1u) << "the second write changed nothing";
}

TEST_F(ipc_commands, PtzSpeedOutsideItsRangeStoresTheTop) {
  sd_->mon[0].single_ch_idx = 3;
  // Both 0 and 250 end up as 100, so a value that is too low also stores the top, not the bottom.
  // Only 40 is kept as sent.
  for (uint32_t speed : {0u, 250u, 40u}) {
    tIPC_DataToServ b = Body();
    b.word0 = speed;
    Command(kIPC_FromPtzSpeed, &b, kFeCommand);
    EXPECT_EQ(DVR_GetCamCfg(3)[kCamPtzSpeed], speed == 40 ? 40 : 100) << speed;
  }
  // Past channel 31 there is no camera record: nothing is written.
  sd_->mon[0].single_ch_idx = 40;
  tIPC_DataToServ b = Body();
  b.word0 = 7;
  // Command returns only after the marker is answered, so this also shows that the link still
  // works after the bad channel.
  Command(kIPC_FromPtzSpeed, &b, kFeCommand);
}

TEST_F(ipc_commands, SavingAccountsResetsTheOthersAndTheBuiltIn) {
  // The built-in account takes its password from this file, as the check on slot 15 shows.
  ASSERT_TRUE(testutil::WriteFile(root_.path() + "/mtd0/etc/builtin_account", "246813"));
  Records r;
  r.Page(50, "Account Setup", kOptListPage, r.Page(60, "Page"));
  tIPC_DataToServ b = Body();
  // The kind and the record id in word0 together tell the handler which list is being confirmed.
  b.kind = kOptListPage;
  b.word0 = 50;
  auto* entries = reinterpret_cast<tIPC_AccountEntry*>(reinterpret_cast<uint8_t*>(&b) + kIPC_AccountListOff);
  tUserRecord u{};
  u.level = 8;
  memcpy(u.name, "boss", 4);
  memset(u.password, '7', sizeof u.password);  // no terminator: the record ends it
  memcpy(entries[0].account, &u, sizeof u);
  auto* users = reinterpret_cast<tUserRecord*>(pCfg->raw + kCfgUsers);
  // An old name in slot 9, so the reset to "user9" is a visible change and not just an empty slot
  // being filled.
  memcpy(users[9].name, "someone", 7);
  Command(kIPC_FromListConfirm, &b);
  EXPECT_STREQ(users[0].name, "boss");
  // The password arrived with every byte set, so this zero must come from the code that stores it.
  EXPECT_EQ(users[0].password[14], '\0');
  // Slots 8 to 14 go back to their defaults: the name built from the slot number, level 0 and the
  // account number equal to the slot.
  for (int i = 8; i <= 14; ++i) {
    EXPECT_EQ(std::string(users[i].name), "user" + std::to_string(i));
    EXPECT_EQ(users[i].level, 0);
    EXPECT_EQ(users[i].account, i);
  }
  EXPECT_STREQ(users[15].name, "max");
  EXPECT_STREQ(users[15].password, "246813") << "the setting's password";
  EXPECT_EQ(users[15].level, 8);
}

std::vector<tDomeCall> g_dome_calls;
// Keeps a copy of the record, since the pointer is only known to be good during the call.
int record_dome(const tDomeCall* c) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_dome_calls.push_back(*c);
  return 0;
}

// The key loop's side of the hand-shake: each key handed over is taken at
// once. The command holds the input mutex from the hand-over to its wait, so
// the acknowledgement comes when it waits.
class KeyTaker {
 public:
  KeyTaker() : thread_([this] { run(); }) {}
  // The flag is set under g_mu so the thread cannot miss it between testing the condition and
  // going to sleep. The join keeps the thread from touching the globals after the test.
  ~KeyTaker() {
    {
      std::lock_guard<std::mutex> lk(g_mu);
      stop_ = true;
      g_key_cv.notify_all();
    }
    thread_.join();
  }

 private:
  void run() {
    // An index into g_keys, which only grows while a KeyTaker lives. Clearing the list meanwhile
    // would leave the index past its end, and new keys would go unnoticed.
    size_t taken = 0;
    for (;;) {
      Keymap next;
      {
        std::unique_lock<std::mutex> lk(g_mu);
        // The predicate covers a key recorded before the wait began as well as a wake-up without
        // cause.
        g_key_cv.wait(lk, [&] { return stop_ || g_keys.size() > taken; });
        if (stop_) return;
        next = g_keys[taken++];
      }
      // g_mu is released by now, and has to be: the command records its key, which takes g_mu,
      // while holding the input mutex. Taking the two here in the opposite order could deadlock.
      DVR_LockUserInput("test");
      DVR_SignalGuiKeyDone(next, "test");
      DVR_UnlockUserInput("test");
    }
  }
  bool stop_ = false;  // under g_mu
  // Declared last because members are initialised in declaration order: the thread reads stop_ as
  // soon as it starts.
  std::thread thread_;
};

// Set and Go Preset from the front end's list carry the record the menu's
// preset page builds: the camera's protocol and address, the preset as the
// set point, path 2 and the controller word; another action sends nothing.
TEST_F(ipc_commands, DomePresetCarriesTheCameraAndThePreset) {
  Records r;
  r.Page(kOptDomePreset, "Dome Preset", kOptListPage, r.Page(60, "Page"));
  CORE_DomeOps()->Dome_Decipher = record_dome;
  uint8_t* cam = DVR_GetCamCfg(2);
  ASSERT_NE(cam, nullptr);
  // Protocol, address and the controller word get distinct values, so a mix-up between the fields
  // of the dome record would show.
  cam[kCamDomeProtocol] = 3;
  cam[kCamDomeAddress] = 5;
  wr_be32(pCfg->raw, kCfgRs485Set, 0x33);
  sd_->mon[0].single_ch_idx = 2;
  // Acknowledges handed-over keys for as long as the test body runs, and is joined before the
  // fixture's TearDown.
  KeyTaker taker;
  const uint32_t brand = sd_->brand_id, model = sd_->model_id;
  const struct {
    uint32_t brand, model, action, preset;
    int func, controller;
  } cases[] = {{0, 8, 1, 3, 6, 3}, {0, 8, 2, 12, 7, 3}, {2, 8, 2, 1, 7, 3}, {0, 8, 4, 1, 0, 0}};
  // Action 1 becomes function 6 and action 2 function 7; a func of 0 marks the action that must
  // send nothing. The brand changes in one case without changing the controller.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "brand " << c.brand << " model " << c.model << " action " << c.action);
    sd_->brand_id = c.brand, sd_->model_id = c.model;
    {
      std::lock_guard<std::mutex> lk(g_mu);
      // Emptied for each case, so the size check counts only the call made by this one.
      g_dome_calls.clear();
    }
    const tIPC_DataToServ b = FE_ListCellBody(kOptDomePreset, c.preset, c.action, 0);
    Command(kIPC_FromListConfirm, &b);
    std::lock_guard<std::mutex> lk(g_mu);
    if (!c.func) {
      EXPECT_TRUE(g_dome_calls.empty()) << "no dome action";
      continue;
    }
    ASSERT_EQ(g_dome_calls.size(), 1u);
    const tDomeCall& d = g_dome_calls[0];
    EXPECT_EQ(d.source, 6);
    EXPECT_EQ(d.cam, 2);
    EXPECT_EQ(d.func, c.func);
    EXPECT_EQ(d.block[kDomeWordType], 3);
    EXPECT_EQ(d.block[kDomeWordId], 5);
    EXPECT_EQ(d.block[kDomeWordSetPoint], static_cast<int32_t>(c.preset));
    EXPECT_EQ(d.two, 2);
    EXPECT_EQ(d.path, c.controller);
    EXPECT_EQ(d.path_word, 0x33u);
  }
  sd_->brand_id = brand, sd_->model_id = model;
  CORE_ResetDomeOps();
}

TEST_F(ipc_commands, LoginFromInputUserNameVerifiesAndHidesThePassword) {
  LogFile log;
  Records r;
  OptDesc* item = r.Value(3, "Input UserName", ARGTYPE_VIRTKB, 1, r.Page(60, "Page"));
  sd_->mon[0].cur_node = item;
  tIPC_DataToServ b = Body();
  // The copies carry no terminator; the zeroed body supplies it.
  memcpy(b.u.login.user, "admin", 5);
  memcpy(b.u.login.password, "secret99", 8);
  Command(kIPC_FromLogin, &b);
  EXPECT_TRUE(log.Has("IPC_PACKET_COMMAND_TO_SERVER_LOGIN: (admin,***)\n"));
  EXPECT_FALSE(log.Has("secret99"));
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_PasswdVerify);
  EXPECT_STREQ(sd_->mon[0].user_name, "admin");
  EXPECT_STREQ(IPC_LoginPassword(0), "secret99");
  // The login is followed by a press of ENTER and its release, which makes two keys.
  ASSERT_EQ(keys().size(), 2u);
  EXPECT_EQ(keys()[0].w0, 0xFFFFFFFBu) << "ENTER";
}

class ipc_commands_items : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    // Configuration is global, so it is zeroed to keep settings from earlier tests out of the
    // conversions.
    memset(pCfg->raw, 0, sizeof pCfg->raw);
  }
  StateDesc* sd_ = nullptr;
  Records r_;
};

TEST_F(ipc_commands_items, ScheduleTimesAreStoredUnshiftedOthersWithoutTheShift) {
  setenv("TZ", "UTC0", 1);
  // TZ is only picked up for certain after tzset. With a zone offset of zero, the summer-time
  // rules below are the only source of a shift.
  tzset();
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  wr_be32(pCfg->raw, kCfgDstStartRule, uitime::kEuStart);
  wr_be32(pCfg->raw, kCfgDstEndRule, uitime::kEuEnd);
  OptDesc* page = r_.Page(270, "Schedule");
  OptDesc* boundary = r_.Value(271, "Day Time Start", ARGTYPE_HOUR_MIN, 1, page);
  OptDesc* other = r_.Value(300, "Begin", ARGTYPE_DATETIME, 1, page);
  const int32_t summer = static_cast<int32_t>(uitime::At(2026, 7, 1, 12));
  // Stops here if the rules give no shift in July, so a broken setup is not mistaken for a wrong
  // conversion.
  ASSERT_NE(DVR_Unapply_dst_offset(summer), summer) << "the fixture has summer time in July";
  tIPC_DataToServ b{};
  b.value = static_cast<uint32_t>(summer);
  ASSERT_EQ(IPC_Set_OptDesc(boundary, &b, sd_), 0);
  ASSERT_EQ(IPC_Set_OptDesc(other, &b, sd_), 0);
  EXPECT_EQ(boundary->v.arg_vec[0], summer);
  // Noon is stored as 11:00 here, while the boundary keeps noon. Both items sit on the same page,
  // so the difference lies in the item itself.
  EXPECT_EQ(other->v.arg_vec[0], summer - 3600);
}

TEST_F(ipc_commands_items, VirtualKeyboardTextEndsAtANonAsciiCharacter) {
  OptDesc* o = r_.Value(400, "Unit Name", ARGTYPE_VIRTKB, 2, r_.Page(60, "Page"));
  // Each entry is the size of one text element, so element 1 begins at byte 16 of the 32-byte
  // buffer.
  o->v.arg_vec[0] = o->v.arg_vec[1] = 16;
  o->v.optlist = r_.Buffer(32);
  tIPC_DataToServ b{};
  b.arg_idx = 1;
  // The fourth character does not fit in ASCII and ends the text, so the X after it is dropped
  // too.
  const uint16_t text[] = {'D', 'V', 'R', 0x4E2D, 'X', 0};
  memcpy(b.text, text, sizeof text);
  ASSERT_EQ(IPC_Set_OptDesc(o, &b, sd_), 0);
  EXPECT_STREQ(o->v.optlist + 16, "DVR");
  // A long text fills the element and stays terminated.
  for (int i = 0; i < 40; ++i) b.text[i] = 'a';
  ASSERT_EQ(IPC_Set_OptDesc(o, &b, sd_), 0);
  EXPECT_EQ(std::string(o->v.optlist + 16), std::string(15, 'a'));
}

TEST_F(ipc_commands_items, IndexesOutsideTheirTargetWriteNothing) {
  OptDesc* page = r_.Page(60, "Page");
  OptDesc* num = r_.Value(61, "Number", ARGTYPE_INT, 4, page);
  OptDesc* cams = r_.Value(62, "Cameras", ARGTYPE_CAMLIST, 32, page);
  OptDesc* kb = r_.Value(63, "Text", ARGTYPE_VIRTKB, 1, page);
  kb->v.arg_vec[0] = 16;
  kb->v.optlist = r_.Buffer(16);
  struct Case {
    const char* what;
    OptDesc* item;
    uint32_t idx;
    uint32_t text_off;
  } cases[] = {
      {"element index equal to the count", num, 4, 0},
      {"negative element index", num, 0xFFFFFFFFu, 0},
      {"channel list count of 300", cams, 300, 0},
      {"text offset of 700", kb, 0, 700},
  };
  for (const Case& c : cases) {
    tIPC_DataToServ b{};
    b.arg_idx = c.idx;
    // The value and the text are both non-zero, so a stray write would show up in the zeroed
    // targets checked below.
    b.value = 77;
    b.u.f.text_off = c.text_off;
    for (size_t i = 0; i < sizeof b.text / 2; ++i) b.text[i] = 'z';
    EXPECT_EQ(IPC_Set_OptDesc(c.item, &b, sd_), -1) << c.what;
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(num->v.arg_vec[i], 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(cams->v.arg_vec[i], 0);
  EXPECT_EQ(kb->v.optlist[0], '\0');

  // A list cell past the last row or column.
  std::vector<ListItem> rows(3);
  ListDesc l{};
  l.col_cnt = 2;
  l.items = rows.data();
  l.count = 3;
  sd_->curr_list = &l;
  // Pairs of row and column for a list of 3 rows and 2 columns: one row too far, one column too
  // far, and a row of -1.
  for (auto rc : {std::pair<uint32_t, uint32_t>{3, 0}, {0, 2}, {0xFFFFFFFFu, 0}}) {
    tIPC_DataToServ b{};
    b.value = rc.first;
    b.u.f.value2 = rc.second;
    b.u.f.cell = 9;
    EXPECT_EQ(IPC_Set_List(&b, sd_), -1) << rc.first << "," << rc.second;
  }
  for (const ListItem& it : rows) EXPECT_EQ(it.value[0], 0);
  // The last valid cell, row 2 and column 1, is accepted, which shows that the refusals above came
  // from the indexes alone.
  tIPC_DataToServ ok{};
  ok.value = 2;
  ok.u.f.value2 = 1;
  ok.u.f.cell = 9;
  EXPECT_EQ(IPC_Set_List(&ok, sd_), 0);
  EXPECT_EQ(rows[2].value[1], 9);
  // The list and its rows are locals, so the shared state must not keep pointing at them.
  sd_->curr_list = nullptr;
}

TEST_F(ipc_commands_items, TextCopiesAreBoundedAndTerminated) {
  const uint16_t src[] = {'a', 'b', 'c', 'd', 0};
  char out[3];
  // Three bytes hold two characters and the terminator, and the result counts only the characters.
  EXPECT_EQ(IPC_TranslateUnicodeToAscii(src, out, sizeof out), 2);
  EXPECT_STREQ(out, "ab");
  uint16_t sw[8] = {};
  // The result is in bytes without the terminator: 4 characters of 2 bytes. 'a' is 0x0061 and
  // becomes 0x6100.
  EXPECT_EQ(IPC_SwapUnicode(src, sw, sizeof sw), 8);
  EXPECT_EQ(sw[0], 0x6100);
  EXPECT_EQ(sw[4], 0);
}

}  // namespace
