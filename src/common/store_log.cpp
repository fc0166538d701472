/*
 * Prints a formatted store diagnostic to standard output through vprintf.
 */
#include "common/store_log.h"

#include <cstdarg>
#include <cstdio>

int STORE_Print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vprintf(fmt, ap);
  va_end(ap);
  return n;
}
