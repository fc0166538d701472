// DRV clips: each frame as its "@6" header, the 116-byte extra block of
// title and text, and the stored video; audio as records of their own. The
// voice-alarm export keeps only one channel's slice of each audio block.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "export/export_gen.h"
#include "hal/root_path.h"
#include "store/frame_header.h"

namespace {

// Writes the chosen frames as a numbered series of clips, one open at a time, with DrvState
// carrying its descriptor, number and byte count. EXP_GenDrv passes kDrvSink to EXP_RunParts; the
// begin functions open a clip, drv_frame appends video and then audio, and roll_over moves to the
// next number at the byte limit. The bytes go out through EXP_TestWriteNewDBData, which writes
// whole records or, for a voice alarm, one bare audio slice. An empty pre-alarm clip stays open
// across the part's end, so drv_begin_event must look at the descriptor before it opens another.
struct DrvState {
  int fd = -1;
  int number = 0;
  uint64_t bytes = 0;
  char folder[300] = {};  // where the clip files of the part go
  bool post = false;
};

// The voice-alarm name applies to clip number 1 alone: DeterrentNo 3 gives deterrent_03.adpcm,
// while other clips are named like [000002].drv. The byte count restarts even if the open fails;
// the negative descriptor then makes later writes return -1.
int open_clip(DrvState* s, const tExpInfo* info) {
  char path[340];
  if (info->DeterrentNo > 0 && s->number == 1)
    snprintf(path, sizeof path, "%s/deterrent_%02d.adpcm", s->folder, info->DeterrentNo);
  else
    snprintf(path, sizeof path, "%s/[%06d].drv", s->folder, s->number);
  s->fd = ROOT_Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  s->bytes = 0;
  if (s->fd < 0)
    COM_DBG("open(%s) failed : %s\n", path, strerror(errno));
  else
    COM_DBG("open(%s) = %d\n", path, s->fd);
  return s->fd;
}

void close_clip(DrvState* s) {
  if (s->fd >= 0) close(s->fd);
  s->fd = -1;
}

bool write_all(int fd, const void* p, size_t n, const char* what) {
  // A short write counts as a failure, just like an error, and is not continued.
  if (write(fd, p, n) == static_cast<ssize_t>(n)) return true;
  COM_DBG("write(%s) error : %s\n", what, strerror(errno));
  return false;
}

// The channel a voice-alarm export keeps: the one shown on the monitor.
int monitor_channel() {
  const StateDesc* sd = DVR_GetStateDesc();
  if (!sd || sd->cur_mon < 0 || sd->cur_mon >= kMaxMonitors) return -1;
  return sd->mon[sd->cur_mon].single_ch_idx;
}

int drv_begin_normal(void* st, tExpInfo* info, const char* folder) {
  auto* s = static_cast<DrvState*>(st);
  snprintf(s->folder, sizeof s->folder, "%s", folder);
  s->number = 1;
  s->post = false;
  const int fd = open_clip(s, info);
  snprintf(info->FirstFileName, sizeof info->FirstFileName, "..%.200sNORMAL/[%06d].drv", info->FakeDir, 1);
  COM_DBG("1st file : open(%s) = %d\n", info->FirstFileName, fd);
  return 0;
}

int drv_begin_event(void* st, tExpInfo* info, const char* folder, int n, int post) {
  auto* s = static_cast<DrvState*>(st);
  s->post = post != 0;
  // Pre-alarm clips start at number 0 in a folder per event, such as 0007 for event 7.
  if (!post) {
    snprintf(s->folder, sizeof s->folder, "%s/%04d", folder, n);
    EXP_MakeDirs(s->folder);
    s->number = 0;
    open_clip(s, info);
    // Filled once, so it keeps naming the first clip of the whole export when more events follow.
    if (!info->FirstFileName[0])
      snprintf(info->FirstFileName, sizeof info->FirstFileName, "..%.200sEVENT/%04d/[%06d].drv", info->FakeDir, n, 0);
    return 0;
  }
  // A descriptor still open is the empty pre-alarm clip, which takes the post-alarm frames. If it
  // was closed, they go to the next number.
  if (s->fd < 0) {
    ++s->number;
    open_clip(s, info);
  }
  return 0;
}

void drv_end_part(void* st, tExpInfo*, int kind) {
  auto* s = static_cast<DrvState*>(st);
  // A pre-alarm clip that holds frames is closed so the post-alarm frames
  // start the next number; an empty one takes them.
  if (kind == kExpKindEvent && !s->post && s->bytes == 0) return;
  close_clip(s);
}

void roll_over(DrvState* s, const tExpInfo* info, int kind, int n, const char* folder) {
  close_clip(s);
  // Counted up before open_clip, which builds the name from it and resets the byte count.
  ++s->number;
  if (kind == kExpKindEvent) {
    snprintf(s->folder, sizeof s->folder, "%s/%04d", folder, n);
    EXP_MakeDirs(s->folder);
  }
  open_clip(s, info);
}

int drv_frame(void* st, tExpInfo* info, const tExpFrame& f, const char* folder, int kind, int n) {
  auto* s = static_cast<DrvState*>(st);
  record_index* r = f.rec();
  uint8_t* audio = f.data() + f.video();
  int alen = r->audio_size ? EXP_ReadAudio(f.img_fd, *r, audio) : 0;
  // A failed audio read is treated as no audio, so the video is still written.
  if (alen < 0) alen = 0;
  EXP_ReadTitleTail(f.img_fd, r);
  EXP_NoteGprmc(info, *r);
  const uint64_t limit = EXP_RollOverBytes();
  // Reports the video write alone: a frame whose audio was stored but whose video was left out
  // still returns -1.
  int rc = -1;
  // A voice-alarm export, with DeterrentNo set, writes no video at all.
  if (s->bytes < limit && info->DeterrentNo == 0 && EXP_TestChSelected(info->sChannel, r) == 0 &&
      EXP_InLifetime(*r)) {
    EXP_TakeGprmc(info, r);
    FrameHeader h{};
    FrameExtraBlock e{};
    e.type = 0;
    e.length = kExtraBlockRestLen;
    DB_IndexToHdr(info->bFrate, &h, &e, r, 0);
    if (EXP_TestWriteNewDBData(info, s->fd, &h, &e, f.data(), r) == 0) {
      const uint64_t add = sizeof h + sizeof e + f.video();
      s->bytes += add;
      EXP_SpendBudget(info, add);
      rc = 0;
    }
    EXP_GprmcWritten(info);
  }
  // The limit is tested again because the video just written may have filled the clip.
  if (alen > 0 && info->bAudio == 1 && s->bytes < limit) {
    // The header is built from the record, so it must hold the length really read, not the stored
    // one.
    r->audio_size = static_cast<uint32_t>(alen);
    FrameHeader h{};
    DB_IndexToHdr(info->bFrate, &h, nullptr, r, 1);
    if (EXP_TestWriteNewDBData(info, s->fd, &h, nullptr, audio, r) == 0) {
      s->bytes += sizeof h + static_cast<uint32_t>(alen);
      EXP_SpendBudget(info, static_cast<uint64_t>(alen));
    }
  }
  // Checked once both writes are done, so a clip is never changed between a record's header and
  // its payload.
  if (s->bytes >= limit) roll_over(s, info, kind, n, folder);
  return rc;
}

constexpr tExpSink kDrvSink = {drv_begin_normal, drv_begin_event, drv_frame, drv_end_part, true, true, true};

}  // namespace

