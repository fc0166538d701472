// E-mail alarms: the record the core queues for the mail worker.
#pragma once

#include <cstddef>
#include <cstdint>

// One queued mail, host-order words as the mail worker keeps them.
struct MailContent {
  int32_t Retry;     // callers set 5
  uint32_t Time;     // seconds since 1970: the alarm moment
  int32_t TimeZone;  // configuration's zone index
  int32_t u_type;    // 0 alarm or disk record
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
    uint8_t raw[184];
  } u;
};
static_assert(sizeof(MailContent) == 456);
static_assert(offsetof(MailContent, ExtraHeader) == 16 && offsetof(MailContent, u) == 272);

// Copies the record into the mail ring; 0, or -1 when the ring is full.
int Mail_AddQueue(const MailContent* mail);
// Exit: stops and joins the mail worker.
void Mail_Destroy();
// Start-up: copies the mail settings (pointers into the configuration and
// the identity words) and starts the mail worker; 0 or -1.
int Mail_Create(const void* cfg);

struct tDdnsParms;

// Where the mail settings live: pointers into the configuration, read at
// the moment each mail is built so that changed settings take effect with
// the next mail.
struct MailCfg {
  const char* pUnitName;
  const char* pRcpt;
  const uint8_t* pAUTH;  // 0 through the configured server, 1 direct delivery
  const char* pAUTH_SRV;
  const uint16_t* pAUTH_PORT;
  const char* pAUTH_ID;
  const char* pAUTH_PW;
  const uint8_t* pAttach;  // 0 attaches the clip
  const char* pCamTitle[32];
  const uint32_t* pBrandId;
  const uint8_t* pSSL;  // non-zero: TLS from the first byte
  const tDdnsParms* pDdnsParms;  // brand 243: its host name names the sender
};
