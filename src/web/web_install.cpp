#include "web/web_install.h"

// The server layer itself answers no call from below; the web modules that
// do (start-up, sessions, live frames) fill their rows here as they come.
void WEB_InstallOps() {}
