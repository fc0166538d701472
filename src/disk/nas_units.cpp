// Acting on units: finding them, mounting their storages over NFS,
// formatting, the identity file and the size texts of the menus.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/http_client.h"
#include "common/mnt_info.h"
#include "common/net_info.h"
#include "common/url_text.h"
#include "disk/disk_mount.h"
#include "disk/nas.h"
#include "disk/nas_log.h"
#include "disk/nas_ops.h"
#include "hal/root_path.h"

namespace {

constexpr int kFormatWaitSeconds = 10;
constexpr int kStatusPolls = 5;

bool is_formating(const char* s) { return strcmp(s, "Formating") == 0; }


// The request text as it goes out, formatted here so the URL builder takes
// it unchanged.
std::string set_request(const char* md, const char* key) {
  // The key comes from the unit's reply and may hold characters such as '&' that would otherwise
  // split the query.
  return std::string("info.set?MDNAME=") + md + "&MDKEY=" + COM_QueryEscape(key);
}

// Polls a storage's status once a second until it reads "Formating" (1) or
// more than 10 s have passed since start (0).
int wait_for_format(const UnitInfo* unit, tNASMDCache* cache, int storage, time_t start) {
  char last[16] = "";
  for (;;) {
    tNASMDCache local{};
    tNASMDCache* c = cache ? cache : &local;
    // Marking the cache stale makes NAS_Getmd ask the unit on each round; a status up to 60 s old
    // would hide the change.
    c->stale = 1;
    time_t now = CLK_Time(nullptr);
    printf("%s, %d:%ld - %ld = %ld [status:%s][%d]\n", __FILE__, __LINE__, static_cast<long>(now),
           static_cast<long>(start), static_cast<long>(now - start), last, 1);
    char status[16] = {};
    NAS_Getmd(unit, storage, c, NAS_BIT(NAS_KEY_MDSTATUS), "%s", status);
    if (!cache) NAS_Free_All_MD(local.md);
    snprintf(last, sizeof last, "%s", status);
    // The pause comes before the tests, so even an immediate success takes a second.
    CLK_SleepMs(1000);
    if (is_formating(status)) return 1;
    if (CLK_Time(nullptr) - start > kFormatWaitSeconds) return 0;
  }
}

// The reply is thrown away: whether the request worked shows only in the status polled afterwards.
void get_plain(const UnitInfo* unit, const std::string& req) {
  char* url = NAS_Make_URL(unit, req.c_str(), nullptr);
  if (!url) return;
  char* reply = nullptr;
  COM_GetHttpContent(url, &reply, nullptr);
  free(reply);
  free(url);
}

}  // namespace

// Returns the number of units found and hands the list to the caller to free; on 0 the list is
// null.
int NAS_Search_All_NAS(const char* iface, UnitInfo** units) {
  if (!units) return 0;
  *units = nullptr;
  if (!iface) iface = "eth1";
  char ip[32] = {}, mask[32] = {};
  if (COM_GetNetInfo(NETINFO_IP, iface, ip) != 0 || COM_GetNetInfo(NETINFO_NETMASK, iface, mask) != 0) {
    NAS_LOG("no address on %s, no NAS to search\n", iface);
    return 0;
  }
  std::string text = std::string(ip) + "/" + mask;
  uint32_t addr = 0, netmask = 0;
  if (COM_ConvertNetworkAddr(text.c_str(), &addr, &netmask) != 0) return 0;
  // The address and mask are combined into the network number, so the search covers the
  // interface's own network.
  int n = NAS_Ops()->DM_GetAllUnit(iface, units, "NAS", addr & netmask);
  if (n <= 0) {
    free(*units);
    *units = nullptr;
    return 0;
  }
  return n;
}

// Returns 1 if mounted, 0 if not and -1 if the mount table cannot be read. A null mount_point
// accepts the source mounted anywhere.
int NAS_Is_Mounted(const char* source, const char* mount_point) {
  if (!source) {
    printf("%s:%d device_name points to NULL\n", __FILE__, __LINE__);
    return -1;
  }
  int found = 0;
  const bool read = MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& w) {
    if (w.size() < 2 || strcmp(w[0], source) != 0) return false;
    if (!mount_point || strcmp(w[1], mount_point) == 0) found = 1;
    return found != 0;
  });
  if (!read) {
    printf("%s:%d fopen error(%d):%s\n", __FILE__, __LINE__, errno, strerror(errno));
    return -1;
  }
  return found;
}

