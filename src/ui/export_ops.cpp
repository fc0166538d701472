#include "ui/export_ops.h"

namespace {

int no_stage(int* percent) {
  if (percent) *percent = 0;
  return 0;
}
int no_result() { return 6; }  // "Unknown error!": nothing was exported
int no_burn() { return 0; }
int no_device(int, StateDesc*) { return 1; }
int no_marks(int, int, int) { return 0; }

constexpr tUiExportOps kExportOps = {no_stage, no_result, no_burn, no_device, no_marks};
tUiExportOps g_ops = kExportOps;

}  // namespace

tUiExportOps* UI_ExportOps() { return &g_ops; }
void UI_ResetExportOps() { g_ops = kExportOps; }
