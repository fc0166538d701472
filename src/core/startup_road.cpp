/*
 * Brings the recording path up and takes it down again: reserved DRAM first, then the DSP boards
 * or AH8xx chips that encode, the store, and two record threads. DVR_StartRecordRoad runs all of
 * it in one go, while the single steps let a caller spread them out and boot the store on its own
 * thread. What has been started is noted in g_road, and the stop calls undo only what is noted
 * there, so they also serve after a start that failed halfway. The DRAM must outlast the encoders
 * and threads, so REC_ReleaseBoard comes last.
 */
#include "core/startup_road.h"

#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "board/ah8xx.h"
#include "board/dsp_setup.h"
#include "board/spi_dsp.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/ch_template.h"
#include "core/disk_seq.h"
#include "core/dram_map.h"
#include "core/rec_callbacks.h"
#include "core/rec_thread.h"
#include "core/ring_slot.h"
#include "hal/hal.h"
#include "store/file_list.h"
#include "store/file_numbers.h"
#include "store/record_writer.h"
#include "store/system_boot.h"

namespace {

struct Road {
  int board_fd = -1;  // opened here when the start-up had not
  bool dram = false;
  tSpiTable spi{};
  tDspMemMap maps[kSpiMaxBoards] = {};
  bool spi_on = false;
  bool ah_on = false;
  bool store_on = false;
  // Kept here because each thread gets a pointer to its entry, which must outlive the call that
  // started it.
  tRecThreadArg arg[2] = {};
  bool args_built = false;
  pthread_t th[2] = {};
  bool running[2] = {};
  pthread_t boot{};
  bool boot_started = false;
  // Written on the boot thread and handed out by DVR_JoinStoreBootThread after the join.
  std::atomic<int> boot_rc{0};
};
Road g_road;

int start_dsp_boards(StateDesc* sd, int boards, const int* kinds) {
  g_road.spi = tSpiTable{};
  g_road.spi.count = boards;
  memcpy(g_road.spi.setup_template, DVR_ChannelTemplate(), sizeof g_road.spi.setup_template);
  // The whole table is filled before SPI_Init, since the open callbacks use it from another
  // thread. The maps lie in g_road so that the pointers stored here stay valid after the return.
  for (int b = 0; b < boards; ++b) {
    g_road.spi.kinds[b] = kinds[b];
    DVR_BuildDspMemMap(DVR_GetReservedDram(), b, &g_road.maps[b]);
    g_road.spi.board[b].data = {7, static_cast<uint32_t>(b), &g_road.maps[b]};
  }
  // The boards are set up by their open callbacks, on the open thread.
  DVR_InstallDspCallbacks(&g_road.spi);
  DVR_SetBoardStateDesc(sd);
  if (SPI_Init(&g_road.spi) != 0) return -1;
  // Noted before the wait: if the boards do not become ready, REC_CloseEncoders still shuts them
  // down.
  g_road.spi_on = true;
  return DVR_WaitDspReady() != 0 ? 0 : -1;
}

// The ring layout as the AH8xx chips take it: counts, physical addresses,
// sizes.
void ring_info(uint8_t info[32], uint32_t pb_slots, uint32_t pb_hdr, uint32_t pb_buf, uint32_t pb_size) {
  const tReservedDram* m = DVR_GetReservedDram();
  const tDramLayout& l = m->lay;
  // Record and playback values alternate: header counts, header addresses, buffer addresses,
  // buffer sizes. Eight words of four bytes fill the 32 bytes of info.
  const uint32_t w[8] = {static_cast<uint32_t>(l.rec_hdr_cnt), pb_slots, m->phys + l.rec_hdr_off, pb_hdr,
                         m->phys + l.rec_buf_off, pb_buf, l.rec_buf_size, pb_size};
  for (int i = 0; i < 8; ++i) wr_be32(info, 4 * i, w[i]);
}

int start_ah8xx() {
  const tReservedDram* m = DVR_GetReservedDram();
  const tDramLayout& l = m->lay;
  // The chips find the control block behind every unit's playback headers
  // and the audio-alarm slot: the count is all units' headers, not one's.
  const uint32_t pb_hdrs = kDramPbSlotsPerUnit * static_cast<uint32_t>(l.units);
  uint8_t info[32];
  ring_info(info, pb_hdrs, m->phys + l.pb_hdr_off, m->phys + l.pb_buf_off, l.pb_buf_size);
  if (Ah8xxEncGetInfo(info) != 0) return -1;
  return Ah8xxRecStart();
}

void* store_boot_thread(void* arg) {
  StateDesc* sd = static_cast<StateDesc*>(arg);
  // The result is stored before the flag is raised. The flag is raised after a failed boot too, so
  // that nobody waits for ever; success has to be read from the join.
  g_road.boot_rc = DVR_BootStore(sd);
  // The start-up waits on this word; the IP-camera side on the start flag.
  sd->system_ready = 1;
  sd->ipcam_start = 1;
  return nullptr;
}

}  // namespace

