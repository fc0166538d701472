// The command thread's words that other parts of the interface read.
#pragma once

#include <atomic>
#include <cstdint>

// The disk-processing word: 0 idle, -1 while the start-up's disk check has
// not finished, other values a disk job (repair, format, login asked).
extern std::atomic<int32_t> proc_disk;
