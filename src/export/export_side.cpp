// The files beside the clips: the GPS track files fed from the frames'
// "$GPRMC" texts, the sentence a frame that is not written hands on, and
// readme.txt.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "export/export_gen.h"
#include "hal/root_path.h"
#include "store/event_search.h"
#include "ui/pos_text.h"

namespace {

constexpr int kTextGpsFlag = 93;  // record byte 125: 0 for a GPS sentence
// The header line that wpp_init writes is 29 bytes, so a shorter length than this means that no
// point has been written yet.
constexpr off_t kWayPointStartLen = 30;
// The header from kml_init comes to 330 bytes and the first point takes the file past this limit.
// A change to the header text must keep it below.
constexpr off_t kKmlStartLen = 382;

void put(int fd, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed buffer, so one call writes at most 1023 bytes and longer text is cut. A
// failed write is only logged and the callers carry on.
void put(int fd, const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n > 0 && write(fd, line, static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1)) < 0)
    COM_DBG("write() error : %s\n", strerror(errno));
}

// The file's size serves as the record of whether a track has been started; a failed fstat reads
// as an empty file.
off_t file_len(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

// Turns degrees, minutes and seconds into signed decimal degrees: 37, 30 and 36 give 37 + 0.5 +
// 0.01 = 37.51, or -37.51 when the hemisphere is the negative one.
float degrees(int32_t deg, int32_t min, float sec, char hemi, char negative) {
  const float v = static_cast<float>(deg) + static_cast<float>(min) / 60.0f + sec / 3600.0f;
  return hemi == negative ? -v : v;
}
double lat_of(const tGPSInfo& g) { return degrees(g.lat_deg, g.lat_min, g.lat_sec, g.ns, 'S'); }
double lon_of(const tGPSInfo& g) { return degrees(g.lon_deg, g.lon_min, g.lon_sec, g.ew, 'W'); }

// Months count from 0 and years from 1900, so mon 0 and year 100 print as 01 and 2000.
std::string fix_time(const tGPSInfo& g) {
  char b[40];
  snprintf(b, sizeof b, "%02d/%02d/%04d,%02d:%02d:%02d", g.fix_tm.mon + 1, g.fix_tm.mday, g.fix_tm.year + 1900,
           g.fix_tm.hour, g.fix_tm.min, g.fix_tm.sec);
  return b;
}

void wpp_init(int fd) { put(fd, "Datum,WGS84,WGS84,0,0,0,0,0\r\n"); }
void wpp_point(int fd, const tGPSInfo& g) {
  const std::string t = fix_time(g);
  // Only the first point also gets the StartPoint line and the trailing 1; later ones end in 0.
  if (file_len(fd) < kWayPointStartLen) {
    put(fd, "WP,D,StartPoint,%.6f,%.6f,%s,StartPoint\r\n", lat_of(g), lon_of(g), t.c_str());
    put(fd, "TP,D,%.6f,%.6f,%s,1\r\n", lat_of(g), lon_of(g), t.c_str());
  } else {
    put(fd, "TP,D,%.6f,%.6f,%s,0\r\n", lat_of(g), lon_of(g), t.c_str());
  }
}
void wpp_end(int fd, const tGPSInfo& g) {
  put(fd, "WP,D,EndPoint,%.6f,%.6f,%s,EndPoint\r\n", lat_of(g), lon_of(g), fix_time(g).c_str());
}

// The text sits in one buffer per thread that the next call overwrites, so use it at once and not
// twice within one put.
const char* icon(int palette, int x, int y) {
  static thread_local char b[160];
  snprintf(b, sizeof b,
           "<Icon><href>root://icons/palette-%d.png</href><x>%d</x><y>%d</y><w>32</w><h>32</h></Icon>", palette, x,
           y);
  return b;
}

void kml_init(int fd) {
  put(fd, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Document xmlns=\"http://earth.google.com/kml/2.0\">\n");
  put(fd, "  <name>MyRoute</name>\n  <Style id=\"style\">\n");
  put(fd, "    <LineStyle><width>4</width><color>7F00FFFF</color></LineStyle>\n");
  put(fd, "    <IconStyle>%s</IconStyle>\n  </Style>\n", icon(5, 192, 192));
}
// The first call writes the start marker and opens the line's coordinate list, which stays open so
// that later calls only append to it. kml_end closes it. KML wants longitude before latitude, the
// reverse of the other track file.
void kml_point(int fd, const tGPSInfo& g) {
  if (file_len(fd) < kKmlStartLen) {
    put(fd, "  <Placemark>\n    <name>Start Point - %s</name>\n", fix_time(g).c_str());
    put(fd, "    <Style><IconStyle>%s</IconStyle></Style>\n", icon(3, 0, 0));
    put(fd, "    <Point><coordinates>%.6f,%.6f,0</coordinates></Point>\n  </Placemark>\n", lon_of(g), lat_of(g));
    put(fd, "  <Placemark>\n    <description>User Line</description>\n    <name>LINE</name>\n");
    put(fd, "    <styleUrl>#style</styleUrl>\n    <LineString>\n      <tessellate>0</tessellate>\n");
    put(fd, "      <coordinates>\n");
  }
  put(fd, "    %.6f,%.6f,0\n", lon_of(g), lat_of(g));
}
void kml_end(int fd, const tGPSInfo& g) {
  // Without a point the track was never opened: only the document closes.
  if (file_len(fd) >= kKmlStartLen) {
    // These tags close what the first kml_point opened and must match it, or the document is not
    // well-formed.
    put(fd, "      </coordinates>\n    </LineString>\n  </Placemark>\n");
    put(fd, "  <Placemark>\n    <name>End Point - %s</name>\n", fix_time(g).c_str());
    put(fd, "    <Style><IconStyle>%s</IconStyle></Style>\n", icon(3, 224, 128));
    put(fd, "    <Point><coordinates>%.6f,%.6f,0</coordinates></Point>\n  </Placemark>\n", lon_of(g), lat_of(g));
  }
  put(fd, "</Document>\n");
}

// One output format: the bit that selects it in GpsTrackMask and the steps that write it. Its
// index in the table is also its slot in GpsTrackFd, and a format without a point function never
// gets a file.
struct TrackKind {
  const char* name;
  uint32_t bit;
  void (*start)(int fd);
  void (*point)(int fd, const tGPSInfo& g);
  void (*end)(int fd, const tGPSInfo& g);
};
constexpr TrackKind kTrackKinds[3] = {
    {"WayPointPlus.txt", 1, wpp_init, wpp_point, wpp_end},
    {"GoogleEarth.kml", 2, kml_init, kml_point, kml_end},
    {"GpsExchange.gpx", 4, nullptr, nullptr, nullptr},  // listed, writes nothing
};

// Compares raw bytes, because the block need not be terminated. The flag byte must be 0 as well,
// so other text that happens to start alike does not count.
bool is_gprmc(const uint8_t* text) { return memcmp(text, "$GPRMC", 6) == 0 && text[kTextGpsFlag] == 0; }

std::string time_text(int kind, int32_t t) {
  char b[64] = {};
  time_t v = t;
  EXP_GenOps()->DVR_GetTimeString(kind, b, sizeof b, &v);
  return b;
}

}  // namespace

