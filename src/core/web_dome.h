// Dome commands of the web pages and of event detection: direction presses
// and releases, presets, tours and auto focus, turned into dome records for
// the RS-485 dome layer.
#pragma once

#include <cstdint>

// One dome record as the dome layer sets it up and sends it.
struct tDomeCall {
  int source;
  int cam;   // channel - 1
  int func;  // 1 auto focus, 4 release, 5 press, 6 set preset, 7 go to preset, 24 tour
  int32_t block[10];
  int two;  // always 2
  int path;
  uint32_t path_word;     // configuration word 2164
  const uint8_t* ip_cam;  // the IP camera's connection record, null for analog domes
};

// Upward: the dome layer fills its record from the call and deciphers it.
// Does nothing until the serial layer installs it.
struct tCoreDomeOps {
  int (*Dome_Decipher)(const tDomeCall* call);
};
tCoreDomeOps* CORE_DomeOps();
void CORE_ResetDomeOps();

constexpr int kDomeSources = 8;   // callers that keep their own previous bits
constexpr int kDomeSourceEvt = 6;
constexpr int kDomeSourcePanel = 6;  // the front panel, the menus and the front end
// Words of tDomeCall::block, as the dome layer's parameter record lays them out.
constexpr int kDomeWordType = 0, kDomeWordId = 1, kDomeWordSpeed = 7, kDomeWordSetPoint = 8;

// Command bits: 0-9 direction pairs, 0x400 auto focus, 0x800 set preset,
// 0x1000 go to preset, 0x2000 tour. protocol -1 takes the channel's
// configured protocol and address. 0; -1 for a source or channel out of range.
int WebDomeCmd(int source, int channel, uint32_t cmd, int protocol, int address, int preset,
               int speed);
