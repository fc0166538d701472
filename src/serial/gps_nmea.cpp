// NMEA sentences: check sums, the sentence table and the "$GPRMC" fix with
// its speed watch.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/debug_print.h"
#include "serial/gps.h"

namespace {

struct SentenceRow {
  const char* prefix;
  int (*handler)(tGPSInfo* info, void* cfg, const char* sentence, int len);
};
constexpr SentenceRow kSentences[] = {
    {"$GPRMC", GPS_ProcessRMC},
    {nullptr, nullptr},
};

constexpr float kMphPerKnot = 1.1507794f;
constexpr float kKmhPerKnot = 1.852f;

uint8_t xor_after_dollar(const char* s, int end) {
  uint8_t sum = 0;
  for (int i = 1; i < end; ++i) sum ^= static_cast<uint8_t>(s[i]);
  return sum;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The board's time_t is 32 bits: a broken-down time outside it does not
// convert, and the speed watch then counts one second.
bool to_seconds(const tGpsTm& t, time_t* out) {
  struct tm tm {};
  tm.tm_sec = t.sec;
  tm.tm_min = t.min;
  tm.tm_hour = t.hour;
  tm.tm_mday = t.mday;
  tm.tm_mon = t.mon;
  tm.tm_year = t.year;
  tm.tm_isdst = t.isdst;
  const time_t v = mktime(&tm);
  if (v == static_cast<time_t>(-1) || v < INT32_MIN || v > INT32_MAX) return false;
  *out = v;
  return true;
}

// ddmm.mmmm (or dddmm.mmmm) split into degrees, minutes and seconds.
void split_coordinate(float raw, float* dec, int32_t* deg, int32_t* min, float* sec) {
  const int32_t whole = static_cast<int32_t>(raw);
  *deg = whole / 100;
  *min = whole % 100;
  const int32_t frac = static_cast<int32_t>(static_cast<double>(raw) * 10000.0) % 10000;
  *sec = static_cast<float>(frac) * 60.0f / 10000.0f;
  *dec = static_cast<float>(*deg) + static_cast<float>(*min) / 60.0f + *sec / 3600.0f;
}

}  // namespace

int GPS_VerifyChecksum(const char* sentence, int len) {
  if (!sentence || len < 2 || sentence[0] != '$') return 0;
  int star = -1;
  for (int i = 1; i < len && sentence[i]; ++i)
    if (sentence[i] == '*') {
      star = i;
      break;
    }
  // The two check digits must lie within the line as well.
  if (star < 0 || star + 2 >= len) return 0;
  const int hi = hex_digit(sentence[star + 1]), lo = hex_digit(sentence[star + 2]);
  if (hi < 0 || lo < 0) return 0;
  return (hi << 4 | lo) == xor_after_dollar(sentence, star) ? 1 : 0;
}

int GPS_AppendChecksum(char* sentence, int cap) {
  if (!sentence || cap <= 0 || sentence[0] != '$') return -1;
  const int len = static_cast<int>(strnlen(sentence, static_cast<size_t>(cap)));
  if (len + 6 > cap) return -1;  // "*hh\r\n" and its terminator
  snprintf(sentence + len, static_cast<size_t>(cap - len), "*%02X\r\n", xor_after_dollar(sentence, len));
  return 0;
}

int GPS_DispatchSentence(tGPSInfo* info, void* cfg, const char* sentence, int len) {
  if (!sentence) return 1;
  for (const SentenceRow* r = kSentences; r->prefix; ++r) {
    if (strncmp(sentence, r->prefix, strlen(r->prefix)) != 0) continue;
    return r->handler ? r->handler(info, cfg, sentence, len) : 1;
  }
  return 1;
}

void GPS_CheckSpeedAlarm(const tGPSInfo* prev, tGPSInfo* next, const tGPSConfig* cfg) {
  next->speed_alarm = prev->speed_alarm;
  const bool enabled = cfg->alarm_enable && *cfg->alarm_enable == 1;
  const int limit = cfg->speed_limit ? *cfg->speed_limit : 0;
  if (enabled && next->status == 'A' && next->speed >= static_cast<float>(limit)) {
    time_t was = 0, now = 0;
    // A time that went back counts as the one second a failed conversion
    // does, never as a wrap to four billion seconds.
    if (to_seconds(prev->fix_tm, &was) && to_seconds(next->fix_tm, &now) && now >= was)
      next->over_secs = prev->over_secs + static_cast<uint32_t>(now - was);
    else
      next->over_secs = prev->over_secs + 1;
    const uint32_t duration = static_cast<uint32_t>(static_cast<int32_t>(cfg->duration ? int16_t(*cfg->duration) : 0));
    if (next->over_secs >= duration && !next->speed_alarm) {
      next->speed_alarm = 1;
      const int16_t value = cfg->alarm_value ? int16_t(*cfg->alarm_value) : 0;
      if (cfg->speed_alarm) cfg->speed_alarm(static_cast<uint32_t>(static_cast<uint16_t>(value)));
    }
    return;
  }
  if (enabled) next->over_secs = 0;
  if (next->speed_alarm) {
    next->speed_alarm = 0;
    if (cfg->speed_alarm) cfg->speed_alarm(0);
  }
}

int GPS_ProcessRMC(tGPSInfo* info, void* cfg_arg, const char* sentence, int len) {
  if (!info || !sentence || len <= 0) return -1;
  // The line comes off a serial line or a disk: parse a terminated copy.
  char text[kGpsSentenceBytes];
  const size_t n = strnlen(sentence, static_cast<size_t>(len) < sizeof text - 1 ? static_cast<size_t>(len) : sizeof text - 1);
  memcpy(text, sentence, n);
  text[n] = 0;

  tGPSInfo rec{};
  int hour = 0, min = 0, day = 0, mon = 0, year = 0;
  float sec = 0, lat = 0, lon = 0, knots = 0, course = 0;
  char status = 0, ns = 0, ew = 0;
  const int got = sscanf(text, "$GPRMC,%02d%02d%f,%c,%f,%c,%f,%c,%f,%f,%02d%02d%02d", &hour, &min, &sec, &status,
                         &lat, &ns, &lon, &ew, &knots, &course, &day, &mon, &year);
  if (got < 13) return -1;
  // Field bounds: every figure below reaches an integer conversion or the
  // screen, so a wild or non-numeric value rejects the sentence.
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || !(sec >= 0.0f && sec < 61.0f) || day < 1 || day > 31 ||
      mon < 1 || mon > 12 || year < 0 || year > 99)
    return -1;
  if (!(lat >= 0.0f && lat <= 9000.0f) || !(lon >= 0.0f && lon <= 18000.0f) || !std::isfinite(knots) ||
      !std::isfinite(course))
    return -1;

