/*
 * Moves bytes between one serial line and the keyboard and dome code, with all state in the static
 * g_port. Received bytes go from recv_thread to raw_thread, which cuts frames, and on to
 * in_thread, which calls the handler; frames to send wait for out_thread. Each ring has its own
 * mutex and condition, while the device mutex makes reading, sending and changing settings take
 * turns on the line. COM2_Create opens the handles and clears the rings before it starts a thread,
 * and COM2_Destroy joins the threads before it closes the handles.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/fpga.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/term_device.h"
#include "common/thread_registry.h"
#include "hal/hal.h"
#include "serial/dome_repeat.h"
#include "serial/keyboard.h"
#include "serial/rs485.h"

namespace {

// One cut frame on its way to the handler. used alone tells a full slot from a free one; the other
// fields keep their old values after dispatch. proto carries the slot number that the frame check
// reported, to be handed back with the frame.
struct InSlot {
  uint32_t used;
  uint32_t seq;
  uint8_t addr;
  uint8_t bytes[kKeyboardFrameMax];
  uint8_t len;
  uint32_t proto;
};

struct OutSlot {
  uint32_t used;
  tDomeFrame frame;
};

// The fields stand beside the lock that guards them. The has_ flags record which threads may be
// joined. They and created have no lock, so create and destroy calls must not overlap.
struct Port {
  TermDevInfo rd, wr;
  uint32_t cfg;
  uint32_t unit;
  pthread_mutex_t device = PTHREAD_MUTEX_INITIALIZER;

  pthread_mutex_t iraw = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t raw_cond = PTHREAD_COND_INITIALIZER;
  uint8_t raw[kCom2RawBytes];
  int raw_rd, raw_wr;
  uint64_t raw_dropped;
  bool raw_dropping;  // within a burst of drops: logged once

  pthread_mutex_t icmd = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t in_cond = PTHREAD_COND_INITIALIZER;
  InSlot in[kCom2Slots];
  int in_rd, in_wr;
  uint32_t seq = 1;

  pthread_mutex_t ocmd = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t out_cond = PTHREAD_COND_INITIALIZER;
  OutSlot out[kCom2Slots];
  int out_rd, out_wr;

  // Cleared to stop each thread; read without a lock.
  std::atomic<bool> run_recv, run_raw, run_in, run_out;
  pthread_t recv_t, raw_t, in_t, out_t;
  bool has_recv, has_raw, has_in, has_out;
  bool created;
};

Port g_port;

int default_check(const uint8_t* buf, int count, int* slot) { return Keyboard_CheckFrame(buf, count, slot); }
int default_handle(int slot, uint8_t* frame) { return Keyboard_HandleCmd(slot, frame); }
const tCom2KeyboardOps kDefaultKeyboardOps = {default_check, default_handle};
tCom2KeyboardOps g_kb = kDefaultKeyboardOps;

// Every lock of the port, named for tracing.
void COM2_Lock(pthread_mutex_t* m) {
  if (m) pthread_mutex_lock(m);
}
void COM2_Unlock(pthread_mutex_t* m) {
  if (m) pthread_mutex_unlock(m);
}

// Call with iraw held. Adding the size before the modulo keeps the result positive once the write
// position has wrapped: read 510 and write 3 give (3 - 510 + 512) % 512 = 5.
int COM2_RingCount() { return (g_port.raw_wr - g_port.raw_rd + kCom2RawBytes) % kCom2RawBytes; }

// Descriptor 0 counts as closed, so the zeroed static port reads as not open even before the first
// create.
bool handle_open(const TermDevInfo& t) { return t.fd > 0; }

speed_t baud_of(uint32_t code) {
  switch (code) {
    case 1: return B2400;
    case 2: return B4800;
    case 3: return B9600;
    case 4: return B19200;
    case 5: return B38400;
    case 6: return B57600;
    default: return B9600;
  }
}

// Raw 8-bit line on top of the terminal settings: every read follows a
// wait for input, so reads never block (VMIN 0, VTIME 0).
void set_raw(int fd) {
  struct termios t;
  memset(&t, 0, sizeof t);
  t.c_iflag = IGNPAR;
  t.c_cflag = CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  // Input that arrived under the former settings is thrown away before the new ones take effect.
  tcflush(fd, TCIFLUSH);
  if (tcsetattr(fd, TCSANOW, &t) != 0) COM_DBG("tcsetattr(%d) error : %s\n", fd, strerror(errno));
}

void COM2_OpenHandle(const char* dev, int direction, TermDevInfo* t, const char* what) {
  memset(t, 0, sizeof *t);
  t->fd = -1;
  t->direction = direction;
  t->speed = B9600;
  // A failed open leaves -1 in the handle. COM2_Create carries on regardless, and each user of a
  // handle tests handle_open first.
  if (COM_OpenTermDevice(dev, t) == -2 || t->fd <= 0) {
    t->fd = -1;
    return;
  }
  COM_DBG("%s, %d: %s = %d\n", COM_FILE_TAG, __LINE__, what, t->fd);
  set_raw(t->fd);
}

void COM2_Apply485Cfg(int fd, uint32_t cfg) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    COM_DBG("tcgetattr(%d) error : %s\n", fd, strerror(errno));
    return;
  }
  const uint32_t cur = COM2_TermiosToCfg(&t);
  COM_DBG("curr_setting[%08x] RS485_SET[%08x]\n", cur, cfg);
  // Skips the flush and the set when nothing changes. Two words can mean the same line and still
  // differ: 0x03 reads back as 0x33, since eight data bits are reported as 3, and is then simply
  // set again.
  if (cur == cfg) return;
  if ((cfg & kRs485BaudMask) < 1 || (cfg & kRs485BaudMask) > 6)
    COM_DBG("%s, %d: BAUD ? %08x set to 9600\n", COM_FILE_TAG, __LINE__, cfg);
  COM2_CfgToTermios(cfg, &t);
  tcflush(fd, TCIOFLUSH);
  if (tcsetattr(fd, TCSANOW, &t) != 0) COM_DBG("tcsetattr(%d) error : %s\n", fd, strerror(errno));
}

// Call with the device lock held, so that no read or send is under way while the settings change.
void COM2_Apply485CfgBoth(uint32_t cfg) {
  COM_DBG("%s, %d\n", COM_FILE_TAG, __LINE__);
  if (handle_open(g_port.rd)) COM2_Apply485Cfg(g_port.rd.fd, cfg);
  if (handle_open(g_port.wr)) COM2_Apply485Cfg(g_port.wr.fd, cfg);
}

// Bytes per second the line moves at a baud code: the hold time's base.
int64_t byte_rate(uint32_t code) {
  switch (code) {
    case 1: return 300;
    case 2: return 600;
    case 4: return 2400;
    case 5: return 4800;
    case 6: return 7200;
    default: return 1200;
  }
}

void sleep_ts(struct timespec ts) {
  // A signal ends the sleep early with the remaining time in rem; sleeping on for that time keeps
  // the hold from being cut short.
  struct timespec rem;
  while (CLK_NanoSleep(&ts, &rem) != 0 && errno == EINTR) ts = rem;
}

void* recv_thread(void*) {
  COM_LogThread("COM2_RecvThread");
  uint8_t buf[32];
  while (g_port.run_recv.load()) {
    // The lock is held through the wait for input, so a sender may have to wait about 100 ms for
    // the line. The sleep at the end of the round is outside the lock and gives the sender its
    // chance to take it.
    COM2_Lock(&g_port.device);
    fpga_set_rs485_dir(1);
    int n = 0;
    const bool open = handle_open(g_port.rd);
    if (open) {
      struct pollfd p = {g_port.rd.fd, POLLIN, 0};
      if (CLK_PollFds(&p, 1, CLK_MonoMs() + 100) > 0 && (p.revents & POLLIN))
        n = static_cast<int>(hal_read(g_port.rd.fd, buf, sizeof buf));
    }
    COM2_Unlock(&g_port.device);
    if (!open) CLK_SleepMs(100);  // no line: nothing to wait on
    if (n > 0) COM2_RawAppend(buf, n);
    CLK_SleepMs(50);
  }
  COM_DBG("thread Exit\n");
  return nullptr;
}

void* raw_thread(void*) {
  COM_LogThread("COM2_ProcessRawThread");
  while (g_port.run_raw.load()) {
    COM2_Lock(&g_port.iraw);
    // With more than five bytes held, passes repeat every 10 ms without waiting for new input, so
    // several frames in the ring are worked off one after another. With five or fewer the thread
    // sleeps until an append or the stop signals it.
    if (COM2_RingCount() > 5) {
      COM2_Unlock(&g_port.iraw);
      CLK_SleepMs(10);
    } else {
      // The flag is tested again under iraw. stop clears it before taking that lock to broadcast,
      // so this thread either sees it cleared or is already waiting when the broadcast comes.
      if (g_port.run_raw.load()) pthread_cond_wait(&g_port.raw_cond, &g_port.iraw);
      COM2_Unlock(&g_port.iraw);
    }
    if (!g_port.run_raw.load()) break;
    COM2_ProcessRawPass();
  }
  COM_DBG("thread Exit\n");
  return nullptr;
}

void* in_thread(void*) {
  COM_LogThread("COM2_Process_Incoming_Command_Buffer_Thread");
  while (g_port.run_in.load()) {
    COM2_Lock(&g_port.icmd);
    while (g_port.run_in.load() && !g_port.in[g_port.in_rd].used)
      pthread_cond_wait(&g_port.in_cond, &g_port.icmd);
    COM2_Unlock(&g_port.icmd);
    if (!g_port.run_in.load()) break;
    COM2_DispatchNext();
  }
  COM_DBG("thread Exit\n");
  return nullptr;
}

void* out_thread(void*) {
  COM_LogThread("COM2_Process_Outgoing_Buffer_Thread");
  while (g_port.run_out.load()) {
    COM2_Lock(&g_port.ocmd);
    while (g_port.run_out.load() && !g_port.out[g_port.out_rd].used)
      pthread_cond_wait(&g_port.out_cond, &g_port.ocmd);
    // The frame is copied and its slot freed before sending, so callers can queue more while the
    // line is busy. If the stop finds a frame at the read position, that one is still sent; later
    // ones stay in the ring.
    OutSlot s = g_port.out[g_port.out_rd];
    if (s.used) {
      g_port.out[g_port.out_rd].used = 0;
      g_port.out_rd = (g_port.out_rd + 1) % kCom2Slots;
    }
    COM2_Unlock(&g_port.ocmd);
    if (s.used) COM2_Send_Outgoing_Data(&s.frame);
  }
  COM_DBG("thread Exit\n");
  return nullptr;
}

bool start(pthread_t* t, void* (*fn)(void*), std::atomic<bool>* run) {
  *run = true;
  // The flag is set before the create because the new thread tests it at once and would otherwise
  // end immediately.
  const int err = pthread_create(t, nullptr, fn, nullptr);
  if (err) {
    *run = false;
    COM_DBG("Error Create Thread: %s\n", strerror(err));
    return false;
  }
  return true;
}

// Clears the flag and wakes the thread where it waits, then joins it.
void stop(bool* has, pthread_t t, std::atomic<bool>* run, pthread_mutex_t* m, pthread_cond_t* c) {
  *run = false;
  // Both pointers may be null, as for the receive thread, which waits on no condition; the lock
  // calls then do nothing.
  COM2_Lock(m);
  if (c) pthread_cond_broadcast(c);
  COM2_Unlock(m);
  if (*has) pthread_join(t, nullptr);
  *has = false;
}

}  // namespace

// A speed outside the six known ones leaves code 0, and a size other than six to eight bits leaves
// size 0. Example: 19200 baud, seven bits, even parity, two stop bits give 0x04 + 0x20 + 0x40 +
// 0x100 = 0x164.
uint32_t COM2_TermiosToCfg(const struct termios* tp) {
  const struct termios& t = *tp;
  uint32_t cfg = 0;
  switch (cfgetospeed(&t)) {
    case B2400: cfg = 1; break;
    case B4800: cfg = 2; break;
    case B9600: cfg = 3; break;
    case B19200: cfg = 4; break;
    case B38400: cfg = 5; break;
    case B57600: cfg = 6; break;
    default: break;
  }
  switch (t.c_cflag & CSIZE) {
    case CS6: cfg |= 1u << kRs485SizeShift; break;
    case CS7: cfg |= 2u << kRs485SizeShift; break;
    case CS8: cfg |= 3u << kRs485SizeShift; break;
    default: break;
  }
  if (t.c_cflag & PARENB) cfg |= (t.c_cflag & PARODD ? 2u : 1u) << kRs485ParityShift;
  if (t.c_cflag & CSTOPB) cfg |= kRs485StopBit;
  return cfg;
}

void COM2_CfgToTermios(uint32_t cfg, struct termios* t) {
  const uint32_t code = cfg & kRs485BaudMask;
  cfsetispeed(t, baud_of(code));
  cfsetospeed(t, baud_of(code));
  // The old bits must go first: the size is a field of several bits, and setting a new value over
  // an old one would mix the two.
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  switch ((cfg >> kRs485SizeShift) & 3) {
    case 1: t->c_cflag |= CS6; break;
    case 2: t->c_cflag |= CS7; break;
    default: t->c_cflag |= CS8; break;
  }
  switch ((cfg >> kRs485ParityShift) & 3) {
    case 1: t->c_cflag |= PARENB; break;
    // PARODD only selects the kind of parity; PARENB has to be set with it for parity to be used
    // at all.
    case 2: t->c_cflag |= PARENB | PARODD; break;
    default: break;
  }
  if (cfg & kRs485StopBit) t->c_cflag |= CSTOPB;
}

// The three locks are taken one after another, never nested, so this call cannot break the lock
// order.
void COM2_ResetRings() {
  Port& p = g_port;
  COM2_Lock(&p.iraw);
  memset(p.raw, 0, sizeof p.raw);
  p.raw_rd = p.raw_wr = 0;
  p.raw_dropped = 0;
  p.raw_dropping = false;
  COM2_Unlock(&p.iraw);
  COM2_Lock(&p.icmd);
  memset(p.in, 0, sizeof p.in);
  p.in_rd = p.in_wr = 0;
  p.seq = 1;
  COM2_Unlock(&p.icmd);
  COM2_Lock(&p.ocmd);
  memset(static_cast<void*>(p.out), 0, sizeof p.out);
  p.out_rd = p.out_wr = 0;
  COM2_Unlock(&p.ocmd);
}

int COM2_Create(int port) {
  if (g_port.created) COM2_Destroy();
  const char* dev = port == 1 ? "/dev/ttyS2" : "/dev/ttyS1";
  COM2_OpenHandle(dev, 0, &g_port.rd, "rdhandler");
  COM2_OpenHandle(dev, 1, &g_port.wr, "wrhandler");
  COM2_ResetRings();
  // Readers of a ring start before the thread that fills it: the dispatcher, then the cutter, then
  // the receiver. A thread that fails to start leaves its has_ flag false, and the call still
  // returns 0.
  g_port.has_in = start(&g_port.in_t, in_thread, &g_port.run_in);
  g_port.has_raw = start(&g_port.raw_t, raw_thread, &g_port.run_raw);
  g_port.has_recv = start(&g_port.recv_t, recv_thread, &g_port.run_recv);
  g_port.has_out = start(&g_port.out_t, out_thread, &g_port.run_out);
  g_port.created = true;
  COM_DBG("%s, %d: ptr = %p\n", COM_FILE_TAG, __LINE__, reinterpret_cast<void*>(COM_Write_Outgoing_Buffer));
  tDomeCmdPath path{};
  path.type = kDomePathRaw;
  path.raw = COM_Write_Outgoing_Buffer;
  // Registered last, when the outgoing ring is cleared and its thread has been started, so that no
  // frame is queued and then wiped by the reset.
  Dome_Repeat_Cmd_Reg_Path(path);
  return 0;
}

namespace {

void COM2_StopOutgoing() { stop(&g_port.has_out, g_port.out_t, &g_port.run_out, &g_port.ocmd, &g_port.out_cond); }

// The receive thread sees its flag within its 100-ms wait.
void COM2_StopRecvThread() { stop(&g_port.has_recv, g_port.recv_t, &g_port.run_recv, nullptr, nullptr); }

// Puts the line's settings back as found and closes both handles. The
// write handle was opened second and saved what the read handle had set:
// it closes first, so the read handle's saved settings are the last word.
void COM2_CloseHandles() {
  COM2_Lock(&g_port.device);
  if (handle_open(g_port.wr)) COM_CloseTermDevice(&g_port.wr);
  if (handle_open(g_port.rd)) COM_CloseTermDevice(&g_port.rd);
  g_port.rd.fd = g_port.wr.fd = -1;
  COM2_Unlock(&g_port.device);
}

void COM2_StopIncoming() {
  stop(&g_port.has_in, g_port.in_t, &g_port.run_in, &g_port.icmd, &g_port.in_cond);
  stop(&g_port.has_raw, g_port.raw_t, &g_port.run_raw, &g_port.iraw, &g_port.raw_cond);
  // The receiver is joined before the handles close, so it cannot poll or read a descriptor that
  // is already closed.
  COM2_StopRecvThread();
  COM2_CloseHandles();
}

}  // namespace

void COM2_Destroy() {
  if (!g_port.created) return;
  COM2_StopOutgoing();
  COM2_StopIncoming();
  g_port.created = false;
}

int COM2_set_485_cfg(uint8_t* rs485, uint8_t* unit) {
  COM2_Lock(&g_port.device);
  if (unit) {
    COM_DBG("**********************set unitid = %d\n", *unit);
    g_port.unit = *unit;
  }
  if (rs485) {
    // The stored bytes 00 00 01 64 become 0x164. The word is kept even when no handle is open, so
    // COM2_Get_485_Cfg_Str still reports it.
    g_port.cfg = rd_be32(rs485, 0);
    COM2_Apply485CfgBoth(g_port.cfg);
  }
  COM2_Unlock(&g_port.device);
  return 0;
}

int COM_Write_Outgoing_Buffer(tDomeFrame* frame) {
  if (!frame) return 0;
  Port& p = g_port;
  COM2_Lock(&p.ocmd);
  // A used slot at the write position means the writer has caught up with the reader. Since used
  // marks full slots, all 64 can be filled, unlike the raw ring.
  if (p.out[p.out_wr].used) {
    pthread_cond_signal(&p.out_cond);
    COM_DBG("OUTGOING BUFFER FULL\n");
    COM2_Unlock(&p.ocmd);
    // The sleep comes after the unlock so the sending thread can free slots meanwhile. The frame
    // is not tried again here; a caller that gets 0 has to queue it anew.
    CLK_SleepMs(500);
    return 0;
  }
  p.out[p.out_wr].frame = *frame;
  p.out[p.out_wr].used = 1;
  p.out_wr = (p.out_wr + 1) % kCom2Slots;
  pthread_cond_signal(&p.out_cond);
  COM2_Unlock(&p.ocmd);
  return 1;
}

int COM2_Get_485_Cfg_Str(int item, char* text) {
  if (!text) return -1;
  const uint32_t cfg = g_port.cfg;
  static const char* const kBaud[] = {"9600", "2400", "4800", "9600", "19200", "38400", "57600"};
  const uint32_t code = cfg & kRs485BaudMask;
  switch (item) {
    // Code 0 and codes above 6 both read entry 0, the 9600 that baud_of falls back to. The longest
    // text is five characters, so the caller's buffer needs six bytes.
    case 1: strcpy(text, kBaud[code <= 6 ? code : 0]); break;
    case 2: {
      const uint32_t s = (cfg >> kRs485SizeShift) & 3;
      strcpy(text, s == 1 ? "6" : s == 2 ? "7" : "8");
      break;
    }
    case 3: {
      const uint32_t s = (cfg >> kRs485ParityShift) & 3;
      strcpy(text, s == 1 ? "EVEN" : s == 2 ? "ODD" : "NONE");
      break;
    }
    case 4: strcpy(text, cfg & kRs485StopBit ? "2" : "1"); break;
    default: return -1;
  }
  return 0;
}

int COM2_Get_Income_Buffer(int index, char* text) {
  if (!text || index < 0 || index >= kCom2Slots) return -1;
  COM2_Lock(&g_port.icmd);
  // Copied under the lock and formatted afterwards, so the threads are not held up. used is not
  // looked at: a slot already dispatched still shows its last frame.
  const InSlot s = g_port.in[index];
  COM2_Unlock(&g_port.icmd);
  int at = snprintf(text, kCom2IncomeText, "[%d][0x%02x][%d][", static_cast<int>(s.seq),
                    s.proto == 1 ? 0 : s.addr, s.len);
  for (int i = 0; i < s.len && i < kKeyboardFrameMax; ++i)
    at += snprintf(text + at, static_cast<size_t>(kCom2IncomeText - at), "0x%02x ", s.bytes[i]);
  snprintf(text + at, static_cast<size_t>(kCom2IncomeText - at), "]");
  return 0;
}

struct timespec COM2_TxHoldTime(uint32_t cfg, int n) {
  // Eight bytes at 9600 baud take 8 / 1200 s = 6,666,666 ns, and half as much again gives
  // 9,999,999 ns. That half covers the start, parity and stop bits: twelve bits on the wire are
  // one and a half times the eight counted.
  const int64_t t = static_cast<int64_t>(n) * 1'000'000'000 / byte_rate(cfg & kRs485BaudMask);
  const int64_t hold = t + t / 2;
  return {static_cast<time_t>(hold / 1'000'000'000), static_cast<long>(hold % 1'000'000'000)};
}

int COM2_Send_Outgoing_Data(const tDomeFrame* f) {
  COM2_Lock(&g_port.device);
  // 0 switches the line to sending and 1 back to receiving. The device lock is held across both,
  // so the receive thread cannot turn the line round in the middle of a frame.
  fpga_set_rs485_dir(0);
  const uint8_t* b = f->bytes;
  if (f->flags & kDomeFlagFpga) {
    if (f->flags & kDomeFlagFpga4)
      fpga_send_ptz4(f->channel, b[2], b[3], b[4], b[5]);
    else
      fpga_send_ptz8(f->channel, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
  }
  int result = 0;
  if (handle_open(g_port.wr)) {
    const struct timespec hold = COM2_TxHoldTime(f->line, f->length);
    const int n = f->length <= kDomeFrameBytes ? f->length : kDomeFrameBytes;
    result = n == 0 || hal_write(g_port.wr.fd, b, static_cast<size_t>(n)) == n;
    // A serial write can return while bytes are still waiting to go out, so the line must stay in
    // the sending direction for the hold time; switching at once would cut off the end of the
    // frame.
    sleep_ts(hold);
  }
  fpga_set_rs485_dir(1);
  if (f->flags & kDomeFlagFpgaEnd) fpga_end_ptz();
  COM2_Unlock(&g_port.device);
  return result;
}

void COM2_RawAppend(const uint8_t* bytes, int n) {
  if (!bytes || n <= 0) return;
  Port& p = g_port;
  COM2_Lock(&p.iraw);
  // Equal positions mean empty, so the ring holds one byte less than its size.
  const int room = kCom2RawBytes - 1 - COM2_RingCount();
  if (n > room) {
    const int drop = n - room;
    // Drops just enough of the oldest bytes. With 500 held and 32 arriving, room is 11, so 21 go
    // and the ring ends at 479 + 32 = 511, its limit.
    p.raw_rd = (p.raw_rd + drop) % kCom2RawBytes;
    p.raw_dropped += static_cast<uint64_t>(drop);
    if (!p.raw_dropping) COM_DBG("RS485 raw ring full: dropping the oldest bytes\n");
    p.raw_dropping = true;
    // More than the ring holds: only the newest bytes can stay.
    if (n > kCom2RawBytes - 1) {
      bytes += n - (kCom2RawBytes - 1);
      n = kCom2RawBytes - 1;
    }
  } else {
    // An append that fits ends the burst, so the next overflow is logged again.
    p.raw_dropping = false;
  }
  for (int i = 0; i < n; ++i) {
    p.raw[p.raw_wr] = bytes[i];
    p.raw_wr = (p.raw_wr + 1) % kCom2RawBytes;
  }
  pthread_cond_signal(&p.raw_cond);
  COM2_Unlock(&p.iraw);
}

int COM2_ProcessRawPass() {
  Port& p = g_port;
  COM2_Lock(&p.iraw);
  uint8_t frame[64] = {};
  const int held = COM2_RingCount();
  const int count = held < 64 ? held : 64;
  // The frame check needs bytes in one piece, and the held ones may run over the end of the ring,
  // so up to 64 are copied out in order.
  for (int i = 0; i < count; ++i) frame[i] = p.raw[(p.raw_rd + i) % kCom2RawBytes];
  int consumed = 0;
  if (count > 0) {
    int slot = 0;
    const int r = g_kb.Keyboard_CheckFrame(frame, count, &slot);
    // A negative result drops one byte, so the next pass looks for a frame one position further
    // on. 0 consumes nothing and leaves the bytes for a later pass.
    if (r < 0) {
      consumed = 1;
    } else if (r > 0) {
      COM2_Insert_Incoming_Command(frame, r, slot);
      // The frame's bytes leave the raw ring even if the insert refused it, so a full incoming
      // ring costs that frame but does not stop the cutting. With 10 bytes held and a result of 7,
      // three remain.
      consumed = r < held ? r : held;
    }
    p.raw_rd = (p.raw_rd + consumed) % kCom2RawBytes;
  }
  COM2_Unlock(&p.iraw);
  return consumed;
}

int COM2_Insert_Incoming_Command(const uint8_t* bytes, int len, int slot) {
  Port& p = g_port;
  COM2_Lock(&p.icmd);
  InSlot& s = p.in[p.in_wr];
  // A wrong length or a null pointer is turned away along with a taken slot, and the same message
  // is logged for each.
  if (s.used || len <= 0 || len > kKeyboardFrameMax || !bytes) {
    COM_DBG("RS485 INBUFF FULL AT %d(%d)\n", p.in_wr, 32);
    COM2_Unlock(&p.icmd);
    return 0;
  }
  memcpy(s.bytes, bytes, static_cast<size_t>(len));
  s.len = static_cast<uint8_t>(len);
  s.proto = static_cast<uint32_t>(slot);
  s.seq = p.seq;
  p.seq = (p.seq + 1) % 65536;
  // The sequence runs from 1 to 65535 and then back to 1; 0 is never given to a frame.
  if (p.seq == 0) p.seq = 1;
  s.addr = len > 1 ? bytes[1] : 0;
  s.used = 1;
  p.in_wr = (p.in_wr + 1) % kCom2Slots;
  pthread_cond_signal(&p.in_cond);
  COM2_Unlock(&p.icmd);
  return 1;
}

int COM2_DispatchNext() {
  Port& p = g_port;
  COM2_Lock(&p.icmd);
  const InSlot s = p.in[p.in_rd];
  if (!s.used) {
    COM2_Unlock(&p.icmd);
    return 0;
  }
  // The slot is released and the lock dropped before the handler runs, so a slow handler does not
  // keep the cutter from queueing frames.
  p.in[p.in_rd].used = 0;
  p.in_rd = (p.in_rd + 1) % kCom2Slots;
  COM2_Unlock(&p.icmd);
  // Zeroed first, so the bytes after a short frame read as 0 and not as leftovers.
  uint8_t buf[kKeyboardFrameMax] = {};
  memcpy(buf, s.bytes, s.len <= kKeyboardFrameMax ? s.len : kKeyboardFrameMax);
  g_kb.Keyboard_HandleCmd(static_cast<int>(s.proto), buf);
  return 1;
}

int COM2_RawCount() {
  COM2_Lock(&g_port.iraw);
  const int n = COM2_RingCount();
  COM2_Unlock(&g_port.iraw);
  return n;
}

uint64_t COM2_RawDropped() {
  COM2_Lock(&g_port.iraw);
  // Counts from the last COM2_ResetRings, so each COM2_Create starts it at 0 again.
  const uint64_t n = g_port.raw_dropped;
  COM2_Unlock(&g_port.iraw);
  return n;
}

// Gives out the table the threads call through, not a copy. No lock guards it, so change entries
// while the port is stopped.
tCom2KeyboardOps* COM2_KeyboardOps() { return &g_kb; }
void COM2_ResetKeyboardOps() { g_kb = kDefaultKeyboardOps; }
