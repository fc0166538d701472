// Kernel message lines against the start-up's kinds of rules: the I/O-error
// device check, the NFS time-out check and the board-name exclusion.
#include <cstring>

#include "disk/kmsg.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_OneDiskStore();
  static tKMSGCfg cfg;
  static int32_t flag;
  static bool filled = false;
  if (!filled) {
    struct Row { const char* pattern; tKMSGPreCheck pre; };
    static const Row kRows[] = {{"kernel BUG", nullptr},
                                {"I/O error", KMSG_ExtraCheck},
                                {"nfs: server", KMSG_NFSTimeoutCheck},
                                {"error on", KMSG_ExtraCheck},
                                {"Oops", KMSG_ExcludeVk16},
                                {"a", nullptr}};
    int i = 0;
    for (const Row& r : kRows) {
      tKMSGEntry& e = cfg.rule[i++];
      snprintf(e.pattern, sizeof(e.pattern), "%s", r.pattern);
      e.patternLen = static_cast<int32_t>(strlen(r.pattern));
      e.preCheck = r.pre;
      e.pFlag = &flag;
    }
    pthread_mutex_init(&cfg.kmsgLock, nullptr);
    pthread_cond_init(&cfg.kmsgCond, nullptr);
    filled = true;
  }
  FuzzInput in(data, size);
  // Lines as the reader takes them: at most 255 bytes, exactly sized on the
  // heap so any read past the line shows.
  while (in.Left() > 0) {
    std::string piece = in.Take(in.U8());
    char* line = new char[piece.size() + 1];
    memcpy(line, piece.data(), piece.size());
    line[piece.size()] = '\0';
    KMSG_MatchLine(&cfg, line, static_cast<int>(strlen(line)));
    delete[] line;
  }
  FUZZ_EndRun();
  return 0;
}
