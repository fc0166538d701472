// Items and lists for the front end: how values, option texts and rows are
// cut into parts, and the bounds of the day/night boundary items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "ipc_fe_fixture.h"
#include "ui/ipc_link.h"
#include "ui/menu_draw.h"

using fetest::LinkFixture;
using fetest::Records;

namespace {

constexpr uint32_t kItemsCmd = kIPC_MenuPage | 0x10000000u;

class ipc_items : public LinkFixture {
 protected:
  // The parts of one send, in order.
  std::vector<FeMessage> Send(OptDesc* o) {
    // Earlier sends of the same test stay in the front end's record, so the count taken here marks
    // where this one starts. Without the Flush below, the copy could be made before the last part
    // is in.
    const size_t before = fe_.Count(kItemsCmd);
    EXPECT_EQ(IPC_SendOptAction(&link_->DataIPC, o, kIPC_MenuPage, 0), 1);
    Flush();
    std::vector<FeMessage> all = Of(kItemsCmd);
    return std::vector<FeMessage>(all.begin() + static_cast<long>(before), all.end());
  }
};

TEST_F(ipc_items, OptionListOf20SevenCharacterTextsGoesInThreeParts) {
  Records r;
  OptDesc* page = r.Page(60, "Page");
  OptDesc* o = r.Value(61, "Mode", ARGTYPE_STR, 20, page);
  std::vector<std::string> texts;
  // The zero padding keeps the texts at seven characters, as Texts needs equal widths. With the
  // terminator that is 8 units of 2 bytes, so 16 bytes a text.
  for (int i = 0; i < 20; ++i) texts.push_back("Opt" + std::string(i < 10 ? "000" : "00") + std::to_string(i));
  o->v.optlist = r.Texts(texts);
  o->v.arg_max = 19;
  for (int i = 0; i < 20; ++i) o->v.arg_vec[i] = 100 + i;
  Connect();
  const std::vector<FeMessage> parts = Send(o);
  ASSERT_EQ(parts.size(), 3u);
  // Values and texts are cut independently: 20 values fill 16 + 4 slots, 20 texts go 8 + 8 + 4,
  // and the larger need decides the three parts. The running counters carry over from part to
  // part, which proves that nothing is lost, repeated or reordered; the third part has texts but
  // no values.
  int values = 0, shown = 0;
  for (size_t p = 0; p < parts.size(); ++p) {
    EXPECT_EQ(parts[p].hdr.parts, 3);
    EXPECT_EQ(parts[p].hdr.part, static_cast<int>(p));
    for (int j = 0; j < 16; ++j) {
      const uint32_t v = parts[p].BodyWord(148 + 4 * j);
      if (v != ~0u) {
        EXPECT_EQ(v, static_cast<uint32_t>(100 + values++));
      }
      // Text offsets count from the text area at 276 and start again at 0 in each part; ~0 marks
      // an unused slot.
      const uint32_t off = parts[p].BodyWord(212 + 4 * j);
      if (off == ~0u) continue;
      EXPECT_EQ(off, 16u * static_cast<uint32_t>(j)) << "eight texts of 16 bytes fill 128";
      EXPECT_EQ(fetest::Ucs2At(parts[p], 276 + off, 8), texts[static_cast<size_t>(shown++)]);
    }
  }
  EXPECT_EQ(values, 20) << "16 values a part";
  EXPECT_EQ(parts[0].BodyWord(148 + 60), 115u);
  EXPECT_EQ(parts[1].BodyWord(148), 116u);
  EXPECT_EQ(shown, 20);
}

TEST_F(ipc_items, ChannelListOf96GoesAs50And46) {
  Records r;
  OptDesc* o = r.Value(62, "Cameras", ARGTYPE_CAMLIST, 96, r.Page(60, "Page"));
  for (int i = 0; i < 96; ++i) o->v.arg_vec[i] = i * 3;
  Connect();
  const std::vector<FeMessage> parts = Send(o);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].BodyWord(148 + 4 * 49), 49u * 3);
  EXPECT_EQ(parts[1].BodyWord(148), 50u * 3);
  EXPECT_EQ(parts[1].BodyWord(148 + 4 * 45), 95u * 3);
  // Unused slots are 0 in this layout, not ~0 as in the option list, so a reader can't tell them
  // from a value of 0 by content alone.
  EXPECT_EQ(parts[1].BodyWord(148 + 4 * 46), 0u) << "46 values in the second part";
}

