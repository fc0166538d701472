// Deterrent sound clips over the web: which clips are stored, the upload
// page and the install of an uploaded clip, and the download links.
// Clip names are made here from a number 1-50; uploads are named only by
// the server's upload record. No name reaches a shell.
#include "web/rmt_deterrent.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/file_util.h"
#include "hal/root_path.h"
#include "web/rmt_handler.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"
#include "web/rmt_upgrade.h"

namespace {

// Stored clips stay here, while the download folder below holds symbolic links to them, so opening
// the downloads copies no sound data.
constexpr const char* kClipDir = "/mtd0/digital_deterrent";
constexpr const char* kLinkDir = "/var/www/cgi-video/dd";
constexpr const char* kBuiltinClip = "/aud_alarm.adpcm";

// The clip number of the next install; 65535 until a page names one.
std::atomic<int> g_clip{65535};

// The number is padded to two digits, so clip 7 becomes
// "/mtd0/digital_deterrent/deterrent_07.adpcm", 42 characters in a buffer of 64. The range is not
// tested here: callers pass a loop counter from 1 to 50 or a number that valid_clip has accepted.
std::string clip_path(int n) {
  char p[64];
  snprintf(p, sizeof p, "%s/deterrent_%02d.adpcm", kClipDir, n);
  return p;
}

// A directory or device under a clip's name does not count as a stored clip, since S_ISREG accepts
// regular files alone.
bool is_file(const std::string& p) {
  struct stat st;
  return ROOT_Stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool valid_clip(int n) { return n >= kRmtClipFirst && n <= kRmtClipLast; }

// A session of rank 99: these forms empty the upload folder and write flash.
bool admin_session(MaRequest* rq) {
  int rank = 0;
  if (RMT_FindSession(rq, &rank) < 0) return false;
  return RMT_RequireAdmin(rq, rank) == 0;
}

// The old link goes first because creating a symbolic link fails when the name exists, as it would
// on a second OPEN without a CLOSE between.
void link_clip(const std::string& target, int n) {
  char link[64];
  snprintf(link, sizeof link, "%s/deterrent_%02d.adpcm", kLinkDir, n);
  ROOT_Unlink(link);
  // The link names the file where this system sees it.
  if (ROOT_Symlink(ROOT_Path(target.c_str()).c_str(), link) != 0) COM_DBG("link %s failed\n", link);
}

}  // namespace

void RMT_SetClipNumber(int n) { g_clip = n; }
int RMT_ClipNumber() { return g_clip; }

void getDD(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, "<HTML><TITLE>Digital Deterrent Status</TITLE><BODY>\r\n");
  std::string list;
  // With clips 3 and 12 stored the page reads "EXIST_SOUND_FILE=[3,12]"; with none it reads "[0]",
  // and 0 is no valid clip number.
  for (int n = kRmtClipFirst; n <= kRmtClipLast; ++n)
    if (is_file(clip_path(n))) {
      if (!list.empty()) list += ',';
      list += std::to_string(n);
    }
  maWriteFmt(rq, "EXIST_SOUND_FILE=[%s]<br>", list.empty() ? "0" : list.c_str());
  maWriteStr(rq, kRmtPageEnd);
}