  rec.fix_tm.hour = hour;
  rec.fix_tm.min = min;
  rec.fix_tm.sec = static_cast<int32_t>(sec);
  rec.fix_tm.mday = day;
  rec.fix_tm.mon = mon - 1;
  rec.fix_tm.year = year + 100;
  time_t stamp = 0;
  rec.fix_time = to_seconds(rec.fix_tm, &stamp) ? static_cast<int32_t>(stamp) : -1;
  if (status != 'A' && status != 'V') return -1;
  rec.status = status;
  rec.ns = ns;
  rec.ew = ew;
  rec.lat_raw = lat;
  split_coordinate(lat, &rec.lat_deg_dec, &rec.lat_deg, &rec.lat_min, &rec.lat_sec);
  rec.lon_raw = lon;
  split_coordinate(lon, &rec.lon_deg_dec, &rec.lon_deg, &rec.lon_min, &rec.lon_sec);
  rec.course = course;
  if (course > 359.9f) {
    COM_DBG("pBuf = %s%c", text, '\n');
    COM_DBG("Warnning!! Course = %f\n", static_cast<double>(course));
  }
  rec.speed = knots;

  tGPSConfig* cfg = static_cast<tGPSConfig*>(cfg_arg);
  if (cfg) {
    const uint8_t unit = cfg->speed_unit ? *cfg->speed_unit : 0;
    // Units other than miles and kilometres per hour stay in knots.
    if (unit == 0) rec.speed = knots * kMphPerKnot;
    else if (unit == 1) rec.speed = knots * kKmhPerKnot;
    if (rec.speed > 200.0f) {
      COM_DBG("pBuf = %s%c", text, '\n');
      COM_DBG("Warnning!! Speed = %f\n", static_cast<double>(rec.speed));
    }
    GPS_CheckSpeedAlarm(info, &rec, cfg);
  }
  *info = rec;
  if (cfg && cfg->update_enable && *cfg->update_enable && cfg->update) cfg->update(info, cfg);
  return 0;
}
