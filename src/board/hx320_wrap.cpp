/*
 * Turns plain calls into ioctl requests on the main board device. Arguments are first packed into
 * big-endian bytes or a packed record, then passed to HX320_Request, which picks the descriptor
 * and logs a failure. HX320_BeginCmd98 and HX320_EndCmd99 must be called as a pair, because the
 * first leaves a mutex locked that the second releases. Key maps are spaced out using a time kept
 * between calls, and HX320_Control_EventRec sets a switch through the up-ops table without a
 * request of its own.
 */
#include "board/hx320_wrap.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "board/board_evt.h"
#include "board/main_board.h"
#include "board/main_board_requests.h"
#include "board/main_up_ops.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"

namespace {

// Brackets the board's multi-request sequences (98 ... 99); no other wrapper takes it.
pthread_mutex_t g_cmd_mutex = PTHREAD_MUTEX_INITIALIZER;

// One 32-bit argument in the board's byte order.
int send_word(unsigned long req, uint32_t v) {
  uint8_t arg[4];
  wr_be32(arg, 0, v);
  return HX320_Request(req, arg);
}

// Channel in the high half, value in the low: channel 3, value 1 is 0x00030001. The value must fit
// 0 to 0xFFFF, or it runs into the channel bits.
uint32_t ch_word(int ch, int v) { return (static_cast<uint32_t>(ch) << 16) | static_cast<uint32_t>(v); }

// The argument of 99 and 100 is the value itself, not a pointer to it.
void* value_arg(unsigned long v) { return reinterpret_cast<void*>(v); }

}  // namespace

int HX320_Request(unsigned long req, void* arg) {
  // The device the board layer opened; until then the core's word for it.
  int fd = DVR_GetMainBoardFd();
  if (fd < 0) fd = MainBoardFd.load();
  const int rc = hal_ioctl(fd, req, arg);
  if (rc < 0) COM_DBG("ioctl(%d, 0x%08lX) failed: %s\n", fd, req, strerror(errno));
  return rc;
}

int HX320_SetAlarmInType(int ch, int type) {
  send_word(kReqAlarmInType, ch_word(ch, type));
  return 0;
}

int HX320_SetChSchedState(int ch, int state) {
  send_word(kReqChSchedState, ch_word(ch, state));
  return 0;
}

int HX320_SetVlossDetect(int ch, int on) {
  send_word(kReqVlossDetect, ch_word(ch, on));
  return 0;
}

int HX320_SetWord86(uint32_t value) {
  send_word(kReqWord86, value);
  return 0;
}

int HX320_SetEventDuration(uint32_t ms) {
  send_word(kReqEventDuration, ms);
  return 0;
}

int HX320_SetMotionBar(int ch, int level, int threshold, int mode, int flag) {
  // Zeroed first, so the reserved byte goes out as 0.
  tMotionBarRec rec{};
  rec.level = static_cast<uint32_t>(level);
  rec.threshold = static_cast<uint32_t>(threshold);
  rec.ch = static_cast<uint8_t>(ch);
  rec.mode = static_cast<uint8_t>(mode);  // -10 goes as 0xF6
  static constexpr uint8_t kFixed[8] = {4, 0x29, 3, 11, 5, 6, 7, 0x5E};
  memcpy(rec.fixed, kFixed, sizeof(kFixed));
  rec.flag = static_cast<uint8_t>(flag);
  HX320_Request(kReqMotionBar, &rec);
  return 0;
}

int HX320_CloseMotionBar() {
  HX320_Request(kReqCloseMotionBar, nullptr);
  return 0;
}

int HX320_SetClock(const uint32_t block[4]) {
  uint8_t b[16];
  for (int i = 0; i < 4; ++i) wr_be32(b, 4 * i, block[i]);
  return HX320_Request(kHX320_SET_CLOCK, b);
}

int HX320_WDT_Setup(int enable, int seconds) {
  COM_DBG("(b_watchdog, sec) = (%d, %d)\n", enable, seconds);
  // With enable 0 the seconds are ignored and all ones is sent.
  return send_word(kReqWdtSetup, enable ? static_cast<uint32_t>(seconds) : 0xFFFFFFFFu);
}

int HX320_SendKeyboardKeyMap(uint64_t keymap) {
  // One thread sends key maps (the key paths), so the last time needs no lock.
  static timeval last{};
  static bool sent = false;
  timeval now{};
  CLK_GetTimeOfDay(&now);
  timespec remain = {0, 100 * 1000 * 1000};
  // The first map goes out at once. Later ones pass in the 100 ms gap, and a positive result means
  // the time in remain is slept off first.
  if (sent && MAIN_UpOps()->Keyboard_IntervalRemain(&now, &last, &remain) > 0) {
    COM_DBG("[%s() %d] NANOSLEEPING FOR.....%ld.%09ld\n", __func__, __LINE__, static_cast<long>(remain.tv_sec),
            static_cast<long>(remain.tv_nsec));
    CLK_NanoSleep(&remain, nullptr);
    // Read again after the sleep, so the next gap counts from this sending and not from when the
    // call came in.
    CLK_GetTimeOfDay(&now);
  }
  last = now;
  sent = true;
  uint8_t arg[8];
  wr_be64(arg, 0, keymap);
  HX320_Request(kReqKeyMap, arg);
  return 0;
}

uint32_t HX320_GetWord96() {
  // Starts as zeros, so the result is 0 if the request fails without filling it.
  uint8_t arg[4] = {};
  HX320_Request(kReqWord96, arg);
  return rd_be32(arg, 0);
}

int HX320_BeginCmd98() {
  // The mutex stays locked even when the request fails, so HX320_EndCmd99 is due whatever this
  // returns, and from the same thread.
  pthread_mutex_lock(&g_cmd_mutex);
  return HX320_Request(kReqBeginCmd98, nullptr);
}

int HX320_EndCmd99(int, int, unsigned long arg) {
  // Sent before the unlock, so another thread's 98 cannot get in ahead of this 99.
  HX320_Request(kReqEndCmd99, value_arg(arg));
  pthread_mutex_unlock(&g_cmd_mutex);
  return 0;
}

int HX320_Cmd100(int, int, unsigned long arg) {
  HX320_Request(kReqCmd100, value_arg(arg));
  // Holds the caller for 30 ms after the request, whether or not it succeeded.
  CLK_SleepMs(30);
  return 0;
}

int HX320_SetWord102(uint32_t value) {
  send_word(kReqWord102, value);
  return 0;
}

int HX320_Control_EventRec(int enable) {
  COM_DBG("[%s() %d] %s event recording\n", __func__, __LINE__, enable ? "Enable" : "Disable");
  MAIN_UpOps()->EventRecEnable(enable ? 1 : 0);
  if (!enable) CLK_SleepMs(2000);  // let the record thread finish the event it is on
  return 0;
}
