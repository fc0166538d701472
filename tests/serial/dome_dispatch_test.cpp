// The dispatcher, the protocol map and the speed scaling.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "serial/dome.h"
#include "serial/dome_repeat.h"

namespace {

std::vector<tDomeFrame> g_sent;
// Keeps a copy of the frame, so the tests can look at it after the dispatcher has returned.
int recording(tDomeFrame* f) {
  g_sent.push_back(*f);
  return 1;
}

// Puts recording() at the end of the send path, so a test sees the finished frames without a port.
// The usual flow is Rec() to build a record, Dome_Decipher() to dispatch it, then a look at g_sent
// and the captured output.
class dome_dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Dome_CMD_Repeat_Create(4, 0), 0);
    tDomeCmdPath path{};
    path.type = kDomePathRaw;
    path.raw = recording;
    Dome_Repeat_Cmd_Reg_Path(path);
    g_sent.clear();
  }
  void TearDown() override {
    Dome_CMD_Repeat_Destroy();
    tDomeCmdPath none{};
    none.type = kDomePathRaw;
    Dome_Repeat_Cmd_Reg_Path(none);
    // The protocol map is shared by the whole process. Restoring it here also covers a test that
    // stops at a failed ASSERT with another brand selected.
    Dome_SetProtocolMap(0);
  }
  tDome_Interface Rec(uint32_t func, tDomeParam p) {
    tDome_Interface rec{};
    Dome_Setup_tDome_Interface(&rec, 6, 1, func, &p, kDomePathRaw, 0, 3);
    return rec;
  }
};

// The type is one the dispatcher knows, so the function number alone is the cause of the refusal.
// Number 24 is absent from the list and is not claimed to be undefined.
TEST_F(dome_dispatch, UndefinedFunctionsSendNothing) {
  tDomeParam p{};
  p.type = 3;
  p.id = 5;
  p.x = 50;
  p.set_point = 4;
  for (uint32_t func : {0u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 25u, 99u}) {
    tDome_Interface rec = Rec(func, p);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dome_Decipher(&rec), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Dome_Decipher undefined function number(" + std::to_string(func) + ")"), std::string::npos)
        << log;
  }
  EXPECT_TRUE(g_sent.empty());
}

