// Accounts and passwords: the entry read twice from the keys, the three
// account lists, the switches, and what the web users file is handed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/config_default.h"
#include "core/web_users.h"
#include "menu/callback_passwd.h"
#include "rec_page_fixture.h"
#include "ui/menu_draw.h"
#include "ui/state_keys.h"

namespace {

// The hook is a lambda without captures, so it records the list it was last handed in a global.
std::vector<tWebUser> g_handed_users;

// Drives the password routine with raw key words and the list pages with menu events. A test opens
// a page with Enter, picks a cell with Confirm, then types digits and presses Enter twice.
class passwd_page : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    MENU_InstallOps();
    g_handed_users.clear();
    // The records are copied, so the tests can inspect them after the call without relying on the
    // caller's array.
    CORE_WebUsersOps()->RMT_ChangePassword = [](const tWebUser* u, int n) {
      g_handed_users.assign(u, u + n);
      return 0;
    };
    CFG_LoadDefaultUserConfig(pCfg);
    // Channel key k types the digit k, so nine channels give the digits 1 to 9. No entry typed
    // here contains a 0.
    sd_->total_chnr = 9;
    MonDesc& m = sd_->mon[0];
    m.cur_state = &StateFunc_ListMenu;
    m.pw_digits = 0;
  }
  // The hook is taken out before the base fixture is torn down, so later tests do not write into
  // the global.
  void TearDown() override {
    CORE_ResetWebUsersOps();
    RecPage::TearDown();
  }
  // Points straight into the live configuration, so a value needed for a later comparison must be
  // copied first.
  tUserRecord* User(int i) {
    return reinterpret_cast<tUserRecord*>(pCfg->raw + kCfgUsers + sizeof(tUserRecord) * static_cast<size_t>(i));
  }
  // The second passwords lie 16 bytes apart, and at most 15 characters of each are taken.
  std::string Second(int i) {
    return std::string(reinterpret_cast<const char*>(pCfg->raw + kCfgSecondPasswords + 16 * i), 0, 15).c_str();
  }
  // Keys are active low: all ones means nothing pressed, and a pressed key clears its bit in the
  // upper 32 bits. A call with all keys up goes first; only the result of the press is returned.
  int32_t Press(uint32_t bit) {
    const uint64_t up = ~0ull, down = ~(static_cast<uint64_t>(bit) << 32);
    Routine_Passwd(up, up, 0, sd_);
    return Routine_Passwd(down, up, 0, sd_);
  }
  // The mask is inverted because a pressed key reads as 0. Passing all keys up as the second
  // argument lets the same digit be typed again without a release between, as in "1111".
  int32_t Channel(int k) {
    const Keymap m = keys::ch_mask(sd_, k);
    const uint64_t up = ~0ull, down = KM_ToU64(Keymap{~m.w0, ~m.w1});
    return Routine_Passwd(down, up, 0, sd_);
  }
  void Type(const char* digits) {
    for (const char* c = digits; *c; ++c) Channel(*c - '0');
  }
  // Opens a list page as the menu does and confirms a cell.
  ListDesc* Enter(int page) {
    // The account, second password and authority pages share the one list returned here, so it
    // holds the rows of the page entered last.
    Event(page, kOptEvEnter, 0, false);
    return MENU_AccountList();
  }
  // The page must have been entered first. On the accounts page column 1 is the name, 2 the
  // password and 3 the level; on the second passwords page 1 is the switch and 2 the password.
  int32_t Confirm(int page, int row, int col) {
    ListDesc* l = MENU_AccountList();
    l->sel = row;
    l->col_sel = static_cast<uint8_t>(col);
    return Event(page, kOptEvListConfirm, 0, false);
  }
  std::string Box() { return SIM_ScreenText(0, false); }
};

