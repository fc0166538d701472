// The fields of one firmware upload part as a client posts them: the mode,
// part count and number, and the two digest texts, then the count check.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "web/rmt_upgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  FuzzInput in(data, size);
  const std::string multi = in.Take(in.U8()), total = in.Take(in.U8()), current = in.Take(in.U8()),
                    amd5 = in.Take(in.U8()), cmd5 = in.Rest();
  tRmtUploadPart p;
  RMT_ParseUploadPart(multi.c_str(), total.c_str(), current.c_str(), amd5.c_str(), cmd5.c_str(), &p);
  if (strlen(p.amd5) > kRmtDigestMax || strlen(p.cmd5) > kRmtDigestMax) __builtin_trap();
  // A count that passes fits the signed byte it is kept in, and its parts fit the bound.
  if (RMT_PartTotalOk(p.total) && (p.total < 1 || p.total > kRmtMaxParts ||
                                   static_cast<long long>(p.total) * kRmtPartSize >= 57745409LL))
    __builtin_trap();
  RMT_ParseUploadPart(nullptr, nullptr, nullptr, nullptr, nullptr, &p);
  if (p.total != -1 || p.current != -1 || p.multi != 0 || strcmp(p.amd5, "none") != 0) __builtin_trap();
  return 0;
}
