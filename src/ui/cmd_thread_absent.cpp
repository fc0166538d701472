// Least form of the command thread's services until it lands: no key is
// waited for and no progress is shown.
#include <atomic>

#include "ui/cmd_thread.h"

namespace {
std::atomic<int> g_progress_type{0};
}

void* CmdThread(void*) { return nullptr; }
void DVR_WaitGuiLinkReady() {}
int DVR_WaitGuiKeyDone() { return 0; }
void DVR_SignalGuiKeyDone(Keymap, const char*) {}
int SetProgressBar(int type, const char*, int) {
  g_progress_type = type;
  return 0;
}
int UnsetProgressBar() {
  g_progress_type = 0;
  return 0;
}
int GetProgressBar() { return g_progress_type; }
void* ProgressThread(void*) { return nullptr; }
