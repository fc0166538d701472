// Dial-up: the modem's AT talk against a simulated GSM modem on a
// pseudo-terminal, SMS through the module's worker, and the dial-out and
// dial-in programs as the stand-in board journals them.
#include "net/dial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/runner_policy.h"
#include "hal/root_path.h"
#include "net/dial_link.h"
#include "net/ip_query.h"
#include "netns_util.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

const std::string kModem = std::string(DVR_SOURCE_DIR) + "/tests/net/fixtures/at_modem.py";

TEST(DialRules, WhatMayReachTheModem) {
  // A dial string is judged by its characters alone, so "++1" passes. An SMS number takes a plus
  // only in front, and a PIN takes digits only. The quote matters most: the number is written
  // between single quotes in the chat script, where a quote of its own would end the word early.
  struct Case {
    const char* text;
    bool dial, sms, pin;
  } cases[] = {
      {"*99***1#", true, false, false}, {"0123,456W7", true, false, false},
      {"+4412345", true, true, false},  {"1234", true, true, true},
      {"123;reboot", false, false, false}, {"1'2", false, false, false},
      {"12a", false, false, false},     {"", false, false, false},
      {"++1", true, false, false},     {"1 2", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DIAL_DialStringOk(c.text), c.dial) << c.text;
    EXPECT_EQ(DIAL_SmsNumberOk(c.text), c.sms) << c.text;
    EXPECT_EQ(DIAL_PinOk(c.text), c.pin) << c.text;
  }
}

// The replies are written as they look after the terminal has turned each carriage return into a
// line feed, hence the doubled line ends.
TEST(DialRules, ReplyReaders) {
  EXPECT_EQ(DIAL_PinReplyKind("\n+CPIN: READY\n\nOK\n"), 0);
  EXPECT_EQ(DIAL_PinReplyKind("\n+CPIN: SIM PIN\n\nOK\n"), 1);
  EXPECT_EQ(DIAL_PinReplyKind("\n+CPIN: SIM PUK\n"), -1);
  EXPECT_EQ(DIAL_SpicTries("\n^SPIC: 3\n\nOK\n"), 3);
  EXPECT_EQ(DIAL_SpicTries("^SPIC: 12x"), 12);
  // A reply with the right name but no digits counts as 0 tries, while one without the name gives
  // -1. Digits are read up to the first other character.
  EXPECT_EQ(DIAL_SpicTries("^SPIC: "), 0);
  EXPECT_EQ(DIAL_SpicTries("OK"), -1);
  int len = 0;
  EXPECT_EQ(DIAL_CopsFound("\n+COPS: 0\n\nOK\n", &len), 0);
  // The length is that of the text after "+COPS: ": 1 for a lone "0", which means no operator, and
  // -1 when the reply has no such line.
  EXPECT_EQ(len, 1);
  EXPECT_EQ(DIAL_CopsFound("\n+COPS: 0,0,\"Net\",2\n\nOK\n", &len), 1);
  EXPECT_EQ(DIAL_CopsFound("\nOK\n", &len), 0);
  EXPECT_EQ(len, -1);
  // A reply is complete when its last line is a whole final result with its line end, or when the
  // prompt stands there. "OK" without a line end may still be arriving, and "NOT OK" is not a
  // result line.
  const struct {
    const char* reply;
    bool done;
  } last_words[] = {
      {"\n\nOK\n", true},        {"\n+CPIN: READY\n\nOK\n", true}, {"\nERROR\n", true},
      {"\n+CMS ERROR: 500\n", true}, {"\n\n> ", true},            {"\n\n", false},
      {"\n+CPIN: READY\n", false},  {"\nOK", false},                {"", false},
      {"\n\nNOT OK\n", false},
  };
  for (const auto& w : last_words) EXPECT_EQ(DIAL_ReplyDone(w.reply), w.done) << testutil::Hex(w.reply, strlen(w.reply));
}

