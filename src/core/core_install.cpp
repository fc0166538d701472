/*
 * Connects the other layers to the core by storing core routines in the tables those layers call
 * through. It only assigns pointers: no thread is started, no hardware is touched, and entries not
 * named here keep what they held. The assignments take no lock, so they belong ahead of the
 * threads that use the tables.
 */
#include "core/core_install.h"

#include "board/audio_route.h"
#include "board/board_up_ops.h"
#include "board/dsp_setup.h"
#include "core/audio_path.h"
#include "core/buzzer.h"
#include "core/pb_ops.h"
#include "board/main_up_ops.h"
#include "board/spi_dsp.h"
#include "core/config_accessors.h"
#include "core/disk_seq.h"
#include "core/evt_ring.h"
#include "core/pb_state.h"
#include "core/playback.h"
#include "core/prog_exit.h"
#include "core/rec_thread.h"
#include "core/soft_wdog.h"
#include "core/startup_platform.h"
#include "common/local_time.h"
#include "common/syslog_text.h"
#include "core/web_pb.h"
#include "disk/nas_ops.h"
#include "net/discovery.h"
#include "net/mail_up_ops.h"
#include "net/ntp.h"
#include "net/twoway_audio.h"
#include "store/playback_feed_ops.h"

void CORE_InstallOps() {
  MAIL_UpOps()->DVR_IsLangChinese = DVR_IsLangChinese;
  TWA_Ops()->DVR_TwoWayAudioPut = DVR_TwoWayAudioPut;
  NAS_Ops()->DVR_HdStopSequence = DVR_HdStopSequence;
  NAS_Ops()->DVR_HdStartSequence = DVR_HdStartSequence;
  NAS_Ops()->DM_GetAllUnit = DM_GetAllUnit;
  NTP_UpOps()->SPI_SyncTimeAll = SPI_SyncTimeAll;
  STORE_PlaybackFeedOps()->playback_wait_buffer_ready = playback_wait_buffer_ready;
  BOARD_UpOps()->ProgExitRoutine = ProgExitRoutine;
  BOARD_UpOps()->DVR_CovertAuthorized = DVR_CovertAuthorized;
  BOARD_UpOps()->EVT_PutState = EVT_PutState;
  // Two separate stores, trigger first, so a reader in between can see the new trigger mask beside
  // the old active mask.
  BOARD_UpOps()->SetBoardEvtMasks = [](uint32_t trigger, uint32_t active) {
    BoardEvtTrigger.store(trigger);
    BoardEvtActive.store(active);
  };
  BOARD_UpOps()->DVR_SetBuzzer = DVR_SetBuzzer;
  BOARD_UpOps()->SoftWatchdogSet = SoftWatchdogSet;
  SyslogText_Ops()->DVR_GetBrandAttr = DVR_GetBrandAttr;
  // Narrows any non-zero deterrent state to 1, so the board side gets a plain yes or no.
  BOARD_UpOps()->DVR_DeterrentActive = [] { return DeterrentState.load() != 0 ? 1 : 0; };
  // The entry takes only the audio state, so the caller name "core" and the 0 are filled in here.
  CORE_PbUiOps()->DVR_SetAudioState = [](const tAudioState* a) { return DVR_SetAudioState("core", 0, a); };
  CORE_PbUiOps()->DVR_SetMonPlayState = DVR_SetMonPlayState;
  tMainUpOps* main = MAIN_UpOps();
  main->PB_ClearLastFrame = PB_ClearLastFrame;
  main->DVR_GetWebPbSlotNum = DVR_GetWebPbSlotNum;
  // The slots share the one period cache: after a clock change it is worked out again.
  main->WebPb_ClearTimeWords = [](int) { DVR_SetDstCacheYear(0); };
  // Wraps the store in a function, so the board layer can switch event recording without touching
  // the variable itself.
  main->EventRecEnable = [](uint32_t on) { EventRecEnable.store(on); };
  main->DVR_PbResyncDisplay = DVR_PbResyncDisplay;
}
