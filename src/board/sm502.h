// The SM502 display controller.
#pragma once

// Switches the colour bar of monitor mon on (1) or off (0).
int DVR_SetColorBar(int mon, int on);
