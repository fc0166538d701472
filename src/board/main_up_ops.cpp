#include "board/main_up_ops.h"

namespace {

void no_frame() {}
int no_slots() { return 0; }
void no_slot_words(int) {}
void no_switch(uint32_t) {}
// Without the pacing rule every key map goes at once.
int interval_passed(const timeval*, const timeval*, timespec*) { return 0; }
int no_front_end(int, uint32_t, uint32_t) { return 0; }
int no_resync() { return 0; }

constexpr tMainUpOps kDefaults = {no_frame,        no_slots,     no_slot_words, no_switch,
                                  interval_passed, no_front_end, no_resync};
tMainUpOps g_ops = kDefaults;

}  // namespace

tMainUpOps* MAIN_UpOps() { return &g_ops; }
void MAIN_ResetUpOps() { g_ops = kDefaults; }
