// The IP-camera layer's rows in the tables of the layers below it, filled
// by the program before the start-up (the configuration store reads the
// camera records before any camera module starts).
#pragma once

void IPCAM_InstallOps();
