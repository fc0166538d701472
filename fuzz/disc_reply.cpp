// An optical drive's answers to the disc queries: every command gets the
// next piece of the input as what the drive sent (an empty piece: the
// command failed), so lengths, counts and offsets are the drive's.
#include "disk/disc_info.h"
#include "fuzz_support.h"
#include "mmc_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  FUZZ_ScriptMmc(&in);
  tDiscInfo d = {};
  d.type1 = in.U8() % 8;
  d.type2 = in.U8() % 6;
  d.type3 = in.U8() % 8;
  d.appendable = in.U8() % 4;
  d.last_track = in.U8();
  const char* name = "/dev/sg0";
  Dev_GetConfiguration(name, -1, &d);
  Dev_ReadDiscInfo(name, -1, &d);
  Dev_ReadCdATIP(name, -1, &d);
  Dev_ReadCdToc(name, -1, &d);
  Dev_GetCdInfo(name, -1, &d);
  Dev_ReadTrackInfo(name, -1, &d);
  Dev_ReadDvdStruct(name, -1, &d);
  Dev_ReadDvdRToc(name, -1, &d);
  Dev_GetDvdInfo(name, -1, &d);
  Dev_ReadBufferCapacity(name, -1);
  Dev_ReadFormatCapacity(name, -1);
  Dev_ReadCapacity(name, -1);
  Dev_ReadPreRecordedInfo(name, -1);
  Dev_ShowDiscInfo(&d);
  DiscMmc_ResetOps();
  FUZZ_MmcInput() = nullptr;
  return 0;
}
