// ctest-labels: sim
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "board/fpga_keys.h"
#include "common/clock.h"
#include "fpga_fixture.h"

namespace {

using fpgatest::WritesTo;

// Drives the panel's outputs (LEDs, relays, buzzer, watchdog, RS-485 line and PTZ frames) and its
// key reader through the board calls, and checks what arrived in the simulated FPGA by console
// reply, register, write trace, line log or journal. Output tests pin the clock only where time
// matters. Key tests pin it before each test and move it 10 ms per read, so debounce, repeat and
// idle times become exact numbers of reads. Both fixtures turn the fake clock off when a test
// ends.
class fpga_panel : public fpgatest::FpgaFixture {
 protected:
  void TearDown() override { CLK_FakeDisable(); }
};

TEST_F(fpga_panel, LedRelayAndWatchdogAsTheConsoleShowsThem) {
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* command;
    const char* reply;
  } cases[] = {
      {"channel key 1 lights LED 5", [] { fpga_set_led_ch(0, 0, 1, 1); }, "led 5", "5 CH1 on\n"},
      {"a lit error LED keeps the record LED out",
       [] {
         fpga_set_status_led27(1);
         fpga_set_status_led6(1);
       },
       "led rec", "6 REC off\n"},
      {"the record LED lights without an error", [] { fpga_set_status_led6(1); }, "led 6", "6 REC on\n"},
      {"a setter puts its LED out", [] {
         fpga_set_led_menu(0, 1);
         fpga_set_led_menu(0, 0);
       }, "led menu", "18 MENU off\n"},
      {"DD lights COPY too", [] { fpga_set_led_dd(0, 1); }, "led copy", "24 COPY on\n"},
      {"inverted relays", [] {
         // Polarity comes first, as it shapes what the next call writes: relays 1, 0, 0 are 0b001,
         // and inverted over three bits that is 0b110, the 0x06 of the reply.
         fpga_set_relay_polarity(1);
         fpga_set_relay(1, 0, 0);
       }, "relay", "register 0x06\nrelays 0 1 1\n"},
      {"inverted external output", [] {
         fpga_set_relay_polarity(1);
         fpga_set_ext_output(0x01);
       }, "extout", "0x09\n"},
      {"buzzer", [] { fpga_set_buzzer(1, 300); }, "buzzer", "on\n"},
      {"watchdog off leaves the time-out", [] { fpga_set_watchdog(0, 30); }, "watchdog",
       "off timeout 7 rearms 0 bites 0\n"},
      {"the first re-arm switches the watchdog on", [] { fpga_kick_watchdog(); }, "watchdog",
       "on timeout 7 left_ms 7000 rearms 1 bites 0\n"},
  };
  for (const Case& c : cases) {
    Board("fpga.wd_timeout = 7\n");
    // Polarity and the error LED are put back by hand, so a row that inverted the relays or lit
    // the error cannot change a later row's reply.
    fpga_set_relay_polarity(0);
    fpga_set_status_led27(0);
    CLK_FakeEnable({1700000000, 0});  // the watchdog's time left stays put
    c.act();
    EXPECT_EQ(Console(c.command), c.reply) << c.what;
    CLK_FakeDisable();
  }
  // Behind the console: the channel LED in monitor 0's word, the relay memory
  // before inversion, and a watchdog switched off by one write.
  Board("");
  fpga_set_led_ch(0, 0, 1, 1);
  // LED bits are active low. Bit 5 is therefore 0 in monitor 0's word and in the register, and
  // still 1 in monitor 1's word, which the call must leave alone.
  EXPECT_EQ(fpga_mon_led_word(0) & (1u << 5), 0u);
  EXPECT_EQ(fpga_mon_led_word(1) & (1u << 5), 1u << 5);
  EXPECT_EQ(SIM_FpgaLeds() & (1u << 5), 0u);
  fpga_set_relay_polarity(1);
  fpga_set_relay(1, 0, 0);
  EXPECT_EQ(fpga_get_relay(), 1);
  SIM_FpgaClearTrace();
  EXPECT_EQ(fpga_set_watchdog(0, 30), 30);
  EXPECT_EQ(WritesTo(0, 19), std::vector<uint8_t>{0});
  EXPECT_TRUE(WritesTo(0, 21).empty());
}

