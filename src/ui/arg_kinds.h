// The argument kinds of a value item as rows of one table: what a kind does
// when its page is built, when its row is drawn or clicked, when the user
// types, steps or abandons the edit, when ENTER opens or applies it, how the
// front end gets it, sets it and copies it between channels, and how a write
// by name stores it. Each file keeps the code of its own operation; this
// table ties a kind's pieces together. A new kind is one new ARGTYPE_ value
// and one new row in arg_kinds.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/menu_options.h"

struct MenuLine;
struct MonDesc;
struct OptCfgReq;
struct StateDesc;
struct tIPC_Endpoint;
struct tIPC_DataToServ;

// One element of a value as the row draws it.
struct ArgCell {
  MenuLine* line;
  OptDesc* item;
  StateDesc* sd;
  int row_attr;  // the row's attribute
  uint8_t attr;  // the element's own (cursor, edit)
  int col;       // first cell
  int index;     // element of arg_vec
  int value;
  int lang;
};

// An item message for the front end being built.
struct ArgSend {
  tIPC_Endpoint* ep;
  StateDesc* sd;
  const OptDesc* o;
  uint32_t cmd;
  int prio;
  int32_t min, max;  // the bounds the head carries
  int count;         // elements, at least 1
};

struct ArgKind {
  uint32_t argtype = 0;
  const char* name = nullptr;  // as the web pages print it
  bool per_element = false;    // a step changes the cursor's element of arg_vec
  bool clock = false;          // values are times edited field by field
  bool typed = false;          // number keys type the value (value_change_state.cpp)
  bool logged = false;         // ENTER puts the applied value in the operation log
  bool translated = false;     // option texts follow the menu language (ipc_items.cpp)
  bool action = false;         // applying runs it: no changed event comes first (ipc_command.cpp)
  bool channel = false;        // the page's channel: channel keys set it (menu_state.cpp)

  // Page build (menu_tree.cpp): fixed widths, counts and limits; null keeps the record's.
  void (*fix)(OptDesc* item, const StateDesc* sd) = nullptr;
  // The whole value at cell col (opt_args.cpp); null: element by element with draw.
  void (*draw_value)(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first,
                     int shown) = nullptr;
  // One element; the cells it takes. Null draws nothing over the value's width.
  int (*draw)(const ArgCell& c) = nullptr;
  // A click on element e of the row (menu_redraw.cpp); null puts the element cursor there.
  void (*click)(OptDesc* item, int e, int mon, StateDesc* sd, int* changed) = nullptr;
  // A step by delta (value_change.cpp): 0 held at a limit, 1 the page's
  // column moved, 2 changed, -1 the item cannot be stepped. Null: -1.
  int (*edit)(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta,
              int repeat) = nullptr;
  // Saved elements put back: 1 the page's column moved, else 0. Null: no undo.
  int (*restore)(int mon, StateDesc* sd, OptDesc* item, const int32_t* saved, const uint32_t* changed) = nullptr;
  // ENTER on the item (menu_state.cpp); null opens the value-change state.
  int32_t (*enter)(int mon, StateDesc* sd, MonDesc& m, OptDesc* node, OptDesc* item) = nullptr;
  // The item's messages to the front end (ipc_items.cpp); null: the head alone, logged.
  int (*send)(const ArgSend& s) = nullptr;
  // A value from the front end (ipc_set.cpp); 0, or -1 refused. Null: ignored.
  int (*set)(OptDesc* item, const tIPC_DataToServ* b, StateDesc* sd) = nullptr;
  // After a value from the front end is set, before the item's callbacks
  // (ipc_command.cpp); null: nothing more.
  void (*fe_apply)(OptDesc* item, StateDesc* sd, int mon, uint32_t cmd) = nullptr;
  // A value written by name (optcfg_http.cpp): an OptCfg result. Null: the
  // value within the item's limits.
  int (*web_set)(OptDesc* item, const OptCfgReq* req) = nullptr;
  // Copies element from to element to; 1 copied, 0 not. Null: logged as unknown.
  int (*copy)(OptDesc* item, int from, int to, int mon, StateDesc* sd) = nullptr;
  // Value v as the event log prints it (opt_args.cpp). Null: the item's
  // option text as it stands.
  void (*text)(const OptDesc* item, uint32_t v, char* out, int size) = nullptr;
};

constexpr int kArgKindCount = 18;

// The row of a kind: ARGTYPE_NONE is row 0, bit n is row n + 1.
constexpr int ArgKindIndex(uint32_t argtype) {
  if (argtype == 0) return 0;
  if (argtype & (argtype - 1)) return -1;
  int n = 1;
  while (!(argtype & 1)) argtype >>= 1, ++n;
  return n < kArgKindCount ? n : -1;
}

extern const ArgKind kArgKinds[kArgKindCount];

// The row of argtype, null for a value no kind has.
inline const ArgKind* ArgKindOf(uint32_t argtype) {
  const int i = ArgKindIndex(argtype);
  return i < 0 ? nullptr : &kArgKinds[i];
}

