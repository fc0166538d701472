// Keyboard codes into key maps by the monitor's mode, the key ring hand-off
// and the readable line of a map.
#include "ui/keymap.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

#include "board/board_event.h"
#include "board/board_rec.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "ui/ipcam_ops.h"
#include "ui/state_table.h"

namespace {

// Turns keyboard codes into key maps, formats maps as text and puts them through the key ring.
// SetUp() gives each case an empty ring, model and brand 0 and cleared system flags; TearDown()
// puts the saved configuration back, as that block is global. In a map a pressed key is a cleared
// bit, so all ones means that nothing is pressed.
class keymap : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    DVR_InitBoardRec(sd_);
    saved_cfg_ = *pCfg;
    wr_be32(pCfg->raw, kCfgSysFlags, 0);  // no front end unless a case asks
    sd_->cur_mon = 0;
    sd_->model_id = 0;
    sd_->brand_id = 0;
    sd_->gui_shutdown = 0;
    Drain();
    UI_ResetIpcamOps();
    reports_ = 0;
  }
  void TearDown() override {
    Drain();
    sd_->mon[0].cur_state = nullptr;
    sd_->board_rec = nullptr;
    *pCfg = saved_cfg_;
    UI_ResetIpcamOps();
  }
  void Drain() {
    uint64_t m;
    while (DVR_TakeBoardKey(sd_, &m)) {
    }
  }
  // The one map a call left in the ring.
  Keymap Taken() {
    uint64_t maps[kBoardKeySlots];
    EXPECT_EQ(DVR_PeekBoardKeys(sd_, maps, kBoardKeySlots), 1);
    uint64_t m = 0;
    DVR_TakeBoardKey(sd_, &m);
    return KM_FromU64(m);
  }

  StateDesc* sd_ = nullptr;
  tDVRConfig saved_cfg_{};
  // Static because the status report hook is a lambda without captures and cannot reach the
  // fixture object.
  static inline int reports_ = 0;
};

enum class Mode { Live, VirtKb, FrontEnd };

// One row of the code table: the key code and its pressed flag, the mode and brand it is tried
// under, and the one map it must leave in the ring.
struct CodeCase {
  const char* what;
  Mode mode;
  int code;
  int pressed;
  uint32_t brand;
  Keymap want;
};