int EXP_TestWriteNewDBData(tExpInfo* info, int fd, const FrameHeader* h, const FrameExtraBlock* e,
                           const uint8_t* payload, const record_index* r) {
  if (!info || fd < 0 || !h || !payload) return -1;
  const uint32_t len = h->data_size;
  if (info->DeterrentNo < 1) {
    if (r && !EXP_InLifetime(*r)) return -1;
    if (!write_all(fd, h, sizeof *h, "pHdr")) return -1;
    // The extra block goes out only when the header announces a size for it, which keeps header
    // and contents in step for a reader.
    const uint32_t ext = static_cast<uint32_t>(h->w16) & kHdr16ExtraSizeMask;
    if (ext != 0 && e && !write_all(fd, e, sizeof *e, "pHdr")) return -1;
    return write_all(fd, payload, len, "pBuf") ? 0 : -1;
  }
  // A missing channel count becomes 1, so the division below cannot be by zero.
  const int count = info->ChannelCount > 0 ? info->ChannelCount : 1;
  const int ch = monitor_channel();
  // The slice index comes from the monitor: only a unit's own channel.
  if (ch < 0 || ch >= count) return -1;
  uint32_t slice = len / static_cast<uint32_t>(count);
  if (slice < 1) slice = 1;
  // With 16384 bytes and 16 channels a slice is 1024, and channel 3 takes bytes 3072 to 4095. With
  // 4 bytes the slice is raised to 1, and channel 5 would end at 6, past the data, so it is
  // refused.
  if (static_cast<uint64_t>(slice) * static_cast<uint32_t>(ch) + slice > len) return -1;
  return write_all(fd, payload + static_cast<size_t>(slice) * static_cast<uint32_t>(ch), slice, "pBuf") ? 0 : -1;
}

int EXP_GenDrv(tExpInfo* info) {
  DrvState s;
  const int rc = EXP_RunParts(info, kDrvSink, &s);
  // Closes a clip that is still open after the run, such as an empty pre-alarm one; after a normal
  // close it does nothing.
  close_clip(&s);
  return rc;
}
