/*
 * Both estimate functions return 0 at once and change no state.
 */
#include "menu/rec_estimate.h"

int ShowBitrate_QORecord() { return 0; }
int update_disk_size(StateDesc*, int) { return 0; }
