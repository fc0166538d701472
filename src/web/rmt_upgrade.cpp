/*
 * Takes a firmware pack posted as one file or as numbered parts, and carries it through unpacking,
 * two checks and the upgrade run. remoteUpgrade accepts the post, merges parts in order and hands
 * the finished pack to upgradeProcess, which reports each step through begin_stage and end_stage.
 * Those two keep three atomic words that getUpgradeStatus turns into a page while an upgrade is
 * still running. g_up remembers how far a multi-part upload has come between requests, and
 * RMT_ResetUpload clears it. setUploadUpgFile comes first in a new upload: without an overall
 * digest it empties the upload folder and calls for the RAM disks.
 */
#include "web/rmt_upgrade.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/upgrade_pack.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/file_util.h"
#include "common/md5.h"
#include "common/state/state_desc.h"
#include "core/reapply.h"
#include "hal/root_path.h"
#include "menu/callback_upgrade.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"

namespace {

// The values are positional, so their order must follow the fields of tRmtUpgradeOps. The last row
// is not called in the upload path here.
const tRmtUpgradeOps kDefaults = {SearchUpdFileRemote, IsValidUpgradePack, RunUpgrade, DVR_ReinitConfig};
tRmtUpgradeOps g_ops = kDefaults;

// Held by "/auth/upgrade.set" for its whole run.
std::mutex g_upgrade_mu;

// The upload state; written under the upgrade lock, read by the stage page.
struct {
  uint8_t multi;
  // Atomic because the stage page reads them without the upgrade lock. current is the last part
  // merged, and 0 means that the next part must be number 1.
  std::atomic<int8_t> current, total;
  char amd5[kRmtDigestMax + 1];
} g_up;

// One bit per stage in each word: a stage counts as begun, as succeeded, or as the one in
// progress. g_progress holds a single bit or 0, never a set.
std::atomic<uint32_t> g_begun{0}, g_succeeded{0}, g_progress{0};

// Leaves the success bit alone, because stage_text looks at the progress word first. Code that
// starts a new run stores plain values in the words instead, so that old bits go.
void begin_stage(uint32_t bit) {
  g_begun |= bit;
  g_progress = bit;
}
// An ended stage is no longer in progress, so a failed one reads "Failed".
void end_stage(uint32_t bit, bool ok) {
  // The result is stored before the progress bit is cleared. The other way round, a page read in
  // between would show a successful stage as "Failed".
  if (ok) g_succeeded |= bit;
  else g_succeeded &= ~bit;
  uint32_t expected = bit;
  // Clears the word only if this stage is still the one in progress, so a stage begun since then
  // is not wiped out.
  g_progress.compare_exchange_strong(expected, 0);
}

// Accepts the text only if strtol consumed it to the end: "12" gives 12, while "12x", an empty
// text or a number beyond int gives dflt.
int parse_int(const char* text, int dflt) {
  if (!text || !*text) return dflt;
  errno = 0;
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (errno || end == text || *end || v < INT_MIN || v > INT_MAX) return dflt;
  return static_cast<int>(v);
}

// Writes a complete page around one line, so each call yields a page of its own.
void frame(MaRequest* rq, const char* line) {
  maWriteStr(rq, kRmtPageBeginUpload);
  maWriteStr(rq, line);
  maWriteStr(rq, kRmtPageEnd);
}

// The unpacked files into the upload folder: plain files only, the rest
// dropped with the unpack folder's content.
void move_unpacked() {
  DIR* d = ROOT_Opendir(kRmtUnpackDir);
  if (!d) return;
  std::vector<std::string> names;
  // The names are collected before anything is moved, since renaming entries while readdir walks
  // the folder could disturb the listing.
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const std::string& n : names) {
    const std::string from = std::string(kRmtUnpackDir) + "/" + n, to = std::string(kRmtUploadDir) + "/" + n;
    struct stat st;
    // Lstat does not follow links, so a symbolic link from the pack fails the regular-file test
    // and stays behind, as do subfolders.
    if (ROOT_Lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ROOT_Unlink(to.c_str());
    // A plain rename cannot cross file systems, and the two folders are given to upg_ram_disk
    // separately, hence the second attempt with COM_RenameFile. A file that fails both is logged
    // and then lost with the emptied folder.
    if (ROOT_Rename(from.c_str(), to.c_str()) != 0 && COM_RenameFile(from.c_str(), to.c_str()) != 0)
      COM_DBG("move %s to %s failed\n", from.c_str(), to.c_str());
  }
  upg_empty_dir(kRmtUnpackDir);
}

// Meant for a stage that has begun: for one that has not, it would also answer "Failed".
const char* stage_text(uint32_t bit) {
  if (g_progress == bit) return "In Progress";
  return g_succeeded & bit ? "Successful" : "Failed";
}

}  // namespace