TEST_F(passwd_page, PasswordEnteredTwiceIsStoredAndExported) {
  // Eight digits are the limit: the ninth of "975318642" is dropped and the entry is stored as
  // "97531864".
  struct Case {
    const char* digits;
    const char* stored;
  } cases[] = {{"5738", "5738"}, {"97531864", "97531864"}, {"975318642", "97531864"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    Enter(kOptAccounts);
    ASSERT_EQ(Confirm(kOptAccounts, 3, 2), 0);
    ASSERT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Passwd);
    Type(c.digits);
    // The first Enter returns 99 and asks for the password again; only a matching second entry
    // returns 0 and stores it.
    EXPECT_EQ(Press(kKeyEnter), 99);
    Type(c.digits);
    EXPECT_EQ(Press(kKeyEnter), 0);
    EXPECT_STREQ(User(3)->password, c.stored);
    // A change to one account hands over all 16 records, not just the edited one. The ASSERT also
    // guards the index below.
    ASSERT_EQ(g_handed_users.size(), 16u);
    EXPECT_STREQ(g_handed_users[3].password, c.stored);
    EXPECT_NE(Box().find("Passwd changing ok"), std::string::npos);
    EXPECT_EQ(sd_->mon[0].cur_node, GetOptPtr(kOptAccounts));
    // The box covers the list, and the state kept behind it is the list, not the password entry.
    EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_ListMenu);
  }
}

TEST_F(passwd_page, ShortEntryAndMismatchAreRefused) {
  // This must be a string copy, since a pointer would follow any change and make the check below
  // meaningless.
  const std::string before = User(2)->password;
  Enter(kOptAccounts);
  Confirm(kOptAccounts, 2, 2);
  Type("123");
  EXPECT_EQ(Press(kKeyEnter), 99);
  EXPECT_NE(Box().find("Password too short!"), std::string::npos);
  // After the message the user returns to the entry, not to the list, and can type again at once.
  // Three digits are too few, while the four below are accepted as a first entry.
  EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_Passwd);
  Type("4444");
  Press(kKeyEnter);
  Type("4445");
  EXPECT_EQ(Press(kKeyEnter), 99);
  EXPECT_NE(Box().find("Password mismatch!"), std::string::npos);
  EXPECT_EQ(User(2)->password, before);
  // A refused entry must not reach the web users either.
  EXPECT_TRUE(g_handed_users.empty());
}

TEST_F(passwd_page, LeadingZerosAreNotKept) {
  Enter(kOptAccounts);
  Confirm(kOptAccounts, 1, 2);
  MonDesc& m = sd_->mon[0];
  // The text is placed directly, with the digit count that belongs to it: "0123" counts as four
  // digits and passes the length check, but is stored as "123". The two rounds are the entry and
  // its confirmation.
  for (int i = 0; i < 2; ++i) {
    snprintf(m.pw_text, sizeof m.pw_text, "0123");
    m.pw_digits = 4;
    Press(kKeyEnter);
  }
  EXPECT_STREQ(User(1)->password, "123");
}

TEST_F(passwd_page, TypedDigitsNeverReachTheOutput) {
  // Both streams are captured before the first digit is typed, so output from any stage of the
  // entry would be found.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Enter(kOptDoublePasswords);
  Confirm(kOptDoublePasswords, 4, 2);
  Type("86429753");
  Press(kKeyEnter);
  Type("86429753");
  Press(kKeyEnter);
  Enter(kOptAccounts);
  Confirm(kOptAccounts, 4, 2);
  Type("75319864");
  Press(kKeyEnter);
  Type("75319864");
  Press(kKeyEnter);
  const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  // The stored values prove that both entries went through; had the typing failed, the search
  // below would find nothing and mean nothing.
  EXPECT_EQ(Second(4), "86429753");
  EXPECT_STREQ(User(4)->password, "75319864");
  EXPECT_EQ(out.find("86429753"), std::string::npos);
  EXPECT_EQ(out.find("75319864"), std::string::npos);
}

