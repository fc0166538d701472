// The RS-485 port: the line opened twice (read and write handle), a receive
// thread filling a raw ring, a thread cutting keyboard frames out of it into
// the incoming ring and one handing them to the keyboard protocol, and an
// outgoing ring written by a thread that drives the line only for a frame
// and its hold time.
//
// Locks: "device" serialises the line and is taken alone; "iraw" before
// "icmd"; callers may hold a dome repeat record lock when they take "ocmd".
#pragma once

#include <cstdint>
#include <ctime>

#include "serial/dome.h"

// RS485_SET, the line settings word (bits 9-31 ignored).
constexpr uint32_t kRs485BaudMask = 0x0F;     // 1 2400, 2 4800, 3 9600, 4 19200, 5 38400, 6 57600, else 9600
constexpr uint32_t kRs485SizeShift = 4;       // 1 six bits, 2 seven, 0 or 3 eight
constexpr uint32_t kRs485ParityShift = 6;     // 1 even, 2 odd, 0 or 3 none
constexpr uint32_t kRs485StopBit = 0x100;     // two stop bits

constexpr int kCom2RawBytes = 512;
constexpr int kCom2Slots = 64;

// Port 1 opens "/dev/ttyS2", any other "/dev/ttyS1". Starts the four
// threads and registers the raw send path. 0.
int COM2_Create(int port);
// Stops the threads (outgoing first) and closes the line.
void COM2_Destroy();
// Either pointer may be null: rs485 points at the stored (big-endian)
// settings word, unit at the unit id byte. Applied to both handles. 0.
int COM2_set_485_cfg(uint8_t* rs485, uint8_t* unit);
// Queues a copy of the frame: 1, or 0 when the ring is full (after 0.5 s).
int COM_Write_Outgoing_Buffer(tDomeFrame* frame);
// One field of the kept settings word as text (item 1 baud, 2 data bits,
// 3 parity, 4 stop bits); any other item writes nothing. 0, or -1.
int COM2_Get_485_Cfg_Str(int item, char* text);
// Incoming slot index as "[seq][0xaddr][len][0x.. ]"; text holds at least
// kCom2IncomeText bytes. 0, or -1.
constexpr int kCom2IncomeText = 256;
int COM2_Get_Income_Buffer(int index, char* text);

struct termios;
// The settings word's speed, size, parity and stop bits put on t (the
// other flags are kept), and the word a terminal's settings say (8 data
// bits read back as 3).
void COM2_CfgToTermios(uint32_t cfg, struct termios* t);
uint32_t COM2_TermiosToCfg(const struct termios* t);

// The line hold time after writing n bytes under the settings word.
struct timespec COM2_TxHoldTime(uint32_t cfg, int n);
// Writes one frame record with the direction switch and the FPGA
// transmitter forms; 1 when the line took every byte.
int COM2_Send_Outgoing_Data(const tDomeFrame* frame);

// The receive path, step by step (the threads run the same steps).
// Appends bytes read from the line; when the ring is full the oldest bytes
// go, counted, and logged once per burst.
void COM2_RawAppend(const uint8_t* bytes, int n);
// One pass of the frame cutter over the held bytes: the bytes consumed.
int COM2_ProcessRawPass();
// Queues a recognised frame: 1, or 0 when the slot is taken or the frame
// longer than a slot holds.
int COM2_Insert_Incoming_Command(const uint8_t* bytes, int len, int slot);
// Takes the next queued frame and hands it to the keyboard handler: 1, or 0
// when none is queued.
int COM2_DispatchNext();
// Clears the rings and the sequence counter (the port must be stopped).
void COM2_ResetRings();
int COM2_RawCount();
uint64_t COM2_RawDropped();

// The receive path's calls of the keyboard protocols; the real ones by
// default, a test's own frame check in tests.
struct tCom2KeyboardOps {
  int (*Keyboard_CheckFrame)(const uint8_t* buf, int count, int* slot);
  int (*Keyboard_HandleCmd)(int slot, uint8_t* frame);
};
tCom2KeyboardOps* COM2_KeyboardOps();
void COM2_ResetKeyboardOps();
