// The quick export's state: the mark mode and its state line, the two
// points, the event, and the requests built from them.
#include "export/quick_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "board/osd_text_rec.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/data_lifetime.h"
#include "disk/dev_discovery.h"
#include "export/export_job.h"
#include "export/quick_export_parts.h"
#include "hal/root_path.h"
#include "ui/ch_info.h"
#include "ui/export_ops.h"
#include "ui/gui_presence.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/play_keys.h"
#include "ui/unit_info.h"

namespace {

// Keeps one shared state: the mark mode, two marked playback positions, one chosen event and one
// export request. The mark and event setters fill the first parts, and the request builders wipe
// the request and fill it again from them. FastBurn_Set_tExpInfo takes the event when one is set
// and the marks otherwise, and goes from device to span, channels, common settings, fitted end and
// size estimate. Callers get a pointer to the shared request, not a copy, so the next reset
// changes what they hold.
constexpr int kStateSlot = 2;
constexpr int kIconA = 6, kIconB = 7;
constexpr int kVoiceMaxSpan = 10;
constexpr int kTrimNoticeMs = 5000;
// Stand in for a recording width or height that reads 0, each by itself.
constexpr uint32_t kDefaultWidth = 720, kDefaultHeight = 240;
constexpr uint32_t kModelFourPositions = 0x20;

// row and selected sit beside req because req points at them for an event export. A copy of req
// still points here, so the next reset changes the event that copy sees.
struct QuickExport {
  int mode;
  sram_struct a, b;
  tExpInfo req;
  tFastBurnEvent row;  // the request's event list
  uint32_t selected;   // its selection word
};
QuickExport g_qe;

constexpr tFastBurnEvent kNoEvent = {-1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, 0, ~0ull};
tFastBurnEvent g_event = kNoEvent;

// The sign bit of the type decides: kNoEvent's 0xFFFFFFFF reads as -1 and means none, while type 0
// counts as an event.
bool has_event() { return static_cast<int32_t>(g_event.event_mask) >= 0; }

// The stored mode is not clamped, only the value read: after a decrement from 0 it holds -1, and
// one increment brings it to 0, not 1.
int mode_read() { return g_qe.mode < 0 ? 0 : g_qe.mode; }

void show_state(int mon, StateDesc* sd, int msg) {
  OsdShowStateInfo(mon, UI_Msg(sd, msg), gOsdStateAttr, kStateSlot);
}
void clear_icons(int mon) {
  ClearGuiStatusIcon(mon, kIconA);
  ClearGuiStatusIcon(mon, kIconB);
}


// What every quick export asks alike: signed DRV clips sized to the
// target's free space, and the two list files of the job.
void fill_drv_request(tExpInfo& r, const StateDesc* sd, uint32_t width, uint32_t height) {
  r.ExpFormat = kExpFormatDrv;
  r.SigType = 2;
  // DevInfo must be filled before this helper runs. The disc type counts for an optical unit
  // alone.
  r.bErase = r.DevInfo.optical && r.DevInfo.disc.type2 == 3 ? 1 : 0;
  r.bAudio = 1;
  r.bFrame = 1;
  if (sd->vehicle_power) r.GpsTrackMask = 3;
  r.bVidWid = width ? width : kDefaultWidth;
  r.bVidHGHT = height ? height : kDefaultHeight;
  r.bLocation = 2;
  r.LimitSizeExport = 1;
  r.LimitSize = static_cast<int64_t>(EXP_GetFreeSize(&r));
  r.FirstDiskLetter = static_cast<int8_t>(sd->first_ide_letter);
  EXP_MakeListFile(r.NormalList, sizeof r.NormalList, "NORMAL_XXXXXX", &r.NormalListFd);
  EXP_MakeListFile(r.EventList, sizeof r.EventList, "EVENT_XXXXXX", &r.EventListFd);
}

// Absolute names go through the root path layer, relative ones straight to unlink. A failure is
// logged and nothing more, which covers the empty EventList of a voice request.
void remove_list(const char* name) {
  const int rc = name[0] == '/' ? ROOT_Unlink(name) : unlink(name);
  if (rc == 0)
    COM_DBG("unlink [%s][%d] successfully\n", name, rc);
  else
    COM_DBG("unlink [%s][%d] failed[%s]\n", name, rc, strerror(errno));
}

// A mark before 2000 was taken from a clock never set: its block gets the
// earliest time the unit shows. The request keeps the times as read.
void fix_pre2000_marks() {
  if (g_qe.a.rec_time_t < kTime2000) g_qe.a.rec_time_t = static_cast<uint32_t>(kTime2000);
  if (g_qe.b.rec_time_t < kTime2000) g_qe.b.rec_time_t = static_cast<uint32_t>(kTime2000);
}

// A channel that is negative, past the unit's count or above 31 is dropped, which also keeps the
// shift defined. A channel shown in two windows sets its bit once.
void add_channel(uint32_t* mask, int ch, int count) {
  if (ch >= 0 && ch < count && ch < 32) *mask |= 1u << ch;
}

// The channels a request covers: all for the archive, else those on screen.
// While a window is picked out of a large layout (the special display), the
// playback positions are what is shown.
uint32_t request_channels(int mon, const StateDesc* sd, bool archive) {
  const int count = sd->total_chnr;
  // 32 channels are handled apart because shifting a 32-bit one by 32 is undefined; 16 channels
  // give 0xFFFF.
  if (archive) return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
  const MonDesc& m = sd->mon[mon];
  uint32_t mask = 0;
  if (sd->win_select != 0) {
    const int n = sd->model_id == kModelFourPositions ? 4 : 8;
    for (int i = 0; i < n; ++i) add_channel(&mask, m.pb_ch[i], count);
  } else if (const uint8_t* list = m.ch_list[UI_LayoutIdx(m)]) {
    const int n = UI_LayoutWindows(m);
    // kMonOrderLen bounds the read of the list even if the layout claims more windows. A layout
    // without a list leaves the mask 0.
    for (int i = 0; i < n && i < kMonOrderLen; ++i) add_channel(&mask, list[i], count);
  }
  return mask;
}

bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }

}  // namespace

