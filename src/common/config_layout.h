// Byte offsets of the configuration block's fields, one name each, and the
// packed records that live at some of them. Fields are read
// and written with the rd_be*/wr_be* accessors: the block is big-endian
// whatever the host, so the file and its digest stay the board's.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"
#include "common/config_block.h"

// Every offset of the block has one name here; no other file declares one.
// Fields whose meaning is not known yet keep their offset as their name.
constexpr size_t kCfgVersion = 0;          // u32: 0xD6 family, variant, application version
constexpr size_t kCfgLanguage = 4;         // u8: 1 Chinese
constexpr size_t kCfgAudioSetting = 5;     // u8: 0 audio off, 1 as asked, other live audio only
constexpr size_t kCfgDstFlags = 6;         // u16: bit 0 daylight saving on, kKeyBeepOff
constexpr uint16_t kKeyBeepOff = 0x2;      // its bit 1: key beeps off
constexpr size_t kCfgDateTime = 8;         // u32: the display word, common/date_time_word.h
constexpr size_t kCfgCamRecLow = 12;       // 16 x 128: camera records of channels 0-15
constexpr size_t kCfgSysFlags = 2060;      // u32
constexpr size_t kCfgRecMode = 2076;       // u32: the record-mode word (record.bits_cfg)
constexpr uint32_t kRecModePreset = 0xF;      // its bits: the record preset 0-10
constexpr uint32_t kRecModeOverwrite = 0x10;  // oldest recordings overwritten
constexpr uint32_t kRecModeAudio = 0x20;      // audio recorded
constexpr uint32_t kRecModeWeekend = 0x40;    // weekend schedule on
constexpr uint32_t kRecModeInstant = 0x80;    // instant recording on (COPY LED)
constexpr uint32_t kRecModeRes = 0x300;       // resolution: 0x100 full, 0 half, 0x200 CIF
constexpr uint32_t kRecModeSchedOff = 0x400;  // schedule recording off
constexpr uint32_t kRecModeNightOff = 0x800;  // night schedule off
constexpr uint32_t kRecModeQoDay = 0x1000, kRecModeQoNight = 0x2000, kRecModeQoWeekend = 0x4000;
constexpr uint32_t kRecModeTranscoder = 0x20000;
constexpr uint32_t kRecModeFormat = 0xC0000;  // 0 H264, 0x40000 MJPG, 0x80000 MP4
constexpr size_t kCfgMainBrightness = 2068;  // i8: main monitor picture
constexpr size_t kCfgMainContrast = 2069;    // i8
constexpr size_t kCfgMainSaturation = 2070;  // i8
constexpr size_t kCfgLifetime = 2080;      // u16: data lifetime, CFG_LifetimeDays/CFG_LifetimeMode
constexpr size_t kCfgRecModeParam = 2082;  // u16: record-mode parameter of the store
constexpr size_t kCfgPreAlarmSec = 2100;   // u8: pre-alarm seconds
constexpr size_t kCfgWeekRange = 2101;     // u8: bits 0-2 first weekday, 3-5 last
constexpr size_t kCfgQoDays = 2102;        // u16: qoRecord days
constexpr size_t kCfgWord2104 = 2104;      // u32: bit 7 disk alarms (kBrandDiskAlarms)
constexpr size_t kCfgEvtHold = 2108;       // u16: seconds an event bit is held after its input
// Bits of the event word at 2104 the "Event Setup" page sets.
constexpr uint32_t kEvtFlagBuzzer = 1u << 0;
constexpr uint32_t kEvtFlagIcon = 1u << 1;
constexpr uint32_t kEvtFlagEmail = 1u << 2;
constexpr uint32_t kEvtFlagFullShift = 3;         // bits 3-4: 0 none, 1 main, 2 call, 3 both
constexpr uint32_t kEvtFlagRelayInvert = 1u << 10;
constexpr size_t kCfgNoMailAttach = 2389;  // u8: 1 sends e-mail notices without the picture
constexpr size_t kCfgCallMonCh = 2116;     // u8: the call monitor's channel, 255 sequence
constexpr size_t kCfgCallMonSeqCh = 2117;  // u8: the call monitor's current sequence channel
constexpr size_t kCfgRs485Set = 2164;      // u32 BE: RS-485 line settings (baud, size, parity, stop)
constexpr size_t kCfgUnitName = 2152;      // 16 bytes, NUL-terminated; also the vehicle text
constexpr size_t kCfgUnitNameLen = 16;
constexpr size_t kCfgRemoteId = 2168;      // u8, copied into the state
constexpr size_t kCfgByte2170 = 2170;
constexpr size_t kCfgPassword = 2182;      // u8: bit 0 password protection, rest volatile
constexpr size_t kCfgKeyLock = 2183;       // u8: bit 0 keys locked, bit 1 automatic key lock
constexpr uint8_t kKeyLockOn = 0x01, kKeyLockAuto = 0x02;
constexpr size_t kCfgNet1 = 2184;          // 400 bytes; first word: eth0 flags (kNet1*)
constexpr size_t kCfgNet1Size = 400;
constexpr size_t kCfgWord2188 = 2188;
constexpr size_t kCfgPppoeIdle = 2190;     // u16: PPPoE idle time
constexpr size_t kCfgPppoeUser = 2192;     // 32 bytes, NUL-padded
constexpr size_t kCfgPppoePassword = 2224; // 16 bytes, NUL-padded
constexpr size_t kCfgMailTo = 2240;        // e-mail recipient, NUL-terminated
constexpr size_t kCfgDdnsPort = 2288;      // u16 (brands 2 and 7 write a u32 here)
constexpr size_t kCfgSmtpPort = 2290;      // u16
constexpr size_t kCfgSmtpServer = 2292;    // NUL-terminated host name
constexpr size_t kCfgSmtpServerLen = 48;
constexpr size_t kCfgMailToLen = 48;
// u8: 0 sends through the SMTP server with AUTH LOGIN, 1 delivers to the
// recipient's mail exchanger; brand corrections clear it with the next
// three bytes as one word.
constexpr size_t kCfgSmtpAuth = 2388;
constexpr size_t kCfgDialPort = 2391;     // u8: port of the dial-up modem (0 none, 1-4)
constexpr size_t kCfgDialInUser = 2392;    // 32 bytes
constexpr size_t kCfgDialInPassword = 2424;  // 16 bytes
constexpr size_t kCfgBandwidth = 2454;     // u16: outgoing limit in kbit/s, 0 none
constexpr size_t kCfgDialOutUser = 2456;   // 32 bytes
constexpr size_t kCfgDialOutPassword = 2488;  // 16 bytes
constexpr size_t kCfgWord2560 = 2560;
constexpr size_t kCfgDstStartRule = 2584;  // u32: daylight saving start; bits 3-10 shift (min)
constexpr size_t kCfgDstEndRule = 2588;    // u32: daylight-saving end
constexpr size_t kCfgQuickRec1 = 2600;     // u8: quick record normal rate 0-2, quality 3-5, action 6-7
constexpr size_t kCfgQuickRec2 = 2601;     // u8: quick record event rate 0-2, quality 3-5
constexpr size_t kCfgReactFileNo = 2608;   // u64, high word first: file number recording re-activated at
constexpr size_t kCfgQoPps = 2616;         // u8: qoRecord "Average Normal PPS" option index
constexpr size_t kCfgQoQuality = 2617;     // u8: qoRecord "Average Normal Quality" index
// Network Setup's fields. The dial-up addresses are words whose least
// significant byte is the first octet.
constexpr size_t kCfgSmtpAccount = 2340;    // 32 bytes
constexpr size_t kCfgSmtpAccountLen = 32;
constexpr size_t kCfgSmtpPassword = 2372;   // 16 bytes
constexpr size_t kCfgSmtpPasswordLen = 16;
constexpr size_t kCfgDialInService = 2390;  // u8
constexpr size_t kCfgDialServerIp = 2440;   // u32 word
constexpr size_t kCfgDialClientIp = 2444;   // u32 word
constexpr size_t kCfgDialInIdle = 2448;     // u16
constexpr size_t kCfgDialInMax = 2450;      // u16
constexpr size_t kCfgDialConnect = 2452;    // u8
constexpr size_t kCfgDialOutDhcp = 2453;    // u8
constexpr size_t kCfgPhoneNumber = 2504;    // 32 bytes
constexpr size_t kCfgDialOutIp = 2536;      // u32 words: IP, netmask, gateway, DNS
constexpr size_t kCfgDialOutIdle = 2552;    // u16
constexpr size_t kCfgDialOutMax = 2554;     // u16
constexpr size_t kCfgDialOutCount1 = 2556;  // u16, read by the dial-up module
constexpr size_t kCfgDialOutCount2 = 2558;  // u16
constexpr size_t kCfgSmtpSsl = 2561;        // u8: non-zero TLS from the first byte
constexpr size_t kCfgWlanEssid = 2680;      // 64 bytes
constexpr size_t kCfgWlanKey = 2744;        // 64 bytes: WEP key as hexadecimal text
constexpr size_t kCfgWlanAddr = 2808;       // 4 x 4 bytes: address, netmask, gateway, name server
constexpr size_t kCfgMobileFlags = 3036;    // u32: kMobilePinAuth
constexpr size_t kCfgMobileSelected = 3040; // u8
constexpr size_t kCfgMobileDhcp = 3042;     // u8
// The mobile link's numbers, laid out as the dial-out's: address words, then
// idle and connection minutes, redial count and interval (u16).
constexpr size_t kCfgMobileIp = 3044;       // u32 words: IP, netmask, gateway, DNS
constexpr size_t kCfgMobileIdle = 3060;     // u16
constexpr size_t kCfgMobileMax = 3062;      // u16
constexpr size_t kCfgMobileRedials = 3064;  // u16
constexpr size_t kCfgMobileRedialGap = 3066;  // u16, seconds
constexpr size_t kCfgDialNumber = 3068;     // 32 bytes
constexpr size_t kCfgModemInit = 3148;      // 32 bytes
constexpr size_t kCfgMobilePin = 3180;      // 16 bytes
constexpr uint32_t kMobilePinAuth = 0x2;
// The wireless flags word at kCfgNet2.
constexpr uint32_t kWlanAdHoc = 0x1, kWlanShared = 0x2, kWlanWep = 0x4, kWlanEncMask = 0xC, kWlan128 = 0x10,
                   kWlanKeyIdxShift = 5, kWlanKeyIdxMask = 0x60, kWlanDhcp = 0x80;
