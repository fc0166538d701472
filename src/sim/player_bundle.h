// Small player-bundle sources of our own for the stand-in board's web
// folder: the player archive, the two control cabinets and the parts the
// export copies beside them.
#pragma once

#include <string>

// Writes the files under root's "/var/www/cgi-video" that are missing, and
// the board's "/usr/local/bin/cabextract" (the system's): 0, or -1.
int SIM_WritePlayerBundle(const std::string& root);
