// RAW exports: each of channels 1-16 as its bare video stream, the frames'
// data without their 32-byte stream header, one file per channel and part.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "export/export_gen.h"
#include "hal/root_path.h"

namespace {

// Writes the video of the selected channels to separate files, with RawState holding descriptors,
// part numbers and paths. EXP_GenRaw passes kRawSink to EXP_RunParts; a begin function opens the
// files in advance, raw_frame appends to them, and raw_end_part closes them and removes the empty
// ones. Part numbers go up with each opening, so files of one folder do not overwrite each other.
constexpr int kRawChannels = 16;
constexpr uint32_t kStreamHeader = 32;

struct RawState {
  int fd[kRawChannels];
  int part[kRawChannels];
  char path[kRawChannels][340];
  uint64_t bytes = 0;  // one count serves the part's sixteen files
  char folder[300] = {};
  RawState() {
    for (int i = 0; i < kRawChannels; ++i) {
      // Descriptor 0 is a valid one, so -1 marks a closed channel; close_all and raw_frame depend
      // on it.
      fd[i] = -1;
      part[i] = 0;
      path[i][0] = 0;
    }
  }
};

void open_channel(RawState* s, int i) {
  snprintf(s->path[i], sizeof s->path[i], "%s/ch%02d-%02d.raw", s->folder, i + 1, s->part[i]);
  s->fd[i] = ROOT_Open(s->path[i], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (s->fd[i] < 0) COM_DBG("open(%s) failed : %s\n", s->path[i], strerror(errno));
}

// Opens the selected channels' files, each with its next part number.
void open_all(RawState* s, const tExpInfo* info) {
  for (int i = 0; i < kRawChannels; ++i) {
    if (!(info->sChannel >> i & 1)) continue;
    // Counted before the opening, so the first file of channel 0 is ch01-01.raw.
    ++s->part[i];
    open_channel(s, i);
  }
}

// Removes the files that stayed empty and closes all.
void close_all(RawState* s) {
  for (int i = 0; i < kRawChannels; ++i) {
    if (s->fd[i] < 0) continue;
    struct stat st;
    // The size is taken from the open descriptor, so this must come before the close.
    if (fstat(s->fd[i], &st) == 0 && st.st_size == 0) ROOT_Unlink(s->path[i]);
    close(s->fd[i]);
    s->fd[i] = -1;
  }
}

int raw_begin_normal(void* st, tExpInfo* info, const char* folder) {
  auto* s = static_cast<RawState*>(st);
  snprintf(s->folder, sizeof s->folder, "%s", folder);
  for (int& p : s->part) p = 0;
  s->bytes = 0;
  open_all(s, info);
  return 0;
}

int raw_begin_event(void* st, tExpInfo* info, const char* folder, int n, int post) {
  auto* s = static_cast<RawState*>(st);
  if (!post) {
    snprintf(s->folder, sizeof s->folder, "%s/%04d", folder, n);
    EXP_MakeDirs(s->folder);
    // Numbers restart with the event's new folder. The post-alarm half keeps folder and numbers,
    // so after part 1 it opens part 2.
    for (int& p : s->part) p = 0;
  }
  s->bytes = 0;
  open_all(s, info);
  return 0;
}

void raw_end_part(void* st, tExpInfo*, int) { close_all(static_cast<RawState*>(st)); }

int raw_frame(void* st, tExpInfo* info, const tExpFrame& f, const char*, int, int) {
  auto* s = static_cast<RawState*>(st);
  const record_index* r = f.rec();
  const uint32_t ch = EXP_RecChannel(*r);
  // The length test also protects the subtraction below, which is unsigned and would wrap for a
  // frame shorter than its header.
  if (ch >= kRawChannels || f.video() < kStreamHeader) return -1;
  if (s->bytes >= EXP_RollOverBytes() || EXP_TestChSelected(info->sChannel, r) != 0 || !EXP_InLifetime(*r))
    return -1;
  const int i = static_cast<int>(ch);
  if (s->fd[i] < 0) return -1;
  // A frame of 1500 bytes leaves 1468 to write; one of exactly 32 writes nothing and still
  // succeeds.
  const uint32_t n = f.video() - kStreamHeader;
  if (write(s->fd[i], f.data() + kStreamHeader, n) != static_cast<ssize_t>(n)) {
    COM_DBG("write(%s) error : %s\n", s->path[i], strerror(errno));
    return -1;
  }
  s->bytes += n;
  EXP_SpendBudget(info, n);
  // The channel whose frame reaches the limit gets the new file; the others keep theirs while the
  // shared count restarts.
  if (s->bytes >= EXP_RollOverBytes()) {
    close(s->fd[i]);
    ++s->part[i];
    open_channel(s, i);
    s->bytes = 0;
  }
  return 0;
}

constexpr tExpSink kRawSink = {raw_begin_normal, raw_begin_event, raw_frame, raw_end_part, false, true, false};

}  // namespace

int EXP_GenRaw(tExpInfo* info) {
  RawState s;
  const int rc = EXP_RunParts(info, kRawSink, &s);
  close_all(&s);
  return rc;
}