// The modem asks for the SMS text with "> " and no line end: the command
// that waits for it reads the prompt, and the line is line-wise again after.
TEST(DialRules, PromptCommandReadsThePrompt) {
  // The master end plays the modem, and the slave end is the port the module talks to.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
  struct termios saved;
  ASSERT_EQ(DIAL_SetModemFd(slave, B57600, &saved), 0);
  std::thread modem([master] {
    char cmd[64];
    // The prompt is written only after the command has arrived, as a modem would do.
    if (read(master, cmd, sizeof cmd) > 0) (void)!write(master, "\r\n> ", 4);
  });
  char reply[512];
  const int n = DIAL_IssuePromptCommand(slave, "AT+CMGS=+4412345\r\n", reply, sizeof reply);
  // Joined before the next ASSERT: leaving the test with a joinable thread would terminate the
  // whole program.
  modem.join();
  // The carriage return comes back as a line feed, so four bytes were sent and four are read.
  EXPECT_EQ(std::string(reply, n > 0 ? n : 0), "\n\n> ");
  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON);
  close(master);
  close(slave);
}

// pCfg is shared by the whole program, so each test changes its raw bytes freely and gets them
// restored at the end. cfg_ is filled once in SetUp, yet later changes to the raw bytes are
// expected to take effect. The tests use its entries by offset: 0 for dial-in, 8 for dial-out, 25
// for SMS, and 29 with 43 for mobile internet.
class dial : public ::testing::Test {
 protected:
  void SetUp() override {
    memcpy(saved_, pCfg->raw, sizeof saved_);
    // The simulated modem places its terminal in this folder under the name of the serial port.
    mkdir((root_.path() + "/dev").c_str(), 0755);
    DIAL_FillCfg(&cfg_, pCfg->raw);
    DIAL_SetDialOutUnit(-1);
  }
  void TearDown() override {
    // A test that stopped early leaves no program held and no sleeper on a
    // pinned clock.
    RUN_HoldReleaseAll(SIGKILL);
    if (CLK_IsFake()) CLK_FakeDisable();
    // The module is shut down before the configuration it works from is put back.
    if (created_) DIAL_Destory();
    memcpy(pCfg->raw, saved_, sizeof saved_);
  }
  uint8_t* R() { return pCfg->raw; }
  // The whole field is cleared first so that no tail of a longer old value remains. A value that
  // fills the field has no terminator.
  void Text(size_t off, size_t cap, const char* value) {
    memset(R() + off, 0, cap);
    memcpy(R() + off, value, strnlen(value, cap));
  }
  std::string Read(const std::string& board_path) { return testutil::ReadFile(root_.path() + board_path); }
  // Gives 0 for a file that does not exist, which a test can use to show that nothing was written.
  mode_t Mode(const std::string& board_path) {
    struct stat st {};
    return stat((root_.path() + board_path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Lines are added and never replaced, so a test that sets the same name twice counts on the
  // later line being used.
  void Setting(const std::string& line) {
    ASSERT_TRUE(testutil::WriteFile(root_.path() + "/board/settings", Read("/board/settings") + line + "\n"));
    SIM_ReloadSettings();
  }
  // Journal lines since the test began that start with prefix.
  std::vector<std::string> Runs(const std::string& prefix = "run ") {
    std::vector<std::string> out;
    const std::vector<std::string> all = SIM_JournalLines();
    // A test can move seen_ forward to leave out what it has already checked.
    for (size_t i = seen_; i < all.size(); ++i)
      if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i]);
    return out;
  }
  // The modem on port 1 ("/dev/ttyS2"); what it was sent, line by line.
  void StartModem(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"python3", kModem, root_.path() + "/dev/ttyS2", log_};
    argv.insert(argv.end(), args.begin(), args.end());
    modem_ = std::make_unique<testutil::Peer>(argv, true);
    // The modem reports "ready" on its output, so the port can be opened as soon as this returns.
    ASSERT_EQ(modem_->line(), "ready");
  }
  std::string ModemLog() { return testutil::ReadFile(log_); }
  // Returns the failed descriptor unchanged, and each caller checks it before use.
  int OpenModem(struct termios* saved) {
    const int fd = ROOT_Open("/dev/ttyS2", O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) DIAL_SetModemFd(fd, B57600, saved);
    return fd;
  }
  void Create() {
    ASSERT_EQ(DIAL_Create(&cfg_), 0);
    // Tells TearDown that there is a module to destroy; tests that call the functions directly
    // never set it.
    created_ = true;
  }
  // The SMS slice: port 1, optionally the PIN on.
  void Sms(const char* number, bool pin_on = false, const char* pin = "") {
    // Bit 0 switches the service on and the port number starts at bit 2, so port 1 gives the value
    // 5. The same word without port bits is used elsewhere as "no port".
    wr_be32(R(), kCfgDialOut, 1u | (1u << 2) | (pin_on ? kDialOutPin : 0));
    Text(kCfgSmsNumber, kCfgSmsNumberSize, number);
    Text(kCfgSmsPin, kCfgSmsPinSize, pin);
    Text(kCfgUnitName, kCfgUnitNameLen, "Gate7");
  }
  // Dial-out on port 1, enabled.
  void DialOut(const char* user, const char* number) {
    R()[kCfgDialConnect] = 1;
    R()[kCfgDialPort] = 1;
    Text(kCfgDialOutUser, 32, user);
    Text(kCfgPhoneNumber, 32, number);
    R()[kCfgDialOutDhcp] = 0;
    // The lowest byte of the word is the first number of the address: 0x0A, 0, 0, 0x02.
    wr_be32(R(), kCfgDialOutIp, 0x0200000A);       // 10.0.0.2
    wr_be32(R(), kCfgDialOutIp + 12, 0x04040808);  // 8.8.4.4
    // Minutes: 5 becomes "idle 300" on the command line. A maximum of 0 adds no limit at all.
    wr_be16(R(), kCfgDialOutIdle, 5);
    wr_be16(R(), kCfgDialOutMax, 0);
    // The number of redials, followed by the pause between them in seconds.
    wr_be16(R(), kCfgDialOutCount1, 0);
    wr_be16(R(), kCfgDialOutCount2, 30);
  }

