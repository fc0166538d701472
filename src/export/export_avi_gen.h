// The AVI generator's own steps, open for tests: captions and the finish of
// a part's contexts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "export/avi_writer.h"
#include "export/export_gen.h"

constexpr int kExpAviContexts = 32;

// The caption of a frame of channel ch (0-based) at t into out: "[title] - "
// when the channel has a title, then the time text. Its length.
int EXP_GenAviText(char* out, size_t cap, const tExpInfo* info, uint32_t ch, int32_t t);
// Finishes the 32 contexts of a part in folder: a part that never started
// or holds nothing is deleted (its number taken back), every other closed.
// The number closed.
int EXP_CloseAllAvi(tAviCtx* ctx, tAviHeader* hdr, const char* folder);
