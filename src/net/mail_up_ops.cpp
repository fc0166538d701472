/*
 * Supplies fallback answers for the mail sender's upward calls, held in one writable table.
 * MAIL_UpOps hands out that table so owners can replace rows, and MAIL_ResetUpOps copies the
 * defaults back over it.
 */
#include "net/mail_up_ops.h"

#include <cstdio>

namespace {

int no_clip(tMailClip*) { return -1; }
int not_chinese() { return 0; }
// UTC in the fixed order until the user interface gives the shown time.
int utc_text(int, char* buf, int size, time_t* t) {
  struct tm tm{};
  if (!t || !gmtime_r(t, &tm) || size <= 0) return 0;
  // tm_year counts from 1900 and tm_mon from 0; time 0 gives "1970/01/01 00:00:00".
  snprintf(buf, static_cast<size_t>(size), "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return 0;
}
int no_resolution(uint32_t*, uint32_t*) { return -1; }

constexpr tMailUpOps kMailUpOps = {.EXP_GenDirect = no_clip,
                                   .DVR_IsLangChinese = not_chinese,
                                   .DVR_GetTimeString = utc_text,
                                   .DVR_GetRecResolution = no_resolution};
tMailUpOps g_ops = kMailUpOps;

}  // namespace

tMailUpOps* MAIL_UpOps() { return &g_ops; }
void MAIL_ResetUpOps() { g_ops = kMailUpOps; }