constexpr size_t kCfgNet2 = 2676;          // 148 bytes; bit 0x80: wireless DHCP
constexpr size_t kCfgNet2Size = 148;
constexpr size_t kCfgDialOut = 2624;       // u32: bit 0 dial out on events, bits 2-4 SMS port
constexpr uint32_t kDialOutPin = 1u << 1;  // the SIM asks for its PIN
constexpr size_t kCfgSmsPin = 2628;        // 16 bytes: the SIM's PIN, NUL-terminated
constexpr size_t kCfgSmsPinSize = 16;
constexpr size_t kCfgSmsNumber = 2644;     // 32 bytes: the SMS receiver's number
constexpr size_t kCfgSmsNumberSize = 32;
constexpr size_t kCfgGpsEnable = 2824;     // u8: GPS text on the recordings
constexpr size_t kCfgSpeedUnit = 2825;     // u8: 0 miles, 1 kilometres per hour
constexpr size_t kCfgSpeedAlarm = 2826;    // u8: non-zero reports GPS speed alarms
constexpr size_t kCfgSpeedLimit = 2827;    // i8: in the speed unit
constexpr size_t kCfgSpeedAlarmValue = 2828;  // be16: channel mask handed to the speed alarm
constexpr size_t kCfgSpeedDuration = 2830; // be16: seconds above the limit before the alarm
constexpr size_t kCfgGpsDisplay = 2832;    // u8: GPS fixes drawn
constexpr size_t kCfgGpsPort = 2834;       // u8: port of the GPS receiver
constexpr size_t kCfgShowWayPoints = 2835;  // u8: way-point information shown
constexpr size_t kCfgMon2Flags = 2840;     // be32: second monitor's display word
constexpr size_t kCfgUpnp = 2880;          // u8: UPnP on; 2881-2883 stay zero
// Earlier files hold the flag as a big-endian word (00 00 00 01), so any
// non-zero byte of the four reads as on; setting it writes the byte and
// clears the other three, which both readings take alike.
inline bool CFG_UpnpOn(const uint8_t* raw) {
  return (raw[kCfgUpnp] | raw[kCfgUpnp + 1] | raw[kCfgUpnp + 2] | raw[kCfgUpnp + 3]) != 0;
}
inline void CFG_SetUpnp(uint8_t* raw, bool on) {
  raw[kCfgUpnp] = on ? 1 : 0;
  raw[kCfgUpnp + 1] = raw[kCfgUpnp + 2] = raw[kCfgUpnp + 3] = 0;
}
constexpr size_t kCfgByte2932 = 2932;
constexpr size_t kCfgNtpServer = 2988;     // 32 bytes, NUL-terminated
constexpr size_t kCfgNtpSync = 3020;       // u32: automatic time sync, 0 off, 1 on
constexpr size_t kCfgMobilePort = 3041;    // u8: port of the mobile-internet modem
constexpr size_t kCfgMobileUser = 3100;    // 32 bytes, may be empty
constexpr size_t kCfgMobilePassword = 3132;  // 16 bytes
// u8: time-zone index in bits 0-5 (see local_time.h). Changing it, like the
// daylight-saving rules, asks for a disk format (kCfgWarnFormat).
constexpr size_t kCfgTimeZoneIndex = 2933;
// u16: capture mode, 0/1/2 = 30/60/120 frames a chip (NTSC); also the picture
// size code of recorded frames when bit 17 of the record mode is set.
constexpr size_t kCfgChipSlotMode = 2936;
constexpr size_t kCfgByte2938 = 2938;      // with 2939: slot reserve in KiB (2938 + 4 x 2939)
constexpr size_t kCfgByte2939 = 2939;
constexpr size_t kCfgChipSlotRate = 2940;  // u8 per channel: frame-rate index 0-6
constexpr size_t kCfgChipSlotQty = 2956;   // u8 per channel: quality index
constexpr size_t kCfgUsers = 3236;         // 16 x 34
constexpr size_t kCfgPrivs = 3780;         // 16 x 4; entry 0: who sees covert cameras
constexpr size_t kCfgByte3788 = 3788;
constexpr size_t kCfgSpotRec = 3844;       // 4 x 40: spot outputs; byte 4 the channel, 255 sequence
constexpr size_t kCfgSpotRecSize = 40;
constexpr size_t kCfgSpotCh = 4;
constexpr size_t kCfgSpotSwitch = 4004;    // 4 x u32: non-zero switches the spot on events
constexpr size_t kCfgExtIOEvent = 4020;    // 4 x u32: event type of each external output
constexpr size_t kCfgSplitAudio = 4036;    // u8: audio channel of split views, 0 off
constexpr size_t kCfgRecSetLow = 4040;     // 16 x 88: record settings of channels 0-15
constexpr size_t kCfgCbrVbr = 5448;        // u8: 1 variable bit rate
constexpr size_t kCfgCustom = 5452;        // 56 bytes, tCustomConfig
constexpr size_t kCfgPos = 5508;           // 1,312 bytes; first byte 1: POS in use
constexpr size_t kCfgPosSize = 1312;
constexpr size_t kCfgPosPort = kCfgPos + 5;  // i8: port of the POS text source (kPosSecPort)
constexpr size_t kCfgIpCamLow = 6820;      // 16 x 104: IP-camera records of channels 0-15
constexpr size_t kCfgKeyMaskLow = 8484;    // 16 x 8: key masks of channels 0-15
constexpr size_t kCfgByte8614 = 8614;
constexpr size_t kCfgByte8615 = 8615;
constexpr size_t kCfgSecondPasswords = 8628;  // 16 x 16: each account's second password, decimal text
constexpr size_t kCfgWeekdayDays = 8884;   // 7 x u16 every 4 bytes, Sunday first: days kept
// u8 mode (0 off, 1 daily, 2-8 Sunday-Saturday) + 24-bit time of day.
constexpr size_t kCfgAutoReboot = 8912;
constexpr size_t kCfgNasEntry = 8916;      // 8 x 40: manual NAS entries (tNasEntry)
constexpr size_t kCfgByte9265 = 9265;      // "Repair On Power Loss", inverted: 0 yes
constexpr size_t kCfgCamRecHigh = 9268;    // 16 x 128: channels 16-31
constexpr size_t kCfgRecSetHigh = 11316;   // 16 x 88: channels 16-31
constexpr size_t kCfgIpCamHigh = 12724;    // 16 x 104: channels 16-31
constexpr size_t kCfgKeyMaskHigh = 14388;  // 16 x 8: channels 16-31
constexpr size_t kCfgSchedState = 14532;   // u8: "Schedule State" (brand 195)
// The alert filters: per destination 32 channel bytes; a set bit blocks a
// kind for that destination (kAlertBlock*).
constexpr size_t kCfgAlertFilter = 14533;
constexpr size_t kCfgAlertFilterSize = 3 * 32;
// Six alert activation bytes (kAlertAct*); 1 and 5 are the brand-4
// switches' e-mail and stop-everything values.
constexpr size_t kCfgAlertActivation = 14629;
constexpr uint8_t kAlertBlockAlarm = 0x1, kAlertBlockMotion = 0x2, kAlertBlockVloss = 0x4, kAlertBlockAlive = 0x8;
enum : int {
  kAlertActRs485Mail = 0,
  kAlertActMailBlocked = 1,
  kAlertActRs485Event = 2,
  kAlertActEventBlocked = 3,
  kAlertActRs485Record = 4,
  kAlertActStopAll = 5,
};
// 3 x {u8 available, u8 value}: the brand-4 keyboard switches; the third
// value stops disk-error notices.
constexpr size_t kCfgBrand4Switches = 14629;
constexpr size_t kCfgByte14630 = 14630;   // u8: brand 4 stops e-mail notices
constexpr size_t kCfgBrand4Stream = 14634; // u8: brand 4 marks recorded slots for streaming too

