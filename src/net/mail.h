// E-mail alarms: the record the core queues for the mail worker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

// One queued mail, host-order words as the mail worker keeps them.
struct MailContent {
  int32_t Retry;     // callers set 5
  uint32_t Time;     // seconds since 1970: the alarm moment
  int32_t TimeZone;  // configuration's zone index
  int32_t u_type;    // 0 alarm or disk record, 1 text mail
  char ExtraHeader[256];  // header lines before "Subject:"
  union {
    struct {
      uint16_t DBState;  // disk-state bits: 0x02 full, 0x10 disk error ...
      uint32_t AlmIn;
      uint32_t Motion;
      uint32_t VLoss;
      uint32_t OverSpeed;
      uint32_t BlockOut;
      uint16_t Exception[32];  // per channel, POS exception bits
    } alm;
    // A text mail: texts the record owns (flag 1) are freed after the mail.
    struct {
      uint32_t own_subject;
      char* subject;  // at most 79 characters are used
      uint32_t own_body;
      char* body;
    } txt;
    uint8_t raw[184];
  } u;
};
static_assert(sizeof(MailContent) == 456);
static_assert(offsetof(MailContent, ExtraHeader) == 16 && offsetof(MailContent, u) == 272);

struct tDdnsParms;

// Where the mail settings live: pointers into the configuration, read at
// the moment each mail is built so that changed settings take effect with
// the next mail.
struct MailCfg {
  const char* pUnitName;
  const char* pRcpt;
  const uint8_t* pAUTH;  // 0 through the configured server, 1 direct delivery
  const char* pAUTH_SRV;
  const be16* pAUTH_PORT;  // the configuration keeps it big-endian
  const char* pAUTH_ID;
  const char* pAUTH_PW;
  const uint8_t* pAttach;  // 0 attaches the clip
  const char* pCamTitle[32];
  const uint32_t* pBrandId;
  const uint8_t* pSSL;  // non-zero: TLS from the first byte
  const tDdnsParms* pDdnsParms;  // brand 243: its host name names the sender
};

// Start-up: copies the table (not the values) and starts the mail worker;
// 0, or -1 for a null table or a worker that cannot start.
int Mail_Create(const MailCfg* cfg);
// Copies the record into the mail ring (15 can wait) and wakes the worker;
// 0, or -1 when the ring is full.
int Mail_AddQueue(const MailContent* mail);
// Exit: stops the worker (a dialogue under way is cut) and joins it.
void Mail_Destroy();

// Diagnostic dumps.
void Mail_PrintQueue();
void Mail_ShowMailContent(const MailContent* mail);
void Mail_PrintMailConfig(const MailCfg* cfg);

// Where the TLS settings are kept (root-only): "verify=0|1" and
// "ca_file=<path>" lines; a missing file is written with verification on
// against the system's CA store.
extern const char* const kMailTlsPath;  // "/mtd0/etc/mail_tls"
