// Event-log entries as text: the five columns of the log list (screen, web
// page, export) and the fixed-width line of the boot-log page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/system_log.h"

#pragma pack(push, 1)
struct tSysLogListItem {
  char source[16];
  char date[8];   // six digits
  char time[10];  // six digits, or "AM"/"PM" and six digits
  char name[16];
  char value[36];
};
#pragma pack(pop)
static_assert(sizeof(tSysLogListItem) == 86);
static_assert(offsetof(tSysLogListItem, date) == 16 && offsetof(tSysLogListItem, time) == 24 &&
              offsetof(tSysLogListItem, name) == 34 && offsetof(tSysLogListItem, value) == 50);

// Fills item; the entry's time (and a time value) is converted to display
// time in place. Returns 0; -1 for null arguments.
int Syslog_ConvertSyslogToListItemStr(tSysLogEntry* entry, tSysLogListItem* item);
// Writes "%4s %02d%02d%02d %02d%02d%02d ", the event text and eol into buf
// (at most size bytes with the NUL); returns the characters written.
int Syslog_ConvertSyslogToLineStr(const tSysLogEntry* entry, char* buf, size_t size,
                                  const char* eol);

struct OptDesc;

// What the texts ask of the layers above the event log, one row per call.
// The brand attribute word belongs to the core's brand table, which installs
// its routine when it starts; until then the row answers 0. A menu item's
// value is printed by its argument kind, which the menu engine knows; until
// it installs its routine the value shows as an empty text.
struct tSyslogTextOps {
  uint32_t (*DVR_GetBrandAttr)();
  void (*OptValueText)(const OptDesc* item, uint32_t v, char* out, int size);  // out always terminated
};
tSyslogTextOps* SyslogText_Ops();
void SyslogText_ResetOps();
