// The two-step login and its end, on the menu test tree. The keyboard's
// own drawing is not looked at: only the states, the context, the item's
// text and what the cancel leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/menu_test_tree.h"
#include "osd_fixture.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

struct Event {
  int mon, event;
};
std::vector<Event> g_events;

int32_t record_event(int mon, int event, StateDesc*, OptDesc*, int, int, int) {
  g_events.push_back({mon, event});
  return 0;
}

class passwd_menu : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    for (OptDesc*& o : OptArray) o = nullptr;
    root_ = MenuTestTree_Build();
    InitOptArray(root_);
    user_ = FindOptByName("Input UserName");
    verify_ = FindOptByName("Password Verification");
    ASSERT_NE(user_, nullptr);
    ASSERT_NE(verify_, nullptr);
    verify_->callback = record_event;
    g_events.clear();
    saved_brand_ = sd_->brand_id;
    saved_proc_disk_ = sd_->proc_disk.load();
    for (MonDesc& m : sd_->mon) {
      m.cur_state = m.prev_state = &StateFunc_Live;
      m.passwd = tPasswdMenuCtx{};
      m.redraw = 0;
    }
  }
  void TearDown() override {
    for (MonDesc& m : sd_->mon) {
      m.cur_state = m.prev_state = nullptr;
      m.passwd = tPasswdMenuCtx{};
      memset(m.user_name, 0, sizeof(m.user_name));
    }
    sd_->brand_id = saved_brand_;
    sd_->proc_disk = saved_proc_disk_;
    for (OptDesc*& o : OptArray) o = nullptr;
    OsdFixture::TearDown();
  }
  // "Input UserName" as the keyboard item it is on a unit: one text of 16 bytes.
  void MakeUserItem() {
    user_->kind = kOptValue;
    user_->v = OptValueFields{};
    user_->v.argtype = ARGTYPE_VIRTKB;
    user_->v.count = 1;
    user_->v.arg_vec = text_len_;
    user_->v.optlist = text_;
    text_len_[0] = 16;
  }

  OptDesc* root_ = nullptr;
  OptDesc* user_ = nullptr;
  OptDesc* verify_ = nullptr;
  uint32_t saved_brand_ = 0;
  int32_t saved_proc_disk_ = 0;
  char text_[16] = {};
  int32_t text_len_[1] = {};
};

// First call: the user name on the keyboard with the context filled; the
// keyboard's OK enters the next record and calls back; second call: the
// password page.
TEST_F(passwd_menu, TwoCallsGoThroughTheKeyboardToVerification) {
  MonDesc& m = sd_->mon[1];
  EXPECT_EQ(EnterPasswdMenu(1, sd_), 99);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_VirtKb);
  EXPECT_EQ(m.prev_state.load(), &StateFunc_Live);
  EXPECT_EQ(m.cur_node, user_);
  EXPECT_EQ(m.passwd.ret_node, user_);
  EXPECT_EQ(m.passwd.next, &StateFunc_PasswdVerify);
  EXPECT_EQ(m.passwd.done, EnterPasswdMenu);
  EXPECT_EQ(m.passwd.cancel, CancelPasswdMenu);
  EXPECT_EQ(m.passwd.active, 1);
  EXPECT_TRUE(g_events.empty());

  m.cur_state = m.passwd.next;  // the keyboard's OK
  EXPECT_EQ(m.passwd.done(1, sd_), 99);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_PasswdVerify);
  EXPECT_EQ(m.cur_node, verify_);
  EXPECT_EQ(m.passwd.active, 0);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].mon, 1);
  EXPECT_EQ(g_events[0].event, 0x1001);
}

TEST_F(passwd_menu, UserNameStartsFromTheLastOneButOnSomeBrands) {
  MakeUserItem();
  const struct {
    uint32_t brand;
    const char* want;
  } cases[] = {{0, "bob"}, {2, ""}, {7, ""}, {14, "bob"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brand);
    sd_->brand_id = c.brand;
    MonDesc& m = sd_->mon[0];
    m.passwd = tPasswdMenuCtx{};
    m.cur_state = &StateFunc_Live;
    strcpy(m.user_name, "bob");
    memcpy(text_, "stale-text-here", 16);
    EXPECT_EQ(EnterPasswdMenu(0, sd_), 99);
    EXPECT_STREQ(text_, c.want);
  }
}

// Cancelling the user name while a format waits for a password refuses the
// format; the monitor goes back toward live view.
TEST_F(passwd_menu, CancelRefusesTheWaitingDiskJob) {
  sd_->proc_disk = 6;
  MonDesc& m = sd_->mon[0];
  ASSERT_EQ(EnterPasswdMenu(0, sd_), 99);
  m.cur_state = m.prev_state.load();  // the keyboard's Cancel
  EXPECT_EQ(m.passwd.cancel(0, sd_), 1);
  EXPECT_EQ(sd_->proc_disk.load(), 7);
  EXPECT_EQ(m.redraw, 0);
  EXPECT_EQ(m.cur_node, nullptr);
  EXPECT_EQ(m.passwd.active, 0);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Live);

  sd_->proc_disk = 5;  // nothing waits: the job keeps its answer
  EXPECT_EQ(CancelPasswdMenu(0, sd_), 1);
  EXPECT_EQ(sd_->proc_disk.load(), 5);
  EXPECT_EQ(m.redraw, 3);
}

// A failed verification shows the mismatch and any key goes to live view.
TEST_F(passwd_menu, FailedVerificationWaitsForAKey) {
  FrontEndOwns();
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_PasswdVerify;
  m.prev_state = &StateFunc_Menu;
  EXPECT_EQ(CancelPasswdMenu(0, sd_), 99);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_AnyKeyReturn);
  EXPECT_EQ(m.prev_state.load(), &StateFunc_Live);
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.back().text, "Password mismatch!\nPress any key to return");
  EXPECT_EQ(sent_.back().colour, 2);
}

TEST_F(passwd_menu, NoLoginWithoutTheUserNameItem) {
  for (OptDesc*& o : OptArray) o = nullptr;
  MonDesc& m = sd_->mon[0];
  EXPECT_EQ(EnterPasswdMenu(0, sd_), 0);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Live);
  EXPECT_EQ(m.passwd.active, 0);
}

}  // namespace
