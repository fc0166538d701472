// The size of an export request before it runs: the free size of its
// target, the estimate over its lists, and the end time cut to fit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/process_runner.h"
#include "core/data_lifetime.h"
#include "export/avi_build.h"
#include "export/export_job.h"
#include "hal/root_path.h"
#include "store/file_list.h"
#include "store/store_layout.h"

namespace {

constexpr uint64_t kMiB = 1ULL << 20;
constexpr uint64_t kFreeCap = 0x240000000ULL;  // 9 GiB
// Seconds by which EXP_FitEndTime moves its trial end, so a cut end lies a whole number of quarter
// hours after the start, or at the requested end.
constexpr int32_t kFitSegment = 900;
// EXP_TestEstSize keeps a copy of at most this many leading Selected flags on its stack.
constexpr int kSavedFlags = 120;
constexpr const char* kEstimateDir = "/tmp/estimate";

// Space counted as used before any file: DvrSum starts from it, EXP_FitEndTime adds to it, and
// EXP_TestEstSize hands it to the estimators as BufferSize.
uint64_t buffer_of(const tExpInfo* info) { return info->DevInfo.optical ? 7 * kMiB : 5 * kMiB; }

void run(std::initializer_list<const char*> words) {
  const char* argv[8] = {};
  size_t n = 0;
  // At most seven words are taken, so the eighth slot stays null and ends the argument list.
  // Further words would be dropped.
  for (const char* w : words)
    if (n < 7) argv[n++] = w;
  COM_SystemArgv(argv, nullptr);
}

}  // namespace

uint64_t EXP_GetFreeSize(tExpInfo* info) {
  if (!info) return 0;
  uint64_t size;
  // A size limit set on the request replaces the device's free space, but only for bLocation 1.
  // The cap at the end applies to it as well.
  if (info->LimitSizeExport != 0 && info->bLocation == 1) {
    size = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(info->LimitSizeExport)));
  } else if (!info->DevInfo.optical) {
    size = info->DevInfo.stat.free_bytes;
  } else {
    const tDiscInfo& d = info->DevInfo.disc;
    const bool rewritable = d.type2 == 3 && (d.type1 == 1 || d.type1 == 4);
    // used is held to the total so that the unsigned subtraction below cannot wrap. With total
    // 1000 and used 1200 the rest is 0, not a huge number.
    const uint64_t used = std::min(d.used_capacity, d.total_capacity);
    // An erase gives back the whole disc only when the disc is rewritable; otherwise just the
    // unused rest counts. The capacities are in units of 1024 bytes: 1000 in total with 300 used
    // gives 700 * 1024 = 716800.
    size = (info->bErase == 1 && rewritable ? d.total_capacity : d.total_capacity - used) * 1024;
  }
  if (size > kFreeCap) {
    COM_DBG("free sz(%llu) exceed limit(%llu), use limit instead.\n", static_cast<unsigned long long>(size),
            static_cast<unsigned long long>(kFreeCap));
    size = kFreeCap;
  }
  return size;
}

uint64_t EXP_SizeLimit(tExpInfo* info) {
  // Keeps 8 percent of the free size in hand: 1000000000 free bytes give a limit of 920000000. A
  // null request has free size 0 and so limit 0.
  return static_cast<uint64_t>(static_cast<double>(EXP_GetFreeSize(info)) * 0.92);
}

int EXP_TestSelectEvent(tExpInfo* info) {
  if (!info || !info->pAlmList || !info->Selected) return 0;
  const auto* rows = static_cast<const ent_list_row*>(info->pAlmList);
  int count = 0;
  for (int i = 0; i < info->Arraysize; ++i) {
    const ent_list_row& r = rows[i];
    // Rows already selected are left as they are and not counted. The channel is checked against
    // 32 before the shift, as shifting a 32-bit mask further is undefined. A mask of 0x5 lets
    // channels 0 and 2 through.
    if (info->Selected[i] || r.channel >= 32 || !(info->sChannel >> r.channel & 1)) continue;
    // Both ends of the span are included.
    if (r.event_time < info->sTime || r.event_time > info->eTime) continue;
    info->Selected[i] = 1;
    ++count;
    char when[32];
    COM_FormatTime(when, r.event_time);
    COM_DBG("[%d]:CH%02d %s(%ld)\n", count, r.channel + 1, when, static_cast<long>(r.event_time));
  }
  COM_DBG("(count, start, end) = (%d, %ld, %ld)\n", count, static_cast<long>(info->sTime),
          static_cast<long>(info->eTime));
  return count;
}