TEST_F(ipc_items, DayNightTriplesGoOnePartPerChannelWithTextsOnlyFirst) {
  Records r;
  OptDesc* o = r.Value(284, "Record Mode", ARGTYPE_STR, 48, r.Page(282, "Columns"));
  o->v.optlist = r.Texts({"Off", "On "});
  o->v.arg_max = 1;
  for (int i = 0; i < 48; ++i) o->v.arg_vec[i] = i;
  Connect();
  const std::vector<FeMessage> parts = Send(o);
  ASSERT_EQ(parts.size(), 16u) << "one per channel";
  for (size_t p = 0; p < parts.size(); ++p) {
    // The word at 148 is the channel here, not a value, and its three values follow 16 bytes
    // apart. Part 5 thus holds 5, then 15, 16 and 17.
    EXPECT_EQ(parts[p].BodyWord(148), p);
    EXPECT_EQ(parts[p].BodyWord(152), 3 * p);
    EXPECT_EQ(parts[p].BodyWord(168), 3 * p + 1);
    EXPECT_EQ(parts[p].BodyWord(184), 3 * p + 2);
    if (p == 0) {
      EXPECT_EQ(parts[p].BodyWord(200), 0u);
      EXPECT_EQ(fetest::Ucs2At(parts[p], 264, 8), "Off");
    } else {
      // Later parts mark the 16 text offsets as unused, so the front end has to keep the texts of
      // part 0.
      for (int j = 0; j < 16; ++j) EXPECT_EQ(parts[p].BodyWord(200 + 4 * j), ~0u);
    }
  }
}

TEST_F(ipc_items, EqualDayNightBoundariesGiveNoBounds) {
  Records r;
  OptDesc* page = r.Page(270, "Schedule");
  std::vector<OptDesc*> items;
  for (int id = 271; id <= 274; ++id) items.push_back(r.Value(id, "Boundary", ARGTYPE_HOUR_MIN, 1, page));
  // With the four boundaries on the same second there is no span to limit an item to. The bounds
  // must then be ~0, even though the record's own range of 0 to 86399 is set below.
  for (size_t off : {kCfgDayStart, kCfgDayEnd, kCfgNightStart, kCfgNightEnd}) wr_be32(pCfg->raw, off, 3600);
  Connect();
  for (OptDesc* o : items) {
    o->v.arg_min = 0;
    o->v.arg_max = 86399;
    const std::vector<FeMessage> parts = Send(o);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].BodyWord(108), ~0u) << o->id;
    EXPECT_EQ(parts[0].BodyWord(112), ~0u) << o->id;
  }
  // Distinct boundaries: "Day Time Start" runs from night end to day end.
  wr_be32(pCfg->raw, kCfgDayStart, 6 * 3600);
  wr_be32(pCfg->raw, kCfgDayEnd, 18 * 3600);
  wr_be32(pCfg->raw, kCfgNightStart, 19 * 3600);
  wr_be32(pCfg->raw, kCfgNightEnd, 5 * 3600);
  // The same record now gets 18000 and 64800, so the bounds follow the config at the time of the
  // send and not the record's arg_min and arg_max.
  const std::vector<FeMessage> parts = Send(items[0]);
  EXPECT_EQ(parts[0].BodyWord(108), 5u * 3600);
  EXPECT_EQ(parts[0].BodyWord(112), 18u * 3600);
}

