// Least form of the wireless module until it is built: no wireless
// interface.
#include "net/wlan.h"

int WLAN_Init(char (**names)[16]) {
  *names = nullptr;
  return 0;
}