int EXP_TestAviBuildTotalList(tExpInfo* info) {
  if (!info) return -1;
  int normal = -1, event = 0;
  if (info->DataType & kExpDataNormal) {
    if (avi_build_total_list(info->sTime, info->eTime, info->NormalList) == 0) {
      // The descriptor stays open in the request when this returns; the caller has to close it and
      // remove the list file.
      info->NormalListFd = avi_build_open_list(info->NormalList, O_RDONLY);
      if (info->NormalListFd < 0)
        COM_DBG("open(%s) error : %s\n", info->NormalList, strerror(errno));
      else
        normal = 0;
    }
  }
  if (info->DataType & kExpDataEvent) {
    if (avi_build_event_list(static_cast<const ent_list_row*>(info->pAlmList), info->Selected, info->Arraysize,
                             info->EventList) == 0) {
      info->EventListFd = avi_build_open_list(info->EventList, O_RDONLY);
      if (info->EventListFd < 0)
        COM_DBG("open(%s) error : %s\n", info->EventList, strerror(errno));
      else
        event = 1;
    }
  }
  // Negative only when neither list is ready: -1 + 0 is -1, the event list alone gives -1 + 1 = 0,
  // the normal list alone 0 + 0 = 0, and both give 1. A caller learns which list it has from the
  // descriptors, not from this sum.
  return normal + event;
}

int EXP_TestReadAviList(int fd, int* run, avi_list* rec) {
  if (run) *run = 0;
  if (!rec) return -1;
  const ssize_t got = read(fd, rec, sizeof *rec);
  if (got < 0) {
    COM_DBG("read() failed : %s\n", strerror(errno));
    return -1;
  }
  // The end of the list gives -1 just as an error does, so callers loop while the result is 1.
  if (got == 0) {
    COM_DBG("Read finished.(%d/%d)\n", static_cast<int>(got), static_cast<int>(sizeof *rec));
    return -1;
  }
  if (got != static_cast<ssize_t>(sizeof *rec)) {
    COM_DBG("Read error.(%d/%d)\n", static_cast<int>(got), static_cast<int>(sizeof *rec));
    return -1;
  }
  // Index of the record just read, for the log: after the third record the offset is three
  // records, and 3 - 1 = 2.
  const int n = static_cast<int>(lseek(fd, 0, SEEK_CUR) / static_cast<off_t>(sizeof *rec)) - 1;
  COM_DBG("[%d] (start_no, amount, mnt_order) = (%llu, %d, %d)\n", n, static_cast<unsigned long long>(rec->start_no),
          rec->files_amount, rec->disk);
  return 1;
}

