#include "export/export_install.h"

#include "core/prog_exit.h"
#include "core/startup_modules.h"
#include "export/export_gen.h"
#include "export/export_job.h"
#include "export/export_smart.h"
#include "net/mail_up_ops.h"
#include "ui/export_ops.h"

namespace {

void exp_destroy() { EXP_Destory(); }
uint64_t est_size(const tExpInfo* info) { return info ? info->EstSize : 0; }
void set_raw(tExpInfo* info) {
  if (info) info->ExpFormat = kExpFormatRaw;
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
  MAIL_UpOps()->EXP_GenDirect = EXP_GenDirect;
  gGenArray[kExpFormatRaw] = EXP_GenRaw;
  gGenArray[kExpFormatAvi] = EXP_GenAvi;
  gGenArray[kExpFormatDrv] = EXP_GenDrv;
  gGenArray[kExpFormatDvr] = EXP_GenDvr;
  EXP_InstallSmartReader();
}