void setDDUploadFile(MaRequest* rq, const char*, const char*, const char*) {
  if (!admin_session(rq)) return;
  // The default lies outside 1-50, so a request without FileIndex is refused by the same range
  // test as a wrong number.
  const char* v = RMT_GetVar(rq, "FileIndex", "65535");
  char* end = nullptr;
  const long n = strtol(v, &end, 10);
  // Empty text leaves end at v, and "12x" leaves end on the x; both are refused. The range is
  // tested on the long, before the cast to int, so an oversized number cannot wrap into 1-50.
  if (end == v || *end || n < kRmtClipFirst || n > kRmtClipLast) {
    // Forgetting the earlier choice keeps a later install from landing on a clip that an older
    // page had named.
    g_clip = 65535;
    maWriteStr(rq, kRmtPageBeginUpload);
    maWriteFmt(rq, "<p>Error: FileIndex must be %d to %d</p>\r\n", kRmtClipFirst, kRmtClipLast);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  g_clip = static_cast<int>(n);
  COM_Mkdir(kRmtUploadDir, 0755);
  RMT_EmptyFolder(kRmtUploadDir);
  maWriteStr(rq, kRmtPageBeginUpload);
  maWriteStr(rq,
             "<form action=\"/DDUpgrade.set\" method=\"post\" enctype=\"multipart/form-data\" name=\"FORM_UPLOAD\" "
             "target=\"_self\">\r\n<table border=\"1\">\r\n<tr>");
  maWriteFmt(rq, "<td class=\"table_title\">Upload Sound_%02d</td>", g_clip.load());
  maWriteStr(rq,
             "<td><input name=\"UPLOAD_FILE\" type=\"hidden\" value=\"Upload\">"
             "<input name=\"SEARCH\" type=\"file\">"
             "<input name=\"Upload\" type=\"submit\" value=\"Upload\"></td></tr>\r\n"
             "</table>\r\n</form>\r\n");
  maWriteStr(rq, kRmtPageEnd);
}

void DDremoteUpgrade(MaRequest* rq, const char*, const char*, const char*) {
  if (!admin_session(rq)) return;
  // The uploaded data must be stored before RMT_GetUploadFileName is asked for its name below.
  maStoreUploads(rq);
  maWriteStr(rq, kRmtPageBeginUpload);
  char file[256] = {};
  // One copy of the number serves the range test, the path and the message, so a page that changes
  // g_clip meanwhile cannot mix two clips.
  const int n = g_clip;
  if (RMT_GetUploadFileName(file) < 1) {
    maWriteStr(rq, "<p>Error: Cannot find uploaded file</p>\r\n");
  } else if (!valid_clip(n)) {
    maWriteStr(rq, "<p>File Move- Failed</p>\r\n");
  } else {
    COM_Mkdir(kClipDir, 0755);
    const std::string target = clip_path(n);
    // With the old clip gone first, the is_file test below can succeed only on a newly placed
    // file.
    ROOT_Unlink(target.c_str());
    // A plain rename cannot cross file systems, so COM_RenameFile is tried when it fails. Success
    // is judged by the target file and not by either return value.
    if (ROOT_Rename(file, target.c_str()) != 0) COM_RenameFile(file, target.c_str());
    if (is_file(target)) maWriteFmt(rq, "<p>Copy Sound_%02d - Finish</p>\r\n", n);
    else maWriteStr(rq, "<p>File Move- Failed</p>\r\n");
  }
  // The upload is dropped on a refused number or a failed move too; after a rename that worked
  // there is nothing left under this name.
  if (file[0]) ROOT_Unlink(file);
  maWriteStr(rq, kRmtPageEnd);
}

void setDDDownloadFile(MaRequest* rq, const char*, const char*, const char* query) {
  const char* q = query ? query : "";
  maWriteStr(rq, kRmtPageBeginUpload);
  if (strcmp(q, "OPEN") == 0) {
    COM_Mkdir(kLinkDir, 0755);
    // The built-in sound takes number 0, which no stored clip can have, and so appears as
    // deterrent_00.adpcm.
    link_clip(kBuiltinClip, 0);
    for (int n = kRmtClipFirst; n <= kRmtClipLast; ++n)
      if (is_file(clip_path(n))) link_clip(clip_path(n), n);
    maWriteStr(rq, "<p>DD DOWNLOAD FILE READY.</p>\r\n");
  } else if (strcmp(q, "CLOSE") == 0) {
    // The folder has to be emptied first, because a directory that still has entries cannot be
    // removed.
    RMT_EmptyFolder(kLinkDir);
    ROOT_Rmdir(kLinkDir);
    maWriteStr(rq, "<p>DD DOWNLOAD FILE CLOSE.</p>\r\n");
  }
  maWriteStr(rq, kRmtPageEnd);
}
