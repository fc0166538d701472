/*
 * Passes freshly recorded video and audio to web viewers and, for one brand, to multicast groups.
 * Start-up opens the sockets; each frame then gets a live header and is offered to the web
 * sessions under RecFileMutex before any multicast send. Audio frames are also counted per record
 * thread, and a periodic check shows a status message when the count stays at zero while the
 * encoder runs. The next audio frame removes that message.
 */
#include "core/rec_live.h"

#include <pthread.h>

#include <cstring>

#include "board/board_up_ops.h"
#include "board/spi_dsp.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/local_time.h"
#include "common/state/snapshot_pic.h"
#include "common/state/state_desc.h"
#include "core/multicast.h"
#include "core/rec_callbacks.h"
#include "core/rec_files.h"
#include "core/ring_slot.h"
#include "core/ui_ops.h"
#include "core/web_ops.h"
#include "core/web_pb.h"
#include "store/frame_header.h"

// One bit per channel that records audio; REC_LiveAudio silences the others, IP-camera channels
// excepted.
std::atomic<uint32_t> RecAudioChMask{0};

namespace {

constexpr int kAudioBlock = 1024;
constexpr uint32_t kMcastAudioLen = 1000;
constexpr int kStatusMonitors = 6;
constexpr char kAudNg[] = "AUD_NG";

// Per instance: audio frames since the last check. One instance per thread id.
std::atomic<uint32_t> g_audio_count[2];
// Remembers that the message is on screen, so it is cleared once and not on every audio frame.
std::atomic<bool> g_aud_ng{false};

int inst(const tRecThreadArg* a) { return a->thread_id == kThRec ? 0 : 1; }

bool brand12() { return DVR_GetStateDesc()->brand_id == kMcastBrand; }

// Bit 0x100 wins when both bits are set.
uint32_t stream_mode() {
  uint32_t rm = rd_be32(pCfg->raw, kCfgRecMode);
  return (rm & 0x100) ? 2 : (rm & 0x200) ? 1 : 0;
}

// The mutex also protects the channel rotation and picture phase that DVR_LiveAddFrame keeps
// between calls. The camera mask is refreshed first because the header takes its IP-camera bit and
// frame rate choice from the slot.
void web_copy(HX320Hdr* s, const uint8_t* data) {
  uint8_t hdr[kFrameHeaderLongLen];
  pthread_mutex_lock(&RecFileMutex);
  s->ipcam_mask = DVR_GetStateDesc()->ipcam_mask;
  DVR_LiveAddFrame(hdr, s, data, static_cast<int>(stream_mode()));
  pthread_mutex_unlock(&RecFileMutex);
}

void each_monitor_on(void (*fn)(int mon)) {
  uint32_t on = DVR_GetStateDesc()->monbits_on;
  for (int m = 0; m < kStatusMonitors; ++m)
    if ((on >> m) & 1) fn(m);
}

}  // namespace

void REC_LiveReset() {
  g_audio_count[0] = g_audio_count[1] = 0;
  g_aud_ng = false;
}

int REC_AudioNgShown() { return g_aud_ng.load() ? 1 : 0; }

// Opens group 0 of each channel for video and, on models with multicast audio, group 1 for sound.
void REC_LiveStart(const tRecThreadArg* a) {
  if (!brand12()) return;
  const bool audio = MULTICAST_AudioModel(DVR_GetStateDesc()->model_id);
  for (int c = a->first_ch; c < a->end_ch && c < kMcastChannels; ++c) {
    char g[20];
    MULTICAST_GroupOf(c, 0, g);
    MULTICAST_SetupSocket(c, 0, g, kMcastPort, 0);
    if (audio) {
      MULTICAST_GroupOf(c, 1, g);
      MULTICAST_SetupSocket(c, 1, g, kMcastPort, 0);
    }
  }
}

void REC_LiveSecondary(const tRecThreadArg* a, HX320Hdr* s) {
  uint8_t* data = a->buf_base + uint32_t{s->voff};
  int codec = kPesMpeg4;
  uint32_t frame = s->frame;
  // The codec is read from the data behind the 32-byte header: FF D8 opens a JPEG, and 00 01 in
  // bytes 34 and 35 ends a four-byte H.264 start code. Anything else is taken as MPEG-4.
  if (data[32] == 0xFF && data[33] == 0xD8) {
    codec = kPesJpeg;
    s->frame = (frame & ~(3u << 28)) | (1u << 28);  // a picture stands alone
  } else if (data[34] == 0x00 && data[35] == 0x01) {
    codec = kPesH264;
  }
  // Has to precede web_copy, which recognises JPEG frames by the stream id written here.
  DVR_BuildPesHeader(data, static_cast<int>(HDR_Ftype(s)), s->vsz, static_cast<int>(HDR_Ch(s)),
                     codec, 1, 3);
  // Only pictures wider than 360 that hold data beyond the header become snapshots.
  if (uint32_t{s->width} > 360 && uint32_t{s->vsz} > kPesHeaderLen)
    SNAP_Publish(data + kPesHeaderLen, uint32_t{s->vsz} - kPesHeaderLen);
  web_copy(s, data);
}

