// "Camera Setup": the sub-page of the channel shown, analog settings that
// reach the decoders and the board at each change, and the privacy mask
// editor.
#include <gtest/gtest.h>

#include "board/board_up_ops.h"
#include "board/i2c_dev.h"
#include "board/tw28xx.h"
#include "core/alarm_ops.h"
#include "core/menu_ops.h"
#include "core/rec_sched_ctl.h"
#include "event_page_fixture.h"
#include "menu/callback_camera.h"
#include "menu/menu_install.h"
#include "sim/i2c_chips.h"
#include "ui/ipc_command.h"
#include "ui/menu_states.h"
#include "ui/optcfg_http.h"
#include "ui/state_keys.h"

namespace {

// Block of channels 0 to 7; the next block number holds the following eight, as MaskRow works out.
constexpr int kMaskBlock = 0xD0;
// Channels 0 to 3 are analog and 4 to 7 are IP cameras in every test that keeps these totals.
constexpr int kAnalog = 4, kIp = 4;

// The fixture combines a menu on monitor 1 with simulated decoders and board registers, so a test
// can send a key or an option event and read what reached the hardware side. Changes to monitor 1
// are undone in TearDown; a test that touches other monitors or installs operations must put those
// back itself.
class camera_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    sd_->total_chnr = kAnalog + kIp;
    sd_->total_ipcam = kIp;
    sd_->analog_mask = (1u << kAnalog) - 1;
    // The editor's cursor lives outside the fixture, and the mask tests count their key presses
    // from column 0, row 0.
    MENU_ResetPrivacyEditor();
    // Monitor 1 walks the menu: the playback road answers it at once.
    MonDesc& m = sd_->mon[kMon];
    saved_mon_ = m;
    m.ch_cnt = kAnalog + kIp;
    for (int i = 0; i < kAnalog + kIp; ++i) m.ch_order[i] = static_cast<uint8_t>(i);
    // The list entry is a pointer into ch_order, so ShowOn1 changes the channel shown by moving
    // the pointer and leaves the order alone.
    m.ch_list[0] = &m.ch_order[0];
    m.login = 99;
    // Device states are cleared before the simulated decoders are set up, and the decoders must be
    // there before tw28xx_init runs.
    for (int a = 0; a < 256; ++a) DVR_SetI2CDevState(a, 0);
    SIM_I2CSetDecoders(SimDecoders::kTw2815, 0x1);
    ASSERT_EQ(tw28xx_init(), 4);
    tw28xx_setup_std(0, 0);
  }
  void TearDown() override {
    IPC_ResetPeerOps();
    sd_->mon[kMon] = saved_mon_;
    EventPage::TearDown();
  }
  void ShowOn1(int ch) { sd_->mon[kMon].ch_list[0] = &sd_->mon[kMon].ch_order[ch]; }
  int32_t Key(uint32_t bit, int mon = kMon) {
    return MenuState_Menu(Press(bit), kNoKeys, mon, sd_);
  }
  // Mask keys go straight to the editor routine on monitor 0, whereas Key goes through the menu
  // state on monitor 1.
  int32_t MaskKey(uint32_t bit) { return Routine_PrivacyMaskArea(Press(bit), kNoKeys, 0, sd_); }
  static std::pair<int, int> Cursor() { return {MENU_PrivacyCursor().col, MENU_PrivacyCursor().row}; }
  // Privacy row r of channel ch as the board holds it.
  static uint32_t MaskRow(int ch, int r) {
    // Each channel takes 32 registers and each row two, low byte first. Channel 2, row 11 starts
    // at 32 * 2 + 2 * 11 = 86, with its high byte at 87.
    const int base = 32 * (ch % 8) + 2 * r;
    return SIM_FpgaReg(kMaskBlock + ch / 8, base) | SIM_FpgaReg(kMaskBlock + ch / 8, base + 1) << 8;
  }

  static constexpr int kMon = 1;
  MonDesc saved_mon_;
};

