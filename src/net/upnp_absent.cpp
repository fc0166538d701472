// Least form of the UPnP module until it is built: nothing is found or
// mapped.
#include "net/upnp.h"

int UPNPC_Search(UnitInfo** list) {
  *list = nullptr;
  return 0;
}
int UPnP_NAT_Control(int, int) { return 0; }
