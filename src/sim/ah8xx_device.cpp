#include "sim/ah8xx_device.h"

int SIM_RegisterAh8xxChips() { return 0; }
