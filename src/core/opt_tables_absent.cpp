// Least form until the brand option tables land: nothing is hidden.
#include "core/opt_tables.h"

void DVR_HideRaidDisksItem() {}
