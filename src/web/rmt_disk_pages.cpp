// The disk, NAS and IP-camera status pages: each disk with its size and
// temperature, each NAS unit on the second port with its capacity and whether
// its first storage is mounted here, and each IP camera's stream figures.
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/disk_space.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "disk/drive_id.h"
#include "disk/nas.h"
#include "disk/smart.h"
#include "hal/hal.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_stats.h"
#include "store/disk_discovery.h"
#include "store/mount_table.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_status_pages.h"

namespace {

// Room in the table that system_hd_list fills; the count is cut to it before the rows are walked.
constexpr int kDiskRows = 32;
constexpr int kNasUnits = 12;  // the page's room

}  // namespace

void getStatusHDD(MaRequest* rq, const char*, const char*, const char*) {
  // If either table cannot be had, its count stays 0 and the page is still sent: without rows it
  // reports 0 disks. The frees at the end accept null.
  auto* mt = static_cast<hd_mt_entry*>(calloc(kMtRows, sizeof(hd_mt_entry)));
  auto* rows = static_cast<dev_list_entry*>(calloc(kDiskRows, sizeof(dev_list_entry)));
  int mt_count = 0, count = 0;
  uint32_t mt_flag = 0;
  if (mt) get_hd_mt_list(mt, &mt_count, &mt_flag);
  if (rows) system_hd_list(rows, &count);
  if (count < 0) count = 0;
  if (count > kDiskRows) count = kDiskRows;
  maWriteFmt(rq, "<HTML><TITLE>Harddisk Status - %d disk(s) found</TITLE><BODY>\r\n", count);
  for (int i = 0; i < count; ++i) {
    const dev_list_entry& d = rows[i];
    const char* kind = d.kind == 'I' ? "Internal" : "External";
    char label[32];
    // The model is cut to 24 characters, which also bounds the read if the field has no
    // terminator.
    snprintf(label, sizeof label, "%.24s", d.model);
    int64_t temp = 0;
    bool have_temp = false;
    // Internal disks are asked for their SMART data first. A failed allocation or query leaves
    // have_temp false, and a mounted disk then gets a second try further down.
    if (d.kind == 'I') {
      auto* id = static_cast<AtaIdentify*>(calloc(1, sizeof(AtaIdentify)));
      auto* smart = static_cast<SmartValues*>(calloc(1, sizeof(SmartValues)));
      if (id && smart && SMART_GetDiskInfo(d.device_name, id, smart) == 1)
        have_temp = SMART_GetTemperature(smart, &temp) == 0;
      free(id);
      free(smart);
    }
    if (d.mounted == 'N') {
      // The data partition: the device itself when it already names one.
      char part[1100];
      // The length is bounded by the field, so a name that fills it without a terminator is still
      // read correctly. "/dev/sda" becomes "/dev/sda1", while "/dev/sda1" already ends in a digit
      // and stays as it is.
      const size_t n = strnlen(d.device_name, sizeof d.device_name);
      snprintf(part, sizeof part, "%.*s%s", static_cast<int>(n), d.device_name,
               n && isdigit(static_cast<unsigned char>(d.device_name[n - 1])) ? "" : "1");
      const int fd = hal_open(part, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        COM_DBG("open %s: %s\n", part, strerror(errno));
        // A partition that cannot be opened gets no row, but numbering follows the list position:
        // if the second of three disks fails here, the page shows HDD1 and HDD3.
        continue;
      }
      uint64_t bytes = 0;
      // BLKGETSIZE64 gives the size in bytes, and the shift by 30 below turns it into units of
      // 2^30. A partition of 1000204886016 bytes shows as 931GB. A temperature that was not read
      // is printed as 0 in this row.
      const int rc = hal_ioctl(fd, BLKGETSIZE64, &bytes);
      hal_close(fd);
      if (rc != 0)
        maWriteFmt(rq, "<p>HDD%d=[%s, %s, %s]</p>\r\n", i + 1, label, kind, "NonMount");
      else
        maWriteFmt(rq, "<p>HDD%d=[%s, %s, %dGB, %s, %lld]</p>\r\n", i + 1, label, kind, static_cast<int>(bytes >> 30),
                   "NonActive", static_cast<long long>(have_temp ? temp : 0));
      continue;
    }
    disk_space_info info{};
    // The index is tested before mt is touched. This also covers a failed allocation of mt,
    // because mt_count is then still 0.
    if (i >= mt_count || harddisk_info(mt[i].mount_point, &info) != 0) {
      maWriteFmt(rq, "<p>HDD%d=[%s, %s, %s]</p>\r\n", i + 1, label, kind, "NonMount");
      continue;
    }
    // The fallback reads attribute 194, the usual SMART temperature, by device name. It serves
    // external disks, which skipped the query above, and internal ones whose first reading failed.
    // If it fails too, the row says N/A.
    if (!have_temp) {
      SmartValuePair pair{194, 0};
      have_temp = Dev_GetSmartValue(d.device_name, &pair) == 0;
      temp = pair.value;
    }
    if (have_temp)
      maWriteFmt(rq, "<p>HDD%d=[%s, %s, %dGB, %s, %lld]</p>\r\n", i + 1, label, kind,
                 static_cast<int>(info.total_size >> 30), "Active", static_cast<long long>(temp));
    else
      maWriteFmt(rq, "<p>HDD%d=[%s, %s, %dGB, %s, %s]</p>\r\n", i + 1, label, kind,
                 static_cast<int>(info.total_size >> 30), "Active", "N/A");
  }
  maWriteStr(rq, kRmtPageEnd);
  free(rows);
  free(mt);
}