uint64_t EXP_TestEstSize(tExpInfo* info) {
  const uint32_t saved_ch = info->sChannel;
  // Narrows the request to its visible channels for the whole estimate, as the event selection
  // reads this field too. The caller's mask is put back at the end.
  info->sChannel = EXP_VisibleChannels(info->sChannel, info->ChannelCount);
  const uint64_t limit = EXP_SizeLimit(info);
  uint64_t size = 0;
  tAviEstimate est{};
  est.sTime = static_cast<uint32_t>(info->sTime);
  est.eTime = info->eTime;
  // The normal and the event estimate share this one total, which is why the event share is found
  // by subtraction afterwards.
  est.pTotalSize = &size;
  est.sChannel = info->sChannel;
  est.channel_count = static_cast<uint32_t>(info->ChannelCount);
  est.bAudio = info->bAudio;
  est.bFrame = info->bFrame;
  est.ExpFormat = info->ExpFormat;
  est.idx_per_second = info->IdxPerSecond;
  est.BufferSize = buffer_of(info);
  est.bLimitSize = limit;
  est.EstExtra = info->EstExtra;
  est.bReverse = info->bReverse;
  COM_DBG("Build export list, sChannel = 0x%04X\n", info->sChannel);
  COM_DBG("Estimate span (%ld, %ld), format %u, channels %d, rate %u, audio %u, all frames %u\n",
          static_cast<long>(info->sTime), static_cast<long>(info->eTime), info->ExpFormat, info->ChannelCount,
          info->IdxPerSecond, info->bAudio, info->bFrame);
  int rc = 0;
  if (info->DataType & kExpDataNormal) {
    // A failed list leaves rc at 0, so the event part still runs and the normal part counts as 0.
    if (avi_build_total_list(info->sTime, info->eTime, info->NormalList) != 0) {
      COM_DBG("avi_build_total_list() return error\n");
    } else {
      COM_DBG("Estimate export normal files [%s] size\n", info->NormalList);
      if (info->bReverse) {
        rc = avi_build_estimate_size_reverse(&est, info->NormalList);
        if (rc) COM_DBG("avi_build_estimate_size_reverse() return %d\n", rc);
      } else {
        rc = avi_build_estimate_size(&est, info->NormalList);
        if (rc) COM_DBG("avi_build_estimate_size() return %d\n", rc);
      }
    }
  }
  info->nEstSize = size;
  uint32_t saved_sel[kSavedFlags] = {};
  const int nsaved = info->Selected ? std::clamp(info->Arraysize, 0, kSavedFlags) : 0;
  // A nonzero result from the normal estimate skips the event part altogether.
  if ((info->DataType & kExpDataEvent) && rc == 0 && info->pAlmList && info->Selected) {
    EXP_TestSelectEvent(info);
    memcpy(saved_sel, info->Selected, sizeof(uint32_t) * static_cast<size_t>(nsaved));
    const auto* rows = static_cast<const ent_list_row*>(info->pAlmList);
    int selected = 0;
    for (int i = 0; i < info->Arraysize; ++i) {
      if (!info->Selected[i]) continue;
      // EXP_TestSelectEvent picks visible channels only, but flags set by the caller may lie on
      // hidden ones. They are cleared before the event list is built from the flags.
      if (rows[i].channel >= 32 || !(info->sChannel >> rows[i].channel & 1)) {
        COM_DBG("This is covert event, make pInfo->Selected[%d]=0\n", i);
        info->Selected[i] = 0;
      } else {
        ++selected;
      }
    }
    COM_DBG("Total %d event selected!\n", selected);
    if (selected > 0) {
      if (avi_build_event_list(rows, info->Selected, info->Arraysize, info->EventList) != 0) {
        COM_DBG("avi_build_event_list() return error\n");
      } else {
        COM_DBG("[%d] Estimate export event files [%s] size\n", selected, info->EventList);
        rc = avi_build_event_estimate_size(&est, info->EventList, static_cast<int>(info->bLocation));
        if (rc) COM_DBG("avi_build_event_estimate_size() return %d\n", rc);
      }
    } else {
      COM_DBG("[%d] event selected! skip event export process!\n", selected);
    }
  }
  info->eEstSize = size - info->nEstSize;
  COM_DBG("(bLimitSize, BufferSize) = (%llu, %llu)\n", static_cast<unsigned long long>(est.bLimitSize),
          static_cast<unsigned long long>(est.BufferSize));
  COM_DBG("Orig : EstSize = %llu\n", static_cast<unsigned long long>(size));
  // An estimate of 0 stays 0, so a request without data does not appear to have a size. Otherwise
  // a DRV export to a disc grows by 5 + 2 = 7 MiB, and by 12 MiB when rc is 1.
  if (size != 0) {
    if (info->ExpFormat == kExpFormatDrv) size += 5 * kMiB;
    if (info->DevInfo.optical) size += 2 * kMiB;
    if (rc == 1) size += 5 * kMiB;
    COM_DBG("Adjust : EstSize = %llu\n", static_cast<unsigned long long>(size));
  }
  if (info->bReverse && est.sRealTime) info->sRealTime = static_cast<int32_t>(est.sRealTime);
  if (info->DataType == kExpDataNormal && est.eRealTime) info->eRealTime = static_cast<int32_t>(est.eRealTime);
  info->EstSize = size;
  info->sChannel = saved_ch;
  if (nsaved && (info->DataType & kExpDataEvent))
    memcpy(info->Selected, saved_sel, sizeof(uint32_t) * static_cast<size_t>(nsaved));
  // A request for normal data only also counts as over the limit when the estimate reported an end
  // time, even if the size itself fits.
  info->bOverLimit = size > limit || (info->DataType == kExpDataNormal && est.eRealTime) ? 1 : 0;
  return size;
}

