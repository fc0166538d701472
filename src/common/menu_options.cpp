#include "common/menu_options.h"

#include <cstring>

OptDesc* OptArray[kOptCount] = {};

OptDesc* GetOptPtr(int index) {
  if (index < 0 || index >= kOptCount) return nullptr;
  return OptArray[index];
}

OptDesc* FindOptByName(const char* name) {
  if (!name) return nullptr;
  for (OptDesc* o : OptArray)
    if (o && o->name && o->name[0] && strcmp(o->name[0], name) == 0) return o;
  return nullptr;
}
