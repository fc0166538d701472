// Re-applying a whole configuration block at once (defaults loaded, a file
// imported or uploaded): every menu record's callback applies its stored
// value, then the settings no single record owns follow.
#pragma once

#include <cstdint>

struct OptDesc;
struct StateDesc;

// What the IP-camera client reports of a channel's stream.
struct tRtspStatusReport {
  char fps[16];
  char resolution[16];
  char bandwidth[16];
  char lost_rate[16];
  int profile;  // H.264 profile number of the stream, 0 unknown
};

// The calls above the core that only the reapply makes: freeing the menu
// engine's tree, the IP-camera client's report. Each does nothing until its
// owner fills it. Building the tree and the web server's port go through
// the start-up's rows (tCoreUiOps, tStartupUpOps), as the start-up makes
// the same calls.
struct tReapplyOps {
  int (*FreeMenu)(OptDesc* root);
  int (*RTSP_GetStatusReport)(int ch, tRtspStatusReport* out);
};
tReapplyOps* CORE_ReapplyOps();
void CORE_ResetReapplyOps();

// Walks the tree depth first from node, calling each submenu's callback
// with 0x1000 and each value item's with 0x3000. 0.
int DVR_ReapplyMenuTree(OptDesc* node, int mon, StateDesc* sd);
// The walk, then the schedule, the menu texts and palette, the main output,
// audio, date display, web port and users, channel masks and layouts.
void DVR_ReinitConfig(StateDesc* sd);
// The 16 key-mask entries (8 bytes each) of the channel's bank; null from
// channel 32 on.
uint8_t* DVR_GetChKeyMaskTable(int ch);
// The IP-camera status items of a channel.
void DVR_GetIPCamCodecText(StateDesc* sd, int ch);
// The streaming-format text with its profile suffix, bounded by cap.
void DVR_FormatWithProfile(char* out, int cap, const char* format_text, int profile);
