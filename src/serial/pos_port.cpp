// The POS serial port: line settings, opening and closing, the receive
// thread, the three input parsers and the amount of a record.
//
// Menus, the web layer and the disk sequences open and close the port
// while the receive thread runs. The thread reads through its own duplicate
// of the descriptor, taken under the port lock, and drops it when the port
// changed, so a close never pulls a descriptor from under a read.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/system_facts.h"
#include "common/state/unit_facts.h"
#include "hal/root_path.h"
#include "serial/pos.h"
#include "serial/pos_internal.h"

namespace {

// Opens the configured serial device, reads it on a thread of its own and turns the bytes into
// text records. POS_OpenFd sets the line up from the configuration section; pos_receive_thread
// waits for data and passes it to the parser the protocol selects. The parsers keep unfinished
// lines in a tPosParser, so a line may be spread over several reads, and push finished ones to the
// input ring, after which the text thread is woken. The port's generation number changes with an
// open or a close and tells the thread to let go of its duplicate. POS_GetValue stands apart and
// reads an amount out of a text.
struct Port {
  std::mutex mu;
  int fd = -1;
  uint64_t gen = 0;
  char dev[64] = "";
  struct termios saved {};
};
Port g_port;

// Created at the first call. It is nonblocking so that emptying it cannot hold up the receive
// thread.
int wake_fd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

constexpr int kReadSize = 1536;
// Reads made on one duplicate, for each channel, before a new one is taken.
constexpr int kReadsPerChannel = 64;
constexpr int64_t kDataWaitMs = 1000;
constexpr int64_t kGatherMs = 50;

// Indexed by the speed code 1 to 10.
constexpr speed_t kSpeeds[] = {B9600, B150, B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600};

// queue says which waiting bytes to throw away, so that data received under old settings is not
// read under the new ones.
void apply(int fd, const uint8_t* cfg, int queue) {
  struct termios tio;
  POS_MakeTermios(cfg, &tio);
  tcflush(fd, queue);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) COM_DBG("tcsetattr() fail : %s\n", strerror(errno));
}

void range_log(const char* who, int line, int len) {
  COM_DBG("[%s() %d] !!!!TEXT data out of normal range (%d<->%d)!!!!\n", who, line, len, kPosRangeLimit);
}

uint32_t now() { return static_cast<uint32_t>(CLK_Time(nullptr)); }

void push(POS_TEXT_RING* ring, const uint8_t* text, int len) {
  POS_PushText(ring, reinterpret_cast<const char*>(text), now(), len);
}

// Appends one byte; a buffer that fills without a line end is dropped.
void put(tPosParser* p, uint8_t b, int base, const char* who) {
  // The limit is tested after storing, so fill always stays below kPosRangeLimit between calls.
  // base is where an emptied buffer starts: 0 for plain lines, 2 where the ids must survive.
  // Callers test fill afterwards because the buffer may just have been dropped.
  p->buf[p->fill++] = b;
  if (p->fill >= kPosRangeLimit) {
    range_log(who, __LINE__, p->fill);
    p->fill = base;
  }
}

void end_line(tPosParser* p, POS_TEXT_RING* ring) {
  push(ring, p->buf, p->fill);
  p->fill = 0;
}

// Plain lines; with regcom a CR or LF right after ESC is text.
void parse_lines(tPosParser* p, POS_TEXT_RING* ring, const uint8_t* data, int n, bool regcom, const char* who) {
  for (int i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    // A CR waits for the next byte, even across calls, to see whether an LF belongs to it. AB CR
    // LF becomes one record of four bytes; with AB CR C the record AB CR is pushed first and C
    // starts the next line.
    if (p->cr_pending) {
      p->cr_pending = false;
      if (b == '\n') {
        put(p, b, 0, who);
        if (p->fill) end_line(p, ring);
        continue;
      }
      end_line(p, ring);
    }
    // Looks at the byte stored last, so an ESC at the end of one read still counts for the first
    // byte of the next.
    const bool text = regcom && p->fill > 0 && p->buf[p->fill - 1] == 0x1B;
    if (b == '\r' && !text) {
      put(p, b, 0, who);
      if (p->fill) p->cr_pending = true;
    } else if (b == '\n' && !text) {
      put(p, b, 0, who);
      if (p->fill) end_line(p, ring);
    } else {
      put(p, b, 0, who);
    }
  }
}

void qv_push(tPosParser* p, POS_TEXT_RING* ring, int len) {
  if (len < kPosRangeLimit) push(ring, p->buf, len);
  else range_log("POS_ParserQVRawData", __LINE__, len);
}

