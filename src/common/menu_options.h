// The menu tree's option records. They are shared: the menu engine fills the
// registry when it builds its tree, and the event-log texts and the core read
// options by index (the number a log entry or a setting carries) or by name.
// Every record is static data of a setup page; the fields marked "run time"
// start zero and are written by the engine.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateDesc;
struct StateRoutine;
struct MenuLine;
struct OptDesc;

constexpr int kOptNameLanguages = 26;
constexpr int kOptCount = 559;  // option indices 0-558
constexpr int kOptModelRows = 8;
constexpr int kOptBrandWords = 82;

// Record kinds.
constexpr uint32_t kOptSubmenu = 1;
constexpr uint32_t kOptListPage = 3;
constexpr uint32_t kOptValue = 0x10000;

// Argument types of a value item; the web pages print them without the prefix.
constexpr uint32_t ARGTYPE_NONE = 0;
constexpr uint32_t ARGTYPE_INT = 1;
constexpr uint32_t ARGTYPE_CHAR = 2;
constexpr uint32_t ARGTYPE_STR = 4;
constexpr uint32_t ARGTYPE_DOIT = 8;
constexpr uint32_t ARGTYPE_YESNO = 0x10;
constexpr uint32_t ARGTYPE_ONOFF = 0x20;
constexpr uint32_t ARGTYPE_CAMSEL = 0x40;
constexpr uint32_t ARGTYPE_CAMLIST = 0x80;
constexpr uint32_t ARGTYPE_HOUR_MIN = 0x100;
constexpr uint32_t ARGTYPE_TIMEONLY = 0x200;
constexpr uint32_t ARGTYPE_WEEKTIME = 0x400;
constexpr uint32_t ARGTYPE_DATEONLY = 0x800;
constexpr uint32_t ARGTYPE_DATETIME = 0x1000;
constexpr uint32_t ARGTYPE_TEXT = 0x2000;
constexpr uint32_t ARGTYPE_VIRTKB = 0x4000;
constexpr uint32_t ARGTYPE_DST = 0x8000;
constexpr uint32_t ARGTYPE_STRLBL = 0x10000;

// Events a record's callback receives.
constexpr int kOptEvBuild = 0x1000;
constexpr int kOptEvEnter = 0x1001;
constexpr int kOptEvLeave = 0x1002;
constexpr int kOptEvLoad = 0x3000;
constexpr int kOptEvChanged = 0x3001;
constexpr int kOptEvApply = 0x3002;
constexpr int kOptEvRestore = 0x3003;
constexpr int kOptEvListUp = 0x4001;
constexpr int kOptEvListDown = 0x4002;
constexpr int kOptEvListConfirm = 0x4003;
constexpr int kOptEvListPage = 0x4004;
constexpr int kOptEvDisplayText = 0x5000;

// (monitor, event, descriptor, record, arg) -> result; arg is 1 for a change
// from the web. Only the list page's next-page event fills the two trailing
// words (first row, rows); every other sender passes 0, so one signature
// serves every page.
using OptCallback = int32_t (*)(int mon, int event, StateDesc* sd, OptDesc* opt, int arg,
                                int w1, int w2);

// A fixed text row of a page. Column codes: -1 centred, 0 one blank then the
// text, -2 text ends at cell 37, n: n - 4 blanks. Row codes: 0 next free row
// from the top, -2 next free row from the bottom, -3 the row after the last
// item, else that row (row_pal on 625-line video).
struct PageText {
  const char* const* text;  // per language
  int32_t col;
  int32_t row;
  int32_t row_pal;
};
constexpr int32_t kTextColCentre = -1;
constexpr int32_t kTextColRight = -2;
constexpr int32_t kTextRowBottom = -2;
constexpr int32_t kTextRowAfterItems = -3;

// A link row {parent, child, argument, 0}; a table ends with a negative parent.
struct OptLink {
  int32_t parent;
  int32_t child;
  int32_t arg;  // a submenu child's col_cur
  int32_t reserved;
};

// The overlay of a value item.
struct OptValueFields {
  uint32_t argtype;
  int32_t arg_min;
  int32_t arg_max;  // option lists: the last offered option
  int32_t delta;    // 0 in the data means 1
  int32_t width;    // characters of one value text
  int32_t count;    // elements of arg_vec
  int32_t per_row;  // 0 in the data means count
  int32_t arg_idx;
  int32_t* arg_vec;
  char* optlist;  // equal-width texts, a block per language; VIRTKB: the text buffer
  int16_t unit_flag;
  int16_t off_flag;
  char sep[16];
  int32_t value_col;  // run time, -1 = compute
  int32_t opt_last;   // the language block stride; 0 in the data means arg_max
  uint8_t elem_col[8];
};

