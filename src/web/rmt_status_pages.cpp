/*
 * Answers the status queries of the web viewer, mostly as "NAME=[values]" text built from
 * configuration items, the raw configuration block and live state. RMT_get_PBAvailableTime is the
 * hub: it refreshes the caller's session, then picks a writer by the start of the query string.
 * The other handlers are pages of their own. Most values pass through read_item, which leaves the
 * caller's default in place when a read fails, so a missing item shows up as a fallback value and
 * does not break the page.
 */
#include "web/rmt_status_pages.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <utility>
#include <vector>

#include "board/sys_loading.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/config_accessors.h"
#include "core/data_lifetime.h"
#include "disk/format_progress.h"
#include "menu/callback_passwd.h"
#include "net/discovery.h"
#include "store/disk_discovery.h"
#include "store/file_list.h"
#include "ui/menu_tree.h"
#include "ui/opt_index.h"
#include "ui/optcfg_http.h"
#include "ui/osd_text.h"
#include "ui/time_text.h"
#include "web/rmt_config.h"
#include "web/rmt_form_ops.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"

namespace {

// Reads one item with the web layer's own rank. On failure *value is not touched, so callers
// preset their default. No buffer size goes along with text, so the buffer must be large enough
// for the item asked for.
int read_item(const char* name, int64_t idx, int32_t* value, char* text = nullptr) {
  OptCfgReq req{};
  req.name = name;
  req.arg_idx = static_cast<uint64_t>(idx);
  req.rank = kOptCfgRankSelf;
  req.text = text;
  const int rc = GetOptCfg4Http(&req);
  if (rc == 0 && value) *value = req.value;
  return rc;
}

int set_item(const char* name, int32_t value) {
  OptCfgReq req{};
  req.name = name;
  req.rank = kOptCfgRankSelf;
  req.value = value;
  return SetOptCfg4Http(&req);
}

// A negative channel count is taken as none, which keeps the loops and the range checks below
// simple.
int channels() { return gRMT.channels < 0 ? 0 : gRMT.channels; }

// Compares the start of the query only, so "PBTime&x=1" matches "PBTime". A name that begins with
// another name would have to be tested first.
bool prefix(const char* q, const char* name) { return strncmp(q, name, strlen(name)) == 0; }

// "SETMOTION_3=" and "SETPRIVACYMASK_3=": the channel between "_" and "=".
void write_areas(MaRequest* rq, const char* q, const char* key, bool motion) {
  maWriteFmt(rq, "%s=[", key);
  const char* us = strchr(q, '_');
  char* end = nullptr;
  const long ch = us ? strtol(us + 1, &end, 10) : -1;
  OptCfgReq* req = new OptCfgReq{};
  // The test for a missing "_" comes first because end is still null then and must not be
  // followed. "SETMOTION_3=" gives channel 3; "SETMOTION=" and "SETMOTION_x=" both end in -2.
  if (!us || end == us + 1 || *end != '=' || ch < 0 || ch >= channels()) {
    maWriteStr(rq, "-2,");
  } else {
    req->name = key;
    req->arg_idx = static_cast<uint64_t>(ch);
    req->rank = kOptCfgRankSelf;
    if (GetOptCfg4Http(req) != 0) {
      maWriteStr(rq, "-1,");
    } else {
      const int last = 11;
      for (int c = 0; c < channels() && c < kMaxChannels; ++c)
        for (int w = 0; w <= last; ++w) {
          // Twelve big-endian words per channel, printed as signed numbers. For motion the top bit
          // is forced on, so those come out negative: a stored 1 becomes 0x80000001 and is sent as
          // -2147483647.
          uint32_t word = rd_be32(req->area[c], 4 * w);
          if (motion) word |= 0x80000000u;
          maWriteFmt(rq, "%d,", static_cast<int32_t>(word));
        }
      // Reading the motion areas also changes shared state, and only after a successful read.
      if (motion && gRMT.sd) gRMT.sd->motion_bar_mode = -2;
    }
  }
  delete req;
  maWriteStr(rq, "]");
}

void write_titles(MaRequest* rq) {
  maWriteStr(rq, "CAMERA_TITLE=[");
  // Analog channels come first and IP cameras last, and both are asked for by the overall channel
  // number. With 16 channels of which 4 are IP cameras, 0-11 read "Camera Title" and 12-15 read
  // "IP Camera Title", still with indexes 12-15.
  const int analog = channels() - (gRMT.ipcam < 0 ? 0 : gRMT.ipcam);
  const bool chinese = DVR_IsLangChinese() != 0;
  for (int c = 0; c < channels(); ++c) {
    char text[512] = "";
    const bool ok = read_item(c < analog ? "Camera Title" : "IP Camera Title", c, nullptr, text) == 0;
    if (ok && !chinese) {
      maWriteFmt(rq, "%s,", text);
    } else if (ok) {
      // Chinese titles go out as exactly 12 bytes in "%xx" form, so the byte "C" becomes "%43".
      // The buffer starts zeroed, so bytes the read leaves alone are sent as "%00". The cast keeps
      // bytes above 0x7f from being sign-extended to eight digits.
      for (int i = 0; i < 12; ++i) maWriteFmt(rq, "%%%02x", static_cast<uint8_t>(text[i]));
      maWriteStr(rq, ",");
    } else if (!chinese) {
      maWriteFmt(rq, "CH%d,", c + 1);
    } else {
      char name[16];
      snprintf(name, sizeof name, "CH%d", c);
      for (const char* p = name; *p; ++p) maWriteFmt(rq, "%%%02x", static_cast<uint8_t>(*p));
      maWriteStr(rq, ",");
    }
  }
  maWriteStr(rq, "]");
}

void write_pbtime(MaRequest* rq) {
  if (gRMT.bPurge) {
    maWriteStr(rq, "<HTML><BODY>The DVR is purging can't playback\r\n");
    maWriteStr(rq, kRmtPageEnd);
  }
  int32_t first = 0, last = 0;
  if (RMT_FormOps()->playback_get_time_range(&first, &last) < 0) {
    COM_DBG("no playback time range\n");
    return;
  }
  // The unshifted times are kept here, since start and end are moved to local time below and the
  // page reports both forms.
  const int32_t real_start = first, real_end = last;
  time_t start = first, end = last;
  // The call shifts start in place and returns the offset, which is then added to end so that both
  // stand on the same clock.
  const int zone = DVR_Apply_time_offset(&start);
  end += zone;
  const time_t life = DVR_GetDataLifetimeStart();
  if (life > 0) {
    // The start of the data lifetime gets the same offset before it is compared. When the whole
    // range is older than that, both ends land on it and the range is empty.
    const time_t l = life + zone;
    if (l > start) start = l;
    if (l > end) end = l;
  }
  // Daylight saving is added last and separately for each end, because a recording can begin in
  // winter time and end in summer time.
  start += DVR_GetDstOffset(start, nullptr);
  end += DVR_GetDstOffset(end, nullptr);
  if (!start || !end) return;
  auto stamp = [&](const char* key, time_t v) {
    char text[64] = "";
    struct tm tmv{};
    // The value already contains the zone and daylight offsets, so it is split with gmtime_r;
    // localtime_r could shift it a second time. A value of 86400 prints as "[86400] ,Fri, 02 Jan
    // 1970 00:00:00.,15180", the last part being hexadecimal.
    gmtime_r(&v, &tmv);
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S.", &tmv);
    maWriteFmt(rq, "<p>%s=[%d] ,%s,%x </p>\n", key, static_cast<int>(v), text, static_cast<unsigned>(v));
  };
  maWriteStr(rq, kRmtPageBegin);
  stamp("StartTime", start);
  stamp("EndTime", end);
  maWriteStr(rq, "<p>RealTimeSupport=[1]");
  maWriteFmt(rq, "<p>RealStartTime=[%d]</p>\n", real_start);
  maWriteFmt(rq, "<p>RealEndTime=[%d]</p>\n", real_end);
  maWriteFmt(rq, "<p>TimeZoneOffset=[%d]</p>\n", zone);
  maWriteFmt(rq, "<p>DSTEnable=[%d]</p>\n", rd_be16(pCfg->raw, kCfgDstFlags) & 1);
  const uint32_t rules[2] = {rd_be32(pCfg->raw, kCfgDstStartRule), rd_be32(pCfg->raw, kCfgDstEndRule)};
  static const char* const kSide[2] = {"Start", "End"};
  static const char* const kField[5] = {"Month", "Week", "WDay", "Hour", "Min"};
  // The field number doubles as the DstRuleField value, so kField must keep the order of that
  // enum. The names join up as "DSTStartMonth" to "DSTEndMin".
  for (int s = 0; s < 2; ++s)
    for (int f = 0; f < 5; ++f)
      maWriteFmt(rq, "<p>DST%s%s=[%u]</p>\n", kSide[s], kField[f],
                 DST_RuleField(rules[s], static_cast<DstRuleField>(f)));
  maWriteFmt(rq, "<p>DSTBias=[%u]</p>\n", DST_RuleField(rules[0], kDstShift));
  // The period is looked up for the local end of the recordings, not for today; the second lookup
  // goes back 365 days (31536000 seconds) from that same time.
  const DstPeriod this_year = DVR_DstPeriodOf(end);
  maWriteFmt(rq, "<p>DSTStartTime=[%d]</p>\n", static_cast<int>(this_year.start));
  maWriteFmt(rq, "<p>DSTEndTime=[%d]</p>\n", static_cast<int>(this_year.end));
  const DstPeriod last_year = DVR_DstPeriodOf(end - 31536000);
  maWriteFmt(rq, "<p>DSTLastYearStartTime=[%d]</p>\n", static_cast<int>(last_year.start));
  maWriteFmt(rq, "<p>DSTLastYearEndTime=[%d]</p>\n", static_cast<int>(last_year.end));
  maWriteStr(rq, kRmtPageEnd);
}

// Writes one of two layouts: names and levels of the 8 accounts, or labels and levels of the 16
// authority items. Both carry the labels of levels 0 to 8 in between.
void write_accounts(MaRequest* rq, bool authority) {
  // Both tables are read in place from the configuration block, so the record types must match its
  // layout byte for byte.
  const auto* users = reinterpret_cast<const tUserRecord*>(pCfg->raw + kCfgUsers);
  const auto* privs = reinterpret_cast<const tPrivEntry*>(pCfg->raw + kCfgPrivs);
  if (!authority) {
    maWriteStr(rq, "ACCOUNTNAME=[");
    for (int i = 0; i < 8; ++i) maWriteFmt(rq, "%.15s,", users[i].name);
    maWriteStr(rq, "]\r\n");
  }
  const int lang = RMT_GetLanguage();
  const int group = OptPaletteGroup(lang);
  // Each label as it is stored for the language, in the font of its page.
  auto put_label = [&](const char* text, int opt) {
    char utf8[128] = {};
    RMT_FontTextToUtf8(utf8, sizeof utf8, text, strlen(text), RMT_GetFontPage(GetOptPtr(opt), group));
    maWriteFmt(rq, "%s,", utf8);
  };
  if (authority) {
    maWriteStr(rq, "PRIVILEGE=[");
    for (int i = 0; i < 16; ++i) {
      char label[21];
      // Items with zero flags are left out here and in the AUTHORITY list below. Both loops must
      // keep the same test, as the viewer gets no item numbers and can pair label and level by
      // position only.
      if (privs[i].flags && MENU_AuthorityLabel(lang, i, label) == 0) put_label(label, kOptAuthority);
    }
    maWriteStr(rq, "]\r\n");
  }
  maWriteStr(rq, "USERPRIV=[");
  for (int l = 0; l <= 8; ++l) put_label(MENU_LevelLabel(lang, l), authority ? kOptAuthority : kOptAccounts);
  maWriteStr(rq, "]\r\nAUTHORITY=[");
  if (!authority)
    for (int i = 0; i < 8; ++i) maWriteFmt(rq, "%d,", int{users[i].level});
  else
    for (int i = 0; i < 16; ++i)
      if (privs[i].flags) maWriteFmt(rq, "%d,", int{privs[i].level});
  maWriteStr(rq, "]");
}

}  // namespace

