/*
 * Burns the unit's exported public key and its signature to a disc, mounts the disc again and lets
 * gpg check the pair. A scan fills the tables of drives and discs under one index; burn and verify
 * take that index and read the tables, so a scan has to come first. Burn picks a command line by
 * disc family and state and leaves the folder number it wrote in g_sessions, where verify looks
 * for it. The full test chains the three steps and keeps one result code per drive.
 */
#include "menu/test_disc.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <scsi/scsi.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/shell_runner.h"
#include "export/export_sign.h"
#include "export/scsi_query.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

constexpr const char* kGpg = "/bin/gpg";
// The unit's key ring; gpg is told it by option, as the environment is the
// whole process's.
constexpr const char* kKeyRing = "/mtd1/.gnupg";
constexpr const char* kRecorder = "/recorder";
constexpr uint64_t kAppendRoom = 104857600;  // a DVD-RW with less starts over
constexpr int kMountTries = 3;

constexpr tMenuDiscOps kDiscOps = {disc_info_query};
// Calls go through this table so that a replacement can answer instead; the reset copies the
// constant set back.
tMenuDiscOps g_disc_ops = kDiscOps;
constexpr tMenuSignOps kSignOps = {SIGN_GPGSignFile};
tMenuSignOps g_sign_ops = kSignOps;

// The drives of the last scan and their discs.
tTestDiscDev g_drives[kTestDiscMax];
tDiscStat g_discs[kTestDiscMax];
int g_sessions[kTestDiscMax];  // the folder each drive's last burn wrote

bool is_cd(const tDiscStat& d) { return d.family == 1; }
// The test burns CDs and DVD+R/+RW; DVD-R/-RW (family 3) and the rest are refused.
bool is_dvd(const tDiscStat& d) { return d.family == 4; }

// The eth0 MAC as 12 upper-case hex digits; 0 or -1.
int mac_name(char* out) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("Open socket to get MAC error(%d):%s.\n", errno, strerror(errno));
    return -1;
  }
  struct ifreq ifr = {};
  snprintf(ifr.ifr_name, IFNAMSIZ, "%s", "eth0");
  const int rc = ioctl(fd, SIOCGIFHWADDR, &ifr);
  close(fd);
  if (rc < 0) return -1;
  const auto* m = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
  // Twelve digits and the NUL make 13 bytes, which out must hold.
  snprintf(out, 13, "%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX", m[0], m[1], m[2], m[3], m[4], m[5]);
  return 0;
}

// Burn and verify both start from the same MAC name; verify puts these base names behind the mount
// point and the folder number.
void file_names(const char* mac, char* key, char* sig) {
  snprintf(key, 64, "/var/%12s.gpg", mac);
  snprintf(sig, 64, "/tmp/%12s.sig", mac);
}

// The export comes first because the signature is made over the exported file. --yes lets gpg
// replace a key file left by an earlier run.
int prepare_files(const char* key, const char* sig) {
  if (syscall_inhibitfd("%s --homedir %s --yes --export --output %s", kGpg, kKeyRing, key) != 0) {
    COM_DBG("Unable to export public key.\n");
    return -1;
  }
  const int rc = g_sign_ops.SIGN_GPGSignFile(key, sig);
  // Comes before the result is looked at, so the agent is stopped after a failed signing too.
  SIGN_StopAgent();
  if (rc != 0) {
    COM_DBG("Sign on %s failed.\n", key);
    return -1;
  }
  return 0;
}

// The burn line for the disc in the drive; -code when the disc takes none.
int burn_line(const tTestDiscDev& dv, const tDiscStat& d, const char* key, const char* sig, char* out, size_t cap) {
  // The count of sessions already on the disc names the new folder: with two sessions there, the
  // files go to /2.
  const int n = d.sessions;
  // The tools take dev=host,target,LUN while addr packs host, LUN, target: 0x02000001 gives h 2, l
  // 0, i 1 and so dev=2,1,0.
  const int h = static_cast<int>(dv.addr >> 24 & 0xFF), l = static_cast<int>(dv.addr >> 8 & 0xFF),
            i = static_cast<int>(dv.addr & 0xFF);
  if (is_cd(d)) {
    if (d.status == 2) {
      COM_DBG("Complete disk, Need format if ReWritable.\n");
      return kDiscCompMedia;
    }
    // Status 1 is a disc that can take a further session. mkisofs then needs the old session (-M)
    // and both track addresses (-C) to merge the earlier tree into the new one; otherwise a first
    // session is written without them.
    if (d.status == 1)
      snprintf(out, cap,
               "/usr/bin/mkisofs -iso-level 2 -M %d,%d,%d -C %d,%d -J -R -r -relaxed-filenames  -graft-points "
               "/%d/=%s /%d/=%s | /usr/bin/cdrecord gracetime=2 -eject -multi -data -waiti -v speed=40 "
               "driveropts=burnfree dev=%d,%d,%d -",
               h, i, l, d.last_start, d.next_leadin, n, key, n, sig, h, i, l);
    else
      snprintf(out, cap,
               "/usr/bin/mkisofs -iso-level 2 -J -R -r -relaxed-filenames -graft-points /%d/=%s /%d/=%s | "
               "/usr/bin/cdrecord gracetime=2 -multi -data -v speed=40 driveropts=burnfree -eject dev=%d,%d,%d -",
               n, key, n, sig, h, i, l);
    return 0;
  }
  // A used recordable disc (kind 2) can only be appended to. A used rewritable one is appended to
  // while more than 100 MiB is free; with 50 MiB left it goes to -Z, which starts the disc afresh.
  // A blank disc, status 0, takes -Z as well.
  const bool append = d.status != 0 && (d.kind == 2 || dv.avail > kAppendRoom);
  if (append)
    snprintf(out, cap, "/usr/bin/growisofs -use-the-force-luke=4gms -M %s  -iso-level 2 -R -J -graft-points /%d/=%s  /%d/=%s",
             dv.dev, n, key, n, sig);
  else if (d.status != 0)
    snprintf(out, cap, "/usr/bin/growisofs -Z %s  -iso-level 2 -R -J -graft-points /%d/=%s  /%d/=%s", dv.dev, n, key, n, sig);
  else
    snprintf(out, cap, "/usr/bin/growisofs -Z %s  -iso-level 2 -R -J -graft-points /%d/=%s /%d/=%s", dv.dev, n, key, n, sig);
  return 0;
}

}  // namespace

