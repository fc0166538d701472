// An optical drive's answers to the disc query's readers: the first five
// bytes set the record as the profile step would leave it (family, kind,
// dash mode, status, last track), then every command gets the next piece
// of the input as what the drive sent (an empty piece: the command failed).
// The disc_reply seeds serve here too.
#include "disk/disc_info.h"
#include "export/disc_query.h"
#include "fuzz_support.h"
#include "mmc_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  FUZZ_ScriptMmc(&in);
  tDiscStat s{};
  s.family = in.U8() % 8;
  s.kind = in.U8() % 6;
  s.dash_mode = in.U8() % 4;
  s.status = in.U8() % 4;
  s.last_track = in.U8();
  disc_profile_query(-1, &s);
  disc_cd_steps(-1, &s);
  disc_dvd_steps(-1, &s);
  DiscMmc_ResetOps();
  FUZZ_MmcInput() = nullptr;
  return 0;
}
