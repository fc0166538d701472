/*
 * Builds the watcher's table of kernel-message rules. DVR_BuildKmsgRules gathers pointers to the
 * constant rules in brand order, and DVR_FillKmsgRules copies them into the configuration and ties
 * each entry to one of two static flag words.
 */
#include "core/startup_kmsg.h"

#include <cstdio>
#include <cstring>

#include "core/disk_alarm.h"
#include "core/usb_err.h"
#include "disk/kmsg.h"

namespace {

// Both live as long as the program: the watcher writes through them.
int32_t g_nfs_flag = 0;
int32_t g_io_flag = 0;

constexpr tKmsgRule kUsbRules[] = {
    {"Buffer I/O error on device sd", nullptr, DVR_USB_IOErr, 0},
    {"I/O error, dev sd", nullptr, DVR_USB_IOErr, 0},
};
constexpr tKmsgRule kRules[] = {
    {"kernel BUG", KMSG_ExcludeVk16, DVR_IOErr, 0},
    {"I/O error", KMSG_ExtraCheck, DVR_IOErr, 0},
    {"Write Cache FAILED Flushing", KMSG_ExtraCheck, DVR_IOErr, 0},
    {"EXT2-fs error", KMSG_ExtraCheck, DVR_IOErr, 0},
    {"EXT3-fs error", KMSG_ExtraCheck, DVR_IOErr, 0},
    {"nfs: server", KMSG_NFSTimeoutCheck, DVR_IOErr, 1},
};
constexpr tKmsgRule kSenseRule = {"Raw sense data:0x70 0x00 0x0b", nullptr, DVR_IOErr, 1};

}  // namespace

int32_t* DVR_KmsgNfsFlag() { return &g_nfs_flag; }
int32_t* DVR_KmsgIoFlag() { return &g_io_flag; }

// Brand 230 gets 2 + 6 + 1 = 9 rules, brand 6 gets 7, others 6; the USB rules come first, as their
// patterns also contain the general "I/O error".
int DVR_BuildKmsgRules(tKMSGCfg* cfg, uint32_t brand) {
  const tKmsgRule* list[kKMSGEntries];
  int n = 0;
  if (brand == 230)
    for (const tKmsgRule& r : kUsbRules) list[n++] = &r;
  for (const tKmsgRule& r : kRules) list[n++] = &r;
  if (brand == 6 || brand == 230) list[n++] = &kSenseRule;
  return DVR_FillKmsgRules(cfg, list, n);
}

int DVR_FillKmsgRules(tKMSGCfg* cfg, const tKmsgRule* const* list, int n) {
  // Refused before cfg is touched.
  if (n > kKMSGEntries) {
    printf("[%s() %d] ERROR! Too many KMSG entries (%d)! limit is %d only\n", __func__, __LINE__, n,
           kKMSGEntries);
    return -1;
  }
  cfg->daemonOn = 1;
  // Cleared in full first, so the entries past n stay empty.
  for (tKMSGEntry& e : cfg->rule) e = tKMSGEntry{};
  for (int i = 0; i < n; ++i) {
    tKMSGEntry& e = cfg->rule[i];
    snprintf(e.pattern, sizeof e.pattern, "%s", list[i]->pattern);
    // Measured on the copy, so the length stays right if snprintf shortened the pattern.
    e.patternLen = static_cast<int32_t>(strlen(e.pattern));
    e.countdown = 1;
    e.period = 1;
    e.value = -1;
    e.runCount = 0;
    e.runWrap = 30;
    e.active = 0;
    e.pFlag = list[i]->flag ? &g_nfs_flag : &g_io_flag;
    e.handler = list[i]->handler;
    e.preCheck = list[i]->pre;
  }
  return n;
}
