// The export layer's rows in the tables of the layers below it, filled by
// the program before the start-up.
#pragma once

void EXPORT_InstallOps();
