/*
 * Keeps a timestamped text log in one stdio stream, whose file position is the only wrap state
 * carried between calls.
 */
#include "common/cir_msg.h"

#include <cstdarg>
#include <ctime>

#include "common/clock.h"
#include "hal/root_path.h"

FILE* cir_msg_open(const char* path) {
  if (!path) return nullptr;
  ROOT_Unlink(path);
  FILE* f = ROOT_Fopen(path, "w");
  if (f) setvbuf(f, nullptr, _IOLBF, BUFSIZ);
  return f;
}

long cir_msg_printf(FILE* f, const char* fmt, ...) {
  if (!f || !fmt) return -1;
  struct timespec now = CLK_Now(CLOCK_REALTIME);
  struct tm tm;
  localtime_r(&now.tv_sec, &tm);
  fprintf(f, "[%04d/%02d/%02d %02d:%02d:%02d.%03d]  ", tm.tm_year + 1900, tm.tm_mon + 1,
          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  long pos = ftell(f);
  // Tested after the write, so no line is split by the wrap: ending at 1023999 stays, 1024000
  // rewinds, and nothing is truncated.
  if (pos > kCirMsgLimit) {
    fseek(f, 0, SEEK_SET);
    return 0;
  }
  return pos;
}

int cir_msg_close(FILE* f) {
  if (!f) return -1;
  // After a wrap, older lines can still follow this one.
  fputs("  ======== End of Message ========\n", f);
  return fclose(f);
}
