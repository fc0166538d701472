#include "core/ui_ops.h"

namespace {

// Without the interface nothing is on screen: the clock sits at row 0 in
// attribute 0 and the time text is empty.
int clear_screen_absent(int, int, int, int, int, int) { return 0; }
int zero_absent() { return 0; }

void enter_state_absent(int) {}
// Without the interface there is nothing to refresh or adjust.
void status_icons_absent(StateDesc*) {}
// Without the interface there is no front end to link to.
tIPC* ipc_create_absent(StateDesc*, int) { return nullptr; }
int all_listening_absent(StateDesc*) { return 0; }
// Without the interface the record size is not known yet.
int rec_resolution_absent(uint32_t*, uint32_t*) { return -1; }
int connected_absent(tIPC*, int) { return -1; }
// Without the interface there is no menu to build.
int link_absent(StateDesc*) { return 0; }
int init_menu_absent(OptDesc*, StateDesc*, int) { return 0; }
void test_menu_absent(StateDesc*, OptDesc*) {}
// Without the interface there is no grid to lay out.
int osd_init_absent(StateDesc*, int) { return 0; }
// Without the interface the firmware parts are not joined.
int firmware_absent(char*) { return -1; }
// Without the interface a fix is not shown and no settings are known.
int gps_update_absent(const tGPSInfo*, void*) { return 0; }
int gps_config_absent(void*) { return -1; }
// Without the interface no front end listens.
int opt_action_absent(tIPC*, OptDesc*, uint32_t, int) { return -1; }
// Without the interface there is no status area to draw on.
int status_icon_absent(int, int, int, int, int) { return 0; }
int clear_slot_absent(int, int) { return 0; }
int ch_info_absent(int, const uint8_t*) { return 0; }

constexpr tCoreUiOps kUiOps = {
    clear_screen_absent, zero_absent,       zero_absent,       zero_absent,
    enter_state_absent,
    status_icons_absent, status_icons_absent, status_icons_absent,
    ipc_create_absent,   all_listening_absent, connected_absent, rec_resolution_absent,
    link_absent,         init_menu_absent,    test_menu_absent,
    osd_init_absent,     osd_init_absent,     firmware_absent,
    gps_update_absent,   gps_config_absent,   opt_action_absent,
    status_icon_absent,  clear_slot_absent, ch_info_absent,
};
tCoreUiOps g_ops = kUiOps;

}  // namespace

tCoreUiOps* CORE_UiOps() { return &g_ops; }
void CORE_ResetUiOps() { g_ops = kUiOps; }
