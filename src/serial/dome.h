// The dome command record that menus, keyboards, the web layer and alarm
// actions hand to the dome control, and the two calls that fill and carry it
// out.
#pragma once

#include <cstdint>

// Words of the 40-byte parameter block.
enum : int {
  kDomeWordProtocol = 0, kDomeWordAddress = 1, kDomeWordPan = 2, kDomeWordTilt = 3,
  kDomeWordZoom = 4, kDomeWordIris = 5, kDomeWordFocus = 6, kDomeWordPanTilt = 7,
  kDomeWordPreset = 8, kDomeWordAux = 9,
};
constexpr int kDomeBlockWords = 10;

// Function numbers.
enum : int {
  kDomeFuncAuto = 1, kDomeFuncMenu = 2, kDomeFuncStop = 4, kDomeFuncMove = 5,
  kDomeFuncSetPreset = 6, kDomeFuncGoPreset = 7, kDomeFuncCursor = 14, kDomeFuncTour = 24,
};

constexpr int kDomeSourceFrontEnd = 6;

struct tDome_Interface {
  int32_t source;   // who asked (6: the front end and the menus)
  int32_t cam;      // channel index
  int32_t func;     // function number
  int32_t block[kDomeBlockWords];
  int32_t path;     // send path
  int32_t variant;  // send mode or protocol variant
  uint32_t cfg_word;
  // An IP dome: the camera's stream record, null for a dome on the RS-485 bus.
  const uint8_t* ip_cam;
};

// Fills rec from the call; the IP-dome field is kept. 0.
int Dome_Setup_tDome_Interface(tDome_Interface* rec, int source, int cam, int func,
                               const int32_t* block, int path, int variant, uint32_t cfg_word);
// Carries the record out by its function number. 0.
int Dome_Decipher(tDome_Interface* rec);
