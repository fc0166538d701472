#include "export/export_install.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/state/state_desc.h"
#include "core/pb_ops.h"
#include "core/prog_exit.h"
#include "core/startup_modules.h"
#include "export/export_gen.h"
#include "export/export_job.h"
#include "export/export_smart.h"
#include "export/quick_export.h"
#include "net/mail_up_ops.h"
#include "ui/export_ops.h"

namespace {

void exp_destroy() { EXP_Destory(); }
uint64_t est_size(const tExpInfo* info) { return info ? info->EstSize : 0; }
void set_raw(tExpInfo* info) {
  if (info) info->ExpFormat = kExpFormatRaw;
}

// The quick export's rows carry the playback block untyped and the event
// as the six words of its row.
int set_point_a(const void* pos, int clear) {
  return FastBurn_Set_TimeA_Info(static_cast<const sram_struct*>(pos), clear);
}
int set_point_b(const void* pos, int clear) {
  return FastBurn_Set_TimeB_Info(static_cast<const sram_struct*>(pos), clear);
}
int set_event(int mon, const int32_t* event6) {
  if (!event6) return FastBurn_Set_Event_Info(mon, nullptr, __FILE__, __LINE__);
  tFastBurnEvent e;
  memcpy(&e, event6, sizeof e);
  return FastBurn_Set_Event_Info(mon, &e, __FILE__, __LINE__);
}
int get_event(int32_t* out6) {
  if (!out6) return FastBurn_Get_Event_Info(nullptr);
  tFastBurnEvent e;
  const int r = FastBurn_Get_Event_Info(&e);
  memcpy(out6, &e, sizeof e);
  return r;
}

// The mail sender's clip: a direct AVI export of the normal recordings,
// its work folder handed back for the sender to attach and remove.
int mail_clip(tMailClip* clip) {
  if (!clip) return -1;
  auto req = std::make_unique<tExpInfo>();
  memset(req.get(), 0, sizeof *req);
  req->ExpFormat = kExpFormatAvi;
  req->DataType = kExpDataNormal;
  req->sTime = clip->sTime;
  req->eTime = clip->eTime;
  req->TzOffset = clip->TzOffset;
  req->sChannel = clip->sChannel;
  req->bVidWid = clip->Width;
  req->bVidHGHT = clip->Height;
  req->bAudio = 1;
  req->bFrame = 1;
  // The work area is partition 2 of a store disk, named by the unit's first
  // IDE letter; left 0 no IDE disk would ever be found.
  StateDesc* sd = nullptr;
  req->FirstDiskLetter = static_cast<int8_t>(DVR_GetStateDescPtr(&sd) == 0 && sd ? sd->first_ide_letter : 'a');
  memcpy(req->NormalList, clip->NormalList, sizeof req->NormalList);
  memcpy(req->EventList, clip->EventList, sizeof req->EventList);
  const int rc = EXP_GenDirect(req.get());
  snprintf(clip->OutDir, sizeof clip->OutDir, "%s", req->TmpDir);
  return rc;
}

}  // namespace

// The AVI writer and the optical-disc queries are called downward only; the
// export job fills its rows in the tables of the core, the interface and
// the mail sender.
void EXPORT_InstallOps() {
  CORE_StartupUpOps()->EXP_Create = EXP_Create;
  PEX_Ops()->EXP_Destory = exp_destroy;
  tUiExportOps* ui = UI_ExportOps();
  ui->EXP_GetStage = EXP_GetStage;
  ui->EXP_GetLastResult = EXP_GetLastResult;
  ui->EXP_Start = EXP_Start;
  ui->tExpInfo_EstSize = est_size;
  ui->tExpInfo_SetRawFormat = set_raw;
  ui->SyslogExport_Set_tExpInfo = SyslogExport_Set_tExpInfo;
  ui->FastBurn_Set_Mode = FastBurn_Set_Mode;
  ui->FastBurn_OSD_Display_State = FastBurn_OSD_Display_State;
  ui->FastBurn_Set_TimeA_Info = set_point_a;
  ui->FastBurn_Set_TimeB_Info = set_point_b;
  ui->FastBurn_Set_Time_Span = FastBurn_Set_Time_Span;
  ui->FastBurn_Get_Event_Info = get_event;
  ui->FastBurn_Set_tExpInfo = FastBurn_Set_tExpInfo;
  ui->FastBurn_Set_tExpInfo_VoiceAlram = FastBurn_Set_tExpInfo_VoiceAlram;
  ui->FastBurn_Get_tExpInfo = FastBurn_Get_tExpInfo;
  ui->FastBurn_Clear_tExpInfo = FastBurn_Clear_tExpInfo;
  ui->FastBurn_OSD_Display_Export_Info = FastBurn_OSD_Display_Export_Info;
  CORE_PbUiOps()->FastBurn_Set_Event_Info = set_event;
  MAIL_UpOps()->EXP_GenDirect = mail_clip;
  gGenArray[kExpFormatRaw] = EXP_GenRaw;
  gGenArray[kExpFormatAvi] = EXP_GenAvi;
  gGenArray[kExpFormatDrv] = EXP_GenDrv;
  gGenArray[kExpFormatDvr] = EXP_GenDvr;
  EXP_InstallSmartReader();
}
