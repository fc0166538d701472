// Menu items read and written by name: the web layer names an item by its
// English label (or a special key) and an element index; the engine answers
// with the value and range, or stores a value and runs the item's callback
// as a local edit would.
#pragma once

#include <cstdint>

#include "common/menu_options.h"
#include "common/state/monitor.h"

struct StateDesc;

constexpr int kOptAreaBytes = 72;  // one channel's motion area or privacy-mask block

// Result codes of the read and write.
constexpr int kOptCfgOk = 0;
constexpr int kOptCfgNoItem = 1;       // write; a read answers -1
constexpr int kOptCfgBusy = -1;
constexpr int kOptCfgBadIndex = 2;
constexpr int kOptCfgBadValue = 3;
constexpr int kOptCfgNoPriv = 255;     // the caller's rank is below the item's
constexpr int kOptCfgRankSelf = 99;    // rank of a caller acting for the recorder itself

// The request the web layer hands in. An in-process record, never stored or
// sent whole.
struct OptCfgReq {
  const char* name;  // key or English label
  uint32_t reserved;
  uint64_t arg_idx;  // element index; "Lock": the recording's first file number
  int32_t arg_min;   // out; in: the lower bound of the data-lifetime pages
  int32_t arg_max;   // out ("HDDLIST": disk count); in: their upper bound
  int32_t delta;
  int32_t argtype;
  int32_t level;  // out: the rank needed to change the item
  int32_t value;  // in/out; motion and privacy keys: a channel mask
  char* text;     // out: option texts; in: a VIRTKB item's new text;
                  // "HDDLIST": room for 32 dev_list_entry rows
  int32_t rank;   // in: the caller's privilege rank
  uint8_t area[kMaxChannels][kOptAreaBytes];  // "SETMOTION", "SETPRIVACYMASK"
};

int GetOptCfg4Http(OptCfgReq* req);
int SetOptCfg4Http(OptCfgReq* req);
int get_optcfg_4_http(StateDesc* sd, OptDesc* start, OptCfgReq* req);
int set_optcfg_4_http(StateDesc* sd, OptDesc* start, OptCfgReq* req);
// 0 free, -1 while a monitor shows the record's page.
int CheckOptBusy(StateDesc* sd, const OptDesc* rec);
// The record's text as the web property pages show it; buf holds 128 bytes.
int GetOptDisplayText(OptDesc* rec, char* buf);

// Texts the disk page fills, shown for "Free Size" and "Avail. Rec Time".
extern char gOptFreeSizeText[32];
extern char gOptAvailRecTimeText[32];
// The web pages' language, for texts the web shows in its own language.
extern int gOptWebLang;

// What access by name asks of the setup pages above the interface; the
// pages fill it when they start.
struct tOptCfgPageOps {
  uint32_t (*Get_MotionAreaEntry)(int ch);  // the area word of a channel's motion bar
  // Whether the item takes text for its value; a refused text answers a bad value.
  bool (*ItemTextOk)(const OptDesc* item, const char* text);
};
tOptCfgPageOps* UI_OptCfgPageOps();
void UI_ResetOptCfgPageOps();