TEST_F(camera_page, OpensTheSubPageOfTheChannelShownAndEscLeavesToMainMenu) {
  const struct {
    int ch, page;
  } cases[] = {{2, kOptAnalogCamera}, {kAnalog + 1, kOptIpCamera}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    MonDesc& m = sd_->mon[kMon];
    ShowOn1(c.ch);
    OptDesc* main = Rec(kOptMainMenu);
    // Enter acts on the item under the cursor, so the cursor is placed on Camera Setup first.
    main->p.cursor = Rec(kOptCameraSetup);
    m.cur_node = main;
    m.cur_state = &StateFunc_Menu;
    Key(kKeyEnter);
    EXPECT_EQ(m.cur_node, Rec(c.page));
    Key(kKeyEsc);
    EXPECT_EQ(m.cur_node, main);
  }
}

TEST_F(camera_page, EachBrightnessStepReachesTheDecoderAndRestorePutsTheStoredValueBack) {
  Cam(1)->brightness = 0;
  Load(kOptBrightness);
  // The stored value is an offset from the register's middle: 0 gives 128 and 10 gives 138.
  EXPECT_EQ(SIM_I2CChipReg(0x50, 0x1A), 128);
  Change(kOptBrightness, 1, 10);
  EXPECT_EQ(SIM_I2CChipReg(0x50, 0x1A), 138);
  Change(kOptBrightness, 1, 11);
  EXPECT_EQ(SIM_I2CChipReg(0x50, 0x1A), 139);
  // The two changes above were never applied, so the stored 0 is still there for restore to send
  // again.
  EXPECT_EQ(Event(kOptBrightness, kOptEvRestore, 1, 0, true), 1);
  EXPECT_EQ(SIM_I2CChipReg(0x50, 0x1A), 128);
  EXPECT_EQ(Cam(1)->brightness, 0);
}

TEST_F(camera_page, TerminationSendsTheMaskOfEveryTerminatedChannel) {
  // Only channel 0 starts terminated, so switching on channel 3 makes the mask 0x01 | 0x08 = 0x09.
  for (int ch = 0; ch < kAnalog + kIp; ++ch) Cam(ch)->flags = ch == 0 ? kCamFlagTerminate : 0u;
  Load(kOptTermination);
  Change(kOptTermination, 3, 1);
  EXPECT_TRUE(Cam(3)->flags & kCamFlagTerminate);
  // The board takes the lines without a resistor, bit-reversed per byte.
  EXPECT_EQ(SIM_FpgaReg(0, 0x24), 0x6F);  // ~0x09 = 0xF6, reversed
  Change(kOptTermination, 0, 0);
  EXPECT_EQ(SIM_FpgaReg(0, 0x24), 0xEF);  // ~0x08 = 0xF7, reversed
}

