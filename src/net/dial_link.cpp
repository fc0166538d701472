// The links: mgetty answering calls, pppd dialling out over chat.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/process_runner.h"
#include "common/system_facts.h"
#include "hal/root_path.h"
#include "net/dial.h"
#include "net/dial_link.h"
#include "net/ip_query.h"

// Prepares and runs the two kinds of dial-up link. Both paths find a modem, have the secrets files
// rewritten, write the texts their child reads and then start it: mgetty for calls coming in, pppd
// for calls going out. The files must be in place before the child starts. Settings are read
// through the slice's pointers at the moment of use, so a change made during a redial series is
// seen by the next read. Dial-out and mobile internet share one path, and a non-null PIN slice
// selects the mobile form.
int g_dial_probe = 0;

namespace {

constexpr const char* kChatScript = "/var/chat_script";
constexpr const char* kLoginTable = "/etc/mgetty+sendfax/login.config";
constexpr const char* kPppResolv = "/etc/ppp/resolv.conf";

// Slice entries (dial-out and mobile internet alike).
enum { kFlags, kPort, kUser, kPassword, kNumber, kAddrMode, kLocal, kMask, kGateway, kDns, kIdle, kMax, kCount,
       // The order follows entries 8-21 and 29-42 of the settings: kInterval is 13, and 8 + 13 =
       // 21.
       kInterval };

const char* text_at(void* const* s, int i) { return static_cast<const char*>(s[i]); }
uint8_t byte_at(void* const* s, int i) { return *static_cast<const uint8_t*>(s[i]); }
uint16_t u16_at(void* const* s, int i) { return rd_be16(static_cast<const uint8_t*>(s[i]), 0); }
uint32_t u32_at(void* const* s, int i) { return rd_be32(static_cast<const uint8_t*>(s[i]), 0); }

// The first octet sits in the least significant byte.
std::string dotted(uint32_t w) {
  char b[16];
  snprintf(b, sizeof b, "%u.%u.%u.%u", w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF, w >> 24);
  return b;
}

// A field filled to its full width has no NUL, so the read stops at cap.
std::string bounded(const char* s, size_t cap) { return std::string(s, strnlen(s, cap)); }

}  // namespace

std::string DIAL_LoginTable(void* const* e) {
  // mgetty takes the first line that matches: callers that open with PPP get pppd, and the "*"
  // line, which must stay last, sends the others to a login.
  std::string t = "/AutoPPP/ - a_ppp /usr/sbin/pppd debug nodetach lock name DialIn auth +chap +pap " +
                  dotted(u32_at(e, 4)) + ":" + dotted(u32_at(e, 5));
  // The settings hold minutes and pppd takes seconds: 10 becomes "idle 600". Zero leaves the
  // option out, which means no limit.
  if (const int idle = u16_at(e, 6)) t += " idle " + std::to_string(idle * 60);
  if (const int max = u16_at(e, 7)) t += " maxconnect " + std::to_string(max * 60);
  return t + "\n* - - /bin/login @";
}

std::string DIAL_ChatScript(const char* number) {
  // chat reads pairs of expect and send. The 5-second limit covers the steps before dialling and
  // the 50-second one the wait for CONNECT. The number sits inside single quotes, so a quote in it
  // would end the word early.
  return std::string("/usr/sbin/chat -v -s TIMEOUT 5 ABORT 'NO CARRIER' ABORT 'BUSY' ABORT 'NO DIALTONE' ABORT "
                     "'NO ANSWER' '' '' '' 'ATDT") +
         number + "' TIMEOUT 50 CONNECT ''";
}

