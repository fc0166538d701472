// The IP-dome bridge: dome commands for a camera reached over the network,
// either through its own PTZ operations or as frames tunnelled to the
// video server's RS-485 port.
#pragma once

#include "serial/dome.h"

// The camera's own operation for the record's function; -1 when it has none.
int Dome_IpDomeControl(const tDome_Interface* rec);
// Tunnels one frame to the camera; the result of Dome_IpDomeControl.
int Dome_IpDomeRs485(const tDome_Interface* rec, const tDomeFrame* frame);
