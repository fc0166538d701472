// Disc burning: the graft-point list, the mkisofs, cdrecord and growisofs
// command for the disc in the drive, and its run with the progress thread.
#include "export/export_burn.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/process_runner.h"
#include "disk/disc_info.h"
#include "export/export_sign.h"
#include "hal/root_path.h"

namespace {

constexpr const char* kCdrecord = "/usr/bin/cdrecord";
constexpr const char* kMkisofs = "/usr/bin/mkisofs";
constexpr const char* kGrowisofs = "/usr/bin/growisofs";
// The label is padded to 12 characters on the left; run_command skips runs of blanks, so the
// padding never reaches mkisofs. The closing blank lets another option follow.
constexpr const char* kIsoOptions =
    "-v -graft-points -allow-lowercase -iso-level 2 -J -R -r -relaxed-filenames -path-list=%s -V %12s ";

// Leaving out "." and ".." also keeps the recursive walk from going round forever.
bool skipped_name(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "lost+found") == 0;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text past 1023 characters is cut, so keep the pieces built here short.
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[1024];
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string iso_options(const char* list, const char* label) {
  char buf[512];
  snprintf(buf, sizeof buf, kIsoOptions, list, label);
  return buf;
}

// Builds the image half and the writer half separately and joins them only if both exist. A blank
// disc takes a pipe, or an image file when bIso is 1; an appendable disc takes only the pipe, so
// with bIso set it yields an empty command.
std::string cd_command(const tExpInfo* info, const char* list, const char* label, int need_close) {
  const tDevInfo& d = info->DevInfo;
  const int a = d.disc.appendable, speed = d.disc.sub_type > 1 ? 24 : 4;
  // Drops the last character of TmpDir, so a folder "/a/b/" has its image beside it as "/a/b.iso".
  const int iso_len = static_cast<int>(strlen(info->TmpDir)) - 1;
  const std::string iso = format("%.*s.iso", iso_len, info->TmpDir);
  std::string image, writer;
  if (a == 0) {
    image = std::string(kMkisofs) + " " + iso_options(list, label);
    if (info->bIso == 1) image += "-o " + iso;
  } else if (a == 1 && info->bIso == 0) {
    // For a further session mkisofs reads the previous one from the drive (-M) and needs the last
    // session's start and the next one's (-C).
    image = format("%s -M %d,%d,%d -C %d,%d ", kMkisofs, d.host, d.target, d.lun, d.disc.last_lead_in,
                   d.disc.next_lead_in) +
            iso_options(list, label);
  }
  const std::string dev = format("dev=%d,%d,%d", d.host, d.target, d.lun);
  const char* opts = " gracetime=5 speed=";
  // Here -multi leaves the disc open for another session. The branches below omit it, which closes
  // the disc.
  if (!need_close && !info->bFinalize && !info->bIso) {
    if (a == 0) writer = format(" | %s%s%d -multi -data -v -eject driveropts=burnproof %s -", kCdrecord, opts, speed, dev.c_str());
    else if (a == 1)
      writer = format(" | %s%s%d -multi -data -waiti -v -eject driveropts=burnproof %s -", kCdrecord, opts, speed, dev.c_str());
  } else if (a == 0 && info->bIso == 1) {
    // With "&&" the image file is complete before cdrecord opens it.
    writer = format(" && %s%s%d -data -v -eject driveropts=burnproof %s %s", kCdrecord, opts, speed, dev.c_str(), iso.c_str());
  } else if (a == 0 && info->bIso == 0) {
    writer = format(" | %s%s%d -data -v -eject driveropts=burnproof %s -", kCdrecord, opts, speed, dev.c_str());
  } else if (a == 1 && info->bIso == 0) {
    // -waiti makes cdrecord wait for input before it opens the drive, which mkisofs first has to
    // read for the old session.
    writer = format(" | %s%s%d -data -waiti -v -eject driveropts=burnproof %s -", kCdrecord, opts, speed, dev.c_str());
  }
  // A writer without its image, or an image nobody burns, burns nothing.
  if (image.empty() || writer.empty()) return "";
  return image + writer;
}

// With growisofs, -Z starts a disc from its beginning and -M adds a session to what is there. An
// empty result means this disc cannot be written as asked.
std::string dvd_command(const tExpInfo* info, const char* list, const char* label) {
  const tDevInfo& d = info->DevInfo;
  if (info->bIso != 0) return "";
  const int a = d.disc.appendable, family = d.disc.type1, kind = d.disc.type2;
  // used_capacity is in KiB, so the limit is 4 GiB; the option lets growisofs start a session
  // beyond it. The lone blank stands for no option and vanishes when the command is split.
  const char* opt = d.disc.used_capacity > 4194304 && d.disc.type3 == 5 ? "-use-the-force-luke=4gms" : " ";
  const std::string iso = iso_options(list, label);
  const std::string z = format("%s -Z %s ", kGrowisofs, d.dev_path) + iso;
  const std::string zo = format("%s %s -Z %s ", kGrowisofs, opt, d.dev_path) + iso;
  const std::string mo = format("%s %s -M %s ", kGrowisofs, opt, d.dev_path) + iso;
  if (a == 0) return z;
  if (family == 3) {
    if (a == 1) return mo;
    // A DVD-R/-RW that cannot be appended to is written only if it is rewritable and erasing was
    // asked for.
    return kind == 3 && info->bErase == 1 ? zo : "";
  }
  // For DVD+RW the appendable state, once not 0, no longer matters: erasing starts over, otherwise
  // the file system grows.
  if (kind == 3) return info->bErase == 1 ? z : mo;
  return a == 1 && kind == 2 ? mo : "";
}

// The progress thread's stop word, set after the command has ended.
std::atomic<int> g_burn_stop{0};

// Polls the file in which the burning programs leave their percentage and passes rises on to
// EXP_SetPercentage. The file of an earlier burn is removed first, so its old value is not
// reported.
void* EXP_BurnProcessThread(void*) {
  ROOT_Unlink(kBurnFracFile);
  int fd = -1, hundreds = 0, last = -1;
  while (!g_burn_stop.load()) {
    // The file appears only once a program writes it, so opening is retried each second. The
    // descriptor is then kept and read from offset 0, which relies on the file being rewritten in
    // place.
    if (fd < 0 && (fd = ROOT_Open(kBurnFracFile, O_RDONLY | O_CLOEXEC)) < 0) {
      CLK_SleepMs(1000);
      continue;
    }
    uint32_t words[3];
    if (pread(fd, words, sizeof words, 0) != static_cast<ssize_t>(sizeof words) || words[0] > 100) {
      // Half written, or not a percentage: read again shortly.
      CLK_SleepMs(500);
      continue;
    }
    const int pct = static_cast<int>(words[0]);
    // The programs write 100 early; it stands only once it stays.
    if (pct == 100 && ++hundreds <= 10) {
      // The first ten readings of 100 are passed over, about five seconds in all; the eleventh is
      // reported.
      CLK_SleepMs(500);
      continue;
    }
    // Reported progress never falls, even if a second program starts counting again from 0.
    if (last < 0 || pct > last) {
      EXP_SetPercentage(pct);
      last = pct;
    }
    CLK_SleepMs(500);
  }
  if (fd >= 0) close(fd);
  COM_DBG("Stop EXP_BurnProcessThread.\n");
  return nullptr;
}

// The result points into the strings of words, so these must outlive it unchanged.
std::vector<const char*> argv_of(const std::vector<std::string>& words) {
  std::vector<const char*> v;
  for (const std::string& w : words) v.push_back(w.c_str());
  v.push_back(nullptr);
  return v;
}

// Shared by run_pipe and its thread. Once the thread has started it owns out and closes it; status
// may be read only after the join.
struct PipeWriter {
  std::vector<std::string> words;
  int out = -1;
  int status = -1;
};

void* run_pipe_writer(void* arg) {
  auto* w = static_cast<PipeWriter*>(arg);
  std::vector<const char*> argv = argv_of(w->words);
  w->status = COM_SystemArgvFds(argv.data(), -1, w->out, nullptr);
  // The reader sees the end once the writer is gone.
  close(w->out);
  w->out = -1;
  return nullptr;
}

// "A | B": A's output is B's input; A failing fails the pair.
int run_pipe(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  int fds[2];
  // Close-on-exec keeps stray pipe ends out of the programs. A reader that inherited the write end
  // would never see the end of its input.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  PipeWriter w{a, fds[1], -1};
  pthread_t t;
  // Both programs must run at once, since a pipe holds little data, so the writer gets a thread.
  // If that fails, both ends are still owned here.
  if (pthread_create(&t, nullptr, run_pipe_writer, &w) != 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  std::vector<const char*> argv = argv_of(b);
  const int rb = COM_SystemArgvFds(argv.data(), fds[0], -1, nullptr);
  // Closed before the join: if the reader ended early, the writer's next write fails instead of
  // blocking forever, and the join can return.
  close(fds[0]);
  pthread_join(t, nullptr);
  // The writer's failure goes first, because a disc burned from a broken image may still have
  // ended with status 0.
  if (w.status != 0) {
    COM_DBG("image maker status %d\n", w.status);
    return w.status == -1 ? -1 : w.status;
  }
  return rb;
}

int run_words(const std::vector<std::string>& words) {
  std::vector<const char*> argv = argv_of(words);
  return COM_SystemArgvFds(argv.data(), -1, -1, nullptr);
}

// The command as the shell would run it: words split at blanks, "|" a
// pipe and "&&" a second run after success. A raw wait status, or -1.
int run_command(const char* cmd) {
  std::vector<std::string> parts[2];
  std::string op;
  const char* p = cmd;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* e = p;
    while (*e && *e != ' ' && *e != '\t') ++e;
    if (e == p) break;
    std::string w(p, e);
    p = e;
    if ((w == "|" || w == "&&") && op.empty()) op = w;
    else if (w == "|" || w == "&&") return -1;
    else parts[op.empty() ? 0 : 1].push_back(w);
  }
  if (parts[0].empty() || (!op.empty() && parts[1].empty())) return -1;
  if (op.empty()) return run_words(parts[0]);
  if (op == "|") return run_pipe(parts[0], parts[1]);
  const int ra = run_words(parts[0]);
  // After "&&" a failed first command gives its own status and the second is not started.
  return ra != 0 ? ra : run_words(parts[1]);
}

}  // namespace