namespace {

// Links the store's files as the DVR export would copy them, summing their
// sizes: true once the sum reaches the limit.
class DvrSum {
 public:
  // start is counted as already used, so reached() can turn true before limit bytes of files are
  // linked.
  DvrSum(uint64_t start, uint64_t limit) : size(start), limit_(limit) {}
  uint64_t size;

  bool reached() const { return size >= limit_; }

  // A folder under "/tmp/estimate/".
  std::string folder(const char* tree, int32_t dir_no) {
    char p[128];
    snprintf(p, sizeof p, "%s/%s/DIR%08d/", kEstimateDir, tree, dir_no);
    // The path must end in a slash, since make_parents creates a folder for each slash it meets
    // after the first character.
    make_parents(p);
    return p;
  }
  // Links path into folder; adds its size (+ extra) when it exists.
  void link(const char* path, const std::string& folder, uint64_t extra = 0) {
    struct stat st;
    // A file that is not there adds neither a link nor its extra bytes.
    if (ROOT_Stat(path, &st) != 0) return;
    run({"/bin/ln", "-s", path, folder.c_str()});
    size += static_cast<uint64_t>(st.st_size) + extra;
  }
  // The folder table of a normal file, once per folder.
  void table(const char* mp, int32_t dir_no) {
    // Folder numbers can repeat on different disks, so the mount point is part of the key.
    const std::string key = std::string(mp) + ":" + std::to_string(dir_no);
    if (!tables_.insert(key).second) return;
    char db[128];
    STORE_TablePath(db, sizeof db, mp, false, dir_no);
    link(db, folder(STORE_INDEX_DIR, dir_no), 8192);
  }
  // A normal file's pair, once per file; true when linked now.
  bool pair(const char* mp, uint64_t no) {
    // Files are known by number alone, without the mount point. A normal file that an event refers
    // to is not counted again when the normal part or an earlier event has taken it.
    if (!files_.insert(no).second) return false;
    table(mp, STORE_DirNo(no));
    char idx[160], img[160];
    STORE_ImagePath(img, sizeof img, mp, false, no);
    link(img, folder(STORE_IMAGE_DIR, STORE_DirNo(no)));
    STORE_IndexPath(idx, sizeof idx, mp, false, no);
    link(idx, folder(STORE_INDEX_DIR, STORE_DirNo(no)));
    return true;
  }

  // Keys of the event tables already counted, filled by EXP_TestEstSize_DVR. It is apart from
  // tables_ because a normal and an event folder may share mount point and number, and each has
  // its own table.
  std::set<std::string> ent_tables;

 private:
  void make_parents(const std::string& p) {
    // Starts at 1 to pass over the leading slash. "/tmp/estimate/X/" makes "/tmp", "/tmp/estimate"
    // and "/tmp/estimate/X" in that order, parents first.
    for (size_t i = 1; i < p.size(); ++i)
      if (p[i] == '/') COM_Mkdir(p.substr(0, i).c_str(), 0755);
  }
  uint64_t limit_;
  std::set<std::string> tables_;
  std::set<uint64_t> files_;
};

}  // namespace