// Hands out the same instance each time. The names of the list files are wiped too, so
// FastBurn_Clear_tExpInfo has to run before this if those files are to be removed.
tExpInfo* FB_ResetRequest() {
  memset(&g_qe.req, 0, sizeof g_qe.req);
  g_qe.row = kNoEvent;
  g_qe.selected = 0;
  g_qe.req.pAlmList = nullptr;
  return &g_qe.req;
}

void FB_ShowWait(int mon, StateDesc* sd, int msg) {
  OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s", UI_Msg(sd, msg));
}

void FB_ClearText(int mon) {
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  DVR_OsdClearAll(mon);
}

// The chooser carries the rules, so the quick export and the event log share one scan. It returns
// a negative index when nothing suits, and the screen text is cleared in both cases. The device
// table is static, so two calls must not overlap.
bool FB_PickDevice(int mon, StateDesc* sd, int (*choose)(tDevInfo*, int, tDevInfo*), tDevInfo* out) {
  FB_ShowWait(mon, sd, kFbMsgScanning);
  static tDevInfo devs[kDevMaxUnits];
  memset(devs, 0, sizeof devs);
  // Comes before Dev_Get so that the list is read after the bus has been scanned again.
  Dev_RescanScsiBus();
  const int n = Dev_Get(devs);
  const bool found = choose(devs, n, out) >= 0;
  if (!found) COM_DBG("[%s() %d] NO DEVICE SELECTED\n", __func__, __LINE__);
  FB_ClearText(mon);
  return found;
}

// ---- marks ----

