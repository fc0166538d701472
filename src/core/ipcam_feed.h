// The IP-camera ring feed: the camera clients' receive threads hand over
// queued frames with DVR_AddRecBufCallback, which copies each into the next
// free slot of the IP-camera record ring; the IP instance of the record
// thread waits for slots with DVR_IPCamRecWait. Video only: IP-camera audio
// has no agreed place in the ring yet.
//
// Locks: the IP-camera ring mutex serialises the clients for a whole call;
// the record thread takes it only inside DVR_IPCamRecWait.
#pragma once

#include <cstdint>

struct HX320Hdr;
struct tRecThreadArg;
struct tIPCamClientView;

// A received frame as a client queues it. Nodes are allocated with malloc;
// the feed frees every node it has handled.
struct tIPCamFrameNode {
  tIPCamFrameNode* prev;
  tIPCamFrameNode* next;
  const uint8_t* data;  // inside the client's receive ring
  int32_t ready;        // non-zero while the node holds a frame
  uint32_t size;        // replaced by the stored size
  int16_t kind;         // -1 invalid, 6 audio, else video
  uint8_t pic_type;     // low 2 bits become ftype
  int16_t codec;        // 0 MPEG-4, 1 JPEG, 2 H.264
  uint32_t serial;
  uint32_t time;      // capture time, epoch seconds
  uint32_t extra[2];  // become TS
};

// What the feed reads of a client: the camera client embeds this record in
// its own context and passes it unchanged.
struct tIPCamClientView {
  uint8_t ch;
  int16_t param[2];  // both non-zero before frames are stored
  float frame_rate;  // 0 taken as 30
  const uint8_t* ring_base;
  int32_t ring_size;
  int32_t pace_ms;  // written by the feed: delay before the next JPEG
  tIPCamFrameNode* head;
  tIPCamFrameNode* tail;
  // The channel's stream record.
  float stream_rate;
  uint16_t width, height;
};

// What the core asks of the camera client, which sits above it; the client
// installs its rows when it starts.
struct tIPCamClientOps {
  // 1 when the node's frame, read in the client's receive ring, may be
  // stored.
  int (*RTSP_CheckRawData)(const tIPCamClientView* client, const tIPCamFrameNode* node);
  // The client record of a channel, or nullptr.
  tIPCamClientView* (*client_record)(int ch);
};
tIPCamClientOps* CORE_IPCamClientOps();
void CORE_ResetIPCamClientOps();

// The ring the feed fills (the record road's IP-camera ring); forgets the
// write state.
void DVR_IPCamFeedAttach(const tRecThreadArg* ipcam);
// -1 at once for an empty list; else handles the whole list: 0 when a frame
// was stored by this call, else -1.
int DVR_AddRecBufCallback(tIPCamClientView* client);
// The record thread's wait for slot: 0 filled, -1 not (the ring mutex
// busy, or nothing within 200 ms).
int DVR_IPCamRecWait(int slot);
// Wakes a waiting record thread (the exit routine).
void DVR_IPCamFeedWake();
// Frames refused for lack of room since the last stored one.
int DVR_IPCamOverflowCount();
// The pacing delay of a JPEG frame e ms after the channel's previous one.
int DVR_IPCamJpegDelay(uint32_t model_id, int width, int64_t e_ms);
// The chip index of a channel.
uint32_t DVR_IPCamChipId(const struct StateDesc* sd, int ch);
