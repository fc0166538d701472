/*
 * Moves the connection records of the 32 channels between memory and one flat file of equal slots.
 * Saving packs the records into a buffer first and hands it over in a single write; loading works
 * out the slot size from the file's length, then copies slot by slot into the live records. The
 * path reference stays out of the exchange in both directions: zeroed on the way out, skipped on
 * the way in. The model table is separate from this and fills in port and method for a record that
 * asks for it.
 */
#include "ipcam/rtsp_config.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/debug_print.h"
#include "hal/root_path.h"
#include "ipcam/rtsp_client.h"
#include "store/store_fs.h"

// The row number is the model code and the column is the stream variant, so rows must not be
// reordered. Code 3 with variant 1 gives port 80 and method 4.
const tRTSPModelRow kRtspModelTable[kRtspModelCodes] = {
    {"NONE", {0, 0, 0}, {0, 0, 0}},
    {"M3864", {80, 80, 554}, {4, 4, 0}},
    {"ViVoTek 7000", {554, 80, 554}, {0, 4, 0}},
    {"AXIS 200", {554, 80, 554}, {0, 4, 1}},
    {"SONY SNC", {80, 80, 80}, {4, 4, 4}},
    {"PiXORD P400", {554, 554, 554}, {0, 0, 0}},
    {"ACTi Series", {7070, 7070, 7070}, {0, 0, 0}},
    {"KJ Series", {554, 554, 554}, {0, 0, 0}},
    {"Pexar SIP Cameras", {7070, 7070, 7070}, {0, 0, 0}},
    {"HUNT", {554, 80, 80}, {0, 4, 4}},
    {"SANYO", {80, 80, 80}, {4, 4, 4}},
    {"LUXON", {554, 80, 554}, {0, 4, 0}},
    {"Ladon", {80, 80, 554}, {4, 4, 0}},
    {"QUELOR", {554, 80, 554}, {0, 4, 0}},
    {"KQ Series", {554, 554, 554}, {0, 0, 0}},
    {"AMTK", {554, 554, 554}, {1, 1, 1}},
    {"TAVIK", {554, 8070, 554}, {1, 4, 0}},
    {"ONVIF", {554, 554, 554}, {0, 0, 0}},
    {"ZUV 3000 series", {80, 80, 554}, {4, 4, 0}},
    {"Panasonic", {554, 554, 554}, {0, 0, 0}},
    {"Etrovision", {554, 554, 554}, {0, 0, 0}},
    {"Flexwatch", {554, 554, 554}, {0, 0, 0}},
    {"IPMAX", {554, 80, 554}, {0, 4, 0}},
    {"HIKVISION", {554, 554, 554}, {0, 0, 1}},
    {"Toshiba", {554, 80, 554}, {0, 4, 0}},
};

