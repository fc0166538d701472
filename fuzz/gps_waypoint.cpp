// A way-point file from a removable device, read as GPS_LoadWayPoint reads
// it. The first four bytes place a fix (latitude and longitude in
// hundredths of a degree); the list is saved to flash and the fix checked
// for an arrival.
#include <string>

#include "fuzz_support.h"
#include "serial/gps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  static const bool dirs = [] {
    FUZZ_MakeDir("/mtd0");
    FUZZ_MakeDir("/tmp");
    return true;
  }();
  (void)dirs;
  FuzzInput in(data, size);
  GpsContext* c = GPS_Context();
  c->info.lat_deg_dec = static_cast<float>(in.U16()) / 100.0f - 90.0f;
  c->info.lon_deg_dec = static_cast<float>(in.U16()) / 100.0f - 180.0f;
  const std::string text = in.Rest();
  FUZZ_WriteFile("/tmp/wp.txt", text.data(), text.size());
  GPS_LoadWayPointFile("/tmp/wp.txt");
  GPS_SaveWayPointFile(kGpsWayPointPath);
  GPS_LoadWayPointFile(kGpsWayPointPath);
  char out[kGpsSentenceBytes];
  GPS_CheckWayPointArrival(c, out);
  tGPSWayPoint* head = nullptr;
  GPS_GetWayPointList(&head);
  GPS_FreeWayPoints(c);
  return 0;
}
