// The POS text capture's database and serial port: the pages that stop the
// disks close and reopen them, and the text query searches the database of
// every recording disk.
#pragma once

#include <cstddef>
#include <cstdint>

// Marks the POS database for reloading; non-zero when POS was running.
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

// The next POS text line of a channel for a web session (slot) at a frame
// time: live frames, and remote-playback frames. 0 with the line in text
// (kPosWebTextBytes, terminated), non-zero when there is none.
constexpr int kPosWebTextBytes = 256;
int POS_WebGetPOSLiveData(int slot, int ch, char* text, uint32_t time);
int POS_WebGetPOSPbData(int slot, int ch, char* text, uint32_t time);

// The POS text overlay of the search preview.
void POS_ShowOSD();
void POS_HideOSD();
