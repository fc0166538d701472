// The small parameter files under "/mtd1" beside the configuration block
// (the PPPoE, dial-in, dial-out and voice-call records; the DDNS record is
// in net/ddns.h) and the PPPoE link. The records are raw copies, multi-byte
// fields big-endian, texts NUL-padded: another unit's files read the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/byte_order.h"

#pragma pack(push, 1)
// "/mtd1/pppoe_parms", and what save_pppoe_parms takes.
struct tPppoeParms {
  char username[32];
  char password[16];
  sbe32 max_pppoe_idletime;
};
// "/mtd1/dial_in_parms".
struct tDialInParms {
  char username[32];
  char password[16];
  sbe32 server_ip;
  sbe32 client_ip;
  sbe32 max_dialin_idletime;
  sbe32 max_dialin_time;
};
// "/mtd1/dial_out_parms".
struct tDialOutParms {
  char username[32];
  char password[16];
  char phone_no[16];
  sbe32 ppp_ip;
  sbe32 ppp_mask;
  sbe32 ppp_gateway;
  sbe32 ppp_dns;
  sbe32 bStstic;  // static addressing
  sbe32 max_dialout_idletime;
  sbe32 max_dialout_time;
  sbe32 retry_times;
  sbe32 retry_interval;
};
// "/mtd1/voice_call_parms": kept as handed over.
struct tVoiceCallParms {
  u8 raw[20];
};
#pragma pack(pop)
static_assert(sizeof(tPppoeParms) == 52 && offsetof(tPppoeParms, password) == 32 &&
              offsetof(tPppoeParms, max_pppoe_idletime) == 48);
static_assert(sizeof(tDialInParms) == 64 && offsetof(tDialInParms, server_ip) == 48 &&
              offsetof(tDialInParms, max_dialin_time) == 60);
static_assert(sizeof(tDialOutParms) == 100 && offsetof(tDialOutParms, phone_no) == 48 &&
              offsetof(tDialOutParms, ppp_ip) == 64 && offsetof(tDialOutParms, bStstic) == 80 &&
              offsetof(tDialOutParms, retry_interval) == 96);
static_assert(sizeof(tVoiceCallParms) == 20);

// Savers: the record replaces its file whole (0600); the dial-in and
// dial-out savers also write their password file. 0 or -1.
int save_dialin_parms(const tDialInParms* p);
int save_dialout_parms(const tDialOutParms* p);
int save_voice_call_parms(const tVoiceCallParms* p);
// Prints the parameter files that exist, passwords as "***"; -1 when
// "/mtd1/dial_out_parms" is missing, else 0.
int show_parms();

// The PPPoE scripts' configuration "/etc/ppp/pppoe.conf", a link to
// "/mtd1/pppoe.conf". 0; -1 when it cannot be written or the user name
// holds a line end (the file is then unchanged).
int save_pppoe_parms(const tPppoeParms* p);
// Writes the secrets files and runs "/usr/sbin/adsl-start": its wait
// status (exit code in bits 8-15), or -1.
int pppoe_start();
// Runs "/usr/sbin/adsl-stop" twice: the second run's status.
int pppoe_stop();

// A secret or user name as pppd reads it inside single quotes: a quote or a
// backslash gets a backslash; at most cap bytes of value. False for a line
// end, which would start a line of its own.
bool NET_SecretField(const char* value, size_t cap, std::string* out);