// The monitor's word goes to the panel when the panel switches to it.
TEST_F(fpga_panel, MonitorWordsFollowTheirMonitor) {
  fpga_set_led_play(1, 1);
  fpga_set_led_ch(1, 15, 1, 0);  // word only
  // The panel has not switched to monitor 1 yet, so bit 22 of the register stays 1 (out). Applying
  // monitor 1 copies its word and takes bits 16 and 22 to 0; applying monitor 0 brings the 1 back.
  EXPECT_EQ(SIM_FpgaLeds() & (1u << 22), 1u << 22);
  fpga_apply_mon_leds(1);
  EXPECT_EQ(SIM_FpgaLeds() & ((1u << 16) | (1u << 22)), 0u);
  fpga_apply_mon_leds(0);
  EXPECT_EQ(SIM_FpgaLeds() & (1u << 22), 1u << 22);
  fpga_set_leds_all(1);
  EXPECT_EQ(SIM_FpgaLeds(), 0u);
  EXPECT_EQ(fpga_mon_led_word(11) & 0xFFFFFFFFu, 0u);
  fpga_set_led_ch(12, 0, 0, 1);  // no word for monitor 12: the register only
  EXPECT_EQ(SIM_FpgaLeds(), 1u << 5);
}

TEST_F(fpga_panel, WatchdogBiteRebootsTheBoard) {
  Board("fpga.wd_bite = reboot\n");
  // Flushed before the fork, or buffered text would be printed by both processes. The child is
  // needed because the bite ends the process that takes it.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    fpga_set_watchdog(1, 0);  // 0 fires at once
    for (;;) pause();
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 11);
  const std::string journal = testutil::ReadFile(root_ / "board/journal");
  EXPECT_NE(journal.find("fpga watchdog bite"), std::string::npos) << journal;
  EXPECT_NE(journal.find("power reboot fpga watchdog"), std::string::npos) << journal;
  // The start after it reads the watchdog reset; the one after that does not.
  SIM_FpgaReset();
  // The child's memory is gone, so the reset cause must have been kept outside it for this process
  // to read 1. It counts for one start only.
  EXPECT_EQ(fpga_get_status_bit6_clear(), 1);
  SIM_FpgaReset();
  EXPECT_EQ(fpga_get_status_bit6_clear(), 0);
}

