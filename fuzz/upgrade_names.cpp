// Update-file names from media and servers: the name rules, the package
// list they fill, and the speed figure of a cpuinfo text.
#include <cstring>
#include <string>

#include "board/uboot_update.h"
#include "board/upgrade_pack.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 200000) return 0;
  FuzzInput in(data, size);
  const std::string prefix = in.Piece();
  const int mode_byte = in.U8();
  // One byte gives both kinds of mode: a multiple of 8 becomes -1, for a version of kUpgVerLen
  // characters, and other bytes ask for a fixed length, so 39 gives 19.
  const int mode = mode_byte % 8 == 0 ? -1 : mode_byte % 20;
  tUpgList list{};
  list.limit = in.U8() % 20;
  const std::string cpuinfo = in.Piece();
  while (true) {
    const std::string name = in.Piece();
    if (name.empty()) break;
    const char* ver = nullptr;
    int len = 0;
    UPG_ApVerOf(name.c_str());
    UPG_ComponentRank(name.c_str());
    if (UPG_NameVersion(name.c_str(), prefix.c_str(), mode, &ver, &len) != 0) continue;
    // The version is a pointer into the name, not a copy, so it must lie wholly inside the name's
    // own bytes.
    if (len != (mode < 0 ? kUpgVerLen : mode) || ver < name.c_str() || ver + len > name.c_str() + name.size())
      __builtin_trap();
    // Shorter versions stay padded with zero bytes; a full-length one has no terminator.
    char v[kUpgVerLen] = {};
    memcpy(v, ver, len < kUpgVerLen ? len : kUpgVerLen);
    UPG_ListInsert(&list, v, name.c_str(), 0);
    // Highest first, no duplicates, never beyond the limit.
    if (list.count < 0 || list.count > kUpgListMax || list.count > list.limit) __builtin_trap();
    for (int i = 1; i < list.count; ++i) {
      int c = 0;
      // Bytes compare as signed, so 0xFF (-1) ranks below 0x01; a result of zero means a
      // duplicate.
      for (int k = 0; k < kUpgVerLen && c == 0; ++k)
        c = static_cast<signed char>(list.e[i - 1].ver[k]) - static_cast<signed char>(list.e[i].ver[k]);
      if (c <= 0) __builtin_trap();
    }
  }
  const int mips = UBT_BogoMips(cpuinfo.data(), cpuinfo.size());
  if (mips < -1) __builtin_trap();
  return 0;
}
