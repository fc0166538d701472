// The bodies the recorder sends the front end, field by field. The front
// end reads them at these offsets, so the sizes and offsets below are the
// contract; every word is in the processor's own order (ipc_format.h).
// A sender fills one of these, zeroed, and puts it at the start of a body
// whose last two words NewBody has closed; texts are UCS-2 byte areas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/config_layout.h"
#include "ui/ipc_format.h"
#include "ui/search_calendar.h"

#pragma pack(push, 1)

// The last two words of every body.
struct tFeBodyTail {
  uint32_t seq;         // the endpoint's body sequence
  uint32_t page_token;  // the page the body belongs to
};
static_assert(kIPC_BodySeqOff + sizeof(tFeBodyTail) == kIPC_BodySize);
static_assert(kIPC_PageTokenOff == kIPC_BodySeqOff + offsetof(tFeBodyTail, page_token));

// Key map (0x10000000).
struct tFeKeymapBody {
  uint32_t map[2];  // pressed-key words, high word first
  uint32_t ipcam_page;
};
static_assert(sizeof(tFeKeymapBody) == 12 && offsetof(tFeKeymapBody, ipcam_page) == 8);

// Dome speed (0x1000C000): the current channel's speed byte.
struct tFePtzSpeedBody {
  uint32_t speed;
};
static_assert(sizeof(tFePtzSpeedBody) == 4);

// Channel tables (0xA000): the key masks of channels 0-15 and 16-31.
struct tFeChTablesBody {
  uint8_t low[kChTableSize];
  uint8_t high[kChTableSize];
};
static_assert(sizeof(tFeChTablesBody) == 288 && offsetof(tFeChTablesBody, high) == 144);

// Display update (0x10009001).
struct tFeDisplayBody {
  uint32_t layout_cnt;
  uint32_t saved_mode;
  uint32_t cur_mode;
  uint32_t pane_cnt;
  uint8_t pane_ch[32];
  uint8_t single_ch;
  uint8_t ch_info;  // bit 6 of the system flags
  uint8_t rsv50[2];
  uint8_t title[32][32];  // UCS-2 camera titles, one slot per channel
  uint8_t sys_flags[12];  // the configuration's system flag words as stored
  uint8_t rsv1088[4];
  uint32_t width;
  uint32_t height;
  uint32_t visible;  // channels whose information shows
  uint32_t disp_mode;
};
static_assert(sizeof(tFeDisplayBody) == 1108);
static_assert(offsetof(tFeDisplayBody, pane_ch) == 16 && offsetof(tFeDisplayBody, single_ch) == 48);
static_assert(offsetof(tFeDisplayBody, ch_info) == 49 && offsetof(tFeDisplayBody, title) == 52);
static_assert(offsetof(tFeDisplayBody, sys_flags) == 1076 && offsetof(tFeDisplayBody, width) == 1092);
static_assert(offsetof(tFeDisplayBody, height) == 1096 && offsetof(tFeDisplayBody, visible) == 1100);
static_assert(offsetof(tFeDisplayBody, disp_mode) == 1104);

// Message box (0x10007000, "@POS@" texts 0x7010) and its removal (0x10007001,
// menu_id alone).
struct tFeMessageBody {
  uint32_t menu_id;
  uint8_t rsv4[4];
  uint32_t colour;
  uint32_t buttons;
  uint32_t flags;
  uint8_t text[128];  // 63 characters a part
};
static_assert(sizeof(tFeMessageBody) == 148);
static_assert(offsetof(tFeMessageBody, colour) == 8 && offsetof(tFeMessageBody, flags) == 16);
static_assert(offsetof(tFeMessageBody, text) == 20);