  testutil::TempRoot root_;
  uint8_t saved_[kDVRConfigSize];
  DialCfg cfg_;
  bool created_ = false;
  // Read when the fixture is built, so journal lines of earlier tests are left out. root_ is
  // declared first because this member and log_ depend on it.
  size_t seen_ = SIM_JournalLines().size();
  std::string log_ = root_.path() + "/modem.log";
  std::unique_ptr<testutil::Peer> modem_;
};

TEST_F(dial, PinChecksAgainstTheModem) {
  // The result holds a code in the low half and the remaining tries above it: 3 << 16 | 1 means
  // that a PIN is needed and three tries are left. With no tries left the code is 2. In the last
  // case the PIN 1234 is sent to a modem that wants 4321.
  struct Case {
    std::vector<std::string> modem;
    bool pin_on;
    int want;
  } cases[] = {
      {{"--cpin", "READY"}, false, 0},
      {{"--cpin", "SIMPIN", "--spic", "3"}, false, 3 << 16 | 1},
      {{"--cpin", "SIMPIN", "--spic", "0"}, false, 2},
      {{"--cpin", "SIMPIN", "--pin", "4321", "--spic", "2"}, true, 2 << 16 | 1},  // our PIN is refused
  };
  Text(kCfgSmsPin, kCfgSmsPinSize, "1234");
  for (const Case& c : cases) {
    StartModem(c.modem);
    wr_be32(R(), kCfgDialOut, c.pin_on ? kDialOutPin : 0);
    struct termios saved;
    const int fd = OpenModem(&saved);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DIAL_CheckPIN(fd, cfg_.entry + 25), c.want) << c.modem[1];
    close(fd);
    // Ended before the next case, because each modem uses the same port name and log.
    modem_.reset();
  }
}

TEST_F(dial, RightPinWaitsFiveSecondsOfClock) {
  StartModem({"--cpin", "SIMPIN", "--pin", "1234"});
  Sms("12345", true, "1234");
  CLK_FakeEnable(CLK_Now(CLOCK_REALTIME));
  // Each sleep moves the clock forward at once, so the five seconds can be measured without being
  // waited for.
  CLK_FakeAutoAdvance(true);
  const int64_t t0 = CLK_MonoMs();
  struct termios saved;
  const int fd = OpenModem(&saved);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(DIAL_CheckPIN(fd, cfg_.entry + 25), 0);
  EXPECT_GE(CLK_MonoMs() - t0, 5000);
  // The log proves that the PIN was really sent, and the result did not come from a modem that was
  // ready anyway.
  EXPECT_NE(ModemLog().find("AT+CPIN=1234\n"), std::string::npos);
  close(fd);
}

