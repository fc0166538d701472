/*
 * Classifies a monitor by comparing the state routine in its descriptor with the addresses of
 * known routines, and offers the answers to the core as function pointers. The queries read the
 * shared state descriptor and change nothing. UI_InstallMonitorClassOps has to run before the
 * core's rows lead here.
 */
#include "ui/monitor_class.h"

#include <initializer_list>

#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/alarm_ops.h"
#include "core/pb_ops.h"
#include "ui/state_table.h"

namespace {

// Null for an index outside 0 to kMaxMonitors - 1; the callers turn that into their neutral answer
// (-1, 0 or kMonAudioOther).
const MonDesc* monitor(int mon) {
  if (mon < 0 || mon >= kMaxMonitors) return nullptr;
  return &DVR_GetStateDesc()->mon[mon];
}

bool any_of(const StateRoutine* st, std::initializer_list<const StateRoutine*> states) {
  for (const StateRoutine* s : states)
    if (st == s) return true;
  return false;
}

}  // namespace

int UI_MenuNodeType(int mon) {
  const MonDesc* m = monitor(mon);
  const OptDesc* node = m ? m->cur_node : nullptr;
  return node ? static_cast<int>(node->kind) : -1;
}

int UI_IsLiveView(int mon) {
  const MonDesc* m = monitor(mon);
  return m && m->cur_state.load() == &StateFunc_Live ? 1 : 0;
}

int UI_MonitorAudioClass(int mon) {
  const MonDesc* m = monitor(mon);
  if (!m) return kMonAudioOther;
  // Loaded once, so both tests below judge the same state even if another thread switches it in
  // between.
  const StateRoutine* st = m->cur_state.load();
  // A monitor that plays or talks keeps its own audio; the live family may
  // take the deterrent clip.
  if (any_of(st, {&StateFunc_Playback, &StateFunc_PbZoom, &StateFunc_PbPause, &StateFunc_Fastburn_Enter_Esc,
                  &StateFunc_SendDigitalDeterrent, &StateFunc_Intercom, &StateFunc_Menu}))
    return kMonAudioBusy;
  if (any_of(st, {&StateFunc_Live, &StateFunc_Dome, &StateFunc_ZoomIn, &StateFunc_Freeze, &StateFunc_Seq}))
    return kMonAudioLive;
  return kMonAudioOther;
}

// Narrower than the busy class above: zoomed or paused playback does not block clips.
int UI_ClipBlockingState(const StateRoutine* st) {
  return any_of(st, {&StateFunc_Playback, &StateFunc_SendDigitalDeterrent, &StateFunc_Intercom, &StateFunc_Menu})
             ? 1
             : 0;
}

void UI_InstallMonitorClassOps() {
  tCoreAlarmUiOps* alarm = CORE_AlarmUiOps();
  alarm->menu_node_type = UI_MenuNodeType;
  alarm->is_live_view = UI_IsLiveView;
  alarm->monitor_audio_class = UI_MonitorAudioClass;
  CORE_PbUiOps()->clip_blocking_state = UI_ClipBlockingState;
}
