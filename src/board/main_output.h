// The main output (monitor 0): SM502 resolution and frequency, the CH7026
// encoder's VGA or BNC set-up, automatic detection of the attached monitor,
// the saved choice in the EEPROM and the output watch thread; also the
// CH7026 picture settings and the HDMI device's set-up.
//
// One output mutex serialises the set-ups (menu, web, start-up and the watch
// thread): two interleaved set-ups would leave the encoder half programmed.
// It is taken before the board record's mutex.
#pragma once

#include <cstdint>

struct StateDesc;

constexpr int kCh7026Addr = 0xEC;
constexpr int kHdmiAddr = 0x98;
constexpr int kOutAux70Addr = 0x70;

// Words of the output record (MonDesc::out_cfg of monitor 0).
enum OutCfgWord {
  kOutMode = 0,    // 0 manual, 1 automatic, 2 automatic not yet detected
  kOutChoice = 1,  // manual choice: 1 VGA, 0 BNC
  kOutPal = 2,     // video standard, set by the start-up
  kOutFreq = 3,    // 0 standard, 1 75 Hz, 2 85 Hz
  kOutRes = 4,     // resolution choice 2-9
  kOutSim = 5,     // simultaneous output
  kOutArg = 6,     // passed through to the resolution request
};

// Output flag word of the configuration (kCfgSysFlags).
constexpr uint32_t kOutFlagBnc = 0x80;
constexpr uint32_t kOutFlagVga = 0x1000;
constexpr uint32_t kOutFlagFreq75 = 0x100;
constexpr uint32_t kOutFlagFreq85 = 0x200;
constexpr uint32_t kOutFlagResMask = 0x7;
constexpr uint32_t kOutFlagSim = 0x4000;

// Sets the main output up from the record; 1 when VGA ends up selected, 0 BNC.
int DVR_SetMain1Output(uint32_t* out);
// Stores the output-check word and wakes the watch thread: 1 turns automatic
// re-detection on, 0 off. value, or -1 while the watch thread does not run.
int DVR_RequestOutputCheck(int value);
// Derives monitor 0's output record from the configuration and sets it up.
int DVR_ApplyMain1OutCfg(StateDesc* sd);
// Thread entry: re-detects once a second while asked to and falls back to
// simultaneous output once the CH7026 has been switched off; returns 0 when
// the board record's run flags are 0.
int DVR_OutputWatchThread(StateDesc* sd);

// CH7026 picture settings of monitor 0 (other monitors log and give 0): the
// value written. keep non-zero writes the last value again.
int DVR_SetMainSaturate(int mon, int value, int keep);
int DVR_SetMainHue(int mon, int value, int keep);
int DVR_SetMainContrast(int mon, int value, int keep);
int DVR_SetMainBrightness(int mon, int value, int keep);
// The HDMI device's table; the failed attempts of the last pair written.
int DVR_SetMain1HDMI(int mode);
// "vga" or "bnc" and a zero byte at EEPROM offset 32; 0 or -1.
int DVR_SaveMain1OutCfgInEeprom(int vga);
void DVR_ShowDdrTestResult(int mhz, const char* result);

constexpr uint32_t kEepromOutCfgOffset = 32;
