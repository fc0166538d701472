#include "core/core_install.h"

#include "core/disk_seq.h"
#include "core/playback.h"
#include "disk/nas_ops.h"
#include "store/disk_seq_ops.h"
#include "store/playback_feed_ops.h"

void CORE_InstallOps() {
  tStoreDiskSeqOps* seq = STORE_DiskSeqOps();
  seq->DVR_HdStopSequence = DVR_HdStopSequence;
  seq->DVR_HdStartSequence = DVR_HdStartSequence;
  NAS_Ops()->DVR_HdStopSequence = DVR_HdStopSequence;
  NAS_Ops()->DVR_HdStartSequence = DVR_HdStartSequence;
  STORE_PlaybackFeedOps()->playback_wait_buffer_ready = playback_wait_buffer_ready;
}
