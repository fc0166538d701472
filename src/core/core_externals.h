// Calls the core makes into modules that are linked in later (board outputs,
// on-screen text, the front end, DDNS, the configuration store). Each goes
// through its own entry of one table; an empty entry does nothing and answers
// 0. Modules install their routines at start-up; tests install recorders.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// The DDNS record kept in "/mtd1/ddns_parms".
struct tDdnsParms {
  char host[48];
  uint16_t port;
  int8_t activate;
  int8_t reg_state;
  int32_t update_time;
};
#pragma pack(pop)
static_assert(sizeof(tDdnsParms) == 56 && offsetof(tDdnsParms, port) == 48 &&
              offsetof(tDdnsParms, update_time) == 52);

struct tCoreExternals {
  void (*fpga_set_buzzer)(int on);
  int (*fpga_ext_audio_box_present)();
  void (*fpga_set_ext_output)(uint8_t bits);
  // Clears a rectangle of text cells (mode 1) on a monitor.
  int (*OsdClearScreen)(int mon, int col, int row, int cols, int rows, int mode);
  int (*osd_attr)();       // attribute byte of the on-screen clock
  int (*osd_clock_row)();  // row of the on-screen clock
  int (*DVR_IsGuiMode)(int mon);
  int (*get_ddns_parms)(tDdnsParms* out);
  int (*ddns_parms)(const tDdnsParms* rec);
  int (*DDNS_Update)(const char* ifname, char* reply_a, char* reply_b);
  int (*ddns_port_menu_value)();  // Network Setup "DDNS Port"
  int (*SaveAllCurrentConfig)();
};

// The live table; entries may be replaced at any time before use.
tCoreExternals* CORE_Externals();
// Empties every entry (tests).
void CORE_ResetExternals();

// Calls through the table.
void CORE_SetBuzzer(int on);
int CORE_ExtAudioBoxPresent();
void CORE_SetExtOutput(uint8_t bits);
int CORE_OsdClearScreen(int mon, int col, int row, int cols, int rows, int mode);
int CORE_OsdAttr();
int CORE_OsdClockRow();
int CORE_IsGuiMode(int mon);
int CORE_GetDdnsParms(tDdnsParms* out);
int CORE_SaveDdnsParms(const tDdnsParms* rec);
int CORE_DdnsUpdate(const char* ifname, char* reply_a, char* reply_b);
int CORE_DdnsPortMenuValue();
int CORE_SaveAllCurrentConfig();
