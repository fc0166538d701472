// Every argument kind of a value item on one small fixture item: what the
// page build fixes, the row text drawn, the front end's item bytes, a value
// from the front end, one step and its undo; then option texts in another
// language, an apply from the front end and writes from the web. The
// expected lines were taken from the code before each of these became a
// field of the kinds table; a kind whose line moves has changed behaviour.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ipc_fe_fixture.h"
#include "common/config_layout.h"
#include "common/syslog_text.h"
#include "ui/arg_kinds.h"
#include "ui/ipc_command.h"
#include "ui/opt_args.h"
#include "ui/optcfg_http.h"
#include "ui/value_change.h"

using fetest::LinkFixture;
using fetest::Records;

namespace {

// IPC_SendOptAction is called with kIPC_MenuPage alone, but the bodies are looked up under this
// value, which has one more bit set.
constexpr uint32_t kItemCmd = kIPC_MenuPage | 0x10000000u;
constexpr int32_t kSomeTime = 0x40000000;  // 2004-01-10 13:37:04

// 32-bit FNV-1a: xor the byte in, then multiply, with the product wrapping at 32 bits. The running
// hash is passed in and returned, so several pieces can be chained; a chain starts from
// 2166136261, and an empty piece leaves it unchanged.
uint32_t fnv(uint32_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Turns the behaviour of one argument kind into a single text line that can be compared with a
// stored one. Observe covers the page build, drawing, sending, setting and stepping; Outer covers
// language, front-end apply and web writes. Both build fresh records for each kind and free the
// menu before those records go out of scope, while the link and the configuration are shared by
// all kinds in a test.
class arg_kinds : public LinkFixture {
 protected:
  // Serves as the item's callback, a plain function pointer, so it has to be static and write to
  // static storage. It keeps the event code and drops the other arguments.
  static int32_t Record(int, int event, StateDesc*, OptDesc*, int, int, int) {
    events_.push_back(event);
    return 0;
  }
  // Reading also empties the list, so each call reports just what happened since the last one.
  // Events 12289 and 12290 give "12289,12290"; no event gives "-".
  static std::string Events() {
    std::string out;
    for (int e : events_) out += (out.empty() ? "" : ",") + std::to_string(e);
    events_.clear();
    return out.empty() ? "-" : out;
  }
  // The front end's bodies of the item, as "parts x hash".
  std::string ItemBytes(OptDesc* o) {
    // The messages of earlier kinds are still in the store, so the number already there marks
    // where this item's bodies begin.
    const size_t before = fe_.Count(kItemCmd);
    IPC_SendOptAction(&link_->DataIPC, o, kIPC_MenuPage, 0);
    Flush();
    std::vector<FeMessage> all = Of(kItemCmd);
    uint32_t h = 2166136261u;
    for (size_t i = before; i < all.size(); ++i) {
      // Hashing the part number and the part count makes a change in how the item is split visible
      // even when the bytes stay the same.
      const uint8_t pp[2] = {static_cast<uint8_t>(all[i].hdr.part), static_cast<uint8_t>(all[i].hdr.parts)};
      h = fnv(h, pp, 2);
      // The minimum keeps a body shorter than the offset from being read past its end.
      h = fnv(h, all[i].body.data(), std::min(all[i].body.size(), kIPC_BodySeqOff));
    }
    char buf[32];
    // "1xc4b7ec4d" means one body with that hash.
    snprintf(buf, sizeof buf, "%zux%08x", all.size() - before, h);
    return buf;
  }
  // What reaches a kind from outside its page: option texts in the third
  // language, an apply from the front end and a write from the web.
  std::string Outer(uint32_t type) {
    Records r;
    OptDesc* page = r.Page(60, "Page");
    OptDesc* o = r.Value(61, "Item", type, 8, page);
    OptValueFields& v = o->v;
    v.count = 2;
    v.arg_min = 0, v.arg_max = 2;
    v.width = 3;
    v.arg_vec[0] = 1;
    // Nine texts are enough for the values 0 to 2 in three languages.
    if (type == ARGTYPE_STR || type == ARGTYPE_STRLBL)
      v.optlist = r.Texts({"Aaa", "Bbb", "Ccc", "Ddd", "Eee", "Fff", "Ggg", "Hhh", "Iii"});
    if (type == ARGTYPE_VIRTKB) {
      v.optlist = r.Buffer(32);
      snprintf(v.optlist, 8, "%s", "Kb one");
      v.arg_vec[0] = v.arg_vec[1] = 8;
    }
    o->callback = Record;
    InitMenu(page, sd_, 0);
    std::string out = "lang " + ItemBytes(o);
    // Index 2 is the third language. It is set back to 0 after the second send, because the
    // configuration outlives this call and the next kind must start in the first language.
    pCfg->raw[kCfgLanguage] = 2;
    out += " " + ItemBytes(o) + "|";
    pCfg->raw[kCfgLanguage] = 0;

    MonDesc& m = sd_->mon[0];
    // 127 marks an untouched channel: it stays in the expected line unless the apply changes it,
    // as a camera selection does by setting it to 1.
    sd_->audio.ach = 0x7F;
    picked_ = -1;
    // The replacement has to be a lambda without captures to fit the function pointer, so it
    // passes the channel on through the static picked_. IPC_ResetPeerOps takes it out again after
    // the apply.
    IPC_PeerOps()->Set_SubMenuArgIdx = [](int, StateDesc*, OptDesc*, int ch) { picked_ = ch; };
    events_.clear();
    tIPC_Header h{};
    h.command = kIPC_FromValueApply;
    tIPC_DataToServ b{};
    // The item is addressed by the id it was created with, 61.
    b.word0 = 61;
    b.kind = kOptValue;
    // Items that hold 1 already get the same value again, and their callbacks are still expected
    // to run.
    b.value = 1;
    IPC_Command_Action(&link_->DataIPC, sd_, &h, &b);
    IPC_ResetPeerOps();
    char buf[160];
    // The channel the page follows comes from the monitor's split state; that it is asked is the kind's.
    snprintf(buf, sizeof buf, "apply %s ch %d %s %d|", Events().c_str(), sd_->audio.ach, picked_ >= 0 ? "pick" : "-",
             v.arg_vec[0]);
    out += buf;
    // Leaves monitor 0 without a current node, so it keeps no pointer to the page that is freed
    // below.
    m.cur_node = nullptr;

    // Just the virtual keyboard's line prints the text buffer, which is where "Zed" has to turn
    // up.
    char text[] = "Zed";
    OptCfgReq req{};
    req.name = "Item";
    req.text = text;
    req.rank = kOptCfgRankSelf;
    // 2 is the upper limit set above and -5 lies below the lower one. An integer takes the 2 with
    // result 0 and two events, then refuses -5 with result 3, keeping 2 and raising no event.
    // Yes/no refuses both, since the page build lowers its maximum to 1.
    for (int32_t value : {2, -5}) {
      req.value = value;
      const int rc = set_optcfg_4_http(sd_, page, &req);
      snprintf(buf, sizeof buf, "web %d %d %s %s|", rc, v.arg_vec[0], Events().c_str(),
               type == ARGTYPE_VIRTKB ? v.optlist : "");
      out += buf;
    }
    FreeMenu(page);
    return out;
  }
  // Shared by the callback and all kinds, so the list is cleared right before each part that reads
  // it.
  static inline std::vector<int> events_;
  static inline int picked_ = -1;
  // One kind's whole line of observations.
  std::string Observe(uint32_t type) {
    Records r;
    OptDesc* page = r.Page(60, "Page");
    // The camera list gets four elements so that its row shows CH01 to CH04; the other kinds start
    // with two, which the page build may replace.
    const int count = type == ARGTYPE_CAMLIST ? 4 : 2;
    // Room for the element counts the page build fixes (six at most).
    OptDesc* o = r.Value(61, "Item", type, 8, page);
    OptValueFields& v = o->v;
    v.count = count;
    v.arg_min = 0, v.arg_max = 2;
    v.width = 3;
    // These kinds hold a time in seconds, so they need a real date as their value instead of a
    // small index.
    const bool clock = type == ARGTYPE_HOUR_MIN || type == ARGTYPE_TIMEONLY || type == ARGTYPE_WEEKTIME ||
                       type == ARGTYPE_DATEONLY || type == ARGTYPE_DATETIME;
    if (type == ARGTYPE_STR || type == ARGTYPE_STRLBL) v.optlist = r.Texts({"Aaa", "Bbb", "Ccc"});
    if (type == ARGTYPE_VIRTKB) {
      v.optlist = r.Buffer(32);
      snprintf(v.optlist, 8, "%s", "Kb one");
      // The second text starts eight bytes in, right after the first one's buffer, in line with
      // the lengths stored next.
      snprintf(v.optlist + 8, 8, "%s", "two");
      v.arg_vec[0] = v.arg_vec[1] = 8;
    } else if (clock) {
      v.arg_vec[0] = kSomeTime;
    } else if (type == ARGTYPE_DST) {
      v.arg_vec[0] = static_cast<int32_t>(0x2A4E0000u);
    } else if (type == ARGTYPE_CHAR) {
      // 0x41 is the letter A. The second element stays 0 and has no printable glyph, which is why
      // the expected row reads "A ?".
      v.arg_vec[0] = 0x41;
    } else {
      v.arg_vec[0] = 1;
    }
    InitMenu(page, sd_, 0);
    std::string out;
    char buf[160];
    // Taken after InitMenu, so it shows what the build made of the settings above. The value
    // column follows from width and count: two elements of width 3 with a space between take 7
    // cells and end before column 36, so they start at 29. A date and time is one text of 19 cells
    // and starts at 17.
    snprintf(buf, sizeof buf, "fix w%d n%d col%d min%d max%d last%d|", v.width, v.count, v.value_col, v.arg_min,
             v.arg_max, v.opt_last);
    out += buf;

    MenuLine* line = nullptr;
    for (int i = 0; i < page->p.line_count; ++i)
      if (page->p.lines[i].item == o) line = &page->p.lines[i];
    // A fatal assertion cannot be used in a function that returns a string, so a missing line is
    // reported here and the drawing part is then skipped.
    EXPECT_NE(line, nullptr);
    if (line) {
      // The row is read from the line's cells below, so the values have to be drawn into them
      // first.
      update_opt_args(line, o, sd_, 3, nullptr);
      std::string row;
      uint32_t attrs = 2166136261u;
      for (int i = 0; i < kMenuLineCells; ++i) {
        const OsdCell& c = line->cells[i];
        // Glyphs outside printable ASCII become question marks, which keeps the expected row
        // readable.
        row += static_cast<char>(c.glyph >= 0x20 && c.glyph < 0x7F ? c.glyph : '?');
        // Attributes get a hash of their own, so a colour change shows even when the text is the
        // same.
        attrs = fnv(attrs, &c.attr, 1);
      }
      // Cuts the trailing blanks. On a blank row the search gives npos, which wraps to 0 when 1 is
      // added, so the whole row is erased.
      row.erase(row.find_last_not_of(' ') + 1);
      snprintf(buf, sizeof buf, "|a%08x|", attrs);
      out += "row '" + row + "'" + buf;
    }

    const size_t before = fe_.Count(kItemCmd);
    IPC_SendOptAction(&link_->DataIPC, o, kIPC_MenuPage, 0);
    Flush();
    std::vector<FeMessage> all = Of(kItemCmd);
    uint32_t h = 2166136261u;
    size_t parts = 0;
    for (size_t i = before; i < all.size(); ++i, ++parts) {
      const FeMessage& m = all[i];
      const uint8_t pp[2] = {static_cast<uint8_t>(m.hdr.part), static_cast<uint8_t>(m.hdr.parts)};
      h = fnv(h, pp, 2);
      // The closing sequence and page token count every body the link sent.
      h = fnv(h, m.body.data(), std::min(m.body.size(), kIPC_BodySeqOff));
    }
    snprintf(buf, sizeof buf, "fe %zux%08x|", parts, h);
    out += buf;

    tIPC_DataToServ b{};
    b.arg_idx = 0;
    // The time kinds get one hour more, 1073741824 + 3600 = 1073745424, which is the number in
    // their expected lines. For items that already hold 1 this shows the result code and that the
    // value stays as it was.
    b.value = clock ? kSomeTime + 3600 : type == ARGTYPE_DST ? 0x5C8A0000u : 1;
    b.u.f.value2 = 2;
    const int set = IPC_Set_OptDesc(o, &b, sd_);
    snprintf(buf, sizeof buf, "set %d %d|", set, v.arg_vec[0]);
    out += buf;

    // A channel pick drives the monitor; its step is in value_change_test.
    if (type != ARGTYPE_CAMSEL) {
      // The step leaves the old values and the change marks in these two arrays and the undo reads
      // them back, so both calls must be given the same pair. They start zeroed for each kind,
      // with no change pending.
      int32_t saved[kOptEditMax] = {};
      uint32_t changed[kOptEditMax / 32] = {};
      v.arg_idx = 0;
      // One step up on element 0. An integer goes from 1 to 2 and back to 1. A date moves by a
      // year: 1073745424 becomes 1105367824, a difference of 366 days because 2004 is a leap year.
      const int step = opt_arg_change(0, sd_, o, saved, changed, 1, 0);
      const int32_t stepped = v.arg_vec[0];
      const int back = opt_arg_retrive(0, sd_, o, saved, changed);
      snprintf(buf, sizeof buf, "step %d %d back %d %d", step, stepped, back, v.arg_vec[0]);
      out += buf;
    }
    FreeMenu(page);
    return out;
  }
};

// Each expected line holds the parts in the order Observe makes them: fix, row, attribute hash,
// fe, set, step. The camera selection's line ends after set, as its step is left out.
TEST_F(arg_kinds, EveryKindKeepsItsTextAndBytes) {
  struct Case {
    uint32_t type;
    const char* golden;
  } cases[] = {
      {ARGTYPE_NONE,
       "fix w3 n2 col36 min0 max2 last0|row ' Item'|"
       "a9305c7f7|fe 1xc4b7ec4d|set 0 1|step 0 1 back 2 1"},
      {ARGTYPE_INT,
       "fix w3 n2 col29 min0 max2 last0|row ' Item                          1   0'|"
       "a9305c7f7|fe 1x5cf46abd|set 0 1|step 2 2 back 2 1"},
      {ARGTYPE_CHAR,
       "fix w3 n2 col29 min0 max2 last0|row ' Item                        A ?'|"
       "a9305c7f7|fe 1x3b779bcf|set 0 65|step 2 0 back 2 65"},
      {ARGTYPE_STR,
       "fix w3 n2 col29 min0 max2 last2|row ' Item                        Bbb Aaa'|"
       "a9305c7f7|fe 1xe0f7ff84|set 0 1|step 2 2 back 2 1"},
      {ARGTYPE_DOIT,
       "fix w7 n1 col29 min0 max2 last0|row ' Item                        Execute'|"
       "a9305c7f7|fe 1x13282c12|set 0 1|step 0 1 back 2 1"},
      {ARGTYPE_YESNO,
       "fix w4 n2 col27 min0 max1 last1|row ' Item                       Yes   No'|"
       "a9305c7f7|fe 1x5aa3e8e8|set 0 1|step 2 0 back 2 1"},
      {ARGTYPE_ONOFF,
       "fix w8 n2 col19 min0 max1 last1|row ' Item                    ON      OFF'|"
       "a9305c7f7|fe 1xfefcb8d4|set 0 1|step 2 0 back 2 1"},
      {ARGTYPE_CAMSEL,
       "fix w4 n2 col27 min0 max15 last31|row ' Item                      CH02 CH01'|"
       "a9305c7f7|fe 1x6f1078f6|set 0 1|"},
      {ARGTYPE_CAMLIST,
       "fix w4 n4 col17 min0 max1 last0|row ' Item            CH01 CH02 CH03 CH04'|"
       "a36274ee7|fe 1x73ae241e|set 0 1|step 2 0 back 2 0"},
      {ARGTYPE_HOUR_MIN,
       "fix w5 n2 col31 min-1 max2147483647 last0|row ' Item                          13:37'|"
       "a9305c7f7|fe 1x6cf6eec6|set 0 1073745424|step 2 1073749024 back 2 1073745424"},
      {ARGTYPE_TIMEONLY,
       "fix w8 n3 col28 min-1 max2147483647 last0|row ' Item                       13:37:04'|"
       "a9305c7f7|fe 1xc968f137|set 0 1073745424|step 2 1073749024 back 2 1073745424"},
      {ARGTYPE_WEEKTIME,
       "fix w9 n3 col27 min-1 max2147483647 last0|row ' Item                      Sat 13:37'|"
       "a9305c7f7|fe 1x8434ac60|set 0 1073745424|step 2 1072967824 back 2 1073745424"},
      {ARGTYPE_DATEONLY,
       "fix w10 n3 col26 min-1 max2147483647 last0|row ' Item                     2004/01/10'|"
       "a9305c7f7|fe 1x8b5bb6e7|set 0 1073745424|step 2 1105367824 back 2 1073745424"},
      {ARGTYPE_DATETIME,
       "fix w19 n6 col17 min-1 max2147483647 last0|row ' Item            2004/01/10 13:37:04'|"
       "a9305c7f7|fe 1x573712f3|set 0 1073745424|step 2 1105367824 back 2 1073745424"},
      {ARGTYPE_TEXT,
       "fix w3 n2 col36 min0 max2 last0|row ' Item'|"
       "a9305c7f7|fe 1x5122236d|set 0 1|step 0 1 back 2 1"},
      {ARGTYPE_VIRTKB,
       "fix w3 n2 col29 min0 max2 last0|row ' Item                        ... two'|"
       "a9305c7f7|fe 1x6f5385ad|set 0 8|step 0 8 back 2 8"},
      {ARGTYPE_DST,
       "fix w18 n5 col18 min-1 max2147483647 last0|row ' Item             Mar,Last Mon,07:00'|"
       "a9305c7f7|fe 1xadc6966d|set 0 1552547840|step 2 1820983296 back 2 1552547840"},
      {ARGTYPE_STRLBL,
       "fix w3 n2 col29 min0 max2 last2|row ' Item                            Aaa'|"
       "a9305c7f7|fe 1xd3546dc1|set 0 1|step 2 2 back 2 1"},
  };
  // The link has to be up before items are sent. One connection serves the whole loop, so messages
  // pile up from kind to kind.
  Connect();
  for (const Case& c : cases) EXPECT_EQ(Observe(c.type), c.golden) << "kind 0x" << std::hex << c.type;
}

// The two hashes after "lang" are the item's bytes in the first and the third language; they
// differ for the string kind alone. The camera selection is the one kind that picks a channel on
// apply, and the execute kind the one that raises a single event there.
TEST_F(arg_kinds, EveryKindKeepsWhatTheFrontEndAndTheWebDo) {
  struct Case {
    uint32_t type;
    const char* golden;
  } cases[] = {
      {ARGTYPE_NONE, "lang 1xc4b7ec4d 1xc4b7ec4d|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_INT, "lang 1x5cf46abd 1x5cf46abd|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_CHAR, "lang 1x3b779bcf 1x3b779bcf|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_STR, "lang 1xe0f7ff84 1x00981c52|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_DOIT, "lang 1x13282c12 1x13282c12|apply 12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_YESNO, "lang 1x5aa3e8e8 1x5aa3e8e8|apply 12289,12290 ch 127 - 1|web 3 1 - |web 3 1 - |"},
      {ARGTYPE_ONOFF, "lang 1xfefcb8d4 1xfefcb8d4|apply 12289,12290 ch 127 - 1|web 3 1 - |web 3 1 - |"},
      {ARGTYPE_CAMSEL, "lang 1x6f1078f6 1x6f1078f6|apply 12289,12290 ch 1 pick 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_CAMLIST, "lang 1x692b0c78 1x692b0c78|apply 12289,12290 ch 127 - 1|web 3 1 - |web 3 1 - |"},
      {ARGTYPE_HOUR_MIN, "lang 1x303c62c7 1x303c62c7|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_TIMEONLY, "lang 1x06237d36 1x06237d36|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_WEEKTIME, "lang 1x477a2061 1x477a2061|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_DATEONLY, "lang 1xc81642e6 1xc81642e6|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_DATETIME, "lang 1x93f19ef2 1x93f19ef2|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_TEXT, "lang 1x5122236d 1x5122236d|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
      {ARGTYPE_VIRTKB, "lang 1x7c11b259 1x7c11b259|apply 12289,12290 ch 127 - 8|web 0 8 12289,12290 Zed|web 0 8 12289,12290 Zed|"},
      {ARGTYPE_DST, "lang 1x4cdc8ce1 1x4cdc8ce1|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 0 -5 12289,12290 |"},
      {ARGTYPE_STRLBL, "lang 1xd3546dc1 1xd3546dc1|apply 12289,12290 ch 127 - 1|web 0 2 12289,12290 |web 3 2 - |"},
  };
  Connect();
  for (const Case& c : cases) EXPECT_EQ(Outer(c.type), c.golden) << "kind 0x" << std::hex << c.type;
}

TEST(arg_kinds_rows, EveryKindHasItsOwnRowAndOtherWordsNone) {
  for (int i = 0; i < kArgKindCount; ++i) {
    // Row 0 is the kind without a bit; row i has bit i - 1, so row 5 is 0x10.
    const uint32_t type = i == 0 ? ARGTYPE_NONE : 1u << (i - 1);
    // Fatal on purpose: the next line reads through this pointer.
    ASSERT_NE(ArgKindOf(type), nullptr) << i;
    EXPECT_EQ(ArgKindOf(type)->argtype, type);
  }
  // The label kind sits in the last row and so has the highest bit in use; the word shifted one
  // further, tested below, must find nothing.
  EXPECT_EQ(ArgKindOf(ARGTYPE_STRLBL), &kArgKinds[kArgKindCount - 1]);
  // Two bits at once, the first bit past the table, the top bit, and a mix of two valid kinds: a
  // lookup has to match a whole word, not one bit of it.
  for (uint32_t type : {0x3u, ARGTYPE_STRLBL << 1, 0x80000000u, ARGTYPE_INT | ARGTYPE_STRLBL})
    EXPECT_EQ(ArgKindOf(type), nullptr) << std::hex << type;
}

// An item's value in the event log, list column and line, as the log
// printed it before the kinds table took the texts over.
TEST(arg_kinds_rows, EveryKindPrintsItsValueInTheEventLogAsBefore) {
  // Texts lie four bytes apart, the width of 3 and a terminator, so index 1 starts at "OFF". The
  // blank after "ON" fills the width and is printed too.
  static char list[] = "ON \0OFF";
  // Both entries take eight bytes, as table_len says: "AUTO" with four nulls, then "MANUAL" with
  // two, the last one added by the compiler.
  static char table[] = "AUTO\0\0\0\0MANUAL\0";
  static char text[] = "hello";
  static int32_t table_len[2] = {8, 8};
  struct Case {
    uint32_t type;
    char* optlist;
    int count;
    uint32_t v;
    const char* value;
  };
  // Values are stored unsigned but print as signed, so 0xFFFFFFF6 gives -10. An index past
  // arg_max, which is 1 here, prints as "IDX2", and a string item without a list falls back to the
  // same form. An hour and minute item prints nothing.
  const Case cases[] = {
      {ARGTYPE_INT, nullptr, 0, 42, "42"},
      {ARGTYPE_INT, nullptr, 0, 0xFFFFFFF6, "-10"},
      {ARGTYPE_YESNO, list, 0, 1, "OFF"},
      {ARGTYPE_YESNO, list, 0, 2, "IDX2"},
      {ARGTYPE_ONOFF, list, 0, 0, "ON "},
      {ARGTYPE_STR, list, 0, 1, "OFF"},
      {ARGTYPE_STR, list, 0, 2, "IDX2"},
      {ARGTYPE_STR, nullptr, 0, 0, "IDX0"},
      {ARGTYPE_STRLBL, list, 0, 0, "ON "},
      {ARGTYPE_VIRTKB, table, 2, 1, "MANUAL"},
      {ARGTYPE_VIRTKB, table, 2, 0xFFFFFFFF, "IDX-1"},
      {ARGTYPE_TEXT, text, 0, 7, "hello"},
      {ARGTYPE_DOIT, text, 0, 0, "hello"},
      {ARGTYPE_HOUR_MIN, nullptr, 0, 3600, ""},
  };
  // The log gets an item's text through this hook, so it has to be set before the first
  // conversion. It is reset at the end so that later tests do not inherit it.
  SyslogText_Ops()->OptValueText = OptValueText;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind 0x" << std::hex << c.type << " v " << c.v);
    OptDesc o{};
    o.kind = kOptValue;
    o.id = 20;
    o.v.argtype = c.type;
    o.v.optlist = c.optlist;
    o.v.arg_max = 1;
    o.v.width = 3;
    o.v.count = c.count;
    // The virtual keyboard finds its entries through these lengths; the other kinds are run with
    // no value array at all.
    o.v.arg_vec = c.type == ARGTYPE_VIRTKB ? table_len : nullptr;
    OptArray[20] = &o;
    tSysLogEntry e{};
    // The low part of the code is 0x14, which is 20: the id given to the item and its place in
    // OptArray. All three have to agree for the entry to find the item.
    e.code = 0xFE000014;
    e.value = c.v;
    e.source = kSysLogSrcSystem;
    tSysLogListItem item;
    ASSERT_EQ(Syslog_ConvertSyslogToListItemStr(&e, &item), 0);
    EXPECT_STREQ(item.name, "--ITEM--");
    EXPECT_STREQ(item.value, c.value);
    char line[64];
    Syslog_ConvertSyslogToLineStr(&e, line, sizeof line, "\n");
    char want[32];
    // The value is cut to 17 characters and set to the right, so "42" comes after 15 blanks. In
    // the line it begins at column 19.
    snprintf(want, sizeof want, "%17.17s\n", c.value);
    EXPECT_STREQ(line + 19, want);
  }
  // The entry points at an item that lived inside the loop body, so it must not stay in the table.
  OptArray[20] = nullptr;
  SyslogText_ResetOps();
}

}  // namespace