// Writes one "disc folder=source path" line per regular file and calls itself for folders. With
// prefix "/", a file f in folder sub becomes "/sub/=" and its path. Returns the number of
// failures, an unreadable folder counting as one; empty folders leave no line.
int EXP_WritePathList(const char* dir, const char* prefix, int fd) {
  DIR* d = ROOT_Opendir(dir);
  if (!d) {
    COM_DBG("opendir(%s) error : %s\n", dir, strerror(errno));
    return 1;
  }
  int failed = 0;
  std::string base = dir;
  if (base.empty() || base.back() != '/') base += '/';
  while (dirent* e = readdir(d)) {
    if (skipped_name(e->d_name)) continue;
    const std::string path = base + e->d_name;
    struct stat st;
    // lstat does not follow links: a symbolic link is neither folder nor regular file here, so it
    // is left out and cannot lead the walk in a circle.
    if (ROOT_Lstat(path.c_str(), &st) != 0) {
      COM_DBG("stat(%s) error : %s\n", path.c_str(), strerror(errno));
      ++failed;
    } else if (S_ISDIR(st.st_mode)) {
      const std::string sub = std::string(prefix ? prefix : "") + e->d_name + "/";
      failed += EXP_WritePathList(path.c_str(), sub.c_str(), fd);
    } else if (S_ISREG(st.st_mode)) {
      // The file as the image maker opens it.
      const std::string line = std::string(prefix ? prefix : "") + "=" + ROOT_Path(path.c_str()) + "\n";
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ++failed;
    }
  }
  closedir(d);
  return failed;
}

