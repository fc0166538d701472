/*
 * Brings the recording side up in stages and takes it down again: board, reserved memory, store,
 * record threads, then encoders. Each stage leaves its mark in g_up, and the teardown routines act
 * only on what is marked, clearing the mark as they go. A failure at any later stage can therefore
 * call REC_BringDown() without knowing how far the start got.
 */
#include "core/record_bringup.h"

#include <fcntl.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "board/ah8xx.h"
#include "board/dsp_setup.h"
#include "board/spi_dsp.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "core/disk_seq.h"
#include "core/rec_callbacks.h"
#include "core/dram_map.h"
#include "core/rec_thread.h"
#include "core/ring_slot.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"
#include "store/file_list.h"
#include "store/file_numbers.h"
#include "store/record_writer.h"
#include "store/system_boot.h"

namespace {

// The threads and the board code get pointers into this object, so it has static lifetime. th[i]
// is valid only while running[i] is true.
struct BringUp {
  int board_fd = -1;
  bool dram = false;
  tSpiTable spi{};
  tDspMemMap maps[kSpiMaxBoards] = {};
  bool spi_on = false;
  bool ah_on = false;
  bool store_on = false;
  tRecThreadArg arg[2] = {};
  pthread_t th[2] = {};
  bool running[2] = {};
};
BringUp g_up;

int start_dsp_boards(StateDesc* sd, int boards) {
  g_up.spi = tSpiTable{};
  int kinds[kSpiMaxBoards] = {};
  g_up.spi.count = SPI_ScanPciBoards(kinds);
  // A count that differs from the caller's scan stops the start before SPI_Init() touches any
  // board.
  if (g_up.spi.count != boards) {
    COM_DBG("%d DSP boards found, %d declared\n", g_up.spi.count, boards);
    return -1;
  }
  // What every board's channel set-up starts from.
  g_up.spi.setup_template[0] = sd->TotalChips;
  g_up.spi.setup_template[3] = sd->vstd ? 1 : 0;
  g_up.spi.setup_template[4] = static_cast<uint8_t>(sd->total_chnr);
  for (int b = 0; b < boards; ++b) {
    g_up.spi.kinds[b] = kinds[b];
    DVR_BuildDspMemMap(DVR_GetReservedDram(), b, &g_up.maps[b]);
    g_up.spi.board[b].data = {7, static_cast<uint32_t>(b), &g_up.maps[b]};
  }
  // The boards are set up by their open callbacks, on the open thread.
  DVR_InstallDspCallbacks(&g_up.spi);
  DVR_SetBoardStateDesc(sd);
  if (SPI_Init(&g_up.spi) != 0) return -1;
  g_up.spi_on = true;
  // spi_on is already set here, so a failed wait still leads to SPI_Destroy() in the teardown.
  return DVR_WaitDspReady() != 0 ? 0 : -1;
}

int start_ah8xx(const StateDesc* sd) {
  if (Ah8xxEncInit(sd) != 0) return -1;
  // Set right after the init, so that a failure in the calls below still closes the chips.
  g_up.ah_on = true;
  const tReservedDram* m = DVR_GetReservedDram();
  const tDramLayout& l = m->lay;
  // The chips find the control block behind every unit's playback headers
  // and the audio-alarm slot: the count is all units' headers, not one's.
  const uint32_t pb_hdrs = kDramPbSlotsPerUnit * static_cast<uint32_t>(l.units);
  // The order is fixed: two header counts, four addresses, two buffer sizes, each stored
  // big-endian. An address is phys plus the layout offset, so 0x80000000 and 0x1000 give
  // 0x80001000.
  const uint32_t w[8] = {static_cast<uint32_t>(l.rec_hdr_cnt), pb_hdrs, m->phys + l.rec_hdr_off,
                         m->phys + l.pb_hdr_off, m->phys + l.rec_buf_off, m->phys + l.pb_buf_off,
                         l.rec_buf_size, l.pb_buf_size};
  uint8_t info[32];
  for (int i = 0; i < 8; ++i) wr_be32(info, 4 * i, w[i]);
  if (Ah8xxEncGetInfo(info) != 0) return -1;
  return Ah8xxRecStart();
}

int start_store() {
  StateDesc* sd = DVR_GetStateDesc();
  if (system_boot(sd->eth1_present) != 0) return -1;
  // Set before the remaining steps, so a failure in record_init() still shuts the disks down.
  g_up.store_on = true;
  get_system_cfg();
  playback_build_list();
  if (record_init(kRecordSizeLimitDefault) != 0) {
    COM_DBG("record_init failed: no disk to record on\n");
    return -1;
  }
  return HdStartRoutine(0);  // publishes the mounted disks to the record road
}

}  // namespace