// The record schedule's windows, each a u32: day and night in seconds of the
// day, the weekend in seconds after Thursday 00:00 (the epoch's weekday).
constexpr size_t kCfgDayStart = 2084;
constexpr size_t kCfgNightStart = 2088;
constexpr size_t kCfgWeekendStart = 2092;
constexpr size_t kCfgWeekendEnd = 2096;
constexpr size_t kCfgDayEnd = 2592;
constexpr size_t kCfgNightEnd = 2596;
// The two display records of monitors 0-5: layout words at 8-20 of each,
// and those of the monitor's second set of tables at 24-36.
constexpr size_t kCfgMonRecA[6] = {2112, 3196, 3844, 3884, 3924, 3964};
constexpr size_t kCfgMonRecB[6] = {14661, 14701, 14744, 14784, 14824, 14864};

// The data-lifetime word: the mode in bits 6-7 (0 general, 0x40 by day,
// 0x80 by channel, 0xC0 mixed) and days 0-365 around them, low six bits in
// bits 0-5 and the rest from bit 8, so days 0-63 keep their old bytes.
constexpr uint16_t kLifetimeModeMask = 0xC0;
constexpr uint16_t CFG_LifetimeWord(uint16_t mode_bits, int days) {
  const unsigned d = days < 0 ? 0u : static_cast<unsigned>(days);
  return static_cast<uint16_t>((mode_bits & kLifetimeModeMask) | (d & 0x3F) | ((d >> 6) << 8));
}
constexpr int CFG_LifetimeDays(uint16_t word) { return (word & 0x3F) | ((word >> 8) << 6); }
constexpr uint16_t CFG_LifetimeMode(uint16_t word) { return word & kLifetimeModeMask; }

