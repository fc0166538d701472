/*
 * Keeps one live table of function pointers per neighbour, each starting as a copy of a constant
 * table of fallbacks. The accessors return a pointer to the live table, so an owner installs
 * itself by writing rows, and callers reach whatever a row holds at the moment of the call. The
 * reset functions copy the constants back over the live table. Nothing here locks the tables, so
 * rows have to be set before other threads call through them.
 */
#include "common/config_ops.h"

#include "common/state/state_desc.h"

namespace {

// Without a front end no monitor belongs to one unless its link is set, and
// the palette is the descriptor's own.
int is_gui_mode_absent(int mon, int) {
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  return DVR_GetStateDesc()->mon[mon].ipc != nullptr;
}
int convert_titles_absent(StateDesc*, int) { return 0; }
int get_palette_absent(int mon, StateDesc* sd) {
  return (mon < 0 || mon >= kMaxMonitors) ? 0 : sd->mon[mon].palette;
}
int set_palette_absent(int mon, StateDesc* sd, int palette) {
  if (mon < 0 || mon >= kMaxMonitors) return -1;
  // Only the low eight bits are kept.
  sd->mon[mon].palette = static_cast<uint8_t>(palette);
  return 0;
}
int ch_tables_absent(tIPC*, uint32_t, int) { return -1; }
// The rows are filled by position, so their order must match the members of tCfgUiOps.
constexpr tCfgUiOps kUiOps = {is_gui_mode_absent, convert_titles_absent, get_palette_absent,
                              set_palette_absent, ch_tables_absent};
// Initialised from a constant, so the table is already usable while other static objects are being
// constructed.
tCfgUiOps g_ui = kUiOps;

// Without the camera client there is no client block and no file of its own.
RTSP_ClientContext* client_block_absent() { return nullptr; }
// Serves both the load and the save row, which have the same signature; -1 tells the store that no
// file was handled.
int rtsp_file_absent(const char*, RTSP_ClientContext*) { return -1; }
int rtsp_default_file_absent(const char*) { return -1; }
// Reports success, as there are no client records to clear.
int rtsp_set_default_absent(RTSP_ClientContext*) { return 0; }
int rtsp_delete_absent() { return -1; }
constexpr tCfgIpcamOps kIpcamOps = {client_block_absent,      rtsp_file_absent,
                                    rtsp_file_absent,         rtsp_default_file_absent,
                                    rtsp_set_default_absent,  rtsp_delete_absent};
tCfgIpcamOps g_ipcam = kIpcamOps;

// Without the network layer no interfaces file is written.
int set_interface_absent(tNetIfRecord*) { return -1; }
int write_interfaces_absent() { return -1; }
constexpr tCfgNetOps kNetOps = {set_interface_absent, write_interfaces_absent};
tCfgNetOps g_net = kNetOps;

// Accepts the mark and drops it.
int stop_mark_absent(uint32_t, uint32_t) { return 0; }
constexpr tCfgStoreOps kStoreOps = {stop_mark_absent};
tCfgStoreOps g_store = kStoreOps;

int pos_reload_absent(int) { return 0; }
constexpr tCfgSerialOps kSerialOps = {pos_reload_absent};
tCfgSerialOps g_serial = kSerialOps;

}  // namespace

tCfgUiOps* CFG_UiOps() { return &g_ui; }
// The assignment replaces the contents, not the table, so pointers taken earlier from CFG_UiOps()
// stay valid and see the fallbacks.
void CFG_ResetUiOps() { g_ui = kUiOps; }
tCfgIpcamOps* CFG_IpcamOps() { return &g_ipcam; }
void CFG_ResetIpcamOps() { g_ipcam = kIpcamOps; }
tCfgNetOps* CFG_NetOps() { return &g_net; }
void CFG_ResetNetOps() { g_net = kNetOps; }
tCfgStoreOps* CFG_StoreOps() { return &g_store; }
void CFG_ResetStoreOps() { g_store = kStoreOps; }
tCfgSerialOps* CFG_SerialOps() { return &g_serial; }
void CFG_ResetSerialOps() { g_serial = kSerialOps; }