TEST_F(dial, SilenceAndNoOperator) {
  StartModem({"--cops", "0"});
  struct termios saved;
  int fd = OpenModem(&saved);
  ASSERT_GE(fd, 0);
  // 3 is the code for a modem without an operator, and 5 below for one that never answers.
  EXPECT_EQ(DIAL_CheckOP(fd), 3);
  close(fd);
  modem_.reset();
  StartModem({"--silent"});
  fd = OpenModem(&saved);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(DIAL_CheckPIN(fd, cfg_.entry + 25), 5);
  close(fd);
}

TEST_F(dial, ReplyLongerThanTheBufferKeepsItsHead) {
  StartModem({"--cops", std::string(300, 'x')});
  struct termios saved;
  const int fd = OpenModem(&saved);
  ASSERT_GE(fd, 0);
  char reply[64];
  // Filled with another character, so a zero in the last place can only have been written by the
  // call. Of the long reply 63 characters are kept, and the 64th byte ends the text.
  memset(reply, 'Z', sizeof reply);
  EXPECT_EQ(DIAL_IssueATCommand(fd, "AT+COPS?\r\n", reply, sizeof reply), 63);
  EXPECT_EQ(reply[63], '\0');
  EXPECT_NE(std::string(reply).find("+COPS: xxx"), std::string::npos);
  close(fd);
}

TEST_F(dial, TestAndAlarmSmsThroughTheWorker) {
  StartModem();
  Sms("+4412345");
  Create();
  EXPECT_EQ(DIAL_GetSMSResult(), 0);
  ASSERT_EQ(DIAL_Execute(kDialCmdTestSms, nullptr), 0);
  // The result is 0 before the first message as well as after a good one. Waiting for -1, the
  // value while the worker is busy, keeps the old 0 from being taken for the new outcome.
  EXPECT_TRUE(testutil::WaitUntil([] { return DIAL_GetSMSResult() == -1; }));
  EXPECT_TRUE(testutil::WaitUntil([] { return DIAL_GetSMSResult() != -1; }));
  EXPECT_EQ(DIAL_GetSMSResult(), 0);
  ASSERT_EQ(DIAL_Execute(kDialCmdAlarmSms, nullptr), 0);
  EXPECT_TRUE(testutil::WaitUntil([this] { return ModemLog().find("SMS An event") != std::string::npos; }));
  EXPECT_TRUE(testutil::WaitUntil([] { return DIAL_GetSMSResult() == 0; }));
  const std::string log = ModemLog();
  // Text mode is set first, then the PIN and the operator are checked, and only then is the number
  // sent.
  EXPECT_NE(log.find("AT+CMGF=1\nAT+CPIN?\nAT+COPS?\nAT+CMGS=+4412345\nSMS Test Message from Gate7.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("SMS An event was triggered on Gate7. Please check your Gate7 to confirm the event and take "
                     "appropriate actions.\n"),
            std::string::npos)
      << log;
}

TEST_F(dial, SmsRefusalsSendNothing) {
  StartModem();
  struct Case {
    const char *number, *pin;
    bool pin_on;
    int want;
  } cases[] = {
      {"123;reboot", "", false, 5},
      {"1'2", "", false, 5},
      {"12345", "12a", true, 5},
  };
  for (const Case& c : cases) {
    Sms(c.number, c.pin_on, c.pin);
    // A bad number and a bad PIN give the same code. The empty modem log checked below shows that
    // the refusal comes before the first command.
    EXPECT_EQ(DIAL_SendSMS(cfg_.entry + 25, kDialCmdTestSms), c.want) << c.number;
  }
  wr_be32(R(), kCfgDialOut, 1);  // no port
  // Without a port the code is 4, again with nothing sent.
  EXPECT_EQ(DIAL_SendSMS(cfg_.entry + 25, kDialCmdTestSms), 4);
  EXPECT_EQ(ModemLog(), "");
  EXPECT_EQ(Runs(), std::vector<std::string>{});
}

