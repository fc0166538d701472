// Dome commands for IP cameras: the camera's own operations chosen by the
// function and the signs, and frames tunnelled as text to a video server's
// RS-485 port through its pass-through operation.
#include "serial/ipdome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/dome_repeat.h"

namespace ipdome_cases {

// A camera as the bridge sees it: the slots its driver filled, and what
// it was asked. A pass-through camera takes the tunnelled text on each call.
struct Camera {
  // One bit per slot number: 0xFFFFF fills slots 0 to 19, and a cleared bit n makes scripted()
  // answer kPtzNoSlot for slot n.
  uint32_t slots = 0xFFFFFu;
  bool pass_through = false;
  std::mutex mu;
  std::vector<std::pair<int, int>> calls;  // slot, argument
  std::vector<std::string> texts;
};

// Runs in place of the ptz_call operation. A filled slot answers 100 + slot, so a result of 113
// shows that slot 13's answer was the one passed back.
int scripted(const tDome_Interface* rec, int slot, int arg) {
  Camera* cam = static_cast<Camera*>(const_cast<void*>(rec->ip_cam));
  // A missing slot returns before the text is taken and before anything is recorded, so it leaves
  // no trace in calls.
  if (!(cam->slots & (1u << slot))) return kPtzNoSlot;
  std::string text;
  if (cam->pass_through) {
    char t[kIpDomeTextBytes];
    // Mode 1 takes the text and leaves the store empty, so a second slot called for the same frame
    // gets "".
    Dome_IpDomeCmdText(t, 1);
    text = t;
  }
  std::lock_guard<std::mutex> l(cam->mu);
  cam->calls.push_back({slot, arg});
  if (cam->pass_through) cam->texts.push_back(text);
  return 100 + slot;
}

std::vector<tDomeFrame> g_bus;
// The raw path for real dome frames. TearDown requires g_bus to be empty, so any frame that lands
// here fails the test that caused it.
int bus(tDomeFrame* f) {
  g_bus.push_back(*f);
  return 1;
}

class ipdome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Dome_CMD_Repeat_Create(4, 0), 0);
    tDomeCmdPath path{};
    path.type = kDomePathRaw;
    path.raw = bus;
    Dome_Repeat_Cmd_Reg_Path(path);
    SERIAL_IpDomeOps()->ptz_call = scripted;
    g_bus.clear();
  }
  void TearDown() override {
    SERIAL_ResetIpDomeOps();
    Dome_CMD_Repeat_Destroy();
    tDomeCmdPath none{};
    none.type = kDomePathRaw;
    Dome_Repeat_Cmd_Reg_Path(none);
    Dome_SetUnitId(0);
    // A frame that no slot took stays in the store beyond the test. Taking it here keeps it from
    // showing up as the first text of the next test.
    char drain[kIpDomeTextBytes];
    Dome_IpDomeCmdText(drain, 1);
    EXPECT_TRUE(g_bus.empty()) << "a frame for an IP camera went on the bus";
  }
  // Builds a command for dome 5. The record holds the camera's address, not a copy, so the Camera
  // has to outlive it.
  static tDome_Interface Rec(Camera* cam, uint32_t func, int type, int x = 0, int y = 0, int zoom = 0, int iris = 0,
                             int focus = 0, int point = -1) {
    tDomeParam p{};
    p.type = type;
    p.id = 5;
    p.x = x, p.y = y, p.multiple = zoom, p.iris = iris, p.focus = focus;
    p.speed = -1;
    p.set_point = point;
    tDome_Interface rec{};
    rec.ip_cam = cam;
    Dome_Setup_tDome_Interface(&rec, 6, 1, func, &p, kDomePathRaw, 0, 3);
    return rec;
  }
};

