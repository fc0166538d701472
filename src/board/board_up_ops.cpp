/*
 * Lets board code call the upper layers without testing for null, because each row of the table
 * starts at a default that does next to nothing. Owners overwrite rows through the pointer from
 * BOARD_UpOps, and BOARD_ResetUpOps copies the defaults back over the whole table, dropping
 * whatever was installed.
 */
#include "board/board_up_ops.h"

#include "common/debug_print.h"

namespace {

void no_display_update(int, int) {}
void no_menus(uint32_t) {}
int no_box(int, int, int, int, int, const char*) { return 0; }
// Logs and returns, so a caller must cope with coming back from the exit call.
void no_exit(uint32_t type, int flags) {
  COM_DBG("exit routine not installed: (type, flags) = (0x%X, %d)\n", type, flags);
}
// Without the user records nobody is cleared for covert channels.
int not_authorized(int) { return 0; }
int no_watchdog(int, int) { return 0; }
int no_events(StateDesc*, const tEvtState*) { return 0; }
void no_masks(uint32_t, uint32_t) {}
// Empties the text as well, so a caller that ignores the -1 still has a valid string.
int no_time_text(int, char* out, int size, time_t*) {
  if (out && size > 0) out[0] = 0;
  return -1;
}
int no_state_info(int, const char*, int, int) { return 0; }
int no_pb_text(int, const char*, int) { return 0; }
int no_pb_time(int, uint32_t, int, int) { return 0; }
int no_rec_schedule() { return 0; }
int no_buzzer(int) { return 0; }
void no_clock_state(int) {}
// The menu records are the menus' own: until they start nothing is hidden.
int no_opt_hidden(const char*, int) { return -1; }
int no_deterrent() { return 0; }
int no_status_value(int, int) { return 0; }
int no_status_layout(int, const uint32_t*) { return 0; }

// Unknown ids give an empty string, never null.
const char* english_text(int id) {
  switch (id) {
    case kMsgBuildingLists:
      return "Building lists";
    case kMsgUpgradeOk:
      return "Upgrade ok\nSystem rebooting";
    case kMsgUbootBusy:
      return "Upgrade bootloader in progress!\nDo not power off or reboot\nthe system!\nPlease stand by";
    default:
      return "";
  }
}

// Filled by position, so the order must match tBoardUpOps; neighbouring rows of the same signature
// could be swapped without a compile error.
constexpr tBoardUpOps kDefaults = {no_display_update, no_menus,    no_box,
                                   no_exit,     not_authorized,    no_watchdog, english_text,
                                   no_events,   no_masks,          no_time_text, no_state_info,
                                   no_state_info, no_pb_text,
                                   no_pb_time,  no_rec_schedule,   no_buzzer,    no_clock_state,
                                   no_opt_hidden,  no_deterrent,   no_status_value, no_status_layout};
tBoardUpOps g_ops = kDefaults;

}  // namespace

tBoardUpOps* BOARD_UpOps() { return &g_ops; }
void BOARD_ResetUpOps() { g_ops = kDefaults; }