constexpr int kCfgChannels = 32;
constexpr size_t kCamRecSize = 128;
constexpr size_t kRecSetSize = 88;
constexpr size_t kIpCamRecSize = 104;
constexpr size_t kKeyMaskSize = 8;
// Each bank's table: 16 key masks, then 16 bytes of its own.
constexpr size_t kChTableSize = 144;
constexpr size_t kCamTitleSize = 12;
// Inside the POS block: text group k's switch at 88 + 76 k (u8).
constexpr size_t kPosGroupOn = 88;
constexpr size_t kPosGroupSize = 76;
// Fields of the POS block (kCfgPos).
constexpr size_t kPosSecShow = 1;       // u8: bit 0 live text, bit 1 recorded text to web playback
constexpr size_t kPosSecProtocol = 2;   // u8: input protocol 0-3
constexpr size_t kPosSecChannel = 3;    // i8: channel - 1 of protocol 0
constexpr size_t kPosSecCmdSet = 4;     // u8: printer command set 0-8
constexpr size_t kPosSecPort = 5;       // u8: serial port index
constexpr size_t kPosSecManualMore = 6; // u8: manual sequences 2 and 3 in use
constexpr size_t kPosSecManual2 = 7;    // 24 chars each, hexadecimal text
constexpr size_t kPosSecManual3 = 31;
constexpr size_t kPosSecManual1 = 55;
constexpr size_t kPosSecManualLen = 24;
constexpr size_t kPosSecLine = 80;      // be32: speed code, character size, parity, stop bits
constexpr size_t kPosSecGather = 1304;  // u8: 1 takes what arrives within 50 ms as one record
constexpr size_t kPosSecTimeoutMs = 1308;
static_assert(kCfgPosPort == kCfgPos + kPosSecPort);
// One exception entry at kPosGroupOn + kPosGroupSize k: switch, keyword, condition, two values.
constexpr size_t kPosExKeyword = 1;
constexpr size_t kPosExCond = 25;
constexpr size_t kPosExValue1 = 26;
constexpr size_t kPosExValue2 = 50;
constexpr size_t kPosExTextLen = 24;
constexpr int kPosExEntries = 16;
// Exception rule n's name (n from 1, as a POS row numbers it) at 89 + 76 (n - 1).
constexpr size_t kPosRuleName = 89;
constexpr size_t kPosRuleNameLen = 24;
constexpr int kCfgNasEntries = 8;
constexpr size_t kCfgNasEntrySize = 40;
constexpr int kCfgExtIOOutputs = 4;

