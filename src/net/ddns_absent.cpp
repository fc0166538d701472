// Least form of the DDNS client until it is built: nothing is stored and
// nothing registered.
#include "net/ddns.h"

int get_ddns_parms(tDdnsParms*) { return 0; }
int ddns_parms(const tDdnsParms*) { return 0; }
int DDNS_Update(const char*, const char*, const char*) { return 0; }
int load_ddns_status() { return 0; }
