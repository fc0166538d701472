// The POS text capture: the serial port and its parsers, the printer
// command filter, the text rings and the overlay, the database of every
// recording disk, and the module's two threads.
#pragma once

#include <pthread.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/config_layout.h"


// Marks the POS settings for reloading; always 1, so callers may test it.
int POS_SetReloadFlag(int value);
int POS_CloseFd();
int POS_CloseDB();
// With use_current non-zero the database of the current recording disk,
// reopened for the text thread; otherwise the one of the disk mounted at
// mount_point, for a search. 0 when it opened.
int POS_OpenDB(int use_current, const char* mount_point);
int POS_OpenFd();

// The capture module: the section handed over (on non-zero; on 0 the names
// of the 16 POS entries are copied into pos_cfg, 76 bytes apart, and -1 means
// no POS configuration is set), its start and stop, the serial line set from
// the section's line word, and the live overlay (clear non-zero: the overlay
// erased).
int POS_ConfigState(int on, uint8_t* pos_cfg);
int POS_Create();
int POS_Destroy();
int POS_ApplyTermios(uint8_t* pos_cfg);
int POS_DrawOSD(int mon, int ch, const char* text, int clear);

// What a search asks for; the text query and the web fill it.
constexpr int kPosCondText = 24;
#pragma pack(push, 1)
struct tPosSearchCond {
  uint8_t text_mode;   // 1 item 1, 2 both items, 3 either item, 4 exception rows only
  uint8_t value_mode;  // 1 equal, 2 at least, 3 at most, 4 inside, 5 outside the range
  uint8_t time_type;   // non-zero: only the span start..end
  int8_t channel;      // 1-based; 0: every channel
  char item1[kPosCondText];
  char item2[kPosCondText];
  char value1[kPosCondText];
  char value2[kPosCondText];
  int32_t start;  // store times
  int32_t end;
};
#pragma pack(pop)
static_assert(sizeof(tPosSearchCond) == 108);
static_assert(offsetof(tPosSearchCond, item1) == 4);
static_assert(offsetof(tPosSearchCond, value2) == 76);
static_assert(offsetof(tPosSearchCond, start) == 100);

// A search answers at most this many rows from one disk.
constexpr int kPosSearchRowLimit = 32768;

// Runs the search on the open database: *table is a result table whose
// row 0 names the columns (event, channel, dvr_time) and whose rows follow
// as decimal texts, *rows counts the rows after row 0. With count non-zero
// the single column is the count. 0, also when the criteria ask nothing
// (0 rows); -1 on failure.
int POS_SearchDB(char*** table, int* rows, int* cols, const tPosSearchCond* cond, int count);
void POS_FreeTable(char** table);

// The searching mark (a search holds the database; the text thread pauses
// its inserts) and the writing mark (the text thread is inserting).
int POS_IsDbSearching();
void POS_SetDbSearching(int on);
int POS_IsDbWriting();

// Room a web reader gives one POS line (a record's text fits).
constexpr int kPosWebTextBytes = 256;

// The POS text overlay of the search preview.
void POS_ShowOSD();
void POS_HideOSD();

void POS_SetDbWriting(int on);

// Text records travel in bounded rings: 64 entries, so 63 records at most;
// a push into a full ring drops the oldest.
constexpr int kPosRingEntries = 64;
constexpr int kPosTextLen = 96;
// Reads and records at or above this length are out of the normal range.
constexpr int kPosRangeLimit = 82;
struct POS_TEXT_RING {
  pthread_mutex_t mu;
  int16_t rd;
  int16_t wr;
  struct Entry {
    uint32_t t;
    char text[kPosTextLen];
    uint32_t len;
  } e[kPosRingEntries];
};
void POS_InitRing(POS_TEXT_RING* r);
void POS_ClearRing(POS_TEXT_RING* r);
// A length of 1-95 is kept as given, any other stores 96 bytes. 0, or -1
// when the oldest record was dropped to make room.
int POS_PushText(POS_TEXT_RING* r, const char* text, uint32_t t, int len);
// The oldest record's text and length; -1 when empty (nothing written).
int POS_PopText(POS_TEXT_RING* r, char* dst, int unused, int* len);
int POS_RingCount(POS_TEXT_RING* r);

constexpr int kPosWebSlots = 16;
constexpr int kPosChannels = 32;
POS_TEXT_RING* POS_InputRing();
POS_TEXT_RING* POS_RecRing(int ch);
POS_TEXT_RING* POS_WebLiveRing(int slot, int ch);
POS_TEXT_RING* POS_WebPbRing(int slot, int ch);
// The getters pop one record's text into dst (kPosTextLen bytes); 0, or -1
// for a channel out of range, an empty ring or (web) a display bit clear.
int POS_GetRecData(int ch, char* dst, int unused);
int POS_WebGetPOSLiveData(int slot, int ch, char* dst, int unused);
int POS_WebGetPOSPbData(int slot, int ch, char* dst, int unused);
// The record thread's row: the popped text's length, 0 for none.
int POS_RecDataRow(int ch, char* out, int cap);
// The web playback's row: a played record into the slot's ring.
int POS_WebPbPushRow(int slot, int ch, const char* text, int len, time_t t);