TEST_F(keymap, CodeTableByMode) {
  // In the first word channel 5 clears bit 28, giving 0xEFFFFFFF. In the second word bits 8 to 15
  // hold the character, 0x35 for '5', and bits 16 to 19 the Virt number, so 'p' with the front end
  // gives 0xFF7670FF: Virt 6 and character 0x70. Live view leaves the character out, which is why
  // 'a' comes out there as the released map.
  const CodeCase cases[] = {
      {"key-up", Mode::Live, '5', 0, 0, RELEASE_KEYMAP},
      {"code 32", Mode::Live, 32, 1, 0, RELEASE_KEYMAP},
      {"code 157", Mode::Live, 157, 1, 0, RELEASE_KEYMAP},
      {"'5' on the keyboard: the character only", Mode::VirtKb, '5', 1, 0, {0xFFFFFFFF, 0xFF7F35FF}},
      {"'5' in live view: channel key 5", Mode::Live, '5', 1, 0, {0xEFFFFFFF, 0xFF7FFFFF}},
      {"'5' with the front end: both", Mode::FrontEnd, '5', 1, 0, {0xEFFFFFFF, 0xFF7F35FF}},
      {"'0' in live view: channel key 10", Mode::Live, '0', 1, 0, {0xFFFDFFFF, 0xFF7FFFFF}},
      {"'a' in live view: a character only", Mode::Live, 'a', 1, 0, RELEASE_KEYMAP},
      {"154 on brand 5", Mode::Live, 154, 1, 5, RELEASE_KEYMAP},
      {"154 on brand 2: COPY", Mode::Live, 154, 1, 2, {~kKeyCopy, 0xFF7FFFFF}},
      {"155 on brand 14: DD", Mode::Live, 155, 1, 14, {~kKeyDd, 0xFF7FFFFF}},
      {"150 on the keyboard: MENU and 150", Mode::VirtKb, 150, 1, 0, {~kKeyMenu, 0xFF7F96FF}},
      {"128 on the keyboard: ESC", Mode::VirtKb, 128, 1, 0, {~kKeyEsc, 0xFF7FFFFF}},
      {"'U': Virt 3", Mode::Live, 'U', 1, 0, {0xFFFFFFFF, 0xFFF3FFFF}},
      {"'p' with the front end: Virt 6 and the character", Mode::FrontEnd, 'p', 1, 0, {0xFFFFFFFF, 0xFF7670FF}},
      {"143: the fake map", Mode::Live, 143, 1, 0, FAKE_KEYIN_KEYMAP},
      {"156: released", Mode::Live, 156, 1, 0, RELEASE_KEYMAP},
  };
  UI_IpcamOps()->RTSP_RequestStatusReport = [] { return ++reports_, 0; };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    sd_->brand_id = c.brand;
    // Model 8 stands for the front end case, and the monitor is then in live view. This is why '5'
    // gives the channel key as well as the character.
    sd_->model_id = c.mode == Mode::FrontEnd ? 8 : 0;
    sd_->mon[0].cur_state = c.mode == Mode::VirtKb ? &StateFunc_VirtKb : &StateFunc_Live;
    reports_ = 0;
    testing::internal::CaptureStdout();
    DVR_KeyCodeToKeymap(sd_, c.code, c.pressed);
    const std::string out = testing::internal::GetCapturedStdout();
    // Codes that lead to the released map queue it too, so each row must leave one map.
    const Keymap got = Taken();
    EXPECT_EQ(got.w0, c.want.w0);
    EXPECT_EQ(got.w1, c.want.w1);
    // Code 156 alone asks for a status report, and code 143 alone prints the line ending in "==".
    EXPECT_EQ(reports_, c.code == 156 ? 1 : 0);
    EXPECT_EQ(out.find("==\n") != std::string::npos, c.code == 143) << out;
  }
}

TEST_F(keymap, FormattedNamesInOrder) {
  // `named` is the count the formatter returns. The released and the fake map are matched as a
  // whole and count as one name. 0x12E3FF10 shows the number fields of the second word: irda 0x10
  // in the low byte, Virt 3 in bits 16 to 19, shuttle 2 in bits 24 to 27 and dial 1 in bits 28 and
  // 29. A map without any known name returns 0 and the line ends after the colon.
  const struct {
    Keymap map;
    int named;
    const char* line;
  } cases[] = {
      {RELEASE_KEYMAP, 1, "t - RELEASE_KEYMAP\n"},
      {FAKE_KEYIN_KEYMAP, 1, "t - FAKE_KEYIN_KEYMAP\n"},
      {{~(1u << 24 | 1u << 16 | kKeyGoto | kKeyMenu | kKeyEsc), 0xFFFFFFFF},
       5,
       "t - Key Pressed : [CH01] [CH09] [GOTO] [MENU] [ESC]\n"},
      {{~(kKeyPause | kKeyPb | kKeyCall | kKeySeq | kKeyMode | kKeyDome | kKeyDd | kKeyCopy), 0xFFFFFFFF},
       8,
       "t - Key Pressed : [PAUSE] [PB] [CALL] [SEQ] [MODE] [DOME] [DD] [COPY]\n"},
      {{~(kKeyRight | kKeyDown | kKeyLeft | kKeyEnter | kKeyUp), 0xFFFFFFFF},
       5,
       "t - Key Pressed : [RIGHT] [DOWN] [LEFT] [ENTER] [UP]\n"},
      {{0xFFFFFFFF, 0x12E3FF10},
       7,
       "t - Key Pressed : [lock] [fake] [gui] [Virt:0x3] [dial:0x1] [shuttle:0x2] [irda:0x10]\n"},
      {{0xFFFFFFFF, 0xFF9FFFFF}, 0, "t - Key Pressed :\n"},
  };
  for (const auto& c : cases) {
    char line[512];
    EXPECT_EQ(DVR_FormatKeymap("t", c.map, line, sizeof(line)), c.named) << c.line;
    EXPECT_STREQ(line, c.line);
  }
}

