// Morvane keyboards (brand 14) on the stand-in serial line: the test is
// two keyboards on the peer end of the RS-485 port's pseudo-terminal.
#include "serial/kb_morvane.h"

#include "kb_peer.h"
#include "rs485_fixture.h"
#include "ui/state_table.h"

namespace {

using kbtest::Channel;
using kbtest::g_rec;
using kbtest::Keys;
using rs485test::Bytes;
using rs485test::Hex;

constexpr uint8_t kMorvaneUnit = 3;
// The address on the wire is the unit id minus one, so unit 3 answers to 2.
constexpr uint8_t kAddr = kMorvaneUnit - 1;

// [FF][N][payload][check], N = payload + 1.
Bytes Frame(Bytes payload) {
  // A request has 6 payload bytes, so N is 7 and the whole frame is N + 2 = 9 bytes.
  Bytes f = {0xFF, static_cast<uint8_t>(payload.size() + 1)};
  f.insert(f.end(), payload.begin(), payload.end());
  // The sum starts at N and leaves out the FF. For the key frame below, 07 + 08 + 02 + 02 + 05 +
  // 31 + 00 = 49 hex, and its negative in one byte is b7.
  f.push_back(Morvane_Checksum(f.data() + 1, static_cast<int>(f.size() - 1)));
  return f;
}
Bytes Request(uint8_t sub, uint8_t kb, uint8_t arg) { return Frame({0x08, sub, kAddr, kb, arg, 0x00}); }
// Answers carry the keyboard's address before ours, the reverse of a request. n is the N byte of
// the frame: the payload is padded with zeros or cut to n - 1 bytes, and the frame is n + 2 bytes
// long.
Bytes Reply(uint8_t code, uint8_t kb, Bytes rest, int n) {
  Bytes payload = {0x08, code, kb, kAddr};
  payload.insert(payload.end(), rest.begin(), rest.end());
  payload.resize(static_cast<size_t>(n - 1));
  return Frame(payload);
}

class morvane : public rs485test::PtyPort {
 protected:
  void SetUp() override {
    PtyPort::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked again
    // before the port is used.
    if (IsSkipped()) return;
    Keyboard_ResetCtx();
    kbtest::InstallRecorder();
    target_.sd()->brand_id = kKeyboardMorvaneBrand;
    target_.sd()->mon[0].cur_state = &StateFunc_Live;
    Keyboard_SetUnitId(kMorvaneUnit);
    Keyboard_SetKeyTarget(target_.sd());
    // The port is opened last, when the brand, unit id, key target and recorder are already in
    // place for the first frame.
    ASSERT_EQ(COM2_Create(0), 0);
  }
  void TearDown() override {
    // The port goes down first, while the context and the recorder's operations are still set.
    PtyPort::TearDown();
    Keyboard_ResetCtx();
    Keyboard_ResetDownOps();
  }
  kbtest::Target target_;
};

// The checker returns the frame length when the frame is whole, 0 when more bytes are needed and
// -1 when it cannot be a frame.
TEST(morvane_check, LengthsAndTheSum) {
  tKeyboardCtx* ctx = Keyboard_Ctx();
  const Bytes key = Request(2, 5, 0x31);
  EXPECT_EQ(Hex(key), "ff070802020531" "00b7");
  EXPECT_EQ(Morvane_CheckFrame(ctx, key.data(), 9), 9);
  for (int n = 1; n < 9; ++n) EXPECT_EQ(Morvane_CheckFrame(ctx, key.data(), n), 0) << n;
  Bytes bad = key;
  bad[8] ^= 1;
  EXPECT_EQ(Morvane_CheckFrame(ctx, bad.data(), 9), -1);
  Bytes n32(40, 0);
  n32[0] = 0xFF;
  n32[1] = 32;
  // N = 32 is refused as soon as it is read. N = 31 is accepted, so 32 bytes still wait for the
  // 33rd, and at 33 the zero check byte does not match the sum.
  EXPECT_EQ(Morvane_CheckFrame(ctx, n32.data(), 2), -1);
  n32[1] = 31;
  EXPECT_EQ(Morvane_CheckFrame(ctx, n32.data(), 32), 0);
  EXPECT_EQ(Morvane_CheckFrame(ctx, n32.data(), 33), -1);
  // Starts at the N byte, so the leading FF is missing.
  EXPECT_EQ(Morvane_CheckFrame(ctx, key.data() + 1, 8), -1);
}

TEST_F(morvane, AKeyFromAKeyboardPressesAChannel) {
  WritePeer(Request(2, 5, 0x31));
  // Two events, the press and its release.
  ASSERT_TRUE(testutil::WaitUntil([] { return kbtest::KeyCount() == 2; }));
  const std::vector<kbtest::KeyEvent> k = Keys();
  EXPECT_EQ(k[0].map, Channel(2));
  EXPECT_EQ(k[1].map, RELEASE_KEYMAP);
  EXPECT_GE(k[1].ms - k[0].ms, 100);
  // Another recorder's frame is not ours.
  WritePeer(Frame({0x08, 0x02, kAddr + 1, 5, 0x32, 0}));
  // Call mode: key 0x20 in live view turns it on, answered twice.
  WritePeer(Request(2, 5, 0x20));
  EXPECT_EQ(Hex(ReadPeer(19)), Hex(Reply(4, 5, {0, 4}, 7)) + Hex(Reply(0x0A, 5, {4, 0, 0}, 8)));
  EXPECT_EQ(Morvane_CallMode(), 1);
  WritePeer(Request(2, 5, 0x31));
  WritePeer(Frame({0x11, 0x01, kAddr, 5, 0x01, 0x29}));
  ASSERT_TRUE(testutil::WaitUntil([] {
    std::lock_guard<std::mutex> l(g_rec.mu);
    return g_rec.calls.size() == 2;
  }));
  // In call mode key 0x31 asks for channel index 1 where it pressed channel key 2 before, and the
  // 0x11 frame asks for 255. Neither adds a key event, so the count stays at 2.
  EXPECT_EQ(g_rec.calls, (std::vector<int>{1, 255}));
  EXPECT_EQ(kbtest::KeyCount(), 2u);
  // Outside live view key 0x20 does nothing.
  target_.sd()->mon[0].cur_state = &StateFunc_Menu;
  WritePeer(Request(2, 5, 0x20));
  WritePeer(Request(1, 5, 0));
  // The status answer is the first thing to come back, so the key 0x20 sent before it was not
  // answered.
  EXPECT_EQ(Hex(ReadPeer(9)), Hex(Reply(3, 5, {0x11, 0}, 7)));
  EXPECT_EQ(Morvane_CallMode(), 1);
}

// Keyboard 5 takes the recorder with request 5 and gives it back with request 6. In between, a key
// from keyboard 6 is refused with an answer that names the holder.
TEST_F(morvane, OneKeyboardHoldsTheRecorder) {
  WritePeer(Request(5, 5, 0x42));
  // Three answers come back to back, of 9, 9 and 10 bytes.
  EXPECT_EQ(Hex(ReadPeer(9 + 9 + 10)),
            Hex(Reply(5, 5, {0x42}, 7)) + Hex(Reply(4, 5, {0, 0}, 7)) + Hex(Reply(0x0A, 5, {2, 0, 0}, 8)));
  EXPECT_EQ(Keyboard_Ctx()->owner.load(), 5);
  WritePeer(Request(2, 6, 0x31));
  EXPECT_EQ(Hex(ReadPeer(9)), "ff07080306" "020105" + Hex({static_cast<uint8_t>(-(7 + 8 + 3 + 6 + 2 + 1 + 5))}));
  WritePeer(Request(1, 5, 0));
  // 0x01 followed by 5 says that keyboard 5 holds the recorder. Once it is released, the same
  // question gets 0x11 and 0.
  EXPECT_EQ(Hex(ReadPeer(9)), Hex(Reply(3, 5, {0x01, 5}, 7)));
  WritePeer(Request(6, 5, 0));
  EXPECT_EQ(Hex(ReadPeer(9)), Hex(Reply(6, 5, {0}, 7)));
  WritePeer(Request(1, 6, 0));
  EXPECT_EQ(Hex(ReadPeer(9)), Hex(Reply(3, 6, {0x11, 0}, 7)));
  EXPECT_EQ(kbtest::KeyCount(), 0u);
}

// The same code can mean different keys in different states: 19 is CALL in live view and PB in the
// menu, and 70 is a channel key in dome control but nothing in live view.
TEST_F(morvane, KeyTable) {
  struct Case {
    const char* what;
    const StateRoutine* state;
    int code;
    Keymap first;  // RELEASE_KEYMAP: nothing pressed
  } cases[] = {
      {"19 live: CALL", &StateFunc_Live, 19, kbtest::Pressed(kKeyCall)},
      {"19 menu: PB", &StateFunc_Menu, 19, kbtest::Pressed(kKeyPb)},
      {"112 live: MENU", &StateFunc_Live, 112, kbtest::Pressed(kKeyMenu)},
      {"112 menu: ESC", &StateFunc_Menu, 112, kbtest::Pressed(kKeyEsc)},
      {"70 dome: channel 7", &StateFunc_Dome, 70, Channel(7)},
      {"70 live: none", &StateFunc_Live, 70, RELEASE_KEYMAP},
      {"144: UP", &StateFunc_Live, 144, kbtest::Pressed(kKeyUp)},
      {"41: SEQ", &StateFunc_Live, 41, kbtest::Pressed(kKeySeq)},
      {"200: none", &StateFunc_Live, 200, RELEASE_KEYMAP},
  };
  for (const Case& c : cases) {
    // Installing the recorder again empties the key list, so each case sees just its own events.
    kbtest::InstallRecorder();
    target_.sd()->mon[0].cur_state = c.state;
    Morvane_KeyToAction(c.code, Keyboard_Ctx());
    const std::vector<kbtest::KeyEvent> k = Keys();
    if (c.first == RELEASE_KEYMAP) {
      EXPECT_TRUE(k.empty()) << c.what;
    } else {
      ASSERT_FALSE(k.empty()) << c.what;
      // The first event is the press, and what follows it is not compared.
      EXPECT_EQ(k[0].map, c.first) << c.what;
    }
  }
}

}  // namespace
