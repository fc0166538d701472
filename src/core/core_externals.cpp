/*
 * Forwards the core's calls through one static table of function pointers, testing the entry
 * before each call so that the core runs with modules absent. An empty entry gives the same 0 that
 * a routine may return itself, so callers cannot tell the two apart. The table has no lock, and
 * the test and the call read the entry separately; entries therefore have to be settled before
 * other threads call through them.
 */
#include "core/core_externals.h"

namespace {
// Value-initialised, so every entry is null and the wrappers work before anything is installed.
tCoreExternals g_ext{};
}  // namespace

tCoreExternals* CORE_Externals() { return &g_ext; }
// Drops the routines of all modules at once; whatever is still needed must be installed again.
void CORE_ResetExternals() { g_ext = tCoreExternals{}; }

void CORE_SetBuzzer(int on) {
  if (g_ext.fpga_set_buzzer) g_ext.fpga_set_buzzer(on);
}
int CORE_ExtAudioBoxPresent() {
  // Without an entry the answer is that no box is present.
  return g_ext.fpga_ext_audio_box_present ? g_ext.fpga_ext_audio_box_present() : 0;
}
void CORE_SetExtOutput(uint8_t bits) {
  if (g_ext.fpga_set_ext_output) g_ext.fpga_set_ext_output(bits);
}
int CORE_OsdClearScreen(int mon, int col, int row, int cols, int rows, int mode) {
  return g_ext.OsdClearScreen ? g_ext.OsdClearScreen(mon, col, row, cols, rows, mode) : 0;
}
int CORE_OsdAttr() { return g_ext.osd_attr ? g_ext.osd_attr() : 0; }
int CORE_OsdClockRow() { return g_ext.osd_clock_row ? g_ext.osd_clock_row() : 0; }
int CORE_IsGuiMode(int mon) { return g_ext.DVR_IsGuiMode ? g_ext.DVR_IsGuiMode(mon) : 0; }
// With an empty entry the record is left untouched, so the caller should initialise it before the
// call.
int CORE_GetDdnsParms(tDdnsParms* out) { return g_ext.get_ddns_parms ? g_ext.get_ddns_parms(out) : 0; }
int CORE_SaveDdnsParms(const tDdnsParms* rec) { return g_ext.ddns_parms ? g_ext.ddns_parms(rec) : 0; }
// Neither reply buffer is written when the entry is empty; they need valid contents beforehand if
// they are read afterwards.
int CORE_DdnsUpdate(const char* ifname, char* reply_a, char* reply_b) {
  return g_ext.DDNS_Update ? g_ext.DDNS_Update(ifname, reply_a, reply_b) : 0;
}
int CORE_DdnsPortMenuValue() { return g_ext.ddns_port_menu_value ? g_ext.ddns_port_menu_value() : 0; }
int CORE_SaveAllCurrentConfig() {
  return g_ext.SaveAllCurrentConfig ? g_ext.SaveAllCurrentConfig() : 0;
}

// For entries that take arguments; those without any are written out by hand. The entry name is
// pasted into both the test and the call, so the two cannot drift apart.
#define EXT_CALL(entry, dflt, ...) (g_ext.entry ? g_ext.entry(__VA_ARGS__) : (dflt))

