// Web sessions: the two logins, the slot rules, the lookup of a request's
// session, the life count-down and the ways a session ends; the login keys
// the HTML viewer answers with HMAC-MD5; the Digest users file.
//
// Locks: the global lock (gRMT.lock), then one slot mutex. No web-layer
// lock is held while a playback worker is waited on: a closed session stays
// taken (`closing`) until its worker has been told to stop outside the locks.
#pragma once

#include <cstdint>

#include "web/http_server.h"

struct tWebUser;

constexpr int kRmtIdLen = 64;
constexpr int kRmtLife = 240;

// The session lookup of every handler (global lock held): the slot whose ID
// equals the request's "THREAD_ID", or kRmtNoSlot; its rank in *priv (0 none).
int getAuthID(MaRequest* rq, int* priv);
int getAuthIDbyString(const char* id, int* priv);
// The request's session: its slot and its rank in *rank (when asked); -1
// after the error page. The global lock is held for the lookup only.
int RMT_FindSession(MaRequest* rq, int* rank);
// The request's session with authority item `item` granted: its slot, and
// its rank in *rank when asked; -1 after the refusal (the error page, or
// 403). The global lock is held for the lookup only.
int RMT_SessionWithItem(MaRequest* rq, const char* caller, int item, int* rank);
// The request's session with its slot mutex held and the page begun; -1
// after the error page when there is none.
int RMT_OpenSessionPage(MaRequest* rq);
// The first free slot: from 0 for the administrator, from 1 otherwise; -1.
int RMT_AllocSlot(int rank);
// Fills the slot's ID with 64 random characters of '0'-'9', 'A'-'Z',
// 'a'-'w'; null (ID left empty) when no random bytes can be had.
const char* RMT_NewSessionID(int slot);
int RMT_GetSlotPriv(int slot);
int RMT_IsSlotFree(int slot);
int RMT_CovertAuthorized(int slot);

// Ends the session in slot when id is its ID (both locks held). The slot is
// left `closing`; RMT_FinishClose (no locks held) stops its worker and frees
// it. 0 ended, -1 the ID did not match.
int force_close_connect(int slot, const char* id);
void RMT_FinishClose(int slot);
// RMT_FinishClose on a helper thread, for callers that must not wait.
void RMT_FinishCloseLater(int slot);
// Mode 0 refreshes slot value's life (no lock: the distributor calls it
// under a slot mutex); mode 1 counts every life down by value and ends the
// sessions that run out without waiting for their workers.
int RMT_WatchDog(int mode, int value);
void RMT_CloseAllSessions();
// 0, or minus the sessions still in use after the wait.
int RMT_Kickout();
int RMT_SetPurgeFlag();
int RMT_ClearPurgeFlag();
// The life of a slot (for the session pages and tests).
int RMT_SlotLife(int slot);
// The closes still stopping their workers.
int RMT_ClosesPending();

// Login keys for "/mlogin.get": each passes once, within its life.
// 0 and 64 characters and a NUL in key; -1 when no random bytes can be had.
int RMT_IssueLoginKey(char key[kRmtIdLen + 1]);
void RMT_SetLoginKeyLife(int seconds);  // default 600
void RMT_ForgetLoginKeys();

// "/auth/login" and "/mlogin.get".
void getLogin(MaRequest* rq, const char* script, const char* path, const char* query);
// The login page's dome lines, last bracket left open.
void RMT_WriteDomeInfo(MaRequest* rq);

// Rewrites the Digest users file at path from count accounts: one line
// "%d: %s: %s: %s" per enabled account. The number applied, or -1.
int RMT_ChangePasswordFile(const char* path, int count, const tWebUser* users);
// The users-file row: the unit's file.
int RMT_ChangePassword(const tWebUser* users, int count);