tMenuDiscOps* MENU_DiscOps() { return &g_disc_ops; }
void MENU_ResetDiscOps() { g_disc_ops = kDiscOps; }
tMenuSignOps* MENU_SignOps() { return &g_sign_ops; }
void MENU_ResetSignOps() { g_sign_ops = kSignOps; }

const char* TestDiscResultText(int code) {
  static const char* const kWords[] = {"OK",        "GEN. ERR!",    "TYPE ERR!",     "ROM MEDIA!", "COMP. MEDIA!",
                                       "BURN FAIL!", "MOUNT FAIL!", "VERIFY FAIL!", "NO Disc!"};
  // The words stand in the order of the negated codes, so -3 picks kWords[3], "ROM MEDIA!". A new
  // code needs its word at the matching place and a wider range here.
  return code <= 0 && code >= -8 ? kWords[-code] : "GEN. ERR!";
}

int test_program_scan_discs(tTestDiscDev* tab, int* count) {
  *count = 0;
  // A drive that fails a query is skipped without leaving a gap, so an index in the tables need
  // not equal the number in the device name. The table passed in must have room for kTestDiscMax
  // entries.
  for (int k = 0; k < kTestDiscMax; ++k) {
    char dev[16], sg[256] = {}, model[24] = {};
    snprintf(dev, sizeof dev, "/dev/scd%d", k);
    if (sd_to_sg(sg, dev) != 0 || scsi_inq(sg, model, nullptr) != 0) continue;
    const int fd = hal_open(sg, O_RDWR | O_NONBLOCK);
    int idlun[2] = {};
    const bool addressed = fd >= 0 && hal_ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun) == 0;
    if (fd >= 0) hal_close(fd);
    if (!addressed) {
      COM_DBG("get LUDIN ioctl on %s failed", sg);
      continue;
    }
    tTestDiscDev& d = tab[*count];
    tDiscStat& disc = g_discs[*count];
    memset(&d, 0, sizeof d);
    memset(&disc, 0, sizeof disc);
    snprintf(d.model, sizeof d.model, "%s", model);
    snprintf(d.dev, sizeof d.dev, "%s", dev);
    // The mask clears bits 16-23: 0x02010003 becomes 0x02000003.
    d.addr = static_cast<uint32_t>(idlun[0]) & 0xFF00FFFFu;  // the channel is not part of the address
    d.kind = 2;
    if (g_disc_ops.disc_info_query(sg, &disc) != 0) {
      // A drive without a readable disc keeps its entry, so the test can report it as empty.
      d.flags |= kTestDiscNoDisc;
    } else {
      if (disc.kind == 3) d.flags |= kTestDiscRewritable;
      // Capacities are multiplied by 1024 to give bytes: 1000 less 400 used gives 614400. A used
      // figure at or above the capacity gives 0 instead of a wrapped difference.
      d.avail = disc.capacity > disc.used_capacity ? (disc.capacity - disc.used_capacity) * 1024 : 0;
    }
    COM_DBG("model name = %s.\n", d.model);
    // Burn and verify are given just an index, so they work from this copy and not from the
    // caller's table.
    g_drives[*count] = d;
    ++*count;
  }
  COM_DBG("*pamount = %d.\n", *count);
  return 0;
}