void getHDDList(MaRequest* rq, const char*, const char*, const char*) {
  auto* rows = static_cast<dev_list_entry*>(calloc(32, sizeof(dev_list_entry)));
  OptCfgReq req{};
  req.name = "HDDLIST";
  req.rank = kOptCfgRankSelf;
  // The text pointer of the request carries disk records here, not characters. The buffer has 32
  // rows, and the returned count is cut to 0-32 so the loop stays inside it. If the allocation
  // fails, the item is not read and the list is empty.
  req.text = reinterpret_cast<char*>(rows);
  int count = rows && GetOptCfg4Http(&req) == 0 ? req.arg_max : 0;
  if (count < 0) count = 0;
  if (count > 32) count = 32;
  maWriteStr(rq, "HDDList=[");
  for (int i = 0; i < count; ++i) maWriteFmt(rq, "%.24s%c%c,", rows[i].model, rows[i].kind, rows[i].mounted);
  maWriteStr(rq, "]\r\n");
  free(rows);
}

void getRecordStatus(MaRequest* rq, const char*, const char*, const char*) {
  int32_t v = 0;
  if (read_item("RecordStatus", 0, &v) != 0) v = 0;
  static const char* const kTexts[] = {"Unknown", "Schedule Record", "Manual Record", "Event Only", "Event Recording"};
  maWriteStr(rq, "<HTML><TITLE>Record Status</TITLE><BODY>\r\n");
  // A status outside 1-4 falls back to entry 0, so 3 shows "Event Only" while 0 and 7 both show
  // "Unknown".
  maWriteFmt(rq, "<p>Record Status=[%s]</p>\r\n", kTexts[v >= 1 && v <= 4 ? v : 0]);
  maWriteStr(rq, kRmtPageEnd);
}

