// The DSP boards on the PCI bus: the board table, the device-open thread,
// the stamped command channel and the data-device requests, and the command
// senders built on it.
//
// Contract:
// - Every sender checks gSpiPtr first ("gSpiPtr not valid") and returns -1
//   without one. SPI_SendCmd waits for the board's command device and
//   retries until the driver accepts the packet; it gives up with -1 only
//   once ProgExit is set or SPI_Destroy has run, so shutdown never hangs on
//   a board.
// - SPI_Destroy stops and joins the open thread, then closes every device.
// - One command mutex for all boards serialises stamping and sending; it is
//   released while restart callbacks run (they send packets themselves).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "board/board_ioc.h"
#include "board/dsp_mem_map.h"

constexpr int kSpiMaxBoards = 8;
constexpr int SPI_DEV_PCI_IDX_CMD = 0;
constexpr int SPI_DEV_PCI_IDX_DATA = 1;
constexpr int kSpiSetupSize = 28;
constexpr int kSpiVersionSize = 192;

struct tSpiDspInfo;
using tSpiCallback = void (*)(tSpiDspInfo*);

struct tSpiDevSlot {
  int32_t index;  // 0 command, 1 data
  int32_t fd;     // -1 while closed
  int32_t state;  // 0 not open, 1 open, 2 set up
  tSpiCallback open_cb;
  tSpiCallback restart_cb;
  tSpiCallback fail_cb;
};

struct tSpiDataSetup {
  uint8_t count;  // always 7
  uint32_t board;
  tDspMemMap* map;
};

struct tSpiDspInfo {
  int32_t index;
  int32_t ready;
  uint8_t seq;
  uint32_t cmd_word;
  int32_t enc_state;
  int32_t dec_mode;
  int32_t cmd11_state;
  int32_t cmd12_state;
  char version[kSpiVersionSize];
  tSpiDevSlot dev[2];
  tSpiDataSetup data;
};

struct tSpiTable {
  int32_t count;
  int32_t setup_mode;
  int32_t setup_extra;
  pthread_t open_thread;
  tSpiDspInfo board[kSpiMaxBoards];
  int32_t kinds[kSpiMaxBoards];
  uint8_t setup_template[kSpiSetupSize];
  uint8_t setup_block[kSpiMaxBoards][kSpiSetupSize];
};

extern tSpiTable* gSpiPtr;

// The board kind's name: "Uknown", "VK8LP", "VK8", "VK16", "VK16HP".
const char* SPI_KindName(int kind);

int SPI_ScanPciBoards(int kinds[kSpiMaxBoards]);
int SPI_Init(tSpiTable* table);
void SPI_Destroy();
int SPI_SendCmd(int board, tSpiCmd* pkt);
int SPI_CmdIoctl(int board, unsigned long request, void* arg);
int SPI_DataIoctl(int board, unsigned long request, void* arg);
int SPI_SignalPbVideo(int board);
int SPI_SignalPbVideoAll();
int SPI_SignalPbAudioAll();
int SPI_SignalData3All();
int SPI_QueryDecodeStatus();
int SPI_QueryDecodeStatus2();
int SPI_SetDataDevSetup(const tSpiDataSetup* setup);
int SPI_WriteCmdWordAll(uint32_t word);
uint32_t SPI_QueryDspReady();
uint32_t SPI_PrintStatus();
// Sleeps up to ms, cut short when the module is ending; true once ProgExit
// is set or SPI_Destroy has run. Waits that have no limit of their own
// (the board set-up, the command time-out alarm) sleep through it.
bool SPI_StopWait(int64_t ms);
int SPI_GetEncodeState(int board);
int SPI_GetDecodeMode(int board);
int SPI_GetCmd12State(int board);

// Command set.
int SPI_SendReset(int board);
int SPI_SetTime(int board);
int SPI_SendCmd2(uint8_t a, uint8_t b, uint8_t c);
int SPI_SetLiveLayout(int n, const uint8_t* channels);
int SPI_SendCmd4(int board, uint32_t value);
int SPI_SetChTable5(const uint32_t values[16]);
int SPI_SetChRecTable6(int stream, const uint8_t a[16], const uint8_t b[16]);
int SPI_SendCmd7(uint8_t a, uint8_t b);
int SPI_SetDataSetup(int board);
int SPI_SetCmd9(int board, int on);
int SPI_SetCmd10(int board, int mode);
int SPI_SetCmd11(int board, int on);
int SPI_SetCmd12(int board, int value);
int SPI_SetChannelSetup(int board, int subsys, int extra);
int SPI_SetAudioAll(const uint8_t state[8]);
int SPI_SetChRecTable15(int stream, const uint8_t rates[16]);
int SPI_SetChRecTable16(int stream, const uint32_t bps[16]);
int SPI_SendCmd17(uint8_t value);
int SPI_SetDebugMode(uint8_t value);
int SPI_SendLogText(const char* text);
int SPI_SetEncodeAll(int on);
int SPI_SetDecodeModeAll(int mode);
int SPI_SyncTimeAll();
int SPI_QueryInfo(uint8_t** payload);
// The function mask of board b of count boards for total encoders t.
uint8_t SPI_FunctionMask(int b, int count, int t, int wide, int subsys);
// Forgets the last live layout sent (SPI_Init does it: new boards get the first layout).
void SPI_ResetCommandState();
// The record thread publishes the answer of command 22 here.
void SPI_SetQueryAnswer(uint8_t* data, int len);

// The base of the board information window (the ring control block, as map
// kind 0 announces it); null until the reserved DRAM is mapped. The DRAM map
// sets it when it maps the region and clears it when it lets it go.
uint8_t* SPI_InfoWindow();
void SPI_SetInfoWindow(uint8_t* window);