uint64_t EXP_TestEstSize_DVR(tExpInfo* info) {
  // Clears the link tree of an earlier run before the new one is built; the same command at the
  // end removes this run's tree on either path.
  run({"/bin/rm", "-rf", kEstimateDir});
  run({"/bin/mkdir", kEstimateDir});
  const uint64_t limit = EXP_SizeLimit(info);
  DvrSum sum(buffer_of(info), limit);
  bool reached = false;
  // Set to -1 first, because EXP_TestAviBuildTotalList fills in only the lists it could open, and
  // the checks below take 0 and up as open.
  info->NormalListFd = info->EventListFd = -1;
  if (EXP_TestAviBuildTotalList(info) < 0) {
    COM_DBG("EXP_TestAviBuildTotalList(%ld, %ld) failed!\n", static_cast<long>(info->sTime),
            static_cast<long>(info->eTime));
    info->EstSize = sum.size;
  } else {
    if ((info->DataType & kExpDataNormal) && info->NormalListFd >= 0) {
      avi_list rec;
      int run_no;
      while (!reached && EXP_TestReadAviList(info->NormalListFd, &run_no, &rec) == 1) {
        char mp[16];
        snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, rec.disk);
        for (unsigned i = 0; i < rec.files_amount; ++i) {
          // One list record stands for files_amount files with consecutive numbers: start_no 500
          // with 3 files covers 500, 501 and 502.
          sum.pair(mp, rec.start_no + i);
          if (!sum.reached()) continue;
          char idx[160];
          STORE_IndexPath(idx, sizeof idx, mp, false, rec.start_no + i);
          const int fd = ROOT_Open(idx, O_RDONLY | O_CLOEXEC);
          be32 t;
          // The first four bytes of the index file that reached the limit are read as a big-endian
          // time, and the real end is put 3 seconds before it: 1700000000 gives 1699999997. If
          // they cannot be read, eRealTime keeps its value and the loop still ends.
          if (fd >= 0 && pread(fd, &t, sizeof t, 0) == sizeof t)
            info->eRealTime = static_cast<int32_t>(static_cast<uint32_t>(t)) - 3;
          if (fd >= 0) close(fd);
          reached = true;
          break;
        }
      }
    }
    // Holds the starting buffer as well as the normal files, so eEstSize below is the event files
    // alone.
    info->nEstSize = sum.size;
    if ((info->DataType & kExpDataEvent) && info->EventListFd >= 0 && !reached) {
      avi_event_rec rec;
      // Only whole records are used; the end of the list, a short read and an error all end the
      // loop.
      while (!reached && read(info->EventListFd, &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec)) {
        if (rec.row.channel > 31) continue;
        uint16_t mount = 0;
        if (find_mount_of_event_no(rec.row.event_no, &mount) != 0) continue;
        char mp[16];
        snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, mount);
        const int32_t dir_no = STORE_DirNo(rec.row.event_no);
        if (sum.ent_tables.insert(std::string(mp) + ":" + std::to_string(dir_no)).second) {
          char db[128];
          STORE_TablePath(db, sizeof db, mp, true, dir_no);
          // Called only for its side effect of making the image folder; the table is linked into
          // the index folder on the next line.
          sum.folder(STORE_PRE_IMAGE_DIR, dir_no);
          sum.link(db, sum.folder(STORE_PRE_INDEX_DIR, dir_no), 8192);
        }
        char idx[160], img[160];
        STORE_ImagePath(img, sizeof img, mp, true, rec.row.event_no);
        sum.link(img, sum.folder(STORE_PRE_IMAGE_DIR, dir_no));
        STORE_IndexPath(idx, sizeof idx, mp, true, rec.row.event_no);
        sum.link(idx, sum.folder(STORE_PRE_INDEX_DIR, dir_no));
        // The event's own two files are tested before its normal files. Reaching the limit here
        // ends the event part at once.
        if ((reached = sum.reached())) break;
        const uint64_t first = rec.entry.start_normal_no, last = rec.entry.end_normal_no;
        // Both ends are included, so 100 to 102 takes three files. At most 65536 numbers are tried
        // for one event, which bounds the work on a very wide range, and a last below first gives
        // none.
        for (uint64_t no = first; no <= last && no - first < 65536; ++no) {
          uint16_t m = 0;
          if (find_mount_of_file_no(no, &m) != 0) {
            COM_DBG("Failed to find the mount order of IMG%010llu.dvr and IDX%010llu.idx files\n",
                    static_cast<unsigned long long>(no), static_cast<unsigned long long>(no));
            // A number without a known disk is left out of the sum, and the rest of the event's
            // range is still tried.
            continue;
          }
          char nmp[16];
          snprintf(nmp, sizeof nmp, STORE_MOUNT_POINT_FMT, m);
          sum.pair(nmp, no);
          // The next event's own files then end the event part.
          if (sum.reached()) break;
        }
      }
    }
    info->eEstSize = sum.size - info->nEstSize;
    COM_CloseFd(&info->NormalListFd);
    COM_CloseFd(&info->EventListFd);
    avi_build_remove_list(info->NormalList);
    avi_build_remove_list(info->EventList);
    // Added after nEstSize and eEstSize are fixed, so in this case EstSize is 5 MiB more than
    // their sum.
    if (reached) sum.size += 5 * kMiB;
    info->EstSize = sum.size;
    info->bOverLimit = reached || sum.size >= limit ? 1 : 0;
  }
  run({"/bin/rm", "-rf", kEstimateDir});
  COM_DBG("Estimate Result: %llu MB, the limit is %llu\n", static_cast<unsigned long long>(info->EstSize >> 20),
          static_cast<unsigned long long>(limit));
  return info->EstSize;
}