// Returns 0 on success and 1 on failure. The mount call's own result is not used: the mount table,
// read again afterwards, decides.
int NAS_Mount(const char* mount_point, const char* source) {
  if (!mount_point || !source) return 1;
  if (NAS_Is_Mounted(source, mount_point) == 1) {
    NAS_LOG_NOFUNC("[%s] already mount on [%s]\n", source, mount_point);
    return 0;
  }
  Dev_MountNfs(source, mount_point);
  return NAS_Is_Mounted(source, mount_point) == 1 ? 0 : 1;
}

// A failed unmount is reported and the loop goes on; the rows stay in NAS_DB either way.
void NAS_Umount_All_NAS_DB() {
  for (int i = 0; i < NAS_DB.count; ++i)
    if (Dev_uMount(NAS_DB.paths[i].mpt) != 0)
      printf("[%s() %d] ERROR UMOUNT NAS[%s][%s]\n", __func__, __LINE__, NAS_DB.paths[i].mpt, NAS_DB.paths[i].src);
}

// Returns 1 once the unit reports that formatting has begun, not that it has ended, and 0 if there
// is no key or the wait runs out.
int NAS_Format(const UnitInfo* unit, tNASMDCache* cache, int storage) {
  if (!unit || storage < 0 || storage >= kNASStorages) return 0;
  if (cache) cache->stale = 1;
  char key[32] = {};
  if (NAS_Getmd(unit, storage, cache, NAS_BIT(NAS_KEY_MDKEY), "%s", key) == 0 || !key[0]) return 0;
  NAS_LOG("KEY = [***]\n");
  char md[8];
  snprintf(md, sizeof md, "md%d", storage);
  // q.uri points into this string, so it must live until NAS_Query returns. q.args stays null,
  // which keeps the key's '%' escapes as they are.
  std::string req = set_request(md, key);
  tNASQuery q{};
  q.unit = unit;
  q.uri = req.c_str();
  NAS_Query(&q);
  NAS_Free_All_MD(q.md);
  return wait_for_format(unit, cache, storage, CLK_Time(nullptr));
}

// Unmounts the unit's mounted storages before asking it to format. The key of storage 0 serves for
// the whole unit.
int NAS_Format_All_MD(const UnitInfo* unit) {
  if (!unit) return 0;
  for (int i = 0; i < kNASStorages; ++i) {
    char src[256] = {}, mp[256] = {};
    if (NAS_Get_MD_Mount_Src(unit, i, src, nullptr) <= 0) continue;
    if (NAS_Ops()->get_mount_point_by_dev(src, mp, nullptr) != 1) continue;
    NAS_LOG("umounting storage %d\n", i);
    CLK_SleepMs(1000);
    Dev_uMount(mp);
    CLK_SleepMs(1000);
  }
  char key[32] = {};
  if (NAS_Getmd(unit, 0, nullptr, NAS_BIT(NAS_KEY_MDKEY), "%s", key) == 0 || !key[0]) return 0;
  NAS_LOG("KEY = [***]\n");
  get_plain(unit, set_request("md-1", key));
  // If no formatting shows within the wait, the second request follows, so a failing call lasts
  // for two full waits.
  if (wait_for_format(unit, nullptr, 0, CLK_Time(nullptr))) return 1;
  // Units that do not know the whole-unit form take md0's.
  get_plain(unit, set_request("md0", key));
  return wait_for_format(unit, nullptr, 0, CLK_Time(nullptr));
}

// Units with a storage that is not ready, or with none, are passed over. The result is that of the
// last unit tried, or 0 if none was.
int NAS_Format_All_NAS_DB() {
  NAS_Ops()->DVR_HdStopSequence(1, 0);
  NAS_LOG("total NAS=%d[%p]\n", NAS_DB.count, static_cast<void*>(NAS_DB.units));
  int r = 0;
  for (int i = 0; i < NAS_DB.count; ++i)
    if (NAS_ALL_MD_IS_Ready(&NAS_DB.units[i]) == 0) r = NAS_Format_All_MD(&NAS_DB.units[i]);
  return r;
}