int FastBurn_Set_Mode(int mon, int op, int value) {
  const int before = mode_read();
  switch (op) {
    case kFbModeInc:
      COM_DBG("[%s() %d] ++\n", __func__, __LINE__);
      ++g_qe.mode;
      break;
    case kFbModeDec:
      COM_DBG("[%s() %d] --\n", __func__, __LINE__);
      --g_qe.mode;
      break;
    case kFbModeSet:
      COM_DBG("[%s() %d] SET from %d to %d\n", __func__, __LINE__, g_qe.mode, value);
      g_qe.mode = value;
      break;
    case kFbModeRedisplay: COM_DBG("[%s() %d] UPDATE %d\n", __func__, __LINE__, g_qe.mode); break;
    default: COM_DBG("[%s() %d] GET %d\n", __func__, __LINE__, g_qe.mode); break;
  }
  const int after = mode_read();
  COM_DBG("[%s() %d] FASTBURN MODE CHANGE FROM (%d) TO (%d)\n", __func__, __LINE__, before, after);
  // The range test relies on the four operations having consecutive numbers. A plain read falls
  // outside it and leaves the screen alone.
  if (op >= kFbModeInc && op <= kFbModeRedisplay) FastBurn_OSD_Display_State(mon, DVR_GetStateDesc(), 0, 0);
  return after;
}

// A message goes before everything else, then the special display, then the mode.
int FastBurn_OSD_Display_State(int mon, StateDesc* sd, int show_msg, int msg) {
  if (!valid_mon(mon) || !sd) return -1;
  if (show_msg) {
    OsdClearStatusSlot(mon, kStateSlot);
    show_state(mon, sd, msg);
    return 0;
  }
  const int mode = mode_read();
  // With a window picked out the marking is shown as off, but the mode is kept, so a redraw after
  // win_select is back to 0 shows the marks again.
  if (sd->win_select != 0) {
    if (mode != 0) {
      show_state(mon, sd, kFbMsgOff);
      clear_icons(mon);
    }
    return 0;
  }
  switch (mode) {
    case 0:
      OsdClearStatusSlot(mon, kStateSlot);
      COM_DBG("[%s() %d] CLEAR FASTBURN STATE\n", __func__, __LINE__);
      clear_icons(mon);
      break;
    case 1:
      show_state(mon, sd, kFbMsgTimeA);
      SetGuiStatusIcon(mon, kIconA, 0);
      SetGuiStatusIcon(mon, kIconB, 0);
      break;
    case 2:
      show_state(mon, sd, kFbMsgTimeB);
      SetGuiStatusIcon(mon, kIconA, 0);
      SetGuiStatusIcon(mon, kIconB, 1);
      break;
    // Other modes leave the state line and the icons as they were.
    default: break;
  }
  return 0;
}

// A null position clears the point just as clear 1 does. The position is copied, so the caller's
// may go away afterwards.
int FastBurn_Set_TimeA_Info(const sram_struct* pos, int clear) {
  if (clear == 1 || !pos)
    memset(&g_qe.a, 0, sizeof g_qe.a);
  else
    g_qe.a = *pos;
  return 0;
}

int FastBurn_Set_TimeB_Info(const sram_struct* pos, int clear) {
  if (clear == 1 || !pos)
    memset(&g_qe.b, 0, sizeof g_qe.b);
  else
    g_qe.b = *pos;
  return 0;
}

int FastBurn_Get_TimeA_Info(sram_struct* out) {
  if (out) *out = g_qe.a;
  return 0;
}

int FastBurn_Get_TimeB_Info(sram_struct* out) {
  if (out) *out = g_qe.b;
  return 0;
}

// Replaces the time words alone; the other fields of both points keep what the last marks put
// there.
int FastBurn_Set_Time_Span(int32_t start, int32_t end) {
  g_qe.a.rec_time_t = static_cast<uint32_t>(start);
  g_qe.b.rec_time_t = static_cast<uint32_t>(end);
  return 0;
}

int32_t FastBurn_Get_Start_Time() { return static_cast<int32_t>(g_qe.a.rec_time_t); }
int32_t FastBurn_Get_End_Time() { return static_cast<int32_t>(g_qe.b.rec_time_t); }

