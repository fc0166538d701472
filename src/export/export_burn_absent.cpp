// Least form until disc burning is built: nothing is erased or burnt.
#include "export/export_burn.h"

int EXP_BurnDir(tExpInfo*) { return 1; }