// Returns the percentage while formatting, 200 when the unit is past it and 300 when five polls
// settle nothing. "Formating" with "45" gives 45; "Active" with "Not available" gives 200;
// "Running" or "Stopped" polls on to 300.
int NAS_GetFormatStatus(const UnitInfo* unit, tNASMDCache* cache, int storage) {
  char last[16] = "", pct[16] = {};
  int result = 300;
  static const char* const kWords[] = {"Formating", "Active", "Running", "Stopped", "Resyncing", "Recovering"};
  for (int left = kStatusPolls - 1; left >= 0; --left) {
    tNASMDCache local{};
    tNASMDCache* c = cache ? cache : &local;
    c->stale = 1;  // each poll asks the unit
    char status[16] = {};
    pct[0] = '\0';
    NAS_Getmd(unit, storage, c, NAS_BIT(NAS_KEY_MDSTATUS) | NAS_BIT(NAS_KEY_MDSTATUSPERCENT), "%s %s", status, pct);
    if (!cache) NAS_Free_All_MD(local.md);
    NAS_LOG("mdstatus=%s, mdstatuspercentage=%s, retry = %d\n", status, pct, left);
    // Only known words replace the remembered one, so an empty or strange answer keeps the last
    // status understood.
    for (const char* w : kWords)
      if (strcmp(status, w) == 0) snprintf(last, sizeof last, "%s", w);
    CLK_SleepMs(1000);
    bool done = false;
    if (strcmp(last, "Resyncing") == 0 || strcmp(last, "Recovering") == 0 ||
        (strcmp(last, "Active") == 0 && strcmp(pct, "Not available") == 0)) {
      result = 200;
      done = true;
    } else if (is_formating(last)) {
      errno = 0;
      long long v = strtoll(pct, nullptr, 10);
      // 300 is the mark for undecided, so a unit reporting that number is polled again.
      if (errno != ERANGE && v != 300) {
        result = static_cast<int>(static_cast<uint32_t>(v));
        done = true;
      }
    }
    if (done) break;
    result = 300;
  }
  NAS_LOG("PERCENTAGE[%s] = %d\n", pct, result);
  return result;
}

// Writes the unit's name without a terminating zero. An empty name counts as failure, though the
// file has been emptied by then.
int NAS_SaveID(const char* folder, const UnitInfo* unit) {
  if (!folder || !unit) return -1;
  std::string path = std::string(folder) + "/ID";
  // The share is the unit's: a link planted as "ID" must not redirect the write.
  int fd = ROOT_Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    NAS_LOG("open(%s) error : %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  size_t len = strnlen(unit->name, sizeof unit->name);
  ssize_t n = write(fd, unit->name, len);
  // Over NFS a write error may show only at close, so its result counts too.
  int rc = close(fd);
  return n == static_cast<ssize_t>(len) && len > 0 && rc == 0 ? 0 : -1;
}

// The out buffer must hold 32 bytes; a unit index outside 0 to 5 leaves it empty. Target 5 does
// not mean PB but picks the unit by size, taking value as bytes and ignoring from.
void NAS_Convert_Storage_Size_Unit(uint64_t value, int from, int to, char* out) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  if (!out) return;
  out[0] = '\0';
  if (from < 0 || from > 5 || to < 0 || to > 5) return;
  float v = static_cast<float>(value);
  if (to == 5) {
    uint64_t div = 1;
    int unit = 0;
    // Divides by 1000 as long as something is left: 1234567 stops at 1000000 and prints "1.23 MB".
    // TB is the last step, so 5000000000000000 prints "5000.00 TB".
    for (int k = 1; k <= 4; ++k) {
      uint64_t d = div * 1000;
      if (value / d == 0) break;
      div = d;
      unit = k;
    }
    float q = v / static_cast<float>(div);
    NAS_LOG("%llu/%llu = %4.2f\n", static_cast<unsigned long long>(value), static_cast<unsigned long long>(div),
            static_cast<double>(q));
    if (value < 1000)
      snprintf(out, 32, "%4.2f  %s", static_cast<double>(v), kUnits[0]);
    else
      snprintf(out, 32, "%4.2f %s", static_cast<double>(q), kUnits[unit]);
    return;
  }
  int diff = to - from;
  float f = 1.0f;
  for (int i = 0; i < (diff < 0 ? -diff : diff); ++i) f *= 1000.0f;
  float q = diff >= 0 ? v / f : v * f;  // to a smaller unit: multiplied
  // Going to a smaller unit makes diff negative, which takes the ten-wide form too. 2500000 KB to
  // GB has diff 2 and prints 2.50 padded to ten places.
  const char* form = diff <= 2 ? "%10.2f %s" : diff == 3 ? "%4.2f %s" : "%1.2f %s";
  snprintf(out, 32, form, static_cast<double>(q), kUnits[to]);
}

void NAS_PrintVersion() {
  printf("$Id: nas_protocol.cpp NAS protocol client $\n");
  printf("$Id: nas_check.cpp NAS check thread $\n");
}