int DVR_EncoderKind(const StateDesc* sd) {
  int kinds[kSpiMaxBoards] = {};
  // DSP boards take precedence: enc_kind and TotalChips matter only when the scan finds none.
  if (SPI_ScanPciBoards(kinds) > 0) return kEncDsp;
  return (sd->enc_kind == 3 || sd->enc_kind == 4) && sd->TotalChips > 0 ? kEncAh8xx : kEncNone;
}

int DVR_MapReservedDram(StateDesc* sd) {
  // The map keeps a descriptor of its own, released with it.
  g_road.board_fd = hal_open("/dev/hx320_main", O_RDWR);
  if (g_road.board_fd < 0) {
    COM_DBG("hal_open(/dev/hx320_main) failed: %s\n", strerror(errno));
    return -1;
  }
  const int fd = g_road.board_fd;
  // Taken only when no descriptor is set yet. REC_ReleaseBoard clears it again only if it still
  // holds this one.
  if (MainBoardFd.load() < 0) MainBoardFd = fd;  // the core's board requests go here
  int kinds[kSpiMaxBoards] = {};
  const int scanned = SPI_ScanPciBoards(kinds);
  // A failed scan counts as zero boards, so the map is made all the same.
  const int rc = ReservedDramMap(fd, sd, scanned > 0 ? scanned : 0);
  if (rc != kDramOk) {
    COM_DBG("ReservedDramMap failed: %d\n", rc);
    return -1;
  }
  g_road.dram = true;
  DVR_FillTemplateUnitBytes(sd);
  // The threads wait at slot 0 before the encoders write there.
  REC_ResetShared();
  RecRunFlag = 1;
  DVR_BuildRecThreadArgs(sd, &g_road.arg[0], &g_road.arg[1]);
  g_road.args_built = true;
  return 0;
}

int DVR_StartDspEncoders(StateDesc* sd) {
  int kinds[kSpiMaxBoards] = {};
  const int boards = SPI_ScanPciBoards(kinds);
  if (boards <= 0 || start_dsp_boards(sd, boards, kinds) != 0) {
    COM_DBG("the DSP boards did not start\n");
    return -1;
  }
  DVR_EncStarted();
  printf("Encoding %d channels on DSP boards\n", sd->total_chnr);
  return 0;
}

int DVR_InitAh8xxEncoders(StateDesc* sd) {
  // A repeated call does nothing, so the chips may be initialised early and DVR_StartEncoders can
  // still run later.
  if (g_road.ah_on) return 0;
  if (Ah8xxEncInit(sd) != 0) {
    printf("[%s() %d] Ah8xxEncInit failed.\n", __func__, __LINE__);
    return -1;
  }
  g_road.ah_on = true;
  return 0;
}

int DVR_StartAh8xxEncoders(StateDesc* sd) {
  if (!g_road.ah_on || start_ah8xx() != 0) {
    COM_DBG("the AH8xx chips did not start\n");
    return -1;
  }
  DVR_EncStarted();
  printf("Encoding %d channels on AH8xx chips\n", sd->total_chnr);
  return 0;
}

int DVR_SetAh8xxDecoderRings(StateDesc* sd) {
  const tReservedDram* m = DVR_GetReservedDram();
  const int chips = Ah8xxDecChipNr();
  // At least 1, to keep the division below from dividing by zero. The buffer size covers all
  // units, so each ring gets its share: with 4 units, a quarter.
  const int units = m->lay.units > 0 ? m->lay.units : 1;
  const uint32_t per_unit = m->lay.pb_buf_size / static_cast<uint32_t>(units);
  for (int d = 0; d < chips; ++d) {
    // The chips' rings follow those of the DSP decoders: with dsp_dec_units at 2, chip 0 uses unit
    // 2.
    const int unit = sd->dsp_dec_units + d;
    if (unit >= kMaxPbUnits || !m->pb.hdr[unit] || !m->pb.buf[unit]) break;
    const auto phys = [&](const void* p) {
      // The chips need physical addresses: a pointer's distance from the mapped base is added to
      // the region's physical start.
      return m->phys + static_cast<uint32_t>(static_cast<const uint8_t*>(p) - m->base);
    };
    uint8_t info[32];
    ring_info(info, kDramPbSlotsPerUnit, phys(m->pb.hdr[unit]), phys(m->pb.buf[unit]), per_unit);
    if (Ah8xxDecGetInfo(d, info) != 0) COM_DBG("Ah8xxDecGetInfo(%d) failed\n", d);
  }
  return 0;
}

int DVR_StartEncoders(StateDesc* sd) {
  const int kind = DVR_EncoderKind(sd);
  // The map comes before any encoder, which writes into it. A unit without encoders stops after it
  // and still returns 0.
  if (DVR_MapReservedDram(sd) != 0) return -1;
  if (kind == kEncDsp) return DVR_StartDspEncoders(sd);
  if (kind == kEncAh8xx) return DVR_InitAh8xxEncoders(sd) == 0 ? DVR_StartAh8xxEncoders(sd) : -1;
  return 0;
}

