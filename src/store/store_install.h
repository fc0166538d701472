// The recording store's rows in the tables of the layers below it, filled
// by the program before the start-up (the configuration store loads the
// block, and with it the overwrite stop mark, before the store starts).
#pragma once

void STORE_InstallOps();
