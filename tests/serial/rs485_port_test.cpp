/*
 * Tests the RS-485 port at three depths: the conversion between settings words and terminal
 * settings, the receive rings stepped by hand, and the running port on a pseudo-terminal. Received
 * bytes enter a raw ring, and each pass shows the held bytes to a frame check, which has a byte
 * dropped, waits for more or cuts out a frame. A cut frame is queued in a slot, and dispatching
 * hands it to the command handler. The test's own check and handler record what they are given in
 * two global lists, which each fixture clears first. In the port tests they run on the port's
 * threads, hence the mutex.
 */
#include <dirent.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include "common/byte_order.h"
#include "rs485_fixture.h"

namespace {

using rs485test::Bytes;
using rs485test::Hex;

// Splits the stty output into whole words, because a plain search for "cstopb" would also succeed
// inside "-cstopb". A closing semicolon is cut off the word it follows.
std::set<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> out;
  for (std::string t; in >> t;) out.insert(t.back() == ';' ? t.substr(0, t.size() - 1) : t);
  return out;
}

// A test's frame check: frames of six bytes that start with 0xA5.
std::mutex g_port_mu;
std::vector<Bytes> g_offered;  // what the check was shown
std::vector<Bytes> g_handled;
// The result steers the receive pass: -1 drops one byte, 0 keeps the bytes and waits for more, and
// a positive number is the length of the frame to take. Held bytes A5 01 02 give 0, and with three
// more bytes they give 6.
int check6(const uint8_t* buf, int count, int* slot) {
  {
    std::lock_guard<std::mutex> l(g_port_mu);
    g_offered.emplace_back(buf, buf + count);
  }
  if (buf[0] != 0xA5) return -1;
  if (count < 6) return 0;
  *slot = 0;
  return 6;
}
int handle(int, uint8_t* frame) {
  std::lock_guard<std::mutex> l(g_port_mu);
  g_handled.emplace_back(frame, frame + 6);
  return 0;
}
size_t Handled() {
  std::lock_guard<std::mutex> l(g_port_mu);
  return g_handled.size();
}

class rs485_port : public rs485test::PtyPort {
 protected:
  // A skip in the base SetUp returns from that function alone, so it has to be tested for here.
  // The hooks are in place before a test calls COM2_Create, which starts the threads that use
  // them.
  void SetUp() override {
    PtyPort::SetUp();
    if (IsSkipped()) return;
    std::lock_guard<std::mutex> l(g_port_mu);
    g_offered.clear();
    g_handled.clear();
    COM2_KeyboardOps()->Keyboard_CheckFrame = check6;
    COM2_KeyboardOps()->Keyboard_HandleCmd = handle;
  }
  // The settings word is passed as four big-endian bytes. A null unit changes the line settings
  // without giving a unit number.
  void Apply(uint32_t word, uint8_t* unit = nullptr) {
    uint8_t be[4];
    wr_be32(be, 0, word);
    COM2_set_485_cfg(be, unit);
  }
};

// What each word asks of the line. A pseudo-terminal keeps the speed and
// the stop bits but always reads back 8 bits without parity, so the size
// and parity are checked on the settings handed to the line.
struct LineCase {
  uint32_t word;
  speed_t speed;
  tcflag_t cflag;  // size, parity, stop bits
  // Several words can describe the same line, and the way back yields just one of them: 0x145
  // returns as 0x175 and 0x0 as 0x33, while 0x96 returns unchanged.
  uint32_t read_back;
};
constexpr LineCase kLineCases[] = {
    {0x145, B38400, CS8 | PARENB | CSTOPB, 0x175},
    {0x1C5, B38400, CS8 | CSTOPB, 0x135},
    {0x33, B9600, CS8, 0x33},  // the System Setup page's and the factory test's
    {0x165, B38400, CS7 | PARENB | CSTOPB, 0x165},
    {0x0, B9600, CS8, 0x33},
    {0x96, B57600, CS6 | PARENB | PARODD, 0x96},
};