std::vector<std::string> DIAL_PppdArgs(void* const* s, bool mobile, const char* dev) {
  // The user is one argument whatever it holds: a blank must not add pppd
  // options.
  std::string user = bounded(text_at(s, kUser), 32);
  // "foo" is the name DIAL_SortPasswdFile writes with an empty password when no mobile user is
  // set; the two must agree.
  if (mobile && user.empty()) user = "foo";
  // The remotename must equal the server column of the secrets files, or pppd finds no password.
  // With nodetach pppd stays the direct child, so its pid and exit status belong to the link.
  std::vector<std::string> a = {"/usr/sbin/pppd", "debug", "lock", "nodetach", "defaultroute", "crtscts", "modem",
                                dev, "57600", "remotename", mobile ? "MobileInternet" : "DialOut", "user", user};
  if (mobile) a.push_back("noauth");
  // Otherwise the unit's own address is given with nothing after the colon, which leaves the far
  // address to the peer.
  if (byte_at(s, kAddrMode) == 1) a.push_back("usepeerdns");
  else a.push_back(dotted(u32_at(s, kLocal)) + ":");
  if (const int idle = u16_at(s, kIdle)) a.insert(a.end(), {"idle", std::to_string(idle * 60)});
  if (const int max = u16_at(s, kMax)) a.insert(a.end(), {"maxconnect", std::to_string(max * 60)});
  a.insert(a.end(), {"connect", kChatScript});
  return a;
}

namespace {

int run_argv(const std::vector<std::string>& args, int* child) {
  // The pointers lead into args, which must stay unchanged until the call returns; the null marks
  // the end.
  std::vector<const char*> argv;
  for (const std::string& w : args) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  return COM_SystemArgv(argv.data(), child);
}

// The mobile modem: reset, PIN, set-up command. true when it may dial.
bool prepare_mobile(const char* dev, void* const* pin) {
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the modem from
  // becoming the controlling terminal.
  const int fd = ROOT_Open(dev, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    COM_DBG("open(%s) failed : %s\n", dev, strerror(errno));
    return false;
  }
  struct termios saved;
  DIAL_SetModemFd(fd, B57600, &saved);
  char reply[512];
  if (DIAL_IssueATCommand(fd, "ATZ\r\n", reply, sizeof reply) > 0) COM_DBG("%s", reply);
  const int rc = DIAL_CheckPIN(fd, pin);
  if (rc == 0) {
    COM_DBG("Check PIN OK\n");
    const std::string setup = bounded(text_at(pin, 2), 32);
    // Sent after ATZ, since a reset would undo it, and after the PIN has been accepted.
    if (!setup.empty() && DIAL_IssueATCommand(fd, (setup + "\r\n").c_str(), reply, sizeof reply) > 0)
      COM_DBG("%s", reply);
  } else {
    COM_DBG("PIN Auth failed%s - %d times left\n",
            (rc & 0xFFFF) == 2 ? "(SIM Locked)" : (rc & 0xFFFF) == 5 ? "(Unknown)" : "", rc >> 16);
  }
  if (tcsetattr(fd, TCSANOW, &saved) != 0) COM_DBG("tcsetattr() error : %s\n", strerror(errno));
  close(fd);
  return rc == 0;
}

}  // namespace

int DIAL_DialIn(void* const* e, int* child) {
  char dev[32] = "";
  // The port byte is signed: 0xFF asks for port -1.
  if (COM_GetSerialPort(static_cast<int8_t>(byte_at(e, 1)), dev) != 0) {
    COM_DBG("[%d] No modem found. Try USB Modem!!\n", static_cast<int8_t>(byte_at(e, 1)));
    g_dial_probe = 1;
    const int found = DIAL_CheckDevice("/dev/ttyACM0", B57600, "AT\r\n");
    g_dial_probe = 0;
    if (!found) {
      COM_DBG("No USB modem found!\n");
      return -2;
    }
    COM_DBG("use /dev/ttyACM0 modem\n");
    snprintf(dev, sizeof dev, "%s", "/dev/ttyACM0");
  }
  if (DIAL_SortPasswdFile(0) != 0) {
    COM_DBG("DIAL_SortPasswdFile() failed\n");
    return -1;
  }
  const std::string table = DIAL_LoginTable(e);
  COM_DBG("option_str = [%s]\n", table.c_str());
  COM_Mkdir("/etc/mgetty+sendfax", 0755);
  if (COM_AtomicWriteFile(kLoginTable, table.data(), table.size(), 0600) != 0)
    COM_DBG("open(%s) error : %s", kLoginTable, strerror(errno));
  // -D limits mgetty to data calls, and -x0 sets its lowest log level.
  const std::vector<std::string> cmd = {"/usr/sbin/mgetty", "-D", "-x0", dev};
  COM_DBG("dial_in_cmd=/usr/sbin/mgetty -D -x0 %s\n", dev);
  return run_argv(cmd, child);
}

