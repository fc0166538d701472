// Each library's rows in the ops tables of the layers below it. The program
// fills them before anything runs, because the lower layers call them before
// the upper ones start; a library added above adds its install call here.
#pragma once

void DVR_InstallOps();