TEST(rs485_line, WordsToTerminalSettingsAndBack) {
  for (const LineCase& c : kLineCases) {
    struct termios t{};
    // These three flags are not part of the settings word. They are set beforehand to show that
    // the conversion leaves them alone.
    t.c_cflag = CREAD | CLOCAL | HUPCL;
    COM2_CfgToTermios(c.word, &t);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << std::hex << c.word;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << std::hex << c.word;
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.cflag) << std::hex << c.word;
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | HUPCL), static_cast<tcflag_t>(CREAD | CLOCAL | HUPCL));
    EXPECT_EQ(COM2_TermiosToCfg(&t), c.read_back) << std::hex << c.word;
  }
}

TEST_F(rs485_port, LineSettingsReadBackOnThePty) {
  ASSERT_EQ(COM2_Create(0), 0);
  for (const LineCase& c : kLineCases) {
    testing::internal::CaptureStdout();
    Apply(c.word);
    const std::string log = testing::internal::GetCapturedStdout();
    const std::string stty = Stty();
    const std::string speed = c.speed == B38400 ? "speed 38400 baud" : c.speed == B57600 ? "speed 57600 baud"
                                                                                        : "speed 9600 baud";
    EXPECT_NE(stty.find(speed), std::string::npos) << std::hex << c.word << "\n" << stty;
    const std::set<std::string> got = Tokens(stty);
    EXPECT_TRUE(got.count(c.cflag & CSTOPB ? "cstopb" : "-cstopb")) << std::hex << c.word << "\n" << stty;
    EXPECT_TRUE(got.count("cs8") && got.count("-parenb")) << stty;  // all a pty shows
    // The fallback message must appear for word 0 and for no other. Word 0x33 also ends at 9600
    // baud, but by its own speed code, so it has to stay silent.
    EXPECT_EQ(log.find("BAUD ? 00000000 set to 9600") != std::string::npos, c.word == 0) << log;
  }
  Apply(0);
  char text[16];
  const char* want[] = {"9600", "8", "NONE", "1"};
  // Items 1 to 4 are speed, data bits, parity and stop bits; item 5 lies outside the range and
  // gives -1.
  for (int item = 1; item <= 4; ++item) {
    ASSERT_EQ(COM2_Get_485_Cfg_Str(item, text), 0);
    EXPECT_STREQ(text, want[item - 1]);
  }
  Apply(0x165);
  const char* want165[] = {"38400", "7", "EVEN", "2"};
  for (int item = 1; item <= 4; ++item) {
    ASSERT_EQ(COM2_Get_485_Cfg_Str(item, text), 0);
    EXPECT_STREQ(text, want165[item - 1]);
  }
  EXPECT_EQ(COM2_Get_485_Cfg_Str(5, text), -1);
  // The factory test's step: 0x33 with unit 224.
  uint8_t unit = 224;
  testing::internal::CaptureStdout();
  Apply(0x33, &unit);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("set unitid = 224"), std::string::npos);
  const std::string stty = Stty();
  EXPECT_NE(stty.find("speed 9600 baud"), std::string::npos) << stty;
  const std::set<std::string> got = Tokens(stty);
  for (const char* f : {"cs8", "-parenb", "-cstopb"}) EXPECT_TRUE(got.count(f)) << f;
}

