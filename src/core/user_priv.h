// Who may do what: the web layer asks by user name and rank, the on-screen
// routines by the monitor's logged-in level. Everything is read in place
// from the configuration block's user and privilege tables.
#pragma once

#include <cstdint>

struct OptDesc;
struct StateDesc;

// Ranks of authority levels 0-8.
extern const int PrivRankTable[9];

constexpr int kPrivFuncCount = 17;      // functions 0-16
constexpr int kPrivRankMax = 99;
constexpr int kPrivItemExport = 4;      // "Export Data": the 'Video Export' page
constexpr int kPrivItemFirstPage = 6;   // the first other Main Menu page
constexpr int kMsgNoAuthority = 214;

// A user's level as a rank; a level outside 0-8 holds rank 0.
int DVR_LevelToPriv(int level);
// The rank a function (0-16) requires; 0 for any other.
int DVR_GetFuncPriv(int func);
// 0 when rank meets the function's requirement, else -1 (also for a
// negative rank or a function outside 0-16). Logs the verdict.
int DVR_CheckUserPriv(const char* caller, int rank, int func);
// The rank needed to use or change a menu record.
int DVR_GetMenuItemPriv(const OptDesc* rec);
// 0 when rank is enough for the record; -1 for a null record or too low a rank.
int DVR_CheckMenuItemPriv(const char* caller, int rank, const OptDesc* rec);
// The rank of the named user (0 for a null or unknown name). When found and
// password is not null, *password points at the stored password in place.
int DVR_GetUserPriv(const char* name, char** password);
// The on-screen check: 0 allowed, -1 refused (and told on the monitor).
int DVR_CheckFuncAuthority(int mon, StateDesc* sd, int func);
// Numbers the Main Menu's pages and marks the privilege entries in use.
void DVR_UpdateAuthorityLevels(StateDesc* sd);
// The Main Menu page of an authority item, or null.
OptDesc* DVR_GetAuthorityItem(int index);
