// Board console command `rec`: recorded figures per mounted disk.
#pragma once

void SIM_RegisterStoreCommands();