tRmtUpgradeOps* RMT_UpgradeOps() { return &g_ops; }
void RMT_EmptyFolder(const char* dir) { upg_empty_dir(dir); }
void RMT_ResetUpgradeOps() { g_ops = kDefaults; }

void RMT_ParseUploadPart(const char* multi, const char* total, const char* current, const char* amd5,
                         const char* cmd5, tRmtUploadPart* part) {
  part->multi = parse_int(multi, 0);
  // -1 can match neither a permitted total nor the next part number, so a missing field is refused
  // by the later checks. A missing multi becomes 0 and selects the single-file way.
  part->total = parse_int(total, -1);
  part->current = parse_int(current, -1);
  snprintf(part->amd5, sizeof part->amd5, "%s", amd5 ? amd5 : "none");
  snprintf(part->cmd5, sizeof part->cmd5, "%s", cmd5 ? cmd5 : "none");
}

// The total is kept in a signed byte and multiplied by the part size: test
// the range before either can wrap.
int RMT_PartTotalOk(int total) { return total >= 1 && total <= kRmtMaxParts ? 1 : 0; }

int RMT_IsUploadFile(const char* path) {
  if (!path || !*path || !ROOT_Inside(path)) return 0;
  char real_dir[PATH_MAX], real_file[PATH_MAX];
  // Both sides are resolved, so links and ".." are gone before the comparison. realpath also fails
  // for a path that does not exist, which gives 0.
  if (!realpath(ROOT_Path(kRmtUploadDir).c_str(), real_dir)) return 0;
  if (!realpath(ROOT_Path(path).c_str(), real_file)) return 0;
  const size_t n = strlen(real_dir);
  // The character after the folder must be a slash and no other may follow. With the folder
  // /upgrade/net, /upgrade/net2/a fails at the "2" and /upgrade/net/sub/a at its last slash.
  if (strncmp(real_file, real_dir, n) != 0 || real_file[n] != '/' || strchr(real_file + n + 1, '/')) return 0;
  struct stat st;
  return stat(real_file, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int RMT_GetUploadFileName(char* path) {
  DIR* d = ROOT_Opendir(kRmtUploadDir);
  if (!d) {
    COM_DBG("opendir(%s) error : %s\n", kRmtUploadDir, strerror(errno));
    return -1;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && strcmp(e->d_name, "lost+found") != 0)
      names.push_back(e->d_name);
  closedir(d);
  int count = 0;
  struct timespec newest = {0, 0};
  std::string kept;
  for (const std::string& n : names) {
    const std::string p = std::string(kRmtUploadDir) + "/" + n;
    struct stat st;
    if (ROOT_Lstat(p.c_str(), &st) != 0) {
      COM_DBG("stat(%s) error : %s\n", p.c_str(), strerror(errno));
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    ++count;
    // One pass keeps the newest so far and deletes the loser of each comparison. For files dated
    // 5, 9 and 7, the 9 replaces and removes the 5, then the 7 is removed, and the count is 3. On
    // equal times the file met first stays.
    const bool later = kept.empty() || st.st_mtim.tv_sec > newest.tv_sec ||
                       (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec);
    const std::string& drop = later ? kept : p;
    if (!drop.empty() && ROOT_Unlink(drop.c_str()) != 0)
      COM_DBG("unlink(%s) fail : %s\n", drop.c_str(), strerror(errno));
    if (later) {
      kept = p;
      newest = st.st_mtim;
    }
  }
  // The buffer must hold 256 bytes. With no regular file it receives an empty string and the count
  // is 0.
  if (path) snprintf(path, 256, "%s", kept.c_str());
  return count;
}

// The callers here hold the upgrade lock. Zeroing current and total makes the next part count as a
// first one, and removing the merge file keeps old bytes from preceding it. The result is an error
// when there was no merge file, which the callers here ignore.
int RMT_ResetUpload(const char* part_path) {
  g_up.multi = 0;
  g_up.current = 0;
  g_up.total = 0;
  g_up.amd5[0] = '\0';
  if (part_path && *part_path && RMT_IsUploadFile(part_path)) ROOT_Unlink(part_path);
  return ROOT_Unlink(kRmtMergeFile);
}

void RMT_ClearUpgradeStages() { g_begun = g_succeeded = g_progress = 0; }

// Null pointers are skipped. The three words are loaded one after another, so a running upgrade
// may change them in between.
void RMT_GetUpgradeStages(uint32_t* begun, uint32_t* succeeded, uint32_t* progress) {
  if (begun) *begun = g_begun;
  if (succeeded) *succeeded = g_succeeded;
  if (progress) *progress = g_progress;
}

void upgradeProcess(MaRequest* rq, const char* pack_path) {
  const std::string pack = pack_path ? pack_path : "";
  char md5[33] = {};
  // This digest only goes to the log; the comparisons for parts are made in remoteUpgrade.
  COM_MakeFileMD5(md5, pack.c_str());
  COM_DBG("upload file success %s => [%s]\n", pack.c_str(), md5);
  end_stage(kUpgStageUpload, true);

  COM_Mkdir(kRmtUnpackDir, 0755);
  // Leftovers of an earlier pack would otherwise be moved along with the new files and take part
  // in the checks.
  upg_empty_dir(kRmtUnpackDir);
  begin_stage(kUpgStageUnpack);
  // No owners from the pack, and GNU tar keeps members below the folder
  // (leading "/" stripped, ".." members skipped).
  const std::vector<std::string> tar = {"/bin/tar",  "--no-same-owner", "--force-local", "-xvf",
                                        pack,        "-C",              kRmtUnpackDir};
  StateDesc* sd = gRMT.sd ? gRMT.sd : DVR_GetStateDesc();
  if (upg_run(tar) != 0) {
    end_stage(kUpgStageUnpack, false);
    frame(rq, "<p>File Extraction - Failed</p>\r\n");
    COM_DBG("[/bin/tar -xvf %s -C %s] Failed\n", pack.c_str(), kRmtUnpackDir);
  } else {
    end_stage(kUpgStageUnpack, true);
    // The pack lies in the upload folder that is searched and checked next, so it has to go before
    // the unpacked files arrive. This also gives its space back.
    ROOT_Unlink(pack.c_str());
    move_unpacked();
    begin_stage(kUpgStageLevel1);
    // The search returns a count-like result: zero or less means failure, unlike the level 2 call
    // below, where only zero does.
    if (g_ops.SearchUpdFileRemote(kRmtUploadDir) <= 0) {
      end_stage(kUpgStageLevel1, false);
      frame(rq, "<p>Verify Upgrade Pack(Level 1) - Failed</p>\r\n");
      COM_DBG("Invalid Upgrade Pack\n");
    } else {
      end_stage(kUpgStageLevel1, true);
      begin_stage(kUpgStageLevel2);
      // The unpacked files lie in the upload folder now: check them there.
      if (!g_ops.IsValidUpgradePack(kRmtUploadDir)) {
        end_stage(kUpgStageLevel2, false);
        frame(rq, "<p>Verify Upgrade Pack(Level 2) - Failed</p>\r\n");
        COM_DBG("Invalid Upgrade Pack\n");
      } else {
        end_stage(kUpgStageLevel2, true);
        begin_stage(kUpgStageRun);
        CLK_SleepMs(1000);
        const uint32_t model = sd->model_id;
        const int via_net = model == 6 || model == 8 || model == 96 || model == 104 || model == 112 ||
                                    model == 120 || model == 128
                                ? 1
                                : 0;
        // A real run ends the program either way; only a returning one goes on.
        const int rc = g_ops.RunUpgrade(sd->cur_mon, via_net, 0, static_cast<int>(sd->brand_id), sd);
        CLK_SleepMs(1000);
        end_stage(kUpgStageRun, rc == 0);
      }
    }
  }
  // Needed when tar failed, because the pack is then still there.
  ROOT_Unlink(pack.c_str());
  // Reached after a failed step as well as after a run that returns. The upload folder is
  // unmounted here, and the form page opened without a digest calls upg_ram_disk for it again.
  upg_run({"/bin/umount", kRmtUploadDir});
}

void remoteUpgrade(MaRequest* rq, const char*, const char*, const char*) {
  const int rank = RMT_DigestRank(rq);
  tRmtUploadPart in;
  RMT_ParseUploadPart(maGetVar(rq, MA_FORM_OBJ, "multi", nullptr), maGetVar(rq, MA_FORM_OBJ, "total", nullptr),
                      maGetVar(rq, MA_FORM_OBJ, "current", nullptr), maGetVar(rq, MA_FORM_OBJ, "amd5", nullptr),
                      maGetVar(rq, MA_FORM_OBJ, "cmd5", nullptr), &in);
  // Held until the request ends, including the whole upgrade, so a second post waits here and
  // cannot touch g_up or the folder meanwhile.
  std::lock_guard<std::mutex> lk(g_upgrade_mu);
  if (RMT_RequireAdmin(rq, rank) != 0) {
    RMT_ResetUpload(nullptr);
    return;
  }
  // Only the server's upload record names the part; never a query.
  maStoreUploads(rq);
  char part[256] = {};
  snprintf(part, sizeof part, "%s", maGetVar(rq, MA_FORM_OBJ, "upd_file:FILENAME", ""));
  // An emptied name makes the digest step below fail, and RMT_ResetUpload then skips the part's
  // removal.
  if (!RMT_IsUploadFile(part)) part[0] = '\0';
  g_up.multi = static_cast<uint8_t>(in.multi);
  if (in.multi == 0) {
    // Plain stores instead of begin_stage, so the later stages of an earlier run vanish from the
    // stage page.
    g_begun = kUpgStageUpload;
    g_succeeded = 0;
    g_progress = kUpgStageUpload;
    char file[256] = {};
    if (RMT_GetUploadFileName(file) < 1) {
      end_stage(kUpgStageUpload, false);
      COM_DBG("Cannot find uploaded file in %s\n", kRmtUploadDir);
      frame(rq, "<p>Error: Cannot find uploaded file</p>\r\n");
    } else {
      upgradeProcess(rq, file);
    }
    RMT_ResetUpload(nullptr);
    return;
  }

  begin_stage(kUpgStageUpload);
  if (g_up.total == 0 || g_up.current == 0) {
    // The first part fixes the total and the overall digest for all that follow; 110 parts of
    // 524288 bytes allow 57671680 bytes. A refused total does not return here: 200 leaves the
    // stored total at 0, so the comparison below fails too and does the reset.
    if (RMT_PartTotalOk(in.total)) {
      g_up.total = static_cast<int8_t>(in.total);
      snprintf(g_up.amd5, sizeof g_up.amd5, "%s", in.amd5);
    } else {
      frame(rq, "Error: Estimated upload file too large<br>");
    }
  }
  // Parts must come in order and repeat the same total and digest. After part 1 of 3 only part 2
  // is accepted; sending 1 again or jumping to 3 discards the whole upload, and the client starts
  // over at part 1.
  if (in.total != g_up.total || in.current != g_up.current + 1 || strcasecmp(in.amd5, g_up.amd5) != 0) {
    COM_DBG("================================\n");
    COM_DBG("Error: total cmp[%d][%d]\n", in.total, g_up.total.load());
    COM_DBG("Error: current [%d][%d]\n", in.current, g_up.current.load());
    COM_DBG("Error: md5[%s][%s]\n", in.amd5, g_up.amd5);
    COM_DBG("================================\n");
    frame(rq, "Error: Form value not match<br>");
    RMT_ResetUpload(part);
    return;
  }
  char md5[33] = {};
  // Checked before appending, because a bad part could not be taken out of the merge file again.
  // The hex digits may be in either case.
  if (!part[0] || COM_MakeFileMD5(md5, part) != 0 || strcasecmp(md5, in.cmd5) != 0) {
    COM_DBG("Error: file[%s]Md5[%s] != cmd5[%s]\n", part, md5, in.cmd5);
    frame(rq, "Error: Package md5 not matched<br>");
    RMT_ResetUpload(part);
    return;
  }
  if (COM_File2FileAppend(kRmtMergeFile, part) < 0) {
    COM_DBG("Error: appending[%s]to[%s]\n", part, kRmtMergeFile);
    frame(rq, "Error: Merge files failed<br>");
    RMT_ResetUpload(part);
    return;
  }
  ROOT_Unlink(part);
  // Advanced only once the part is in the merge file, so the counter and the file's content agree.
  g_up.current = static_cast<int8_t>(in.current);
  // More parts are to come: the upload stage stays in progress across requests, and the stage page
  // shows, for example, "File(2/3)Uploaded - In Progress".
  if (in.current != g_up.total) {
    COM_DBG("================================\n");
    COM_DBG("Successful upload file [%d/%d]<br>\n", g_up.current.load(), g_up.total.load());
    COM_DBG("Overall MD5 [%s]<br>\n", in.amd5);
    COM_DBG("Current MD5 [%s]<br>\n", in.cmd5);
    COM_DBG("File cnt [%d/%d]<br>\n", in.current, in.total);
    COM_DBG("File Name [%s]<br>\n", part);
    COM_DBG("File Size [%s]<br>\n", maGetVar(rq, MA_FORM_OBJ, "upd_file:SIZE", "N/A"));
    COM_DBG("================================\n");
    maWriteStr(rq, kRmtPageBeginUpload);
    maWriteFmt(rq, "Successful upload file [%d/%d]<br>", g_up.current.load(), g_up.total.load());
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  // The parts were checked singly; this covers the merged result. in.amd5 already equals the
  // digest stored with the first part.
  if (COM_MakeFileMD5(md5, kRmtMergeFile) != 0 || strcasecmp(md5, in.amd5) != 0) {
    COM_DBG("Error: Overall md5 not matched\n");
    COM_DBG("Compare md5 [%s][%s]\n", md5, in.amd5);
    RMT_ResetUpload(nullptr);
    frame(rq, "Error: Overall md5 not matched<br>");
    return;
  }
  // Stages start over for the merged pack, its upload counted as begun.
  g_begun = kUpgStageUpload;
  g_succeeded = 0;
  g_progress = kUpgStageUpload;
  upgradeProcess(rq, kRmtMergeFile);
  RMT_ResetUpload(nullptr);
}

void getUpgradeStatus(MaRequest* rq, const char*, const char*, const char*) {
  // Read once, so the rows shown come from one value. The upgrade lock is not taken, since it is
  // held for the whole run and the page would wait until the end.
  const uint32_t begun = g_begun;
  COM_DBG("Stage[%08x] Progress[%08x] Status[%08x]\n", begun, g_progress.load(), g_succeeded.load());
  maWriteStr(rq, kRmtPageBeginUpload);
  if (begun & kUpgStageUpload) {
    // Once RMT_ResetUpload has set the total to 0, the row falls back to the form without part
    // numbers.
    if (g_up.multi && g_up.total > 0)
      maWriteFmt(rq, "<p>File(%d/%d)Uploaded - %s</p>\r\n", g_up.current.load(), g_up.total.load(),
                 stage_text(kUpgStageUpload));
    else
      maWriteFmt(rq, "<p>File Uploaded - %s</p>\r\n", stage_text(kUpgStageUpload));
  }
  if (begun & kUpgStageUnpack) maWriteFmt(rq, "<p>File Decompression - %s</p>\r\n", stage_text(kUpgStageUnpack));
  if (begun & kUpgStageLevel1)
    maWriteFmt(rq, "<p>Verify Upgrade File Level 1 - %s</p>\r\n", stage_text(kUpgStageLevel1));
  if (begun & kUpgStageLevel2)
    maWriteFmt(rq, "<p>Verify Upgrade File Level 2 - %s</p>\r\n", stage_text(kUpgStageLevel2));
  if (begun & kUpgStageRun) maWriteFmt(rq, "<p>Upgrading - %s</p>\r\n", stage_text(kUpgStageRun));
  maWriteStr(rq, kRmtPageEnd);
}

void setUploadUpgFile(MaRequest* rq, const char*, const char*, const char*) {
  if (RMT_RequireAdmin(rq, RMT_DigestRank(rq)) != 0) return;
  const char* amd5 = RMT_GetVar(rq, "amd5", "");
  // No digest means a new upload, so folder and state are cleared. With one, the page only refills
  // the form for the next part, and the parts merged so far must survive.
  if (!*amd5) {
    {
      std::lock_guard<std::mutex> lk(g_upgrade_mu);
      COM_Mkdir(kRmtUploadDir, 0755);
      upg_empty_dir(kRmtUploadDir);
      RMT_ResetUpload(nullptr);
    }
    upg_ram_disk(kUpdFilesRam, kRmtUnpackDir);
    upg_ram_disk(kUpgNetRam, kRmtUploadDir);
  }
  // Echoed values go into attributes: only digits and hex digits pass.
  auto clean = [](const char* v, bool hex) {
    std::string out;
    // Characters that do not fit are dropped, not replaced: 3"><b becomes 3b as a digest and 3 as
    // a number. The length stops at the 47 characters that a posted digest may have.
    for (const char* p = v; *p && out.size() < kRmtDigestMax; ++p)
      if (isdigit(static_cast<unsigned char>(*p)) || (hex && isxdigit(static_cast<unsigned char>(*p)))) out += *p;
    return out;
  };
  const std::string a = clean(amd5, true), total = clean(RMT_GetVar(rq, "total", ""), false),
                    current = clean(RMT_GetVar(rq, "current", ""), false);
  maWriteStr(rq, kRmtPageBeginUpload);
  // The field names must match those remoteUpgrade reads, and multi=1 selects its part-by-part
  // way. The packet size repeats kRmtPartSize as text, so the two must be changed together.
  maWriteStr(rq,
             "<form action=\"/auth/upgrade.set\" method=\"post\" enctype=\"multipart/form-data\" "
             "name=\"FORM_UPLOAD\" target=\"_self\">\r\n"
             "<input type=\"hidden\" name=\"multi\" value=\"1\">\r\n"
             "<input type=\"hidden\" name=\"max_packet_size\" value=\"524288\">\r\n"
             "<table border=\"1\">\r\n<tr><td class=\"table_title\" colspan=\"2\">Remote Upgrade Pack</td></tr>\r\n");
  maWriteFmt(rq, "<tr><td>Overall MD5</td><td><input type=\"text\" name=\"amd5\" value=\"%s\"></td></tr>\r\n",
             a.c_str());
  maWriteStr(rq, "<tr><td>Current MD5</td><td><input type=\"text\" name=\"cmd5\" value=\"\"></td></tr>\r\n");
  maWriteFmt(rq, "<tr><td>Total file count</td><td><input type=\"text\" name=\"total\" value=\"%s\"></td></tr>\r\n",
             total.c_str());
  maWriteFmt(rq,
             "<tr><td>Current file count</td><td><input type=\"text\" name=\"current\" value=\"%s\"></td></tr>\r\n",
             current.c_str());
  maWriteStr(rq,
             "<tr><td colspan=\"2\"><input type=\"file\" name=\"upd_file\">"
             "<input type=\"submit\" value=\"Upload\"><input type=\"reset\" value=\"Reset\"></td></tr>\r\n"
             "</table>\r\n</form>\r\n");
  maWriteStr(rq, kRmtPageEnd);
}