// A command that a protocol lacks is either reported or dropped silently, depending on the pair,
// and in both cases no frame may leave. Types 0 and 12 lie outside the known protocols and give a
// different message.
TEST_F(dome_dispatch, UnsupportedAndUndefinedProtocols) {
  struct Case {
    int type;
    uint32_t func;
    const char* log;  // "" when silent
  } cases[] = {
      {4, kDomeFuncAuto, "(Dome_Auto)UNSUPPORTED CMD(PROTOCOL 4)"},
      {3, kDomeFuncQuickSet, "(Dome_Quick_Set)UNSUPPORTED CMD(PROTOCOL 3)"},
      {12, kDomeFuncMove, "Dome_Move NOt Defined type = 12(id 5)"},
      {0, kDomeFuncMove, "Dome_Move NOt Defined type = 0(id 5)"},
      {4, kDomeFuncMenu, ""},
      {3, kDomeFuncTour, ""},
      {5, kDomeFuncAuto, "(Dome_Auto)UNSUPPORTED CMD(PROTOCOL 5)"},
      {5, kDomeFuncQuickSet, "(Dome_Quick_Set)UNSUPPORTED CMD(PROTOCOL 5)"},
      {6, kDomeFuncMenu, "(Dome_Menu)UNSUPPORTED CMD(PROTOCOL 6)"},
      {6, kDomeFuncStopSetSeq, "(Dome_Stop_Set_Sequence)UNSUPPORTED CMD(PROTOCOL 6)"},
      {7, kDomeFuncExitMenu, "(Dome_Exit_Menu)UNSUPPORTED CMD(PROTOCOL 7)"},
      {8, kDomeFuncStopSetSeq, "(Dome_Stop_Set_Sequence)UNSUPPORTED CMD(PROTOCOL 8)"},
      {9, kDomeFuncQuickSet, "(Dome_Quick_Set)UNSUPPORTED CMD(PROTOCOL 9)"},
      {1, kDomeFuncFlip, ""},
      {2, kDomeFuncMenu, ""},
      {10, kDomeFuncPattern, ""},
      {11, kDomeFuncListWalk, ""},
  };
  for (const Case& c : cases) {
    tDomeParam p{};
    p.type = c.type;
    p.id = 5;
    p.x = 10;
    tDome_Interface rec = Rec(c.func, p);
    testing::internal::CaptureStdout();
    Dome_Decipher(&rec);
    const std::string log = testing::internal::GetCapturedStdout();
    if (*c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // Holds both ways: the word must appear when the expected text has it and must be absent
    // otherwise, which covers the silent cases and the two undefined types.
    EXPECT_EQ(log.find("UNSUPPORTED") != std::string::npos, strstr(c.log, "UNSUPPORTED") != nullptr) << log;
  }
  EXPECT_TRUE(g_sent.empty());
}

// The magnitude of x is capped at 100 before scaling, so -150 gives the full pan speed 0x3F, while
// its sign still selects left, 0x04 in byte 3. A speed of -1 selects the keyboard value rather
// than a front-panel speed.
TEST_F(dome_dispatch, KeyboardValuesAboveHundredScaleAsHundred) {
  tDomeParam p{};
  p.type = 3;
  p.id = 5;
  p.x = -150;
  p.speed = -1;
  tDome_Interface rec = Rec(kDomeFuncMove, p);
  Dome_Decipher(&rec);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].bytes[3], 0x04);
  EXPECT_EQ(g_sent[0].bytes[4], 0x3F);
  EXPECT_EQ(g_sent[0].channel, 1);
  EXPECT_EQ(g_sent[0].line, 3u);
}

// The same value scales differently by protocol: 50 becomes 7 on protocol 1, 0x32 on 2 and 0x40 on
// 6. The front-panel rows show one fixed speed whatever the value, 0x3F for 0 and 53 on protocol
// 3, and the unknown protocol 99 yields 0.
TEST_F(dome_dispatch, SpeedExamples) {
  struct Case {
    int protocol;
    bool front_panel;
    int value;
    int want;
  } cases[] = {
      {1, false, 50, 7},     {2, false, 50, 0x32}, {3, false, 50, 0x20}, {6, false, 50, 0x40},
      {7, false, 50, 0x17},  {3, false, -150, 0x3F}, {3, true, 53, 0x3F}, {3, true, 0, 0x3F},
      {7, true, 100, 0x1A},  {7, true, 500, 0x1A}, {10, false, 100, 0x20}, {99, false, 50, 0},
  };
  for (const Case& c : cases) {
    tDomeSpeedReq req{static_cast<uint32_t>(c.protocol), 0, c.value, nullptr, nullptr};
    EXPECT_EQ(c.front_panel ? fp_set_speed(&req, 2) : kb_set_speed(&req, 2), c.want)
        << c.protocol << " " << c.value;
  }
  uint8_t low = 0, high = 0;
  tDomeSpeedReq req{kDomeAd422, 1, 100, &low, &high};
  // The result 0x64 is also handed out as two halves through the pointers, low 4 and high 6.
  EXPECT_EQ(kb_set_speed(&req, 1), 0x64);
  EXPECT_EQ(low, 4);
  EXPECT_EQ(high, 6);
  testing::internal::CaptureStdout();
  // A wrong exec flag is logged but still yields a speed, so the caller gets 0x30 and not an
  // error.
  EXPECT_EQ(fp_set_speed(&req, 5), 0x30);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("fp_set_speed() : wrong exec_flag = 5"), std::string::npos);
  EXPECT_EQ(Dome_GetPtzSpeed(9, 0), 9);
  EXPECT_EQ(Dome_GetPtzSpeed(9, 1), 0);
}

