// Least form of the alarm outputs until they are built: no relay moves.
#include "core/alarm_out.h"

int DVR_RelayOutControl() { return 0; }
