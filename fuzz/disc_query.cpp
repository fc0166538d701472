// An optical drive's answers to the disc query's readers: the first five
// bytes set the record as the profile step would leave it (family, kind,
// dash mode, status, last track), then every command gets the next piece
// of the input as what the drive sent (an empty piece: the command failed).
// The disc_reply seeds serve here too.
#include <scsi/sg.h>

#include <cstring>

#include "disk/disc_info.h"
#include "export/disc_query.h"
#include "fuzz_support.h"

namespace {

FuzzInput* g_in = nullptr;

int scripted_exec(MmcRequest* req, int, int) {
  std::string answer = g_in->Piece();
  if (answer.empty()) return -4;
  size_t n = answer.size() < req->hdr.dxfer_len ? answer.size() : req->hdr.dxfer_len;
  if (req->hdr.dxferp) memcpy(req->hdr.dxferp, answer.data(), n);
  req->hdr.resid = static_cast<int>(req->hdr.dxfer_len - n);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  g_in = &in;
  DiscMmc_Ops()->Dev_ExecMMC = scripted_exec;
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
  g_in = nullptr;
  return 0;
}
