// The keyboard state: macros, typing, OK and ESC, where the text goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/config_layout.h"
#include "menu_state_fixture.h"
#include "ui/virt_kb.h"

namespace {

using menutest::MenuCh;
using menutest::K;

std::string Line() {
  char text[64];
  get_virtkb_text(text, sizeof(text));
  return text;
}

// A map of one keyboard character, as a USB keyboard code makes it.
uint64_t Char(int code, uint32_t down = 0) {
  // The code replaces the character bits and the kKm1KbCode bits are cleared; all other bits stay
  // 1.
  return K(down, (0xFFFFFFFFu & ~kKm1KbCode & ~kKm1CharMask) | static_cast<uint32_t>(code) << kKm1CharShift);
}

class virtkb_state : public menutest::MenuStateFixture {
 protected:
  void SetUp() override {
    MenuStateFixture::SetUp();
    page_ = Page("Text Page");
    item_ = Value("Unit Name", ARGTYPE_VIRTKB);
    item_->v.arg_vec[0] = 16;
    Ring(page_, {item_});
    Open("");
    // GOTO remembers its place in this global, so without the reset the cycle would depend on the
    // test before.
    gVirtKbUserIdx = 0;
  }
  // The keyboard is built first because its width helps to limit the text that fits. prev_state is
  // set last, so that OK and ESC have the menu to return to.
  void Open(const char* text, int longest = 15) {
    gen_virtkb(sd_, 0);
    set_virtkb_text("Unit Name", text, static_cast<int>(strlen(text)), longest);
    Show(page_, item_, &StateFunc_VirtKb);
    sd_->mon[0].prev_state = &StateFunc_Menu;
  }
  void AddUser(int i, const char* name) {
    uint8_t* u = pCfg->raw + kCfgUsers + sizeof(tUserRecord) * static_cast<size_t>(i);
    // Byte 0 marks the record as in use; a zeroed record is skipped by the GOTO key. The name
    // starts at byte 4.
    u[0] = 1;
    u[1] = 4;
    strncpy(reinterpret_cast<char*>(u + 4), name, 14);
  }
  OptDesc* page_ = nullptr;
  OptDesc* item_ = nullptr;
};

TEST_F(virtkb_state, GotoCyclesThroughTheConfiguredUsers) {
  memset(pCfg->raw + kCfgUsers, 0, sizeof(tUserRecord) * kCfgUserCount);
  EXPECT_EQ(Press(kKeyGoto), 0);  // nobody configured
  EXPECT_EQ(Line(), "");
  // Users 1 and 4 leave gaps, so the cycle must skip empty records and wrap from bob back to
  // alice.
  AddUser(1, "alice");
  AddUser(4, "bob");
  for (const char* want : {"alice", "bob", "alice"}) {
    Press(kKeyGoto);
    EXPECT_EQ(Line(), want);
  }
}

TEST_F(virtkb_state, MenuTypesAdminAndOkStoresIt) {
  Open("xyz");
  // MENU replaces the whole line and moves the focus to OK, so the ENTER that follows stores
  // without any cursor movement.
  Press(kKeyMenu);
  EXPECT_EQ(Line(), "admin");
  EXPECT_EQ(gVirtKb.focus, kVirtKbConfirmFocus | 1);
  EXPECT_EQ(Press(kKeyEnter), 1);
  EXPECT_STREQ(item_->v.optlist, "admin");
  EXPECT_EQ(Events(), std::vector<int>{kOptEvApply});
  EXPECT_EQ(State(), kStateMenuIdx);
}

TEST_F(virtkb_state, EscOfALoginThatInterruptedPlaybackGoesBackToPlayback) {
  static int redraw_at_cancel;
  static int state_at_cancel;
  redraw_at_cancel = state_at_cancel = -1;
  MonDesc& m = sd_->mon[0];
  m.passwd.ret_node = item_;
  m.passwd.next = &StateFunc_PasswdVerify;
  // The hook is a lambda without a capture, hence the static variables. It records what holds
  // while it runs: the state must already be playback and the redraw count 5, and the passwd
  // fields are cleared by the time the key returns.
  m.passwd.cancel = [](int mon, StateDesc* sd) -> int32_t {
    redraw_at_cancel = sd->mon[mon].redraw;
    state_at_cancel = sd->mon[mon].cur_state.load()->sfidx;
    return 1;
  };
  m.prev_state = &StateFunc_Playback;
  Press(kKeyEnter);  // on a character key: nothing leaves
  EXPECT_EQ(State(), kStateVirtKbIdx);
  EXPECT_EQ(Press(kKeyEsc), 1);
  EXPECT_EQ(state_at_cancel, kStatePlaybackIdx);
  EXPECT_EQ(redraw_at_cancel, 5);
  EXPECT_EQ(m.cur_node, nullptr);
  EXPECT_EQ(m.passwd.cancel, nullptr);
  EXPECT_EQ(m.passwd.ret_node, nullptr);
  EXPECT_TRUE(Events().empty());
}

TEST_F(virtkb_state, ChineseCameraTitleIsStoredWide) {
  OptDesc* title = Value("Camera Title", ARGTYPE_VIRTKB);
  title->v.arg_vec[0] = 12;
  // The filler shows that all 12 bytes are written: two per character, low byte first, then zeros.
  memset(title->v.optlist, 0x55, 12);
  Ring(page_, {title});
  pCfg->raw[kCfgLanguage] = 1;
  gen_virtkb(sd_, 0);
  set_virtkb_text("Camera Title", "A", 1, 5);
  // The 1 also moves the focus to OK, so ENTER stores the title.
  virtkb_insert('B', 1);
  Show(page_, title, &StateFunc_VirtKb);
  Press(kKeyEnter);
  const uint8_t want[12] = {0x41, 0, 0x42, 0};
  EXPECT_EQ(memcmp(title->v.optlist, want, 12), 0);
}

TEST_F(virtkb_state, ChannelKeysTypeDigitsHeldOrOncePerPress) {
  Hold(MenuCh(5));
  Hold(MenuCh(5));
  Hold(MenuCh(10));
  EXPECT_EQ(Line(), "550");
  Open("");
  // For this brand a held channel key types once: one press and two holds give a single 5, where
  // the default typed a digit for every hold.
  sd_->brand_id = 0x0E;
  Press(MenuCh(5));
  Hold(MenuCh(5));
  Hold(MenuCh(5));
  EXPECT_EQ(Line(), "5");
}

TEST_F(virtkb_state, KeyboardCharactersEditTheLine) {
  Open("abc");
  // 136 goes to the start, so x lands in front; 142 deletes at the cursor, 140 goes to the end and
  // 129 deletes backwards. The $ is refused, CALL types a dot and DOME removes it.
  const struct {
    uint64_t map;
    const char* line;
  } steps[] = {
      {Char('d'), "abcd"}, {Char(136), "abcd"}, {Char('x'), "xabcd"}, {Char(142), "xbcd"},
      {Char(140), "xbcd"}, {Char(129), "xbc"},  {Char('$'), "xbc"},   {K(kKeyCall), "xbc."},
      {K(kKeyDome), "xbc"},
  };
  for (const auto& s : steps) {
    Run(s.map);
    EXPECT_EQ(Line(), s.line);
  }
  // A full line takes nothing more.
  Open("ab", 2);
  Run(Char('c'));
  EXPECT_EQ(Line(), "ab");
}

TEST_F(virtkb_state, SeqThenEnterStoresAtOnce) {
  Open("front");
  Hold(kKeySeq);
  // ENTER together with SEQ stores although the focus was not moved to OK; ENTER alone on a
  // character key would stay in the keyboard.
  Hold(kKeySeq | kKeyEnter);
  EXPECT_STREQ(item_->v.optlist, "front");
  EXPECT_EQ(State(), kStateMenuIdx);
}

}  // namespace
