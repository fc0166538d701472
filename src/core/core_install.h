// The core's rows in the tables of the layers below it, filled by the
// program before the start-up (the store may change the storage before the
// core's own start runs).
#pragma once

void CORE_InstallOps();
