// Least form of the board's kept text until the main board device keeps it.
#include "sim/main_board_device.h"

bool SIM_KeptOsdText(int, tOsdTextRec*) { return false; }
std::string SIM_FormatKeptText(int) { return {}; }