TEST_F(fpga_panel, WatchdogRearmedInTimeNeverFires) {
  CLK_FakeEnable({1700000000, 0});
  fpga_set_watchdog(1, 5);
  for (int i = 0; i < 50; ++i) {
    // Each step stops one second short of the 5 s time-out, so 50 of them cover 200 s without a
    // bite. Switching the watchdog on is not counted as a re-arm.
    CLK_FakeAdvance(4'000'000'000);
    fpga_kick_watchdog();
  }
  EXPECT_EQ(SIM_FpgaWatchdog().bites, 0u);
  EXPECT_EQ(SIM_FpgaWatchdog().rearms, 50u);
  CLK_FakeAdvance(6'000'000'000);  // now it is late
  EXPECT_TRUE(testutil::WaitUntil([] { return SIM_FpgaWatchdog().bites == 1; }));
  EXPECT_FALSE(SIM_FpgaWatchdog().on);
  EXPECT_NE(testutil::ReadFile(root_ / "board/journal").find("fpga watchdog bite after 5 s"), std::string::npos);
}

// Direction changes and frames keep their order and monotonic times, so the
// hold between a frame's last byte and the switch back to receive shows.
TEST_F(fpga_panel, PtzFramesAndLineDirectionAreKeptInOrder) {
  CLK_FakeEnable({1700000000, 0});
  // Gives the line a known direction before the log is emptied. A direction equal to the current
  // one is not written again, so without this the switch to transmit might leave no event.
  fpga_set_rs485_dir(1);
  SIM_FpgaClearLineLog();
  fpga_set_rs485_dir(0);
  CLK_FakeAdvance(1'000'000);
  fpga_send_ptz4(3, 0xA0, 1, 2, 3);
  CLK_FakeAdvance(2'000'000);
  fpga_end_ptz();
  fpga_set_rs485_dir(1);
  fpga_send_ptz8(0x15, 1, 2, 3, 4, 5, 6, 7, 8);
  // The console shows target 0x15 as 5. Ending the frame takes only bit 4 out of the register:
  // 0x35 becomes 0x25.
  EXPECT_EQ(SIM_FpgaReg(0x50, 0), 0x35);
  fpga_end_ptz();
  EXPECT_EQ(SIM_FpgaReg(0x50, 0), 0x25);
  const std::vector<SimLineEvent> log = SIM_FpgaLineLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, 'd');
  EXPECT_TRUE(log[0].transmit);
  EXPECT_EQ(log[1].kind, 'p');
  EXPECT_EQ(log[1].mono_ns - log[0].mono_ns, 1'000'000);
  EXPECT_EQ(log[2].kind, 'd');
  EXPECT_FALSE(log[2].transmit);
  EXPECT_EQ(log[2].mono_ns - log[1].mono_ns, 2'000'000);
  EXPECT_EQ(Console("ptz"), "target 3 4 0xA0 0x01 0x02 0x03\n"
                            "target 5 8 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08\n");
  const std::string line = Console("rs485 log");
  EXPECT_NE(line.find(std::to_string(log[1].mono_ns) + " ptz target 3 4 0xA0"), std::string::npos) << line;
  EXPECT_NE(line.find(std::to_string(log[2].mono_ns) + " dir receive"), std::string::npos) << line;
  EXPECT_EQ(Console("rs485"), "receive\n");
}

// --- key reader, stepped every 10 ms on the pinned clock ---------------------------

class fpga_panel_keys : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    CLK_FakeEnable({1700000000, 0});
  }
  void TearDown() override { CLK_FakeDisable(); }
  // One pass of the reader. The count is cleared first so that it tells about this call alone:
  // nonzero means that a change was queued.
  uint64_t Step(tFpgaKeyState* s, int* nf) {
    CLK_FakeAdvance(10'000'000);
    *nf = 0;
    return FPGA_ReadPanelKeys(s, nf);
  }
};

constexpr uint64_t kEsc = uint64_t{1} << 32;  // word 0 bit 0: register 0x33 bit 0
constexpr uint64_t kForward = uint64_t{1} << 28, kBack = uint64_t{1} << 29;

TEST_F(fpga_panel_keys, DialTurnsAndReversals) {
  // The dial counts modulo 128 and the shorter way round gives the direction: 126 to 1 is 3
  // forward, 1 to 127 is 2 back. One step against the current direction (10 to 11 with dir -1) is
  // ignored; two steps (10 to 12) reverse it and log a line.
  struct Case {
    int dir, from, to;
    uint64_t key;  // dial bit pressed, 0 for none
    int dir_after;
    const char* log;
  } cases[] = {
      {+1, 10, 11, kForward, +1, ""},
      {-1, 10, 11, 0, -1, ""},
      {-1, 10, 12, kForward, +1, "CHANGE DIR (=>): prev_dial=10 dial=12\n"},
      {+1, 126, 1, kForward, +1, ""},
      {+1, 1, 127, kBack, -1, "CHANGE DIR (<=): prev_dial=1 dial=127\n"},
  };
  for (const Case& c : cases) {
    tFpgaKeyState s;
    s.dir = c.dir;
    s.prev_dial = c.from;
    SIM_FpgaSetDial(c.to);
    int nf;
    testing::internal::CaptureStdout();
    const uint64_t map = Step(&s, &nf);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(~map & (kForward | kBack), c.key) << c.from << "->" << c.to;
    EXPECT_EQ(nf, c.key ? 1 : 0) << c.from << "->" << c.to;
    EXPECT_EQ(s.dir, c.dir_after) << c.from << "->" << c.to;
    // An ignored step must not move prev_dial. It stays at 10, so a further step to 12 is measured
    // as two and can turn the direction.
    EXPECT_EQ(s.prev_dial, c.key ? c.to : c.from) << c.from << "->" << c.to;
    if (*c.log)
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("CHANGE DIR"), std::string::npos) << out;
  }
}

