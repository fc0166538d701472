// The run every frame generator shares: the request's lists, the normal
// part through the normal reader, each event's pre-alarm and post-alarm
// parts, the size budget and the roll-over size.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/debug_print.h"
#include "common/file_tree.h"
#include "export/export_gen.h"
#include "serial/gps.h"
#include "ui/time_text.h"

namespace {

// Walks through the records of a request and passes them frame by frame to the sink a generator
// supplies. EXP_RunParts opens the lists, then run_normal and run_events read into one shared
// buffer; feed counts each frame towards the progress, adds GPS tracks if the sink wants them and
// calls the sink, and end_part closes a part that was begun. The normal part stops once the size
// budget is below zero. The run succeeds if at least one of the two parts had a record to work on.
std::atomic<uint64_t> g_roll_over{kExpRollOverDefault};

constexpr tExpGenOps kGenOps = {DVR_GetTimeString, GPS_DispatchSentence};
tExpGenOps g_ops = kGenOps;

void close_lists(tExpInfo* info) {
  if (info->NormalListFd >= 0) close(info->NormalListFd);
  if (info->EventListFd >= 0) close(info->EventListFd);
  info->NormalListFd = info->EventListFd = -1;
  avi_build_remove_list(info->NormalList);
  avi_build_remove_list(info->EventList);
}

bool readme_wanted(const tExpInfo* info) {
  if (info->DeterrentNo > 0) return false;
  // A size-limited export gets a readme only at bLocation 0 or 2; without the limit the location
  // does not matter.
  return !(info->LimitSizeExport && info->bLocation != 0 && info->bLocation != 2);
}

void feed(tExpInfo* info, const tExpSink& sink, void* st, const tExpFrame& f, const char* folder, int kind,
          int n) {
  const record_index& r = *f.rec();
  EXP_AddProgress(info, f.video() + static_cast<uint32_t>(r.audio_size));
  if (sink.tracks) EXP_TestGenGpsTrack(info, &r, folder);
  sink.frame(st, info, f, folder, kind, n);
}

bool run_normal(tExpInfo* info, const tExpSink& sink, void* st, uint8_t* buf) {
  tExpNormalReader rd;
  rd.list_fd = info->NormalListFd;
  // The first record is read ahead, so an empty list returns before a folder is made; have_rec
  // tells the reader that rec is already filled.
  if (EXP_TestReadAviList(rd.list_fd, &rd.run, &rd.rec) != 1) {
    COM_DBG("EXP_TestReadAviList() : failed\n");
    return false;
  }
  rd.have_rec = true;
  char folder[300];
  EXP_JoinPath(folder, sizeof folder, info->TmpDir, info->DeterrentNo > 0 ? "digital_deterrent" : "NORMAL");
  EXP_MakeDirs(folder);
  EXP_TestGetPPS(info, 0, &rd, nullptr);
  if (sink.begin_normal(st, info, folder) == 0) {
    tExpFrame f{buf, 0, -1};
    while (EXP_TestReadDataGetField(&rd, buf, &f.len, info) == 0) {
      f.img_fd = rd.img_fd;
      feed(info, sink, st, f, folder, kExpKindNormal, 0);
      // Tested after the frame is passed on, so the frame that crosses the limit is still
      // included.
      if (!EXP_BudgetLeft(info)) break;
    }
    EXP_FinishGpsTracks(info);
    sink.end_part(st, info, kExpKindNormal);
  }
  EXP_TestReadClose(&rd);
  if (sink.readme_normal && readme_wanted(info)) EXP_TestGenReadme(folder, info, kExpKindNormal);
  return true;
}

bool run_events(tExpInfo* info, const tExpSink& sink, void* st, uint8_t* buf) {
  char folder[300];
  EXP_JoinPath(folder, sizeof folder, info->TmpDir, "EVENT");
  EXP_MakeDirs(folder);
  int n = 0;
  avi_event_rec ev;
  while (read(info->EventListFd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev)) {
    // Skipped before counting, so event numbers have no gaps: rows on channels 3, 40 and 5 give
    // events 1 and 2.
    if (ev.row.channel > 31) continue;
    ++n;
    for (int post = 0; post < 2; ++post) {
      EXP_TestGetPPS(info, post ? 2 : 1, nullptr, &ev);
      if (sink.begin_event(st, info, folder, n, post) != 0) continue;
      tExpEventReader rd;
      int rc = -1;
      // The post part opens nothing here and just sets its first file and time window; the pre
      // part needs its index and image opened, and if that fails the part ends with no frames.
      if (post) {
        rd.file_no = ev.entry.start_normal_no;
        EXP_PostAlmWindow(&ev, &rd.from, &rd.to);
        rc = 0;
      } else {
        rc = EXP_TestOpenPreAlmIdxImg(&rd, &ev);
      }
      tExpFrame f{buf, 0, -1};
      while (rc == 0) {
        rc = post ? EXP_TestReadPostAlmDataGetField(&rd, &ev, buf, &f.len)
                  : EXP_TestReadPreAlmDataGetField(&rd, &ev, buf, &f.len);
        if (rc != 0) break;
        f.img_fd = rd.img_fd;
        feed(info, sink, st, f, folder, kExpKindEvent, n);
      }
      EXP_EventReaderClose(&rd);
      EXP_FinishGpsTracks(info);
      sink.end_part(st, info, kExpKindEvent);
    }
  }
  if (n > 0 && sink.readme_event) EXP_TestGenReadme(folder, info, kExpKindEvent);
  return n > 0;
}

}  // namespace