void CORE_KickFpgaWatchdog() {
  if (g_ext.fpga_kick_watchdog) g_ext.fpga_kick_watchdog();
}
// An empty entry reads as a word with no loss bits set.
uint32_t CORE_FpgaVideoLoss() { return g_ext.fpga_get_vloss ? g_ext.fpga_get_vloss() : 0; }
void CORE_SetStatusLed6(int on) {
  if (g_ext.fpga_set_status_led6) g_ext.fpga_set_status_led6(on);
}
int CORE_OsdShowRecStatus() { return g_ext.OsdShowRecStatus ? g_ext.OsdShowRecStatus() : 0; }
int CORE_ShowDiskStatusOsd(int on) { return EXT_CALL(DVR_ShowDiskStatusOsd, 0, on); }
int CORE_RelayOutControl() { return g_ext.DVR_RelayOutControl ? g_ext.DVR_RelayOutControl() : 0; }
int CORE_AlertAdd(const tAlertAlarm* rec, int dest) {
  return EXT_CALL(Alert_BuildnAdd_tAlertAlarmStruct, 0, rec, dest);
}
int CORE_MailDiskErr(int kind) { return EXT_CALL(mailingAlarmForDiskErr, 0, kind); }
int CORE_GetTimeString(char* out, time_t t, int format) {
  if (g_ext.DVR_GetTimeString) return g_ext.DVR_GetTimeString(out, t, format);
  // Leaves an empty string rather than old buffer contents, so the text can be printed without
  // checking the result. The buffer must not be null.
  out[0] = 0;
  return 0;
}
int CORE_IOErr(dev_t dev, int rule) { return EXT_CALL(DVR_IOErr, 0, dev, rule); }
// Comes back at once when the entry is empty, so code after the call must cope with the program
// still running.
void CORE_ProgExitRoutine(uint32_t type, int flags) {
  if (g_ext.ProgExitRoutine) g_ext.ProgExitRoutine(type, flags);
}
int CORE_RmtAddFrame(const uint8_t* hdr, const uint8_t* data, uint32_t size, HX320Hdr* lock,
                     uint32_t sessions, int mode) {
  return EXT_CALL(RMT_AddFrame, 0, hdr, data, size, lock, sessions, mode);
}
// The caller name, the event pointer and the monitor are passed on unchanged, and nothing is
// queued here.
int CORE_PlaybackCommand(const char* caller, int cmd, int timeout_ms, int value, const int* event,
                         int mon) {
  return EXT_CALL(Playback_IssueCommand, 0, caller, cmd, timeout_ms, value, event, mon);
}
int CORE_PbStartState() { return g_ext.PbStartState ? g_ext.PbStartState() : 0; }
int CORE_WebPlaybackCommand(int slot, int cmd, int timeout_ms) {
  return EXT_CALL(WebPlayback_IssueCommand, 0, slot, cmd, timeout_ms);
}
int CORE_PbWebCloseAll() { return g_ext.pb_web_close_all ? g_ext.pb_web_close_all() : 0; }
int CORE_SwapOff() { return g_ext.swap_off_hd ? g_ext.swap_off_hd() : 0; }
int CORE_SwapOn() { return g_ext.swap_on_hd ? g_ext.swap_on_hd() : 0; }
// With an empty entry the length is 0 and the buffer is not written, so callers must go by the
// length and not by the text.
int CORE_GpsRecSentence(char* out, int cap) { return EXT_CALL(GPS_GetRecSentence, 0, out, cap); }
int CORE_PosRecData(int ch, char* out, int cap) { return EXT_CALL(POS_GetRecData, 0, ch, out, cap); }
int CORE_PosSetReloadFlag() { return g_ext.POS_SetReloadFlag ? g_ext.POS_SetReloadFlag() : 0; }
int CORE_PosCloseFd() { return g_ext.POS_CloseFd ? g_ext.POS_CloseFd() : 0; }
int CORE_PosCloseDB() { return g_ext.POS_CloseDB ? g_ext.POS_CloseDB() : 0; }
int CORE_PosOpenDB(int a, int b) { return EXT_CALL(POS_OpenDB, 0, a, b); }
int CORE_PosOpenFd() { return g_ext.POS_OpenFd ? g_ext.POS_OpenFd() : 0; }
// Passes the frame slot on without copying or locking it here.
void CORE_RecLiveCopy(const tRecThreadArg* arg, HX320Hdr* slot, int kind) {
  if (g_ext.rec_live_copy) g_ext.rec_live_copy(arg, slot, kind);
}