// ---- the event ----

int FastBurn_Set_Event_Info(int mon, const tFastBurnEvent* ev, const char* file, int line) {
  (void)file, (void)line;
  tFastBurnEvent& e = g_event;
  if (ev) {
    e = kNoEvent;
    e = *ev;
    FastBurn_Show_Event_Info(&e);
    return 0;
  }
  // Asked before the event is wiped: clearing when none is set must not end a marking in progress.
  // A bad monitor number skips the mode change, but the event is still cleared.
  if (has_event() && valid_mon(mon)) FastBurn_Set_Mode(mon, kFbModeSet, 0);
  e = kNoEvent;
  COM_DBG("[%s() %d] palarm_list == NULL(clear FBevent)\n", __func__, __LINE__);
  return 0;
}

int FastBurn_Get_Event_Info(tFastBurnEvent* out) {
  const tFastBurnEvent& e = g_event;
  if (!out) return static_cast<int32_t>(e.event_mask);
  if (!has_event()) {
    // The row is zeroed, not set to kNoEvent, and a type of 0 would pass for an event, so callers
    // must go by the return value.
    memset(out, 0, sizeof *out);
    return -1;
  }
  *out = e;
  return 1;
}

void FastBurn_Show_Event_Info(const tFastBurnEvent* ev) {
  if (!ev) return;
  COM_DBG("[%s() %d] EVENT(trig_time, type, ch, mnt, prealarm, eventtnum) -> (%ld, %d, %d, %d, 0x%04X, %lld)\n",
          __func__, __LINE__, static_cast<long>(ev->event_time), static_cast<int32_t>(ev->event_mask),
          static_cast<int32_t>(ev->channel), ev->mount_no, ev->pre_alarm_word, static_cast<long long>(ev->event_no));
}

// ---- the requests ----

int FastBurn_Set_tExpInfo(int mon, StateDesc* sd, int archive) {
  // A null state or a bad monitor is reported as no device and leaves the earlier request
  // untouched. A failed device pick further down leaves an empty one.
  if (!sd || !valid_mon(mon)) return kFbNoDevice;
  tExpInfo& r = *FB_ResetRequest();
  uint32_t height = 0, width = 0;
  DVR_GetRecResolution(&height, &width);

  tDevInfo dev{};
  if (!FB_PickDevice(mon, sd, FastBurn_Get_FB_Dev, &dev)) return kFbNoDevice;
  r.DevInfo = dev;

  tFastBurnEvent ev{};
  const bool with_event = FastBurn_Get_Event_Info(&ev) > 0;
  r.TzOffset = DVR_TimeZoneOffset();
  if (!with_event) {
    r.DataType = kExpDataNormal;
    r.sTime = FastBurn_Get_Start_Time();
    r.eTime = FastBurn_Get_End_Time();
    r.bReverse = archive ? 1 : 0;
    const int32_t s0 = r.sTime, e0 = r.eTime;
    fix_pre2000_marks();
    const int32_t lt = static_cast<int32_t>(DVR_GetDataLifetimeStart());
    // Nothing before the data lifetime start may be exported, and 0 means no such limit. With a
    // limit of 1000, a span of 400 to 1500 becomes 1000 to 1500, and 400 to 900 shrinks to 1000 to
    // 1000.
    if (lt != 0) {
      if (lt > r.sTime) r.sTime = lt;
      if (lt > r.eTime) r.eTime = lt;
    }
    COM_DBG("%s, %d: Start(%ld->%ld), End(%ld->%ld)\n", __func__, __LINE__, static_cast<long>(s0),
            static_cast<long>(r.sTime), static_cast<long>(e0), static_cast<long>(r.eTime));
  } else {
    FastBurn_Show_Event_Info(&ev);
    r.DataType = kExpDataEvent;
    r.sTime = r.eTime = ev.event_time;
    // The request must point at the copy in g_qe: ev ends with this call, and g_event may be
    // cleared while the request is still in use.
    g_qe.row = ev;
    g_qe.selected = 1;
    r.Arraysize = 1;
    r.pAlmList = &g_qe.row;
    r.Selected = &g_qe.selected;
  }
  r.sChannel = request_channels(mon, sd, archive != 0);
  COM_DBG("[%s() %d] sChannel = %08x\n", __func__, __LINE__, r.sChannel);
  fill_drv_request(r, sd, width, height);
  COM_DBG("Normal[%s] Event[%s]\n", r.NormalList, r.EventList);

  FB_ShowWait(mon, sd, kFbMsgEstimating);
  // The end is fitted before the estimate, so that EstSize belongs to the span as the fit left it.
  EXP_FitEndTime(&r);
  EXP_EstSize(&r);
  COM_DBG("EXP_EstSize-->%lld\n", static_cast<long long>(r.EstSize));

  // Checked ahead of the estimate, so a full target reports no space even when the estimate is 0
  // as well.
  if (r.LimitSize == 0) {
    FB_ClearText(mon);
    return kFbNoSpace;
  }
  if (r.EstSize == 0) {
    COM_DBG("[%s() %d] ESTIMATED SIZE == 0\n", __func__, __LINE__);
    FB_ClearText(mon);
    return kFbSizeZero;
  }
  // A non-zero eRealTime marks a trimmed span. The request is still ready; the notice holds the
  // calling thread for kTrimNoticeMs, five seconds, before returning.
  if (r.DataType == kExpDataNormal && r.eRealTime != 0) {
    OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", UI_Msg(sd, kFbMsgTrimmed));
    CLK_SleepMs(kTrimNoticeMs);
    FB_ClearText(mon);
    return kFbReady;
  }
  // An event that does not fit is refused, not trimmed. An estimate equal to the limit still
  // passes.
  if (r.DataType == kExpDataEvent && static_cast<int64_t>(r.EstSize) > r.LimitSize) {
    FB_ClearText(mon);
    return kFbEventTooLarge;
  }
  FB_ClearText(mon);
  return kFbReady;
}

