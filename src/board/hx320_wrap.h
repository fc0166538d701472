// Wrappers of the main board device's requests: one function a request,
// each argument in the board's byte order. Wrappers return 0 unless said
// otherwise; a failed request is logged and otherwise silent.
#pragma once

#include <cstdint>

#include "board/board_ioc.h"
#include "board/osd_text_rec.h"

struct StateDesc;

constexpr unsigned long kReqAlarmInType = 0x40044453UL;     // channel << 16 | type
constexpr unsigned long kReqChSchedState = 0x40044454UL;    // channel << 16 | state
constexpr unsigned long kReqVlossDetect = 0x40044455UL;     // channel << 16 | on
constexpr unsigned long kReqWord86 = 0x40044456UL;
constexpr unsigned long kReqEventDuration = 0x40044457UL;   // milliseconds
constexpr unsigned long kReqMotionBar = 0x40144459UL;       // tMotionBarRec
constexpr unsigned long kReqCloseMotionBar = 0x2000445AUL;  // no argument
constexpr unsigned long kReqWdtSetup = 0x4004445CUL;        // seconds, or all ones: off
constexpr unsigned long kReqKeyMap = 0x4008445EUL;          // the 8-byte key map
constexpr unsigned long kReqWord96 = 0x80044460UL;          // filled by the driver
constexpr unsigned long kReqBeginCmd98 = 0x20004462UL;
constexpr unsigned long kReqEndCmd99 = 0x20004463UL;   // the argument is the value itself
constexpr unsigned long kReqCmd100 = 0x20004464UL;     // the argument is the value itself
constexpr unsigned long kReqWord102 = 0x40044466UL;
static_assert(kReqAlarmInType == BoardIoc(kIocRead, 'D', 83, 4));
static_assert(kReqChSchedState == BoardIoc(kIocRead, 'D', 84, 4));
static_assert(kReqVlossDetect == BoardIoc(kIocRead, 'D', 85, 4));
static_assert(kReqWord86 == BoardIoc(kIocRead, 'D', 86, 4));
static_assert(kReqEventDuration == BoardIoc(kIocRead, 'D', 87, 4));
static_assert(kReqMotionBar == BoardIoc(kIocRead, 'D', 89, 20));
static_assert(kReqCloseMotionBar == BoardIoc(kIocNone, 'D', 90, 0));
static_assert(kReqWdtSetup == BoardIoc(kIocRead, 'D', 92, 4));
static_assert(kReqKeyMap == BoardIoc(kIocRead, 'D', 94, 8));
static_assert(kReqWord96 == BoardIoc(kIocWrite, 'D', 96, 4));
static_assert(kReqBeginCmd98 == BoardIoc(kIocNone, 'D', 98, 0));
static_assert(kReqEndCmd99 == BoardIoc(kIocNone, 'D', 99, 0));
static_assert(kReqCmd100 == BoardIoc(kIocNone, 'D', 100, 0));
static_assert(kReqWord102 == BoardIoc(kIocRead, 'D', 102, 4));

#pragma pack(push, 1)
// The motion bar the board draws for a channel.
struct tMotionBarRec {
  be32 level;      // the channel's motion value now
  be32 threshold;  // the camera's area threshold
  u8 ch;
  u8 mode;         // 0xF6 from the live motion display
  u8 fixed[8];     // 4, 0x29, 3, 11, 5, 6, 7, 0x5E
  u8 flag;
  u8 reserved;
};
#pragma pack(pop)
static_assert(sizeof(tMotionBarRec) == 20 && offsetof(tMotionBarRec, ch) == 8 &&
              offsetof(tMotionBarRec, flag) == 18);
static_assert(((kReqMotionBar >> 16) & 0x1FFF) == sizeof(tMotionBarRec));

// Issues one request on the main board descriptor; the ioctl's result.
int HX320_Request(unsigned long req, void* arg);

int HX320_SetAlarmInType(int ch, int type);
int HX320_SetChSchedState(int ch, int state);
int HX320_SetWord86(uint32_t value);
int HX320_SetEventDuration(uint32_t ms);
int HX320_SetMotionBar(int ch, int level, int threshold, int mode, int flag);
int HX320_CloseMotionBar();
// Hands the board the four words of the clock block (big-endian on the wire).
int HX320_SetClock(const uint32_t block[4]);
// The request's result; enable 0 switches the board's watchdog off.
int HX320_WDT_Setup(int enable, int seconds);
// Marks run 0's cells shown, writes them to the text grid, then hands the
// board the whole record: the request's result, or -1 (nothing drawn, no
// request) for a monitor outside 0-11 or a run length that is negative or
// reaches past the runs.
int HX320_ShowOsdText(tOsdTextRec* rec);
// Marks run 0's cells as being edited and writes them to the text grid only.
int DVR_ShowOsdTextMarked(tOsdTextRec* rec);
// Keeps key maps at least 100 ms apart.
int HX320_SendKeyboardKeyMap(uint64_t keymap);
uint32_t HX320_GetWord96();
// Takes the device's command mutex and keeps it until HX320_EndCmd99.
int HX320_BeginCmd98();
int HX320_EndCmd99(int a, int b, unsigned long arg);
int HX320_Cmd100(int a, int b, unsigned long arg);
int HX320_SetWord102(uint32_t value);
// Sets the event-recording switch; disabling waits 2 s for recording to settle.
int HX320_Control_EventRec(int enable);

// Event-state forwards of the POS text thread and the IP-camera client.
int DVR_SetTextEvent(int ch, int word, int on);
// lost 1: the channel's video is lost (its bit set in the link mask).
int DVR_SetIpcamLink(int ch, int lost);
int DVR_SetIpcamEvent(int ch);
int DVR_IsNotBrand220();
int DVR_KickWatchdog();
// Before (1) and after (0) a disc burn; nothing to do.
int DVR_PrepareBurn(int on);
// After a clock change: forgets every last-frame time word.
int DVR_ClearRecTimeState();
int DVR_GetDataKeepDays();
// 1 when the record schedule is the factory preset, else -1.
int DVR_IsDefaultRecSched(StateDesc* sd);
// Rebuilds the display-mode tables of every monitor.
int DVR_InitMonLayout(int keep_mode);
