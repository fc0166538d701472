// Way points: the list in "/mtd0/waypoint.txt", files loaded from a
// removable device, and the arrival check against the last fix.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "disk/disk_mount.h"
#include "hal/root_path.h"
#include "serial/gps.h"

namespace {

// Fields get the same size as the line buffer, so none is cut while parsing. A longer line comes
// in pieces, each parsed as a line of its own.
constexpr int kLineBytes = 128;
constexpr int kArrivalMicroDeg = 27;

// The next field of a line: ',' CR and LF end it; empty fields count.
const char* next_field(const char* p, char* out, size_t cap) {
  size_t n = 0;
  while (*p && *p != ',' && *p != '\r' && *p != '\n') {
    if (n + 1 < cap) out[n++] = *p;
    ++p;
  }
  out[n] = 0;
  // Null tells the caller that the line ended with this field. "a,,b" gives "a", an empty field,
  // then "b" with null.
  return *p == ',' ? p + 1 : nullptr;
}

// A coordinate in decimal degrees, the whole field a number within bound.
bool coordinate(const char* text, float bound, float* out) {
  // strtof on an empty text stops at its end and gives 0, which would pass the test below as a
  // valid coordinate.
  if (!*text) return false;
  char* end = nullptr;
  const float v = strtof(text, &end);
  // Trailing text such as the N of "12.5N" rejects the field. NaN needs its own test, as both
  // range comparisons are false for it.
  if (*end || !std::isfinite(v) || v < -bound || v > bound) return false;
  *out = v;
  return true;
}

// Call with the lock held. The head's prev is the tail, so no walk is needed; a lone node points
// to itself both ways. The list owns the node from here on.
void append_node(GpsContext* c, tGPSWayPoint* node) {
  if (!c->wp_head) {
    node->prev = node->next = node;
    c->wp_head = node;
  } else {
    tGPSWayPoint* tail = c->wp_head->prev;
    node->prev = tail;
    node->next = c->wp_head;
    tail->next = node;
    c->wp_head->prev = node;
  }
  ++c->wp_count;
}

// Call with the lock held. The next pointer is read before the delete, and node pointers handed
// out earlier are dead afterwards.
void free_locked(GpsContext* c) {
  tGPSWayPoint* p = c->wp_head;
  for (int i = 0; p && i < c->wp_count; ++i) {
    tGPSWayPoint* next = p->next;
    delete p;
    if (next == c->wp_head) break;
    p = next;
  }
  c->wp_head = nullptr;
  c->wp_count = 0;
}

int32_t micro(float deg) { return static_cast<int32_t>(deg * 1000000.0f); }

// A name of the device's top folder, never a path out of it.
bool plain_file_name(const char* name) {
  return *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

}  // namespace

int GPS_ParseWayPointLine(const char* line, char* name, float* lat, float* lon) {
  if (!line) return 0;
  char kind[kLineBytes + 1], d[kLineBytes + 1], nm[kLineBytes + 1], la[kLineBytes + 1], lo[kLineBytes + 1];
  const char* p = next_field(line, kind, sizeof kind);
  if (!p || (strcasecmp(kind, "WP") != 0 && strcasecmp(kind, "WayPoint") != 0)) return 0;
  if (!(p = next_field(p, d, sizeof d)) || strcasecmp(d, "D") != 0) return 0;
  if (!(p = next_field(p, nm, sizeof nm))) return 0;
  if (!(p = next_field(p, la, sizeof la))) return 0;
  next_field(p, lo, sizeof lo);
  float a = 0, b = 0;
  if (!coordinate(la, 90.0f, &a) || !coordinate(lo, 180.0f, &b)) return 0;
  const size_t n = strnlen(nm, kGpsWayPointName - 1);  // longer names are cut
  memcpy(name, nm, n);
  name[n] = 0;
  *lat = a;
  *lon = b;
  return 1;
}

void GPS_FreeWayPoints(GpsContext* c) {
  pthread_mutex_lock(&c->lock);
  free_locked(c);
  pthread_mutex_unlock(&c->lock);
}

int GPS_LoadWayPointFile(const char* path) {
  GpsContext* c = GPS_Context();
  FILE* f = path ? ROOT_Fopen(path, "r") : nullptr;
  if (!f) {
    COM_DBG("fopen(%s) error : %s\n", path ? path : "", strerror(errno));
    return -1;
  }
  // Freed only once the file is open, so a missing file leaves the old list in place. A file
  // without a valid line leaves it empty and returns 0.
  GPS_FreeWayPoints(c);
  int count = 0;
  char line[kLineBytes + 1];
  while (count < kGpsWayPointMax && fgets(line, sizeof line, f)) {
    char name[kGpsWayPointName];
    float lat = 0, lon = 0;
    if (!GPS_ParseWayPointLine(line, name, &lat, &lon)) continue;
    tGPSWayPoint* node = new tGPSWayPoint{};
    memcpy(node->name, name, sizeof node->name);
    node->lat = lat;
    node->lon = lon;
    pthread_mutex_lock(&c->lock);
    append_node(c, node);
    pthread_mutex_unlock(&c->lock);
    ++count;
  }
  fclose(f);
  return count;
}

int GPS_SaveWayPointFile(const char* path) {
  GpsContext* c = GPS_Context();
  FILE* f = path ? ROOT_Fopen(path, "w") : nullptr;
  if (!f) {
    COM_DBG("fopen(%s) error : %s\n", path ? path : "", strerror(errno));
    return -1;
  }
  int count = 0;
  pthread_mutex_lock(&c->lock);
  const tGPSWayPoint* p = c->wp_head;
  for (int i = 0; p && i < c->wp_count; ++i, p = p->next) {
    // The form GPS_ParseWayPointLine reads back, such as "WP,D,Home,37.500000,127.000000".
    fprintf(f, "%s,%s,%s,%3.06f,%3.06f\n", "WP", "D", p->name, static_cast<double>(p->lat),
            static_cast<double>(p->lon));
    ++count;
  }
  pthread_mutex_unlock(&c->lock);
  fclose(f);
  return count;
}

// Hands out the live list, not a copy. It is circular, so walk it by the count; the next load
// frees its nodes.
int GPS_GetWayPointList(tGPSWayPoint** head) {
  GpsContext* c = GPS_Context();
  pthread_mutex_lock(&c->lock);
  if (head) *head = c->wp_head;
  const int n = c->wp_count;
  pthread_mutex_unlock(&c->lock);
  return n;
}

int GPS_LoadWayPoint(const tWayPointFile* file) {
  if (!file) return -1;
  // The record comes from a listing of a removable device: both texts are
  // read within their fields only.
  char dev[sizeof file->dev + 1], name[sizeof file->name + 1];
  snprintf(dev, sizeof dev, "%.*s", static_cast<int>(sizeof file->dev), file->dev);
  snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof file->name), file->name);
  if (!plain_file_name(name)) {
    COM_DBG("not a file name : [%s]\n", name);
    return -1;
  }
  char pattern[64];
  snprintf(pattern, sizeof pattern, "/tmp/%s_XXXXXX", "GPS_LoadWayPoint");
  ROOT_Mkdir("/tmp", 01777);
  std::string host = ROOT_ResolveForWrite(pattern);
  // mkdtemp fills in the X's within host, so the directory's name must be taken from there, not
  // from pattern.
  if (!mkdtemp(host.data())) {
    COM_DBG("mkdtemp(%s) fail : %s\n", pattern, strerror(errno));
    return -1;
  }
  const std::string dir = ROOT_BoardPath(host.c_str());
  int rc = -1;
  if (Dev_Mount(dev, dir.c_str(), kFsIndexAny) == 0) {
    const std::string path = dir + "/" + name;
    rc = GPS_LoadWayPointFile(path.c_str());
    Dev_uMount(dir.c_str());
  }
  COM_Rmdir(dir.c_str());
  // A readable file without way points gives 0 and is saved too, clearing the stored list.
  if (rc >= 0) GPS_SaveWayPointFile(kGpsWayPointPath);
  return rc;
}

const tGPSWayPoint* GPS_CheckWayPointArrival(GpsContext* c, char* out) {
  if (!c) return nullptr;
  const tGPSWayPoint* found = nullptr;
  pthread_mutex_lock(&c->lock);
  const int32_t lat = micro(c->info.lat_deg_dec), lon = micro(c->info.lon_deg_dec);
  const tGPSWayPoint* p = c->wp_head;
  for (int i = 0; p && i < c->wp_count; ++i, p = p->next) {
    // A square, not a circle: both differences must fit. A fix at 37.500020 against 37.500000
    // differs by 20 and passes; 40 on either axis does not.
    if (std::abs(micro(p->lat) - lat) <= kArrivalMicroDeg && std::abs(micro(p->lon) - lon) <= kArrivalMicroDeg) {
      found = p;
      break;
    }
  }
  if (found && out) {
    // At most 33 characters with a 15-character name, so the 6 bytes GPS_AppendChecksum needs
    // always fit.
    snprintf(out, kGpsSentenceBytes, "$GPAAM,A,A,0.10,N,%s", found->name);
    GPS_AppendChecksum(out, kGpsSentenceBytes);
  }
  pthread_mutex_unlock(&c->lock);
  return found;
}