TEST_F(dial, DialOutProgramsAndFiles) {
  // A user name with spaces: if it were split, "plugin" would become an option of its own for
  // pppd.
  DialOut("a plugin evil.so", "0123456");
  Setting("answer.pppd = 12");
  DIAL_SetDialOutUnit(0);
  EXPECT_EQ(DIAL_DialOut(cfg_.entry + 8, nullptr, nullptr), 0xC00);
  EXPECT_EQ(Runs(), std::vector<std::string>{
                        "run /usr/sbin/pppd debug lock nodetach defaultroute crtscts modem /dev/ttyS2 57600 "
                        "remotename DialOut user a plugin evil.so 10.0.0.2: idle 300 connect /var/chat_script"});
  // The journal joins the words with spaces and cannot show where an argument ends, so the
  // argument list itself is checked.
  const std::vector<std::string> args = DIAL_PppdArgs(cfg_.entry + 8, false, "/dev/ttyS2");
  EXPECT_EQ(std::count(args.begin(), args.end(), "a plugin evil.so"), 1) << "the user stays one argument";
  EXPECT_EQ(std::count(args.begin(), args.end(), "plugin"), 0);
  EXPECT_EQ(Read("/var/chat_script"),
            "/usr/sbin/chat -v -s TIMEOUT 5 ABORT 'NO CARRIER' ABORT 'BUSY' ABORT 'NO DIALTONE' ABORT 'NO ANSWER' "
            "'' '' '' 'ATDT0123456' TIMEOUT 50 CONNECT ''");
  EXPECT_EQ(Mode("/var/chat_script"), 0500u);
  EXPECT_EQ(Read("/etc/ppp/resolv.conf"), "nameserver 8.8.4.4");
  EXPECT_EQ(Mode("/etc/ppp/resolv.conf"), 0600u);
  // The unit set to 0 before the call is back at -1 once the connection has ended.
  EXPECT_EQ(DIAL_GetDialOutUnit(), -1);
}

