// The event log: entries, a status header and a boot history kept in the
// board's I2C EEPROM, so they survive power loss and disk replacement.
//
// EEPROM layout (all words big-endian): the status header at 128, the boot
// history at 256, and a ring of 480 entries at 512. Entry i, counted from the
// newest (i = 0) backwards, lives at 512 + ((SysLogIdx - i + 479) mod 480) * 16.
//
// Add, modify, clear and the writer thread's header write are serialised by
// one log mutex, so concurrent callers never share a slot and an older
// {index, count} pair never lands after a newer one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/byte_order.h"

constexpr int kSysLogSlaveId = 0xA0;     // the EEPROM's I2C address
constexpr int kSysLogNoEeprom = 255;     // every operation fails at once
constexpr uint32_t kSysLogHeaderAddr = 128;
constexpr uint32_t kSysLogBootAddr = 256;
constexpr uint32_t kSysLogEntryAddr = 512;
constexpr int kSysLogSlots = 480;

// Entry sources below 16 are user indexes.
constexpr uint8_t kSysLogSrcOld = 16;     // taken over from an older layout
constexpr uint8_t kSysLogSrcSystem = 17;  // boot kinds 1-8
constexpr uint8_t kSysLogSrcNone = 18;    // password protection on, nobody logged in
constexpr uint8_t kSysLogSrcOff = 19;     // password protection off
constexpr uint8_t kSysLogSrcTag = 32;     // and above: bytes 12-15 are a 4-character tag

#pragma pack(push, 1)
struct tSysLogHeader {
  be32 SysLogIdx;  // slot the next entry goes to (0-479)
  be32 SysLogNum;  // valid entries (0-480)
  be32 version;    // configuration version word of the program that wrote it
  u8 status[40];   // status fields of the start-up; block byte 32 is status[20]
};
struct tSysLogBootPair {
  be32 alive;  // last-alive time before a start
  be32 start;  // time of that start
};
struct tSysLogBootHistory {
  be32 alive_time;
  be32 boot_count;  // modulo 65535
  tSysLogBootPair pair[8];  // newest first
};
struct tSysLogEntry {
  be32 time;   // seconds since 1970, UTC
  be32 code;   // class << 24 | event number
  be32 value;
  u8 source;
  u8 zero[3];
};
#pragma pack(pop)
static_assert(sizeof(tSysLogHeader) == 52 && offsetof(tSysLogHeader, version) == 8 &&
              offsetof(tSysLogHeader, status) == 12);
static_assert(sizeof(tSysLogBootHistory) == 72 && offsetof(tSysLogBootHistory, pair) == 8);
static_assert(sizeof(tSysLogEntry) == 16 && offsetof(tSysLogEntry, source) == 12);

// Start-up: reads the header (empties a damaged log, migrates an older
// layout), updates the boot history and starts the writer thread. Returns
// the code word of the newest entry, or 1 when the header was reinitialised.
int system_log_init(int slave_id, tSysLogHeader* status, time_t start_time, int reinit);

int system_log_add(uint32_t code, uint32_t value);           // 0; -1
int system_log_get(int i, tSysLogEntry* out);                // 0; -1 range/empty; -2 read error
int system_ex_log_get(int i, tSysLogEntry* out);             // 0; -1
int system_log_modify(int i, uint32_t code, uint32_t value); // 0; -1
int system_log_get_num();
int system_log_clear();  // 0; -1 without EEPROM or when every try failed
int system_status_save(const tSysLogHeader* block);  // 0 queued; -1 ring full
int system_log_write_header(tSysLogHeader* block);   // 0; -1 without EEPROM
int system_log_set_alive_time(time_t t);
int system_log_get_boot_history(tSysLogBootHistory* out);

// Disk values of log entries: kind 1 internal, 2 external, 3 other (NAS).
int system_log_dev_code(int kind, int index);
// Kind 0-3 of a log value and its text ("INTDEV%02d", "EXTDEV%02d",
// "%08X" or "UNKW-DEV"); text needs 16 bytes.
int system_log_dev_name(uint32_t value, char* text, int* index);

// Stops and joins the writer thread (orderly exit and tests); the log
// itself stays usable.
void system_log_stop();
// Back to the state before system_log_init (tests that restart the log).
void system_log_reset();
