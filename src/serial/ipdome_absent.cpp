// Least form of the IP-dome bridge until it is built: nothing is sent.
#include "serial/ipdome.h"

int Dome_IpDomeControl(const tDome_Interface*) { return -1; }
int Dome_IpDomeRs485(const tDome_Interface*, const tDomeFrame*) { return -1; }
