// The IP-dome bridge: dome commands for a camera reached over the network,
// either through its own PTZ operations or as frames tunnelled to the
// video server's RS-485 port.
#pragma once

#include "core/ip_ptz_link.h"
#include "serial/dome.h"

// Operation slots of a camera's PTZ table.
enum : int {
  kPtzTiltDown = 0, kPtzTiltUp = 1, kPtzPanLeft = 2, kPtzPanRight = 3, kPtzDownLeft = 4, kPtzDownRight = 5,
  kPtzUpLeft = 6, kPtzUpRight = 7, kPtzZoomOut = 8, kPtzZoomIn = 9, kPtzAutoFocus = 10, kPtzFocusFar = 11,
  kPtzFocusNear = 12, kPtzAutoIris = 13, kPtzIrisOpen = 14, kPtzIrisClose = 15, kPtzPresetGo = 16,
  kPtzPresetSet = 17, kPtzTour = 18, kPtzStop = 19,
};
constexpr int kPtzSlots = 20;
// What a call of an empty slot gives: no operation ran.
constexpr int kPtzNoSlot = kIpPtzNoSlot;

// The camera side of the bridge. Its row is the core link's call of the
// record's channel, which the IP-camera layer answers once it starts; until
// then no camera has an operation.
struct tIpDomeOps {
  // Operation `slot` of the record's camera (the preset number for the
  // preset slots): its result, or kPtzNoSlot.
  int (*ptz_call)(const tDome_Interface* rec, int slot, int arg);
};
tIpDomeOps* SERIAL_IpDomeOps();
void SERIAL_ResetIpDomeOps();

// The camera's own operation for the record's function; -1 when it has none.
int Dome_IpDomeControl(const tDome_Interface* rec);
// Pan and tilt as one operation from the signs, then zoom, iris and focus:
// the result of the last operation called, -1 when none was.
int Dome_IpDomeMove(const tDome_Interface* rec);
// Tunnels one frame to the camera as hexadecimal text; the result of
// Dome_IpDomeControl.
int Dome_IpDomeRs485(const tDome_Interface* rec, const tDomeFrame* frame);
// The text of the last tunnelled frame: mode 0 stores `text`, mode 1 copies
// it into `text` (at least kIpDomeTextBytes) and clears it. 0, or -1 for
// another mode or no text. One store per thread: the command's own thread
// stores and its camera operation takes.
constexpr int kIpDomeTextBytes = kIpPtzTextBytes;
int Dome_IpDomeCmdText(char* text, int mode);
