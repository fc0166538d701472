// The GPS receiver: NMEA sentences read off a serial port on the module's
// own thread, check-summed, kept in a small ring for the recordings, the
// "$GPRMC" fix parsed into a tGPSInfo with a speed watch, and the way points
// of "/mtd0/waypoint.txt".
//
// One lock guards the sentence ring, the last "$GPRMC" and the way-point
// list. The parsed record belongs to the reader thread, and the update
// callback runs on it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "common/term_device.h"
#include "core/startup_modules.h"
#include "ui/gps_text.h"

constexpr int kGpsBaud = 4800;
constexpr int kGpsReadBytes = 512;    // one read step's buffer
constexpr int kGpsLineMax = 92;       // longest line taken, line feed included
constexpr int kGpsSlots = 8;          // the ring keeps at most 7 unread
constexpr int kGpsSentenceBytes = 96;
constexpr int kGpsSilentSteps = 3;    // read steps without a byte before a reopen
constexpr int kGpsRetryMs = 5000;
constexpr int kGpsWayPointMax = 128;
constexpr int kGpsWayPointName = 16;  // terminator included
constexpr const char* kGpsWayPointPath = "/mtd0/waypoint.txt";

struct tGPSWayPoint {
  tGPSWayPoint* prev;  // circular, doubly linked
  tGPSWayPoint* next;
  float lat;           // decimal degrees
  float lon;
  char name[kGpsWayPointName];
};

// A way-point file the setup page found on a removable device.
struct tWayPointFile {
  char dev[16];   // device node
  char name[80];  // file name in the device's top folder
};
static_assert(sizeof(tWayPointFile) == 96);

// The module's one instance.
struct GpsContext {
  pthread_t thread;
  bool thread_started;
  pthread_mutex_t lock;  // ring, last sentence, way points
  pthread_cond_t wake;   // the 5-s waits, ended by destroy
  volatile uint16_t run;
  int16_t silent;
  char ring[kGpsSlots][kGpsSentenceBytes];
  int16_t rd, wr;
  char last_rmc[kGpsSentenceBytes];
  TermDevInfo dev;
  tGPSInfo info;
  tGPSConfig* cfg;
  tGPSWayPoint* wp_head;
  int wp_count;
  // The port is the reader's: others ask it to close and wait.
  pthread_mutex_t port_mu;
  pthread_cond_t port_cv;
  bool close_req;
  int close_rc;    // the served request's result
  int wake_fd[2];  // ends a read wait at once
};

GpsContext* GPS_Context();

// Starts the reader thread on cfg (kept, read live) and loads the stored
// way points. 0, or -1.
int GPS_Create(tGPSConfig* cfg);
// Stops and joins the reader and closes the port. Always -1.
int GPS_Destroy();
// Keeps the recorder's settings callback (a null one forgets it). 0.
int GPS_SetConfigCallback(int (*get_config)(void* settings));
// The recorder's settings through that callback: its result, or -1 while
// none is kept.
int GPS_GetSettings(tGpsSettings* out);
// Closes the port so the reader opens it again (a moved port). -1 while a
// handle is still set, else 0.
int GPS_DeInit();
int GPS_DeInitPort(GpsContext* ctx);
// Opens the configured port as the reader does. 0, or -1.
int GPS_Init(GpsContext* ctx);
// One read step of the reader: lines dispatched and stored. Bytes read, or
// -1 on a read error.
int GPS_ReadData(GpsContext* ctx);

// 1 when the sentence carries "*hh" matching the XOR of its characters
// after '$'.
int GPS_VerifyChecksum(const char* sentence, int len);
// Writes "*hh\r\n" behind a sentence starting with '$' (cap counts the
// whole buffer). 0, or -1.
int GPS_AppendChecksum(char* sentence, int cap);

// The first table row whose prefix starts the sentence parses it: the
// handler's result, or 1 for a sentence no row knows.
int GPS_DispatchSentence(tGPSInfo* info, void* cfg, const char* sentence, int len);
// "$GPRMC" into *info; with a config, the speed in its unit, the speed
// watch and the update callback. 0, or -1 (the record is left unchanged).
int GPS_ProcessRMC(tGPSInfo* info, void* cfg, const char* sentence, int len);
void GPS_CheckSpeedAlarm(const tGPSInfo* prev, tGPSInfo* next, const tGPSConfig* cfg);

// Appends a line to the ring; -1 when the oldest unread had to go, else 0.
int GPS_StoreSentence(GpsContext* ctx, const char* sentence, int len);
// The oldest unread sentence into out (kGpsSentenceBytes). 0, or -1.
int GPS_GetRecSentence(char* out);
// The last "$GPRMC" into out (kGpsSentenceBytes). 0, or -1.
int GPS_GetLastSentence(char* out);
// The record thread's row: the sentence's length, or 0 for none.
int GPS_RecSentenceRow(char* out, int cap);
void GPS_ShowGPSPos();

// The way-point count; *head the list (under the lock while copied).
int GPS_GetWayPointList(tGPSWayPoint** head);
int GPS_LoadWayPointFile(const char* path);
int GPS_SaveWayPointFile(const char* path);
int GPS_LoadWayPoint(const tWayPointFile* file);
// One way-point line: 1 when it is a way point (fields filled), else 0.
int GPS_ParseWayPointLine(const char* line, char* name, float* lat, float* lon);
// The first way point within 27 millionths of a degree of the last fix,
// with its "$GPAAM" sentence in out (kGpsSentenceBytes); null for none.
const tGPSWayPoint* GPS_CheckWayPointArrival(GpsContext* ctx, char* out);
void GPS_FreeWayPoints(GpsContext* ctx);