namespace {

// These two offsets split a record into the ranges before and after the path reference, which the
// loader copies separately.
constexpr size_t kRefAt = offsetof(tRTSPClientConfig, path_ref);
constexpr size_t kRefEnd = kRefAt + sizeof(be32);

// The 32 records as stored: the path reference's bytes carry nothing.
void pack(RTSP_ClientContext* clients, uint8_t* out) {
  for (int ch = 0; ch < kRtspClients; ++ch) {
    // A channel without a record still fills its slot, with zeros, so the later ones keep their
    // place: channel 5 starts at byte 520.
    tRTSPClientConfig rec{};
    if (clients && clients[ch].cfg) rec = *clients[ch].cfg;
    rec.path_ref = 0;
    memcpy(out + ch * kIpCamRecSize, &rec, kIpCamRecSize);
  }
}

int save(const char* path, const uint8_t* all) {
  if (COM_AtomicWriteFile(path, all, kRtspClients * kIpCamRecSize, 0600) == 0) return 0;
  // The old file, or none, stays: never a part of the records.
  COM_DBG("[%d/%d] write() fail - %s\n", 0, kRtspClients, strerror(errno));
  return -1;
}

// Reads up to n bytes; fewer only at the end of the file or on an error.
size_t read_up_to(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = STORE_FsRead(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // End of file and a real error both end the loop; the caller sees a short count and looks at
    // errno.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// One stored record of `stored` bytes: its first 104 (at most) into rec,
// the rest passed over. Returns the bytes read.
size_t read_record(int fd, size_t stored, uint8_t* rec) {
  // With 120 bytes stored, 104 go to rec and 16 are read into skip, which leaves the file at the
  // next record. With 96 stored, the last 8 bytes of rec stay unset, so the caller must not copy
  // them.
  const size_t head = std::min(stored, kIpCamRecSize);
  size_t got = read_up_to(fd, rec, head);
  uint8_t skip[4096];
  while (got == head && got < stored) {
    const size_t part = read_up_to(fd, skip, std::min(stored - got, sizeof(skip)));
    if (part == 0) break;
    got += part;
  }
  return got;
}

}  // namespace

void RTSP_InitConfigRecord(tRTSPClientConfig* rec) {
  if (!rec) return;
  *rec = tRTSPClientConfig{};
  rec->flags = kIpCamFlagModelTable;
  rec->http_port = 80;
  rec->rtsp_port = 554;
}

int RTSP_ApplyModelTable(tRTSPClientConfig* rec) {
  const uint32_t flags = rec->flags;
  if (!(flags & kIpCamFlagModelTable)) return 0;
  const int model = IPCAM_Model(flags), variant = IPCAM_Variant(flags);
  if (model >= kRtspModelCodes || variant > 2) return -1;
  const tRTSPModelRow& row = kRtspModelTable[model];
  rec->rtsp_port = row.port[variant];
  // Replaces bits 20-23 and keeps the other flags. Model 16 with variant 1 sets port 8070 and puts
  // method 4 there, as 0x400000.
  rec->flags = (flags & ~(0xFu << 20)) | (uint32_t{row.method[variant]} << 20);
  return 0;
}

int RTSP_SetDefaultConfig(RTSP_ClientContext* clients) {
  for (int ch = 0; clients && ch < kRtspClients; ++ch) RTSP_InitConfigRecord(clients[ch].cfg);
  return 0;
}

int RTSP_SaveDefaultConfig(const char* path) {
  tRTSPClientConfig rec;
  RTSP_InitConfigRecord(&rec);
  uint8_t all[kRtspClients * kIpCamRecSize];
  for (int ch = 0; ch < kRtspClients; ++ch) memcpy(all + ch * kIpCamRecSize, &rec, kIpCamRecSize);
  return save(path, all);
}

int RTSP_SaveConfig(const char* path, RTSP_ClientContext* clients) {
  uint8_t all[kRtspClients * kIpCamRecSize];
  pack(clients, all);
  return save(path, all);
}

int RTSP_LoadConfig(const char* path, RTSP_ClientContext* clients) {
  const int fd = STORE_FsOpen(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    COM_DBG("open(%s) error : %s\n", path, strerror(errno));
    return -1;
  }
  // Older and newer versions differ in record size; the file says which.
  size_t stored = kIpCamRecSize;
  struct stat st{};
  if (STORE_FsFstat(fd, &st) != 0) {
    COM_DBG("stat(%s) fail : %s\n", path, strerror(errno));
  } else {
    // 3,840 bytes make 120 per record. If the size can't be had, the current 104 is assumed.
    stored = static_cast<size_t>(st.st_size) / kRtspClients;
    if (stored != kIpCamRecSize)
      COM_DBG("Warning!! tRTSPClientConfig size changed [%d]->[%d]\n", static_cast<int>(stored),
              static_cast<int>(kIpCamRecSize));
  }
  for (int ch = 0; ch < kRtspClients; ++ch) {
    uint8_t rec[kIpCamRecSize];
    // Cleared so that the log below does not show an error left by an earlier call when the file
    // simply ends.
    errno = 0;
    const size_t got = read_record(fd, stored, rec);
    // Channels before the short record have already taken their new values, and -1 does not undo
    // that.
    if (got < stored) {
      COM_DBG("[%d/%d] read() fail - %s\n", ch, kRtspClients, errno ? strerror(errno) : "end of file");
      STORE_FsClose(fd);
      return -1;
    }
    uint8_t* live = clients ? reinterpret_cast<uint8_t*>(clients[ch].cfg) : nullptr;
    // Without a live record the slot has still been read, so the next channel finds its own.
    if (!live) continue;
    const size_t n = std::min(stored, kIpCamRecSize);
    // A shorter record leaves the live bytes past it; the path reference
    // is never taken from a file.
    memcpy(live, rec, std::min(n, kRefAt));
    // The test also keeps n - kRefEnd from wrapping around when the stored record ends at or
    // before the reference.
    if (n > kRefEnd) memcpy(live + kRefEnd, rec + kRefEnd, n - kRefEnd);
  }
  STORE_FsClose(fd);
  return 0;
}

int RTSP_DeleteConfig() { return ROOT_Unlink(kRtspConfigPath) == 0 ? 0 : -1; }

void RTSP_ShowConfig(const RTSP_ClientContext* c) {
  if (!c || !c->cfg) return;
  const uint32_t flags = c->cfg->flags;
  COM_DBG("ch%02d config :\n==\n", static_cast<int>(c->ch));
  COM_DBG("  (Model, SDP) = (%d, %s)\n", IPCAM_Model(flags), c->path ? c->path : "");
  COM_DBG("  (Method, Activated) = (%d, %d)\n", IPCAM_Method(flags), static_cast<int>(flags & kIpCamFlagOn));
  COM_DBG("  (Management Port, Streaming Port) = (%d, %d)\n", static_cast<int>(c->cfg->http_port),
          static_cast<int>(c->cfg->rtsp_port));
  COM_DBG("==\n");
}
