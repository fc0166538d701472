// Folder entry names as the power-down watcher reads them: a signal file's
// "Shutdown_" and its seconds.
#include <cstring>

#include "fuzz_support.h"
#include "net/mobile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  // Names are at most 255 bytes and end at a NUL, exactly sized here.
  if (size > 255) size = 255;
  const size_t n = strnlen(reinterpret_cast<const char*>(data), size);
  char* name = new char[n + 1];
  memcpy(name, data, n);
  name[n] = '\0';
  int32_t secs = 0;
  Mobile_ShutdownSeconds(name, &secs);
  delete[] name;
  return 0;
}
