// The front end's touch-screen and pointer environment. The front end reads
// tslib's and Qt's variables from the environment it inherits, so they are
// set here before it starts. The input devices are the board's list under
// the root, never the host's.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/hid_input.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/process_runner.h"
#include "hal/root_path.h"
#include "ui/ipc_link.h"

namespace {

constexpr const char* kInputList = "/proc/bus/input/devices";
constexpr size_t kListMax = 16384;

// The board's input list, read beneath the root; "" when it has none.
std::string read_input_list() {
  const int fd = ROOT_OpenBeneath(kInputList, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  for (ssize_t n; text.size() < kListMax && (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The description block of device i (blocks start at "I: Bus=").
std::string device_block(const std::string& text, int i) {
  size_t at = text.find("I: Bus=");
  for (int k = 0; k < i && at != std::string::npos; ++k) at = text.find("I: Bus=", at + 7);
  if (at == std::string::npos) return "";
  const size_t end = text.find("I: Bus=", at + 7);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

const char* env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

}  // namespace

void IPC_SetupTouchScreen() {
  std::string driver;
  const std::string text = read_input_list();
  tHidInputList list{};
  const int n = text.empty() ? 0 : HID_ParseInputDevices(text.c_str(), &list);
  for (int i = 0; i < n; ++i) {
    const tHidInputEntry& e = list.entry[i];
    if (e.type != kHidTypeTouch) continue;
    driver += " Tslib:";
    driver += e.node;
    setenv("TSLIB_TSDEVICE", e.node, 1);
    const std::string desc = device_block(text, i);
    const bool ex19 = desc.find("eGalax Inc. USB TouchController") != std::string::npos ||
                      desc.find("Vendor=ef0e Product=0100") != std::string::npos;
    COM_CreateSymbolLink(1, ex19 ? "/etc/pointercal.ex19la" : "/etc/pointercal.ex17la", "/etc/pointercal");
    break;  // the first touch screen only
  }
  if (!driver.empty()) setenv("QWS_MOUSE_PROTO", driver.c_str(), 1);
  setenv("TSLIB_CONFFILE", "/etc/ts.conf", 1);
  setenv("TSLIB_PLUGINDIR", "/lib/ts", 1);
  setenv("TSLIB_FBDEVICE", "/dev/fb0", 1);
  setenv("TSLIB_CONSOLEDEVICE", "none", 1);
  setenv("TSLIB_CALIBFILE", "/etc/pointercal", 1);
  COM_DBG("\n==\n");
  printf("export TSLIB_CONFFILE=\"%s\"\n", env("TSLIB_CONFFILE"));
  printf("export TSLIB_PLUGINDIR=\"%s\"\n", env("TSLIB_PLUGINDIR"));
  printf("export TSLIB_FBDEVICE=\"%s\"\n", env("TSLIB_FBDEVICE"));
  printf("export TSLIB_CONSOLEDEVICE=\"%s\"\n", env("TSLIB_CONSOLEDEVICE"));
  printf("export TSLIB_CALIBFILE=\"%s\"\n", env("TSLIB_CALIBFILE"));
  printf("export TSLIB_TSDEVICE=\"%s\"\n", env("TSLIB_TSDEVICE"));
  printf("export QWS_MOUSE_PROTO=\"%s\"\n", env("QWS_MOUSE_PROTO"));
  printf("==\n");
  fflush(stdout);
}

void IPC_SetFixedTouchEnv() {
  setenv("TSLIB_TSDEVICE", "/dev/ts0", 1);
  setenv("TSLIB_CONFFILE", "/etc/ts.conf", 1);
  setenv("TSLIB_PLUGINDIR", "/lib/ts", 1);
  setenv("TSLIB_FBDEVICE", "/dev/fb0", 1);
  setenv("TSLIB_CONSOLEDEVICE", "none", 1);
  setenv("TSLIB_CALIBFILE", "/mtd0/pointercal", 1);
  setenv("POINTERCAL_FILE", "/mtd0/pointercal", 1);
  setenv("LD_LIBRARY_PATH", "/lib", 1);
  setenv("QWS_MOUSE_PROTO", "Tslib:/dev/ts0 IntelliMouse:/dev/mouse1 IntelliMouse:/dev/mouse2 ", 1);
  printf("Touch Screen: /dev/ts0.\n");
  printf("PS2 Mouse:    /dev/mice.\n");
  printf("USB Mouse:    /dev/mice.\n");
  fflush(stdout);
  const char* const argv[] = {"/bin/cat", kInputList, nullptr};
  COM_SystemArgv(argv, nullptr);
}
