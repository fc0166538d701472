// A watchdog request file as the watcher reads it (at most 80 bytes of its
// first line), and the same text whole: the due time and the command.
#include <cstring>
#include <string>

#include "common/file_util.h"
#include "fuzz_support.h"
#include "net/dm_watchdog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  const std::string text(reinterpret_cast<const char*>(data), size);
  long due = 0;
  const char* cmd = nullptr;
  // Exactly sized, so a read past the text shows.
  char* whole = new char[size + 1];
  memcpy(whole, data, size);
  whole[size] = '\0';
  DM_ParseRequest(whole, &due, &cmd);
  if (cmd && (cmd < whole || cmd > whole + size)) __builtin_trap();
  delete[] whole;
  if (FUZZ_WriteFile("/var/watchdog/RERUN", text.data(), text.size())) {
    char content[80] = {};
    if (COM_GetFileContent("/var/watchdog/RERUN", content, sizeof content) == 0) DM_ParseRequest(content, &due, &cmd);
  }
  FUZZ_EndRun();
  return 0;
}
