// Native copies: the record files of the span and of the chosen events, with
// their folder tables, copied as they lie into the store's own folder tree,
// so a unit or the player reads them back as a store.
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>

#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/process_runner.h"
#include "export/export_gen.h"
#include "hal/root_path.h"
#include "store/file_list.h"
#include "store/store_layout.h"

namespace {

// Collects whole record files with cp instead of rewriting frames. EXP_GenDvr has the normal and
// event lists built, then copy_normal and copy_events walk them, both through copy_table and
// copy_pair. DvrCopy carries the byte total and what is already done, which is why the normal list
// goes first: events often name the same files, and copy_events skips those found in the set. The
// lists are closed and removed on success and on failure.
constexpr uint64_t kTableExtra = 8192;
// A hostile event entry may name a huge range of normal files.
constexpr uint64_t kMaxRange = 65536;

// State shared by both walks. Event files are not entered in files, since their numbers belong to
// a separate tree.
struct DvrCopy {
  tExpInfo* info = nullptr;
  uint64_t copied = 0;
  std::set<std::string> tables;  // target folders that have their table
  std::set<uint64_t> files;      // normal file numbers copied
};

// A file that cannot be examined counts as 0 bytes, so the total just stays lower.
uint64_t size_of(const char* path) {
  struct stat st;
  return ROOT_Stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Copies a file into a folder of the work folder (made first): 0 or -1.
int copy_into(const char* src, const std::string& dst_dir) {
  if (COM_Mkdir(dst_dir.c_str(), 0755) != 0) return -1;
  // The target is a folder, so cp keeps the source's file name, and with it the number a reader
  // looks for.
  const char* argv[] = {"/bin/cp", src, dst_dir.c_str(), nullptr};
  return COM_SystemArgv(argv, nullptr) == 0 ? 0 : -1;
}

// Folder numbers are padded to eight digits: number 12 ends in /DIR00000012/. The closing slash
// makes cp treat the target as a folder.
std::string target_dir(const tExpInfo* info, const char* tree, int32_t dir_no) {
  char b[320];
  snprintf(b, sizeof b, "%s%s/DIR%08d/", info->TmpDir, tree, dir_no);
  return b;
}

void progress(DvrCopy& c) {
  // An estimate of 0 is skipped, as it would divide by zero. With 30 of 120 bytes copied the
  // result is 25, and the remainder keeps it within 0 to 99.
  if (c.info->EstSize) EXP_SetPercentage(static_cast<int>(c.copied * 100 / c.info->EstSize % 100));
}

// The folder's table the first time the folder is met.
void copy_table(DvrCopy& c, const char* mp, bool event, int32_t dir_no) {
  const std::string dst = target_dir(c.info, event ? STORE_PRE_INDEX_DIR : STORE_INDEX_DIR, dir_no);
  char src[160];
  STORE_TablePath(src, sizeof src, mp, event, dir_no);
  // The target is entered before the copy is tried, so a table that fails is not tried again for
  // the next file of its folder.
  if (!c.tables.insert(dst).second) {
    COM_DBG("%s file has been collected before\n", src);
    return;
  }
  // A copied table counts as its size plus kTableExtra, so 40000 bytes add 48192.
  if (copy_into(src, dst) == 0) c.copied += size_of(src) + kTableExtra;
  if (event)
    COM_DBG("collect %s file\n", src);
  else
    COM_DBG("collect %s file, total size = %llu\n", src, static_cast<unsigned long long>(c.copied));
}

// One record file's image and index: true when both were copied.
bool copy_pair(DvrCopy& c, const char* mp, bool event, uint64_t no) {
  char idx[160], img[160];
  STORE_IndexPath(idx, sizeof idx, mp, event, no);
  STORE_ImagePath(img, sizeof img, mp, event, no);
  const int32_t dir = STORE_DirNo(no);
  // The image goes first, and if it fails the index is not tried. The sizes are added only when
  // both arrived.
  const bool ok = copy_into(img, target_dir(c.info, event ? STORE_PRE_IMAGE_DIR : STORE_IMAGE_DIR, dir)) == 0 &&
                  copy_into(idx, target_dir(c.info, event ? STORE_PRE_INDEX_DIR : STORE_INDEX_DIR, dir)) == 0;
  if (ok) c.copied += size_of(img) + size_of(idx);
  progress(c);
  return ok;
}

void normal_file(DvrCopy& c, const char* mp, uint64_t no) {
  copy_table(c, mp, false, STORE_DirNo(no));
  // A number is entered only when its pair was copied, so an event naming a failed file gets
  // another try.
  if (copy_pair(c, mp, false, no)) c.files.insert(no);
}

bool copy_normal(DvrCopy& c) {
  bool ran = false;
  avi_list rec;
  // Kept outside the loop, because each read is handed the value the one before left behind.
  int run = 0;
  COM_DBG("========== The content of AviList ==========\n");
  while (EXP_TestReadAviList(c.info->NormalListFd, &run, &rec) == 1) {
    ran = true;
    char mp[16];
    snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, rec.disk);
    COM_DBG("first file is %s/IMAGE/DIR%08d/IMG%010llu.dvr, total %d files\n", mp, STORE_DirNo(rec.start_no),
            static_cast<unsigned long long>(rec.start_no), rec.files_amount);
    // An entry names a run of consecutive numbers: start 100 with 3 files copies 100, 101 and 102.
    for (unsigned i = 0; i < rec.files_amount; ++i) normal_file(c, mp, rec.start_no + i);
  }
  return ran;
}

bool copy_events(DvrCopy& c) {
  bool ran = false;
  avi_event_rec ev;
  // Reads whole entries; end of file, an error or a partial entry ends the walk.
  while (read(c.info->EventListFd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev)) {
    if (ev.row.channel > 31) continue;
    char mp[16];
    snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, ev.row.mount_no);
    struct stat st;
    // An event whose disk has no mount point is passed over, and does not count as work done.
    if (ROOT_Stat(mp, &st) != 0) continue;
    ran = true;
    COM_DBG("========== The content of PRE ALARM ==========\n");
    COM_DBG("The event file is in %s, /DIR%08d, named %010llu\n", mp, STORE_DirNo(ev.row.event_no),
            static_cast<unsigned long long>(ev.row.event_no));
    copy_table(c, mp, true, STORE_DirNo(ev.row.event_no));
    // The result is not needed here: the post-alarm files are tried even if the event's own file
    // failed.
    copy_pair(c, mp, true, ev.row.event_no);
    const uint64_t first = ev.entry.start_normal_no, last = ev.entry.end_normal_no;
    COM_DBG("========== The content of POST ALARM ===========\n");
    COM_DBG("start from %010llu, end until %010llu\n", static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(last));
    // The difference bounds the loop whatever the entry holds: a range from 0 to the largest
    // number stops after 65536 steps, and one with first above last does nothing.
    for (uint64_t no = first; no <= last && no - first < kMaxRange; ++no) {
      if (c.files.count(no)) {
        COM_DBG("IMG%010llu.dvr and IDX%010llu.idx has been collected before\n", static_cast<unsigned long long>(no),
                static_cast<unsigned long long>(no));
        continue;
      }
      uint16_t mount = 0;
      // The mount is looked up per file, as the normal files of an event may lie on other disks
      // than the event itself.
      if (find_mount_of_file_no(no, &mount) != 0) {
        COM_DBG("Failed to find the mount order of IMG%010llu.dvr and IDX%010llu.idx files\n",
                static_cast<unsigned long long>(no), static_cast<unsigned long long>(no));
        continue;
      }
      char nmp[16];
      snprintf(nmp, sizeof nmp, STORE_MOUNT_POINT_FMT, mount);
      normal_file(c, nmp, no);
    }
  }
  return ran;
}

