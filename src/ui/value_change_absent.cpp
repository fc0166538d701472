// Least form of value editing until it lands: nothing changes.
#include "ui/value_change.h"

tOptEdit gOptEdit;

int opt_arg_change(int, StateDesc*, OptDesc*, int32_t*, uint32_t*, int, int) { return 0; }
int opt_arg_retrive(int, StateDesc*, OptDesc*, const int32_t*, const uint32_t*) { return 0; }
