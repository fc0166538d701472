// The DSP command set: one sender per command code, each building a zeroed
// packet {length, code, payload} for SPI_SendCmd to stamp.
#include <atomic>
#include <cstring>

#include "board/spi_dsp.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/debug_print.h"

namespace {

// The layout last sent, kept to suppress repeats. The any flag tells "nothing sent yet" from a
// sent layout of zero windows, which also has n and first at 0.
struct LayoutSent {
  bool any = false;
  int n = 0;
  int first = 0;
};
LayoutSent g_layout;

// A non-null pointer is the signal that an answer has arrived; the length belongs to it.
std::atomic<uint8_t*> g_answer{nullptr};
std::atomic<int> g_answer_len{0};

bool have_table() {
  if (gSpiPtr) return true;
  COM_DBG("gSpiPtr not valid\n");
  return false;
}

// The length counts the code and the payload but not itself, so a code with one value byte has
// length 2. The rest of the packet is zero.
tSpiCmd packet(uint8_t len, uint8_t code) {
  tSpiCmd p{};
  p.b[0] = len;
  p.b[1] = code;
  return p;
}

// Lowest byte first: 0x12345678 is stored as 78 56 34 12.
void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Sends a copy to every board in order; each board stamps its own copy.
int send_all(const tSpiCmd& p) {
  if (!have_table()) return -1;
  for (int b = 0; b < gSpiPtr->count; ++b) {
    tSpiCmd copy = p;
    // The result is not passed on, so a refusal does not keep the later boards from their turn.
    // The call blocks while a board is retried, which delays the boards after it.
    SPI_SendCmd(b, &copy);
  }
  return 0;
}

// Takes the packet by value, so stamping does not touch the caller's. Answers -1 only without a
// table.
int send_one(int board, tSpiCmd p) {
  if (!have_table()) return -1;
  SPI_SendCmd(board, &p);
  return 0;
}

int send_state(int board, uint8_t code, int value, int32_t tSpiDspInfo::*field) {
  if (!have_table()) return -1;
  // Recorded before the send and as the full int, while the packet carries the low byte. The range
  // test protects the array here; SPI_SendCmd tests the board for itself.
  if (board >= 0 && board < gSpiPtr->count) gSpiPtr->board[board].*field = value;
  tSpiCmd p = packet(2, code);
  p.b[2] = static_cast<uint8_t>(value);
  return send_one(board, p);
}

}  // namespace

void SPI_ResetCommandState() { g_layout = LayoutSent{}; }

int SPI_SendReset(int board) {
  const int rc = send_one(board, packet(255, 0));
  // A reset board has forgotten what it was told: the next switches go out.
  if (rc == 0 && board >= 0 && board < gSpiPtr->count) {
    // -1 matches none of the modes 0 to 2, so SPI_SetDecodeModeAll finds a difference and sends
    // again.
    tSpiDspInfo& d = gSpiPtr->board[board];
    d.enc_state = d.dec_mode = d.cmd11_state = d.cmd12_state = -1;
  }
  return rc;
}

int SPI_SetTime(int board) {
  if (!have_table()) return -1;
  tSpiCmd p = packet(5, 1);
  put_le32(&p.b[2], static_cast<uint32_t>(CLK_Time(nullptr)));
  // Hands back the result of SPI_SendCmd itself, which SPI_SyncTimeAll needs to know whether to
  // retry.
  return SPI_SendCmd(board, &p);
}

int SPI_SendCmd2(uint8_t a, uint8_t b, uint8_t c) {
  tSpiCmd p = packet(4, 2);
  p.b[2] = a;
  p.b[3] = b;
  p.b[4] = c;
  return send_all(p);
}

int SPI_SetLiveLayout(int n, const uint8_t* ch) {
  if (!have_table()) return -1;
  // The limit keeps n + 2 within the length byte: 248 windows give 250.
  if (n < 0 || n > 248 || (n > 0 && !ch)) return -1;
  // Four windows on channels 0, 1, 2, 3 followed by four on 0, 5, 6, 7 count as unchanged, and
  // nothing is sent.
  int first = n > 0 ? ch[0] : 0;
  // Only the window count and the first channel decide whether the layout changed.
  if (g_layout.any && g_layout.n == n && g_layout.first == first) return 0;
  tSpiCmd p = packet(static_cast<uint8_t>(n + 2), 3);
  p.b[2] = static_cast<uint8_t>(n);
  if (n > 0) memcpy(&p.b[3], ch, static_cast<size_t>(n));
  send_all(p);
  g_layout = {true, n, first};
  return 0;
}

int SPI_SendCmd4(int board, uint32_t value) {
  tSpiCmd p = packet(5, 4);
  put_le32(&p.b[2], value);
  return send_one(board, p);
}

