#include "core/core_externals.h"

namespace {
tCoreExternals g_ext{};
}  // namespace

tCoreExternals* CORE_Externals() { return &g_ext; }
void CORE_ResetExternals() { g_ext = tCoreExternals{}; }

void CORE_SetBuzzer(int on) {
  if (g_ext.fpga_set_buzzer) g_ext.fpga_set_buzzer(on);
}
int CORE_ExtAudioBoxPresent() {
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
int CORE_GetDdnsParms(tDdnsParms* out) { return g_ext.get_ddns_parms ? g_ext.get_ddns_parms(out) : 0; }
int CORE_SaveDdnsParms(const tDdnsParms* rec) { return g_ext.ddns_parms ? g_ext.ddns_parms(rec) : 0; }
int CORE_DdnsUpdate(const char* ifname, char* reply_a, char* reply_b) {
  return g_ext.DDNS_Update ? g_ext.DDNS_Update(ifname, reply_a, reply_b) : 0;
}
int CORE_DdnsPortMenuValue() { return g_ext.ddns_port_menu_value ? g_ext.ddns_port_menu_value() : 0; }
int CORE_SaveAllCurrentConfig() {
  return g_ext.SaveAllCurrentConfig ? g_ext.SaveAllCurrentConfig() : 0;
}
