// Messages to the front end, as the stand-in front end receives them: box
// texts in parts, key maps, menu pages with their end message, the state
// message, and what goes while only the command endpoint is connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"

#include "core/ir_keymap.h"
#include "ipc_fe_fixture.h"
#include "sim/sim_front_end.h"
#include "ui/ipc_link.h"

using fetest::LinkFixture;
using fetest::Records;

namespace {

class ipc_send : public LinkFixture {};

TEST_F(ipc_send, BoxTextGoesInPartsOf63WithTheTerminatorCounted) {
  Connect();
  // The text and its terminator are cut into parts of 63, so 62 characters make 63 units and one
  // part, while 63 characters make 64 units and two. 126 characters make 127 units, and the third
  // part then holds the terminator alone.
  struct Case {
    size_t len;
    int parts;
  } cases[] = {{62, 1}, {63, 2}, {125, 2}, {126, 3}};
  // Total of parts over the cases so far. After the 62 and 63 cases it is 3, so the second case's
  // two parts sit at indexes 1 and 2 of the list.
  size_t seen = 0;
  for (const Case& c : cases) {
    const std::string text(c.len, 'a');
    ASSERT_EQ(IPC_SendShowMessage(&link_->DataIPC, 14, text.c_str(), 0x2800, 0, 1), 1) << c.len;
    seen += static_cast<size_t>(c.parts);
    ASSERT_TRUE(WaitCount(kIPC_ShowMessage, seen)) << c.len;
    const std::vector<FeMessage> all = Of(kIPC_ShowMessage);
    for (int k = 0; k < c.parts; ++k) {
      const FeMessage& m = all[seen - static_cast<size_t>(c.parts) + static_cast<size_t>(k)];
      EXPECT_EQ(m.hdr.part, k);
      EXPECT_EQ(m.hdr.parts, c.parts) << c.len;
      EXPECT_EQ(m.BodyWord(8), 14u);
      EXPECT_EQ(m.BodyWord(12), 0x2800u);
      // Cannot wrap below zero, as 63 * k is at most the length for each part in the table. For 63
      // characters, part 0 expects 63 and part 1 expects 0, an empty string.
      const size_t expect = std::min<size_t>(63, c.len - 63 * static_cast<size_t>(k));
      EXPECT_EQ(fetest::Ucs2At(m, 20, 64).size(), expect) << c.len << " part " << k;
    }
  }
  // A POS text goes under its own command; a null text clears the box.
  ASSERT_EQ(IPC_SendShowMessage(&link_->DataIPC, 1, "@POS@ 3.50", 0, 0, 1), 1);
  // Only the clear message is waited for. The count of POS messages is then read at once, which
  // relies on the two arriving in the order they were sent.
  ASSERT_EQ(IPC_SendShowMessage(&link_->DataIPC, 1, nullptr, 0, 0, 1), 1);
  ASSERT_TRUE(WaitCount(kIPC_ClearMessage, 1));
  EXPECT_EQ(Of(kIPC_PosMessage).size(), 1u);
  EXPECT_EQ(Of(kIPC_ClearMessage)[0].hdr.parts, 0);
}

TEST_F(ipc_send, KeyMapsAllZeroAreNotSentAndInfraredOnlyGoTranslated) {
  Connect();
  // An all-zero map returns 0 instead of 1. That it queued nothing is proved at the end, where
  // only the two later maps have arrived.
  ASSERT_EQ(IPC_SendKeymap(&link_->CommandIPC, 0, &fetest::kLive, 1), 0);
  // An infrared code alone (no key pressed): the map the code stands for.
  const int code = 0x12;
  // Starts with all bits set, the pattern of a map with no key pressed, before the call puts in
  // the map for the code.
  uint32_t want[2] = {~0u, ~0u};
  DVR_IrCodeToKeymap(want, code);
  // The upper word is all ones, so no key is pressed, and the low byte holds the code: the lower
  // word is 0xFFFFFF12. The front end must get the translated words, not these.
  const uint64_t ir = 0xFFFFFFFF00000000ull | 0xFFFFFF00u | code;
  ASSERT_EQ(IPC_SendKeymap(&link_->CommandIPC, ir, &fetest::kMenu, 1), 1);
  // An ordinary map goes as it is.
  const uint64_t esc = 0xFFFFFFFEFFFFFFFFull;
  ASSERT_EQ(IPC_SendKeymap(&link_->CommandIPC, esc, &fetest::kLive, 1), 1);
  ASSERT_TRUE(WaitCount(kIPC_Keymap, 2));
  // Lets anything still on its way on the command endpoint arrive, so that a third map would show
  // up in the exact count below.
  Flush(kFeCommand);
  const std::vector<FeMessage> maps = Of(kIPC_Keymap);
  ASSERT_EQ(maps.size(), 2u) << "the all-zero map queued nothing";
  EXPECT_EQ(maps[0].BodyWord(0), want[0]);
  EXPECT_EQ(maps[0].BodyWord(4), want[1]);
  EXPECT_EQ(maps[0].hdr.state.state_id, 15) << "the caller's state";
  EXPECT_EQ(maps[1].BodyWord(0), 0xFFFFFFFEu);
  EXPECT_EQ(maps[1].BodyWord(4), 0xFFFFFFFFu);
}

TEST_F(ipc_send, StateMessageCarriesTheCallersStateId) {
  Connect();
  // The monitor is in the live state while the caller passes the menu state. An id of 15 therefore
  // shows that the header is filled from the argument and not from the monitor.
  sd_->mon[0].cur_state = &fetest::kLive;
  ASSERT_EQ(IPC_SendState(&link_->CommandIPC, &fetest::kMenu, 7, 1), 1);
  // Two are awaited because one state message besides this one is expected; back() then picks the
  // later.
  ASSERT_TRUE(WaitCount(kIPC_State, 2));
  const FeMessage m = Of(kIPC_State).back();
  EXPECT_EQ(m.hdr.state.state_id, 15);
  EXPECT_TRUE(m.body.empty());
}

TEST_F(ipc_send, PagesEndWithTheirTokenExceptTheMainMenu) {
  Records r;
  OptDesc* main_menu = r.Page(4, "Main Menu");
  OptDesc* page = r.Page(60, "System Setup", kOptSubmenu, main_menu);
  OptDesc* a = r.Value(61, "Unit Name", ARGTYPE_INT, 1, page);
  r.Value(62, "Beep", ARGTYPE_YESNO, 1, page);
  OptDesc* hidden = r.Value(63, "Hidden", ARGTYPE_INT, 1, page);
  // Both flags are set to keep this record off the page, and id 63 must be missing from the list
  // of ids below.
  hidden->vis_req = 1;
  hidden->vis_hidden = 1;
  r.Page(64, "Sub Page", kOptSubmenu, page);
  Connect();

  // The result is -1 here and also for the page below, whose records do arrive, so the return
  // value does not tell whether a page went out.
  EXPECT_EQ(IPC_SendMenuPage(&link_->DataIPC, main_menu, kIPC_MenuPage, 0), -1);
  Flush();
  EXPECT_EQ(fe_.Count(kIPC_PageEnd), 0u) << "Main Menu has no end message";

  // Marks where the main menu's messages stop, so that its records are not counted among those of
  // the second page.
  const size_t before = fe_.Messages().size();
  EXPECT_EQ(IPC_SendMenuPage(&link_->DataIPC, page, kIPC_MenuPage, 0), -1);
  ASSERT_TRUE(WaitCount(kIPC_PageEnd, 1));
  std::vector<int> ids;
  uint32_t last_seq = 0;
  // Its body stays empty until the end message is copied in, so it doubles as the flag for "end
  // not seen yet". A page record that came after the end would be left out of the ids and fail the
  // comparison.
  FeMessage end;
  const std::vector<FeMessage> all = fe_.Messages();
  for (size_t i = before; i < all.size(); ++i) {
    const FeMessage& m = all[i];
    if (m.hdr.command == kIPC_PageEnd) {
      end = m;
    } else if (m.hdr.command == (kIPC_MenuPage | 0x10000000u) && end.body.empty()) {
      ids.push_back(static_cast<int>(m.BodyWord(0)));
      last_seq = m.BodyWord(kIPC_BodySeqOff);
    }
  }
  // The page record, then the shown children in order; the hidden one left out.
  EXPECT_EQ(ids, (std::vector<int>{60, 61, 62, 64}));
  EXPECT_EQ(end.hdr.parts, 0);
  EXPECT_EQ(end.BodyWord(0), static_cast<uint32_t>(a->id)) << "its first child";
  EXPECT_EQ(end.BodyWord(4), 60u);
  // The end message repeats the sequence number of the last record, here that of item 64.
  EXPECT_EQ(end.BodyWord(kIPC_BodySeqOff), last_seq) << "the current sequence, not a new one";
  EXPECT_EQ(end.BodyWord(kIPC_PageTokenOff), link_->DataIPC.page_token.load());
  // The children carry the token the end message names; the stand-in
  // prints each with its label.
  for (const FeMessage& m : fe_.Messages())
    if (m.hdr.command == (kIPC_MenuPage | 0x10000000u) && m.BodyWord(0) == 61u) {
      EXPECT_EQ(m.BodyWord(kIPC_PageTokenOff), end.BodyWord(kIPC_PageTokenOff));
      EXPECT_NE(FE_Describe(0, m).find("item 61 \"Unit Name\" type 0x1"), std::string::npos) << FE_Describe(0, m);
    }
}

TEST_F(ipc_send, OnlyTheCommandEndpointConnected) {
  // Opens the command endpoint by its path instead of through Connect(), so the data endpoint
  // stays unconnected. The descriptor belongs to the test, which closes it at the end.
  const int fd = FE_ConnectPath("/var/MONITOR_00_IPC_COMMAND");
  ASSERT_GE(fd, 0);
  // Connecting returns before the link has necessarily taken the connection, so the sends must
  // wait until its receive thread is active.
  ASSERT_TRUE(testutil::WaitUntil([&] { return link_->CommandIPC.RecvProcessThread.active.load() == 1; }));
  EXPECT_EQ(IPC_IsConnected(link_, 0), -1);
  EXPECT_EQ(IPC_SendState(&link_->CommandIPC, &fetest::kLive, 0, 1), 1);
  EXPECT_EQ(IPC_SendKeymap(&link_->CommandIPC, 0xFFFFFFFEFFFFFFFFull, &fetest::kLive, 1), 1);
  // Called on the connected command endpoint, yet refused: box texts, special commands and channel
  // tables need more than that endpoint, while the state and the key map above return 1.
  EXPECT_EQ(IPC_SendShowMessage(&link_->CommandIPC, 1, "box", 0, 0, 1), -1);
  EXPECT_EQ(IPC_SendSpecialCmd(&link_->CommandIPC, kIPC_GuiHide, 1), -1);
  EXPECT_EQ(IPC_SendChTables(&link_->CommandIPC, kIPC_ChTables, 1), -1);
  close(fd);
}

TEST_F(ipc_send, DisplayUpdateSizesAndVisibleChannels) {
  Connect();
  struct Case {
    uint32_t code;
    uint32_t w, h;
  } cases[] = {{0, 800, 600}, {1, 1024, 768}, {2, 1280, 1024}, {3, 1280, 720}, {4, 1920, 1080}, {7, 800, 600}};
  sd_->mon[0].redraw = 1;
  size_t n = 0;
  for (const Case& c : cases) {
    // The low bits choose the picture size and 0x10 turns the channel information on. Code 4 is
    // written as 0x14 and gives 1920 by 1080; code 7 has no size of its own and gives the same 800
    // by 600 as code 0.
    wr_be32(pCfg->raw, kCfgSysFlags, c.code | 0x10);
    ASSERT_EQ(IPC_SendDisplayUpdate(&link_->CommandIPC, nullptr, 1), 1);
    ASSERT_TRUE(WaitCount(kIPC_DisplayUpdate, ++n));
    const FeMessage m = Of(kIPC_DisplayUpdate).back();
    EXPECT_EQ(m.BodyWord(1092), c.w) << c.code;
    EXPECT_EQ(m.BodyWord(1096), c.h) << c.code;
    EXPECT_EQ(m.BodyWord(1100), 0xFFFFu) << "16 channels, none covert";
  }
  // Channel information off: no channel is marked visible.
  wr_be32(pCfg->raw, kCfgSysFlags, 0);
  ASSERT_EQ(IPC_SendDisplayUpdate(&link_->CommandIPC, nullptr, 1), 1);
  ASSERT_TRUE(WaitCount(kIPC_DisplayUpdate, ++n));
  EXPECT_EQ(Of(kIPC_DisplayUpdate).back().BodyWord(1100), 0u);
}

}  // namespace