// The rows' operations, by the file that owns each.
// menu_tree.cpp
void ArgFixLabelOnly(OptDesc* item, const StateDesc* sd);
void ArgFixOptions(OptDesc* item, const StateDesc* sd);
void ArgFixDoit(OptDesc* item, const StateDesc* sd);
void ArgFixYesNo(OptDesc* item, const StateDesc* sd);
void ArgFixOnOff(OptDesc* item, const StateDesc* sd);
void ArgFixCamSel(OptDesc* item, const StateDesc* sd);
void ArgFixCamList(OptDesc* item, const StateDesc* sd);
void ArgFixHourMin(OptDesc* item, const StateDesc* sd);
void ArgFixTimeOnly(OptDesc* item, const StateDesc* sd);
void ArgFixWeekTime(OptDesc* item, const StateDesc* sd);
void ArgFixDateOnly(OptDesc* item, const StateDesc* sd);
void ArgFixDateTime(OptDesc* item, const StateDesc* sd);
void ArgFixDst(OptDesc* item, const StateDesc* sd);
void ArgFixVirtKb(OptDesc* item, const StateDesc* sd);

// opt_args.cpp
void ArgDrawHourMin(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown);
void ArgDrawTimeOnly(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown);
void ArgDrawWeekTime(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown);
void ArgDrawDateOnly(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown);
void ArgDrawDateTime(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown);
void ArgDrawDst(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown);
int ArgDrawInt(const ArgCell& c);
int ArgDrawChar(const ArgCell& c);
int ArgDrawOption(const ArgCell& c);
int ArgDrawLabelOption(const ArgCell& c);
int ArgDrawYesNo(const ArgCell& c);
int ArgDrawOnOff(const ArgCell& c);
int ArgDrawCamSel(const ArgCell& c);
int ArgDrawCamList(const ArgCell& c);
int ArgDrawDoit(const ArgCell& c);
int ArgDrawVirtKb(const ArgCell& c);
void ArgTextInt(const OptDesc* item, uint32_t v, char* out, int size);
void ArgTextOption(const OptDesc* item, uint32_t v, char* out, int size);
void ArgTextTable(const OptDesc* item, uint32_t v, char* out, int size);

// value_change.cpp
int ArgEditInt(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int repeat);
int ArgEditChar(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int repeat);
int ArgEditOption(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int repeat);
int ArgEditCamSel(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int repeat);
int ArgEditCamList(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta,
                   int repeat);
int ArgEditHourMin(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta,
                   int repeat);
int ArgEditTimeOnly(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta,
                    int repeat);
int ArgEditWeekTime(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta,
                    int repeat);
int ArgEditDateOnly(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta,
                    int repeat);
int ArgEditDateTime(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta,
                    int repeat);
int ArgEditDst(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int repeat);
int ArgRestoreFirst(int mon, StateDesc* sd, OptDesc* item, const int32_t* saved, const uint32_t* changed);
int ArgRestoreWords(int mon, StateDesc* sd, OptDesc* item, const int32_t* saved, const uint32_t* changed);
int ArgRestoreCamSel(int mon, StateDesc* sd, OptDesc* item, const int32_t* saved, const uint32_t* changed);
int ArgRestoreChars(int mon, StateDesc* sd, OptDesc* item, const int32_t* saved, const uint32_t* changed);
int ArgRestoreDst(int mon, StateDesc* sd, OptDesc* item, const int32_t* saved, const uint32_t* changed);

// menu_redraw.cpp
void ArgClickCamList(OptDesc* item, int e, int mon, StateDesc* sd, int* changed);

// menu_state.cpp
int32_t ArgEnterStep(int mon, StateDesc* sd, MonDesc& m, OptDesc* node, OptDesc* item);
int32_t ArgEnterApply(int mon, StateDesc* sd, MonDesc& m, OptDesc* node, OptDesc* item);
int32_t ArgEnterKeyboard(int mon, StateDesc* sd, MonDesc& m, OptDesc* node, OptDesc* item);

// ipc_items.cpp
int ArgSendHead(const ArgSend& s);
int ArgSendValues(const ArgSend& s);
int ArgSendClock(const ArgSend& s);
int ArgSendWeekTime(const ArgSend& s);
int ArgSendText(const ArgSend& s);
int ArgSendDst(const ArgSend& s);
int ArgSendVirtKb(const ArgSend& s);
int ArgSendOptions(const ArgSend& s);
int ArgSendLabelOptions(const ArgSend& s);

// ipc_command.cpp
void ArgApplyChannel(OptDesc* item, StateDesc* sd, int mon, uint32_t cmd);

// optcfg_http.cpp
int ArgWebText(OptDesc* item, const OptCfgReq* req);
int ArgWebRule(OptDesc* item, const OptCfgReq* req);

// ipc_set.cpp
int ArgSetElement(OptDesc* item, const tIPC_DataToServ* b, StateDesc* sd);
int ArgSetInt(OptDesc* item, const tIPC_DataToServ* b, StateDesc* sd);
int ArgSetOption(OptDesc* item, const tIPC_DataToServ* b, StateDesc* sd);
int ArgSetCamSel(OptDesc* item, const tIPC_DataToServ* b, StateDesc* sd);
int ArgSetCamList(OptDesc* item, const tIPC_DataToServ* b, StateDesc* sd);
int ArgSetClock(OptDesc* item, const tIPC_DataToServ* b, StateDesc* sd);
int ArgSetWeekTime(OptDesc* item, const tIPC_DataToServ* b, StateDesc* sd);
int ArgSetDst(OptDesc* item, const tIPC_DataToServ* b, StateDesc* sd);
int ArgSetVirtKb(OptDesc* item, const tIPC_DataToServ* b, StateDesc* sd);
int ArgCopyNothing(OptDesc* item, int from, int to, int mon, StateDesc* sd);
int ArgCopyWord(OptDesc* item, int from, int to, int mon, StateDesc* sd);
int ArgCopyText(OptDesc* item, int from, int to, int mon, StateDesc* sd);
