// Least form until the export job is built: nothing under way, no space,
// and a request is refused.
#include "export/export_job.h"

uint64_t EXP_GetFreeSize(tExpInfo*) { return 0; }
int EXP_FitEndTime(tExpInfo*) { return 0; }
uint64_t EXP_EstSize(tExpInfo* info) {
  if (info) info->EstSize = 0;
  return 0;
}
int EXP_Start(tExpInfo*) { return -1; }
int EXP_GetStage(int* percent) {
  if (percent) *percent = 0;
  return 0;
}
int EXP_GetLastResult() { return 0; }