// Run-time bytes: never a reason to save, always 0 in the file.
constexpr size_t kCfgVolatile[] = {2117, 2182, 3201, 3849, 3889, 3929, 3969, 14666, 14706};
constexpr uint8_t kCfgPasswordKeep = 0x01;  // 2182 keeps only its bit 0

// Bits of the words above that the store and the defaults act on.
constexpr uint32_t kRecModeKeep = kRecModeFormat | kRecModeTranscoder;
constexpr uint32_t kSysFlagBurnIn = 0x40;
constexpr uint32_t kSysFlagGui = 0x2000;  // the graphical front end; a change needs a restart
constexpr uint32_t kNet1Dhcp = 0x4;
constexpr uint32_t kNet1Ddns = 0x10;
constexpr uint32_t kNet1ConnType = 0x123;  // 0 and 1 LAN, 2 PPPoE, 0x20 wireless, 0x100 mobile
constexpr uint32_t kNet1AutoConnect = 0x8;
constexpr uint32_t kNetTypePppoe = 2;  // kNet1ConnType's value for PPPoE
constexpr uint32_t kNetTypeLan = 1, kNetTypeWlan = 0x20, kNetTypeMobile = 0x100;

// Camera record of channel ch (0-31); 0 outside.
inline size_t CFG_CamRecOff(int ch) {
  if (ch < 0 || ch >= kCfgChannels) return 0;
  return ch < 16 ? kCfgCamRecLow + kCamRecSize * ch : kCfgCamRecHigh + kCamRecSize * (ch - 16);
}
inline size_t CFG_IpCamOff(int ch) {
  if (ch < 0 || ch >= kCfgChannels) return 0;
  return ch < 16 ? kCfgIpCamLow + kIpCamRecSize * ch : kCfgIpCamHigh + kIpCamRecSize * (ch - 16);
}
inline size_t CFG_RecSetOff(int ch) {
  if (ch < 0 || ch >= kCfgChannels) return 0;
  return ch < 16 ? kCfgRecSetLow + kRecSetSize * ch : kCfgRecSetHigh + kRecSetSize * (ch - 16);
}
constexpr size_t CFG_NasEntryOff(int k) { return kCfgNasEntry + kCfgNasEntrySize * static_cast<size_t>(k); }
// Base of the key-mask table that holds channel ch.
inline size_t CFG_KeyMaskBase(int ch) { return ch < 16 ? kCfgKeyMaskLow : kCfgKeyMaskHigh; }

