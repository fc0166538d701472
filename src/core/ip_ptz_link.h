// Where the dome layer and the IP-camera client meet, below both: the
// dome layer reaches a channel's PTZ operations through the first row,
// and the camera's forwarding operations take the dome frame's text
// through the second. Each owner fills its row when it starts.
#pragma once

// What a call of a channel's empty (or absent) slot gives: no operation ran.
constexpr int kIpPtzNoSlot = -0x7F00;
constexpr int kIpPtzTextBytes = 128;

struct tIpPtzLinkOps {
  // Operation `slot` of channel ch's PTZ table with the preset number for
  // slots 16 and 17: its result, or kIpPtzNoSlot.
  int (*ptz_call)(int ch, int slot, int preset);
  // Mode 1 copies the hex text of the last dome frame built for an IP dome
  // into text (kIpPtzTextBytes) and clears it: 0, or -1 when there is none.
  int (*Dome_IpDomeCmdText)(char* text, int mode);
};
tIpPtzLinkOps* CORE_IpPtzLinkOps();
void CORE_ResetIpPtzLinkOps();
