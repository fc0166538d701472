// The event log onto a removable disk: a text file of the log's lines,
// newest first, signed with the unit's key, in a folder named after the
// local date and time.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/syslog_text.h"
#include "common/system_log.h"
#include "disk/dev_discovery.h"
#include "disk/disk_mount.h"
#include "export/export_sign.h"
#include "export/quick_export.h"
#include "export/quick_export_parts.h"
#include "hal/root_path.h"

namespace {

// Scans for a removable device, mounts it on kMountDir, writes the log there as text, signs the
// folder that holds it and unmounts again. The device choice, the screen text and the request come
// from the quick export's shared parts, so a run wipes any request prepared there. Once the mount
// has succeeded, each way out passes through release. The unsigned file goes to disk first, then
// the signature is made, then the file gets its .txt name, and the unmount comes last.
constexpr const char* kMountDir = "/SyslogExport";
constexpr const char* kHeader = "     ID       Date       Time      Code        Value";
constexpr const char* kEol = "\r\n";
constexpr uint32_t kSigType = 2;

// Every failure after the mount leaves nothing mounted.
void release(int mon) {
  Dev_uMount(kMountDir);
  ROOT_Rmdir(kMountDir);
  FB_ClearText(mon);
}

// One entry's five list texts as a line of the file.
std::string entry_line(tSysLogEntry* e) {
  tSysLogListItem it{};
  Syslog_ConvertSyslogToListItemStr(e, &it);
  char line[160];
  // The strnlen precisions stop each read at the end of its array, so a text that fills it needs
  // no terminator. The widths pad on the left: a source of four characters gets six spaces before
  // it.
  snprintf(line, sizeof line, "%10.*s %8.*s %10.*s %10.*s %.*s%s", static_cast<int>(strnlen(it.source, sizeof it.source)),
           it.source, static_cast<int>(strnlen(it.date, sizeof it.date)), it.date,
           static_cast<int>(strnlen(it.time, sizeof it.time)), it.time,
           static_cast<int>(strnlen(it.name, sizeof it.name)), it.name,
           static_cast<int>(strnlen(it.value, sizeof it.value)), it.value, kEol);
  return line;
}

// A short write goes on from where it stopped and an interrupted one is repeated. False leaves
// errno as write set it, which the caller uses to tell a full disk from other failures.
bool write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int SyslogExport_Set_tExpInfo(int mon, StateDesc* sd) {
  tExpInfo& r = *FB_ResetRequest();
  tDevInfo dev{};
  if (!FB_PickDevice(mon, sd, SyslogExport_Get_SS_Dev, &dev)) return kLogExportNoDevice;
  r.DevInfo = dev;

  ROOT_Mkdir(kMountDir, 0755);
  if (Dev_Mount(dev.dev_path, kMountDir, kFsIndexAny) != 0) {
    COM_DBG("Fail to mount it on %s\n", kMountDir);
    // release is not used here: nothing is mounted, and FB_PickDevice has already cleared the
    // screen text.
    ROOT_Rmdir(kMountDir);
    return kLogExportNoDevice;
  }
  COM_DBG("Mount it on %s\n", kMountDir);

  time_t now = CLK_Time(nullptr);
  DVR_ToLocalTime(&now);
  struct tm tm {};
  // now has been shifted to local time above, so it is split as UTC; localtime_r would apply a
  // zone a second time.
  gmtime_r(&now, &tm);
  char day[64], folder[96], file[128];
  snprintf(day, sizeof day, "%s/%04d%02d%02d", kMountDir, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  // At 14:07:09 the folder is 140709 inside the day's folder, and the file in it is log_140709.
  snprintf(folder, sizeof folder, "%s/%02d%02d%02d", day, tm.tm_hour, tm.tm_min, tm.tm_sec);
  snprintf(file, sizeof file, "%s/log_%02d%02d%02d", folder, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Names the disk already holds as links are refused, never followed off it.
  ROOT_MkdirBeneath(day, 0755);
  ROOT_MkdirBeneath(folder, 0755);

  r.LimitSize = static_cast<int64_t>(EXP_GetFreeSize(&r));
  COM_DBG("[%s() %d] FBExpInfo.LimitSize = %lld!\n", __func__, __LINE__, static_cast<long long>(r.LimitSize));
  const int entries = system_log_get_num();
  if (entries <= 0) {
    COM_DBG("[%s() %d] No log!\n", __func__, __LINE__);
    release(mon);
    return kLogExportNoLog;
  }
  // An estimate of one list item per entry and one more for the header, so 100 entries ask for 101
  // items. A disk that fills up all the same is caught by the write below.
  const int64_t need = static_cast<int64_t>(entries + 1) * static_cast<int64_t>(sizeof(tSysLogListItem));
  if (r.LimitSize < need) {
    COM_DBG("[%s() %d] Device no space\n", __func__, __LINE__);
    release(mon);
    return kLogExportNoSpace;
  }

  // A log that was not written is not reported as exported.
  const int fd = ROOT_OpenBeneath(file, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    COM_DBG("open(%s) error : %s\n", file, strerror(errno));
    release(mon);
    return kLogExportNoDevice;
  }
  long long wsize = 0;
  int lines = 0;
  bool written = write_all(fd, std::string(kHeader) + kEol);
  if (written) wsize += static_cast<long long>(strlen(kHeader) + strlen(kEol));
  tSysLogEntry e;
  // Ends at the first slot that cannot be read, at kSysLogSlots, or at the first failed write; the
  // entry count above does not bound it.
  for (int i = 0; written && i < kSysLogSlots && system_log_get(i, &e) == 0; ++i) {
    const std::string line = entry_line(&e);
    written = write_all(fd, line);
    if (written) wsize += static_cast<long long>(line.size()), ++lines;
  }
  // Saved at once, since the log calls and close may change errno before it is looked at.
  const int werr = errno;
  COM_DBG("[%s() %d] SyslogExport size = %d\n", __func__, __LINE__, lines);
  COM_DBG("[%s() %d] SyslogExport wsize = %lld\n", __func__, __LINE__, wsize);
  close(fd);
  if (!written) {
    COM_DBG("write(%s) error : %s\n", file, strerror(werr));
    ROOT_UnlinkBeneath(file, false);
    release(mon);
    return werr == ENOSPC ? kLogExportNoSpace : kLogExportNoDevice;
  }

  int rc = kLogExportOk;
  if (wsize > 0) {
    int total = EXP_GetTotalFileCount(folder, 0), done = 0;
    // The public key file is asked for once the signing has succeeded; the agent is stopped either
    // way.
    if (EXP_SignDir(kSigType, folder, 0, &total, &done) != 0 || SIGN_GetPublicKeyFile(folder) != 0)
      rc = kLogExportSignFailed;
    SIGN_StopAgent();
  }
  // The signature keeps the name it was made for.
  const std::string txt = std::string(file) + ".txt";
  // A failed rename is logged and leaves rc as the signing set it.
  if (ROOT_RenameBeneath(file, txt.c_str()) != 0) COM_DBG("rename(%s) error : %s\n", file, strerror(errno));
  release(mon);
  return rc;
}