#pragma pack(push, 1)
struct tUserRecord {
  u8 account;
  u8 level;  // 0 disabled, 4 user, 8 admin
  u8 flags;
  u8 zero;
  char name[15];
  char password[15];
};
// A manual NAS share, 40 bytes at CFG_NasEntryOff(k).
struct tNasEntry {
  be32 flags;            // bit 0: added to the recording store
  u8 addr[4];            // dotted order
  char mount_point[32];  // the exported path; no NUL when all 32 are used
};
struct tPrivEntry {
  u8 flags;  // bit 0 has a level, bit 4 has an advanced level
  u8 page;
  u8 level;
  u8 adv_level;
};
struct tCustomDest {
  u8 addr[4];
  be16 port;
  u8 opt[2];
};
struct tCustomConfig {
  char AuthCode[2][16];
  tCustomDest Destination[3];
};
// An IP-camera channel's connection record, 104 bytes at CFG_IpCamOff(ch)
// and, 32 in a row, the camera client's side file. The menus, the web and
// the client write it in place; the client reads it at every connection.
struct tRTSPClientConfig {
  char host[32];     // address or host name; on model 0 a stream file's name
  be32 path_ref;     // stored 0 and never read: the stream path lives in the client
  u8 reserved[28];   // kept as loaded
  char user[16];     // empty: no credentials
  char password[16];
  be32 flags;        // kIpCamFlag* and the fields below
  be16 http_port;    // the camera's web and CGI port
  be16 rtsp_port;    // its streaming port
};
// A camera's record, 128 bytes at CFG_CamRecOff(ch): what the camera and
// event pages set, the event detection and the board read.
struct tCamRateBlock {
  be32 flags;  // bits 0-1 event action; bits 28-31 = 7: the 7-option PPS scale
  u8 pps;      // normal and event PPS indexes, normal and event qualities
  u8 event_pps;
  u8 quality;
  u8 event_quality;
};
struct tCamCfg {
  be32 flags;              // kCamFlag* below
  char title[kCamTitleSize];  // single-byte text, or 16-bit units in Chinese
  tCamRateBlock rate[3];   // day, night, weekend
  u8 dome_protocol;        // index into the first "Dome Protocol" list
  u8 dome_id;              // dome address on the bus
  int8_t brightness, contrast, saturation, hue;
  u8 sensitivity;          // motion sensitivity 0-100
  u8 area_threshold;       // "Area Threshold" and "Block Threshold"
  be32 area[18];           // detection area: rows 0-11, bit c column c
  u8 no_audio;             // 1: "Audio Association" is "No"
  u8 deterrent[3];         // clip for day, night, weekend: 0 off, 1 default, n Sound_(n-1)
  u8 ptz_speed;            // dome move speed 1-100
  u8 preset;               // dome preset an event calls
  be16 blockout_sec;       // block-out duration
};
// A camera's record settings, 88 bytes at CFG_RecSetOff(ch). Rows 0-11,
// bits 0-15 of the privacy mask are a 16 x 12 grid; 18 rows fill the record.
struct tCamRecCfg {
  be32 flags;      // bit 0 privacy mask on
  be16 lifetime;   // per-channel data lifetime in days
  // Resolutions 0 "D1", 1 "2 CIF", 2 "CIF": bits 0-1, 2-3, 4-5 the normal
  // day, night and weekend ones, bits 8-9, 10-11, 12-13 the event ones.
  be16 resolution;
  u8 reserved[8];
  be32 privacy[18];
};
#pragma pack(pop)

static_assert(sizeof(tCamCfg) == kCamRecSize && sizeof(tCamRateBlock) == 8);
static_assert(offsetof(tCamCfg, title) == 4 && offsetof(tCamCfg, rate) == 16);
static_assert(offsetof(tCamCfg, dome_protocol) == 40 && offsetof(tCamCfg, dome_id) == 41);
static_assert(offsetof(tCamCfg, brightness) == 42 && offsetof(tCamCfg, hue) == 45);
static_assert(offsetof(tCamCfg, sensitivity) == 46 && offsetof(tCamCfg, area_threshold) == 47);
static_assert(offsetof(tCamCfg, area) == 48 && offsetof(tCamCfg, no_audio) == 120);
static_assert(offsetof(tCamCfg, deterrent) == 121 && offsetof(tCamCfg, ptz_speed) == 124);
static_assert(offsetof(tCamCfg, preset) == 125 && offsetof(tCamCfg, blockout_sec) == 126);
static_assert(sizeof(tCamRecCfg) == kRecSetSize);
static_assert(offsetof(tCamRecCfg, lifetime) == 4 && offsetof(tCamRecCfg, privacy) == 16);
static_assert(offsetof(tCamRecCfg, resolution) == 6);