void finish_log(const tExpInfo* info) {
  COM_DBG("Finish collecting, total %llu bytes, normal part %llu bytes, others %llu bytes\n",
          static_cast<unsigned long long>(info->nEstSize + info->eEstSize),
          static_cast<unsigned long long>(info->nEstSize), static_cast<unsigned long long>(info->eEstSize));
}

void close_lists(tExpInfo* info) {
  if (info->NormalListFd >= 0) close(info->NormalListFd);
  if (info->EventListFd >= 0) close(info->EventListFd);
  // Reset so that the descriptors cannot be closed a second time through this info.
  info->NormalListFd = info->EventListFd = -1;
  avi_build_remove_list(info->NormalList);
  avi_build_remove_list(info->EventList);
}

}  // namespace

int EXP_GenDvr(tExpInfo* info) {
  if (!info) return -1;
  // Set before the lists are built, so that on an early failure close_lists closes nothing that
  // was never opened.
  info->NormalListFd = info->EventListFd = -1;
  if (EXP_TestAviBuildTotalList(info) < 0) {
    COM_DBG("EXP_TestAviBuildTotalList(%ld, %ld) failed!\n", static_cast<long>(info->sTime),
            static_cast<long>(info->eTime));
    finish_log(info);
    close_lists(info);
    return -1;
  }
  DvrCopy c;
  c.info = info;
  bool ran = false;
  if (info->NormalListFd >= 0) ran |= copy_normal(c);
  info->nEstSize = c.copied;
  if (info->EventListFd >= 0) ran |= copy_events(c);
  // The events' share is what was added since the normal part: 800 in total after 500 gives 300.
  info->eEstSize = c.copied - info->nEstSize;
  finish_log(info);
  close_lists(info);
  // Success means that at least one list entry was taken up, not that each copy worked.
  return ran ? 0 : -1;
}
