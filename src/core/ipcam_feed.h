// The IP-camera ring feed: frames the camera clients put into the
// IP-camera ring, and the wait the record thread makes on its slots.
#pragma once

// Waits for slot to be filled; the ring descriptor's wait callback.
// 0 filled, -1 nothing to wait for, 10 the feed asks for a restart.
int DVR_IPCamRecWait(int slot);