TEST(rs485_hold, FromTheBaudCodeAndLength) {
  // The times come to 12 bit times per byte at the speed in the low four bits: 6 bytes at 9600
  // baud are 72 / 9600 s = 7.5 ms, and 48 bytes at 38400 are 15 ms. Codes 0x00 and 0x0F are timed
  // as 9600. Some results end one nanosecond short, so the expected values do too.
  struct Case {
    uint32_t word;
    int n;
    int64_t ns;
  } cases[] = {
      {0x03, 6, 7'500'000}, {0x00, 6, 7'500'000}, {0x02, 7, 17'499'999}, {0x01, 1, 4'999'999},
      {0x06, 72, 15'000'000}, {0x0F, 6, 7'500'000}, {0x145, 48, 15'000'000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CLK_TsToNs(COM2_TxHoldTime(c.word, c.n)), c.ns) << std::hex << c.word << " " << std::dec << c.n;
}

// Direction changes around each frame: transmit, then receive no sooner
// than the hold time; the FPGA transmitter gets the form the flags ask for.
TEST_F(rs485_port, QueuedFramesReachThePeerWithTheirHoldTimes) {
  ASSERT_EQ(COM2_Create(0), 0);
  // Flags 0x00 leave the transmitter alone, 0x12 sends it four bytes from the middle of the frame,
  // and 0x06 sends the whole frame. In each case the peer must still receive the frame unchanged.
  struct Case {
    uint8_t flags;
    uint32_t line;
    Bytes bytes;
    int64_t hold_ns;
    std::string ptz;  // the transmitter's view, "" for none
    bool ended;
  } cases[] = {
      {0x00, 0x03, {1, 2, 3, 4, 5, 6}, 7'500'000, "", false},
      {0x00, 0x00, {1, 2, 3, 4, 5, 6}, 7'500'000, "", false},
      {0x12, 0x02, {0xFF, 5, 0, 2, 0x20, 0, 0x27}, 17'499'999, "target 9 4 0x00 0x02 0x20 0x00", false},
      {0x06, 0x03, {0xA0, 4, 0, 2, 0x20, 0, 0xAF, 0x29}, 9'999'999,
       "target 9 8 0xA0 0x04 0x00 0x02 0x20 0x00 0xAF 0x29", true},
  };
  for (const Case& c : cases) {
    SIM_FpgaClearLineLog();
    tDomeFrame f{};
    f.flags = c.flags;
    f.line = c.line;
    f.channel = 9;
    memcpy(f.bytes, c.bytes.data(), c.bytes.size());
    f.length = static_cast<uint8_t>(c.bytes.size());
    ASSERT_EQ(COM_Write_Outgoing_Buffer(&f), 1);
    EXPECT_EQ(Hex(ReadPeer(c.bytes.size())), Hex(c.bytes));
    std::vector<SimLineEvent> log;
    // The peer can have the bytes before the line is turned round, so the test waits until the
    // newest log entry is the change back to receive.
    ASSERT_TRUE(testutil::WaitUntil([&] {
      log = SIM_FpgaLineLog();
      return !log.empty() && log.back().kind == 'd' && !log.back().transmit;
    }));
    int64_t tx = -1, rx = -1;
    std::string ptz;
    for (const SimLineEvent& e : log) {
      if (e.kind == 'd' && e.transmit) tx = e.mono_ns;
      // A receive entry logged before the first transmit does not belong to this frame and is
      // passed over. Otherwise the measured hold could come out negative.
      if (e.kind == 'd' && !e.transmit && tx >= 0) rx = e.mono_ns;
      if (e.kind == 'p') {
        ptz = "target " + std::to_string(e.target) + " " + std::to_string(e.bytes.size());
        for (uint8_t b : e.bytes) {
          char h[8];
          snprintf(h, sizeof h, " 0x%02X", b);
          ptz += h;
        }
      }
    }
    ASSERT_GE(tx, 0);
    EXPECT_GE(rx - tx, c.hold_ns) << std::hex << int{c.flags};
    EXPECT_EQ(ptz, c.ptz);
    if (!c.ptz.empty()) {
      EXPECT_EQ((SIM_FpgaReg(0x50, 0) & 0x10) == 0, c.ended);
    }
  }
}

TEST_F(rs485_port, JunkBeforeAFrameIsDroppedAndTheFrameHandled) {
  ASSERT_EQ(COM2_Create(0), 0);
  WritePeer({0x01, 0x02, 0x03, 0xA5, 0x11, 0x22, 0x33, 0x44, 0x55});
  ASSERT_TRUE(testutil::WaitUntil([] { return Handled() == 1; }));
  EXPECT_EQ(Hex(g_handled[0]), "a51122334455");
  EXPECT_EQ(COM2_RawCount(), 0);
  char text[kCom2IncomeText];
  ASSERT_EQ(COM2_Get_Income_Buffer(0, text), 0);
  // The text shows the sequence number, the address taken from the frame's second byte, the length
  // and then the bytes.
  EXPECT_STREQ(text, "[1][0x11][6][0xa5 0x11 0x22 0x33 0x44 0x55 ]");
}

// The receive path step by step, without the threads.
class rs485_rings : public ::testing::Test {
 protected:
  // The rings and the two lists are global, so both are emptied before each test. No thread runs
  // here, which is why the lists are used without the mutex.
  void SetUp() override {
    COM2_ResetRings();
    g_offered.clear();
    g_handled.clear();
    COM2_KeyboardOps()->Keyboard_CheckFrame = check6;
    COM2_KeyboardOps()->Keyboard_HandleCmd = handle;
  }
  void TearDown() override {
    COM2_ResetKeyboardOps();
    COM2_ResetRings();
  }
};

TEST_F(rs485_rings, JunkGoesOneBytePerPass) {
  const uint8_t in[] = {0x01, 0x02, 0x03, 0xA5, 1, 2, 3, 4, 5, 0xA5, 9};
  COM2_RawAppend(in, sizeof in);
  // Each entry is the number of bytes a pass consumed: three junk bytes singly, then the six-byte
  // frame, then nothing twice. The two bytes left are the start of a second frame and must stay in
  // the ring.
  std::vector<int> consumed;
  for (int i = 0; i < 6; ++i) consumed.push_back(COM2_ProcessRawPass());
  EXPECT_EQ(consumed, (std::vector<int>{1, 1, 1, 6, 0, 0}));  // the started frame waits
  EXPECT_EQ(COM2_RawCount(), 2);
  EXPECT_EQ(COM2_DispatchNext(), 1);
  EXPECT_EQ(COM2_DispatchNext(), 0);
  ASSERT_EQ(g_handled.size(), 1u);
  EXPECT_EQ(Hex(g_handled[0]), "a50102030405");
}

TEST_F(rs485_rings, AWrappedRingOffersOnlyItsHeldBytes) {
  // None of these bytes is 0xA5, so each pass drops one. That leaves the ring empty with its
  // position at 508, and the next seven bytes wrap round its end.
  const Bytes junk(508, 0x00);
  COM2_RawAppend(junk.data(), static_cast<int>(junk.size()));
  while (COM2_RawCount() > 0) ASSERT_EQ(COM2_ProcessRawPass(), 1);
  const uint8_t tail[] = {0xA5, 1, 2, 3, 4, 5, 6};  // positions 508..511, 0..2
  COM2_RawAppend(tail, sizeof tail);
  g_offered.clear();
  EXPECT_EQ(COM2_ProcessRawPass(), 6);
  // The check must see the seven held bytes as one continuous run in a single call, including the
  // one byte beyond the frame.
  ASSERT_EQ(g_offered.size(), 1u);
  EXPECT_EQ(Hex(g_offered[0]), "a5010203040506");
}

TEST_F(rs485_rings, AFullRawRingDropsTheOldestOnce) {
  Bytes in(600);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i);
  testing::internal::CaptureStdout();
  COM2_RawAppend(in.data(), 300);
  COM2_RawAppend(in.data() + 300, 300);
  COM2_RawAppend(in.data(), 10);  // the same burst
  // In all 610 bytes went in and 511 can be held, so 99 are dropped. Two of the appends overflow,
  // yet the message may appear once because they belong to one burst.
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(COM2_RawCount(), 511);
  EXPECT_EQ(COM2_RawDropped(), 99u);
  size_t lines = 0;
  for (size_t at = log.find("raw ring full"); at != std::string::npos; at = log.find("raw ring full", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u);
  g_offered.clear();
  COM2_ProcessRawPass();
  ASSERT_EQ(g_offered.size(), 1u);
  EXPECT_EQ(g_offered[0][0], static_cast<uint8_t>(99));  // bytes 0..98 went
}

TEST_F(rs485_rings, TheSixtyFifthFrameIsRefused) {
  const uint8_t f[6] = {0xA5, 7, 0, 0, 0, 0};
  for (int i = 0; i < 64; ++i) ASSERT_EQ(COM2_Insert_Incoming_Command(f, 6, 0), 1) << i;
  testing::internal::CaptureStdout();
  EXPECT_EQ(COM2_Insert_Incoming_Command(f, 6, 0), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("RS485 INBUFF FULL AT 0(32)"), std::string::npos);
  // A frame check result longer than a slot is refused the same way.
  EXPECT_EQ(COM2_DispatchNext(), 1);
  uint8_t big[34] = {0xA5};
  EXPECT_EQ(COM2_Insert_Incoming_Command(big, 34, 0), 0);
}

TEST_F(rs485_rings, SequenceNumbersSkipZero) {
  char text[kCom2IncomeText];
  ASSERT_EQ(COM2_Get_Income_Buffer(5, text), 0);
  EXPECT_STREQ(text, "[0][0x00][0][]");
  const uint8_t f[6] = {0xA5, 0x42, 1, 2, 3, 4};
  // Each frame is dispatched at once, so the queue never fills. Number 65535 is followed by 1,
  // because 0 is what an unused slot shows, as checked above.
  for (int i = 1; i <= 65536; ++i) {
    ASSERT_EQ(COM2_Insert_Incoming_Command(f, 6, 1), 1);
    ASSERT_EQ(COM2_DispatchNext(), 1);
    if (i == 65535 || i == 65536) {
      // Frame i is shown in slot (i - 1) modulo the number of slots, so the oldest text is
      // overwritten each time round.
      COM2_Get_Income_Buffer((i - 1) % kCom2Slots, text);
      // Protocol slot 1 shows no address.
      EXPECT_EQ(std::string(text), std::string(i == 65535 ? "[65535]" : "[1]") +
                                       "[0x00][6][0xa5 0x42 0x01 0x02 0x03 0x04 ]");
    }
  }
}

// /proc/self/task has one directory per thread of this process; the entries "." and ".." are left
// out.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Opening the line pauses on the clock: a pinned clock that moves itself
// makes a hundred rounds quick.
TEST_F(rs485_port, CreateUseDestroyLeavesNoThread) {
  const int before = ThreadCount();
  CLK_FakeEnable({1700000000, 0});
  CLK_FakeAutoAdvance(true);
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(COM2_Create(0), 0);
    ASSERT_EQ(Dome_CMD_Repeat_Create(4, 0), 0);
    tDomeFrame f{};
    f.line = 3;
    f.length = 3;
    f.bytes[0] = static_cast<uint8_t>(round);
    ASSERT_EQ(COM_Write_Outgoing_Buffer(&f), 1);
    WritePeer({0xA5, static_cast<uint8_t>(round), 0, 0, 0, 0});
    ASSERT_EQ(ReadPeer(3).size(), 3u) << round;
    // The handled list is not cleared between rounds, so the expected count grows by one each
    // time.
    ASSERT_TRUE(testutil::WaitUntil([&] { return Handled() == static_cast<size_t>(round + 1); })) << round;
    Dome_CMD_Repeat_Destroy();
    COM2_Destroy();
  }
  CLK_FakeAutoAdvance(false);
  CLK_FakeDisable();
  // A thread that has just ended can stay listed for a moment, so the count is polled instead of
  // read once.
  EXPECT_TRUE(testutil::WaitUntil([&] { return ThreadCount() == before; })) << ThreadCount() << " vs " << before;
}

}  // namespace
