/*
 * Writes the key lines and error pages the handlers share and turns a caller's rank into a yes or
 * no, where 0 means allowed.
 */
#include "web/rmt_handler.h"

#include "core/user_priv.h"

void RMT_WriteKeyInt(MaRequest* rq, const char* name, long long value) {
  maWriteFmt(rq, "<p>%s=[%lld]</p>\r\n", name, value);
}

void RMT_WriteKeyText(MaRequest* rq, const char* name, const char* value) {
  maWriteFmt(rq, "<p>%s=[%s]</p>\r\n", name, value ? value : "");
}

void RMT_WriteAuthError(MaRequest* rq) {
  maWriteStr(rq, kRmtAuthError);
  maWriteStr(rq, kRmtPageEnd);
}

int RMT_DigestRank(MaRequest* rq) {
  const char* user = maGetUserName(rq);
  // Only a name the server authenticated has a rank: rank 0 still passes
  // the checks of level 0 and below.
  if (!user || !*user) return kRmtNoRank;
  return DVR_GetUserPriv(user, nullptr);
}

int RMT_RequireAdmin(MaRequest* rq, int rank) {
  // Only exactly 99 passes; a higher number is refused too.
  if (rank == kRmtAdminRank) return 0;
  maSetResponseCode(rq, 403);
  return -1;
}

int RMT_CheckItemPriv(MaRequest* rq, const char* caller, int rank, int item) {
  if (DVR_CheckUserPriv(caller, rank, item) == 0) return 0;
  maSetResponseCode(rq, 403);
  return -1;
}

int RMT_CheckMenuItemPriv(MaRequest* rq, const char* caller, int rank, const OptDesc* rec) {
  // The rank test comes first, so kRmtNoRank is refused without asking the lower check. The
  // refusal is a line in the page, and the response code is left as it was.
  if (rank >= 0 && DVR_CheckMenuItemPriv(caller, rank, rec) == 0) return 0;
  maWriteStr(rq, kRmtPrivNotEnough);
  return -1;
}