TEST_F(dial, RedialCountAndLimits) {
  CLK_FakeEnable(CLK_Now(CLOCK_REALTIME));
  CLK_FakeAutoAdvance(true);
  DialOut("user", "0123456");
  // Two redials after the first call make three runs. Each run has its own exit code, which shows
  // that the last one is returned.
  wr_be16(R(), kCfgDialOutCount1, 2);
  Setting("answer.pppd.1 = 1\nanswer.pppd.2 = 2\nanswer.pppd.3 = 3");
  const int64_t t0 = CLK_MonoMs();
  EXPECT_EQ(DIAL_DialOut(cfg_.entry + 8, nullptr, nullptr), 3 << 8) << "the third status";
  EXPECT_EQ(Runs().size(), 3u);
  // No pause follows the last run. The equality can be exact because only the faked sleeps move
  // the clock.
  EXPECT_EQ(CLK_MonoMs() - t0, 60000) << "two 30-s pauses";

  // The second half counts its own runs only.
  seen_ = SIM_JournalLines().size();
  Setting("answer.pppd.1 = 13\nanswer.pppd.2 = 1");
  // Two redials would still be allowed, but exit code 13 stops the loop after one run.
  EXPECT_EQ(DIAL_DialOut(cfg_.entry + 8, nullptr, nullptr), 13 << 8) << "the connection-time limit ends it";
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(dial, RefusedNumberDialsNothing) {
  for (const char* number : {"123;reboot", "1'2"}) {
    DialOut("user", number);
    EXPECT_EQ(DIAL_DialOut(cfg_.entry + 8, nullptr, nullptr), -1) << number;
  }
  EXPECT_EQ(Runs(), std::vector<std::string>{});
  // The mode 0 means that no script was written, so the number is refused before any file is made.
  EXPECT_EQ(Mode("/var/chat_script"), 0u);
}

TEST_F(dial, MobileInternetWithEmptyUser) {
  StartModem();
  R()[kCfgMobileSelected] = 1;
  R()[kCfgMobilePort] = 1;
  R()[kCfgMobileDhcp] = 1;
  Text(kCfgMobileUser, 32, "");
  Text(kCfgDialNumber, 32, "*99***1#");
  Text(kCfgModemInit, 32, "AT+CGDCONT=1,\"IP\",\"INTERNET\"");
  wr_be16(R(), kCfgMobileIdle, 0);
  // Two minutes give "maxconnect 120", while the idle time of 0 adds no option.
  wr_be16(R(), kCfgMobileMax, 2);
  Setting("answer.pppd = 12");
  // The empty user name is replaced by "foo", on the command line and in the secrets file alike.
  // With DHCP on, the name servers come from the peer and no local address is passed.
  EXPECT_EQ(DIAL_DialOut(cfg_.entry + 29, cfg_.entry + 43, nullptr), 0xC00);
  EXPECT_EQ(Runs(), std::vector<std::string>{
                        "run /usr/sbin/pppd debug lock nodetach defaultroute crtscts modem /dev/ttyS2 57600 "
                        "remotename MobileInternet user foo noauth usepeerdns maxconnect 120 connect "
                        "/var/chat_script"});
  // The init string goes to the modem after the reset and the PIN check.
  EXPECT_NE(ModemLog().find("ATZ\nAT+CPIN?\nAT+CGDCONT=1,\"IP\",\"INTERNET\"\n"), std::string::npos) << ModemLog();
  EXPECT_NE(Read("/etc/ppp/pap-secrets").find("'foo'    MobileInternet     ''      *\n"), std::string::npos);
}

TEST_F(dial, MobileStartEndsTheDialInFirst) {
  StartModem();
  R()[kCfgDialInService] = 1;
  R()[kCfgDialPort] = 1;
  R()[kCfgMobileSelected] = 1;
  R()[kCfgMobilePort] = 1;
  R()[kCfgMobileDhcp] = 1;
  Text(kCfgDialNumber, 32, "*99***1#");
  Setting("answer.mgetty.hold = 1");  // mgetty answers calls until it is signalled
  Setting("answer.pppd = 12");
  // Pinned without automatic advance, so the pause before the dial lasts until the test moves the
  // clock.
  CLK_FakeEnable(CLK_Now(CLOCK_REALTIME));
  Create();
  // mgetty runs once the module holds its pid.
  ASSERT_TRUE(testutil::WaitUntil([] { return RUN_HoldCount() == 1; }));
  EXPECT_EQ(Runs("run /usr/sbin/mgetty ").size(), 1u);
  ASSERT_EQ(DIAL_Execute(kDialCmdMobile, DIAL_IgnoreLink), 0);
  ASSERT_TRUE(testutil::WaitUntil([this] { return !Runs("kill ").empty(); }));
  int pid = 0, sig = 0;
  ASSERT_EQ(sscanf(Runs("kill ")[0].c_str(), "kill %d %d", &pid, &sig), 2) << Runs("kill ")[0];
  // A pid of 0 or below would signal a process group or every process instead of mgetty.
  EXPECT_GE(pid, 1);
  EXPECT_EQ(sig, SIGTERM);
  // The worker's pause and the dial-in thread's re-check, both on the clock.
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() == 2; }));
  // The pause is 2500 ms: after 2499 the dial must not have begun, and the last millisecond below
  // releases it. Waiting for both sleepers again makes sure that the dial-in thread has finished
  // its re-check before the journal is read.
  CLK_FakeAdvance(2499 * 1000000LL);
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() == 2; }));
  EXPECT_TRUE(Runs("run /usr/sbin/pppd ").empty());
  EXPECT_TRUE(Runs("run /sbin/route ").empty());
  CLK_FakeAdvance(1000000);
  ASSERT_TRUE(testutil::WaitUntil([this] { return !Runs("run /usr/sbin/pppd ").empty(); }));
  const std::vector<std::string> runs = Runs();
  // The order is the point: mgetty comes first, the default route is removed after its end, and
  // only then does pppd start.
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[0].rfind("run /usr/sbin/mgetty ", 0), 0u);
  EXPECT_EQ(runs[1], "run /sbin/route del default");
  EXPECT_EQ(runs[2].rfind("run /usr/sbin/pppd ", 0), 0u);
}

