// Least form of unit discovery until it is built: no unit answers.
#include "net/discovery.h"

int DM_GetAllUnit(const char*, UnitInfo** units, const char*, uint32_t) {
  *units = nullptr;
  return 0;
}