TEST_F(fpga_panel_keys, APressMustLastThreeReads) {
  // Here scans is the number of reads the key stays down. The reader wants three agreeing samples,
  // so one or two leave no trace and three are just enough.
  struct Case {
    int scans;
    bool seen;
  } cases[] = {{1, false}, {2, false}, {3, true}};
  for (const Case& c : cases) {
    tFpgaKeyState s;
    SIM_FpgaKeyPress(0x33, 0, c.scans);
    bool seen = false;
    int nf;
    for (int i = 0; i < 10; ++i) seen |= (Step(&s, &nf) & kEsc) == 0;
    EXPECT_EQ(seen, c.seen) << c.scans;
  }
}

// Presses given quicker than a hand could (three of one key, then another
// key) reach the reader one by one: each is seen down and let go, and no map
// holds two keys.
TEST_F(fpga_panel_keys, QuickPressesStaySeparate) {
  constexpr uint64_t kOther = uint64_t{1} << 33;  // register 0x33 bit 1
  tFpgaKeyState s;
  for (int i = 0; i < 3; ++i) SIM_FpgaKeyPress(0x33, 0, 5);
  SIM_FpgaKeyPress(0x33, 1, 5);
  std::vector<uint64_t> queued;
  int nf;
  // Only reads that queued a change are kept, and 0 stands for both keys up. Five reads are 50 ms,
  // far below the 400 ms after which a held key repeats, so a press must not appear twice in a
  // row.
  for (int i = 0; i < 100; ++i) {
    const uint64_t map = Step(&s, &nf);
    if (nf) queued.push_back(~map & (kEsc | kOther));
  }
  const std::vector<uint64_t> want = {kEsc, 0, kEsc, 0, kEsc, 0, kOther, 0};
  EXPECT_EQ(queued, want);
}

TEST_F(fpga_panel_keys, IdlePanelGivesOneIdleMap) {
  tFpgaKeyState s;
  int nf, queued = 0, idle = 0;
  uint64_t after_idle = 0;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 30100; ++i) {  // 301 s
    const uint64_t map = Step(&s, &nf);
    queued += nf;
    // Tested before idle is raised, so the idle map itself is passed over and the very next map is
    // kept.
    if (idle == 1 && after_idle == 0) after_idle = map;
    if (map == 0) ++idle;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(idle, 1);
  EXPECT_EQ(after_idle, kKeymapReleased);
  EXPECT_EQ(queued, 2);
  const size_t at = out.find("FAKE_KEYIN_KEYMAP");
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(out.find("FAKE_KEYIN_KEYMAP", at + 1), std::string::npos);
}

TEST_F(fpga_panel_keys, HeldKeyRepeats) {
  tFpgaKeyState s;
  SIM_FpgaKeyHold(0x33, 0, true);
  std::vector<int> at;  // calls that queued ESC
  int nf;
  for (int i = 0; i < 100; ++i)  // 1 s
    if ((Step(&s, &nf) & kEsc) == 0 && nf) at.push_back(i);
  ASSERT_GE(at.size(), 3u);
  EXPECT_EQ(at[0], 2);          // the first read that sees three agreeing samples
  // The hold has to exceed 400 ms: 40 reads are exactly 400 and not enough, 41 are. ESC is thus
  // queued at calls 2, 43, 50, 57 and so on.
  EXPECT_EQ(at[1] - at[0], 41);  // after 400 ms of holding
  for (size_t k = 2; k < at.size(); ++k) EXPECT_EQ(at[k] - at[k - 1], 7) << k;  // every 70 ms
  SIM_FpgaKeyHold(0x33, 0, false);
  bool released = false;
  for (int i = 0; i < 10 && !released; ++i) released = Step(&s, &nf) == kKeymapReleased && nf;
  EXPECT_TRUE(released);
}

