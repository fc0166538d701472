// The modem: its line, AT commands, the SIM's PIN and SMS.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/system_facts.h"
#include "hal/root_path.h"
#include "net/dial.h"

namespace {

// Carries out AT command exchanges on a serial modem and builds the PIN, operator and SMS steps
// from them. DIAL_IssueATCommand does the exchange: it sends a command and gathers the reply until
// DIAL_ReplyDone sees the end or the budget runs out. Its callers open the device, set the line,
// talk and put the old line settings back. DIAL_SendSMS runs the whole chain in a fixed order:
// text mode, PIN, operator, then the message, and the first step that fails gives the result.
constexpr int kAtBudgetMs = 3000;
constexpr int kReadPiece = 80;
constexpr const char* kUsbModem = "/dev/ttyACM0";
// Probed in this order; the first device that fits is taken.
constexpr const char* kModemList[] = {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyTX0"};

// Text fields of the block need not end in a NUL: read at most cap bytes.
std::string text_at(void* const* slice, int i, size_t cap) {
  const char* p = static_cast<const char*>(slice[i]);
  return std::string(p, strnlen(p, cap));
}
uint32_t word_at(void* const* slice, int i) { return rd_be32(static_cast<const uint8_t*>(slice[i]), 0); }

// The PIN never reaches a log: "AT+CPIN=1234" prints as "AT+CPIN=****".
std::string masked(const char* cmd) {
  std::string s = cmd ? cmd : "(null)";
  // The 8 added below is the length of "AT+CPIN=". Masking stops at the line end, so the log keeps
  // its shape.
  const size_t at = s.find("AT+CPIN=");
  if (at != std::string::npos)
    for (size_t i = at + 8; i < s.size() && s[i] != '\r' && s[i] != '\n'; ++i) s[i] = '*';
  return s;
}

int64_t left_ms(int64_t deadline) {
  // Clamped at 0 because poll takes a negative timeout as "wait for ever".
  const int64_t left = deadline - CLK_HostMonoMs();
  return left > 0 ? left : 0;
}

// Waits on the modem in host time: the budget is the modem's, which holds
// while a test pins the program's clock.
int wait_fd(int fd, short events, int64_t deadline) {
  struct pollfd p = {fd, events, 0};
  for (;;) {
    const int rc = poll(&p, 1, static_cast<int>(left_ms(deadline)));
    // The time left is worked out again after a signal, so interruptions do not stretch the
    // budget.
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

int open_modem(const char* path) { return ROOT_Open(path, O_RDWR | O_NOCTTY | O_NONBLOCK); }

void restore_line(int fd, const struct termios* saved) {
  if (tcsetattr(fd, TCSANOW, saved) != 0) COM_DBG("tcsetattr() error : %s\n", strerror(errno));
}

void log_pin_failure(int rc) {
  // Low 16 bits are the reason, the rest the tries: 0x20001 prints "2 times left".
  COM_DBG("PIN Auth failed%s - %d times left\n", (rc & 0xFFFF) == 2 ? "(SIM Locked)" : (rc & 0xFFFF) == 5 ? "(Unknown)" : "",
          rc >> 16);
}

}  // namespace

// Gives -1 only when the current settings cannot be read, and then *saved is not filled. Failing
// to apply the new ones is logged and still gives 0.
int DIAL_SetModemFd(int fd, speed_t speed, struct termios* saved) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    COM_DBG("tcgetattr() error : %s\n", strerror(errno));
    return -1;
  }
  if (saved) *saved = t;
  // Built from zero, so nothing of the earlier line settings, control characters included, carries
  // over.
  memset(&t, 0, sizeof t);
  // CLOCAL ignores the carrier line, since the modem must answer commands without a call; HUPCL
  // drops the modem lines at the last close.
  t.c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
  // ICRNL turns the modem's carriage returns into newlines, so replies reach the readers with
  // newline ends.
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  // ICANON makes read hand over whole lines. DIAL_IssuePromptCommand switches it off for the one
  // answer that ends no line.
  t.c_lflag = ICANON | ISIG;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcflush(fd, TCIFLUSH);
  if (tcsetattr(fd, TCSANOW, &t) != 0) COM_DBG("tcsetattr() error : %s\n", strerror(errno));
  return 0;
}

// Gives 0 when the command went out but nothing came back, so callers test for more than 0. A
// reply cut short by the deadline still counts with the bytes that came. reply is written only
// after the whole command has been sent.
int DIAL_IssueATCommand(int fd, const char* cmd, char* reply, int size) {
  if (fd < 0 || !cmd || !reply || size < 2) {
    COM_DBG("(fd, pCMD, pReply, max_len) = (%d, %s, %s, %d)\n", fd, masked(cmd).c_str(), reply ? "reply" : "(null)",
            size);
    return -1;
  }
  // One deadline covers sending, the short pause and reading.
  const int64_t deadline = CLK_HostMonoMs() + kAtBudgetMs;
  // Old input goes before the command: a modem that answers at once must
  // not have its answer thrown away.
  if (tcflush(fd, TCIFLUSH) != 0) COM_DBG("tcflush(TCIFLUSH) error : %s\n", strerror(errno));
  const size_t total = strlen(cmd);
  size_t sent = 0;
  while (sent < total) {
    if (wait_fd(fd, POLLOUT, deadline) <= 0) {
      COM_DBG("select() timeout : %s\n", strerror(errno));
      break;
    }
    const ssize_t n = write(fd, cmd + sent, total - sent);
    if (n < 0) {
      // The descriptor does not block, so a full output queue leads back to the wait, not to a
      // failure.
      if (errno == EAGAIN || errno == EINTR) continue;
      COM_DBG("write(%d, %d, %d) error : %s\n", fd, static_cast<int>(sent), static_cast<int>(total - sent),
              strerror(errno));
      break;
    }
    sent += static_cast<size_t>(n);
  }
  if (sent < total) {
    // Drops the unsent rest, so half a command cannot run into the next one.
    tcflush(fd, TCIOFLUSH);
    return -1;
  }
  poll(nullptr, 0, 100);  // the modem's moment to answer
  memset(reply, 0, static_cast<size_t>(size));
  std::string got;
  // One byte stays free; the clearing above makes it the closing NUL.
  const size_t cap = static_cast<size_t>(size) - 1;
  // Echoes and lines in between are gathered too; the last line decides whether the reply is
  // complete.
  while (got.size() < cap && !DIAL_ReplyDone(got.c_str())) {
    if (wait_fd(fd, POLLIN, deadline) <= 0) break;
    char piece[kReadPiece];
    const size_t want = std::min(sizeof piece, cap - got.size());
    const ssize_t n = read(fd, piece, want);
    if (n <= 0) break;
    got.append(piece, static_cast<size_t>(n));
  }
  memcpy(reply, got.data(), got.size());
  // Late input is dropped, so it is not taken for the answer to the next command.
  if (tcflush(fd, TCIOFLUSH) != 0) COM_DBG("tcflush(TCIOFLUSH) error : %s\n", strerror(errno));
  return static_cast<int>(got.size());
}

int DIAL_CheckDevice(const char* path, speed_t speed, const char* cmd) {
  const int fd = open_modem(path);
  if (fd < 0) return 0;
  struct termios saved;
  int ok = 0;
  if (DIAL_SetModemFd(fd, speed, &saved) == 0) {
    char reply[256];
    // "OK" may stand anywhere in the reply; silence or "ERROR" alone gives 0.
    ok = DIAL_IssueATCommand(fd, cmd, reply, sizeof reply) > 0 && strstr(reply, "OK") ? 1 : 0;
    restore_line(fd, &saved);
  }
  tcflush(fd, TCIOFLUSH);
  close(fd);
  return ok;
}

// Asks for the SIM's state first, so that a PIN is sent only when the SIM wants one: each wrong
// PIN uses up a try. The slice needs just the settings word and the PIN at its front, which is why
// the SMS slice fits here too.
int DIAL_CheckPIN(int fd, void* const* pin_slice) {
  char reply[512];
  if (DIAL_IssueATCommand(fd, "AT+CPIN?\r\n", reply, sizeof reply) <= 0) {
    COM_DBG("No response for DIAL_AT_CMD_CHECK_PIN - [%s]\n", reply);
    return 5;
  }
  switch (DIAL_PinReplyKind(reply)) {
    case 0: COM_DBG("No Pin\n"); return 0;
    case 1: break;
    default: COM_DBG("Unknown reply : %s", reply); return 5;
  }
  const std::string pin_text = text_at(pin_slice, 1, 16);
  const char* pin = pin_text.c_str();
  if (word_at(pin_slice, 0) & 0x2) {
    if (!DIAL_PinOk(pin)) {
      // Only digits go into the command line the modem reads.
      COM_DBG("the PIN holds other characters than digits: not sent\n");
    } else {
      char cmd[40];
      // At most 8 + 16 + 2 characters and the NUL, 27 bytes, so the 40 suffice.
      snprintf(cmd, sizeof cmd, "AT+CPIN=%s\r\n", pin);
      if (DIAL_IssueATCommand(fd, cmd, reply, sizeof reply) <= 0) {
        COM_DBG("DIAL_IssueATCommand() can't get output\n");
      } else if (strstr(reply, "OK")) {
        CLK_SleepMs(5000);  // the SIM settles before it takes commands
        return 0;
      } else {
        COM_DBG("Can't find DIAL_AT_CMD_RESPONSE_OK - [%s]\n", reply);
      }
    }
  } else {
    COM_DBG("PIN Auth disable but SIM PIN\n");
  }
  // Reached when the PIN was switched off, held other characters or was not accepted. The tries
  // left tell a refused PIN from a locked SIM.
  if (DIAL_IssueATCommand(fd, "AT^SPIC\r\n", reply, sizeof reply) <= 0) return 5;
  const int tries = DIAL_SpicTries(reply);
  if (tries < 0) return 5;
  COM_DBG("pRetry = %d\n", tries);
  // Three tries left give 0x30001; none left gives 2.
  return tries == 0 ? 2 : (tries << 16) | 1;
}

int DIAL_CheckOP(int fd) {
  char reply[512];
  if (DIAL_IssueATCommand(fd, "AT+COPS?\r\n", reply, sizeof reply) <= 0) return 5;
  int len = 0;
  // "+COPS: 0" shows one character and means no operator; with an operator the mode, format and
  // name follow and pass the limit of 3.
  if (!DIAL_CopsFound(reply, &len)) {
    if (len >= 0) COM_DBG("Seems NO OP Found! (i, len) = (%d, %d)\n", 0, len);
    COM_DBG("No valid OP found\n");
    return 3;
  }
  return 0;
}

int DIAL_IssuePromptCommand(int fd, const char* cmd, char* reply, int size) {
  // A line-wise read never sees the prompt, which ends no line.
  struct termios line;
  // The line is put back afterwards only if its settings could be read here.
  const bool have = tcgetattr(fd, &line) == 0;
  if (have) {
    struct termios raw = line;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    // With line mode off, one byte is enough for read to return, so the "> " arrives at once.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) COM_DBG("tcsetattr() error : %s\n", strerror(errno));
  }
  const int n = DIAL_IssueATCommand(fd, cmd, reply, size);
  if (have) restore_line(fd, &line);
  return n;
}

int DIAL_SendOutSMS(int fd, const char* number, const char* text) {
  char reply[512];
  char cmd[64];
  // SMS numbers reach this with at most 32 characters: 8 + 32 + 2 and the NUL stay below 64.
  snprintf(cmd, sizeof cmd, "AT+CMGS=%s\r\n", number);
  if (DIAL_IssuePromptCommand(fd, cmd, reply, sizeof reply) <= 0) return 5;
  // The text carries its own closing 0x1A, which tells the modem to send. The modem's answer to it
  // is logged and does not change the result.
  if (DIAL_IssueATCommand(fd, text, reply, sizeof reply) > 0) COM_DBG("Sent : %s", reply);
  return 0;
}

int DIAL_SendSMS(void* const* sms, int code) {
  // Example: a settings word of 0x0E has the PIN bit on and gives port 3.
  const int port = static_cast<int>((word_at(sms, 0) >> 2) & 0x7);
  char dev[32] = "";
  if (COM_GetSerialPort(port, dev) != 0) {
    COM_DBG("Can't get valid modem device\n");
    return 4;
  }
  // The number and the PIN become AT command lines: refused before anything
  // reaches the modem.
  const std::string number_text = text_at(sms, 2, 32);
  const char* number = number_text.c_str();
  if (!DIAL_SmsNumberOk(number)) {
    COM_DBG("the SMS number may hold only digits after a '+': not sent\n");
    return 5;
  }
  if ((word_at(sms, 0) & 0x2) && !DIAL_PinOk(text_at(sms, 1, 16).c_str())) {
    COM_DBG("the PIN may hold only digits: not sent\n");
    return 5;
  }
  const int fd = open_modem(dev);
  if (fd < 0) {
    COM_DBG("open(%s) failed : %s\n", dev, strerror(errno));
    return 4;
  }
  struct termios saved;
  DIAL_SetModemFd(fd, B57600, &saved);
  char reply[512];
  DIAL_IssueATCommand(fd, "AT\r\n", reply, sizeof reply);
  // Text mode lets AT+CMGS take a phone number and plain text.
  DIAL_IssueATCommand(fd, "AT+CMGF=1\r\n", reply, sizeof reply);
  int rc = DIAL_CheckPIN(fd, sms);
  if (rc != 0) {
    log_pin_failure(rc);
  } else if ((rc = DIAL_CheckOP(fd)) == 0) {
    const std::string name_text = text_at(sms, 3, 16);
    const char* name = name_text.c_str();
    char text[256];
    // Two names of at most 16 bytes and the sentence stay below 256, so the closing 0x1A is not
    // cut off; without it the modem would go on waiting for text.
    if (code == kDialCmdAlarmSms)
      snprintf(text, sizeof text,
               "An event was triggered on %s. Please check your %s to confirm the event and take appropriate "
               "actions.\x1a",
               name, name);
    else
      snprintf(text, sizeof text, "Test Message from %s.\x1a", name);
    rc = DIAL_SendOutSMS(fd, number, text);
  }
  restore_line(fd, &saved);
  close(fd);
  return rc;
}

int DIAL_FindModem(int port, char* out) {
  // The configured port goes first; the USB modem is probed only when that port has no device. out
  // must hold 32 bytes.
  if (COM_GetSerialPort(port, out) == 0) {
    COM_DBG("use [%s]\n", out);
    return 0;
  }
  COM_DBG("[%d] No modem found. Try USB Modem!!\n", port);
  if (!DIAL_CheckDevice(kUsbModem, B57600, "AT\r\n")) {
    COM_DBG("No USB modem found!\n");
    return -1;
  }
  COM_DBG("use /dev/ttyACM0 modem\n");
  snprintf(out, 32, "%s", kUsbModem);
  return 0;
}

int DIAL_GetModem(char* path) {
  for (const char* dev : kModemList) {
    // Picks a modem that answers and resets but refuses SMS text mode; DIAL_GetSMSModem takes the
    // first that accepts it. Each check opens the device anew and has its own budget.
    if (DIAL_CheckDevice(dev, B57600, "AT\r\n") && DIAL_CheckDevice(dev, B57600, "ATZ\r\n") &&
        !DIAL_CheckDevice(dev, B57600, "AT+CMGF=1\r\n")) {
      COM_DBG("Using %s\n", dev);
      snprintf(path, 32, "%s", dev);
      return 0;
    }
  }
  return -1;
}

int DIAL_GetSMSModem(char* path) {
  for (const char* dev : kModemList) {
    if (DIAL_CheckDevice(dev, B57600, "AT+CMGF=1\r\n")) {
      snprintf(path, 32, "%s", dev);
      return 0;
    }
  }
  return -1;
}
