// Fills the rows of the lower folders' ops tables whose routines live in
// net. The program calls it once, before its start-up; tests that need the
// real routines call it too.
#pragma once

void NET_InstallOps();