TEST_F(fpga_panel_keys, FullRingQueuesTheChangeLater) {
  constexpr uint64_t kOld = ~(uint64_t{1} << 33);  // UP, four times, not yet taken
  tFpgaKeyState s;
  for (int i = 0; i < kKeyRing; ++i) {
    s.ring[i] = kOld;
    s.used[i] = true;
  }
  s.count = kKeyRing;
  s.last = kKeyRing - 1;
  const uint64_t raw_esc = ~kEsc;
  s.samples[0] = s.samples[1] = raw_esc;  // ESC already steady: this read debounces it
  SIM_FpgaKeyHold(0x33, 0, true);
  int nf;
  // The change is handled before a map is taken, so this call finds every slot used, queues
  // nothing and then frees one. The next call queues ESC there, and it comes out fifth, behind the
  // four old maps: a full ring delays a key but does not lose it.
  EXPECT_EQ(Step(&s, &nf), kOld);
  EXPECT_EQ(nf, 0);  // no free slot yet
  EXPECT_EQ(Step(&s, &nf), kOld);
  EXPECT_EQ(nf, 1);
  EXPECT_EQ(Step(&s, &nf), kOld);
  EXPECT_EQ(Step(&s, &nf), kOld);
  EXPECT_EQ(Step(&s, &nf), ~kEsc);
}

TEST_F(fpga_panel_keys, ShuttleCountsFromItsSecondReading) {
  tFpgaKeyState s;
  SIM_FpgaSetInput(0x40, 0x05);
  SIM_FpgaSetInput(0x41, 0x03);  // present, bit 7 set
  EXPECT_EQ(FPGA_ReadShuttle(&s), 0xFF);
  EXPECT_EQ(FPGA_ReadShuttle(&s), 0x85);
  SIM_FpgaSetInput(0x41, 0);
  // With the shuttle gone, its last value is held for ten reads and becomes 0xFF on the eleventh.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(FPGA_ReadShuttle(&s), 0x85) << i;
  EXPECT_EQ(FPGA_ReadShuttle(&s), 0xFF);
  // And in the key map's low byte.
  int nf;
  SIM_FpgaSetInput(0x41, 0x03);
  Step(&s, &nf);
  EXPECT_EQ(Step(&s, &nf) & 0xFF, 0x85u);
}

// The console moves the dial one step per read and presses keys by name.
TEST_F(fpga_panel_keys, ConsoleKeysAndDial) {
  tFpgaKeyState s;
  EXPECT_EQ(Console("panel hold CH1"), "hold 0x30.0\n");
  EXPECT_EQ(Console("panel release 0x30.0"), "release 0x30.0\n");
  EXPECT_EQ(Console("panel hold menu"), "hold 0x32.3\n");
  Console("panel release menu");
  Console("panel dial 3");
  int nf, forward = 0;
  for (int i = 0; i < 6; ++i) forward += (Step(&s, &nf) & kForward) == 0;
  EXPECT_EQ(SIM_FpgaDial(), 3);
  EXPECT_EQ(forward, 3);
  Console("panel dial -5");
  for (int i = 0; i < 6; ++i) Step(&s, &nf);
  // Five steps down from 3 pass 0 and wrap: 3 - 5 + 128 = 126.
  EXPECT_EQ(SIM_FpgaDial(), 126);
  EXPECT_EQ(Console("panel bogus").rfind("ERR", 0), 0u);
}

}  // namespace
