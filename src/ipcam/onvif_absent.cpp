// Least form until the ONVIF client is built: no device is found.
#include "ipcam/onvif.h"

#include <cstddef>

int ONVIF_SubDiscoverDevice(UnitInfo** list, tOnvifDevice** found, int) {
  if (list) *list = nullptr;
  if (found) *found = nullptr;
  return 0;
}
int ONVIF_GetProfiles(RTSP_ClientContext*, const char*) { return -1; }
const tOnvifProfile* ONVIF_Profile() {
  static const tOnvifProfile none[kOnvifProfiles] = {};
  return none;
}
int ONVIF_GetStreamUri(const char*, RTSP_ClientContext*, char*, const char*) { return -1; }