int REC_BringUp() {
  StateDesc* sd = DVR_GetStateDesc();
  g_up.board_fd = hal_open("/dev/hx320_main", O_RDWR);
  if (g_up.board_fd < 0) {
    COM_DBG("hal_open(/dev/hx320_main) failed: %s\n", strerror(errno));
    return -1;
  }
  // A descriptor set earlier by someone else is kept, and REC_ReleaseBoard() makes the matching
  // comparison before clearing it.
  if (MainBoardFd.load() < 0) MainBoardFd = g_up.board_fd;  // the core's board requests go here
  // The start-up described the unit; only the encoders to start are looked up.
  int kinds[kSpiMaxBoards] = {};
  const int scanned = SPI_ScanPciBoards(kinds);
  const int dsp_boards = scanned > 0 ? scanned : 0;
  const bool ah_kind = sd->enc_kind == 3 || sd->enc_kind == 4;
  // DSP boards take precedence: with one found, ah_chips is 0 even for enc_kind 3 or 4.
  const int ah_chips = dsp_boards == 0 && ah_kind ? sd->TotalChips : 0;

  int rc = ReservedDramMap(g_up.board_fd, sd, dsp_boards);
  if (rc != kDramOk) {
    COM_DBG("ReservedDramMap failed: %d\n", rc);
    REC_BringDown();
    return -1;
  }
  g_up.dram = true;
  if (start_store() != 0) {
    REC_BringDown();
    return -1;
  }

  // The threads wait at slot 0 before the encoders write there.
  REC_ResetShared();
  // Must be set before the threads exist, as RecThread() leaves its loops when it reads 0.
  RecRunFlag = 1;
  DVR_BuildRecThreadArgs(sd, &g_up.arg[0], &g_up.arg[1]);
  for (int i = 0; i < 2; ++i) {
    if (pthread_create(&g_up.th[i], nullptr, RecThread, &g_up.arg[i]) != 0) {
      COM_DBG("pthread_create failed\n");
      REC_BringDown();
      return -1;
    }
    g_up.running[i] = true;
  }

  // A unit with neither kind of encoder still succeeds, and its threads run without one.
  rc = dsp_boards > 0 ? start_dsp_boards(sd, dsp_boards) : ah_chips > 0 ? start_ah8xx(sd) : 0;
  if (rc != 0) {
    COM_DBG("the encoders did not start\n");
    REC_BringDown();
    return -1;
  }
  DVR_EncStarted();
  printf("Recording %d channels on %s\n", sd->total_chnr,
         dsp_boards > 0 ? "DSP boards" : ah_chips > 0 ? "AH8xx chips" : "no encoder");
  return 0;
}

namespace {

// A thread asleep in its wait callback sees the flag only when that returns, so the join can block
// that long.
void join_record_threads() {
  RecRunFlag = 0;
  for (int i = 0; i < 2; ++i) {
    if (!g_up.running[i]) continue;
    pthread_join(g_up.th[i], nullptr);
    g_up.running[i] = false;
  }
}

}  // namespace

// Leaves the encoders open and their marks set, so REC_CloseEncoders() is still needed.
void REC_StopRecording() {
  join_record_threads();
  if (g_up.spi_on) SPI_SetEncodeAll(0);
  if (g_up.ah_on) Ah8xxRecStop();
}

// Clearing the flag stops both instances, but only the requested one is joined; the other stays
// marked for a later join.
int REC_JoinRecordThread(int instance) {
  if (instance < 0 || instance > 1 || !g_up.running[instance]) return -1;
  RecRunFlag = 0;
  pthread_join(g_up.th[instance], nullptr);
  g_up.running[instance] = false;
  return 0;
}

// The settings are written first, while the disks are still up.
void REC_StopStore() {
  if (!g_up.store_on) return;
  write_my_system_cfg();
  system_hd_shutdown();
  g_up.store_on = false;
}

void REC_CloseEncoders() {
  if (g_up.spi_on) {
    SPI_SetEncodeAll(0);
    SPI_Destroy();
    gSpiPtr = nullptr;
    g_up.spi_on = false;
  }
  if (g_up.ah_on) {
    Ah8xxEncClose();
    g_up.ah_on = false;
  }
}

// The memory was mapped through board_fd, so it is released before the descriptor is closed.
void REC_ReleaseBoard() {
  if (g_up.dram) {
    DVR_ReleaseReservedDram();
    g_up.dram = false;
  }
  if (g_up.board_fd >= 0) {
    if (MainBoardFd.load() == g_up.board_fd) MainBoardFd = -1;
    hal_close(g_up.board_fd);
    g_up.board_fd = -1;
  }
}

// The threads go first because they read the ring and write to the store, and both must outlast
// them.
void REC_BringDown() {
  join_record_threads();
  REC_CloseEncoders();
  REC_StopStore();
  REC_ReleaseBoard();
}

// The handle stays owned here: a caller that joins it itself would make join_record_threads() join
// it twice.
int REC_RecordThread(int instance, pthread_t* out) {
  if (instance < 0 || instance > 1 || !g_up.running[instance] || !out) return -1;
  *out = g_up.th[instance];
  return 0;
}