uint64_t EXP_RollOverBytes() { return g_roll_over.load(std::memory_order_relaxed); }
void EXP_SetRollOverBytes(uint64_t bytes) {
  g_roll_over.store(bytes ? bytes : kExpRollOverDefault, std::memory_order_relaxed);
}

tExpGenOps* EXP_GenOps() { return &g_ops; }
void EXP_ResetGenOps() { g_ops = kGenOps; }

void EXP_JoinPath(char* out, size_t cap, const char* dir, const char* name) {
  const size_t n = strlen(dir);
  snprintf(out, cap, "%s%s%s", dir, n && dir[n - 1] == '/' ? "" : "/", name);
}

int EXP_MakeDirs(const char* path) { return COM_Mkdir(path, 0755); }

void EXP_SpendBudget(tExpInfo* info, uint64_t bytes) {
  // LimitSize is signed so that it can pass zero: 100 left and 150 spent give -50, which
  // EXP_BudgetLeft refuses, while exactly 0 still counts as left.
  if (info->LimitSizeExport) info->LimitSize -= static_cast<int64_t>(bytes);
}

bool EXP_BudgetLeft(const tExpInfo* info) { return !info->LimitSizeExport || info->LimitSize >= 0; }

int EXP_RunParts(tExpInfo* info, const tExpSink& sink, void* st) {
  if (!info) return -1;
  for (int32_t& fd : info->GpsTrackFd) fd = -1;
  // Set to -1 before the first step that can fail: close_lists closes any descriptor from 0 up,
  // and a freshly cleared request holds 0, which is a valid descriptor.
  info->NormalListFd = info->EventListFd = -1;
  // The sum is 0 with the normal or the event list alone, 1 with both and -1 with neither, so a
  // negative value means there is nothing to read.
  if (EXP_TestAviBuildTotalList(info) < 0) {
    COM_DBG("EXP_TestAviBuildTotalList(%ld, %ld) failed!\n", static_cast<long>(info->sTime),
            static_cast<long>(info->eTime));
    close_lists(info);
    return -1;
  }
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kExpFrameBuf]);
  bool ran = false;
  if (info->NormalListFd >= 0) ran |= run_normal(info, sink, st, buf.get());
  if (info->EventListFd >= 0) ran |= run_events(info, sink, st, buf.get());
  close_lists(info);
  return ran ? 0 : -1;
}
