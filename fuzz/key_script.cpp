// A key-script file as a tester leaves it on the unit: lines
// "<delay ms>,<key>" read key by key to the end, each delay turned into the
// deadline the script thread waits on.
#include <cstdlib>
#include <ctime>

#include "board/hid_input.h"
#include "common/clock.h"
#include "fuzz_support.h"
#include "hal/root_path.h"

namespace {

constexpr char kScript[] = "/tmp/keys.txt";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_WriteFile(kScript, data, size);
  FILE* f = ROOT_Fopen(kScript, "r");
  if (!f) return 0;
  long delay = 0;
  uint8_t key = 0;
  while (HID_ScriptNextKey(f, &delay, &key)) {
    // A wait never ends before it began.
    if (delay > 0 && CLK_Deadline(CLOCK_MONOTONIC, delay).tv_sec < 0) abort();
  }
  fclose(f);
  return 0;
}
