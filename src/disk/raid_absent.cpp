// Least form of the RAID controller until it is built: no disk is in a volume.
#include "disk/raid.h"

int JMB393_GetDiskRaidLevel(const char*) { return -1; }
int JMB393_CheckRaidSupport() { return 0; }