void getStatusHDD_RB510(MaRequest* rq, const char*, const char*, const char*) {
  UnitInfo* units = nullptr;
  int n = 0;
  // The search runs only when the second port is present. Otherwise n stays 0 and units null, so
  // the page says there is no unit and the final free does nothing.
  if (gRMT.sd && gRMT.sd->eth1_present) n = NAS_Search_All_NAS("eth1", &units);
  if (n < 0) n = 0;
  maWriteStr(rq, "<HTML><TITLE>RB510 Status</TITLE><BODY>\r\n");
  if (n == 0) maWriteStr(rq, "<p>NO NAS Device<</p>\n");
  if (n > kNasUnits) {
    COM_DBG("%d NAS units left out of the page\n", n - kNasUnits);
    n = kNasUnits;
  }
  for (int i = 0; i < n && units; ++i) {
    const UnitInfo& u = units[i];
    unsigned long long cap = 0, free_bytes = 0;
    char status[256] = "";
    const char* state = "";
    // One cache serves all queries about this unit and is released once, after the last of them.
    // It must be fresh for each unit, or one unit's data could answer for another.
    tNASMDCache cache{};
    // All three values of storage 0 must be read. With fewer, partly filled figures are reset and
    // the unit still gets a row, with 0GB and an empty state and status.
    if (NAS_Getmd(&u, 0, &cache, NAS_BIT(NAS_KEY_MDCAPACITYBYTE) | NAS_BIT(NAS_KEY_MDFREESPACEBYTE) |
                                      NAS_BIT(NAS_KEY_MDSTATUS),
                  "%llu %llu %s", &cap, &free_bytes, status) < 3) {
      cap = free_bytes = 0;
      status[0] = '\0';
    } else {
      char source[300] = "", mount_point[300] = "";
      uint32_t flag = 0;
      // Active needs two steps to succeed: finding the mount source of storage 0, then finding
      // that source in this system's mount table.
      state = NAS_Get_MD_Mount_Src(&u, 0, source, &cache) > 0 && get_mount_point_by_dev(source, mount_point, &flag) == 1
                  ? "Active"
                  : "NonActive";
      // Storages 1 to 3 add to the capacity when both of their figures can be read, and a missing
      // one adds nothing. The state and status in the row remain those of storage 0.
      for (int s = 1; s <= 3; ++s) {
        unsigned long long c = 0, f = 0;
        if (NAS_Getmd(&u, s, &cache, NAS_BIT(NAS_KEY_MDCAPACITYBYTE) | NAS_BIT(NAS_KEY_MDFREESPACEBYTE), "%llu %llu", &c,
                      &f) >= 2)
          cap += c, free_bytes += f;
      }
    }
    NAS_Free_All_MD(cache.md);
    maWriteFmt(rq, "<p>NAS%d=[%.32s, %dGB, %s, %.20s", i + 1, u.name, static_cast<int>(cap >> 30), state, status);
    maWriteStr(rq, "]</p>\r\n");
  }
  maWriteStr(rq, kRmtPageEnd);
  free(units);
}