// The head of every item, list and menu record message.
struct tFeHead {
  uint32_t id;
  uint32_t parent_id;  // 0 for none
  uint8_t label[80];   // in the configured language
  uint32_t kind;
  uint8_t disabled;  // value items and menu records only
  uint8_t password;
  int16_t readonly;  // value items: the flag widened; menu records: the flag in the low byte
  uint32_t priv;     // the privilege rank
};
static_assert(sizeof(tFeHead) == 100);
static_assert(offsetof(tFeHead, label) == 8 && offsetof(tFeHead, kind) == 88);
static_assert(offsetof(tFeHead, disabled) == 92 && offsetof(tFeHead, password) == 93);
static_assert(offsetof(tFeHead, readonly) == 94 && offsetof(tFeHead, priv) == 96);

// An account as the lists and the user-name item carry it.
struct tFeAccount {
  uint8_t record[34];  // the configuration's account record
  uint8_t second[16];   // the account's second password
};
static_assert(sizeof(tFeAccount) == 50 && sizeof(tUserRecord) == sizeof(tFeAccount::record));

// Up to 16 texts in a 128-byte area; each slot the text's byte offset, all ones unused.
struct tFeTextSlots {
  uint32_t off[16];
  uint8_t area[128];
};
static_assert(sizeof(tFeTextSlots) == 192 && offsetof(tFeTextSlots, area) == 64);

// A keyboard text's slot.
struct tFeKbSlot {
  uint32_t index;  // element; all ones unused
  uint32_t len;
  uint32_t off;  // in the text area; all ones when it did not fit
};
static_assert(sizeof(tFeKbSlot) == 12);

// A value item (0x10006001 and the other menu commands).
struct tFeItemBody {
  tFeHead head;
  uint32_t optmask;  // options the brand does not offer
  uint32_t argtype;
  int32_t min;
  int32_t max;
  int32_t delta;
  int32_t width;
  int32_t count;
  int32_t cur;      // the page's column, else the item's element
  uint8_t sep[16];  // the separator text
  union {
    uint32_t value[50];  // numbers, choices, channels
    struct {
      char pattern[16];  // "yyyy/MM/dd" and its orders
      uint8_t twelve_hour;
      uint8_t rsv17[3];
      int32_t time[50];
    } clock;
    uint8_t text[128];    // a text item, a label's text
    uint32_t dst_rule;    // the rule word less its low 11 bits
    tFeAccount account[kCfgUserCount];
    struct {
      tFeKbSlot slot[16];
      uint8_t area[128];
    } kb;
    struct {
      uint32_t channel;
      struct {
        uint32_t value;
        uint8_t rsv[12];
      } part[3];  // day, night, weekend
      tFeTextSlots texts;
    } triple;
    struct {
      uint32_t value[16];
      tFeTextSlots texts;
    } options;
  } u;
};
static_assert(offsetof(tFeItemBody, optmask) == 100 && offsetof(tFeItemBody, argtype) == 104);
static_assert(offsetof(tFeItemBody, min) == 108 && offsetof(tFeItemBody, count) == 124);
static_assert(offsetof(tFeItemBody, cur) == 128 && offsetof(tFeItemBody, sep) == 132);
static_assert(offsetof(tFeItemBody, u) == 148 && offsetof(tFeItemBody, u.clock.twelve_hour) == 164);
static_assert(offsetof(tFeItemBody, u.clock.time) == 168 && offsetof(tFeItemBody, u.kb.area) == 340);
static_assert(offsetof(tFeItemBody, u.triple.part[1].value) == 168);
static_assert(offsetof(tFeItemBody, u.triple.texts.off) == 200 && offsetof(tFeItemBody, u.triple.texts.area) == 264);
static_assert(offsetof(tFeItemBody, u.options.texts.off) == 212);
static_assert(offsetof(tFeItemBody, u.options.texts.area) == 276);
static_assert(sizeof(tFeItemBody) == 148 + kCfgUserCount * sizeof(tFeAccount));