// Calls the control function directly for its result and log, then sends the same record through
// the dispatcher and expects the same calls. Auto runs two slots, 10 and 13, and returns the last
// answer, 113. With slot 10 alone it returns 110, and with neither it returns -1.
TEST_F(ipdome, FunctionsReachTheCamerasOperations) {
  struct Case {
    uint32_t func;
    uint32_t slots;  // the camera's
    std::vector<std::pair<int, int>> calls;
    int result;
    // An empty string means that no complaint may be logged.
    const char* log;
  } cases[] = {
      {kDomeFuncAuto, 0xFFFFF, {{10, 0}, {13, 0}}, 113, ""},
      {kDomeFuncAuto, 1u << 10, {{10, 0}}, 110, ""},
      {kDomeFuncAuto, 0, {}, -1, ""},
      {kDomeFuncStop, 0xFFFFF, {{19, 0}}, 119, ""},
      {kDomeFuncStop, 0, {}, -1, "pStop not support\n"},
      {kDomeFuncMove, 0xFFFFF, {{3, 0}}, 103, ""},
      {kDomeFuncSetPreset, 0xFFFFF, {{17, 12}}, 117, ""},
      {kDomeFuncSetPreset, 0, {}, -1, ""},
      {kDomeFuncGoPreset, 0xFFFFF, {{16, 12}}, 116, ""},
      {kDomeFuncTour, 0xFFFFF, {{18, 0}}, 118, ""},
      {kDomeFuncTour, 0, {}, -1, ""},
      {kDomeFuncMenu, 0xFFFFF, {}, -1, "action[2] not implement yet.\n"},
      {kDomeFuncListWalk, 0xFFFFF, {}, -1, "action[8] not implement yet.\n"},
      {kDomeFuncCursor, 0xFFFFF, {}, -1, "action[14] not implement yet.\n"},
  };
  for (const Case& c : cases) {
    Camera cam;
    cam.slots = c.slots;
    // One record serves all the functions: x = 50 makes Move pick slot 3, and point 12 is the
    // argument that the preset slots 17 and 16 must receive.
    tDome_Interface rec = Rec(&cam, c.func, 0, 50, 0, 0, 0, 0, 12);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dome_IpDomeControl(&rec), c.result) << c.func;
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cam.calls, c.calls) << c.func;
    if (*c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    } else {
      // "not " is common to "not support" and "not implement yet", so one search rules out both
      // messages.
      EXPECT_EQ(log.find("not "), std::string::npos) << log;
    }
    // The dispatcher hands a record without a protocol to the same place.
    Camera again;
    // A second camera with the same slots starts with an empty call list, so the calls of the
    // direct run cannot hide a missing dispatch.
    again.slots = c.slots;
    rec.ip_cam = &again;
    testing::internal::CaptureStdout();
    // The dispatcher returns 0 even in the cases where the operation itself gave -1.
    EXPECT_EQ(Dome_Decipher(&rec), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(again.calls, c.calls) << c.func;
  }
}

// Pan and tilt together choose one slot, and zoom, iris and focus add one each, in that order. For
// {50, -20, -1, 1, -1}, right with negative y gives 7, then zoom 8, iris 14 and focus 12, and the
// result is 112. The size of a value does not matter, just its sign.
TEST_F(ipdome, MoveSlotsFromTheSigns) {
  struct Case {
    int x, y, zoom, iris, focus;
    std::vector<int> slots;
  } cases[] = {
      {1, 1, 0, 0, 0, {5}},  {1, -1, 0, 0, 0, {7}},  {1, 0, 0, 0, 0, {3}},   {-1, 1, 0, 0, 0, {4}},
      {-1, -1, 0, 0, 0, {6}}, {-1, 0, 0, 0, 0, {2}}, {0, 1, 0, 0, 0, {0}},   {0, -1, 0, 0, 0, {1}},
      {0, 0, 1, 0, 0, {9}},  {0, 0, -1, 0, 0, {8}},  {0, 0, 0, 1, 0, {14}},  {0, 0, 0, -1, 0, {15}},
      {0, 0, 0, 0, 1, {11}}, {0, 0, 0, 0, -1, {12}}, {50, -20, -1, 1, -1, {7, 8, 14, 12}},
      {0, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    Camera cam;
    tDome_Interface rec = Rec(&cam, kDomeFuncMove, 0, c.x, c.y, c.zoom, c.iris, c.focus);
    const int r = Dome_IpDomeMove(&rec);
    std::vector<int> slots;
    for (const auto& call : cam.calls) slots.push_back(call.first);
    EXPECT_EQ(slots, c.slots) << c.x << "," << c.y << "," << c.zoom << "," << c.iris << "," << c.focus;
    EXPECT_EQ(r, c.slots.empty() ? -1 : 100 + c.slots.back());
  }
}

TEST_F(ipdome, AMissingSlotIsNamedAndTheRestStillRun) {
  Camera cam;
  // Clears bits 9 and 12. Pan right still runs and gives 103, and the missing zoom slot after it
  // must not replace that result with -1.
  cam.slots = 0xFFFFFu & ~(1u << kPtzZoomIn) & ~(1u << kPtzFocusNear);
  tDome_Interface rec = Rec(&cam, kDomeFuncMove, 0, 10, 0, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Dome_IpDomeMove(&rec), 103);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("pZoomIn not support\n"), std::string::npos);
  ASSERT_EQ(cam.calls.size(), 1u);
  EXPECT_EQ(cam.calls[0].first, kPtzPanRight);
  // Only missing slots: -1.
  rec = Rec(&cam, kDomeFuncMove, 0, 0, 0, 0, 0, -1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Dome_IpDomeMove(&rec), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("pFocusNear not support\n"), std::string::npos);
}

