// The serial layer's rows in the tables of the layers below it, filled by
// the program before the start-up.
#pragma once

#include "core/web_dome.h"

void SERIAL_InstallOps();
// The one adapter behind the core's and the interface's dome rows: sets up
// the dome record from the call and deciphers it.
int SERIAL_DomeCall(const tDomeCall* call);
