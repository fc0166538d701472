// ctest-labels: sim
// Audio routing as the stand-ins see it: the decoder's audio register, the
// FPGA's audio-box register and the DSP boards' audio packets, one row per
// request, the rows in order (the boards hear only of changes).
#include "board/audio_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/dsp_setup.h"
#include "board/spi_dsp.h"
#include "board/tw28xx.h"
#include "board_io_fixture.h"
#include "common/config_layout.h"
#include "output_tap.h"
#include "sim/board_prepare.h"
#include "sim/dsp_board_device.h"

namespace {

// Kept at namespace scope because the hook installed in SetUp is a lambda without captures.
bool g_deterrent = false;
void NoCallback(tSpiDspInfo*) {}

// Adds one simulated DSP board and one video decoder to the board fixture. The descriptor fields
// and the setting byte the tests change are saved in SetUp and put back in TearDown.
class audio_route : public boardio::BoardIoFixture {
 protected:
  std::string Settings() override { return "dsp.boards = 1\n"; }
  void SetUp() override {
    BoardIoFixture::SetUp();
    SIM_PrepareRoot(root_.path());
    SIM_ReloadSettings();
    SIM_DspReset();
    int kinds[kSpiMaxBoards] = {};
    table_.count = SPI_ScanPciBoards(kinds);
    ASSERT_EQ(table_.count, 1);
    for (tSpiDevSlot& s : table_.board[0].dev) s.open_cb = NoCallback;
    ASSERT_EQ(SPI_Init(&table_), 0);
    // The board becomes ready in its own time, and a request made earlier could find no board to
    // send its packet to.
    ASSERT_TRUE(testutil::WaitUntil([] { return SPI_QueryDspReady() == 1u; }));
    // Clears the device states before tw28xx_init, so nothing an earlier test left at an address
    // counts.
    for (int a = 0; a < 256; ++a) DVR_SetI2CDevState(a, 0);
    SIM_I2CSetDecoders(SimDecoders::kTw2815, 0x1);
    tw28xx_init();
    saved_setting_ = sd_->pCfg->raw[kCfgAudioSetting];
    saved_mon_ = sd_->cur_mon;
    saved_state_ = sd_->mon[0].cur_state;
    sd_->cur_mon = 0;
    g_deterrent = false;
    BOARD_UpOps()->DVR_DeterrentActive = [] { return g_deterrent ? 1 : 0; };
    DVR_SetBoardStateDesc(sd_);
    // The last applied record decides whether a packet is sent, so each test starts from box flag
    // 0 and DSP mode 0. That is why the first table row, which applies 0 and 0, sends nothing.
    DVR_ResetAudioState();
  }
  void TearDown() override {
    SPI_Destroy();
    gSpiPtr = nullptr;
    SIM_DspReset();
    sd_->pCfg->raw[kCfgAudioSetting] = saved_setting_;
    sd_->cur_mon = saved_mon_;
    sd_->mon[0].cur_state = saved_state_;
    DVR_SetBoardStateDesc(nullptr);
    DVR_ResetAudioState();
    BoardIoFixture::TearDown();
  }
  // The audio packets the console lists for board 0.
  int AudioPackets() {
    const std::string out = Console("dsp packets 0");
    int n = 0;
    // The search resumes one character after the last match, so the loop ends once no further
    // match is found.
    for (size_t at = out.find(" code 14 "); at != std::string::npos; at = out.find(" code 14 ", at + 1)) ++n;
    return n;
  }
  static int LastCodec() {
    // Stays -1 if the register was not written since the journal was cleared. Masked with 0x1F
    // that gives 31, a value no table row expects, so a missing write still fails the comparison.
    int v = -1;
    for (auto& [reg, val] : Writes(0x50))
      if (reg == 0x71) v = val;
    return v;
  }
  tSpiTable table_{};
  uint8_t saved_setting_ = 0;
  int32_t saved_mon_ = 0;
  const StateRoutine* saved_state_ = nullptr;
};

constexpr StateRoutine kIntercom = {9, nullptr};
constexpr StateRoutine kLive = {kStateLiveIdx, nullptr};

constexpr int kMute = 0x11, kPb = 0x10;  // the low five bits of register 0x71
constexpr int kLiveCh(int ch) { return ch; }

TEST_F(audio_route, RequestsRouteCodecBoxAndBoards) {
  // The rows form one sequence: a packet is due only when the pair of box flag and DSP mode
  // differs from the row before. The box test repeats the 1, 1 of the deterrent clip and sends
  // nothing, while the intercom moves to 1, 2 and does. Adding, removing or moving a row can
  // therefore change what its neighbours must expect.
  struct Case {
    const char* what;
    uint8_t setting;
    bool box, deterrent, intercom;
    uint8_t route, ach;
    uint32_t mask;
    int codec, fpga;
    bool sent;            // a DSP audio packet went out
    // last_route can differ from the requested route: setting 0 turns playback single, route 2,
    // into route 9, and a running clip leaves route 5 in place when a live split asks for route 1.
    uint8_t box_flag, dsp_mode, last_route;  // the record applied
    const char* log;
  } cases[] = {
      {"live single", 1, false, false, false, 0, 3, 0, kLiveCh(3), 0x00, false, 0, 0, 0, nullptr},
      {"live single, channel muted", 1, false, false, false, 0, 3, 1u << 3, kMute, 0x00, false, 0, 0, 0, nullptr},
      {"live multi", 1, false, false, false, 1, 0, 0, kMute, 0x00, false, 0, 0, 1, nullptr},
      {"playback single", 1, false, false, false, 2, 1, 0, kPb, 0x00, false, 0, 0, 2, nullptr},
      {"playback multi", 1, false, false, false, 3, 0, 0, kPb, 0x00, false, 0, 0, 3, nullptr},
      {"playback with the box", 1, true, false, false, 4, 0, 0, kPb, 0x00, true, 1, 1, 4, nullptr},
      {"deterrent clip", 1, true, false, false, 5, 4, 0, kMute, 0xB0, false, 1, 1, 5, nullptr},
      {"box test", 1, true, false, false, 6, 2, 0, kLiveCh(2), 0xB2, false, 1, 1, 6, nullptr},
      {"intercom", 1, true, false, false, 7, 2, 0, kMute, 0xA2, true, 1, 2, 7, nullptr},
      {"remote audio", 1, false, false, false, 8, 0, 0, kPb, 0x00, true, 1, 1, 8, nullptr},
      {"audio off", 1, false, false, false, 9, 0, 0, kMute, 0x00, true, 0, 0, 9, nullptr},
      {"undefined mode", 1, false, false, false, 12, 0, 0, kMute, 0x00, false, 0, 0, 12, "Mode(12) not defined!"},
      {"setting 0 silences playback", 0, false, false, false, 2, 1, 0, kMute, 0x00, false, 0, 0, 9, nullptr},
      {"setting 2: playback multi as live multi", 2, false, false, false, 3, 0, 0, kMute, 0x00, false, 0, 0, 1,
       "PB Multi Ch => Live Multi Ch"},
      {"setting 2: playback single as live single", 2, false, false, false, 2, 5, 0, kLiveCh(5), 0x00, false, 0, 0,
       0, "PB Single Ch => Live Single Ch"},
      {"setting 2: the box flag stays the last", 2, true, false, false, 4, 0, 0, kPb, 0x00, false, 0, 0, 4,
       "Restore Original [1] => [0]"},
      {"a deterrent clip starts", 1, true, false, false, 5, 0, 0, kMute, 0xB0, true, 1, 1, 5, nullptr},
      {"live split during the clip keeps it", 1, true, true, false, 1, 0, 0, kMute, 0xB0, false, 1, 1, 5, nullptr},
      {"the same from the intercom is applied", 1, true, true, true, 1, 0, 0, kMute, 0x00, true, 1, 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sd_->pCfg->raw[kCfgAudioSetting] = c.setting;
    SIM_FpgaSetAudioBox(c.box);
    g_deterrent = c.deterrent;
    sd_->mon[0].cur_state = c.intercom ? &kIntercom : &kLive;
    // Packets pile up over the rows, so the check below compares against this count; the decoder
    // journal is cleared instead.
    const int packets = AudioPackets();
    SIM_I2CChipClearJournal();
    // The two leading fields stay 0 in every request, so the box flag and DSP mode checked below
    // are worked out by the call and not passed in.
    const tAudioState req = {0, 0, c.route, c.ach, c.mask};
    // Created after the inputs are set and new for each row, so a message from an earlier row
    // cannot satisfy the count.
    OutputTap tap;
    ASSERT_EQ(DVR_SetAudioState("test", 0, &req), 0);
    EXPECT_EQ(LastCodec() & 0x1F, c.codec);
    EXPECT_EQ(SIM_FpgaReg(0, 0x29), c.fpga);
    EXPECT_EQ(AudioPackets(), packets + (c.sent ? 1 : 0));
    const tAudioState last = DVR_LastAudioState();
    EXPECT_EQ(last.box, c.box_flag);
    EXPECT_EQ(last.dsp_mode, c.dsp_mode);
    EXPECT_EQ(last.route, c.last_route);
    // The newest packet belongs to this row only when one was sent; otherwise it would be left
    // over from an earlier row.
    if (c.sent) {
      auto p = SIM_DspState(0).packets.back();
      EXPECT_EQ(p[1], 14);
      EXPECT_EQ(p[2], c.box_flag);
      EXPECT_EQ(p[3], c.dsp_mode);
    }
    if (c.log) {
      EXPECT_EQ(tap.Count(c.log), 1);
    }
  }
}

// A non-zero flag changes nothing; the state descriptor's record is applied
// by the second entry.
TEST_F(audio_route, FlagSkipsAndApplyUsesTheDescriptor) {
  // With setting 1 a playback request does write the decoder register, as the table above shows,
  // so the lack of a write is due to the flag alone.
  sd_->pCfg->raw[kCfgAudioSetting] = 1;
  const tAudioState req = {0, 0, 2, 0, 0};
  SIM_I2CChipClearJournal();
  EXPECT_EQ(DVR_SetAudioState("test", 1, &req), 0);
  EXPECT_EQ(LastCodec(), -1);
  // Route 0 with channel 6 and an empty mute mask, which must put 6 in the low five bits of the
  // register.
  sd_->audio = {0, 0, 0, 6, 0};
  EXPECT_EQ(DVR_ApplyAudioState("test", 0), 0);
  EXPECT_EQ(LastCodec() & 0x1F, kLiveCh(6));
  // Without a descriptor there is no record to apply, and the call reports -1.
  DVR_SetBoardStateDesc(nullptr);
  EXPECT_EQ(DVR_ApplyAudioState("test", 0), -1);
}

}  // namespace