// Creates the list file and fills it. list must hold 64 bytes; it comes back empty if no file was
// made. After a positive result, the number of failed entries, the file exists and the caller has
// to remove it.
int EXP_GenPathList(tExpInfo* info, const char* fake_dir, char* list) {
  snprintf(list, 64, "%s/%s_XXXXXX", "/var", "EXP_GenPathList");
  std::string host = ROOT_ResolveForWrite(list);
  const int fd = host.empty() ? -1 : mkstemp(host.data());
  if (fd < 0) {
    COM_DBG("mkstemp(%s) error : %s\n", list, strerror(errno));
    list[0] = '\0';
    return -1;
  }
  // mkstemp filled in the resolved path; copying its last six characters back makes list name the
  // same file.
  memcpy(list + strlen(list) - 6, host.data() + host.size() - 6, 6);
  int failed = EXP_WritePathList(info->TmpDir, fake_dir, fd);
  if ((info->ExpFormat == kExpFormatDrv || info->ExpFormat == kExpFormatDvr) && info->PlayerTmpDir[0])
    failed += EXP_WritePathList(info->PlayerTmpDir, "/", fd);
  close(fd);
  return failed;
}

std::string EXP_BurnCommand(const tExpInfo* info, const char* list, const char* label, int need_close) {
  switch (info->DevInfo.disc.type1) {
    case 1:
      return cd_command(info, list, label, need_close);
    case 3:
    case 4:
      return dvd_command(info, list, label);
    default:
      return "";
  }
}

