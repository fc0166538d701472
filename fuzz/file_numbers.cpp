// The record-file counters read at boot: the flash file FILE_RECORD and the
// internal disk's FILE_RECORD_NORMAL and FILE_RECORD_EVENT (each a piece of
// the input with a 16-bit length; an empty piece leaves the file out).
#include <string>

#include "fuzz_support.h"
#include "store/file_numbers.h"

namespace {

void put(const char* path, const std::string& bytes) {
  if (bytes.empty())
    FUZZ_RemoveTree(path);
  else
    FUZZ_WriteFile(path, bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  FuzzInput in(data, size);
  put(STORE_FILE_RECORD_PATH, in.Piece());
  put("/ext_000/FILE_RECORD_NORMAL", in.Piece());
  put("/ext_000/FILE_RECORD_EVENT", in.Rest());
  get_system_cfg();
  uint64_t n = 0;
  read_file_record_normal(&n);
  read_file_record_event(&n);
  FUZZ_EndRun();
  return 0;
}