// The dispatcher stores each frame as hex text and then runs the camera operation, whose first
// slot takes the text. Two frames therefore mean two runs: pan with zoom calls slots 3 and 9
// twice, and slot 9 finds nothing both times. The RQSL check is an XOR, 05 ^ 00 ^ 18 ^ 00 ^ 07 =
// 1a. The Pelco D check is a sum without the ff, 05 + 00 + 02 + 20 + 00 = 27.
TEST_F(ipdome, FramesAreTunnelledAsHexText) {
  Dome_SetUnitId(7);
  struct Case {
    const char* what;
    tDome_Interface rec;
    std::vector<std::pair<int, std::string>> calls;  // slot, text taken
  };
  Camera a, b, c, d;
  for (Camera* cam : {&a, &b, &c, &d}) cam->pass_through = true;
  Case cases[] = {
      // Our unit id 7 becomes the server's 0, and the check follows.
      {"RQSL pan right", Rec(&a, kDomeFuncMove, 1, 50), {{3, "05001800071a"}}},
      {"Pelco D pan right", Rec(&b, kDomeFuncMove, 3, 50), {{3, "ff050002200027"}}},
      {"Panasonic_C stop of all five",
       Rec(&c, kDomeFuncStop, 8, 1, 1, 1, 1, 1),
       {{19, "02414430353b4743563a323032313336343a323032323737303a323032313232343a3030323130303403"},
        {19, "02414430353b524f4e3a3003"}}},
      // One frame, two slots: only the first finds the text.
      {"RQSL pan with zoom", Rec(&d, kDomeFuncMove, 1, 50, 0, 1),
       {{3, "05001800071a"}, {9, ""}, {3, "050024010020"}, {9, ""}}},
  };
  for (Case& k : cases) {
    Camera* cam = static_cast<Camera*>(const_cast<void*>(k.rec.ip_cam));
    Dome_Decipher(&k.rec);
    std::vector<std::pair<int, std::string>> got;
    // A pass-through camera adds to calls and texts under one lock, so entry i of both lists
    // belongs to the same call.
    for (size_t i = 0; i < cam->calls.size(); ++i) got.push_back({cam->calls[i].first, cam->texts[i]});
    EXPECT_EQ(got, k.calls) << k.what;
  }
  // 42 frame bytes at two hex digits each, which shows that the long frame was not cut.
  EXPECT_EQ(c.texts[0].size(), 84u);
}

// The menu frame is encoded and stored, but no slot is called that would take it. The first take
// returns it and the second finds the store empty.
TEST_F(ipdome, AnUnsentFrameStaysUntilTheNextOne) {
  Camera cam;
  cam.pass_through = true;
  tDome_Interface menu = Rec(&cam, kDomeFuncMenu, 1);  // RQSL menu: no camera operation for it
  testing::internal::CaptureStdout();
  Dome_Decipher(&menu);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("action[2] not implement yet."), std::string::npos);
  EXPECT_TRUE(cam.calls.empty());
  char text[kIpDomeTextBytes];
  ASSERT_EQ(Dome_IpDomeCmdText(text, 1), 0);
  EXPECT_STREQ(text, "050028040029");  // dome 5, unit 0, menu, check
  ASSERT_EQ(Dome_IpDomeCmdText(text, 1), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(ipdome, TheStoreKeepsTextAsText) {
  // Conversion signs must come back unchanged, which would fail if the text were used as a printf
  // format.
  char in[] = "%s%n%x%%";
  ASSERT_EQ(Dome_IpDomeCmdText(in, 0), 0);
  char out[kIpDomeTextBytes];
  ASSERT_EQ(Dome_IpDomeCmdText(out, 1), 0);
  EXPECT_STREQ(out, "%s%n%x%%");
  // Text longer than the store is cut to kIpDomeTextBytes - 1 characters plus the terminator, and
  // storing it still returns 0. A mode other than 0 or 1 and a null buffer give -1.
  std::string longer(300, 'a');
  ASSERT_EQ(Dome_IpDomeCmdText(longer.data(), 0), 0);
  ASSERT_EQ(Dome_IpDomeCmdText(out, 1), 0);
  EXPECT_EQ(std::string(out), std::string(kIpDomeTextBytes - 1, 'a'));
  EXPECT_EQ(Dome_IpDomeCmdText(out, 2), -1);
  EXPECT_EQ(Dome_IpDomeCmdText(nullptr, 0), -1);
}

// Commands for two cameras from two threads at once: each camera gets only
// its own dome's frames.
TEST_F(ipdome, TwoThreadsTunnelToTwoCameras) {
  Camera cams[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    cams[i].pass_through = true;
    threads[i] = std::thread([&cams, i] {
      for (int n = 0; n < 1000; ++n) {
        tDome_Interface rec = Rec(&cams[i], kDomeFuncMove, 1, 50);
        // Replaces the id 5 set by Rec(), so the first byte of each text names the camera it was
        // meant for.
        rec.param.id = i + 1;
        Dome_Decipher(&rec);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(cams[i].texts.size(), 1000u);
    // The checks differ with the dome: 01 ^ 18 ^ 07 = 1e and 02 ^ 18 ^ 07 = 1d. Storing a frame
    // and taking it must act as one step, or a text could reach the other thread's camera or be
    // found empty.
    const std::string own = i == 0 ? "01001800071e" : "02001800071d";
    for (const std::string& t : cams[i].texts) ASSERT_EQ(t, own) << "camera " << i;
  }
}

}  // namespace ipdome_cases