// The same fields as byte offsets, for code that walks the block.
constexpr size_t kCamEvtWord = offsetof(tCamCfg, flags);
constexpr size_t kCamTitle = offsetof(tCamCfg, title);
constexpr size_t kCamDomeProtocol = offsetof(tCamCfg, dome_protocol);
constexpr size_t kCamDomeAddress = offsetof(tCamCfg, dome_id);
constexpr size_t kCamSensitivity = offsetof(tCamCfg, sensitivity);
constexpr size_t kCamMinMotion = offsetof(tCamCfg, area_threshold);
constexpr size_t kCamMotionArea = offsetof(tCamCfg, area);
constexpr size_t kCamAreaBytes = sizeof(tCamCfg::area);
constexpr size_t kCamPtzSpeed = offsetof(tCamCfg, ptz_speed);
constexpr size_t kRecSetLifetime = offsetof(tCamRecCfg, lifetime);
constexpr size_t kRecSetResolution = offsetof(tCamRecCfg, resolution);
constexpr size_t kRecSetPrivacy = offsetof(tCamRecCfg, privacy);
constexpr int kCamAreaRows = 12;  // rows of the detection and privacy grids in use
constexpr int kCamAreaCols = 16;

// The camera flags word.
constexpr uint32_t kCamFlagCovert = 1u << 0;
constexpr uint32_t kCamFlagTerminate = 1u << 1;
constexpr uint32_t kCamFlagVloss = 1u << 2;        // video-loss detection
constexpr uint32_t kCamFlagAlarmNO = 0x1000;       // alarm input normally open
constexpr uint32_t kCamFlagAlarmNC = 0x2000;       // normally closed
constexpr uint32_t kCamFlagRelayA = 0x4000;        // relay outputs an event drives
constexpr uint32_t kCamFlagRelayB = 0x8000;
constexpr uint32_t kCamFlagRelayC = 0x10000;
constexpr uint32_t kCamFlagDeterDefault = 0x40000;
constexpr uint32_t kCamFlagDeterCustom = 0x80000;
constexpr uint32_t kCamFlagMotion = 0x700000;      // bits 20-22: motion by period, 0 off
constexpr uint32_t kCamFlagBlockOut = 0x800000;
constexpr uint32_t kCamFlagExternal = 1u << 24;
constexpr uint32_t kCamFlagHidden = 1u << 25;      // with bit 24: covert kept
constexpr uint32_t kCamFlagNoClip = 0x70000000;    // bits 28-30: periods without a clip
constexpr uint32_t kRecSetPrivacyOn = 1u << 0;

// The board's motion threshold for a camera's sensitivity 0-100: higher
// sensitivity, lower threshold; brand 14's boards count at half the scale.
inline int CFG_MotionThreshold(int sensitivity, uint32_t brand) {
  int t = (100 - sensitivity) / 3;
  t = t > 31 ? 31 : (t < 0 ? 0 : t);
  return brand == 14 ? t / 2 : t;
}

inline tCamCfg* CFG_Cam(uint8_t* rec) { return reinterpret_cast<tCamCfg*>(rec); }
inline tCamRecCfg* CFG_CamRec(uint8_t* rec) { return reinterpret_cast<tCamRecCfg*>(rec); }

constexpr int kCfgUserCount = 16;
constexpr int kCfgBuiltinUser = 15;

static_assert(sizeof(tRTSPClientConfig) == kIpCamRecSize);
static_assert(offsetof(tRTSPClientConfig, host) == 0 && offsetof(tRTSPClientConfig, path_ref) == 32);
static_assert(offsetof(tRTSPClientConfig, user) == 64 && offsetof(tRTSPClientConfig, password) == 80);
static_assert(offsetof(tRTSPClientConfig, flags) == 96 && offsetof(tRTSPClientConfig, http_port) == 100);
static_assert(offsetof(tRTSPClientConfig, rtsp_port) == 102);
constexpr size_t kIpCamHost = offsetof(tRTSPClientConfig, host);
constexpr size_t kIpCamUser = offsetof(tRTSPClientConfig, user);
constexpr size_t kIpCamPassword = offsetof(tRTSPClientConfig, password);
constexpr size_t kIpCamFlags = offsetof(tRTSPClientConfig, flags);
// The flags word: model code in bits 24-31, transport method in 20-23,
// stream variant (0 MPEG-4, 1 JPEG, 2 H.264) in 18-19.
constexpr uint32_t kIpCamFlagOn = 1u << 0;           // the channel is switched on
constexpr uint32_t kIpCamFlagPerRequest = 1u << 1;   // one picture per HTTP request
constexpr uint32_t kIpCamFlagKeyOnly = 1u << 16;     // key frames only
constexpr uint32_t kIpCamFlagModelTable = 1u << 17;  // port and method from the model table
inline int IPCAM_Model(uint32_t flags) { return static_cast<int>(flags >> 24); }
inline int IPCAM_Method(uint32_t flags) { return static_cast<int>((flags >> 20) & 0xF); }
inline int IPCAM_Variant(uint32_t flags) { return static_cast<int>((flags >> 18) & 3); }
inline bool IPCAM_On(const tRTSPClientConfig* rec) { return rec && (rec->flags & kIpCamFlagOn); }
static_assert(sizeof(tUserRecord) == 34);
static_assert(offsetof(tUserRecord, name) == 4 && offsetof(tUserRecord, password) == 19);
// The first account's flags byte; the start-up sets its bit 7 on every brand but 14.
constexpr size_t kCfgUser0Flags = kCfgUsers + offsetof(tUserRecord, flags);
static_assert(kCfgUser0Flags == 3238);
inline size_t CFG_UserNameOff(int user) {
  return kCfgUsers + sizeof(tUserRecord) * user + offsetof(tUserRecord, name);
}
static_assert(sizeof(tPrivEntry) == 4 && offsetof(tPrivEntry, level) == 2);
static_assert(sizeof(tNasEntry) == kCfgNasEntrySize && offsetof(tNasEntry, mount_point) == 8);
static_assert(kCfgNasEntry == kCfgAutoReboot + 4 && CFG_NasEntryOff(kCfgNasEntries) <= kCfgByte9265);
static_assert(sizeof(tCustomConfig) == 56);
static_assert(offsetof(tCustomConfig, Destination) == 32);
constexpr size_t kCfgCustomPort0 = kCfgCustom + offsetof(tCustomConfig, Destination) + offsetof(tCustomDest, port);
static_assert(kCfgCustomPort0 == 5488 && sizeof(tCustomDest) == 8);

