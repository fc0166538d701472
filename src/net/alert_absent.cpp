// Least form of the alert sender until it is built: no destination takes
// the record.
#include "net/alert.h"

int Alert_BuildnAdd_tAlertAlarmStruct(int, int, uint8_t*, const void*, int) { return 0; }
int Alert_Create(void*) { return 0; }
int Alert_GetMaxDestination() { return 3; }