// Whether and how a channel's text may show on a monitor: -1 not in live
// view, 0 this channel in playback, 1 another or a split in playback, 2
// this channel full screen live, 3 a split or another channel live.
int POS_chk_routine(int mon, int ch);
// Squeezes runs of blanks and of repeated marks until the line fits 40
// columns; the new length, or len when it cannot fit.
int POS_FitOsdLine(char* text, int len);
constexpr int kPosOsdRows = 14;
constexpr int kPosOsdCols = 40;
constexpr int kPosMonitors = 6;
// The text shown on a monitor now (the lines joined), for tests.
const char* POS_OsdText(int mon);
// Per monitor: the channel shown, whether a text is up, and the time of
// each channel's last text there (the text thread clears stale ones).
struct tPosMonShow {
  int ch;
  bool shown;
  time_t last[kPosChannels];
};
tPosMonShow* POS_MonShow(int mon);
void POS_ClearFontLoaded();

// Serial settings from the section's line word, protocol and gather flag.
void POS_MakeTermios(const uint8_t* pos_cfg, struct termios* tio);
int POS_GetValue(const char* text, double* value);
// The three parsers cut a byte stream into records pushed into ring with
// the current time; their buffers carry a cut line to the next read.
struct tPosParser {
  uint8_t buf[kPosTextLen];
  int fill;
  bool cr_pending;   // a CR ended the last read: its LF may come next
  uint8_t hdr[7];    // protocol 3: a frame marker and header in the making
  int hdr_fill;
};
void POS_ParserReset(tPosParser* p, int protocol);
void POS_ParseLine(tPosParser* p, POS_TEXT_RING* ring, const uint8_t* data, int n);
void POS_ParseRegCom(tPosParser* p, POS_TEXT_RING* ring, const uint8_t* data, int n);
void POS_ParseQVRawData(tPosParser* p, POS_TEXT_RING* ring, const uint8_t* data, int n);
int POS_PortFd();

// Strips the configured printer or display commands in place.
void POS_FilterPrinterCmd(const uint8_t* pos_cfg, char* text, int* len);
struct tPosSeq {
  const char* pat;
  int16_t pat_len;
  int16_t remove;
};
struct tPosCmd {
  const char* pat;
  int16_t pat_len;
  int (*handler)(char* text, char* cmd, int* len);
};
struct tPosCmdTable {
  const tPosSeq* seq;
  const tPosCmd* cmd;
};
void POS_FilterCmdTable(const tPosCmdTable* t, char* text, int* len);

// The database: rows land in the POS.DB of the current recording disk.
int POS_CircularDelete(int32_t before);
struct tPosRow {
  char item[kPosTextLen];
  int item_len;
  bool has_money;
  double money;
  int event;
  int channel;
  int32_t dvr_time;
};
// Inserts the row, or queues it while a search holds the database (up to
// 63, oldest dropped). 0 when inserted or queued, -1 on failure.
int POS_StoreRow(const tPosRow* row);
int POS_QueuedRows();
#pragma pack(push, 1)
struct tPosListEntry {
  int32_t time;
  uint8_t channel;
  uint8_t event;
  uint8_t pad[2];
};
#pragma pack(pop)
static_assert(sizeof(tPosListEntry) == 8);
// Every recording disk's matches inside the recorded span, newest first;
// *list grows with realloc (the caller frees it). 0; 1 when a disk has the
// row limit; 2 while another search holds the database; -1.
int POS_search_list(tPosListEntry** list, int* count, const tPosSearchCond* cond);
int POS_CmpDescending(const void* a, const void* b);

// The text thread's parts.
int POS_CheckException(double amount, const char* text);
// Live texts older than 10 s leave their monitor (once: the text's time
// moves a day ahead); a monitor that moved to a split or another channel
// forgets its text.
void POS_CheckMonitors(time_t now);
// Trims POS.DB on the first call after each day boundary; 1 when it did.
int POS_TrimIfNewDay(time_t now);
// One record from the input ring taken through to the rings and POS.DB.
void POS_ProcessRecord(const char* rec, int len);

// What the text thread asks of the board; tests record the event bits.
struct tPosBoardOps {
  int (*DVR_SetTextEvent)(int ch, int word, int on);
  int (*DVR_OpenPosDbWhenReady)();
  int (*playback_get_time_range)(int32_t* first, int32_t* last);
};
tPosBoardOps* POS_BoardOps();
void POS_ResetBoardOps();