bool EXP_HasGprmc(const record_index& r) { return is_gprmc(r.text_block); }

// Keeps the sentence of a frame that is not written, until EXP_TakeGprmc puts it into a later
// record. A newer sentence replaces the older one.
void EXP_NoteGprmc(tExpInfo* info, const record_index& r) {
  if (is_gprmc(r.text_block)) memcpy(info->LastGprmc, r.text_block, sizeof info->LastGprmc);
}

// A record with its own sentence is left alone, and an empty first byte means nothing is kept. The
// kept text is not cleared here; that takes EXP_GprmcWritten. The copies in both directions need
// LastGprmc and text_block to be the same size.
void EXP_TakeGprmc(tExpInfo* info, record_index* r) {
  if (!info->LastGprmc[0] || is_gprmc(r->text_block)) return;
  memcpy(r->text_block, info->LastGprmc, sizeof r->text_block);
  COM_DBG("(ch, size) = (%u, %u)\n", EXP_RecChannel(*r), static_cast<uint32_t>(r->video_size));
  COM_DBG("[%.*s]\n", static_cast<int>(sizeof info->LastGprmc), info->LastGprmc);
}

void EXP_GprmcWritten(tExpInfo* info) { memset(info->LastGprmc, 0, sizeof info->LastGprmc); }

