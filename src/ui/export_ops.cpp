/*
 * Keeps one table of export calls that other code fills through the pointer from UI_ExportOps, or
 * sets back as a whole with UI_ResetExportOps. The defaults fit together: no request can be built,
 * the request pointer is null and the stage is 0, so a caller that polls for the end of a job
 * stops at once.
 */
#include "ui/export_ops.h"

namespace {

int no_stage(int* percent) {
  if (percent) *percent = 0;
  return 0;
}
int no_result() { return 6; }  // "Unknown error!": nothing was exported
int no_burn() { return 0; }
// 1 is the code for no device, so the log prompts ask for one instead of reporting success.
int no_device(int, StateDesc*) { return 1; }

// Without the export module there are no marks and no device.
int no_mode(int, int, int) { return 0; }
int no_state(int, StateDesc*, int, int) { return 0; }
int no_point(const void*, int) { return 0; }
int no_span(int32_t, int32_t) { return 0; }
int no_event(int32_t* out6) {
  if (out6)
    for (int i = 0; i < 6; ++i) out6[i] = 0;
  return -1;
}
int no_request(int, StateDesc*, int) { return -1; }
int no_voice(StateDesc*, int) { return 0; }
// The defaults that take a request ignore it, so none of them follows this null.
tExpInfo* no_info() { return nullptr; }
int no_clear() { return 0; }
int no_show(tExpInfo*, int, StateDesc*) { return 0; }
int no_start(tExpInfo*) { return -1; }
uint64_t no_size(const tExpInfo*) { return 0; }
void no_raw(tExpInfo*) {}

constexpr tUiExportOps kExportOps = {
    .EXP_GetStage = no_stage,
    .EXP_GetLastResult = no_result,
    .RMT_GetRemoteBurnState = no_burn,
    .SyslogExport_Set_tExpInfo = no_device,
    .FastBurn_Set_Mode = no_mode,
    .FastBurn_OSD_Display_State = no_state,
    .FastBurn_Set_TimeA_Info = no_point,
    .FastBurn_Set_TimeB_Info = no_point,
    .FastBurn_Set_Time_Span = no_span,
    .FastBurn_Get_Event_Info = no_event,
    .FastBurn_Set_tExpInfo = no_request,
    .FastBurn_Set_tExpInfo_VoiceAlram = no_voice,
    .FastBurn_Get_tExpInfo = no_info,
    .FastBurn_Clear_tExpInfo = no_clear,
    .FastBurn_OSD_Display_Export_Info = no_show,
    .EXP_Start = no_start,
    .tExpInfo_EstSize = no_size,
    .tExpInfo_SetRawFormat = no_raw,
};
tUiExportOps g_ops = kExportOps;

}  // namespace

tUiExportOps* UI_ExportOps() { return &g_ops; }
void UI_ResetExportOps() { g_ops = kExportOps; }