void getJpegCfg(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBegin);
  if (RMT_RequireAdmin(rq, RMT_DigestRank(rq)) != 0) return;
  int32_t pps = 0, qly = 0, mode = 0;
  // The results are not checked: an item that cannot be read keeps its preset 0 and is shown as
  // such.
  read_item("TC_PPS", 0, &pps);
  read_item("TC_QTY", 0, &qly);
  read_item("TC_RECMODE", 0, &mode);
  maWriteFmt(rq, "<p>JPEGPPS=[%d]</p>\r\n<p>JPEGQly=[%d]</p>\r\n<p>JPEGMode=[%d]</p>\r\n", pps, qly, mode);
  maWriteStr(rq, kRmtPageEnd);
}

void setJpegCfg(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, kRmtPageBegin);
  if (RMT_RequireAdmin(rq, RMT_DigestRank(rq)) != 0) return;
  int pos = 0;
  char name[64], key[128];
  const char* q = query ? query : "";
  while (getKeyName(q, &pos, name, sizeof name, key, sizeof key) != ~0ULL) {
    if (!key[0]) continue;
    // After getKeyName, pos stands at the value, and strtol stops by itself at the "&".
    // "PPS=5&Qly=2" therefore passes 5 and then 2; a value without digits is passed on as 0.
    const int32_t v = static_cast<int32_t>(strtol(q + pos, nullptr, 10));
    if (prefix(key, "PPS")) set_item("TC_PPS", v);
    else if (prefix(key, "Qly")) set_item("TC_QTY", v);
    else if (prefix(key, "RecMode")) set_item("TC_RECMODE", v);
    CFG_SaveCurrentConfig(pCfg);
  }
  maWriteStr(rq, "<p> Success</p>\r\n");
  maWriteStr(rq, kRmtPageEnd);
}

