#include "common/invariant.h"

#include <cstdio>
#include <cstdlib>

void DVR_InvariantFailed(const char* cond, const char* file, int line) {
  // stderr, unbuffered: the log thread may be the one that broke.
  fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, cond);
  abort();
}
