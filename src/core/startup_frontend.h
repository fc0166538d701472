// The graphical front end as the start-up launches it: its command line,
// the token both sides hold, and the pid of the one we started, so the next
// start ends only that process.
#pragma once

#include <string>

struct StateDesc;

constexpr const char* kGuiTokenPath = "/mtd0/etc/gui_token";  // root only, 0600
constexpr const char* kGuiPidPath = "/var/run/velq.pid";

// The token of the setting file; the build's token (written there) when the
// file is missing or does not hold 32 lower-case hexadecimal characters.
std::string DVR_GuiToken();
// The front end's command line with the given token.
std::string DVR_GuiCommandLine(const StateDesc* sd, const std::string& token);
// Ends the front end the previous run started, by its recorded pid and only
// while that process still runs "/velq". 1 signalled, 0 none.
int DVR_KillOldGui();
// Starts the front end and records its pid. 0, or -1 when it did not start.
int DVR_StartGui(StateDesc* sd);
// Ends the front end by its recorded pid and reaps it, so none outlives the
// recorder: the one this run started (running or already ended), or one
// still running "/velq". 1 ended, 0 none.
int DVR_StopGui();