void getSysLoading(MaRequest* rq, const char*, const char*, const char*) {
  char text[2048] = "";
  SYSLOADING_GetLoadingText(3, text, sizeof text);
  // Forces an end inside the buffer, whatever the call has written.
  text[sizeof text - 1] = '\0';
  maWriteStr(rq, text);
}

void getDebugInfo(MaRequest* rq, const char*, const char*, const char* query) {
  char name[256];
  snprintf(name, sizeof name, "%s", RMT_GetVar(rq, "name", ""));
  if (!name[0] || !gRMT.stats) return;
  for (int i = 0; i < gRMT.stat_count; ++i) {
    const tRmtStatEntry& e = gRMT.stats[i];
    // The length test refuses a name too long for the table's field; otherwise it could match a
    // field filled to its last byte on the leading characters alone. Case is ignored, and the
    // first match ends the search.
    if (strncasecmp(e.name, name, sizeof e.name) != 0 || strlen(name) >= sizeof e.name) continue;
    char* text = nullptr;
    // The callback hands over a buffer that is released here with free, so it must come from
    // malloc. It must not write to the query, which may be a string literal behind the cast.
    if (e.fn) e.fn(const_cast<char*>(query ? query : ""), &text);
    if (text) {
      maWriteStr(rq, text);
      free(text);
    }
    return;
  }
}