// Runs the command with the progress thread beside it. Returns 0, the exit code, 128 plus the
// signal number (137 for signal 9), or -1 when there is no status.
int EXP_BurnProcess(const char* cmd) {
  if (!cmd) {
    COM_DBG("system_buf points to NULL.\n");
    return -1;
  }
  // Reset before the thread starts, as the previous burn left it at 1.
  g_burn_stop = 0;
  pthread_t t;
  // Without the thread the burn still runs, just with no progress shown.
  const bool watching = pthread_create(&t, nullptr, EXP_BurnProcessThread, nullptr) == 0;
  const int raw = run_command(cmd);
  // Saved before the join and the messages can change it.
  const int err = errno;
  g_burn_stop = 1;
  if (watching) pthread_join(t, nullptr);
  if (raw == 0) return 0;
  if (raw != -1) {
    const int code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    COM_DBG("ReturnStatus: WEXITSTATUS(%d)=%d\n", raw, code);
    return code;
  }
  CLK_SleepMs(5000);
  int pct = 0;
  const int stage = EXP_GetStage(&pct);
  COM_DBG("system():failure Code:errno[%d:%s]CheckStage[%d]Percentage[%d]\n", err, strerror(err), stage, pct);
  // ECHILD means the child's status could not be collected, so the progress decides: the copy
  // stage at 100 percent counts as success.
  return err == ECHILD && stage == kExpStageCopy && pct == 100 ? 0 : -1;
}

int EXP_BurnDir(tExpInfo* info) {
  tDevInfo& d = info->DevInfo;
  // Only CDs are blanked by a command of their own; for DVDs bErase is handled in dvd_command. The
  // disc is then queried again, because the burn command is chosen from its state.
  if (info->bErase == 1 && d.disc.type1 == 1) {
    char cmd[128];
    snprintf(cmd, sizeof cmd, "%s gracetime=5 blank=fast dev=%d,%d,%d", kCdrecord, d.host, d.target, d.lun);
    COM_System(cmd, nullptr);
    CLK_SleepMs(10000);
    Dev_GetDiscInfo(&d);
  }
  if (info->sTime == 0 && info->eTime == 0) {
    COM_DBG("Special Case for blank only. Skip the rest process.\n");
    return 1;
  }
  char label[32];
  if (EXP_TestGetMAC(1, label) != 0) snprintf(label, sizeof label, "00000000");
  char list[64];
  if (EXP_GenPathList(info, info->FakeDir, list) != 0) {
    COM_DBG("EXP_GenPathList() error\n");
    if (list[0]) ROOT_Unlink(list);
    return 1;
  }
  // From KiB to bytes, and 0 if more is used than the disc holds, so the difference cannot wrap.
  const uint64_t free_b = d.disc.total_capacity > d.disc.used_capacity
                              ? (d.disc.total_capacity - d.disc.used_capacity) * 1024
                              : 0;
  int need_close = 0;
  // The first test keeps the subtraction in the second from wrapping. need_close affects only the
  // CD command.
  if (free_b < kBurnMultiReserve || info->EstSize > free_b - kBurnMultiReserve) {
    COM_DBG("DISC doesn't have enough space for multi-session\n");
    need_close = 1;
  }
  COM_DBG("(bFinalize, bNeedClose) = (%d, %d)\n", info->bFinalize, need_close);
  COM_DBG("(type1, type2, type3, appendable) = (%d, %d, %d, %d)\n", d.disc.type1, d.disc.type2, d.disc.type3,
          d.disc.appendable);
  // The programs get the resolved path, while list keeps the form ROOT_Unlink takes.
  const std::string cmd = EXP_BurnCommand(info, ROOT_Path(list).c_str(), label, need_close);
  COM_DBG("\"%s\"\n", cmd.c_str());
  int rc = 1;
  if (cmd.empty())
    COM_DBG("no burning command for this disc\n");
  else
    rc = EXP_BurnProcess(cmd.c_str()) == 0 ? 0 : 1;
  // Only now, since mkisofs reads the list while the command runs.
  if (ROOT_Unlink(list) != 0) COM_DBG("unlink(%s) error : %s\n", list, strerror(errno));
  return rc;
}