// Numbers outside the list, 12 and -1, map to 0. Selecting a brand then changes what the same type
// number means, for the frame builder as well as for the lookup.
TEST_F(dome_dispatch, BrandMapsAndSpeeds) {
  EXPECT_EQ(Dome_GetProtocolMap(12), 0);
  EXPECT_EQ(Dome_GetProtocolMap(-1), 0);
  EXPECT_EQ(Dome_GetProtocolMap(3), 3);
  Dome_SetProtocolMap(14);
  EXPECT_EQ(Dome_GetProtocolMap(1), kDomeQv485);
  EXPECT_EQ(Dome_GetProtocolMap(2), kDomeQv422);
  EXPECT_EQ(Dome_GetProtocolMap(3), kDomeRqsl);
  EXPECT_EQ(Dome_GetProtocolMap(5), kDomePelcoD);
  // Type 5 is Pelco D on this brand's list.
  tDomeParam p{};
  p.type = 5;
  p.id = 5;
  p.set_point = 12;
  tDome_Interface rec = Rec(kDomeFuncGoPreset, p);
  Dome_Decipher(&rec);
  ASSERT_EQ(g_sent.size(), 1u);
  // Without the brand, type 5 frames start with a5; the leading FF shows that the dispatcher went
  // through the map.
  EXPECT_EQ(g_sent[0].bytes[0], 0xFF);
  EXPECT_EQ(g_sent[0].bytes[5], 12);
  Dome_SetProtocolMap(2);
  EXPECT_EQ(Dome_GetProtocolMap(1), kDomeRqsl);
  tDomeSpeedReq pan{kDomePelcoD, 0, 100, nullptr, nullptr};
  tDomeSpeedReq tilt{kDomePelcoD, 1, 100, nullptr, nullptr};
  // Brand 2 raises only the full pan speed, to 0x40; tilt stays at 0x3F, and pan returns to 0x3F
  // once the brand is 0 again.
  EXPECT_EQ(kb_set_speed(&pan, 2), 0x40);
  EXPECT_EQ(kb_set_speed(&tilt, 2), 0x3F);
  Dome_SetProtocolMap(0);
  EXPECT_EQ(kb_set_speed(&pan, 2), 0x3F);
}

TEST_F(dome_dispatch, SetupKeepsTheIpFieldsAndCopiesTheBlock) {
  int camera = 0;
  tDome_Interface rec{};
  // The address of a local integer serves as a recognisable marker; the pointer is only compared
  // for equality in the first half.
  rec.ip_cam = &camera;
  rec.ptz_ops = &camera;
  rec.func = 9;
  tDomeParam p{};
  p.type = 4;
  p.aux = -3;
  Dome_Setup_tDome_Interface(&rec, 1, 2, 7, &p, 2, 3, 0x145);
  EXPECT_EQ(rec.ip_cam, &camera);
  EXPECT_EQ(rec.ptz_ops, &camera);
  EXPECT_EQ(rec.auto_ops, nullptr);
  EXPECT_EQ(rec.func, 7u);
  EXPECT_EQ(rec.param.aux, -3);
  EXPECT_EQ(rec.flags, 3u);
  EXPECT_EQ(rec.line, 0x145u);
  tDomeSendCmd cmd;
  tDomeFrame f{};
  Dome_Setup_SendCmd(&rec, &cmd, &f, nullptr);
  EXPECT_EQ(cmd.protocol, 4);
  EXPECT_EQ(cmd.source, 1);
  EXPECT_EQ(cmd.cam, 2);
  EXPECT_EQ(cmd.frame, &f);
  EXPECT_EQ(cmd.ack, nullptr);
  EXPECT_EQ(f.line, 0x145u);
  // An IP camera without a protocol goes to the bridge, not the bus.
  p.type = 0;
  p.x = 1;
  // The second setup leaves ip_cam in place, and that is what sets this record apart from the type
  // 0 move that is reported as undefined when no IP camera is present.
  Dome_Setup_tDome_Interface(&rec, 6, 1, kDomeFuncMove, &p, 2, 0, 3);
  Dome_Decipher(&rec);
  EXPECT_TRUE(g_sent.empty());
}

}  // namespace
