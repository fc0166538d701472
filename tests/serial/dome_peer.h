// Dome commands put through the dispatcher and read as the dome on the far
// end of the RS-485 line reads them: a table of steps, each with the frames
// (bytes and flags) it must produce. Dome id 5, unit id 5, record flags 0,
// source 1 unless a step says otherwise; nothing is repeated here.
// The helpers are the fixture's own, so that test files batched together
// keep their names apart.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "rs485_fixture.h"
#include "serial/dome.h"

namespace domepeer {

class DomePeer : public rs485test::PtyPort {
 protected:
  struct Cmd {
    uint32_t func;
    tDomeParam p;
    uint32_t cam = 0;
    uint32_t source = 1;
    uint32_t flags = 0;
  };
  struct Frame {
    std::string hex;
    uint8_t flags;
  };
  struct Step {
    const char* what;
    Cmd cmd;
    std::vector<Frame> frames;
    int mode = -1;  // the camera's define_seq_stat after the step, when given
  };

  static tDomeParam P(int type, int id = 5) {
    tDomeParam p{};
    p.type = type;
    p.id = id;
    p.speed = -1;
    p.set_point = -1;
    return p;
  }
  static Cmd Move(int type, int x, int y = 0, int zoom = 0, int iris = 0, int focus = 0) {
    tDomeParam p = P(type);
    p.x = x, p.y = y, p.multiple = zoom, p.iris = iris, p.focus = focus;
    return {kDomeFuncMove, p};
  }
  static Cmd Stop(int type, int x, int y = 0, int zoom = 0, int iris = 0, int focus = 0) {
    Cmd c = Move(type, x, y, zoom, iris, focus);
    c.func = kDomeFuncStop;
    return c;
  }
  static Cmd Fn(int type, uint32_t func, int point = -1) {
    tDomeParam p = P(type);
    p.set_point = point;
    return {func, p};
  }
  // Front-panel speed 7 instead of the keyboard value.
  static Cmd Panel(Cmd c) {
    c.p.speed = 7;
    c.p.set_point = 0;
    return c;
  }
  static Cmd Speed(Cmd c, int speed) {
    c.p.speed = speed;
    return c;
  }
  static Cmd Axis(Cmd c, int x, int y) {
    c.p.x = x;
    c.p.y = y;
    return c;
  }
  static Cmd Flags(Cmd c, uint32_t flags) {
    c.flags = flags;
    return c;
  }
  static Cmd On(Cmd c, uint32_t cam, uint32_t source = 1) {
    c.cam = cam;
    c.source = source;
    return c;
  }
  static Cmd Id(Cmd c, int id) {
    c.p.id = id;
    return c;
  }
  // A Panasonic line STX "AD" id ";" body ETX as hex.
  static std::string Line(const std::string& body, const std::string& id = "05") {
    const std::string s = "\x02" "AD" + id + ";" + body + "\x03";
    return testutil::Hex(s.data(), s.size());
  }
  static std::string Hex(const rs485test::Bytes& b) { return rs485test::Hex(b); }

  void SetUp() override {
    PtyPort::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(COM2_Create(0), 0);
    for (int cam = 0; cam < 8; ++cam) {
      Dome_Repeat_Cmd_Set_Cfg(cam, 1, 0);  // no repeating here
      Dome_Repeat_Cmd_Set_Cfg(cam, 0, cam + 1);  // and no two cameras on one dome
    }
    ASSERT_EQ(Dome_CMD_Repeat_Create(8, Brand()), 0);
    tDomeCmdPath path{};
    path.type = kDomePathRaw;
    path.raw = NotingSender;
    Dome_Repeat_Cmd_Reg_Path(path);
    Dome_SetUnitId(5);
    std::lock_guard<std::mutex> l(mu_);
    flags_.clear();
  }
  void TearDown() override {
    PtyPort::TearDown();
    Dome_SetUnitId(0);
    Dome_SetProtocolMap(0);
    for (int cam = 0; cam < 8; ++cam) {
      Dome_Repeat_Cmd_Set_Cfg(cam, 1, 0);
      Dome_Repeat_Cmd_Set_Cfg(cam, 0, 0);
    }
  }
  virtual uint32_t Brand() { return 0; }
  static void Send(const Cmd& c) {
    tDome_Interface rec{};
    Dome_Setup_tDome_Interface(&rec, c.source, c.cam, c.func, &c.p, kDomePathRaw, c.flags, 0x03);
    Dome_Decipher(&rec);
  }
  void Run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      {
        std::lock_guard<std::mutex> l(mu_);
        flags_.clear();
      }
      Send(s.cmd);
      std::string want;
      rs485test::Bytes flags;
      for (const Frame& f : s.frames) {
        want += f.hex;
        flags.push_back(f.flags);
      }
      EXPECT_EQ(Hex(ReadPeer(want.size() / 2)), want) << s.what;
      if (s.frames.empty()) {
        EXPECT_TRUE(PeerQuiet(100)) << s.what;
      }
      if (s.mode >= 0) {
        EXPECT_EQ(SeqStat(static_cast<int>(s.cmd.cam)), s.mode) << s.what;
      }
      std::lock_guard<std::mutex> l(mu_);
      EXPECT_EQ(Hex(flags_), Hex(flags)) << s.what;
    }
  }
  static int SeqStat(int cam) { return Dome_Repeat_Cmd_Get_Seq_Stat(cam, 0); }

 private:
  // The send path as the builders see it, noting each frame's flags before
  // the port queues it.
  static int NotingSender(tDomeFrame* f) {
    {
      std::lock_guard<std::mutex> l(mu_);
      flags_.push_back(f->flags);
    }
    return COM_Write_Outgoing_Buffer(f);
  }
  static inline std::mutex mu_;
  static inline rs485test::Bytes flags_;
};

}  // namespace domepeer