int SPI_SetChTable5(const uint32_t values[16]) {
  tSpiCmd p = packet(81, 5);
  for (int c = 0; c < 16; ++c) {
    // Five bytes per channel, number then value: channel 3 has its number at 17 and its value at
    // 18 to 21. The last value ends at 81, the counted length.
    p.b[2 + 5 * c] = static_cast<uint8_t>(c);
    put_le32(&p.b[3 + 5 * c], values[c]);
  }
  return send_all(p);
}

int SPI_SetChRecTable6(int stream, const uint8_t a[16], const uint8_t b[16]) {
  // The stream byte sits just past the counted length.
  tSpiCmd p = packet(49, 6);
  for (int c = 0; c < 16; ++c) {
    // Three bytes per channel; channel 15 fills 47 to 49, which leaves 50 for the stream.
    p.b[2 + 3 * c] = static_cast<uint8_t>(c);
    p.b[3 + 3 * c] = a[c];
    p.b[4 + 3 * c] = b[c];
  }
  p.b[50] = static_cast<uint8_t>(stream);
  return send_all(p);
}

int SPI_SendCmd7(uint8_t a, uint8_t b) {
  tSpiCmd p = packet(3, 7);
  p.b[2] = a;
  p.b[3] = b;
  return send_all(p);
}

int SPI_SetDataSetup(int board) {
  if (!have_table()) return -1;
  if (board < 0 || board >= gSpiPtr->count) return -1;
  const tSpiDataSetup& s = gSpiPtr->board[board].data;
  // Limits the copy below to the entries a map holds. With n at 7 the length is 9 + 168 = 177.
  int n = s.count <= kDspMapEntries ? s.count : kDspMapEntries;
  tSpiCmd p = packet(static_cast<uint8_t>(9 + 24 * n), 8);
  p.b[2] = static_cast<uint8_t>(n);
  // The board number is big-endian here, unlike the values written by put_le32.
  wr_be32(p.b, 6, s.board);
  if (s.map && n > 0) memcpy(&p.b[10], s.map, static_cast<size_t>(24 * n));
  return send_one(board, p);
}

int SPI_SetCmd9(int board, int on) { return send_state(board, 9, on, &tSpiDspInfo::enc_state); }
int SPI_SetCmd10(int board, int mode) { return send_state(board, 10, mode, &tSpiDspInfo::dec_mode); }
int SPI_SetCmd11(int board, int on) { return send_state(board, 11, on, &tSpiDspInfo::cmd11_state); }
int SPI_SetCmd12(int board, int v) { return send_state(board, 12, v, &tSpiDspInfo::cmd12_state); }

// The total t picks the case, and count is only logged. With t at 2, subsys 1 wins over board and
// width; otherwise board 0 gets 0x01 and the others 0x7E or 0x32. A total outside 1 to 6 is logged
// and then treated like 1.
uint8_t SPI_FunctionMask(int b, int count, int t, int wide, int subsys) {
  if (t == 2) {
    if (subsys == 1) return 0x10;
    if (b == 0) return 0x01;
    return wide ? 0x7E : 0x32;
  }
  if (t >= 3 && t <= 6) return 0x7E;
  if (t != 1) COM_DBG("Warning! undefined (spi, total) = (%d/%d, %d)\n", b, count, t);
  return wide ? 0x77 : 0x73;
}

int SPI_SetChannelSetup(int board, int subsys, int extra) {
  if (!have_table()) return -1;
  if (board < 0 || board >= gSpiPtr->count) return -1;
  tSpiTable* t = gSpiPtr;
  uint8_t* blk = t->setup_block[board];
  // Rebuilt from the template on each call, so nothing of an earlier set-up stays in the block.
  memcpy(blk, t->setup_template, kSpiSetupSize);
  blk[1] = static_cast<uint8_t>(board);
  blk[5] = 0;
  blk[6] = static_cast<uint8_t>(blk[4] - 1);
  // Byte 0 is read as signed, so 0xFF arrives as -1 and takes the warning path. The mask stored
  // here later decides which boards SPI_QueryDecodeStatus and SPI_QueryInfo ask.
  blk[25] = SPI_FunctionMask(board, t->count, static_cast<int8_t>(blk[0]), blk[16], subsys);
  // Mode and extra are kept once per table, so the last board set up decides them; extra is not
  // part of the packet.
  t->setup_mode = subsys;
  t->setup_extra = extra;
  tSpiCmd p = packet(29, 13);
  memcpy(&p.b[2], blk, kSpiSetupSize);
  SPI_SendCmd(board, &p);
  be32 mask{static_cast<uint32_t>(static_cast<int32_t>(blk[25]))};
  // The driver gets the same mask as the board, after the packet has been sent.
  SPI_CmdIoctl(board, kSPI_IOC_FUNC_MASK, &mask);
  return 0;
}

int SPI_SetAudioAll(const uint8_t state[8]) {
  tSpiCmd p = packet(9, 14);
  memcpy(&p.b[2], state, 8);
  return send_all(p);
}