void getIPCamStatus(MaRequest* rq, const char*, const char*, const char*) {
  static const char* const kMethods[] = {"RTP+RTSP", "RTP/RTSP", "RTP/RTSP/HTTP", "RTP/RTSP/HTTPS", "HTTP", "Multicast"};
  static const char* const kVariants[] = {"MPEG4", "MJPEG", "H264"};
  RTSP_ClientContext* clients = RTSP_GetClientBlock();
  const int total = gRMT.channels < 0 ? 0 : gRMT.channels;
  float total_rate = 0;
  // IP cameras follow the analog channels: with 16 analog inputs the first camera is index 16 and
  // is shown as ch17. The upper bounds keep the index within the running channels and the
  // configuration's records.
  for (int ch = DVR_GetAnalogChNum(); clients && ch < total && ch < kCfgChannels; ++ch) {
    RTSP_ClientContext& c = clients[ch];
    const auto* cam = reinterpret_cast<const tRTSPClientConfig*>(pCfg->raw + CFG_IpCamOff(ch));
    const uint32_t flags = cam->flags;
    const int model = IPCAM_Model(flags), method = IPCAM_Method(flags), variant = IPCAM_Variant(flags);
    for (int s = 0; s < 2; ++s) {
      const RTSP_StreamRecord& st = c.stream[s];
      const uint32_t frames = st.n_key + st.n_other + st.n_third;
      // Packets without a complete frame are enough for a row, which is why the picture size below
      // guards against zero frames. A stream whose width or height is still unknown is skipped.
      if ((!frames && !st.n_packets) || !st.view.width || !st.view.height) continue;
      const long since = static_cast<long>(CLK_Time(nullptr)) - static_cast<long>(st.start_time);
      // A stream that started within the current second is left out, of the bandwidth total as
      // well.
      if (since == 0) continue;
      float pps = 0, byte_rate = 0, loss = 0, packet_rate = 0;
      RTSP_StatGetAverage(&st.stat, &pps, &byte_rate, &loss, &packet_rate);
      // Model, method and variant codes beyond their tables print as empty text and do not index
      // past the end.
      maWriteFmt(rq, "<br>====<br> ch%02d - %s - [%.32s:%s] - %s - %s -<br>====<br>", ch + 1,
                 model < kRtspModelCodes ? kRtspModelTable[model].label : "", cam->host, c.path ? c.path : "",
                 method < 6 ? kMethods[method] : "", variant < 3 ? kVariants[variant] : "");
      maWriteFmt(rq, " [%d]  Resolution =<font color=\"#ff0000\"> %dx%d</font><br>", s, st.view.width, st.view.height);
      // The product is formed in 64 bits, since 100 times the lost count passes 32 bits above
      // 42949672. With 5 lost of 200 packets the result is 2, the fraction being cut; no packets
      // gives 0.
      const int loss_int = st.n_packets ? static_cast<int>(uint64_t{st.n_lost} * 100 / st.n_packets) : 0;
      maWriteFmt(rq, " [%d]  (I-frame, B+P-frame, Lost) = (%u, %u/%u, %u/%u(%.2f%%/%d%%))<br>", s, st.n_key,
                 st.n_other, st.n_third, st.n_lost, st.n_packets, loss, loss_int);
      maWriteFmt(rq, " [%d]  (Delta time, PPS, Restart, Pkg/sec) = (%ld,<font color=\"#ff0000\"> %.2f</font>, %d, %.2f)<br>",
                 s, since, pps, int{c.restart_count}, packet_rate);
      maWriteFmt(rq, " [%d]  (Pic Size, Bandwidth) = (%.2f,<font color=\"#ff0000\"> %.2f</font>) KByte<br>", s,
                 frames ? static_cast<double>(st.n_bytes) / frames : 0.0, byte_rate / 1000);
      const time_t last = st.last_recv;
      struct tm tmv{};
      // A zero time means no image has been recorded, so the line is left out and no 1970 date is
      // shown.
      if (last && localtime_r(&last, &tmv)) {
        char text[32];
        strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tmv);
        maWriteFmt(rq, " [%d]  Last Image Recv Time : %s", s, text);
      }
      // The sum stays in bytes per second; the division by 1000 comes once, in the last line of
      // the page.
      total_rate += byte_rate;
    }
  }
  maWriteFmt(rq, "<br>====<br><font color=\"#ff0000\">Total_Bandwidth= %.2f KByte/Sec</font><BR>====<BR>",
             total_rate / 1000);
}