// A menu record (0x10006001 and the other menu commands).
struct tFeMenuBody {
  tFeHead head;
  uint8_t rsv100[4];
  uint32_t cursor_id;  // the page's cursor, 0 for none
  union {
    struct {
      uint32_t channel;  // the monitor's channel
      uint32_t part;     // the channel of this part's area
      uint8_t rsv116[16];
      uint8_t area[72];
    } grid;  // privacy mask, detection and search areas
    struct {
      uint32_t mon;
      uint32_t count;
      uint32_t pos[32];
    } seq;  // sequence pages
    struct {
      uint8_t rsv108[8];
      uint32_t mask;
    } copy;  // copy pages: the channels offered
    uint8_t calendar[sizeof(tSearchCalendarPack)];  // as PackSearchCalendar lays it out
  } u;
};
static_assert(offsetof(tFeMenuBody, cursor_id) == 104 && offsetof(tFeMenuBody, u) == 108);
static_assert(offsetof(tFeMenuBody, u.grid.part) == 112 && offsetof(tFeMenuBody, u.grid.area) == 132);
static_assert(offsetof(tFeMenuBody, u.seq.count) == 112 && offsetof(tFeMenuBody, u.seq.pos) == 116);
static_assert(offsetof(tFeMenuBody, u.copy.mask) == 116 && offsetof(tFeMenuBody, u.calendar) == 108);

// The end of a page (0x1000FFEF).
struct tFePageEndBody {
  uint32_t first_id;  // the page's first child, 0 for none
  uint32_t page_id;
};
static_assert(sizeof(tFePageEndBody) == 8);

// A list column.
struct tFeListColumn {
  uint8_t title[64];
  uint8_t no_select;
  uint8_t rsv65[3];
  int32_t type;  // 1 text, 8 time, 16 number with a range; -1 past the count
  char pattern[16];  // time columns: the date pattern
  uint8_t twelve_hour;
  uint8_t rsv89[7];
};
static_assert(sizeof(tFeListColumn) == 96 && offsetof(tFeListColumn, type) == 68);
static_assert(offsetof(tFeListColumn, pattern) == 72 && offsetof(tFeListColumn, twelve_hour) == 88);

// A list row.
struct tFeListRow {
  uint32_t index;
  uint8_t text[8][64];
  int32_t value[8];  // all ones past the column count
  int32_t min[8];    // number columns with a range
  int32_t max[8];
  uint32_t authority[8];  // the authority list: the row's level is fixed
};
static_assert(sizeof(tFeListRow) == 644 && offsetof(tFeListRow, value) == 516);
static_assert(offsetof(tFeListRow, min) == 548 && offsetof(tFeListRow, max) == 580);
static_assert(offsetof(tFeListRow, authority) == 612);

// List pages: what 0 the columns, 1 rows, 2 the accounts.
struct tFeListBody {
  tFeHead head;
  uint8_t rsv100[4];
  uint32_t what;
  union {
    struct {
      uint32_t count;
      uint8_t no_edit;
      uint8_t rsv113[3];
      tFeListColumn col[8];
    } columns;
    struct {
      uint32_t count;
      uint32_t page_pos;
      uint32_t paged;
      tFeListRow row[32];
    } rows;
    tFeAccount account[kCfgUserCount];
  } u;
};
static_assert(offsetof(tFeListBody, what) == 104 && offsetof(tFeListBody, u.columns.no_edit) == 112);
static_assert(offsetof(tFeListBody, u.columns.col) == 116 && offsetof(tFeListBody, u.rows.page_pos) == 112);
static_assert(offsetof(tFeListBody, u.rows.paged) == 116 && offsetof(tFeListBody, u.rows.row) == 120);
static_assert(sizeof(tFeListBody) == kIPC_BodySeqOff, "32 rows fill the body to its closing words");

#pragma pack(pop)

// A filled body at the start of a body NewBody made.
template <class T>
void PutBody(std::vector<uint8_t>& b, const T& m) {
  static_assert(sizeof(T) <= kIPC_BodySeqOff, "a body ends before its closing words");
  if (b.size() >= sizeof m) memcpy(b.data(), &m, sizeof m);
}
