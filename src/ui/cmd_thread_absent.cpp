// Least form of the command thread's words until the thread lands.
#include "ui/cmd_thread.h"

std::atomic<int32_t> proc_disk{0};