// A map that names nothing is dumped; a named one is not.
TEST_F(keymap, UnknownMapIsDumped) {
  testing::internal::CaptureStdout();
  DVR_PrintKeymap("tag", Keymap{0xFFFFFFFF, 0xFF9FFFFF});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tag - Key Pressed :\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Unknown Keymap"), std::string::npos) << out;
  testing::internal::CaptureStdout();
  DVR_PrintKeymap("tag", RELEASE_KEYMAP);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tag - RELEASE_KEYMAP\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unknown Keymap"), std::string::npos) << out;
}

// The channel keys are the fixed masks from the start.
TEST_F(keymap, ChannelMasksAreLoaded) {
  for (int k = 1; k <= 16; ++k) {
    SCOPED_TRACE(k);
    const Keymap m = sd_->chkey_mask[k - 1];
    // Channels 1 to 8 take bits 24 to 31 and channels 9 to 16 take bits 16 to 23, so channel 9 is
    // 1 << 16. The masks have the key's bit set, whereas a map with the key pressed has it clear.
    EXPECT_EQ(m.w0, k <= 8 ? 1u << (23 + k) : 1u << (7 + k));
    EXPECT_EQ(m.w1, 0u);
  }
  // The first word is the upper half of the 64-bit form, in both directions.
  EXPECT_EQ(KM_ToU64(Keymap{0x01234567, 0x89ABCDEF}), 0x0123456789ABCDEFull);
  EXPECT_EQ(KM_FromU64(0x0123456789ABCDEFull), (Keymap{0x01234567, 0x89ABCDEF}));
}

// With 15 maps waiting a further map is dropped, and the command thread's
// condition is signalled all the same.
TEST_F(keymap, FullRingDropsButSignals) {
  // One slot fewer than the ring has is all it takes. Each map differs in its first word, so the
  // last one can be recognised afterwards.
  for (uint32_t i = 0; i < kBoardKeySlots - 1; ++i) ASSERT_EQ(DVR_PutKeymap(sd_, Keymap{~i, ~0u}), 0) << i;
  std::atomic<int> waiting{0}, woke{0};
  std::thread waiter([&] {
    pthread_mutex_lock(&sd_->StatusMutex);
    waiting = 1;
    // The 60 second limit turns a missing signal into -1 and a failed check instead of a test that
    // hangs.
    woke = CLK_CondWaitMs(&sd_->StatusCond, &sd_->StatusMutex, 60'000) == 0 ? 1 : -1;
    pthread_mutex_unlock(&sd_->StatusMutex);
  });
  // Once the mutex is free again after the flag, the waiter is in its wait.
  for (;;) {
    pthread_mutex_lock(&sd_->StatusMutex);
    // The waiter sets the flag while holding the mutex and gives the mutex up only inside the
    // wait. Seeing the flag under the same mutex thus proves that the signal below cannot come too
    // early.
    const bool in_wait = waiting.load() == 1;
    pthread_mutex_unlock(&sd_->StatusMutex);
    if (in_wait) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(DVR_PutKeymap(sd_, Keymap{0x12345678, 0x9ABCDEF0}), -1);
  waiter.join();
  EXPECT_EQ(woke.load(), 1);
  uint64_t maps[kBoardKeySlots];
  ASSERT_EQ(DVR_PeekBoardKeys(sd_, maps, kBoardKeySlots), kBoardKeySlots - 1);
  // Index 14 still holds the map made from i = 14, so the refused map has not replaced the newest
  // one.
  EXPECT_EQ(maps[kBoardKeySlots - 2], KM_ToU64(Keymap{~uint32_t{kBoardKeySlots - 2}, ~0u}));
}

}  // namespace
