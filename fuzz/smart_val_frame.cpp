// Recorded frames from disks of other units, as smart search reads them:
// the codec byte, the H.264 sub-code and format code, then the frame.
#include "board/smart_search.h"
#include "board/smart_val.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  tSmartFrame f{};
  f.time = 100;
  f.codec = in.U8();
  f.sub_code = in.U8();
  f.format = in.U8();
  const std::string frame = in.Rest();
  f.data = reinterpret_cast<const uint8_t*>(frame.data());
  f.len = frame.size();
  const int off = DVR_FindSmartValBlock(&f);
  // A block found is whole: its last byte is inside the frame.
  if (off >= 0 && static_cast<size_t>(off) + kSmartValBlockLen > f.len) __builtin_trap();
  return 0;
}