// Builds the request from the marks alone: no device is picked, no size is estimated and no
// channel mask is set. A null state also returns 0, without touching the request.
int FastBurn_Set_tExpInfo_VoiceAlram(StateDesc* sd, int deterrent_no) {
  if (!sd) return 0;
  tExpInfo& r = *FB_ResetRequest();
  r.FirstDiskLetter = static_cast<int8_t>(sd->first_ide_letter);
  r.DataType = kExpDataNormal;
  r.sTime = FastBurn_Get_Start_Time();
  r.eTime = FastBurn_Get_End_Time();
  r.TzOffset = DVR_TimeZoneOffset();
  fix_pre2000_marks();
  // Marks set in reverse order are swapped first; the lifetime check below relies on the start not
  // being after the end, and so tests the end only when the start has moved.
  if (r.eTime < r.sTime) std::swap(r.sTime, r.eTime);
  const int32_t lt = static_cast<int32_t>(DVR_GetDataLifetimeStart());
  if (lt > r.sTime) {
    r.sTime = lt;
    if (lt > r.eTime) r.eTime = lt;
  }
  r.SigType = 0;
  r.bAudio = 1;
  r.bLocation = 2;
  r.ExpFormat = kExpFormatDrv;
  EXP_MakeListFile(r.NormalList, sizeof r.NormalList, "NORMAL_XXXXXX", &r.NormalListFd);
  // The reset leaves 0 here, which is a valid descriptor; -1 says there is no event list.
  r.EventListFd = -1;
  r.DeterrentNo = deterrent_no;
  r.ChannelCount = sd->total_chnr;
  // Subtracted in 64 bits so that far-apart times cannot overflow. A span of 100 to 130 becomes
  // 100 to 110 and returns -1, while one of exactly 10 seconds passes whole.
  if (static_cast<int64_t>(r.eTime) - r.sTime > kVoiceMaxSpan) {
    r.eTime = r.sTime + kVoiceMaxSpan;
    return -1;
  }
  return 0;
}