// A line end of a frame's text: CR LF leaves out the pair, a lone end its
// byte and the one before, as long as something besides the ids is left.
void qv_line(tPosParser* p, POS_TEXT_RING* ring, bool pair) {
  int len = p->fill;
  // fill counts the two ids as well: ids, AB, CR and LF are 6 bytes, of which 4 are pushed. A bare
  // CR LF has 4 and is pushed as it is.
  if (pair) {
    if (len > 4) len -= 2;
  } else if (len - 2 >= 3) {
    len -= 2;
  }
  qv_push(p, ring, len);
  // The ids stay in front for the next line of the same frame.
  p->fill = 2;
}

// A NUL becomes a blank because the text is later measured as a string and would end there.
void qv_text(tPosParser* p, uint8_t b) { put(p, b == 0 ? ' ' : b, 2, "POS_ParserQVRawData"); }

}  // namespace

// The number holds only for the moment, as another thread may close the port once the lock is
// released.
int POS_PortFd() {
  std::lock_guard<std::mutex> hold(g_port.mu);
  return g_port.fd;
}

void POS_MakeTermios(const uint8_t* cfg, struct termios* t) {
  memset(t, 0, sizeof *t);
  const int protocol = cfg[kPosSecProtocol];
  const uint32_t line = rd_be32(cfg, kPosSecLine);
  t->c_iflag = ICRNL | IXON;
  t->c_oflag = OPOST | ONLCR;
  t->c_cflag = CLOCAL | HUPCL | CREAD | CS8;
  t->c_lflag = ECHOE | ECHOK | ECHO | ECHOCTL | ISIG | IEXTEN | TOSTOP;
  // Without ICRNL a CR arrives as a CR, which POS_ParseRegCom needs to tell it from an LF.
  if (protocol == 1) t->c_iflag = IXON;
  // Frame headers may hold any byte value, so input and output mapping, flow control, signals and
  // echo are off.
  if (protocol == 3) {
    t->c_iflag = IGNPAR;
    t->c_oflag = 0;
    t->c_lflag = 0;
  }
  // Gathering reads bytes as they come: one byte is enough to end a read. Otherwise the terminal
  // driver hands over whole lines.
  if (cfg[kPosSecGather] == 1) {
    // For protocol 1 the zero switches the interrupt character off, so a byte of 3 stays data.
    t->c_cc[VINTR] = protocol == 1 ? 0 : 3;
    t->c_cc[VQUIT] = 28;
    t->c_cc[VERASE] = 127;
    t->c_cc[VKILL] = 21;
    t->c_cc[VEOF] = 4;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    t->c_cc[VEOL] = 0;
    t->c_cc[VEOL2] = 0;
    t->c_cc[VSWTC] = 0;
    t->c_cc[VWERASE] = 23;
    t->c_cc[VREPRINT] = 18;
    t->c_cc[VSUSP] = 26;
    t->c_cc[VSTART] = 17;
    t->c_cc[VSTOP] = 19;
    t->c_cc[VLNEXT] = 22;
    t->c_cc[VDISCARD] = 15;
    t->c_lflag &= ~static_cast<tcflag_t>(ICANON);
  } else {
    t->c_lflag |= ICANON;
  }
  // Bits 0 to 3 are the speed, 4 and 5 the data bits, 6 and 7 the parity, 8 the second stop bit.
  // 0x148 means 19200 baud, 8 data bits, even parity and two stop bits.
  const uint32_t code = line & 0xF;
  speed_t speed = B9600;
  if (code >= 1 && code <= 10) speed = kSpeeds[code];
  else COM_DBG("BAUD ? %08x set to 9600\n", line);
  cfsetispeed(t, speed);
  cfsetospeed(t, speed);
  // The size is a two-bit field preset to CS8 above; adding CS6 or CS7 without clearing it would
  // leave CS8.
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  switch (line & 0x30) {
    case 0x10: t->c_cflag |= CS6; break;
    case 0x20: t->c_cflag |= CS7; break;
    default: t->c_cflag |= CS8; break;
  }
  if ((line & 0xC0) == 0x40) t->c_cflag |= PARENB;
  else if ((line & 0xC0) == 0x80) t->c_cflag |= PARENB | PARODD;
  if (line & 0x100) t->c_cflag |= CSTOPB;
}

int POS_OpenFd() {
  const uint8_t* cfg = pos_section();
  if (!cfg) return -1;
  const int idx = cfg[kPosSecPort];
  char dev[64] = "";
  // Checked before the old port is closed, so an unusable index leaves that port running.
  if (COM_GetSerialPort(idx, dev) != 0 || !dev[0]) {
    COM_DBG("No valid port found [idx = %d]!!\n", idx);
    return -1;
  }
  POS_CloseFd();
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the line from
  // becoming the controlling terminal.
  const int fd = ROOT_Open(dev, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    COM_DBG("open(%s) fail : %s\n", dev, strerror(errno));
    return -1;
  }
  COM_DBG("[%s] => [%d]\n", dev, fd);
  std::lock_guard<std::mutex> hold(g_port.mu);
  if (g_port.fd >= 0) close(g_port.fd);  // a racing open: the later wins
  tcgetattr(fd, &g_port.saved);
  apply(fd, cfg, TCIFLUSH);
  snprintf(g_port.dev, sizeof g_port.dev, "%s", dev);
  g_port.fd = fd;
  ++g_port.gen;
  return 0;
}