int test_program_burn_disc(int idx) {
  if (idx < 0 || idx > 3) {
    COM_DBG("device list index is not valid.\n");
    return kDiscGenErr;
  }
  const tDiscStat& d = g_discs[idx];
  if (!is_cd(d) && !is_dvd(d)) {
    COM_DBG("The media is not of support currently.\n");
    return kDiscTypeErr;
  }
  if (d.kind != 2 && d.kind != 3) {
    COM_DBG("The media is not Recordable/ReWritable.\n");
    return kDiscRomMedia;
  }
  // A complete disc is refused before anything runs.
  if ((d.kind == 2 || is_cd(d)) && d.status == 2) {
    // A complete rewritable DVD is not stopped here, since burn_line can still write to it.
    COM_DBG("Unable to append more data on complete recorable media.\n");
    return kDiscCompMedia;
  }
  char mac[16] = {}, key[64], sig[64];
  if (mac_name(mac) != 0) return kDiscGenErr;
  file_names(mac, key, sig);
  if (prepare_files(key, sig) != 0) return kDiscGenErr;
  char line[1024];
  if (const int rc = burn_line(g_drives[idx], d, key, sig, line, sizeof line); rc != 0) return rc;
  COM_DBG("system_buf(for burning) = %s.\n", line);
  // Passed as an argument and not as the format, so a percent sign in the line would stay text.
  if (syscall_inhibitfd("%s", line) != 0) {
    COM_DBG("Burning Process Failed.\n");
    return kDiscBurnFail;
  }
  // Still the count from before the burn, as the disc has not been scanned again; that is the
  // folder just written. A failed burn leaves the old value.
  g_sessions[idx] = d.sessions;
  // The CD command lines end with the disc ejected, so the tray is drawn in again before verify
  // mounts it. The result is not used.
  if (is_cd(d)) {
    const uint32_t a = g_drives[idx].addr;
    snprintf(line, sizeof line, "/usr/bin/cdrecord -load dev=%d,%d,%d", static_cast<int>(a >> 24 & 0xFF),
             static_cast<int>(a & 0xFF), static_cast<int>(a >> 8 & 0xFF));
    COM_DBG("system_buf(for loading) = %s.\n", line);
    syscall_inhibitfd("%s", line);
  }
  return kDiscOk;
}

int test_program_verify_disc(int idx) {
  if (idx < 0 || idx > 3) return kDiscGenErr;
  if (ROOT_Mkdir(kRecorder, 0755) != 0 && errno != EEXIST) {
    COM_DBG("mkdir for recorder error(%d):%s.\n", errno, strerror(errno));
    return kDiscGenErr;
  }
  char mac[16] = {};
  if (mac_name(mac) != 0) return kDiscGenErr;
  bool mounted = false;
  // Stops at the first mount that succeeds and gives up after kMountTries.
  for (int t = 0; t < kMountTries && !mounted; ++t) {
    mounted = hal_mount(g_drives[idx].dev, kRecorder, "iso9660", MS_RDONLY | kHalForeignMount, nullptr) == 0;
    if (mounted) break;
    if (errno == EBUSY)
      COM_DBG("DEVICE is BUSY.\n");
    else
      COM_DBG("mount %s on %s errno(%d):%s.\n", g_drives[idx].dev, kRecorder, errno, strerror(errno));
  }
  if (!mounted) {
    COM_DBG("Mount Fail.\n");
    return kDiscMountFail;
  }
  char key[96], sig[96];
  snprintf(key, sizeof key, "%s/%d/%12s.gpg", kRecorder, g_sessions[idx], mac);
  snprintf(sig, sizeof sig, "%s/%d/%12s.sig", kRecorder, g_sessions[idx], mac);
  // gpg takes the detached signature first, then the file it signs.
  const int rc = syscall_inhibitfd("%s --homedir %s --verify %s %s", kGpg, kKeyRing, sig, key);
  // Unmounted before the result is judged, so a failed check does not leave the mount point
  // occupied for the next drive.
  hal_umount(kRecorder);
  if (rc != 0) {
    COM_DBG("Verification Failed.\n");
    return kDiscVerifyFail;
  }
  COM_DBG("Verification Succeeded.\n");
  return kDiscOk;
}

int test_program_test_disc(tTestDiscDev* tab, int max, int* count, int* results) {
  // The key ring is found by option; HOME is only checked.
  if (!getenv("HOME")) {
    COM_DBG("Unable to set environmane veraible.\n");
    return -1;
  }
  int found = 0;
  // The scan is not told max; max limits how many of the drives found are tested and reported.
  test_program_scan_discs(tab, &found);
  *count = found < max ? found : max;
  for (int i = 0; i < *count; ++i) {
    COM_DBG("i == %d.\n", i);
    if (tab[i].flags & kTestDiscNoDisc) {
      results[i] = kDiscNoDisc;
      continue;
    }
    // The index fits both the caller's table and the internal ones because the scan above filled
    // them together.
    results[i] = test_program_burn_disc(i);
    if (results[i] != kDiscOk) continue;
    CLK_SleepMs(1000);
    results[i] = test_program_verify_disc(i);
  }
  // 0 means the run took place, even with failed drives or none; the outcome of each drive is in
  // results.
  return 0;
}