// Web viewers get every frame, including lost ones; multicast gets only channels 0 to 3 with a
// live picture, without the stream header.
void REC_LiveVideo(const tRecThreadArg* a, HX320Hdr* s) {
  uint8_t* data = a->buf_base + uint32_t{s->voff};
  web_copy(s, data);
  if (!brand12()) return;
  uint32_t ch = HDR_Ch(s);
  bool vloss = (uint32_t{s->frame} & (1u << 30)) || ((uint32_t{s->vloss_mask} >> (ch & 31)) & 1);
  // The size test keeps the unsigned subtraction from wrapping: a size of 20 would otherwise give
  // over four billion.
  if (ch < 4 && !vloss && uint32_t{s->vsz} >= kPesHeaderLen)
    MULTICAST_SendData(static_cast<int>(ch), 0, static_cast<int>(HDR_Ftype(s)), s->sn,
                       uint32_t{s->vsz} - kPesHeaderLen, data + kPesHeaderLen);
}

// One header stands for the blocks of all channels, so the channel field carries the channel count
// instead of a channel number.
void REC_AudioHeader(uint8_t* out, const HX320Hdr* s, const uint8_t* audio) {
  (void)audio;
  memset(out, 0, kFrameHeaderLongLen);
  StateDesc* sd = DVR_GetStateDesc();
  auto* h = reinterpret_cast<FrameHeader*>(out);
  h->w0 = kHdr0Magic | (HDR_St(s) << kHdr0StreamTypeShift);
  h->data_size = uint32_t{s->asz};
  time_t t = static_cast<time_t>(uint32_t{s->rec_time});
  const int dst = DVR_ToLocalTime(&t);
  h->time = static_cast<uint32_t>(t);
  uint32_t m = sd->model_id;
  uint32_t rate = (m == 0x60 || m == 0x68 || m == 0x70 || m == 0x78) ? 8 : 4;
  uint32_t w12 = (1u << kHdr12FrameTypeShift) |
                 ((uint32_t(sd->total_chnr) & 31) << kHdr12ChannelShift) |
                 (rate << kHdr12RateShift) | kHdr12Audio;
  // dst is 0 without daylight saving, 1 inside its period and 2 outside it.
  if (dst) w12 |= kHdr12DstEnabled;
  h->w12 = w12;
  uint32_t w16 = 0;
  if (dst == 2) w16 |= kHdr16DstOutside;
  if (dst == 1) w16 |= (static_cast<uint32_t>(DVR_DstShiftMinutes() * 60) & 0xFF) << 24;
  h->w16 = w16;
  h->live_serial = uint32_t{s->sn};
  out[15] = DB_GetHdrChecksum(h);
}

void REC_LiveAudio(const tRecThreadArg* a, HX320Hdr* s) {
  StateDesc* sd = DVR_GetStateDesc();
  // exchange reads and clears the flag in one step, so a single caller removes the message.
  if (g_aud_ng.exchange(false))
    each_monitor_on([](int mon) { CORE_UiOps()->OsdClearStatusSlot(mon, 1); });
  uint8_t* audio = a->buf_base + uint32_t{s->aoff};
  uint8_t hdr[kFrameHeaderLongLen];
  pthread_mutex_lock(&RecFileMutex);
  const int nch = sd->total_chnr > 0 ? sd->total_chnr : 0;
  // The size is set from the channel count: 16 channels give 16,384 bytes.
  s->asz = static_cast<uint32_t>(nch) * kAudioBlock;
  // Viewers hear only the channels that record audio.
  uint32_t keep = RecAudioChMask.load() | sd->ipcam_mask;
  // Silences blocks in the ring itself, so later readers of the slot hear the same. With mask 5
  // and four channels, blocks 1 and 3 become zero; an empty mask leaves all sound as it is.
  if (keep)
    for (int c = 0; c < nch && c < 32; ++c)
      if (!((keep >> c) & 1)) memset(audio + c * kAudioBlock, 0, kAudioBlock);
  REC_AudioHeader(hdr, s, audio);
  CORE_WebOps()->RMT_AddFrame(hdr, audio, uint32_t{s->asz}, s, WebLiveSessionMask.load(), 1);
  pthread_mutex_unlock(&RecFileMutex);
  DVR_WebPbPostAll();
  ++g_audio_count[inst(a)];
  if (!brand12() || !MULTICAST_AudioModel(sd->model_id)) return;
  // One 1,024-byte block per channel: each group carries its channel's
  // first 1,000 bytes.
  uint32_t k = (audio[0] == 0 && audio[1] == 0 && audio[2] == 1) ? kPesHeaderLen : 0;
  // k skips a stream header if the audio starts with one. Offsets grow with c, so the first block
  // that would pass the end of the buffer ends the loop.
  for (int c = a->first_ch; c < a->end_ch && c < nch && c < kMcastChannels; ++c) {
    if (uint64_t{s->aoff} + k + uint32_t(c) * kAudioBlock + kMcastAudioLen >
        static_cast<uint64_t>(a->buf_size))
      break;
    MULTICAST_SendData(c, 1, 1, s->sn, kMcastAudioLen, audio + c * kAudioBlock + k);
  }
}

// Zeroing the count at the end makes each check cover only the time since the previous one. Only
// the kThRec thread raises the message, and only while the encoder is on, since silence is
// expected otherwise.
void REC_LiveCheck(const tRecThreadArg* a) {
  CORE_WebOps()->RMT_WatchDog(1, 10);
  int i = inst(a);
  if (i == 0 && g_audio_count[i].load() == 0 && SPI_GetEncodeState(0) > 0) {
    each_monitor_on([](int mon) { BOARD_UpOps()->OsdShowStateInfo(mon, kAudNg, 11, 1); });
    g_aud_ng = true;
  }
  g_audio_count[i] = 0;
}