TEST_F(camera_page, CovertOffLeavesACameraHiddenByItsEventFlagsCovert) {
  const struct {
    uint32_t flags;
    // Covert survives only when the external and hidden flags are both set; hidden alone does not
    // keep it.
    bool covert;
  } cases[] = {{kCamFlagCovert | kCamFlagExternal | kCamFlagHidden, true},
               {kCamFlagCovert | kCamFlagHidden, false},
               {kCamFlagCovert, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    Cam(2)->flags = c.flags;
    // The bit is set beforehand so that a cleared mask can be told from one that was never
    // written.
    sd_->covert_mask = 1u << 2;
    Change(kOptCovert, 2, 0);
    EXPECT_EQ((Cam(2)->flags & kCamFlagCovert) != 0, c.covert);
    EXPECT_EQ((sd_->covert_mask >> 2) & 1, c.covert ? 1u : 0u);
  }
}

TEST_F(camera_page, AudioAssociationNoSetsTheByteAndBothMasks) {
  // Choice 5 turns the channel's audio off and choice 4 turns it back on. Channel 2 is bit 2 in
  // both masks, hence 4u.
  Change(kOptAudioAssoc, 2, 5);
  EXPECT_EQ(Cam(2)->no_audio, 1);
  EXPECT_EQ(sd_->no_audio_mask & 4u, 4u);
  EXPECT_EQ(sd_->audio.ch_mask & 4u, 4u);
  Change(kOptAudioAssoc, 2, 4);
  EXPECT_EQ(Cam(2)->no_audio, 0);
  EXPECT_EQ(sd_->no_audio_mask & 4u, 0u);
  EXPECT_EQ(sd_->audio.ch_mask & 4u, 0u);
}

TEST_F(camera_page, AColumnPickFromTheFrontEndMovesTheItemsToTheChannel) {
  MENU_InstallOps();
  ASSERT_EQ(IPC_PeerOps()->Set_SubMenuArgIdx, &Set_SubMenuArgIdx);
  sd_->mon[kMon].cur_node = Rec(kOptAnalogCamera);
  // The call goes through the table, as a caller in a lower layer would make it.
  IPC_PeerOps()->Set_SubMenuArgIdx(kMon, sd_, Rec(kOptAnalogSelect), 3);
  for (int id : {kOptBrightness, kOptDomeProtocol, kOptAudioAssoc, kOptPrivacyOn})
    EXPECT_EQ(Rec(id)->v.arg_idx, 3) << id;
  // The pick moves the items to column 3 but must not change the page that is open.
  EXPECT_EQ(sd_->mon[kMon].cur_node, Rec(kOptAnalogCamera));
  // MENU_InstallOps fills tables that outlive this test, so they are reset here; TearDown resets
  // the peer table.
  UI_ResetOptCfgPageOps();
  CORE_ResetMenuOps();
  CORE_ResetAlarmUiOps();
  BOARD_ResetUpOps();
  CORE_ResetRecSchedCtlOps();
}

// A select change towards a channel of the other kind opens that kind's
// sub-page on the channel; past channel 16, which no key reaches, monitor
// 0's page takes the channel in its first camera select and its column.
TEST_F(camera_page, ASelectOfTheOtherKindOpensItsSubPageOnTheChannel) {
  const struct {
    int from, ch, page, sel;
    bool nested;
    int camsel, column;  // monitor 0's Per Camera Config afterwards
  } cases[] = {
      {kOptAnalogSelect, 18, kOptIpCamera, kOptIpSelect, true, 18, 1 + 3 * 18},
      {kOptAnalogSelect, 20, kOptIpCamera, kOptIpSelect, false, 20, 1 + 3 * 20},
      {kOptIpSelect, 2, kOptAnalogCamera, kOptAnalogSelect, true, 0, 1},
      {kOptAnalogSelect, 5, kOptIpCamera, kOptIpSelect, true, 0, 1},
  };
  // With 20 IP cameras out of 24 channels, 0 to 3 stay analog and 4 to 23 are IP.
  sd_->total_chnr = 24;
  sd_->total_ipcam = 20;
  MonDesc& m = sd_->mon[kMon];
  m.ch_cnt = 24;
  for (int i = 0; i < 24; ++i) m.ch_order[i] = static_cast<uint8_t>(i);
  OptDesc* mon0_page = Rec(kOptPerCameraConfig);
  const OptDesc* saved0 = sd_->mon[0].cur_node;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    ShowOn1(0);
    m.cur_state = &StateFunc_Menu;
    m.cur_node = Rec(c.from == kOptAnalogSelect ? kOptAnalogCamera : kOptIpCamera);
    m.nested_evt = c.nested ? 1 : 0;
    sd_->mon[0].cur_node = mon0_page;
    // Column and camera select start afresh for each case, otherwise the values left by channel 20
    // would show up in the rows that expect no change.
    mon0_page->p.col_cur = 1;
    Rec(kOptColumnPick)->v.arg_vec[0] = 0;
    Rec(c.from)->v.arg_idx = 0;
    Rec(c.from)->v.arg_vec[0] = c.ch;
    EXPECT_EQ(OptCall(Rec(c.from), kMon, kOptEvChanged, sd_, 0), 1);
    EXPECT_EQ(m.cur_node, Rec(c.page));
    EXPECT_EQ(Rec(c.sel)->v.arg_vec[0], c.ch);
    EXPECT_EQ(m.nested_evt, c.nested ? 1 : 0);
    EXPECT_EQ(Rec(kOptColumnPick)->v.arg_vec[0], c.camsel);
    EXPECT_EQ(mon0_page->p.col_cur, c.column);
  }
  // TearDown restores monitor 1 only, so monitor 0's page is put back here.
  sd_->mon[0].cur_node = const_cast<OptDesc*>(saved0);
}

