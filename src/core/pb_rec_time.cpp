// The record time a playback slot carries: the decoders print it on the
// picture, so it is the unit's shown time, except where the decoder is not
// the one the time comes from or the frame has no time of its own.
#include <ctime>

#include "common/config_ops.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/pb_state.h"

uint32_t PB_SlotRecTime(const tPbTimeCase& c, int32_t* pb_time, uint32_t* dst_word) {
  const StateDesc* sd = DVR_GetStateDesc();
  const uint32_t own = c.frame_time ? c.frame_time : static_cast<uint32_t>(*pb_time);
  // These models' decoders keep the zone themselves: the time goes as recorded.
  if (sd->model_id >= 0x60 && sd->model_id <= 0x78) {
    if (c.live) return c.frame_time;
    *pb_time = static_cast<int32_t>(own);
    return own;
  }
  if (c.live) return 0xFFFFFFFFu;
  const bool ip = c.channel < 32 && (sd->ipcam_mask >> c.channel) & 1;
  if ((ip && sd->bPureNVR == 0) || c.off_time_decoder) return 0;
  *pb_time = static_cast<int32_t>(own);
  // The front end draws the time itself from UTC.
  const int32_t zone = DVR_TimeZoneOffset();
  time_t shown = own;
  if (!CFG_UiOps()->DVR_IsGuiMode(0, 1)) shown += zone;
  int outside = -1;
  const int shift = DVR_GetDstOffset(static_cast<time_t>(own) + zone, &outside);
  if (outside >= 0 && own > 0) {
    *dst_word = outside ? 2 : 1;
    shown += shift;
  }
  return static_cast<uint32_t>(shown);
}