uint64_t EXP_EstSize(tExpInfo* info) {
  if (!info) return 0;
  const int64_t t0 = CLK_MonoMs();
  // The request itself is changed: a reversed span is put in order here and stays so for the
  // caller.
  if (info->eTime < info->sTime) std::swap(info->sTime, info->eTime);
  const int32_t lt = static_cast<int32_t>(DVR_GetDataLifetimeStart());
  if (info->sTime < lt) info->sTime = lt;
  // Both ends are raised to the start of the data's lifetime. A span wholly before it shrinks to
  // that single moment instead of ending before it starts.
  if (info->eTime < lt) info->eTime = lt;
  // The estimators write these only in some cases, so without the reset a value from an earlier
  // estimate would remain.
  info->sRealTime = info->eRealTime = 0;
  const uint64_t size = info->ExpFormat == kExpFormatDvr ? EXP_TestEstSize_DVR(info) : EXP_TestEstSize(info);
  COM_DBG("Take %d sec to complete\n", static_cast<int>((CLK_MonoMs() - t0) / 1000));
  info->EstSize = size;
  return size;
}

int EXP_FitEndTime(tExpInfo* info) {
  if (!info) return 0;
  const uint64_t limit = EXP_SizeLimit(info);
  if (info->bReverse) return 0;
  uint64_t over = buffer_of(info);
  if (info->ExpFormat == kExpFormatDrv) over += 5 * kMiB;
  // Nothing is cut without normal data, with an end of the span at -1, or when the fixed share
  // alone is over the limit. Each of these returns 0 like every other path, so a caller sees a cut
  // only in eTime.
  if (!(info->DataType & kExpDataNormal) || info->sTime == -1 || info->eTime == -1 || over > limit) return 0;
  const int32_t s = info->sTime, e = info->eTime;
  const int32_t rows = info->Arraysize;
  // With no rows the estimates below select no events and leave the caller's Selected flags alone.
  // The count must be put back on each way out from here.
  info->Arraysize = 0;
  // The difference is taken in 64 bits so that far apart times cannot overflow. A span of up to
  // 900 seconds is left whole without an estimate.
  if (static_cast<int64_t>(e) - s <= kFitSegment) {
    info->Arraysize = rows;
    return 0;
  }
  bool reached = false;
  int32_t seg_start = s, seg_end = s + kFitSegment;
  for (;;) {
    info->sTime = seg_start;
    info->eTime = seg_end;
    // EXP_EstSize may move sTime and eTime, so the loop keeps its own segment bounds and writes
    // them into the request each time. Only nEstSize is added up; the other results in the request
    // are those of the last segment.
    EXP_EstSize(info);
    over += info->nEstSize;
    if (over >= limit) {
      reached = true;
      break;
    }
    if (seg_end >= e) break;
    seg_start = seg_end;
    // The last segment is shortened to the requested end: a span from 0 to 3000 is tried as 0-900,
    // 900-1800, 1800-2700 and 2700-3000.
    seg_end = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(seg_end) + kFitSegment, e));
  }
  info->sTime = s;
  info->Arraysize = rows;
  // The cut falls at the end of the segment that reached the limit, not before it. In a span from
  // 0 to 3000 that reaches it in the third segment, eTime becomes 2700.
  info->eTime = reached ? seg_end : e;
  return 0;
}