TEST_F(camera_page, ATitleLoadsIntoItsChannelsSlotAndIsAppliedBack) {
  memset(Cam(2)->title, 0, sizeof Cam(2)->title);
  memcpy(Cam(2)->title, "Gate", 4);
  Load(kOptCamTitle);
  OptDesc* o = Rec(kOptCamTitle);
  // arg_vec[2] gives the slot's position in units of two bytes, hence the doubling.
  char* slot = o->v.optlist + 2 * o->v.arg_vec[2];
  EXPECT_STREQ(slot, "Gate");
  snprintf(slot, 12, "%s", "Back Door 1");
  Event(kOptCamTitle, kOptEvApply, 2);
  // Eleven characters and the terminator fill the 12-byte title exactly, so the comparison covers
  // every stored byte.
  EXPECT_EQ(std::string(Cam(2)->title, sizeof Cam(2)->title), std::string("Back Door 1\0", 12));
}

TEST_F(camera_page, MaskEditorCursorStopsAtTheCornersAndWrapsRows) {
  Show(2);
  EXPECT_EQ(MaskKey(kKeyLeft), kStateBoxShown);
  EXPECT_EQ(Cursor(), std::make_pair(0, 0));
  // From row 3, column 0, Left wraps to column 15 of row 2, and Right then returns to column 0 of
  // row 3.
  for (int i = 0; i < 3; ++i) MaskKey(kKeyDown);
  MaskKey(kKeyLeft);
  EXPECT_EQ(Cursor(), std::make_pair(15, 2));
  MaskKey(kKeyRight);
  EXPECT_EQ(Cursor(), std::make_pair(0, 3));
}

TEST_F(camera_page, MaskEditorTogglesCellsAndModeMasksThenClearsEveryRow) {
  Show(2);
  tCamRecCfg* rs = CFG_CamRec(DVR_GetCamRecCfg(2));
  for (auto& r : rs->privacy) r = 0u;
  MaskKey(kKeyRight);
  MaskKey(kKeyEnter);
  // One step right puts the cursor on column 1, which is bit 1 of the row, so the value is 0x2.
  EXPECT_EQ(static_cast<uint32_t>(rs->privacy[0]), 0x2u);
  EXPECT_EQ(MaskRow(2, 0), 0x2u);
  MaskKey(kKeyMode);
  for (int r = 0; r < 18; ++r) EXPECT_EQ(static_cast<uint32_t>(rs->privacy[r]), 0xFFFFFFFFu) << r;
  // The stored row is 32 bits wide but the board holds 16 per row, so a full row reads 0xFFFF
  // there.
  EXPECT_EQ(MaskRow(2, 11), 0xFFFFu);
  // With every cell masked, the same key now clears them all.
  MaskKey(kKeyMode);
  for (int r = 0; r < 18; ++r) EXPECT_EQ(static_cast<uint32_t>(rs->privacy[r]), 0u) << r;
  EXPECT_EQ(MaskRow(2, 11), 0u);
}

TEST_F(camera_page, PrivacyMaskOffClearsTheBoardRowsAndDisablesTheEditor) {
  tCamRecCfg* rs = CFG_CamRec(DVR_GetCamRecCfg(1));
  // The row is stored directly, so the board can only receive it through the switch to on.
  rs->privacy[4] = 0x00F0u;
  Change(kOptPrivacyOn, 1, 1);
  EXPECT_EQ(MaskRow(1, 4), 0x00F0u);
  EXPECT_EQ(Rec(kOptPrivacyMask)->disabled, 0);
  Change(kOptPrivacyOn, 1, 0);
  EXPECT_EQ(MaskRow(1, 4), 0u);
  EXPECT_EQ(Rec(kOptPrivacyMask)->disabled, 1);
  EXPECT_EQ(static_cast<uint32_t>(rs->privacy[4]), 0x00F0u) << "the stored mask is kept";
}

}  // namespace
