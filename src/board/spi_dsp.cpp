/*
 * Opens the command and data device of each DSP board from a background thread and passes packets
 * and ioctls to them through the hal calls. SPI_Init publishes the table in gSpiPtr and starts the
 * thread, which repeats open_pass until both slots of each board are open and then runs the open
 * callbacks. Senders and the thread share the slots' fd and state words and the board's ready
 * word, read with acquire and written with release. SPI_Destroy raises g_stop, joins the thread
 * and then closes the descriptors, so SPI_Init has to run again before further use.
 */
#include "board/spi_dsp.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/dsp_setup.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/system_facts.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"

// Points at the table SPI_Init was given, without owning it. It stays set after SPI_Destroy, so
// the table has to outlive later calls.
tSpiTable* gSpiPtr = nullptr;

namespace {

// Held from stamping to the ioctl, so the sequence byte and the send of one packet are not
// interleaved with another's.
pthread_mutex_t g_cmd_mu = PTHREAD_MUTEX_INITIALIZER;
// Separate from g_cmd_mu, so a data request does not wait behind a command that is being retried.
pthread_mutex_t g_data_mu = PTHREAD_MUTEX_INITIALIZER;
// The open thread's pass sleep, cut short by SPI_Destroy.
pthread_mutex_t g_stop_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_stop_cv = PTHREAD_COND_INITIALIZER;
std::atomic<bool> g_stop{false};
std::atomic<uint8_t*> g_info_window{nullptr};  // the ring control block, once mapped
bool g_thread_running = false;
int g_failures[kSpiMaxBoards];  // failed attempts since the last in-line reset

const char* const kKindNames[] = {"Uknown", "VK8LP", "VK8", "VK16", "VK16HP"};

// The table holds plain int32_t fields, so the atomic access is made here. A reader that sees
// state 2 also sees what open_cb wrote before it.
int load(const int32_t& v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
void store(int32_t& v, int x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

bool stopping() { return g_stop.load() || ProgExit.load() != 0; }

bool valid_board(int b) { return gSpiPtr && b >= 0 && b < gSpiPtr->count; }

// Waits for the board's command device; false once the program is ending.
bool wait_cmd_dev(int board) {
  tSpiDevSlot& s = gSpiPtr->board[board].dev[SPI_DEV_PCI_IDX_CMD];
  for (long checks = 1; load(s.fd) < 0; ++checks) {
    if (stopping()) return false;
    if (checks % 1000 == 0) COM_DBG("dsp_idx[%d] - fd[SPI_DEV_PCI_IDX_CMD] is not ready.\n", board);
    CLK_SleepMs(10);
  }
  // Tested again even with the device open, so that a send does not start once the program is
  // ending.
  return !stopping();
}

// Needs g_cmd_mu held, because seq is a plain counter; it wraps from 255 to 0. The check byte is
// computed once the sequence byte is in place.
void stamp(tSpiDspInfo& d, tSpiCmd* pkt) {
  pkt->b[kSpiPktSeq] = ++d.seq;
  pkt->b[kSpiPktCheck] = SPI_CheckByte(*pkt);
  pkt->b[kSpiPktEnd] = 1;
}

// Sleeps between passes; false when SPI_Destroy asked the thread to end.
bool pass_sleep() { return !SPI_StopWait(100); }

// One pass over the boards; true when every board is ready.
bool open_pass(tSpiTable* t) {
  static const char* const kFmt[2] = {kSpiCmdDevFmt, kSpiDataDevFmt};
  for (int b = 0; b < t->count; ++b) {
    tSpiDspInfo& d = t->board[b];
    // Passes repeat, so boards and slots opened earlier keep their descriptors and are not opened
    // twice.
    if (load(d.ready)) continue;
    int open_cnt = 0;
    for (tSpiDevSlot& s : d.dev) {
      if (load(s.state) != 0) {
        ++open_cnt;
        continue;
      }
      char path[40];
      snprintf(path, sizeof(path), kFmt[s.index], b);
      int fd = hal_open(path, O_RDWR | O_NONBLOCK);
      if (fd >= 0) {
        COM_DBG("Open(%s)[fd=%d] successfully.\n", path, fd);
        // wait_cmd_dev looks at fd alone, so commands can go out from here on, before the open
        // callback has run and state is 2.
        store(s.fd, fd);
        store(s.state, 1);
        ++open_cnt;
      } else {
        store(s.fd, -1);
        if (errno != ENODEV) COM_DBG("open(%s) fail : %s\n", path, strerror(errno));
      }
    }
    if (open_cnt == 2) store(d.ready, 1);
    // The pass ends at the first board that is not ready: with board 1 missing, board 2 is not
    // tried until board 1 opens.
    if (!load(d.ready)) return false;
  }
  return true;
}

void* open_thread(void* arg) {
  tSpiTable* t = static_cast<tSpiTable*>(arg);
  for (int pass = 1; !open_pass(t); ++pass) {
    // With a sleep of 100 ms per pass, 60 passes make a message about every six seconds.
    if (pass % 60 == 0) {
      COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
      COM_DBG("SPI device can't be opened correctly[%d]\n", pass);
    }
    if (!pass_sleep()) return nullptr;
  }
  // Callbacks wait until all boards are open, then run in board order, command slot before data
  // slot. Both slots need an open_cb, as it is called without a null test.
  for (int b = 0; b < t->count && !stopping(); ++b) {
    for (tSpiDevSlot& s : t->board[b].dev) {
      s.open_cb(&t->board[b]);
      // State 2 is what lets SPI_SendCmd use the slot's restart callback and, for the command
      // slot, its in-line reset.
      store(s.state, 2);
    }
  }
  if (stopping()) return nullptr;
  DVR_CopyDspVersionTexts();
  SPI_PrintStatus();
  for (int b = 0; b < t->count; ++b)
    for (tSpiDevSlot& s : t->board[b].dev)
      if (load(s.fd) == -1 && s.fail_cb) s.fail_cb(&t->board[b]);
  return nullptr;
}

}  // namespace

const char* SPI_KindName(int kind) { return kind >= 0 && kind <= 4 ? kKindNames[kind] : kKindNames[0]; }

int SPI_ScanPciBoards(int kinds[kSpiMaxBoards]) {
  uint32_t ids[kSpiMaxBoards] = {};
  int n = COM_GetPciDeviceId("vk16_pci", ids, kSpiMaxBoards);
  if (n < 0) return n;
  for (int i = 0; i < n; ++i) {
    // The kind is the distance of the low 16 bits from the base: base + 3 gives kind 3, "VK16".
    kinds[i] = static_cast<int>(ids[i] & 0xFFFF) - static_cast<int>(kSpiPciIdBase);
    COM_DBG("[%d] : [%d][%s] found\n", i, kinds[i], SPI_KindName(kinds[i]));
  }
  return n;
}

// The caller fills in count and the callbacks beforehand; only index, ready, fd and state are
// reset here. Returns -1 for a bad table, or the positive error number of pthread_create.
int SPI_Init(tSpiTable* t) {
  if (!t || t->count > kSpiMaxBoards || t->count < 0) return -1;
  if (g_thread_running) SPI_Destroy();
  for (int b = 0; b < t->count; ++b) {
    tSpiDspInfo& d = t->board[b];
    d.index = b;
    d.ready = 0;
    for (int s = 0; s < 2; ++s) {
      d.dev[s].index = s;
      d.dev[s].fd = -1;
      d.dev[s].state = 0;
    }
    g_failures[b] = 0;
  }
  // Cleared before the thread starts, or its first pass_sleep would end it at once.
  g_stop = false;
  SPI_ResetCommandState();
  // Published before the thread exists, since the callbacks it runs may send through gSpiPtr.
  gSpiPtr = t;
  int rc = pthread_create(&t->open_thread, nullptr, open_thread, t);
  if (rc != 0) {
    COM_DBG("pthread_create() error : %s\n", strerror(rc));
    return rc;
  }
  g_thread_running = true;
  return 0;
}

void SPI_Destroy() {
  tSpiTable* t = gSpiPtr;
  if (!t) {
    COM_DBG("gSpiPtr not valid\n");
    return;
  }
  // The flag changes under the mutex, so SPI_StopWait cannot test it, miss the broadcast and then
  // sleep its full time.
  pthread_mutex_lock(&g_stop_mu);
  g_stop = true;
  pthread_cond_broadcast(&g_stop_cv);
  pthread_mutex_unlock(&g_stop_mu);
  if (g_thread_running) {
    // Joined before the closing loop; a thread still running could open a device after its slot
    // had been passed.
    pthread_join(t->open_thread, nullptr);
    g_thread_running = false;
  }
  for (int b = 0; b < t->count; ++b) {
    for (tSpiDevSlot& s : t->board[b].dev) {
      int fd = load(s.fd);
      store(s.fd, -1);
      if (fd >= 0) hal_close(fd);
    }
  }
}

int SPI_SendCmd(int board, tSpiCmd* pkt) {
  if (!valid_board(board) || !pkt) return -1;
  tSpiDspInfo& d = gSpiPtr->board[board];
  if (!wait_cmd_dev(board)) return -1;
  pthread_mutex_lock(&g_cmd_mu);
  // Stamped once, outside the loop: each retry sends the same sequence number.
  stamp(d, pkt);
  for (;;) {
    int fd = load(d.dev[SPI_DEV_PCI_IDX_CMD].fd);
    if (fd >= 0 && hal_ioctl(fd, kSPI_IOC_SEND_CMD, pkt) == 0) break;
    // errno is saved before logging can change it. EBADF covers the closed device, where no ioctl
    // ran to set it.
    int err = fd >= 0 ? errno : EBADF;
    COM_DBG("spi%d cmd_ioctl() return [%d][%s]\n", board, err, strerror(err));
    pthread_mutex_unlock(&g_cmd_mu);
    if (err == EPIPE) {
      for (tSpiDevSlot& s : d.dev)
        if (load(s.state) == 2 && s.restart_cb) s.restart_cb(&d);
    }
    // Tested while the mutex is released, so this return leaves nothing locked.
    if (stopping()) return -1;
    pthread_mutex_lock(&g_cmd_mu);
    ++g_failures[board];
    // Loaded again because a restart callback may have changed the descriptor.
    fd = load(d.dev[SPI_DEV_PCI_IDX_CMD].fd);
    uint8_t zero[4] = {};
    if (fd >= 0) hal_write(fd, zero, sizeof(zero));
    CLK_SleepMs(10);
    // The count is not cleared by a successful send, so 60 failures in one send and 40 in a later
    // one reach 100. Code 0 is left out because it is the reset itself. The reset goes straight to
    // the ioctl, as SPI_SendCmd would lock the mutex already held here.
    if (pkt->b[1] != 0 && load(d.dev[SPI_DEV_PCI_IDX_CMD].state) == 2 && g_failures[board] >= 100) {
      tSpiCmd reset{};
      reset.b[0] = 255;
      if (fd >= 0) hal_ioctl(fd, kSPI_IOC_SEND_CMD, &reset);
      g_failures[board] = 0;
    }
  }
  pthread_mutex_unlock(&g_cmd_mu);
  return 0;
}

int SPI_CmdIoctl(int board, unsigned long request, void* arg) {
  if (!valid_board(board)) return -1;
  if (!wait_cmd_dev(board)) return -1;
  pthread_mutex_lock(&g_cmd_mu);
  int rc = hal_ioctl(load(gSpiPtr->board[board].dev[SPI_DEV_PCI_IDX_CMD].fd), request, arg);
  pthread_mutex_unlock(&g_cmd_mu);
  return rc;
}

// Unlike SPI_CmdIoctl this does not wait for the device: a closed one gives -1 at once.
int SPI_DataIoctl(int board, unsigned long request, void* arg) {
  if (!valid_board(board)) return -1;
  int fd = load(gSpiPtr->board[board].dev[SPI_DEV_PCI_IDX_DATA].fd);
  if (fd < 0) return -1;
  pthread_mutex_lock(&g_data_mu);
  int rc = hal_ioctl(fd, request, arg);
  pthread_mutex_unlock(&g_data_mu);
  return rc;
}

int SPI_SignalPbVideo(int board) {
  SPI_DataIoctl(board, kSPI_IOC_PB_VIDEO, nullptr);
  return 0;
}

// A board whose data device is closed is passed over, and the rest are still signalled; -1 means
// there is no table.
static int signal_all(unsigned long request) {
  if (!gSpiPtr) return -1;
  for (int b = 0; b < gSpiPtr->count; ++b) SPI_DataIoctl(b, request, nullptr);
  return 0;
}

int SPI_SignalPbVideoAll() { return signal_all(kSPI_IOC_PB_VIDEO); }
int SPI_SignalPbAudioAll() { return signal_all(kSPI_IOC_PB_AUDIO); }
int SPI_SignalData3All() { return signal_all(kSPI_IOC_PB_SIGNAL3); }

int SPI_QueryDecodeStatus() {
  if (!gSpiPtr) return -1;
  for (int b = 0; b < gSpiPtr->count; ++b) {
    // Byte 25 is the function mask stored by SPI_SetChannelSetup. A board with 0x73 is asked, one
    // with 0x01 is skipped.
    if ((gSpiPtr->setup_block[b][25] & 0x30) == 0) continue;
    if (SPI_DataIoctl(b, kSPI_IOC_DEC_STATUS, nullptr) != 0) return errno;
  }
  return 0;
}

int SPI_QueryDecodeStatus2() { return SPI_QueryDecodeStatus(); }

int SPI_SetDataDevSetup(const tSpiDataSetup* setup) {
  if (!gSpiPtr) {
    COM_DBG("gSpiPtr not valid\n");
    return -1;
  }
  if (!setup || !setup->map) return -1;
  tDspMemMap block{};
  // Copies a whole tDspMemMap, so map must point at a full one; the ioctl works on the copy.
  memcpy(&block, setup->map, sizeof(block));
  SPI_DataIoctl(static_cast<int>(setup->board), kSPI_IOC_DATA_SETUP, &block);
  return 0;
}

int SPI_WriteCmdWordAll(uint32_t word) {
  if (!gSpiPtr) return -1;
  for (int b = 0; b < gSpiPtr->count; ++b) {
    tSpiDspInfo& d = gSpiPtr->board[b];
    int fd = load(d.dev[SPI_DEV_PCI_IDX_CMD].fd);
    // A word equal to the last one is not written again. A closed board keeps its old cmd_word, so
    // a later call still tries it.
    if (d.cmd_word == word || fd < 0) continue;
    d.cmd_word = word;
    be32 w{word};
    hal_write(fd, &w, sizeof(w));
  }
  return 0;
}

uint32_t SPI_QueryDspReady() {
  if (!gSpiPtr || gSpiPtr->count <= 0) return 0;
  uint32_t mask = 0;
  for (int b = 0; b < gSpiPtr->count; ++b) {
    // All or nothing: three ready boards give 7, but one that is not ready makes the answer 0.
    // SPI_PrintStatus differs and reports boards 0 and 2 alone as 5.
    if (!load(gSpiPtr->board[b].ready)) return 0;
    mask |= 1u << b;
  }
  return mask;
}

uint32_t SPI_PrintStatus() {
  if (!gSpiPtr) {
    COM_DBG("gSpiPtr not valid\n");
    return 0;
  }
  uint32_t mask = 0;
  int n = gSpiPtr->count;
  COM_DBG("Total %d DSP attached!\n==\n", n);
  // Offsets of the shown texts inside the 192 version bytes.
  static const struct { int off, len; } kTexts[] = {{0, 24}, {24, 24}, {48, 24}, {112, 16},
                                                   {128, 16}, {144, 16}, {160, 32}};
  for (int b = 0; b < n; ++b) {
    tSpiDspInfo& d = gSpiPtr->board[b];
    bool ready = load(d.ready) != 0;
    if (ready) mask |= 1u << b;
    COM_DBG("[%d/%d] [%s] :\n", b, n, ready ? "Ready" : "Not Ready");
    // The precision bounds each text, which may fill its field without a terminator.
    for (const auto& t : kTexts) COM_DBG("  %.*s\n", t.len, d.version + t.off);
  }
  COM_DBG("==\n");
  return mask;
}

uint8_t* SPI_InfoWindow() { return g_info_window.load(); }
void SPI_SetInfoWindow(uint8_t* window) { g_info_window.store(window); }

bool SPI_StopWait(int64_t ms) {
  pthread_mutex_lock(&g_stop_mu);
  // One deadline for the whole wait, so an early wake-up does not lengthen it. Only SPI_Destroy
  // signals the condition; ProgExit is noticed at the next wake-up or at the deadline.
  struct timespec until = CLK_Deadline(CLOCK_MONOTONIC, ms);
  while (!stopping()) {
    if (CLK_CondTimedWait(&g_stop_cv, &g_stop_mu, &until, CLOCK_MONOTONIC) == ETIMEDOUT) break;
  }
  pthread_mutex_unlock(&g_stop_mu);
  return stopping();
}

// These return the last value recorded by the command senders, not an answer from the board; -1
// also stands for a state forgotten after SPI_SendReset.
int SPI_GetEncodeState(int b) { return valid_board(b) ? gSpiPtr->board[b].enc_state : -1; }
int SPI_GetDecodeMode(int b) { return valid_board(b) ? gSpiPtr->board[b].dec_mode : -1; }
int SPI_GetCmd12State(int b) { return valid_board(b) ? gSpiPtr->board[b].cmd12_state : -1; }
