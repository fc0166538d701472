// USB input devices: the kernel's list of them (a piece of text), then the
// bytes of event-device reads, cut into reads as the input says.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "board/hid_input.h"
#include "fuzz_support.h"

namespace {

int handler(void*, int, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  FuzzInput in(data, size);
  const std::string list = in.Piece();
  tHidInputList parsed{};
  HID_ParseInputDevices(list.c_str(), &parsed);
  FUZZ_WriteFile("/proc/bus/input/devices", list.data(), list.size());
  tHidInputList scanned{};
  HID_ScanInputDevices(&scanned);

  int sv[2];
  // Not blocking: a read never waits for bytes the input does not hold.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return 0;
  tHidDevice dev;
  dev.fd = sv[0];
  dev.handler = handler;
  while (in.Left()) {
    size_t n = in.U8() * 4u;  // whole events come in multiples of 24 bytes
    const std::string chunk = in.Take(n ? n : 1);
    if (chunk.empty()) break;
    if (write(sv[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
    HID_ReadEvent(&dev);
  }
  close(sv[0]);
  close(sv[1]);
  FUZZ_EndRun();
  return 0;
}
