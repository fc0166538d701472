// A drive whose every answer is the next piece of the fuzz input (an empty
// piece: the command failed), so lengths, counts and offsets are the drive's.
#pragma once

#include <scsi/sg.h>

#include <cstring>
#include <string>

#include "disk/disc_info.h"
#include "fuzz_support.h"

inline FuzzInput*& FUZZ_MmcInput() {
  static FuzzInput* in = nullptr;
  return in;
}

inline int FUZZ_MmcExec(MmcRequest* req, int, int) {
  std::string answer = FUZZ_MmcInput()->Piece();
  if (answer.empty()) return -4;
  size_t n = answer.size() < req->hdr.dxfer_len ? answer.size() : req->hdr.dxfer_len;
  if (req->hdr.dxferp) memcpy(req->hdr.dxferp, answer.data(), n);
  req->hdr.resid = static_cast<int>(req->hdr.dxfer_len - n);
  return 0;
}

// Every command the disc readers send from now on is answered from in.
inline void FUZZ_ScriptMmc(FuzzInput* in) {
  FUZZ_MmcInput() = in;
  DiscMmc_Ops()->Dev_ExecMMC = FUZZ_MmcExec;
}
