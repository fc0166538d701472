// What the alarm outputs and event actions call outside the core.
// Downward (relays, LEDs, mail, the board event state) through
// tCoreAlarmDevOps, whose default rows are the real functions so tests can
// watch the outputs move. Upward (on-screen state and info lines, the
// alarm hub, domes, the schedule builder)
// through tCoreAlarmUiOps: the owners install their routines when they
// start; until then each row does nothing.
#pragma once

#include <cstdint>

struct MailContent;
struct UnitInfo;
struct StateDesc;

struct tCoreAlarmDevOps {
  void (*fpga_set_relay)(int a, int b, int c);
  void (*fpga_set_status_led7)(int on);
  void (*fpga_set_led_copy)(int mon, int on);
  int (*Mail_AddQueue)(const MailContent* mail);
  int (*DVR_SetExtAlarmInBits)(uint32_t bits);
  int (*DVR_SetCamBlockOut)(uint32_t mask);
  int (*DIAL_Execute)(int code, void (*callback)(UnitInfo* link));
  int (*HX320_SetVlossDetect)(int ch, int on);
  int (*DVR_RecSchedControl)(struct rec_sched_entry* window, int mode);
};

// How a monitor's current state routine counts for the deterrent audio.
enum : int {
  kMonAudioLive = 0,   // live, dome, zoom, freeze or sequence
  kMonAudioBusy = 1,   // playback (also zoomed or paused), quick archive,
                       // deterrent sender, intercom or a menu
  kMonAudioOther = 2,
};

struct tCoreAlarmUiOps {
  int (*ClearGuiStatusIcon)(int word);
  // Type of the open menu node, -1 when no menu is open.
  int (*menu_node_type)(int mon);
  int (*is_live_view)(int mon);
  int (*monitor_audio_class)(int mon);
  // The quick record's bitrate page and the quick-setup state of the setup
  // pages (the schedule builder is the board's row, BOARD_UpOps).
  int (*ShowBitrate_QORecord)();
  int (*quick_setup_state)();
  int (*AlarmHub_SetOutput)(int addr, uint32_t path, uint32_t outputs, int store, int groups,
                            int force);
  // 1 while monitor mon shows the external I/O test page.
  int (*ext_io_test_page)(int mon);
  int (*OsdShowTestMenu_ExtIOStatus)();
};

tCoreAlarmDevOps* CORE_AlarmDevOps();
void CORE_ResetAlarmDevOps();
tCoreAlarmUiOps* CORE_AlarmUiOps();
void CORE_ResetAlarmUiOps();
