// The GPS lines over live view and playback, and the hand-over of the GPS
// and POS text records that playback finds in a recording.
#pragma once

#include <cstddef>
#include <cstdint>

// The platform's broken-down time as the 32-bit board lays it out.
struct tGpsTm {
  int32_t sec, min, hour, mday, mon, year, wday, yday, isdst;
  int32_t gmtoff;
  uint32_t zone;  // a pointer on the board, never read here
};
static_assert(sizeof(tGpsTm) == 44);

// The GPS position record: the recorder, the GPS module and the export
// track writers copy it whole, so its 108 bytes are the contract.
struct tGPSInfo {
  tGpsTm fix_tm;  // UTC
  int32_t fix_time;
  float lat_raw, lat_deg_dec;
  int32_t lat_deg, lat_min;
  float lat_sec;
  float lon_raw, lon_deg_dec;
  int32_t lon_deg, lon_min;
  float lon_sec;
  float speed;  // in the configured unit
  uint32_t speed_alarm;
  uint32_t over_secs;
  float course;
  char status;  // 'A' valid, 'V' no fix
  char ns, ew;
  uint8_t rsv107;
};
static_assert(sizeof(tGPSInfo) == 108);
static_assert(offsetof(tGPSInfo, lat_deg) == 56 && offsetof(tGPSInfo, speed) == 88 &&
              offsetof(tGPSInfo, course) == 100 && offsetof(tGPSInfo, status) == 104);

// Draws the latitude, longitude and course/speed lines (status slots 3, 4
// and 5) on every enabled monitor in the colour flags; without a fix the
// flags lose bits 0-1 and gain 1. 0.
int DVR_ShowGpsText(const tGPSInfo* info, void* ctx, int colour);
// The GPS module's update: keeps the record and draws it when monitor 0
// is current and in live view. 0.
int DVR_GpsUpdateCallback(const tGPSInfo* info, void* ctx);
// The last record the GPS module handed over.
tGPSInfo DVR_GetGpsInfo();

// The settings the GPS module asks the recorder for: the last position kept
// in the state descriptor and the configured speed unit.
struct tGpsSettings {
  float latitude, longitude;  // decimal degrees
  float speed;                // in the speed unit
  float heading;              // course over ground, degrees
  uint8_t valid;              // 1 with a fix
  uint8_t ns, ew;             // hemisphere letters, 0 before the first fix
  uint8_t speed_unit;         // 0 miles, 1 kilometres per hour
};
static_assert(sizeof(tGpsSettings) == 20);
// Fills a tGpsSettings. 0, or -1 for a null pointer.
int DVR_GpsGetConfigCallback(void* settings);

// A 96-byte text record of a played frame: bytes 0-92 the text, 93 its
// kind (0 GPS, 1 POS), 94 the POS register, 95 the text's length.
constexpr int kTextRecSize = 96;
constexpr int kTextRecKind = 93;
constexpr int kTextRecReg = 94;
constexpr int kTextRecLen = 95;
// GPS records are parsed and drawn, POS records go to the POS overlay;
// the parser's result for a GPS record that does not parse, else 0.
int DVR_PbTextRecordCallback(const uint8_t* rec);

// What the GPS lines and the POS overlay ask of the serial peripherals,
// which sit above the interface and fill these rows when they start.
struct tUiSerialOps {
  // 0 when the sentence was parsed into *info, 1 when it is unknown.
  int (*GPS_DispatchSentence)(tGPSInfo* info, void* ctx, const char* text, int len);
  // Draws one POS line of a channel on a monitor, or empties its POS text.
  int (*POS_DrawOSD)(int mon, int ch, const char* text, int clear);
  // Whether and how a channel's POS text may show on a monitor: -1 to 3.
  int (*POS_chk_routine)(int mon, int ch);
};
tUiSerialOps* UI_SerialOps();
void UI_ResetSerialOps();
