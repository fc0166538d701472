// The quick export's confirmation box: the device, the size, and the span or
// the event as the user reads them.
#include <cstdio>
#include <ctime>
#include <string>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "export/quick_export.h"
#include "export/quick_export_parts.h"
#include "ui/msg_box.h"
#include "ui/opt_args.h"
#include "ui/play_keys.h"
#include "ui/pos_text.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint32_t kHour12 = 0x100;
constexpr int kDeviceLine = 35;

// "%c %s%s": the daylight-saving mark, then date and time in the
// configured order, each with its trailing blank.
std::string time_text(time_t t) {
  // The configured word picks both the 12-hour clock and the order of date and time, so the two
  // are read together here.
  const uint32_t fmt = rd_be32(pCfg->raw, kCfgDateTime);
  struct tm tm {};
  const char mark = OptShownTime(t, &tm);
  int hour = tm.tm_hour;
  const char* prefix = "";
  // In 12-hour form the mark is chosen before the hour is reduced: 0 becomes AM12, 12 becomes PM12
  // and 13 becomes PM01.
  if (fmt & kHour12) {
    prefix = hour < 12 ? "AM" : "PM";
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  char tt[32], dt[32], out[80];
  snprintf(tt, sizeof tt, "%s%02d:%02d:%02d ", prefix, hour, tm.tm_min, tm.tm_sec);
  OptDateText(dt, sizeof dt, fmt, tm);
  const bool time_first = fmt & kDtwTimeFirst;
  snprintf(out, sizeof out, "%c %s%s", mark, time_first ? tt : dt, time_first ? dt : tt);
  return out;
}

std::string size_text(uint64_t size) {
  char s[32];
  if (size == 0)
    snprintf(s, sizeof s, "0MB");
  else if (size <= kMiB)
    snprintf(s, sizeof s, "1MB");
  else if (size <= kGiB)
    snprintf(s, sizeof s, "%dMB", static_cast<int>(size / kMiB));
  else
    snprintf(s, sizeof s, "%.02fGB", static_cast<double>(size) / static_cast<double>(kGiB));
  return s;
}

// One message with its single "%s" filled.
std::string filled(const StateDesc* sd, int msg, const std::string& arg) {
  // The message text is itself the printf format, so it may hold no other conversion. A result
  // over 255 characters is cut.
  char line[256];
  snprintf(line, sizeof line, UI_Msg(sd, msg), arg.c_str());
  return line;
}

}  // namespace

// Returns 0 once the box has been requested, not the user's answer, and may move the request's
// times and estimate on the way.
int FastBurn_OSD_Display_Export_Info(tExpInfo* info, int mon, StateDesc* sd) {
  if (!info || !sd || mon < 0 || mon >= kMaxMonitors) return -1;
  std::string text = UI_Msg(sd, kFbMsgConfirm);
  const std::string label = UI_Msg(sd, kFbMsgDevice);
  // Label and model share 35 characters: a label of 10 leaves 25 for the model, and one of 35 or
  // more leaves none.
  const int room = kDeviceLine - static_cast<int>(label.size());
  char model[sizeof info->DevInfo.model + 1];
  snprintf(model, sizeof model, "%.*s", room > 0 ? room : 0, info->DevInfo.model);
  text += label + model + "\n";
  if (info->bErase) text += UI_Msg(sd, kFbMsgErase);

  const bool normal = info->DataType & kExpDataNormal;
  if (normal) {
    bool changed = false;
    if (info->bReverse && info->sRealTime) {
      COM_DBG("[%s() %d] Adjust: STIME(%ld), sRealTime(%ld)\n", __func__, __LINE__, static_cast<long>(info->sTime),
              static_cast<long>(info->sRealTime));
      info->sTime = info->sRealTime;
      changed = true;
    }
    if (info->eRealTime) {
      COM_DBG("[%s() %d] Adjust: ETIME(%ld), eRealTime(%ld)\n", __func__, __LINE__, static_cast<long>(info->eTime),
              static_cast<long>(info->eRealTime));
      info->eTime = info->eRealTime;
      changed = true;
    }
    // The span has moved, so the estimate is redone before the size line reads EstSize.
    if (changed) EXP_EstSize(info);
  }
  text += filled(sd, kFbMsgSize, size_text(info->EstSize));

  if (normal) {
    text += UI_Msg(sd, kFbMsgRange);
    // The offset is added for display; the stored times stay as they were.
    text += filled(sd, kFbMsgFrom, time_text(static_cast<time_t>(info->sTime) + info->TzOffset));
    text += filled(sd, kFbMsgTo, time_text(static_cast<time_t>(info->eTime) + info->TzOffset));
  } else if (const auto* ev = static_cast<const tFastBurnEvent*>(info->pAlmList)) {
    // A null pAlmList skips this branch and the box shows no event line. Channels count from zero,
    // so channel 0 reads CH01.
    text += UI_Msg(sd, kFbMsgEvent);
    char line[128];
    snprintf(line, sizeof line, "%s CH%02d %s\n", time_text(static_cast<time_t>(ev->event_time) + info->TzOffset).c_str(),
             static_cast<int>(ev->channel) + 1, GetEventTypeText(pCfg->raw[kCfgLanguage], ev->event_mask, 0));
    text += line;
  }
  text += UI_Msg(sd, kFbMsgYesNo);
  // Passing the text through "%s" keeps a percent sign in a model name from being read as a
  // conversion.
  OsdShowMessageBox(mon, 1, 2, 0x1010000, 0, "%s", text.c_str());
  return 0;
}
