// The bodies the recorder sends the front end, one fixture per message
// kind, against the bytes the hand-packed senders produced before the
// bodies became packed structs. The closing sequence and page token count
// every body a link sent and are left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "ipc_fe_fixture.h"
#include "ui/ipc_link.h"
#include "ui/menu_draw.h"
#include "ui/opt_index.h"

using fetest::LinkFixture;
using fetest::Records;

namespace {

uint32_t fnv(uint32_t h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

class fe_bodies : public LinkFixture {
 protected:
  // Messages the front end got from the send, as "count x hash"; the
  // stand-in front end's description of each (less its sequence) in *seen.
  std::string Sent(const std::function<void(tIPC_Endpoint*)>& send, std::string* seen) {
    // The front end keeps all messages since the connection, so this count marks where those of
    // this send begin.
    const size_t before = fe_.Messages().size();
    send(&link_->DataIPC);
    // Has to come before the messages are copied, so that those of this send are among them.
    Flush();
    const std::vector<FeMessage> all = fe_.Messages();
    // The usual 32-bit FNV-1a starting value, which goes with the multiplier in fnv.
    uint32_t h = 2166136261u;
    size_t n = 0;
    for (size_t i = before; i < all.size(); ++i) {
      const FeMessage& m = all[i];
      if (m.hdr.command == kIPC_CursorShow) continue;  // the flush marker
      ++n;
      // The page token is drawn at random.
      const std::string d = FE_Describe(0, m);
      *seen += (seen->empty() ? "" : "\n") + d.substr(0, std::min(d.rfind(" seq "), d.rfind(" token ")));
      // Only these four header fields enter the hash. The monitor and the state are checked
      // through the description instead.
      const uint32_t head[4] = {m.hdr.command, m.hdr.bodysize, m.hdr.part, m.hdr.parts};
      h = fnv(h, head, sizeof head);
      // Stops at the closing sequence and page token, which differ between runs; a shorter body is
      // hashed whole.
      h = fnv(h, m.body.data(), std::min(m.body.size(), kIPC_BodySeqOff));
    }
    char buf[32];
    // Two messages give, for example, "2x8ab93630". The hash is padded to eight digits, and the
    // longest result, 20 + 1 + 8 characters and the end mark, fits in 32 bytes.
    snprintf(buf, sizeof buf, "%zux%08x", n, h);
    return buf;
  }
  // Fills three columns of different kinds: a text, a number from 100 up within 0 to 500, and
  // times 60 seconds apart. Row 1 holds "odd" and 101.
  void MakeList(int rows) {
    items_.assign(static_cast<size_t>(rows), ListItem{});
    for (int i = 0; i < rows; ++i) {
      ListItem& it = items_[static_cast<size_t>(i)];
      it.text[0] = i % 2 ? "odd" : "even";
      it.value[1] = 100 + i;
      it.range[1] = {0, 500};
      it.value[2] = 0x40000000 + 60 * i;
    }
    list_ = ListDesc{};
    list_.col_cnt = 3;
    list_.no_edit = 1;
    // list_ points into items_, so items_ must not be resized after this without building list_
    // again.
    list_.items = items_.data();
    list_.count = rows;
    // Selects the second row, or row 0 when there is no second one.
    list_.sel = rows > 1 ? 1 : 0;
    list_.page_pos = 1;
    list_.header[0] = "Name";
    list_.header[1] = "Value";
    list_.header[2] = "When";
    list_.no_select[2] = 1;
    list_.kind[1] = kListColNumber;
    list_.kind[2] = kListColTime;
    // The list senders are given a menu record and no ListDesc, so they find the rows through this
    // pointer.
    sd_->curr_list = &list_;
  }
  ListDesc list_{};
  std::vector<ListItem> items_;
};

TEST_F(fe_bodies, EveryMessageKindKeepsItsBytes) {
  Records r;
  OptDesc* page = r.Page(60, "Page");
  page->p.col_cur = 2;
  OptDesc* item = r.Value(61, "Number", ARGTYPE_INT, 3, page);
  // Three different values, one of them negative, show whether order and sign survive the packing.
  item->v.arg_vec[0] = 7, item->v.arg_vec[1] = -2, item->v.arg_vec[2] = 90;
  item->v.arg_max = 99, item->v.delta = 1, item->v.width = 2;
  item->disabled = 1, item->readonly = 1;
  snprintf(item->v.sep, sizeof item->v.sep, "%s", "ms");
  OptDesc* triple = r.Value(283, "Day Night", ARGTYPE_STR, 6, page);
  triple->v.optlist = r.Texts({"Low", "Mid", "Top"});
  triple->v.arg_max = 2;
  // The values run 0, 1, 2, 0, 1, 2 and go out as two parts for the two channels, described with
  // the values 0 and 1.
  for (int i = 0; i < 6; ++i) triple->v.arg_vec[i] = i % 3;
  OptDesc* users = r.Value(kOptInputUserName, "Input UserName", ARGTYPE_VIRTKB, 1, page);
  users->v.arg_vec[0] = 8;
  OptDesc* sub = r.Page(62, "Sub", kOptSubmenu, page);
  // Appears as "cursor 62" in the menu record case; pages without a cursor show 0.
  page->p.cursor = sub;
  OptDesc* copy = r.Page(kOptCopyCam, "Copy", kOptSubmenu, page);
  OptDesc* mask = r.Page(kOptPrivacyMask, "Privacy Mask", kOptSubmenu, page);
  OptDesc* list = r.Page(70, "Event Log", kOptListPage, page);
  OptDesc* accounts = r.Page(50, "Accounts", kOptListPage, page);
  OptDesc* presets = r.Page(506, "Presets", kOptListPage, page);
  // Decides the number of parts: the privacy mask and day/night records go out once for each
  // channel.
  sd_->total_chnr = 2;
  sd_->analog_mask = 0x3;
  sd_->mon[0].single_ch_idx = 1;
  sd_->mon[0].layout_cnt = 4;
  sd_->mon[0].sp_mode_idx = 1;
  // The count belongs to display mode 1, chosen by sp_mode_idx above, and has to match the four
  // entries of panes.
  sd_->mon[0].win_cnt[1] = 4;
  sd_->mon[0].disp_mode = 2;
  sd_->mon[0].redraw = 0;  // no channel information shown: the visible mask is 0
  wr_be32(pCfg->raw, kCfgDateTime, 0x10 | 0x200);
  // Each account has a 16-byte slot, so offsets 16 and 48 are accounts 1 and 3, counted from 0.
  memcpy(pCfg->raw + kCfgSecondPasswords + 16, "1357", 4);  // accounts 1 and 3 carry a second password
  memcpy(pCfg->raw + kCfgSecondPasswords + 48, "2468", 4);
  wr_be32(pCfg->raw, kCfgSysFlags, 0x10 | 2);
  // The account cases describe this name as 1768776801, which is 0x696D6461: the bytes of "admi"
  // read as a little-endian number.
  memcpy(pCfg->raw + kCfgUsers, "admin", 5);
  // Forty rows do not fit in one body, so the list goes out as one part with the columns and two
  // with rows.
  MakeList(40);
  // Comes before the first send, so that messages caused by connecting are already behind the
  // count Sent starts from.
  Connect();

  const uint8_t panes[4] = {0, 1, 1, 0};
  // In the descriptions, "part 0/2" is the first of two parts. The 70-character message box shows
  // a split in the text: 63 characters in the first part and 7 in the second.
  struct Case {
    const char* kind;
    const char* golden;  // messages x hash
    const char* seen;    // as the stand-in front end describes them
    // Several senders capture the records and panes above by reference, which a plain function
    // pointer could not do; those locals outlive the loop.
    std::function<void(tIPC_Endpoint*)> send;
  } cases[] = {
      {"key map", "1xb23d9bc3",
       "mon 0 data KEYMAP part 0/1 state 0 menu -1 keys 01020304 05060708",
       [](tIPC_Endpoint* ep) { IPC_SendKeymap(ep, 0x0102030405060708ull, nullptr, 0); }},
      {"dome speed", "1xf8ca7a2b",
       "mon 0 data SET_PTZ_SPEED part 0/1 state 13 menu -1 speed 0",
       [](tIPC_Endpoint* ep) { IPC_SendSpecialCmd(ep, kIPC_SetPtzSpeed, 0); }},
      {"channel tables", "1xaecc805b",
       "mon 0 data CH_TABLES part 0/1 state 13 menu -1 tables 00000000 00000000 .. 00000000 00000000",
       [](tIPC_Endpoint* ep) { IPC_SendChTables(ep, kIPC_ChTables, 0); }},
      {"display update", "1x61ad74cf",
       "mon 0 data DISPLAY_UPDATE part 0/1 state 13 menu -1 mode 1 of 4, 1280x1024, visible 00000000",
       [&](tIPC_Endpoint* ep) { IPC_SendDisplayUpdate(ep, panes, 0); }},
      {"message box", "2x8ab93630",
       "mon 0 data SHOW_MESSAGE part 0/2 state 13 menu -1 colour 3 text \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"" "\n"
       "mon 0 data SHOW_MESSAGE part 1/2 state 13 menu -1 colour 3 text \"xxxxxxx\"",
       [](tIPC_Endpoint* ep) { IPC_SendShowMessage(ep, 3, std::string(70, 'x').c_str(), 2, 1, 0); }},
      {"message box removed", "1x84ae9a9f",
       "mon 0 data CLEAR_MESSAGE part 0/0 state 13 menu -1 clear on menu 0",
       [](tIPC_Endpoint* ep) { IPC_SendShowMessage(ep, 0, nullptr, 0, 0, 0); }},
      {"menu record", "1x694d751e",
       "mon 0 data MENU_PAGE part 0/1 state 13 menu -1 menu 60 \"Page\" parent 0 cursor 62",
       [&](tIPC_Endpoint* ep) { IPC_SendMenuAction(ep, page, kIPC_MenuPage, 0); }},
      {"menu record with a mask", "1xedd71a82",
       "mon 0 data MENU_PAGE part 0/1 state 13 menu -1 menu 215 \"Copy\" parent 60 cursor 0",
       [&](tIPC_Endpoint* ep) { IPC_SendMenuAction(ep, copy, kIPC_MenuPage, 0); }},
      {"menu record per channel", "2x7bcbf0c5",
       "mon 0 data MENU_PAGE part 0/2 state 13 menu -1 menu 254 \"Privacy Mask\" parent 60 cursor 0" "\n"
       "mon 0 data MENU_PAGE part 1/2 state 13 menu -1 menu 254 \"Privacy Mask\" parent 60 cursor 0",
       [&](tIPC_Endpoint* ep) { IPC_SendMenuAction(ep, mask, kIPC_MenuPage, 0); }},
      {"menu page with its end", "2x519c4852",
       "mon 0 data MENU_PAGE part 0/1 state 13 menu -1 menu 62 \"Sub\" parent 60 cursor 0" "\n"
       "mon 0 data PAGE_END part 0/0 state 13 menu -1 page 62 end, first 0",
       [&](tIPC_Endpoint* ep) { IPC_SendMenuPage(ep, sub, kIPC_MenuPage, 0); }},
      {"value item", "1xf328131b",
       "mon 0 data MENU_PAGE part 0/1 state 13 menu -1 item 61 \"Number\" type 0x1 range 0..99 count 3 value 7",
       [&](tIPC_Endpoint* ep) { IPC_SendOptAction(ep, item, kIPC_MenuPage, 0); }},
      {"per-channel triple item", "2xcd12cb12",
       "mon 0 data MENU_PAGE part 0/2 state 13 menu -1 item 283 \"Day Night\" type 0x4 range 0..2 count 6 value 0" "\n"
       "mon 0 data MENU_PAGE part 1/2 state 13 menu -1 item 283 \"Day Night\" type 0x4 range 0..2 count 6 value 1",
       [&](tIPC_Endpoint* ep) { IPC_SendOptAction(ep, triple, kIPC_MenuPage, 0); }},
      {"account item", "1xac239088",
       "mon 0 data MENU_PAGE part 0/1 state 13 menu -1 item 3 \"Input UserName\" type 0x4000 range 0..0 count 1 value 1768776801",
       [&](tIPC_Endpoint* ep) { IPC_SendOptAction(ep, users, kIPC_MenuPage, 0); }},
      {"list columns and rows", "3x4e7c10b6",
       "mon 0 data MENU_PAGE part 0/3 state 13 menu -1 list 70 \"Event Log\" columns 3" "\n"
       "mon 0 data MENU_PAGE part 1/3 state 13 menu -1 list 70 \"Event Log\" rows 40" "\n"
       "mon 0 data MENU_PAGE part 2/3 state 13 menu -1 list 70 \"Event Log\" rows 40",
       [&](tIPC_Endpoint* ep) { IPC_SendListMenuAction(ep, list, kIPC_MenuPage, 0); }},
      {"list row", "1xdbfaa0d6",
       "mon 0 data LIST_ROW part 0/3 state 13 menu -1 list 70 \"Event Log\" rows 40",
       [&](tIPC_Endpoint* ep) { IPC_SendListMenuItemAction(ep, list, kIPC_ListRow, 0); }},
      {"account list", "1x59f86aae",
       "mon 0 data MENU_PAGE part 0/1 state 13 menu -1 list 50 \"Accounts\" accounts 1768776801 second 2",
       [&](tIPC_Endpoint* ep) { IPC_SendListMenuAction(ep, accounts, kIPC_MenuPage, 0); }},
      {"preset list", "1xa2eb445e",
       "mon 0 data MENU_PAGE part 0/1 state 13 menu -1 list 506 \"Presets\" columns 0",
       [&](tIPC_Endpoint* ep) { IPC_SendListMenuAction(ep, presets, kIPC_MenuPage, 0); }},
  };
  for (const Case& c : cases) {
    // Fresh for each case, since Sent appends to the text it is given.
    std::string seen;
    // Runs the send and fills seen, so it has to stand before the comparison of the text. A
    // mismatch does not stop the loop, and the remaining kinds are still checked.
    EXPECT_EQ(Sent(c.send, &seen), c.golden) << c.kind;
    EXPECT_EQ(seen, c.seen) << c.kind;
  }
  // Clears the slots of accounts 0 to 3, four times 16 bytes, so the second passwords set above do
  // not carry over into another test.
  memset(pCfg->raw + kCfgSecondPasswords, 0, 64);
}

}  // namespace
