// What the record road does about a disk that is full or failing, behind
// one table so that tests see the alarms and the reboot it asks for.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

#pragma pack(push, 1)
// The alarm record the record road queues for a full disk; its first 104
// bytes are the alert body, sent as they stand.
struct tAlertAlarm {
  char time_text[48];  // format 5
  uint8_t time_le[4];  // seconds, low byte first
  uint8_t rsv52[12];
  be32 event;  // 0x04000000 disk full: the bytes 04 00 00 00, status 4 on the wire
  uint8_t rsv68[60];
};
#pragma pack(pop)
static_assert(sizeof(tAlertAlarm) == 128 && offsetof(tAlertAlarm, time_le) == 48 &&
              offsetof(tAlertAlarm, event) == 64);

struct tKMSGEntry;

struct tRecFaultOps {
  int32_t (*DVR_IOErr)(int32_t dev, tKMSGEntry* rule);
};

// The live table: the core's own routines until a test replaces rows.
tRecFaultOps* REC_FaultOps();
void REC_ResetFaultOps();
