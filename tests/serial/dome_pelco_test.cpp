// Pelco D and Pelco P frames as the dome on the far end of the line reads
// them, byte for byte with their checks.
#include <cstring>
#include <mutex>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/web_dome.h"
#include "rs485_fixture.h"
#include "serial/dome.h"
#include "serial/serial_install.h"

namespace {

using rs485test::Bytes;
using rs485test::Hex;

// The send path as the builders see it, noting each frame's flags before
// the port queues it.
std::mutex g_mu;
// Holds one entry per frame in sending order, so its size also counts the frames. g_mu guards it.
std::vector<uint8_t> g_flags;
// Sits in the raw path in front of COM_Write_Outgoing_Buffer and hands its result back, so the
// dome code gets the port's own return value. The lock covers only the push and is released before
// the port call, so g_mu is not held while the frame is queued.
int noting_sender(tDomeFrame* f) {
  {
    std::lock_guard<std::mutex> l(g_mu);
    g_flags.push_back(f->flags);
  }
  return COM_Write_Outgoing_Buffer(f);
}

struct Cmd {
  uint32_t cam, func;
  tDomeParam p;
};
// A command without motion: the braces zero the axes, while speed and set_point start at -1
// because 0 is a value in its own right. Preset 0, for one, is a case of the table below.
tDomeParam P(int type, int id) {
  tDomeParam p{};
  p.type = type;
  p.id = id;
  p.speed = -1;
  p.set_point = -1;
  return p;
}

// Wires Dome_Decipher to the serial port through noting_sender. The bytes are checked at the peer;
// the flags do not travel on the line, so they are checked from g_flags.
class dome_pelco : public rs485test::PtyPort {
 protected:
  void SetUp() override {
    PtyPort::SetUp();
    // A skip raised in the base SetUp returns only from that function, so without this test the
    // set-up would carry on.
    if (IsSkipped()) return;
    ASSERT_EQ(COM2_Create(0), 0);
    ASSERT_EQ(Dome_CMD_Repeat_Create(8, 0), 0);
    tDomeCmdPath path{};
    path.type = kDomePathRaw;
    path.raw = noting_sender;
    Dome_Repeat_Cmd_Reg_Path(path);
    g_flags.clear();
  }
  // The record is set up from a pointer to c.p, so c has to live until Dome_Decipher returns, as
  // it does here.
  void Send(const Cmd& c) {
    tDome_Interface rec{};
    Dome_Setup_tDome_Interface(&rec, kDomeSourceFrontEnd, c.cam, c.func, &c.p, kDomePathRaw, 0, 0x03);
    Dome_Decipher(&rec);
  }
};

// Steps on one camera build on each other, so their order matters. Camera 0 pans (command 02),
// zooms (22 = 02 | 20), then tilts (2a = 22 | 08); the Pelco D check is the sum of the bytes after
// ff, here 05 + 2a + 20 + 20 = 6f. Reversing the pan first sends 28 with pan speed 00, and only
// then 2c. Pelco P ends in an XOR instead, and sends the address less one: 5 as 04, but 0 as ff.
TEST_F(dome_pelco, EveryExampleReachesThePeer) {
  auto move = [](uint32_t cam, int type, int x, int y, int zoom, int iris) {
    tDomeParam p = P(type, 5);
    p.x = x, p.y = y, p.multiple = zoom, p.iris = iris;
    return Cmd{cam, kDomeFuncMove, p};
  };
  auto stop = [](uint32_t cam, int x, int y, int zoom) {
    tDomeParam p = P(3, 5);
    p.x = x, p.y = y, p.multiple = zoom;
    return Cmd{cam, kDomeFuncStop, p};
  };
  // The auto steps run on cameras 2, 3 and 2 and still number 1, 2, 1, because a change of camera
  // does not restart the alternation.
  auto fn = [](uint32_t cam, int type, int id, uint32_t func, int point) {
    tDomeParam p = P(type, id);
    p.set_point = point;
    return Cmd{cam, func, p};
  };
  // Here x is only 1, yet the pan byte expected at speed 7 is 3f; the moves above, with speed -1,
  // turn an x of 50 into 20.
  tDomeParam panel = P(3, 5);
  panel.x = 1, panel.speed = 7, panel.set_point = 0;
  struct Step {
    const char* what;
    Cmd cmd;
    std::vector<std::pair<std::string, uint8_t>> frames;  // bytes, flags
  } steps[] = {
      {"pan right 50", move(0, 3, 50, 0, 0, 0), {{"ff050002200027", 0x10}}},
      {"then zoom in", move(0, 3, 0, 0, 1, 0), {{"ff050022200047", 0x10}}},
      {"then tilt -50", move(0, 3, 0, -50, 0, 0), {{"ff05002a20206f", 0x10}}},
      {"reversed pan", move(0, 3, -50, 0, 0, 0), {{"ff05002800204d", 0x10}, {"ff05002c202071", 0x10}}},
      {"stop pan", stop(0, 1, 0, 0), {{"ff05002800204d", 0x10}}},
      {"stop zoom", stop(0, 0, 0, 1), {{"ff05000800202d", 0x10}}},
      {"stop tilt", stop(0, 0, 1, 0), {{"ff050000000005", 0x10}}},
      {"iris open", move(0, 3, 0, 0, 0, 1), {{"ff050200000007", 0x10}}},
      {"front-panel pan", Cmd{1, kDomeFuncMove, panel}, {{"ff0500023f0046", 0x10}}},
      {"preset 12", fn(2, 3, 5, kDomeFuncGoPreset, 12), {{"ff050007000c18", 0x14}}},
      {"preset 0 sends nothing", fn(2, 3, 5, kDomeFuncGoPreset, 0), {}},
      {"set preset 3", fn(2, 3, 5, kDomeFuncSetPreset, 3), {{"ff05000300030b", 0x14}}},
      {"flip", fn(2, 3, 5, kDomeFuncFlip, -1), {{"ff05000700212d", 0x14}}},
      {"menu", fn(2, 3, 5, kDomeFuncMenu, -1), {{"ff050003005f67", 0x00}}},
      {"auto 1", fn(2, 3, 5, kDomeFuncAuto, -1), {{"ff05002d000133", 0x14}, {"ff05002b000131", 0x14}}},
      {"auto 2", fn(3, 3, 5, kDomeFuncAuto, -1), {{"ff05002d000234", 0x14}, {"ff05002b000232", 0x14}}},
      {"auto 1 again", fn(2, 3, 5, kDomeFuncAuto, -1), {{"ff05002d000133", 0x14}, {"ff05002b000131", 0x14}}},
      {"pattern", fn(2, 3, 5, kDomeFuncPattern, -1), {{"ff050023000028", 0x14}}},
      {"P pan right 50", move(4, 4, 50, 0, 0, 0), {{"a00400022000af29", 0x04}}},
      {"P preset 12", fn(4, 4, 5, kDomeFuncGoPreset, 12), {{"a0040007000caf00", 0x00}}},
      {"P iris open", move(5, 4, 0, 0, 0, 1), {{"a00404000000af0f", 0x04}}},
      {"P dome id 0", fn(6, 4, 0, kDomeFuncGoPreset, 1), {{"a0ff00070001aff6", 0x00}}},
      {"P auto is unsupported", fn(6, 4, 5, kDomeFuncAuto, -1), {}},
  };
  for (const Step& s : steps) {
    g_flags.clear();
    Send(s.cmd);
    std::string want;
    for (const auto& f : s.frames) want += f.first;
    EXPECT_EQ(Hex(ReadPeer(want.size() / 2)), want) << s.what;
    if (s.frames.empty()) {
      // Reading zero bytes matches the empty string whatever the dome code did, so silence needs a
      // check of its own.
      EXPECT_TRUE(PeerQuiet(100)) << s.what;
    }
    std::vector<uint8_t> flags;
    for (const auto& f : s.frames) flags.push_back(f.second);
    std::lock_guard<std::mutex> l(g_mu);
    // The joined bytes cannot show where a frame ends, but the number of flags can: the reversed
    // pan must be two frames, not one of 14 bytes.
    EXPECT_EQ(g_flags, flags) << s.what;
  }
}

// The auto flag is kept per source: the panel's commands (source 6)
// alternate on a unit of four channels as on a larger one.
TEST_F(dome_pelco, AutoAlternatesOnAFourChannelUnit) {
  // Sets the records up again for four channels, so that source 6 lies past the last channel.
  ASSERT_EQ(Dome_CMD_Repeat_Create(4, 0), 0);
  tDomeCmdPath path{};
  path.type = kDomePathRaw;
  path.raw = noting_sender;
  Dome_Repeat_Cmd_Reg_Path(path);
  tDomeParam p = P(3, 5);
  for (const char* want : {"ff05002d000133ff05002b000131", "ff05002d000234ff05002b000232",
                           "ff05002d000133ff05002b000131"}) {
    // Each command sends two 7-byte frames, 2d then 2b with the same number. All 14 bytes are read
    // so that none are left over for the next round.
    Send(Cmd{1, kDomeFuncAuto, p});
    EXPECT_EQ(Hex(ReadPeer(14)), want);
  }
}

// The one dome row, as the core and the interface call it, frames the record.
TEST_F(dome_pelco, TheDomeRowSendsTheFrame) {
  CORE_DomeOps()->Dome_Decipher = SERIAL_DomeCall;
  tDomeCall call{};
  call.source = 6;
  call.cam = 0;
  call.func = kDomeFuncMove;
  // The block starts with protocol 3, address 5 and pan 50, the values of the first table step,
  // hence the same frame.
  const int32_t block[10] = {3, 5, 50, 0, 0, 0, 0, -1, 0, 0};
  memcpy(call.block, block, sizeof block);
  call.two = 2;
  call.path = 0;
  call.path_word = 3;
  CORE_DomeOps()->Dome_Decipher(&call);
  EXPECT_EQ(Hex(ReadPeer(7)), "ff050002200027");

  // The web pages' command with protocol -1 takes the camera record's bytes.
  StateDesc* sd = DVR_GetStateDesc();
  memset(pCfg->raw, 0, kDVRConfigSize);
  sd->total_chnr = 8;
  sd->total_ipcam = 4;
  // Under brand 0 type 3 is Pelco D; brand 14 would read it as RQSL.
  sd->brand_id = 0;
  sd->model_id = 6;
  wr_be32(pCfg->raw, kCfgRs485Set, 3);
  uint8_t* cam = DVR_GetCamCfg(1);
  ASSERT_NE(cam, nullptr);
  cam[kCamDomeProtocol] = 3;
  cam[kCamDomeAddress] = 5;
  // Drops what the earlier commands logged, so only the web command can satisfy the search below.
  SIM_FpgaClearLineLog();
  ASSERT_EQ(WebDomeCmd(0, 2, 0x002, -1, 0, -1, 50), 0);  // press pan right
  EXPECT_EQ(Hex(ReadPeer(7)), "ff050002200027");
  ASSERT_EQ(WebDomeCmd(0, 2, 0x000, -1, 0, -1, 50), 0);  // release
  EXPECT_EQ(Hex(ReadPeer(7)), "ff050000000005");
  // Its frame flags 3 hand the frame to the FPGA transmitter of channel 1 too.
  bool ptz = false;
  // Other events may be in the log, so one match anywhere is enough. The four bytes are the middle
  // of the Pelco frame, without ff 05 before them and the check 27 after.
  for (const SimLineEvent& e : SIM_FpgaLineLog())
    if (e.kind == 'p' && e.target == 1 && e.bytes == Bytes{0x00, 0x02, 0x20, 0x00}) ptz = true;
  EXPECT_TRUE(ptz);
  CORE_ResetDomeOps();
  memset(pCfg->raw, 0, kDVRConfigSize);
}

}  // namespace
