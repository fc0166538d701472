// The load monitor's kernel files: a process's stat line (a piece), then
// "/proc/loadavg".
#include <string>

#include "board/sys_loading.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  const std::string stat = in.Piece();
  uint32_t user, sys;
  SYSLOADING_ParseStat(stat.c_str(), &user, &sys);
  const std::string avg = in.Rest();
  float a[3];
  SYSLOADING_ParseLoadAvg(avg.c_str(), a);
  return 0;
}