// The layout table: regions end where the next begins.
static_assert(kCfgCamRecLow + 16 * kCamRecSize == 2060);
static_assert(kCfgNet1 + kCfgNet1Size == 2584);
static_assert(kCfgNet2 + kCfgNet2Size == 2824);
static_assert(kCfgUsers + kCfgUserCount * sizeof(tUserRecord) == kCfgPrivs);
static_assert(kCfgUsers + kCfgBuiltinUser * sizeof(tUserRecord) == 3746);
static_assert(kCfgPrivs + 16 * sizeof(tPrivEntry) == 3844);
static_assert(kCfgCustom + sizeof(tCustomConfig) == kCfgPos);
static_assert(kCfgAlertFilter + kCfgAlertFilterSize == kCfgAlertActivation);
static_assert(kCfgAlertActivation == kCfgBrand4Switches && kCfgAlertActivation + 1 == kCfgByte14630 &&
              kCfgAlertActivation + 5 == kCfgBrand4Stream);
static_assert(kCfgPos + kCfgPosSize == kCfgIpCamLow);
static_assert(kCfgIpCamLow + 16 * kIpCamRecSize == kCfgKeyMaskLow);
static_assert(kCfgKeyMaskLow + 16 * kKeyMaskSize == 8612);
static_assert(kCfgKeyMaskLow + 130 == kCfgByte8614);
static_assert(kCfgCamRecHigh + 16 * kCamRecSize == 11316);
static_assert(kCfgIpCamHigh + 16 * kIpCamRecSize == kCfgKeyMaskHigh);
static_assert(kCfgKeyMaskHigh + 16 * kKeyMaskSize == 14516);
static_assert(kCfgSmtpServer + kCfgSmtpServerLen <= 2584);
static_assert(kCfgExtIOEvent + 4 * kCfgExtIOOutputs <= kCfgRecSetLow);
static_assert(kCfgSpotRec + 4 * kCfgSpotRecSize == kCfgSpotSwitch);
static_assert(kCfgSpotSwitch + 4 * 4 == kCfgExtIOEvent);
static_assert(kCfgRecSetLow + 16 * kRecSetSize == kCfgCbrVbr);
static_assert(kCfgCamRecHigh + 16 * kCamRecSize == kCfgRecSetHigh);
static_assert(kCfgRecSetHigh + 16 * kRecSetSize == kCfgIpCamHigh);
static_assert(kCfgWeekdayDays + 7 * 4 == kCfgAutoReboot);
static_assert(kCfgChipSlotRate + kCfgChannels <= kCfgUsers);
static_assert(kCfgPrivs + offsetof(tPrivEntry, adv_level) == 3783);
static_assert(kCfgVolatile[8] < kDVRConfigSize);

// The sequence settings of each sequencing output (main monitors 0 and 1,
// call monitors 6 and 7, spot outputs 8-11): dwell, position count, current
// channel, and the two halves of the 32 positions.
struct tCfgSeqWords {
  uint16_t dwell, count, cur, pos_lo, pos_hi;
};
constexpr tCfgSeqWords kCfgSeqOutputs[8] = {
    {2112, 2114, 14666, 2120, 14669}, {3196, 3198, 14706, 3204, 14709},
    {2113, 2115, 2117, 2136, 14685},  {3197, 3199, 3201, 3220, 14725},
    {3845, 3847, 3849, 3868, 14768},  {3885, 3887, 3889, 3908, 14808},
    {3925, 3927, 3929, 3948, 14848},  {3965, 3967, 3969, 3988, 14888},
};
constexpr size_t kCfgSeqOn0 = 2118;  // 255 while monitor 0 sequences
constexpr size_t kCfgSeqOn1 = 3202;

// The custom section's own lock, shared with the alert sender and the web
// alert handlers.
struct tCustomObj {
  pthread_mutex_t mutex;
  uint8_t* data;        // 56 bytes inside the running block
  uint8_t* filter;      // kCfgAlertFilterSize bytes inside the running block
  uint8_t* activation;  // the six activation bytes inside the running block
};
tCustomObj* CFG_GetCustomObj();
