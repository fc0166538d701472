// Least form of the display platform until it is built: nothing to lay out.
#include "board/platform.h"

int platform_split_disp(int) { return 0; }
int platform_set_chbits() { return 0; }
int platform_set_chbits_source() { return 0; }
void platform_fixup_config(StateDesc*) {}
void platform_init_state(StateDesc*) {}
