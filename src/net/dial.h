// Dial-up: dial-in with mgetty, dial-out and mobile internet with pppd, and
// SMS over a GSM modem. One worker takes commands from a small ring; a
// dial-in thread keeps mgetty answering while dial-in is on; a callback
// thread hands the caller the record of a link once pppd has it up.
#pragma once

#include <termios.h>

#include <cstdint>

#include "common/net_info.h"

// The module's settings: references into the configuration block (the
// module reads the current values, big-endian where numbers). The entries:
//   0-7   dial-in: flags (bit 0 on), port, user, password, server address,
//         client address, idle and connection minutes
//   8-21  dial-out slice, 29-42 mobile-internet slice: flags (bit 0 on,
//         also "keep redialling"), port, user, password, number, address
//         mode (1 from the peer), local address, netmask, gateway, name
//         server, idle and connection minutes, redial count and interval
//   22-24 PPPoE user and password, one unused
//   25-28 SMS slice: settings word (bit 1 PIN on, bits 2-4 port), PIN,
//         phone number, unit name
//   43-45 mobile PIN slice: settings word, PIN, modem set-up command
// Addresses are words whose least significant byte is the first octet.
constexpr int kDialCfgEntries = 47;
struct DialCfg {
  void* entry[kDialCfgEntries];
};
// The references into the block at raw (the start-up's table).
void DIAL_FillCfg(DialCfg* cfg, uint8_t* raw);

// Commands of DIAL_Execute.
enum {
  kDialCmdStop = 0, kDialCmdDialIn = 1, kDialCmdDialOut = 2, kDialCmdAlarmSms = 4, kDialCmdTestSms = 5,
  kDialCmdMobile = 9,
};
// Handed the record of the link ("pppN") once it is up.
using DialLinkCallback = void (*)(UnitInfo* link);
// The callback of callers that only want the link made.
inline void DIAL_IgnoreLink(UnitInfo*) {}

// Start-up: copies the settings and starts the threads. 0, the thread
// creation error, or -1 without settings.
int DIAL_Create(const DialCfg* cfg);
// Queues a command (callback for 2 and 9, may be null). 0, or -1 when the
// ring is full.
int DIAL_Execute(int code, DialLinkCallback callback);
// Exit: stops the running child and joins the threads.
void DIAL_Destory();
// The last SMS: -1 while one is sent, else the low 16 bits 0 sent, 1 PIN
// refused (tries left in the upper 16 bits), 2 SIM locked, 3 no operator,
// 4 no modem, 5 no answer.
int DIAL_GetSMSResult();
// Kills the running pppd or mgetty. 0, or -1 when there is none.
int DIAL_StopCurrentConnection();
// The unit number of the running pppd's link, with its record; -1 when none.
int DIAL_GetDialPPPInfo(UnitInfo* out);
// 1 when the interface exists.
int DIAL_CheckPpp(const char* ifname);
// 0 when a ppp unit is free (and makes it the dial-out unit), 1 when taken.
int DIAL_CheckPppUnit();

// Rewrites "/etc/ppp/pap-secrets" and "/etc/ppp/chap-secrets" whole (0600)
// from the running configuration: the dial-in, dial-out, PPPoE and
// mobile-internet accounts. The argument is not used. 0, or -1 when a file
// cannot be written or a value holds a line end (the files stay as they were).
int DIAL_SortPasswdFile(int unused);

// The modem work (dial_modem.cpp).
int DIAL_SetModemFd(int fd, speed_t speed, struct termios* saved);
// Sends cmd and collects the reply (at most size - 1 bytes) within one 3-s
// budget; the byte count, or -1.
int DIAL_IssueATCommand(int fd, const char* cmd, char* reply, int size);
// The same for a command the modem answers with a prompt ("> "): the line
// reads what comes, not whole lines, while it waits; then as before.
int DIAL_IssuePromptCommand(int fd, const char* cmd, char* reply, int size);
// 1 when the device answers cmd with "OK".
int DIAL_CheckDevice(const char* path, speed_t speed, const char* cmd);
// pin_slice: settings word, PIN. 0 ready, 1 | tries << 16, 2 locked, 5 no answer.
int DIAL_CheckPIN(int fd, void* const* pin_slice);
// 0 operator present, 3 none, 5 no answer.
int DIAL_CheckOP(int fd);
// 0, or 5 when the send command got no answer.
int DIAL_SendOutSMS(int fd, const char* number, const char* text);
// sms_slice: settings word, PIN, number, unit name; code 4 alarm, 5 test.
int DIAL_SendSMS(void* const* sms_slice, int code);
int DIAL_GetModem(char* path);
int DIAL_GetSMSModem(char* path);
// The device of a modem port (out: 32 bytes), else "/dev/ttyACM0" when that
// answers "AT"; 0, or -1.
int DIAL_FindModem(int port, char* out);

// The links (dial_link.cpp). *child holds pppd's or mgetty's pid while it runs.
int DIAL_DialIn(void* const* entries, int* child);
int DIAL_DialOut(void* const* slice, void* const* pin_slice, int* child);
// 1 while dial-in probes "/dev/ttyACM0".
extern int g_dial_probe;

// What may reach the modem or pppd's chat script: dial strings of digits
// and "*#+,PTWptw"; SMS numbers of digits after an optional "+"; PINs of
// digits. Empty is refused.
bool DIAL_DialStringOk(const char* s);
bool DIAL_SmsNumberOk(const char* s);
bool DIAL_PinOk(const char* s);

// Readers of the modem's replies.
// "+CPIN: READY" 0, "+CPIN: SIM PIN" 1, anything else -1.
int DIAL_PinReplyKind(const char* reply);
// The tries after "^SPIC: " (digits up to the first other character), or -1.
int DIAL_SpicTries(const char* reply);
// 1 when "+COPS: " is followed by more than 3 characters before the line
// end, else 0; *len the length seen (-1 without "+COPS: ").
int DIAL_CopsFound(const char* reply, int* len);
// The modem has said its last word: a line "OK", "ERROR", "+CME ERROR..."
// or "+CMS ERROR...", or the "> " that asks for an SMS text.
bool DIAL_ReplyDone(const char* reply);