void getDevice(MaRequest* rq, const char*, const char*, const char*) {
  char type[64];
  snprintf(type, sizeof type, "%s", RMT_GetVar(rq, "DeviceType", ""));
  maWriteStr(rq, "<BODY><HTML>\r\n");
  maWriteStr(rq, "<table border=\"1\" >\r\n");
  maWriteStr(rq, "<tr><td>Model</td><td>Proj</td><td>Name</td><td>IP</td><td>Port</td><td>Netmask</td><td>Mac</td></tr>\r\n");
  UnitInfo* units = nullptr;
  // The type "ALL" becomes a null filter. The array of units is allocated by the call and belongs
  // to this function, which frees it after the table.
  const int n = RMT_FormOps()->DM_GetAllUnit("eth0", &units, strcmp(type, "ALL") ? type : nullptr, 0);
  for (int i = 0; i < n && units; ++i) {
    const UnitInfo& u = units[i];
    maWriteStr(rq, "<tr>");
    // Every field comes from the unit itself over the LAN.
    const char* const fields[] = {u.model, u.proj, u.name, u.ip, u.trigger_port, u.netmask, u.mac};
    // The sizes must stay in the order of fields, and both in the order of the table header. Each
    // size limits the print, so a field without a closing NUL is not read past its end.
    const size_t sizes[] = {sizeof u.model, sizeof u.proj, sizeof u.name, sizeof u.ip,
                            sizeof u.trigger_port, sizeof u.netmask, sizeof u.mac};
    for (size_t f = 0; f < 7; ++f) {
      maWriteFmt(rq, "<td>%.*s</td>", static_cast<int>(sizes[f]), fields[f]);
    }
    maWriteStr(rq, "<tr>\r\n");
  }
  free(units);
  maWriteStr(rq, "</table></BODY></HTML>\r\n\r\n");
}

