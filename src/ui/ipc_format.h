// The bytes on the two front-end connections of a monitor: the 120-byte
// header that opens every message both ways, the monitor's state block
// inside it, the body sizes and the command codes. The front end runs on
// this processor, so every word is in the processor's own order.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateDesc;

// What the recorder knows of the monitor, refreshed in every header.
struct __attribute__((packed)) tIPC_MonitorState {
  int32_t state_id;    // current state routine; state and key-map messages carry the given one
  int32_t menu_id;     // current menu record, -1 outside the menus
  int32_t child_id;    // its selected child, 0 for none, -1 outside the menus
  int32_t user_level;
  int32_t mode_cnt;    // split-screen modes of the monitor
  int32_t prev_mode;
  int32_t cur_mode;    // sp_mode_idx
  int32_t pane_cnt;    // panes of the current mode
  uint8_t pane_ch[32];  // channel of each pane, the first pane_cnt bytes
  uint8_t single_ch;
  uint8_t rsv;
  uint16_t ip_on_mask;  // IP channels 0-15 whose connection record is on
  uint32_t ch_cnt;      // channels less the disabled ones
  uint32_t analog_cnt;
  uint32_t ipcam_cnt;
  uint32_t analog_mask;
  uint32_t ipcam_mask;
  uint32_t disp_mode;
  uint32_t language;
};
static_assert(sizeof(tIPC_MonitorState) == 96);

struct __attribute__((packed)) tIPC_Header {
  char id[2];  // "@6"
  uint16_t rsv2;
  uint32_t msg_idx;   // 0-7999, one counter for the whole program
  int32_t priority;   // queue priority of a message from the front end; 0 from the recorder
  uint32_t command;
  uint32_t bodysize;
  uint8_t part;   // from 0
  uint8_t parts;  // 0 in some header-only messages
  uint16_t rsv22;
  tIPC_MonitorState state;
};
static_assert(sizeof(tIPC_Header) == 120);
static_assert(offsetof(tIPC_Header, msg_idx) == 4 && offsetof(tIPC_Header, command) == 12);
static_assert(offsetof(tIPC_Header, bodysize) == 16 && offsetof(tIPC_Header, part) == 20);
static_assert(offsetof(tIPC_Header, state) == 24);
static_assert(offsetof(tIPC_Header, state.menu_id) == 28 && offsetof(tIPC_Header, state.child_id) == 32);
static_assert(offsetof(tIPC_Header, state.pane_ch) == 56 && offsetof(tIPC_Header, state.single_ch) == 88);
static_assert(offsetof(tIPC_Header, state.ip_on_mask) == 90 && offsetof(tIPC_Header, state.ch_cnt) == 92);
static_assert(offsetof(tIPC_Header, state.disp_mode) == 112 && offsetof(tIPC_Header, state.language) == 116);

// Recorder to front end: header only, or a body of exactly this size whose
// last two words are the endpoint's body sequence and page token.
constexpr uint32_t kIPC_BodySize = 20736;
constexpr size_t kIPC_BodySeqOff = 20728;
constexpr size_t kIPC_PageTokenOff = 20732;
constexpr size_t kIPC_MaxMessage = sizeof(tIPC_Header) + kIPC_BodySize;  // 20856

// Front end to recorder: always 904 body bytes; the fields overlap and each
// command uses its own.
struct __attribute__((packed)) tIPC_DataToServ {
  uint32_t word0;  // record id, list id, key code, key-map word 0, speed or split mode
  uint32_t word1;  // key-map word 1 or list page value; a record's label (only logged)
  uint32_t word2;  // repeat count
  uint8_t rsv12[72];
  uint32_t kind;      // 0x10000 value item, 1 menu, 3 list page
  uint32_t arg_type;  // widget kind of the item
  uint32_t arg_idx;   // element index; a channel list's value count
  uint32_t rsv96;
  uint32_t value;  // row, preset, first of a channel list's values (k at 100 + 4k)
  union {
    struct __attribute__((packed)) {
      uint32_t value2;  // channel mask, channel, column, day value, dome action or count
      uint32_t cell;    // list cell value; first entry of a sequence list
      uint8_t rsv112[8];
      uint32_t night;
      uint8_t rsv124[12];
      uint32_t weekend;
      uint8_t rsv140[24];
      uint32_t text_off;  // byte offset of the entered text inside text
      uint8_t rsv168[60];
    } f;
    struct __attribute__((packed)) {
      char user[15];
      char password[15];  // zero-terminated
      uint8_t rsv134[94];
    } login;
    struct __attribute__((packed)) {
      uint8_t rsv104[20];
      uint32_t area[18];  // privacy mask, detection or search area
      uint8_t rsv196[32];
    } grid;
  } u;
  uint16_t text[338];  // UCS-2, zero-terminated
};
static_assert(sizeof(tIPC_DataToServ) == 904);
static_assert(offsetof(tIPC_DataToServ, word1) == 4 && offsetof(tIPC_DataToServ, word2) == 8);
static_assert(offsetof(tIPC_DataToServ, kind) == 84 && offsetof(tIPC_DataToServ, arg_type) == 88);
static_assert(offsetof(tIPC_DataToServ, arg_idx) == 92 && offsetof(tIPC_DataToServ, value) == 100);
static_assert(offsetof(tIPC_DataToServ, u.f.value2) == 104 && offsetof(tIPC_DataToServ, u.f.cell) == 108);
static_assert(offsetof(tIPC_DataToServ, u.login.user) == 104);
static_assert(offsetof(tIPC_DataToServ, u.login.password) == 119);
static_assert(offsetof(tIPC_DataToServ, u.f.night) == 120 && offsetof(tIPC_DataToServ, u.grid.area) == 124);
static_assert(offsetof(tIPC_DataToServ, u.f.weekend) == 136 && offsetof(tIPC_DataToServ, u.f.text_off) == 164);
static_assert(offsetof(tIPC_DataToServ, text) == 228);
constexpr uint32_t kIPC_DataToServSize = sizeof(tIPC_DataToServ);

