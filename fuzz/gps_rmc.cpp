// NMEA lines as the GPS reader takes them off its serial line. The first
// bytes are the settings (unit, alarm switch, alarm value, limit,
// duration); the rest is cut at line feeds. A line that checks out is
// dispatched with the settings, so the speed watch sees a run of fixes,
// and kept in the sentence ring; every line is also parsed without
// settings, as played and exported records are.
#include <string>

#include "common/byte_order.h"
#include "fuzz_support.h"
#include "serial/gps.h"

namespace {

int update(const tGPSInfo* info, void*) {
  volatile float sink = info->speed + info->lat_deg_dec + info->lon_deg_dec + info->course;
  (void)sink;
  return 0;
}
int alarm(uint32_t) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  uint8_t enable = 1, unit = in.U8(), alarm_on = in.U8() & 1, update_on = 1;
  int8_t port = 1;
  sbe16 value = static_cast<int16_t>(in.U16());
  int8_t limit = static_cast<int8_t>(in.U8());
  sbe16 duration = static_cast<int16_t>(in.U16());
  tGPSConfig cfg = {&enable, &port, &unit, &alarm_on, &value, &limit, &duration, &update_on, update, alarm};
  tGPSInfo info{};
  const std::string rest = in.Rest();
  for (size_t start = 0; start < rest.size();) {
    const size_t lf = rest.find('\n', start);
    const size_t end = lf == std::string::npos ? rest.size() : lf + 1;
    const char* line = rest.data() + start;
    const int len = static_cast<int>(end - start);
    if (len <= kGpsLineMax && GPS_VerifyChecksum(line, len)) {
      GPS_DispatchSentence(&info, &cfg, line, len);
      GPS_StoreSentence(GPS_Context(), line, len);
    }
    tGPSInfo played{};
    GPS_ProcessRMC(&played, nullptr, line, len);
    start = end;
  }
  char out[kGpsSentenceBytes];
  while (GPS_GetRecSentence(out) == 0) {
  }
  GPS_GetLastSentence(out);
  return 0;
}