TEST_F(passwd_page, AdminRowKeepsNameAndLevelAndBuiltinIsNeverListed) {
  // The stored name is changed to show that row 0 is listed as "admin" whatever the record says.
  memcpy(User(0)->name, "root", 5);
  ListDesc* l = Enter(kOptAccounts);
  ASSERT_EQ(l->count, 8);
  EXPECT_STREQ(l->items[0].text[0], "admin");
  const uint8_t level = User(0)->level;
  // The level is altered in the list as the keys would do it; confirming must not carry it into
  // the record.
  l->items[0].value[3] = 1;
  EXPECT_EQ(Confirm(kOptAccounts, 0, 3), 1);
  EXPECT_EQ(User(0)->level, level);
  EXPECT_EQ(Confirm(kOptAccounts, 0, 1), 1);
  // Had the name been editable, the keyboard state would have been entered here.
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_ListMenu);
  // Row 5 is the counterpart: the same edit on an ordinary account is stored.
  l->items[5].value[3] = 3;
  Confirm(kOptAccounts, 5, 3);
  EXPECT_EQ(User(5)->level, 3);
  for (int r = 0; r < l->count; ++r) EXPECT_STRNE(l->items[r].text[0], User(kCfgBuiltinUser)->name);
}

TEST_F(passwd_page, LoadDefaultSettingPutsTheBuiltinAccountBackFromItsSetting) {
  // The newline at the end of the setting must not become part of the password.
  testutil::WriteFile(ROOT_ResolveForWrite(kCfgBuiltinAccountPath), "246810\n");
  memset(User(kCfgBuiltinUser)->password, 0, 15);
  EXPECT_EQ(Apply(kOptLoadDefaultUsers, 1), 99);
  EXPECT_STREQ(User(kCfgBuiltinUser)->password, "246810");
  // The item drops back to 0, so it acts as a button that can be used again.
  EXPECT_EQ(Value(kOptLoadDefaultUsers), 0);
  EXPECT_EQ(g_handed_users.size(), 16u);
  EXPECT_NE(Box().find("Loading factory default ok"), std::string::npos);
}

TEST_F(passwd_page, SwitchesTouchTheirOwnBitsOnly) {
  // Bit 0 is the protection switch and 0x40 a neighbour that has to survive: 0x41 becomes 0x40
  // when switched off and 0x41 again when switched on.
  pCfg->raw[kCfgPassword] = 0x41;
  sd_->login_changed = 0;
  Load(kOptPasswordProtection);
  EXPECT_EQ(Value(kOptPasswordProtection), 1);
  Apply(kOptPasswordProtection, 1);
  EXPECT_EQ(sd_->login_changed, 0) << "an unchanged switch is no login change";
  Apply(kOptPasswordProtection, 0);
  EXPECT_EQ(pCfg->raw[kCfgPassword], 0x40);
  EXPECT_EQ(sd_->login_changed, 1);
  sd_->login_changed = 0;
  // This second item works on the same bit as the one above and counts as a login change too.
  Apply(kOptEnablePassword, 1);
  EXPECT_EQ(pCfg->raw[kCfgPassword], 0x41);
  EXPECT_EQ(sd_->login_changed, 1);
  sd_->login_changed = 0;
  pCfg->raw[kCfgKeyLock] = kKeyLockOn;
  Apply(kOptAutoKeyLock, 1);
  EXPECT_EQ(pCfg->raw[kCfgKeyLock], kKeyLockOn | kKeyLockAuto);
  Apply(kOptAutoKeyLock, 0);
  EXPECT_EQ(pCfg->raw[kCfgKeyLock], kKeyLockOn);
}

TEST_F(passwd_page, SecondPasswordSwitchFoldsAndStores) {
  ListDesc* l = Enter(kOptDoublePasswords);
  l->sel = 2;
  l->col_sel = 1;
  // The switch has two values, so one step past either end folds round: 2 becomes 0 and -1 becomes
  // 1. The event does the folding and renews the text.
  l->items[2].value[1] = 2;
  Event(kOptDoublePasswords, kOptEvListUp, 0, false);
  EXPECT_EQ(l->items[2].value[1], 0);
  l->items[2].value[1] = -1;
  Event(kOptDoublePasswords, kOptEvListUp, 0, false);
  EXPECT_EQ(l->items[2].value[1], 1);
  EXPECT_STREQ(l->items[2].text[1], "ON");
  EXPECT_EQ(Confirm(kOptDoublePasswords, 2, 1), 1);
  // Folding changes only the list; the confirm is what puts the switch into bit 0 of the account's
  // flags.
  EXPECT_EQ(User(2)->flags & 1, 1);
}