// The account list (list 50, 0x4003): eight entries from offset 100.
struct __attribute__((packed)) tIPC_AccountEntry {
  uint8_t account[34];  // the configuration's account record
  uint32_t second[4];   // the account's second record
};
static_assert(sizeof(tIPC_AccountEntry) == 50);
constexpr size_t kIPC_AccountListOff = 100;
constexpr int kIPC_AccountCount = 8;
static_assert(kIPC_AccountListOff + kIPC_AccountCount * sizeof(tIPC_AccountEntry) <= 904);

// Recorder to front end (bit 28: the recorder's own numbering).
enum : uint32_t {
  kIPC_Keymap = 0x10000000,
  kIPC_State = 0x10000001,
  kIPC_OptValue = 0x10006000,
  kIPC_MenuPage = 0x10006001,
  kIPC_ListRow = 0x10006002,
  kIPC_ShowMessage = 0x10007000,
  kIPC_PosMessage = 0x00007010,
  kIPC_ClearMessage = 0x10007001,
  kIPC_VirtKbPage = 0x10008001,
  kIPC_DisplayUpdate = 0x10009001,
  kIPC_ChTables = 0x0000A000,
  kIPC_LanguageLoaded = 0x0000B000,
  kIPC_SetPtzSpeed = 0x1000C000,
  kIPC_PageEnd = 0x1000FFEF,
  kIPC_GuiHide = 0x1000FFF0,
  kIPC_GuiShow = 0x1000FFF1,
  kIPC_CursorHide = 0x1000FFF2,
  kIPC_CursorShow = 0x1000FFF3,
  kIPC_ClockHide = 0x1000FFF4,
  kIPC_ClockShow = 0x1000FFF5,
  kIPC_StatusBarShow = 0x1000FFF6,
  kIPC_GuiShutdown = 0x1000FFFF,
};

// Front end to recorder.
enum : uint32_t {
  kIPC_FromKeyCode = 1,
  kIPC_FromKeymap = 2,
  kIPC_FromSplitMode = 3,
  kIPC_FromCallChannels = 4,
  kIPC_FromCallSeq = 5,
  kIPC_FromMenuEnter = 0x1001,
  kIPC_FromMenuLeave = 0x1002,
  kIPC_FromValueChanged = 0x3001,
  kIPC_FromValueApply = 0x3002,
  kIPC_FromValueRestore = 0x3003,
  kIPC_FromListUp = 0x4001,
  kIPC_FromListDown = 0x4002,
  kIPC_FromListConfirm = 0x4003,
  kIPC_FromListPage = 0x4004,
  kIPC_FromLogin = 0x6000,
  kIPC_FromAskChTables = 0x7000,
  kIPC_FromChTablesFirst = 0x7001,
  kIPC_FromChTablesLast = 0x7008,
  kIPC_FromNoop = 0x8000,
  kIPC_FromPtzSpeed = 0xC000,
};

// The tag a command is printed with ("[CLOCK_HIDE]"), null when it has none.
const char* IPC_CommandTag(uint32_t command);
// A name for any command of either direction, for logs and the stand-in.
const char* IPC_CommandName(uint32_t command);

// Zero-fills h, writes "@6", takes the next msg_idx and the command, part
// and parts; the caller fills the state block and bodysize.
void IPC_InitHeader(tIPC_Header* h, uint32_t command, int part, int parts);
// The monitor's state block from its record and the configuration.
void IPC_FillMonitorState(tIPC_MonitorState* st, const StateDesc* sd, int mon);
// Prints a header for debugging; nothing for null.
void IPC_PrintHeader(const tIPC_Header* h);