int POS_CloseFd() {
  std::lock_guard<std::mutex> hold(g_port.mu);
  if (g_port.fd < 0) return 0;
  char path[128] = "";
  // Has to come before the close, while the descriptor still leads to a path.
  COM_GetFdInfo(g_port.fd, path, 0);
  if (close(g_port.fd) == 0) {
    COM_DBG("close([%s],%d) success\n", path, g_port.fd);
    g_port.fd = -1;
    ++g_port.gen;
  } else {
    COM_DBG("close([%s],%d) fail - %s\n", path, g_port.fd, strerror(errno));
  }
  return 0;
}

int POS_ApplyTermios(uint8_t* pos_cfg) {
  if (!pos_cfg) return -1;
  std::lock_guard<std::mutex> hold(g_port.mu);
  // The settings belong to the device, so the receive thread's duplicate follows them and the
  // generation can stay as it is. A closed port is no error.
  if (g_port.fd > 0) apply(g_port.fd, pos_cfg, TCIOFLUSH);
  return 0;
}

void POS_ParserReset(tPosParser* p, int protocol) {
  memset(p, 0, sizeof *p);
  // Protocol 3 keeps two id bytes at the front of the buffer.
  p->fill = protocol == 3 ? 2 : 0;
}

void POS_ParseLine(tPosParser* p, POS_TEXT_RING* ring, const uint8_t* data, int n) {
  parse_lines(p, ring, data, n, false, "POS_ParseLine");
}

void POS_ParseRegCom(tPosParser* p, POS_TEXT_RING* ring, const uint8_t* data, int n) {
  parse_lines(p, ring, data, n, true, "POS_ParseRegCom");
}

// A frame starts with 0xFF 0x14 and has a 7-byte header, of which the last two bytes become the
// ids in front of each line. For FF 14 a b c 01 02 the lines begin with 01 02. Header bytes are
// collected before any other test, so a CR or LF among them ends no line.
void POS_ParseQVRawData(tPosParser* p, POS_TEXT_RING* ring, const uint8_t* data, int n) {
  // The parser may have been reset for another protocol, which starts at 0.
  if (p->fill < 2) p->fill = 2;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (p->hdr_fill == 1 && b != 0x14) {
      // A lone 0xFF was text after all.
      p->hdr_fill = 0;
      // The 0xFF goes in first, then b is handled below as usual; it may itself be a new 0xFF.
      qv_text(p, 0xFF);
    }
    if (p->hdr_fill >= 2) {
      p->hdr[p->hdr_fill++] = b;
      if (p->hdr_fill == 7) {
        p->buf[0] = p->hdr[5];
        p->buf[1] = p->hdr[6];
        p->fill = 2;
        p->hdr_fill = 0;
      }
      continue;
    }
    if (p->hdr_fill == 1) {  // 0xFF 0x14: a new frame
      p->hdr[1] = b;
      p->hdr_fill = 2;
      // With a fill of 3, one byte less would leave nothing but the ids, so no record is made.
      if (p->fill > 3) qv_push(p, ring, p->fill - 1);
      p->fill = 2;
      continue;
    }
    if (p->cr_pending) {
      p->cr_pending = false;
      if (b == '\n') {
        put(p, b, 2, "POS_ParserQVRawData");
        if (p->fill > 2) qv_line(p, ring, true);
        continue;
      }
      qv_line(p, ring, false);
    }
    if (b == 0xFF) {
      p->hdr[0] = b;
      p->hdr_fill = 1;
    } else if (b == '\r') {
      put(p, b, 2, "POS_ParserQVRawData");
      if (p->fill > 2) p->cr_pending = true;
    } else if (b == '\n') {
      put(p, b, 2, "POS_ParserQVRawData");
      if (p->fill > 2) qv_line(p, ring, false);
    } else {
      qv_text(p, b);
    }
  }
}

