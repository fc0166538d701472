#include "menu/callback_passwd.h"

#include <algorithm>
#include <cstring>

#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "menu/menu_records.h"
#include "ui/opt_index.h"
#include "ui/state_ops.h"

int32_t Callback_Passwd(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !opt || mon < 0 || mon >= kMaxMonitors) return 2;
  if (event == kOptEvApply && opt == MENU_Rec(kOptInputUserName)) {
    // The typed name is the one the password page checks.
    int size = 0;
    const char* text = OptKbText(opt, &size);
    MonDesc& m = sd->mon[mon];
    memset(m.user_name, 0, sizeof m.user_name);
    if (text) memcpy(m.user_name, text, strnlen(text, std::min(static_cast<size_t>(size), sizeof m.user_name - 1)));
    COM_DBG("Mon%02d : [%s] login\n", mon, m.user_name);
  }
  return 2;
}