// The overlay of a submenu or page.
struct OptPageFields {
  OptDesc* child_head;
  OptDesc* cursor;
  const StateRoutine* routine;
  int32_t shown;
  int32_t numbered;
  int32_t right_label;
  int32_t text_count;
  const PageText* texts;
  const char* col_titles;  // equal-width titles, col_count per language
  int32_t col_title_pos;
  int32_t col_count;
  int32_t col_cur;  // 9999 in the data: start at column 0
  int32_t line_count;
  int32_t reserved;
  MenuLine* lines;  // run time: the built rows; null while not built
  int32_t free_row;
  const char* const* summary;
};

struct OptDesc {
  uint32_t kind;
  const char* const* label;  // per language; label[0] is the record's name
  uint8_t disabled;
  uint8_t password;
  uint8_t readonly;
  uint8_t priv_idx;
  int32_t reserved;  // -1
  uint32_t vis_req;     // run time: a show/hide request is pending
  uint32_t vis_hidden;  // run time: 1 hidden, 0 shown
  OptDesc* saved_prev;  // run time: neighbours in the full ring
  OptDesc* saved_next;
  uint32_t model_hide[kOptModelRows][3];  // bit brand_idx of row model_idx: hidden
  uint32_t brand_optmask[kOptBrandWords];  // bit i: option i not offered
  int32_t level;
  OptCallback callback;
  OptDesc* parent;
  OptDesc* home_parent;
  OptDesc* prev;
  OptDesc* next;
  union {
    OptValueFields v;  // kind kOptValue
    OptPageFields p;   // kinds kOptSubmenu, kOptListPage
  };
  int32_t id;
  uint8_t palette[7];  // per language group; 0xFF: the parent's
};

// A record that carries its own label pointers ("Live (Root)", "Main Menu").
struct MenuDesc {
  OptDesc opt;
  const char* labels[kOptNameLanguages];
};

inline bool OptIsPage(const OptDesc* o) {
  return o && (o->kind == kOptSubmenu || o->kind == kOptListPage);
}
inline int32_t OptCall(OptDesc* o, int mon, int event, StateDesc* sd, int arg, int w1 = 0,
                       int w2 = 0) {
  return o && o->callback ? o->callback(mon, event, sd, o, arg, w1, w2) : 0;
}
// The English label, or "" when the record has none.
const char* OptName(const OptDesc* o);
// Bit (brand) of model row (model) of a record's hidden table.
bool OptHiddenFor(const OptDesc* o, uint32_t model_idx, uint32_t brand_idx);
void OptSetHidden(OptDesc* o, uint32_t model_idx, uint32_t brand_idx, bool hidden);
// Makes kids, in their order, the ring of parent's children: the first is
// the head and the cursor, and parent is each one's parent and home.
void OptLinkChildren(OptDesc* parent, OptDesc* const* kids, size_t n);

// One slot per option index, null until the engine fills it. Filled before
// the threads that read it start.
extern OptDesc* OptArray[kOptCount];

// The record of an index; above 558 logs and answers null. Empty slots 232-242
// answer the IP camera's "Device Setup" items, which no tree registers.
OptDesc* GetOptPtr(uint32_t index);
// Registers one record under its id; an id past the array or one already
// taken is logged and left out.
void SetOptArray(OptDesc* node);
// Registers node, its subtree and the rest of its ring; returns the records
// visited.
int InitOptArray(OptDesc* node);
// The first record in pre-order from the root ("Live (Root)", index 0) whose
// English label is name; null when none.
OptDesc* FindOptByName(const char* name);
// The same below and after start.
OptDesc* FindOptByNameFrom(OptDesc* start, const char* name);
// Every record in pre-order from the root whose English label is name: up
// to cap of them into out; returns how many there are.
size_t FindOptsByName(const char* name, OptDesc** out, size_t cap);
// The one record of a label, for tables that adapt the tree by label. A
// label several records carry names none of them (the first in tree order
// is seldom the one meant; such records are addressed by index): logged,
// as is a label the tree lacks, and null.
OptDesc* FindOnlyOptByName(const char* name);