// Returns 0 on every path, so a bad sentence or a track file that does not open never stops the
// export.
int EXP_TestGenGpsTrack(tExpInfo* info, const record_index* r, const char* folder) {
  if (!info || !r || !folder || info->GpsTrackMask == 0) return 0;
  const uint8_t* text = r->text_block;
  if (text[kTextGpsFlag] != 0 || (text[0] == 0 && text[sizeof r->text_block - 1] == 0)) return 0;
  // One byte more than the block, so a sentence that fills it completely still gets a terminator.
  char sentence[sizeof r->text_block + 1];
  memcpy(sentence, text, sizeof r->text_block);
  sentence[sizeof r->text_block] = 0;
  tGPSInfo pos{};
  const int len = static_cast<int>(strlen(sentence));
  if (EXP_GenOps()->GPS_DispatchSentence(&pos, nullptr, sentence, len) != 0) return 0;
  // Only fixes are drawn; the last one ends the track.
  if (pos.status != 'A') return 0;
  // Kept in info because EXP_FinishGpsTracks needs the last fix for the end markers.
  info->GpsPos = pos;
  for (int k = 0; k < 3; ++k) {
    const TrackKind& kind = kTrackKinds[k];
    if (!kind.point || !(info->GpsTrackMask & kind.bit)) continue;
    // A reference to the slot in info, so the descriptor stays open from frame to frame.
    int32_t& fd = info->GpsTrackFd[k];
    // The file is made at the first fix, so an export without one leaves no empty track behind.
    if (fd == -1) {
      char path[320];
      EXP_JoinPath(path, sizeof path, folder, kind.name);
      fd = ROOT_Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        COM_DBG("open(%s) error : %s\n", path, strerror(errno));
        // Back to the unopened value, so the next fix tries again.
        fd = -1;
        continue;
      }
      kind.start(fd);
    }
    kind.point(fd, info->GpsPos);
  }
  return 0;
}

// A slot is open only after a valid fix, so GpsPos is set whenever an end marker is written. All
// slots are -1 afterwards, which makes a second call harmless and lets the next folder start new
// files.
void EXP_FinishGpsTracks(tExpInfo* info) {
  for (int k = 0; k < 3; ++k) {
    int32_t& fd = info->GpsTrackFd[k];
    if (fd < 0) {
      fd = -1;
      continue;
    }
    if (kTrackKinds[k].end) kTrackKinds[k].end(fd, info->GpsPos);
    close(fd);
    fd = -1;
  }
}

int EXP_TestGenReadme(const char* folder, const tExpInfo* info, int kind) {
  if (!folder || !info) return -1;
  char path[320];
  EXP_JoinPath(path, sizeof path, folder, "readme.txt");
  const int fd = ROOT_Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    COM_DBG("open(%s) error : %s\n", path, strerror(errno));
    return -1;
  }
  // The precision bounds the read to the field, which then needs no terminator.
  if (info->ReadmeText[0]) put(fd, "--\r\n%.*s\r\n", static_cast<int>(sizeof info->ReadmeText), info->ReadmeText);
  if (kind == kExpKindNormal) {
    put(fd, "--\r\nStart Time : %s", time_text(3, info->sTime).c_str());
    put(fd, "\r\nEnd Time : %s", time_text(3, info->eTime).c_str());
    put(fd, "\r\n--\r\nSelected Channel :\r\n\t");
    // Channels are printed from 1: a mask of 0x5 gives CH01 and CH03.
    for (int ch = 0; ch < 32; ++ch)
      if (info->sChannel >> ch & 1) put(fd, "CH%02d ", ch + 1);
    put(fd, "\r\n--\r\n");
  } else {
    const auto* rows = static_cast<const ent_list_row*>(info->pAlmList);
    int count = 0;
    // A pass of its own, as the total is printed ahead of the list. Without rows or selection
    // marks it stays 0 and the list is empty.
    for (int i = 0; rows && info->Selected && i < info->Arraysize; ++i) count += info->Selected[i] ? 1 : 0;
    put(fd, "--\r\nTotal Event Count = %04d\r\n", count);
    int n = 0;
    for (int i = 0; rows && info->Selected && i < info->Arraysize; ++i) {
      if (!info->Selected[i]) continue;
      // The number counts selected events only, so it runs without gaps and ends at the total
      // above.
      put(fd, "--\r\n%04d :\r\nEvent Time : %s", ++n, time_text(3, rows[i].event_time).c_str());
      const char* type = GetEventTypeText(0, rows[i].event_mask, 1);
      put(fd, "\r\nEvent Type : %s\r\nEvent Ch : %02u\r\n", type ? type : "", rows[i].channel + 1);
    }
    put(fd, "--\r\n");
  }
  close(fd);
  return 0;
}
