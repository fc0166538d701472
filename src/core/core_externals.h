// Calls the core makes into modules that are linked in later (board outputs,
// on-screen text, the front end, DDNS, the configuration store). Each goes
// through its own entry of one table; an empty entry does nothing and answers
// 0. Modules install their routines at start-up; tests install recorders.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

struct HX320Hdr;
struct tRecThreadArg;

#pragma pack(push, 1)
// The DDNS record kept in "/mtd1/ddns_parms".
struct tDdnsParms {
  char host[48];
  uint16_t port;
  int8_t activate;
  int8_t reg_state;
  int32_t update_time;
};
// The alarm notification queued for a full disk: host-order words, as the
// notifier keeps its queue.
struct tAlertAlarm {
  char time_text[48];
  uint8_t time_le[4];  // seconds, low byte first
  uint8_t rsv52[12];
  uint32_t event;  // 0x04000000 disk full
  uint8_t rsv68[60];
};
#pragma pack(pop)
static_assert(sizeof(tAlertAlarm) == 128 && offsetof(tAlertAlarm, time_le) == 48 &&
              offsetof(tAlertAlarm, event) == 64);
static_assert(sizeof(tDdnsParms) == 56 && offsetof(tDdnsParms, port) == 48 &&
              offsetof(tDdnsParms, update_time) == 52);

struct tCoreExternals {
  void (*fpga_set_buzzer)(int on);
  int (*fpga_ext_audio_box_present)();
  void (*fpga_set_ext_output)(uint8_t bits);
  // Clears a rectangle of text cells (mode 1) on a monitor.
  int (*OsdClearScreen)(int mon, int col, int row, int cols, int rows, int mode);
  int (*osd_attr)();       // attribute byte of the on-screen clock
  int (*osd_clock_row)();  // row of the on-screen clock
  int (*DVR_IsGuiMode)(int mon);
  int (*get_ddns_parms)(tDdnsParms* out);
  int (*ddns_parms)(const tDdnsParms* rec);
  int (*DDNS_Update)(const char* ifname, char* reply_a, char* reply_b);
  int (*ddns_port_menu_value)();  // Network Setup "DDNS Port"
  int (*SaveAllCurrentConfig)();

  // The record road.
  void (*fpga_kick_watchdog)();
  uint32_t (*fpga_get_vloss)();  // the board's video-loss word
  void (*fpga_set_status_led6)(int on);
  int (*OsdShowRecStatus)();
  int (*DVR_ShowDiskStatusOsd)(int on);
  int (*DVR_RelayOutControl)();
  int (*Alert_BuildnAdd_tAlertAlarmStruct)(const tAlertAlarm* rec, int dest);
  int (*mailingAlarmForDiskErr)(int kind);
  int (*DVR_GetTimeString)(char* out, time_t t, int format);  // out: 48 bytes
  int (*DVR_IOErr)(dev_t dev, int rule);
  // Does not return on the board; a recorder here does.
  void (*ProgExitRoutine)(uint32_t type, int flags);
  int (*RMT_AddFrame)(const uint8_t* hdr, const uint8_t* data, uint32_t size, HX320Hdr* lock,
                      uint32_t sessions, int mode);
  int (*Playback_IssueCommand)(const char* caller, int cmd, int timeout_ms, int value,
                               const int* event, int mon);
  int (*PbStartState)();  // the playback command state (6 IP-camera live, 7 audio alarm)
  int (*WebPlayback_IssueCommand)(int slot, int cmd, int timeout_ms);
  int (*pb_web_close_all)();
  int (*swap_off_hd)();
  int (*swap_on_hd)();
  int (*GPS_GetRecSentence)(char* out, int cap);  // length, 0 for none
  int (*POS_GetRecData)(int ch, char* out, int cap);
  int (*POS_SetReloadFlag)();
  int (*POS_CloseFd)();
  int (*POS_CloseDB)();
  int (*POS_OpenDB)(int a, int b);
  int (*POS_OpenFd)();
  // The live copies of a frame (web, multicast, snapshot, audio checks);
  // kind 0 record-stream video, 1 audio, 2 secondary stream, 3 the 10-s check.
  void (*rec_live_copy)(const tRecThreadArg* arg, HX320Hdr* slot, int kind);
};

// The live table; entries may be replaced at any time before use.
tCoreExternals* CORE_Externals();
// Empties every entry (tests).
void CORE_ResetExternals();

// Calls through the table.
void CORE_SetBuzzer(int on);
int CORE_ExtAudioBoxPresent();
void CORE_SetExtOutput(uint8_t bits);
int CORE_OsdClearScreen(int mon, int col, int row, int cols, int rows, int mode);
int CORE_OsdAttr();
int CORE_OsdClockRow();
int CORE_IsGuiMode(int mon);
int CORE_GetDdnsParms(tDdnsParms* out);
int CORE_SaveDdnsParms(const tDdnsParms* rec);
int CORE_DdnsUpdate(const char* ifname, char* reply_a, char* reply_b);
int CORE_DdnsPortMenuValue();
int CORE_SaveAllCurrentConfig();

void CORE_KickFpgaWatchdog();
uint32_t CORE_FpgaVideoLoss();
void CORE_SetStatusLed6(int on);
int CORE_OsdShowRecStatus();
int CORE_ShowDiskStatusOsd(int on);
int CORE_RelayOutControl();
int CORE_AlertAdd(const tAlertAlarm* rec, int dest);
int CORE_MailDiskErr(int kind);
int CORE_GetTimeString(char* out, time_t t, int format);
int CORE_IOErr(dev_t dev, int rule);
void CORE_ProgExitRoutine(uint32_t type, int flags);
int CORE_RmtAddFrame(const uint8_t* hdr, const uint8_t* data, uint32_t size, HX320Hdr* lock,
                     uint32_t sessions, int mode);
int CORE_PlaybackCommand(const char* caller, int cmd, int timeout_ms, int value, const int* event,
                         int mon);
int CORE_PbStartState();
int CORE_WebPlaybackCommand(int slot, int cmd, int timeout_ms);
int CORE_PbWebCloseAll();
int CORE_SwapOff();
int CORE_SwapOn();
int CORE_GpsRecSentence(char* out, int cap);
int CORE_PosRecData(int ch, char* out, int cap);
int CORE_PosSetReloadFlag();
int CORE_PosCloseFd();
int CORE_PosCloseDB();
int CORE_PosOpenDB(int a, int b);
int CORE_PosOpenFd();
void CORE_RecLiveCopy(const tRecThreadArg* arg, HX320Hdr* slot, int kind);