int SPI_SetChRecTable15(int stream, const uint8_t rates[16]) {
  // Here the length includes the stream byte: 1 code, 32 table bytes and 1 stream make 34.
  tSpiCmd p = packet(34, 15);
  for (int c = 0; c < 16; ++c) {
    p.b[2 + 2 * c] = static_cast<uint8_t>(c);
    p.b[3 + 2 * c] = rates[c];
  }
  p.b[34] = static_cast<uint8_t>(stream);
  return send_all(p);
}

int SPI_SetChRecTable16(int stream, const uint32_t bps[16]) {
  // 1 code, 80 table bytes and the stream byte at 82 make the length 82.
  tSpiCmd p = packet(82, 16);
  for (int c = 0; c < 16; ++c) {
    p.b[2 + 5 * c] = static_cast<uint8_t>(c);
    put_le32(&p.b[3 + 5 * c], bps[c]);
  }
  p.b[82] = static_cast<uint8_t>(stream);
  return send_all(p);
}

int SPI_SendCmd17(uint8_t value) {
  tSpiCmd p = packet(2, 17);
  p.b[2] = value;
  return send_all(p);
}

int SPI_SetDebugMode(uint8_t value) {
  tSpiCmd p = packet(2, 19);
  p.b[2] = value;
  return send_all(p);
}

int SPI_SendLogText(const char* text) {
  if (!have_table()) return -1;
  size_t n = text ? strlen(text) : 0;
  // A null or over-long text is dropped with 0, not cut short. The longest one sent has 248
  // characters, which with code and terminator gives length 250.
  if (!text || n >= 249) return 0;
  tSpiCmd p = packet(static_cast<uint8_t>(n + 2), 20);
  memcpy(&p.b[2], text, n + 1);
  return send_all(p);
}

int SPI_SetEncodeAll(int on) {
  if (!have_table()) return -1;
  // Only 1 switches on; another value such as 2 is sent as 0.
  int v = on == 1 ? 1 : 0;
  for (int b = 0; b < gSpiPtr->count; ++b) {
    SPI_SetCmd9(b, v);
    SPI_SetCmd11(b, v);
  }
  return 0;
}

int SPI_SetDecodeModeAll(int mode) {
  if (!have_table()) return -1;
  for (int b = 0; b < gSpiPtr->count; ++b) {
    tSpiDspInfo& d = gSpiPtr->board[b];
    // Modes 0 to 2 go out only where the recorded state differs. Mode 4 is always sent and leaves
    // cmd12_state alone, so going from 1 to 4 and back to 1 repeats command 10 but not 12. Other
    // modes send nothing.
    if (mode == 0 || mode == 1 || mode == 2) {
      if (d.dec_mode != mode) SPI_SetCmd10(b, mode);
      if (d.cmd12_state != mode) SPI_SetCmd12(b, mode);
    } else if (mode == 4) {
      SPI_SetCmd10(b, 4);
    }
  }
  return 0;
}

int SPI_SyncTimeAll() {
  if (!have_table()) return -1;
  for (int b = 0; b < gSpiPtr->count; ++b) {
    // At most 101 attempts with 100 sleeps of 10 ms between them, about a second of sleeping per
    // board; 101 means that all failed.
    int tries = 0;
    while (SPI_SetTime(b) != 0 && ++tries < 101) CLK_SleepMs(10);
    if (tries >= 101) COM_DBG("failed to set SPI[%d] time\n", b);
  }
  return 0;
}

void SPI_SetQueryAnswer(uint8_t* data, int len) {
  // The length goes in before the pointer, because SPI_QueryInfo reads it as soon as it sees the
  // pointer. The buffer is not copied and has to stay valid for the reader.
  g_answer_len.store(len);
  g_answer.store(data);
}

int SPI_QueryInfo(uint8_t** payload) {
  if (!have_table()) return -1;
  // Cleared before the command is sent, so the loop below cannot take an earlier answer for the
  // new one.
  g_answer.store(nullptr);
  int board = -1;
  // Picks the first board with bit 0x40 in its function mask: 0x73 and 0x7E have it, 0x32 does
  // not. Without such a board the query fails.
  for (int b = 0; b < gSpiPtr->count && board < 0; ++b)
    if (gSpiPtr->setup_block[b][25] & 0x40) board = b;
  if (board < 0) return -1;
  tSpiCmd p = packet(2, 22);
  p.b[2] = 1;
  SPI_SendCmd(board, &p);
  time_t start = CLK_Time(nullptr);
  while (!g_answer.load()) {
    // The clock counts whole seconds, so the wait gives up at a difference of 3, which is between
    // two and three seconds of real time.
    if (CLK_Time(nullptr) - start > 2) return -1;
    CLK_SleepMs(10);
  }
  if (payload) *payload = g_answer.load();
  return g_answer_len.load();
}