class ipc_items_list : public ipc_items {
 protected:
  // Call this before sending. The list points into items_ and sd_ points at list_, so neither may
  // be resized or replaced while a send can read them; the base TearDown clears curr_list before
  // these members go.
  void MakeList(int rows) {
    items_.assign(static_cast<size_t>(rows), ListItem{});
    for (int i = 0; i < rows; ++i) {
      items_[static_cast<size_t>(i)].text[0] = "row";
      items_[static_cast<size_t>(i)].value[1] = i;
    }
    list_ = ListDesc{};
    list_.col_cnt = 2;
    list_.items = items_.data();
    list_.count = rows;
    list_.header[0] = "Name";
    list_.header[1] = "Value";
    list_.kind[1] = kListColNumber;
    sd_->curr_list = &list_;
  }
  ListDesc list_{};
  std::vector<ListItem> items_;
};

// A row takes 644 bytes from offset 120, so 32 rows end at 20728, within the 20736-byte body, and
// a 33rd would not fit. The column message counts as a part too: 1 + 2 gives the three.
TEST_F(ipc_items_list, ThirtyThreeRowsGoInTwoRowParts) {
  Records r;
  OptDesc* l = r.Page(70, "Event Log", kOptListPage, r.Page(60, "Page"));
  MakeList(33);
  Connect();
  ASSERT_EQ(IPC_SendListMenuAction(&link_->DataIPC, l, kIPC_MenuPage, 0), 1);
  Flush();
  const std::vector<FeMessage> ms = Of(kItemsCmd);
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].BodyWord(104), 0u) << "column message";
  EXPECT_EQ(ms[0].hdr.parts, 3);
  EXPECT_EQ(ms[0].BodyWord(108), 2u);
  EXPECT_EQ(fetest::Ucs2At(ms[0], 116, 32), "Name");
  EXPECT_EQ(ms[0].BodyWord(116 + 96 * 2 + 68), ~0u) << "columns past the count";
  EXPECT_EQ(ms[1].hdr.part, 1);
  EXPECT_EQ(ms[1].BodyWord(108), 33u);
  // Row 31 is the last of the full part. Its first word is the row's index in the whole list, and
  // the number of column 1 lies 520 bytes into the row.
  EXPECT_EQ(ms[1].BodyWord(120 + 644 * 31), 31u);
  EXPECT_EQ(ms[1].BodyWord(120 + 644 * 31 + 516 + 4), 31u);
  EXPECT_EQ(ms[2].hdr.part, 2);
  EXPECT_EQ(ms[2].BodyWord(120), 32u);
  EXPECT_EQ(ms[2].BodyWord(120 + 644), 0u) << "one row in the last part";
}

TEST_F(ipc_items_list, NoRowsGiveTheColumnsAndOneEmptyRowMessage) {
  Records r;
  OptDesc* l = r.Page(70, "Event Log", kOptListPage, r.Page(60, "Page"));
  MakeList(0);
  Connect();
  ASSERT_EQ(IPC_SendListMenuAction(&link_->DataIPC, l, kIPC_MenuPage, 0), 1);
  Flush();
  const std::vector<FeMessage> ms = Of(kItemsCmd);
  ASSERT_EQ(ms.size(), 2u);
  // Both messages say one part although two arrive, so the end of an empty list can't be found by
  // counting parts; the row message's count of 0 tells it.
  EXPECT_EQ(ms[0].hdr.parts, 1);
  EXPECT_EQ(ms[1].BodyWord(104), 1u);
  EXPECT_EQ(ms[1].BodyWord(108), 0u);
  EXPECT_EQ(ms[1].hdr.parts, 1);
  // Without a list nothing goes.
  sd_->curr_list = nullptr;
  EXPECT_EQ(IPC_SendListMenuAction(&link_->DataIPC, l, kIPC_MenuPage, 0), -1);
  EXPECT_EQ(IPC_SendListMenuItemAction(&link_->DataIPC, l, kIPC_ListRow, 0), -1);
}

}  // namespace