TEST_F(passwd_page, AuthorityListsSixFunctionsOnThreeBrands) {
  const uint32_t brand = sd_->brand_id;
  const int all = Enter(kOptAuthority)->count;
  EXPECT_GT(all, 6);
  for (uint32_t b : {245u, 194u, 195u}) {
    sd_->brand_id = b;
    ListDesc* l = Enter(kOptAuthority);
    int rows = 0;
    // The covert camera row is left out of the count, so the six holds whether or not it is
    // listed.
    for (int r = 0; r < l->count; ++r) rows += strcmp(l->items[r].text[0], "Covert Camera") != 0;
    EXPECT_EQ(rows, 6) << b;
  }
  sd_->brand_id = brand;
}

TEST_F(passwd_page, EscGoesBackToTheListAndForgetsTheFirstEntry) {
  Enter(kOptAccounts);
  Confirm(kOptAccounts, 6, 2);
  Type("1111");
  Press(kKeyEnter);
  EXPECT_EQ(Press(kKeyEsc), 1);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_ListMenu);
  EXPECT_EQ(sd_->mon[0].cur_node, GetOptPtr(kOptAccounts));
  Confirm(kOptAccounts, 6, 2);
  Type("2222");
  // Had "1111" been kept, "2222" would be compared with it and end in a mismatch; instead the box
  // asks for the second entry.
  EXPECT_EQ(Press(kKeyEnter), 99);  // a first entry again
  EXPECT_NE(Box().find("Please Keyin Again"), std::string::npos);
}

TEST_F(passwd_page, Brand14ProtectionOffUncoversEveryCamera) {
  const uint32_t brand = sd_->brand_id;
  for (int ch : {0, 3}) {
    const size_t off = CFG_CamRecOff(ch) + kCamEvtWord;
    wr_be32(pCfg->raw, off, rd_be32(pCfg->raw, off) | kCamFlagCovert);
  }
  // Channels 0 and 3 are covert, which as a mask is 1 + 8 = 0x9.
  sd_->covert_mask = 0x9;
  pCfg->raw[kCfgPassword] = 1;
  sd_->brand_id = 0;
  Apply(kOptPasswordProtection, 0);
  // Brand 0 is the control: switching protection off there leaves the camera covert.
  EXPECT_NE(rd_be32(pCfg->raw, CFG_CamRecOff(3) + kCamEvtWord) & kCamFlagCovert, 0u);
  // Protection has to be on again, or switching it off would be no change for brand 14.
  pCfg->raw[kCfgPassword] = 1;
  sd_->brand_id = 14;
  Apply(kOptPasswordProtection, 0);
  for (int ch : {0, 3}) EXPECT_EQ(rd_be32(pCfg->raw, CFG_CamRecOff(ch) + kCamEvtWord) & kCamFlagCovert, 0u) << ch;
  EXPECT_EQ(sd_->covert_mask, 0u);
  sd_->brand_id = brand;
}

TEST_F(passwd_page, AccountNameEditedOnTheKeyboardIsStoredAndExported) {
  OptDesc* item = GetOptPtr(kOptEditUserName);
  for (int i = 1; i < item->v.count; ++i) item->v.arg_vec[i] = item->v.arg_vec[0];  // as a page build sizes the slots
  Enter(kOptAccounts);
  EXPECT_EQ(Confirm(kOptAccounts, 2, 1), 0);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_VirtKb);
  EXPECT_EQ(sd_->mon[0].cur_node, item);
  // The row chosen in the list selects the text slot, so account 2 edits slot 2.
  ASSERT_EQ(item->v.arg_idx, 2);
  int size = 0;
  char* slot = OptKbText(item, &size);
  ASSERT_NE(slot, nullptr);
  snprintf(slot, static_cast<size_t>(size), "%s", "guard");
  // The keyboard itself is bypassed: the slot is filled by hand and only the apply step runs.
  Event(kOptEditUserName, kOptEvApply, 0, false);
  EXPECT_STREQ(User(2)->name, "guard");
  ASSERT_EQ(g_handed_users.size(), 16u);
  EXPECT_STREQ(g_handed_users[2].name, "guard");
}

}  // namespace