int DVR_BootStore(StateDesc* sd) {
  if (system_boot(sd->eth1_present) != 0) return -1;
  // Set right after the boot, so that a failure further down still lets REC_StopStore shut the
  // disks down.
  g_road.store_on = true;
  get_system_cfg();
  playback_build_list();
  if (record_init(kRecordSizeLimitDefault) != 0) {
    COM_DBG("record_init failed: no disk to record on\n");
    return -1;
  }
  return HdStartRoutine(0);  // publishes the mounted disks to the record road
}

// For a store booted by other means than DVR_BootStore: without this note REC_StopStore would
// leave it running.
void DVR_NoteStoreBooted() { g_road.store_on = true; }

int DVR_StartStoreBootThread(StateDesc* sd) {
  if (g_road.boot_started) return 0;
  if (pthread_create(&g_road.boot, nullptr, store_boot_thread, sd) != 0) return -1;
  g_road.boot_started = true;
  return 0;
}

// Returns 0 when no thread was started, else the boot's own result. Clearing the flag makes a
// second join harmless and a new start possible.
int DVR_JoinStoreBootThread() {
  if (!g_road.boot_started) return 0;
  pthread_join(g_road.boot, nullptr);
  g_road.boot_started = false;
  return g_road.boot_rc.load();
}

int DVR_StartRecordThread(StateDesc* sd, int instance) {
  if (instance < 0 || instance > 1 || g_road.running[instance]) return -1;
  if (!g_road.args_built) {
    DVR_BuildRecThreadArgs(sd, &g_road.arg[0], &g_road.arg[1]);
    g_road.args_built = true;
  }
  // Must be 1 before the thread exists, because an earlier join leaves it at 0.
  RecRunFlag = 1;
  if (pthread_create(&g_road.th[instance], nullptr, RecThread, &g_road.arg[instance]) != 0) {
    COM_DBG("pthread_create(RecThread %d) failed\n", instance);
    return -1;
  }
  g_road.running[instance] = true;
  return 0;
}

int DVR_StartRecordRoad() {
  StateDesc* sd = DVR_GetStateDesc();
  int rc = DVR_StartEncoders(sd);
  if (rc == 0) rc = DVR_BootStore(sd);
  if (rc == 0) rc = DVR_StartRecordThread(sd, 0);
  if (rc == 0) rc = DVR_StartRecordThread(sd, 1);
  // A failure at any step takes down whatever the steps before it had started.
  if (rc != 0) DVR_StopRecordRoad();
  return rc;
}

namespace {

void join_record_threads() {
  RecRunFlag = 0;
  for (int i = 0; i < 2; ++i) {
    if (!g_road.running[i]) continue;
    pthread_join(g_road.th[i], nullptr);
    g_road.running[i] = false;
  }
}

}  // namespace

// Stops the flow but keeps boards and chips open; REC_CloseEncoders closes them afterwards.
void REC_StopRecording() {
  join_record_threads();
  if (g_road.spi_on) SPI_SetEncodeAll(0);
  if (g_road.ah_on) Ah8xxRecStop();
}

int REC_JoinRecordThread(int instance) {
  if (instance < 0 || instance > 1 || !g_road.running[instance]) return -1;
  // The flag is shared, so this tells both instances to stop although only one is joined; the
  // other needs its own call.
  RecRunFlag = 0;
  pthread_join(g_road.th[instance], nullptr);
  g_road.running[instance] = false;
  return 0;
}

void REC_StopStore() {
  // Joined first because the boot thread sets store_on: checked earlier, the flag could still be
  // false while the store is coming up.
  DVR_JoinStoreBootThread();
  if (!g_road.store_on) return;
  // The settings are written while the disks are still up.
  write_my_system_cfg();
  system_hd_shutdown();
  g_road.store_on = false;
}

void REC_CloseEncoders() {
  if (g_road.spi_on) {
    SPI_SetEncodeAll(0);
    SPI_Destroy();
    gSpiPtr = nullptr;
    g_road.spi_on = false;
  }
  if (g_road.ah_on) {
    Ah8xxEncClose();
    g_road.ah_on = false;
  }
}

void REC_ReleaseBoard() {
  if (g_road.dram) {
    DVR_ReleaseReservedDram();
    g_road.dram = false;
  }
  // The arguments are dropped together with the map, so the next start builds them afresh.
  g_road.args_built = false;
  if (g_road.board_fd >= 0) {
    if (MainBoardFd.load() == g_road.board_fd) MainBoardFd = -1;
    hal_close(g_road.board_fd);
    g_road.board_fd = -1;
  }
}

// Threads end first, then the encoders, and the DRAM goes only once nothing here uses it.
void DVR_StopRecordRoad() {
  join_record_threads();
  REC_CloseEncoders();
  REC_StopStore();
  REC_ReleaseBoard();
}

// Gives out the handle only while the thread is noted as running; on -1 *out is untouched. The
// join stays with the calls above.
int DVR_RecordThreadHandle(int instance, pthread_t* out) {
  if (instance < 0 || instance > 1 || !g_road.running[instance] || !out) return -1;
  *out = g_road.th[instance];
  return 0;
}
