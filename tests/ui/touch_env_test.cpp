// The front end's touch-screen environment, from the board's input list
// under a temp root: the first touch screen sets the device and picks the
// calibration link; model 8 has a fixed environment; others get none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "common/state/state_desc.h"
#include "ipc_fe_fixture.h"
#include "test_util.h"
#include "ui/ipc_link.h"

namespace {

// SetUp saves and clears these, TearDown puts them back, and the model test expects them all
// unset. A variable missing here would leak from one test into the next.
const char* const kVars[] = {"TSLIB_TSDEVICE", "TSLIB_CONFFILE", "TSLIB_PLUGINDIR", "TSLIB_FBDEVICE",
                             "TSLIB_CONSOLEDEVICE", "TSLIB_CALIBFILE", "POINTERCAL_FILE", "QWS_MOUSE_PROTO"};

// Builds one entry in the form of Linux's /proc/bus/input/devices. The blank line at the end
// closes the entry, so joined blocks read as separate devices.
std::string block(const std::string& info, const std::string& name, const std::string& handlers) {
  return "I: " + info + "\nN: Name=\"" + name + "\"\nP: Phys=usb-0000:00:1d.0-1/input0\nH: Handlers=" + handlers +
         "\n\n";
}

class touch_env : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = getenv(v);
      // The text is copied before unsetenv, after which the pointer from getenv may no longer be
      // valid.
      saved_.emplace_back(v, old ? old : "");
      // An unset variable and an empty one are both saved as "", so this flag keeps the difference
      // for TearDown.
      had_.push_back(old != nullptr);
      unsetenv(v);
    }
    ASSERT_TRUE(testutil::WriteFile(root_.path() + "/etc/ts.conf", "module_raw input\n"));
  }
  void TearDown() override {
    // saved_ and had_ grow together in SetUp, so one index serves both.
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (had_[i]) setenv(saved_[i].first.c_str(), saved_[i].second.c_str(), 1);
      else unsetenv(saved_[i].first.c_str());
    }
  }
  void Devices(const std::string& text) {
    ASSERT_TRUE(testutil::WriteFile(root_.path() + "/proc/bus/input/devices", text));
  }
  std::string Link() {
    char buf[PATH_MAX] = {};
    // readlink adds no terminator, so the string is built from the returned length. It reads the
    // link itself, so the target need not exist; a missing link gives "".
    const ssize_t n = readlink((root_.path() + "/etc/pointercal").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  static std::string Env(const char* v) {
    const char* s = getenv(v);
    return s ? s : "(unset)";
  }

  testutil::TempRoot root_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<bool> had_;
};

// The mouse comes first in the list and is passed over, ts0 is taken, and ts1 after it changes
// nothing.
TEST_F(touch_env, FirstOfTwoTouchScreensSetsTheDeviceAndTheLink) {
  Devices(block("Bus=0003 Vendor=046d Product=c05a Version=0111", "USB Mouse", "mouse0 event0") +
          block("Bus=0003 Vendor=0eef Product=0001 Version=0100", "eGalax Inc. USB TouchController TOUCH", "ts0 event1") +
          block("Bus=0003 Vendor=1234 Product=5678 Version=0100", "OTHER TOUCH", "ts1 event2"));
  fetest::LogFile log;
  IPC_SetupTouchScreen();
  EXPECT_EQ(Env("TSLIB_TSDEVICE"), "/dev/input/ts0");
  EXPECT_EQ(Env("QWS_MOUSE_PROTO"), " Tslib:/dev/input/ts0") << "only the first, after a blank";
  // A substring is enough, so a root path in front of the target does not matter.
  EXPECT_NE(Link().find("/etc/pointercal.ex19la"), std::string::npos) << Link();
  EXPECT_EQ(Env("TSLIB_CALIBFILE"), "/etc/pointercal");
  EXPECT_EQ(Env("TSLIB_CONSOLEDEVICE"), "none");
  EXPECT_TRUE(log.Has("export TSLIB_TSDEVICE=\"/dev/input/ts0\"\n"));
  EXPECT_TRUE(log.Has("export QWS_MOUSE_PROTO=\" Tslib:/dev/input/ts0\"\n"));
}

// Both cases use the same device name, so only the vendor and product numbers can decide. They
// also share one temp root: the second pass must replace the link made by the first.
TEST_F(touch_env, ControllerPickedByItsIdsAlone) {
  struct Case {
    const char* info;
    const char* link;
  } cases[] = {
      {"Bus=0003 Vendor=ef0e Product=0100 Version=0100", "/etc/pointercal.ex19la"},
      {"Bus=0003 Vendor=0eef Product=0002 Version=0100", "/etc/pointercal.ex17la"},
  };
  for (const Case& c : cases) {
    Devices(block(c.info, "PANEL TOUCH", "ts0 event0"));
    fetest::LogFile log;
    IPC_SetupTouchScreen();
    EXPECT_NE(Link().find(c.link), std::string::npos) << c.info << " -> " << Link();
  }
}

TEST_F(touch_env, NoTouchScreenLeavesDeviceAndLinkAlone) {
  Devices(block("Bus=0003 Vendor=046d Product=c05a Version=0111", "USB Mouse", "mouse0 event0"));
  fetest::LogFile log;
  IPC_SetupTouchScreen();
  EXPECT_EQ(Env("TSLIB_TSDEVICE"), "(unset)");
  EXPECT_EQ(Env("QWS_MOUSE_PROTO"), "(unset)");
  EXPECT_EQ(Link(), "");
  EXPECT_EQ(Env("TSLIB_CONFFILE"), "/etc/ts.conf") << "the rest is still set";
}

TEST_F(touch_env, LinkCreationSetsVariablesByModel) {
  Devices(block("Bus=0003 Vendor=ef0e Product=0100 Version=0100", "PANEL TOUCH", "ts0 event0"));
  StateDesc* sd = DVR_GetStateDesc();
  const uint32_t saved = sd->model_id;
  // These two models come first because they must leave everything unset, although the list holds
  // a touch screen. The later steps set variables that stay set until TearDown.
  for (uint32_t model : {6u, 16u}) {
    sd->model_id = model;
    tIPC* link = IPC_Create(sd, 0);
    ASSERT_NE(link, nullptr);
    IPC_Destroy(link);
    for (const char* v : kVars) EXPECT_EQ(Env(v), "(unset)") << v << " on model " << model;
  }
  {
    fetest::LogFile log;
    // Model 8 does not use the list: it gets /dev/ts0 although the list names ts0 under
    // /dev/input.
    sd->model_id = 8;
    tIPC* link = IPC_Create(sd, 0);
    ASSERT_NE(link, nullptr);
    IPC_Destroy(link);
    EXPECT_TRUE(log.Has("Touch Screen: /dev/ts0.\n"));
    EXPECT_TRUE(log.Has("USB Mouse:    /dev/mice.\n"));
  }
  EXPECT_EQ(Env("TSLIB_TSDEVICE"), "/dev/ts0");
  EXPECT_EQ(Env("TSLIB_CALIBFILE"), "/mtd0/pointercal");
  EXPECT_EQ(Env("QWS_MOUSE_PROTO"), "Tslib:/dev/ts0 IntelliMouse:/dev/mouse1 IntelliMouse:/dev/mouse2 ");
  // The device still reads /dev/ts0 from model 8, so the new value proves that detection ran and
  // overwrote it.
  sd->model_id = 96;
  tIPC* link = IPC_Create(sd, 0);
  ASSERT_NE(link, nullptr);
  IPC_Destroy(link);
  EXPECT_EQ(Env("TSLIB_TSDEVICE"), "/dev/input/ts0") << "detected on model 96";
  IPC_CloseTriggerLog();
  // The fixture does not save the model, so the test puts it back itself.
  sd->model_id = saved;
}

}  // namespace
