// Every argument kind of a value item under the keys and the pointer: a
// typed channel digit, ENTER with the operation log on, and a click on the
// row's second element. The expected lines were taken from the code before
// these kind rules became fields of the kinds table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "menu_state_fixture.h"
#include "ui/arg_kinds.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/opt_args.h"

namespace {

// The test sets this bit in the system flags word so that ENTER on an item writes to the operation
// log.
constexpr uint32_t kOpLogFlag = 0x8000;

class arg_keys : public menutest::MenuStateFixture {
 protected:
  // Puts one item of the given kind on a page of its own and joins three results with bars: the
  // typed digit, the log entries made by ENTER, and the click. The digit and ENTER run in the
  // value-change state, the click in the menu state.
  std::string Observe(uint32_t type) {
    OptDesc* page = Page("Kind Page");
    OptDesc* o = Value("Item", type, 0, 2, 8);
    OptValueFields& v = o->v;
    v.per_row = 4;
    v.width = 3;
    v.arg_vec[0] = 1;
    // Twelve bytes take in the closing null too: three texts, each of three letters and a
    // terminator, which agrees with the width of 3.
    if (type == ARGTYPE_STR || type == ARGTYPE_STRLBL) memcpy(v.optlist, "Aaa\0Bbb\0Ccc", 12);
    if (type == ARGTYPE_VIRTKB) {
      snprintf(v.optlist, 8, "%s", "Kb one");
      // For this kind the values are buffer lengths, here the eight bytes given to the text.
      v.arg_vec[0] = v.arg_vec[1] = 8;
    }
    Ring(page, {o});
    InitMenu(page, sd_, 0);
    page->p.shown = 1;
    std::string out;
    char buf[160];

    Show(page, o, &StateFunc_ValueChange);
    // Dropping the events of opening the page makes the count cover the digit alone. An integer
    // item gives "digit 2 2 1": result 2, new value 2, one event.
    events_.clear();
    const int32_t typed = Press(menutest::MenuCh(2));
    snprintf(buf, sizeof buf, "digit %d %d %zu|", typed, v.arg_vec[0], events_.size());
    out += buf;
    StartLog();
    // The log keeps its entries from kind to kind, so only the difference is reported.
    const int before = system_log_get_num();
    Press(kKeyEnter);
    snprintf(buf, sizeof buf, "enter logs %d|", system_log_get_num() - before);
    out += buf;

    Show(page, o, &StateFunc_Menu);
    MenuLine* line = nullptr;
    for (int i = 0; i < page->p.line_count; ++i)
      if (page->p.lines[i].item == o) line = &page->p.lines[i];
    // "click none" stands for a kind left with two or fewer elements in a row, or for an item
    // without a line.
    if (line && v.per_row > 2) {
      // Starting on index 3 makes the move visible: a click on the second element has to bring it
      // to 1.
      v.arg_idx = 3;
      update_opt_args(line, o, sd_, 3, nullptr);  // the elements' cells
      MonDesc& m = sd_->mon[0];
      // A cell is 16 units wide, so the 4 lands inside it: column 20 gives 324. elem_col is read
      // here, so the elements must have been laid out by the call above.
      m.ptr_x = static_cast<float>(16 * v.elem_col[1] + 4);
      m.ptr_y = static_cast<float>(16 * line->row);
      m.ptr_evt = 1;
      // No expected line holds -1, so a pick that leaves the result unwritten shows up as a
      // mismatch.
      int changed = -1;
      OptDesc* got = OsdPickMenuItem(sd_, &changed);
      snprintf(buf, sizeof buf, "click %s %d %d", got == o ? "item" : "other", v.arg_idx, changed);
      out += buf;
    } else {
      out += "click none";
    }
    FreeMenu(page);
    return out;
  }
};

TEST_F(arg_keys, EveryKindKeepsItsKeysAndClicks) {
  wr_be32(pCfg->raw, kCfgSysFlags, kOpLogFlag);
  struct Case {
    uint32_t type;
    const char* golden;
  } cases[] = {
      {ARGTYPE_NONE, "digit 0 1 0|enter logs 0|click item 1 1"},
      {ARGTYPE_INT, "digit 2 2 1|enter logs 2|click item 1 1"},
      {ARGTYPE_CHAR, "digit 0 1 0|enter logs 2|click item 1 1"},
      {ARGTYPE_STR, "digit 0 1 0|enter logs 2|click item 1 1"},
      {ARGTYPE_DOIT, "digit 0 1 0|enter logs 2|click none"},
      {ARGTYPE_YESNO, "digit 0 1 0|enter logs 2|click item 1 1"},
      {ARGTYPE_ONOFF, "digit 0 1 0|enter logs 2|click item 1 1"},
      {ARGTYPE_CAMSEL, "digit 0 1 0|enter logs 2|click item 1 1"},
      {ARGTYPE_CAMLIST, "digit 0 1 0|enter logs 2|click item 2 1"},
      {ARGTYPE_HOUR_MIN, "digit 0 1 0|enter logs 0|click none"},
      {ARGTYPE_TIMEONLY, "digit 0 1 0|enter logs 0|click item 1 1"},
      {ARGTYPE_WEEKTIME, "digit 0 1 0|enter logs 0|click item 1 1"},
      {ARGTYPE_DATEONLY, "digit 0 1 0|enter logs 0|click item 1 1"},
      {ARGTYPE_DATETIME, "digit 0 1 0|enter logs 0|click item 1 1"},
      {ARGTYPE_TEXT, "digit 0 1 0|enter logs 0|click item 1 1"},
      {ARGTYPE_VIRTKB, "digit 0 8 0|enter logs 0|click item 1 1"},
      {ARGTYPE_DST, "digit 0 1 0|enter logs 0|click item 1 1"},
      {ARGTYPE_STRLBL, "digit 0 1 0|enter logs 0|click item 1 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Observe(c.type), c.golden) << "kind 0x" << std::hex << c.type;
}

}  // namespace