TEST_F(dial, DialInLoginTable) {
  R()[kCfgDialInService] = 1;
  R()[kCfgDialPort] = 1;
  // The lowest byte comes first here too: C0 A8 01 01 reads 192.168.1.1.
  wr_be32(R(), kCfgDialServerIp, 0x0101A8C0);  // 192.168.1.1
  wr_be32(R(), kCfgDialClientIp, 0x0201A8C0);
  wr_be16(R(), kCfgDialInIdle, 5);
  wr_be16(R(), kCfgDialInMax, 0);
  EXPECT_EQ(DIAL_DialIn(cfg_.entry, nullptr), 0);
  EXPECT_EQ(Read("/etc/mgetty+sendfax/login.config"),
            "/AutoPPP/ - a_ppp /usr/sbin/pppd debug nodetach lock name DialIn auth +chap +pap "
            "192.168.1.1:192.168.1.2 idle 300\n* - - /bin/login @");
  EXPECT_EQ(Mode("/etc/mgetty+sendfax/login.config"), 0600u);
  EXPECT_EQ(Runs(), std::vector<std::string>{"run /usr/sbin/mgetty -D -x0 /dev/ttyS2"});
}

TEST_F(dial, RingHoldsSevenCommands) {
  // No worker runs: the ring only fills.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(DIAL_Execute(3, nullptr), 0) << i;
  // With seven commands waiting the eighth is refused, and none of the earlier ones is
  // overwritten.
  EXPECT_EQ(DIAL_Execute(3, nullptr), -1);
  EXPECT_EQ(DIAL_Create(nullptr), -1);
}

TEST_F(dial, RoutesAroundADial) {
  DialOut("user", "0123456");
  Setting("answer.pppd = 12");
  Create();
  ASSERT_EQ(DIAL_Execute(kDialCmdDialOut, DIAL_IgnoreLink), 0);
  EXPECT_TRUE(testutil::WaitUntil([this] { return Runs().size() >= 3; }));
  const std::vector<std::string> runs = Runs();
  // The wait accepts three or more lines, so this check is what rules out an extra program.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], "run /sbin/route del default");
  EXPECT_EQ(runs[1].rfind("run /usr/sbin/pppd ", 0), 0u);
  EXPECT_EQ(runs[2].rfind("run /sbin/route add default gw ", 0), 0u);
  seen_ = SIM_JournalLines().size();
  R()[kCfgDialConnect] = 0;  // dial-out off: nothing moves
  ASSERT_EQ(DIAL_Execute(kDialCmdDialOut, nullptr), 0);
  // The worker takes commands in order. The result of this one therefore shows that the dial-out
  // before it was handled, and the empty journal is final.
  ASSERT_EQ(DIAL_Execute(kDialCmdTestSms, nullptr), 0);  // port 0: no modem
  EXPECT_TRUE(testutil::WaitUntil([] { return DIAL_GetSMSResult() == 4; }));
  EXPECT_EQ(Runs(), std::vector<std::string>{});
}

TEST_F(dial, UnitBesidePppoe) {
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  // A plain veth end with the name of a PPP interface is enough, because no PPP traffic is
  // involved.
  ASSERT_TRUE(testutil::Sh("ip link add ppp0 type veth peer name ppp0p"));
  ASSERT_TRUE(testutil::WriteFile(root_.path() + "/var/run/pppoe.conf-adsl.pid", "4242"));
  // ppp0 exists, but the pid file assigns it to PPPoE, so it does not count as the dial-up link.
  // After ppp1 is added the answer is 1, and without the pid file ppp0 counts as taken.
  EXPECT_EQ(DIAL_CheckPppUnit(), 0);
  char name[8] = "";
  ASSERT_EQ(DIAL_GetPppInterface("DIAL_OUT", name), 0);
  EXPECT_STREQ(name, "ppp1");
  ASSERT_TRUE(testutil::Sh("ip link add ppp1 type veth peer name ppp1p"));
  EXPECT_EQ(DIAL_CheckPppUnit(), 1);
  unlink((root_.path() + "/var/run/pppoe.conf-adsl.pid").c_str());
  EXPECT_EQ(DIAL_CheckPppUnit(), 1) << "ppp0 is taken";
}

}  // namespace
