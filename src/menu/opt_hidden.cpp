/*
 * Looks a menu record up by its label and sets its hidden bit for the current model and brand.
 */
#include "menu/opt_hidden.h"

#include <cstring>

#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "menu/menu_records.h"

int MENU_SetOptHidden(const char* label, int hidden) {
  const StateDesc* sd = DVR_GetStateDesc();
  if (!label || !sd) return -1;
  OptDesc* found = nullptr;
  int count = 0;
  // The scan runs on past a match so that count can show a duplicate label.
  for (int i = 0; i < kMenuRecCount; ++i) {
    OptDesc* o = kMenuRecs[i].rec;
    if (o && strcmp(OptName(o), label) == 0) {
      found = o;
      ++count;
    }
  }
  if (count != 1) {
    COM_DBG("[%s] %s\n", label, count ? "names more than one item" : "not in the menu tree");
    return -1;
  }
  OptSetHidden(found, sd->model_idx, sd->brand_idx, hidden != 0);
  return 0;
}
