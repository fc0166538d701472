// Infrared remote codes to key maps, with the choice of which remote the
// unit listens to. Key maps are active low: a pressed key clears its bit,
// so {-1, -1} means no key.
#pragma once

#include <cstdint>

// Byte of the event-log header image that keeps the chosen remote id across
// restarts.
constexpr int kHdrRemoteId = 32;
// The code that starts choosing a remote.
constexpr int kIrRemoteSelect = 145;

// Fills map[0], map[1] for the code; {-1, -1} when it gives no key. Returns 0.
int DVR_IrCodeToKeymap(uint32_t map[2], int code);
// Leaves the remote-choice state (tests).
void IR_ResetSelect();