int DIAL_DialOut(void* const* s, void* const* pin, int* child) {
  char dev[32] = "";
  if (DIAL_FindModem(static_cast<int8_t>(byte_at(s, kPort)), dev) != 0) return -1;
  const std::string number = bounded(text_at(s, kNumber), 32);
  if (!DIAL_DialStringOk(number.c_str())) {
    COM_DBG("the number may hold only digits and *#+,PTW: no dial\n");
    return -1;
  }
  // The PIN is checked only while its bit is on. A refusal here comes before any file is written
  // or the modem is touched.
  if (pin && (u32_at(pin, 0) & 0x2) && !DIAL_PinOk(bounded(text_at(pin, 1), 16).c_str())) {
    COM_DBG("the PIN may hold only digits: no dial\n");
    return -1;
  }
  if (DIAL_SortPasswdFile(0) != 0) {
    COM_DBG("DIAL_SortPasswdFile() failed\n");
    return -1;
  }
  const std::string chat = DIAL_ChatScript(number.c_str());
  // The script needs its execute bit because pppd runs it as the connect command.
  if (COM_AtomicWriteFile(kChatScript, chat.data(), chat.size(), 0500) != 0) {
    COM_DBG("open(%s) failed : %s\n", kChatScript, strerror(errno));
    return -1;
  }
  COM_DBG("chat_script - [%s]\n", chat.c_str());
  const bool may_dial = !pin || prepare_mobile(dev, pin);
  const std::vector<std::string> args = DIAL_PppdArgs(s, pin != nullptr, dev);
  if (byte_at(s, kAddrMode) != 1) {
    const std::string ns = "nameserver " + dotted(u32_at(s, kDns));
    COM_Mkdir("/etc/ppp", 0755);
    if (COM_AtomicWriteFile(kPppResolv, ns.data(), ns.size(), 0600) != 0) {
      COM_DBG("open(%s) fail - %s\n", kPppResolv, strerror(errno));
      return -1;
    }
    COM_DBG("[%s] saved...\n", kPppResolv);
  }
  std::string line;
  for (const std::string& w : args) line += (line.empty() ? "" : " ") + w;
  COM_DBG("dial_out_cmd = [%s]\n", line.c_str());

  // Stays 1 when pppd is not started, because the modem was not ready or the link is switched off.
  int status = 1;
  if (may_dial && (byte_at(s, kFlags) & 1)) {
    const int count = u16_at(s, kCount);
    // With a count of 2 pppd runs up to three times: n goes 0, 1, 2 and the loop ends when it
    // reaches 3. There is no pause after the last run.
    for (int n = 0;;) {
      status = run_argv(args, child);
      COM_DBG("-----status = %d -----\n", status);
      // pppd exits with 12 for the idle limit and 13 for the time limit; a wait status holds the
      // exit code one byte up, so 12 << 8 is 0xC00.
      if (status == 0xC00 || status == 0xD00) {  // the idle or connection-time limit ended it
        COM_DBG("--connect finish--\n");
        break;
      }
      if (n != count) CLK_SleepMs(static_cast<int64_t>(u16_at(s, kInterval)) * 1000);
      ++n;
      // The flag is read again here, so switching the link off ends the series after the pause.
      if (n > count || !(byte_at(s, kFlags) & 1)) break;
      COM_DBG("----redial [%d/%d] times----\n", n, count);
    }
  }
  DIAL_SetDialOutUnit(-1);
  return status;
}