// Slot and rank are taken under the global lock and used after it is released. A found session has
// its life refreshed whatever is asked. Apart from the account queries, the answers do not depend
// on a session being found, and an unknown query gets no output.
void RMT_get_PBAvailableTime(MaRequest* rq, const char*, const char*, const char* query) {
  COM_DBG("info.get from %s [%s]\n", RMT_GetVar(rq, "REMOTE_ADDR", ""), RMT_GetVar(rq, "HTTP_USER_AGENT", ""));
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  const int slot = getAuthID(rq, &rank);
  if (slot != kRmtNoSlot) RMT_WatchDog(0, slot);
  pthread_mutex_unlock(&gRMT.lock);
  const char* q = query ? query : "";
  if (prefix(q, "PBTime")) {
    write_pbtime(rq);
  } else if (prefix(q, "RelayOutStatus")) {
    maWriteFmt(rq, "TotalRelayOut=[%d]\nRelayOutA=[%d]\nRelayOutB=[%d]\nRelayOutC=[%d]\n", DVR_GetRelayOutCnt(),
               DVR_GetRelayOutA(), DVR_GetRelayOutB(), DVR_GetRelayOutC());
  } else if (prefix(q, "Livetime")) {
    // Both lines are made from one reading of the clock, so the number and the text agree.
    time_t now = CLK_Time(nullptr);
    maWriteFmt(rq, "UTCtime=[%d]\n", static_cast<int>(now));
    char text[64] = "";
    DVR_GetTimeString(6, text, sizeof text, &now);
    maWriteFmt(rq, "Livetime=[%s]\n", text);
  } else if (prefix(q, "CFGSIZE")) {
    maWriteFmt(rq, "CFGSIZE=[%d]\n", static_cast<int>(kDVRConfigSize));
  } else if (prefix(q, "GETALL")) {
    RMT_get_AllHttpData(rq);
  } else if (!strcmp(q, "CHANNELS")) {
    maWriteFmt(rq, "CHANNELS=[%d]\n", channels());
  } else if (prefix(q, "FORMAT_PERCENTAGE")) {
    uint32_t pct = 0;
    get_format_progress(&pct);
    maWriteFmt(rq, "FORMAT_PERCENTAGE=[%u]\r\n", pct);
  } else if (prefix(q, "CAMERA_TITLE")) {
    write_titles(rq);
  } else if (prefix(q, "CAMERA_COVERT")) {
    maWriteStr(rq, "CAMERA_COVERT=[");
    for (int c = 0; c < channels(); ++c) {
      int32_t v = 0;
      maWriteFmt(rq, "%d,", read_item("Covert", c, &v) == 0 ? v : 0);
    }
    maWriteStr(rq, "]");
  } else if (prefix(q, "SETMOTION")) {
    write_areas(rq, q, "SETMOTION", true);
  } else if (prefix(q, "MOTIONBAR")) {
    int32_t v = 0;
    maWriteStr(rq, "MOTIONBAR=[");
    // An unreadable item is reported as -1 here, whereas CAMERA_COVERT above reports 0.
    maWriteFmt(rq, "%d,", read_item("MOTIONBAR", 0, &v) == 0 ? v : -1);
    maWriteStr(rq, "]");
  } else if (prefix(q, "SETPRIVACYMASK")) {
    write_areas(rq, q, "SETPRIVACYMASK", false);
  } else if (prefix(q, "ACCOUNTSETUP") || prefix(q, "AUTHORITYSETUP")) {
    // Account names and levels: for an administrator's session only.
    if (slot == kRmtNoSlot) {
      RMT_WriteAuthError(rq);
      return;
    }
    if (RMT_RequireAdmin(rq, rank) != 0) return;
    write_accounts(rq, prefix(q, "AUTHORITYSETUP"));
  } else if (prefix(q, "SW_VER")) {
    maWriteFmt(rq, "SW_VER=[%s]", gRMT.sd ? gRMT.sd->fw_version : "");
  } else if (prefix(q, "HW_VER")) {
    maWriteFmt(rq, "HW_VER=[%.16s]", gRMT.sd ? gRMT.sd->hw_id : "");
  }
}

// Reports the same language test that makes write_titles send hex bytes in place of plain text.
void getChineseCameraTitleSupport(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, "<HTML><TITLE></TITLE><BODY>\r\n");
  maWriteStr(rq, DVR_IsLangChinese() ? "<p>Chinese Camera Title is supported</p>\n"
                                     : "<p>Chinese Camera Title is not supported</p>\n");
  maWriteStr(rq, kRmtPageEnd);
}

void getSupportedChineseUnicode(MaRequest* rq, const char*, const char*, const char*) {
  if (RMT_RequireAdmin(rq, RMT_DigestRank(rq)) != 0) return;
  maWriteStr(rq, "<HTML><BODY>\r\n\r\n");
  // The code points a title can show are those the on-screen glyph list
  // draws, in the list's order.
  static const std::vector<uint32_t> points = [] {
    std::vector<std::pair<uint16_t, uint32_t>> byIndex;
    // The counter is wider than 16 bits because a uint16_t would wrap to 0 after 65535 and the
    // loop would not end.
    for (uint32_t u = 0; u < 65536; ++u) {
      const uint16_t idx = CjkGlyphIndex[u];
      if (idx != kCjkMissing && idx >= 2) byIndex.emplace_back(idx, u);
    }
    std::sort(byIndex.begin(), byIndex.end());
    std::vector<uint32_t> out;
    for (const auto& p : byIndex) out.push_back(p.second);
    return out;
  }();
  for (uint32_t u : points) maWriteFmt(rq, "%u, ", u);
  maWriteStr(rq, kRmtPageEnd);
}