int FastBurn_Test_Set_tExpInfo(StateDesc* sd, int32_t start, int32_t end) {
  if (!sd) return 0;
  static tDevInfo devs[kDevMaxUnits];
  memset(devs, 0, sizeof devs);
  const int n = Dev_Get(devs);
  if (n <= 0) {
    COM_DBG("No device found!!!\n");
    return 0;
  }
  // Reset only once a device is known, so a run that finds none leaves the earlier request in
  // place.
  tExpInfo& r = *FB_ResetRequest();
  uint32_t height = 0, width = 0;
  DVR_GetRecResolution(&height, &width);
  // Takes the first unit listed, without the exportable check and without a new bus scan.
  r.DevInfo = devs[0];
  r.DataType = kExpDataNormal;
  r.sTime = start;
  r.eTime = end;
  r.TzOffset = DVR_TimeZoneOffset();
  r.sChannel = 0xFF;
  fill_drv_request(r, sd, width, height);
  EXP_FitEndTime(&r);
  EXP_EstSize(&r);
  FastBurn_Display_tExpInfo(&r);
  return 0;
}

tExpInfo* FastBurn_Get_tExpInfo() {
  COM_DBG("[%s() %d] FastBurn_Get_tExpInfo()\n", __func__, __LINE__);
  return &g_qe.req;
}

// Works from the names in the current request, so it must come before the next reset. The names
// stay afterwards, and a second call just logs two failures.
int FastBurn_Clear_tExpInfo() {
  remove_list(g_qe.req.EventList);
  remove_list(g_qe.req.NormalList);
  return 0;
}

void FastBurn_Display_tExpInfo(const tExpInfo* p) {
  if (!p) return;
  COM_DBG("------START-------------------------\n");
  COM_DBG("TmpDir = [%s], FakeDir = [%s]\n", p->TmpDir, p->FakeDir);
  COM_DBG("(sTime, eTime) = (%ld, %ld), (sRealTime, eRealTime) = (%ld, %ld)\n", static_cast<long>(p->sTime),
          static_cast<long>(p->eTime), static_cast<long>(p->sRealTime), static_cast<long>(p->eRealTime));
  COM_DBG("DataType = %u, bIso = %u, bReverse = %u, TzOffset = %d\n", p->DataType, p->bIso, p->bReverse,
          p->TzOffset);
  COM_DBG("NormalList = [%s](%d), EventList = [%s](%d)\n", p->NormalList, p->NormalListFd, p->EventList,
          p->EventListFd);
  COM_DBG("Arraysize = %d, sChannel = 0x%08X\n", p->Arraysize, p->sChannel);
  COM_DBG("ExpFormat = %u, SigType = %u, bErase = %u, bFinalize = %u\n", p->ExpFormat, p->SigType, p->bErase,
          p->bFinalize);
  COM_DBG("bFrame = %u, bAudio = %u, GpsTrackMask = %u, (bVidWid, bVidHGHT) = (%u, %u)\n", p->bFrame, p->bAudio,
          p->GpsTrackMask, p->bVidWid, p->bVidHGHT);
  // The PRI macros supply the length modifier of the 64-bit sizes, which differs between
  // platforms.
  COM_DBG("EstSize = %" PRIu64 ", nEstSize = %" PRIu64 ", eEstSize = %" PRIu64 "\n", p->EstSize, p->nEstSize,
          p->eEstSize);
  COM_DBG("bLocation = %u, LimitSizeExport = %u, LimitSize = %" PRId64 "\n", p->bLocation, p->LimitSizeExport,
          p->LimitSize);
  COM_DBG("DevInfo = [%s] on [%s], FirstDiskLetter = %d\n", p->DevInfo.model, p->DevInfo.dev_path,
          p->FirstDiskLetter);
  COM_DBG("DeterrentNo = %d, ChannelCount = %d\n", p->DeterrentNo, p->ChannelCount);
  COM_DBG("---------END----------------------\n");
}
