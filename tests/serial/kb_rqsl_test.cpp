// RQSL keyboards on the stand-in serial line: the test writes a keyboard's
// (or the alarm hub's) frames on the peer end of the RS-485 port's
// pseudo-terminal and reads the recorder's answers there.
#include "serial/kb_rqsl.h"

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "kb_peer.h"
#include "rs485_fixture.h"
#include "ui/state_table.h"

namespace {

using kbtest::Channel;
using kbtest::g_rec;
using kbtest::Keys;
using kbtest::Pressed;
using rs485test::Bytes;
using rs485test::Hex;

constexpr uint8_t kUnit = 0x01;
constexpr uint8_t kKb = 0x05;

Bytes Frame(uint8_t dst, uint8_t src, uint8_t cmd, uint8_t a, uint8_t b) {
  // The check is the XOR of the five bytes before it. For the query A6 'R' '1' from keyboard 5 to
  // unit 1 that is 01 ^ 05 ^ a6 ^ 52 ^ 31 = c1.
  return {dst, src, cmd, a, b, static_cast<uint8_t>(dst ^ src ^ cmd ^ a ^ b)};
}
Bytes ToUnit(uint8_t cmd, uint8_t a, uint8_t b) { return Frame(kUnit, kKb, cmd, a, b); }
// An answer is the same kind of frame with the two addresses swapped.
Bytes Answer(uint8_t cmd, uint8_t a, uint8_t b) { return Frame(kKb, kUnit, cmd, a, b); }

class rqsl : public rs485test::PtyPort {
 protected:
  void SetUp() override {
    PtyPort::SetUp();
    if (IsSkipped()) return;
    Keyboard_ResetCtx();
    AlarmHub_Reset();
    kbtest::InstallRecorder();
    wr_be32(pCfg->raw, kCfgRs485Set, 0x33);
    Keyboard_SetUnitId(kUnit);
    Keyboard_SetKeyTarget(target_.sd());
    target_.sd()->mon[0].cur_state = &StateFunc_Live;
    // Opened after the unit id, target and recorder are set, so the first frame already finds
    // them.
    ASSERT_EQ(COM2_Create(0), 0);
  }
  void TearDown() override {
    PtyPort::TearDown();
    Keyboard_ResetCtx();
    Keyboard_ResetDownOps();
  }
  // The frame, then a marker (ESC): once the marker's press is seen,
  // everything the frame did has been done. Returns after the marker's
  // release too, so the next step starts from a quiet line.
  void SendAndSettle(const Bytes& f) {
    // Events up to this count belong to earlier steps, and an old ESC among them must not be taken
    // for the marker.
    const size_t before = kbtest::KeyCount();
    Bytes both = f;
    const Bytes esc = ToUnit(0xA0, 'K', 'E');
    both.insert(both.end(), esc.begin(), esc.end());
    WritePeer(both);
    ASSERT_TRUE(testutil::WaitUntil([&] {
      // Looks for an ESC press directly followed by a release, since the frame under test may add
      // events of its own ahead of the marker.
      const std::vector<kbtest::KeyEvent> k = Keys();
      for (size_t i = before; i + 1 < k.size(); ++i)
        if (k[i].map == Pressed(kKeyEsc) && k[i + 1].map == RELEASE_KEYMAP) return true;
      return false;
    })) << kbtest::Show(Keys());
  }
  // n counts the events since the recorder was installed, not the new ones, and the whole list is
  // returned.
  std::vector<kbtest::KeyEvent> KeysUntilRelease(size_t n) {
    EXPECT_TRUE(testutil::WaitUntil([&] { return kbtest::KeyCount() >= n; })) << kbtest::Show(Keys());
    return Keys();
  }
  kbtest::Target target_;
};

// A frame with a broken check and one for unit 2 go ahead of the good one. Exactly one press and
// one release show that both were passed over and that the reader found the start of the next
// frame.
TEST_F(rqsl, AChannelKeyIsPressedForATenthOfASecond) {
  Bytes bad = ToUnit(0xA0, '0', '3');
  bad[5] ^= 0x40;
  Bytes other = Frame(0x02, kKb, 0xA0, '0', '4');
  Bytes all = bad;
  all.insert(all.end(), other.begin(), other.end());
  const Bytes good = ToUnit(0xA0, '0', '3');
  all.insert(all.end(), good.begin(), good.end());
  WritePeer(all);
  const std::vector<kbtest::KeyEvent> k = KeysUntilRelease(2);
  ASSERT_EQ(k.size(), 2u) << kbtest::Show(k);
  EXPECT_EQ(k[0].map, Channel(3));
  EXPECT_EQ(k[1].map, RELEASE_KEYMAP);
  EXPECT_GE(k[1].ms - k[0].ms, 100);
  EXPECT_TRUE(PeerQuiet(50));  // keys are not answered
}

// Free space is answered in units of 10^9 bytes: 500 is 0x01F4 and 12300 is 0x300C. 70000 does not
// fit in 16 bits and is cut to 0xFFFE, because 0xFFFF is the answer for overwrite mode. The other
// queries return the scripted values, and an unknown one returns 0.
TEST_F(rqsl, StatusQueriesAreAnswered) {
  struct Case {
    uint8_t what;
    uint64_t free;
    bool circular;
    uint8_t hi, lo;
  } cases[] = {
      {'3', 500'000'000'000ull, false, 0x01, 0xF4},   {'3', 12'300'000'000'000ull, false, 0x30, 0x0C},
      {'3', 70'000'000'000'000ull, false, 0xFF, 0xFE}, {'3', 500'000'000'000ull, true, 0xFF, 0xFF},
      {'1', 0, false, 0x00, 0x01},                     {'2', 0, false, 0x00, 0x02},
      {'4', 0, false, 0x12, 0x34},                     {'9', 0, false, 0x00, 0x00},
  };
  g_rec.heartbeat = 1;
  g_rec.disk_status = 2;
  // Wider than the answer on purpose: just the low 16 bits, 0x1234, go out.
  g_rec.rec_mask = 0x51234;
  for (const Case& c : cases) {
    g_rec.free_bytes = c.free;
    const uint32_t mode = rd_be32(pCfg->raw, kCfgRecMode);
    // Changes the overwrite bit alone and keeps the other mode bits as they were.
    wr_be32(pCfg->raw, kCfgRecMode, c.circular ? mode | kRecModeOverwrite : mode & ~kRecModeOverwrite);
    WritePeer(ToUnit(0xA6, 'R', c.what));
    EXPECT_EQ(Hex(ReadPeer(6)), Hex(Answer(0xA6, c.hi, c.lo))) << c.what << " " << c.free;
  }
}

// Each frame brings two values: year and month, day and hour, then minute and 'G'. Playback starts
// with whichever frame completes the set, and the set must then start empty, or the next order
// would start playback too early.
TEST_F(rqsl, DateAndTimeInAnyOrderStartPlayback) {
  const Bytes parts[3] = {ToUnit(0xBD, 10, 6), ToUnit(0xBE, 15, 13), ToUnit(0xBF, 30, 'G')};
  const int orders[][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
  for (const auto& o : orders) {
    {
      std::lock_guard<std::mutex> l(g_rec.mu);
      g_rec.gotos.clear();
    }
    for (int i = 0; i < 3; ++i) {
      SendAndSettle(parts[o[i]]);
      std::lock_guard<std::mutex> l(g_rec.mu);
      ASSERT_EQ(g_rec.gotos.size(), i == 2 ? 1u : 0u) << i;
    }
    const struct tm t = g_rec.gotos[0];
    // struct tm counts years from 1900 and months from 0, so year 10 and month 6 become 110 and 5.
    EXPECT_EQ(t.tm_year, 110);
    EXPECT_EQ(t.tm_mon, 5);
    EXPECT_EQ(t.tm_mday, 15);
    EXPECT_EQ(t.tm_hour, 13);
    EXPECT_EQ(t.tm_min, 30);
    EXPECT_EQ(t.tm_sec, 0);
  }
}

TEST_F(rqsl, KeyReports) {
  // A lone second half changes nothing.
  SendAndSettle(ToUnit(0xAA, 0x10, 0x80));
  // Just the marker's own press and release.
  ASSERT_EQ(kbtest::KeyCount(), 2u);
  // Channel 1 (bit 28) with MENU (bit 23): pressed, then released at once;
  // the first report also lights the keyboard's LEDs (unit 1: all off).
  WritePeer(ToUnit(0xA9, 0x10, 0x80));
  WritePeer(ToUnit(0xAA, 0x00, 0x00));
  std::vector<kbtest::KeyEvent> k = KeysUntilRelease(4);
  ASSERT_EQ(k.size(), 4u);
  // Drops the marker's press, so k[1] and k[2] below are the third and fourth events recorded.
  k.erase(k.begin());
  EXPECT_EQ(k[1].map, (Keymap{Channel(1).w0 & ~kKeyMenu, 0xFFFFFFFFu}));
  EXPECT_EQ(k[2].map, RELEASE_KEYMAP);
  // Each frame carries half of the 32 LED bits, AB the upper and AC the lower, and a 1 bit is off.
  // The frames are sent to address 0, with checks 01 ^ ab = aa and 01 ^ ac = ad.
  EXPECT_EQ(Hex(ReadPeer(12)), "0001abffffaa" "0001acffffad");
  // ESC (bit 11) in the dome-control state releases the dome hold bit.
  target_.sd()->mon[0].cur_state = &StateFunc_Dome;
  WritePeer(ToUnit(0xA9, 0x00, 0x00));
  WritePeer(ToUnit(0xAA, 0x08, 0x00));
  // The list is read afresh here, so the new event is at index 4. Exactly one is expected, a press
  // without a release after it.
  k = KeysUntilRelease(5);
  ASSERT_EQ(k.size(), 5u);
  EXPECT_EQ(k[4].map, Pressed(kKeyEsc));
  EXPECT_TRUE(PeerQuiet(50));  // the LEDs were sent already
}

TEST_F(rqsl, UnitTwoTwentySixLightsItsOwnKey) {
  Keyboard_SetUnitId(226);
  WritePeer(Frame(226, kKb, 0xA9, 0xF0, 0x3C));
  WritePeer(Frame(226, kKb, 0xAA, 0xF0, 0x3C));
  const Bytes led = ReadPeer(12);
  // Bit 20 is the one 0 bit, which puts EF in the second data byte of the AB frame. In the AC
  // frame the two FF bytes cancel out, so its check is 226 ^ 0xAC.
  EXPECT_EQ(Hex(led), Hex({0x00, 226, 0xAB, 0xFF, 0xEF, static_cast<uint8_t>(226 ^ 0xAB ^ 0xFF ^ 0xEF), 0x00, 226, 0xAC,
                           0xFF, 0xFF, static_cast<uint8_t>(226 ^ 0xAC)}));
  EXPECT_EQ(kbtest::KeyCount(), 0u);
  EXPECT_EQ(RQSL_UnitLedMask(226), 0xFFEFFFFFu);
  // Units 248 and 223 lie outside the range that has a LED, so the mask keeps all bits off.
  EXPECT_EQ(RQSL_UnitLedMask(224 + 24), 0xFFFFFFFFu);
  EXPECT_EQ(RQSL_UnitLedMask(223), 0xFFFFFFFFu);
}

// The character after 'C' counts 1 to 9 and then on from 'A', and the call monitor gets that
// number minus one: '9' gives 8 and 'G', the sixteenth, gives 15. 'H' would be the seventeenth and
// is ignored.
TEST_F(rqsl, SplitPagesAndTheCallMonitor) {
  SendAndSettle(ToUnit(0xA6, 'M', '3'));
  SendAndSettle(ToUnit(0xA8, 'C', '9'));
  SendAndSettle(ToUnit(0xA8, 'C', 'G'));
  SendAndSettle(ToUnit(0xA8, 'C', 'H'));
  std::lock_guard<std::mutex> l(g_rec.mu);
  EXPECT_EQ(g_rec.split_pages, std::vector<int>{3});
  // The MODE press comes before the first marker, so it is the first event in the list.
  EXPECT_EQ(g_rec.keys[0].map, Pressed(kKeyMode));
  EXPECT_EQ(g_rec.calls, (std::vector<int>{8, 15}));
}

TEST_F(rqsl, HubAnswersReachTheAlarmInputs) {
  // 0x80 in the first data byte marks group 2 and 0x00 marks group 1. The second byte holds the
  // input bits.
  WritePeer(Frame(kUnit, 0x10, 0xA1, 0x80, 0x55));
  WritePeer(Frame(kUnit, 0x10, 0xA1, 0x00, 0x01));
  ASSERT_TRUE(testutil::WaitUntil([] {
    std::lock_guard<std::mutex> l(g_rec.mu);
    return g_rec.ext_alarms.size() == 2;
  }));
  EXPECT_EQ(g_rec.ext_alarms[0], (std::pair<int, uint32_t>{2, 0x55}));
  EXPECT_EQ(g_rec.ext_alarms[1], (std::pair<int, uint32_t>{1, 0x01}));
  // An output answer asks for that group's inputs and sets its outputs again.
  pCfg->raw[kCfgRemoteId] = 0x10;
  AlarmHub_SetOutput(0x10, 0x33, 0x0305, 1, 3, 0);  // stores only
  WritePeer(Frame(kUnit, 0x10, 0xA2, 0x80, 0x00));
  // The first frame asks for the inputs of the 0x80 group. The second sends 03, the upper byte of
  // the stored 0x0305, as the outputs of that group.
  EXPECT_EQ(Hex(ReadPeer(12)), "fd10a18000cc" "fd10a28003cc");
}

// Brand 4 turns recording of cameras on and off and keeps three switches.
TEST_F(rqsl, BrandFourRecordControlAndSwitches) {
  target_.sd()->brand_id = 4;
  target_.sd()->covert_mask = 0;
  for (int c = 0; c < 16; ++c) {
    const size_t w = CFG_CamRecOff(c) + kCamEvtWord;
    const uint32_t v = rd_be32(pCfg->raw, w) & ~(1u << 24 | 1u << 25 | 1u);
    // Cameras 2 and 3 alone start with bit 24 set, and bits 25 and 0 are cleared for all 16. The
    // log value at the end depends on this.
    wr_be32(pCfg->raw, w, c == 2 || c == 3 ? v | 1u << 24 : v);
  }
  memset(pCfg->raw + kCfgBrand4Switches, 0, 6);
  // Camera numbers count from 0 here: data 1, 2 sets bit 25 of camera 2 and its bit in
  // covert_mask.
  WritePeer(ToUnit(0xE0, 1, 2));
  EXPECT_EQ(Hex(ReadPeer(6)), Hex(Answer(0xE0, 2, 0)));
  EXPECT_TRUE(rd_be32(pCfg->raw, CFG_CamRecOff(2)) & 1u << 25);
  EXPECT_EQ(target_.sd()->covert_mask, 1u << 2);
  WritePeer(ToUnit(0xE0, 2, 2));
  EXPECT_EQ(Hex(ReadPeer(6)), Hex(Answer(0xE0, 2, 0)));
  // 0xFF addresses the cameras together and clears the covert mask.
  WritePeer(ToUnit(0xE0, 0, 0xFF));
  EXPECT_EQ(Hex(ReadPeer(6)), Hex(Answer(0xE0, 0xFF, 0xFF)));
  EXPECT_EQ(target_.sd()->covert_mask, 0u);
  // The answer goes out before the change is saved and logged.
  EXPECT_TRUE(testutil::WaitUntil([] {
    std::lock_guard<std::mutex> l(g_rec.mu);
    return g_rec.logs.size() >= 2 && g_rec.saves >= 2;
  }));
  {
    std::lock_guard<std::mutex> l(g_rec.mu);
    EXPECT_EQ(g_rec.saves, 2);
    EXPECT_EQ(g_rec.redraws, 2);
    // Three requests give two saves and two log entries, so the middle one changed nothing. The
    // values are camera masks: 0x4 is camera 2, and 0xC is cameras 2 and 3.
    EXPECT_EQ(g_rec.logs, (std::vector<std::pair<uint32_t, uint32_t>>{{0x07000020, 0x4}, {0x07000010, 0xC}}));
  }
  // The third switch (0x60) is available; the second (0x61) is not.
  pCfg->raw[kCfgBrand4Switches + 4] = 1;
  WritePeer(ToUnit(0x1D, 1, 0x60));
  WritePeer(ToUnit(0x1D, 1, 0x61));
  WritePeer(ToUnit(0x11, 1, 0x60));
  // The first answer to arrive belongs to the 0x11 frame, so the two 0x1D frames before it were
  // not answered.
  EXPECT_EQ(Hex(ReadPeer(6)), Hex(Answer(0x11, 1, 0)));
  WritePeer(ToUnit(0x11, 3, 0x61));
  EXPECT_EQ(Hex(ReadPeer(6)), Hex(Answer(0x11, 3, 1)));
  // Each switch has two bytes, available and then state. The third pair, at 4 and 5, took the new
  // state, while the second pair, at 2 and 3, is not available and its state stays 0.
  EXPECT_EQ(pCfg->raw[kCfgBrand4Switches + 5], 1);
  EXPECT_EQ(pCfg->raw[kCfgBrand4Switches + 3], 0);
  EXPECT_TRUE(testutil::WaitUntil([] {
    std::lock_guard<std::mutex> l(g_rec.mu);
    return g_rec.saves >= 4;
  }));
  std::lock_guard<std::mutex> l(g_rec.mu);
  // Two saves from the record control above and two from the switch frames.
  EXPECT_EQ(g_rec.saves, 4);
}

TEST_F(rqsl, OtherBrandsIgnoreTheBrandFourCommands) {
  // Target sets brand 0. The marker shows that each frame has been handled, so the missing answer
  // and save are not a matter of timing.
  SendAndSettle(ToUnit(0xE0, 1, 2));
  SendAndSettle(ToUnit(0x11, 1, 0x60));
  EXPECT_TRUE(PeerQuiet(50));
  std::lock_guard<std::mutex> l(g_rec.mu);
  EXPECT_EQ(g_rec.saves, 0);
}

}  // namespace
