// Two small readers the start-up uses: a channel's IP-camera connection
// record and whether the unit runs analog and IP channels together.
#pragma once

#include <cstdint>

// The 104-byte IP-camera record of channel 0-31 in the running block; null otherwise.
uint8_t* DVR_GetIPCamCfg(int ch);
// -1 on the 4-channel board (subsys 2), which has no IP channels; else 0.
int DVR_CheckHybrid();