// Reads the last number in the text. In "TOTAL 12.50-" the search from the end stops at the 0,
// goes back to the 1 and sees the minus behind, giving -12.5. Failures after the pointer check
// leave DBL_MAX in *value.
int POS_GetValue(const char* text, double* value) {
  if (!text || !value) {
    COM_DBG("Invalid input : (%p, %p)\n", static_cast<const void*>(text), static_cast<void*>(value));
    return -1;
  }
  *value = DBL_MAX;
  const int len = static_cast<int>(strnlen(text, kPosTextLen));
  if (len == 0 || len > 95) {
    COM_DBG("Invalid pStr length = %d\n", len);
    return -1;
  }
  int end = len - 1;
  while (end >= 0 && !(text[end] >= '0' && text[end] <= '9')) --end;
  if (end < 0) return -1;
  const bool trail_minus = end + 1 < len && text[end + 1] == '-';
  const bool trail_paren = end + 1 < len && text[end + 1] == ')';
  int start = end, dots = 0;
  while (start > 0) {
    const char c = text[start - 1];
    if (c >= '0' && c <= '9') {
      --start;
    } else if (c == '.' && dots == 0) {
      ++dots;
      // The last number is part of a time or date such as 12:30; the call fails rather than
      // looking for an earlier number.
      --start;
    } else if (c == ':' || c == '/') {
      return -1;
    } else {
      break;
    }
  }
  // The number must have a byte before it, which is read next as a possible sign.
  if (start == 0) return -1;
  const char lead = text[start - 1];
  // A minus on either side makes the value negative, one on both sides does not. Parentheses count
  // only as a pair.
  const bool neg = (lead == '-') != trail_minus || (lead == '(' && trail_paren);
  char num[kPosTextLen];
  snprintf(num, sizeof num, "%s%.*s", neg ? "-" : "", end - start + 1, text + start);
  *value = strtod(num, nullptr);
  return 0;
}

void pos_wake_receive() {
  const uint64_t one = 1;
  if (wake_fd() >= 0) (void)!write(wake_fd(), &one, sizeof one);
}

void* pos_receive_thread(void* arg) {
  const uint8_t* cfg = static_cast<const uint8_t*>(arg);
  POS_TEXT_RING* ring = POS_InputRing();
  POS_ClearRing(ring);
  const int chs = DVR_GetChannelCount() > 0 ? DVR_GetChannelCount() : 1;
  tPosParser parser;
  POS_ParserReset(&parser, cfg[kPosSecProtocol]);
  // Twice the read size, because gathering may add a second full read behind the first.
  uint8_t buf[kReadSize * 2];
  while (!pos_exiting()) {
    int fd = -1;
    uint64_t gen = 0;
    {
      std::lock_guard<std::mutex> hold(g_port.mu);
      // Duplicate and generation are taken under one lock, so they belong to the same opening of
      // the port.
      if (g_port.fd >= 0) fd = fcntl(g_port.fd, F_DUPFD_CLOEXEC, 0);
      gen = g_port.gen;
    }
    if (fd < 0) {
      // With no port open the thread sleeps briefly, or until it is woken, and looks again.
      struct pollfd w = {wake_fd(), POLLIN, 0};
      CLK_PollFds(&w, 1, CLK_MonoMs() + kGatherMs);
      uint64_t v;
      (void)!read(wake_fd(), &v, sizeof v);
      continue;
    }
    for (int k = 0; k < kReadsPerChannel * chs && !pos_exiting(); ++k) {
      struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
      // Silence or a wake-up also ends the inner loop, so the exit flag is tested and the port
      // looked up afresh.
      if (CLK_PollFds(p, 2, CLK_MonoMs() + kDataWaitMs) <= 0 || !(p[0].revents & POLLIN)) break;
      ssize_t n = read(fd, buf, kReadSize);
      if (n <= 0) break;
      if (cfg[kPosSecGather] == 1) {
        struct pollfd q = {fd, POLLIN, 0};
        // Waits a little for the rest of a record, so that one sent in two bursts is not split.
        if (CLK_PollFds(&q, 1, CLK_MonoMs() + kGatherMs) > 0) {
          const ssize_t more = read(fd, buf + n, kReadSize);
          if (more > 0) n += more;
        }
      }
      const int len = static_cast<int>(n);
      switch (cfg[kPosSecProtocol]) {
        case 1: POS_ParseRegCom(&parser, ring, buf, len); break;
        case 3: POS_ParseQVRawData(&parser, ring, buf, len); break;
        default:
          if (len >= kPosRangeLimit) range_log("rs232_receive", __LINE__, len);
          else if (len == 1) break;
          else if (cfg[kPosSecGather] == 1) push(ring, buf, len);
          else POS_ParseLine(&parser, ring, buf, len);
      }
      pos_wake_text_thread();
      std::lock_guard<std::mutex> hold(g_port.mu);
      // The port was closed or reopened in the meantime, and this duplicate belongs to the earlier
      // one.
      if (g_port.gen != gen) break;
    }
    close(fd);
  }
  POS_ClearRing(ring);
  COM_DBG("%s==rs232_receive Thread exit! ==\n", "POS");
  return nullptr;
}
