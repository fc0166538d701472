// Unpredictable bytes for values a peer must not guess (DNS query ids,
// Digest client nonces).
//
// Contract: COM_RandomBytes fills all len bytes from the kernel's generator,
// asking again when a call is interrupted or comes back short (a few times,
// then it gives up). 0, or -1 when the bytes could not be had: the caller
// then sends nothing, since a value from the clock could be guessed.
// The ops table's one row is the kernel call; tests make it fail.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct tRandomOps {
  ssize_t (*getrandom)(void* buf, size_t len, unsigned flags);
};

tRandomOps* COM_RandomOps();
void COM_ResetRandomOps();

int COM_RandomBytes(void* buf, size_t len);
