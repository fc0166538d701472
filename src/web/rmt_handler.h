// What every web handler shares: the page frames, key lines that client
// programs parse, the fixed answers, and the privilege checks of a request.
#pragma once

#include "web/http_server.h"

struct OptDesc;

constexpr const char* kRmtPageBegin = "<HTML><BODY>\r\n";
constexpr const char* kRmtPageBeginUpload = "<HTML><BODY>\r\n\r\n";  // upload and upgrade pages
constexpr const char* kRmtPageBeginBare = "<HTML><BODY>";            // status pages
constexpr const char* kRmtPageEnd = "</BODY></HTML>\r\n\r\n";
constexpr const char* kRmtAuthError = "<H2>Authentication Error:Access Denied, authentication error</H2>\r\n";
constexpr const char* kRmtSuccess = "<p>Success</p>\r\n";
constexpr const char* kRmtPrivNotEnough = "<p>Privilege not enough</p>\r\n";
constexpr const char* kRmtOtherAdmin = "<p>There is another administrator online</p>\n";
constexpr int kRmtAdminRank = 99;
constexpr int kRmtNoRank = -1;  // neither a session nor a Digest user

// "<p>NAME=[value]</p>\r\n", the line a client finds a value by.
void RMT_WriteKeyInt(MaRequest* rq, const char* name, long long value);
void RMT_WriteKeyText(MaRequest* rq, const char* name, const char* value);
// The session error page: the error line and the page end.
void RMT_WriteAuthError(MaRequest* rq);

// The rank of the user Digest accepted, or kRmtNoRank when there is none.
int RMT_DigestRank(MaRequest* rq);
// 0 for the administrator; otherwise 403 is set and -1.
int RMT_RequireAdmin(MaRequest* rq, int rank);
// The function privilege (authority item): 0, or 403 set and -1.
int RMT_CheckItemPriv(MaRequest* rq, const char* caller, int rank, int item);
// The menu-item privilege: 0, or the refusal line written and -1.
int RMT_CheckMenuItemPriv(MaRequest* rq, const char* caller, int rank, const OptDesc* rec);
