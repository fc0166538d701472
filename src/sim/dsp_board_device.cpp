/*
 * Stands in for the DSP boards behind /dev/spi_pci[0-7]_cmd and _data: it checks and records what
 * a program sends and forwards the resulting setup to the engine. On the command node, dsp_ioctl
 * hands packets to cmd_packet, which tests them, applies them to the board's state and copies that
 * state into an engine update. One mutex guards the state of all boards; updates are copied under
 * it and delivered after it is released. The dsp console command and the SIM_Dsp functions set up
 * faults and read the state back.
 */
#include "sim/dsp_board_device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board/board_ioc.h"
#include "common/byte_order.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "sim/dsp_board_engine.h"

namespace {

constexpr int kBoards = 8;
// With 4,096 packets kept, each further one overwrites the last slot, so the trace holds the first
// 4,095 and the newest.
constexpr size_t kTraceMax = 4096;

// st is what SIM_DspState copies out. epipe_next fails one packet, fail_n is how many more to
// fail, and opens counts the open handles on both nodes together.
struct Dsp {
  bool present = true;
  bool epipe_next = false;
  int fail_n = 0;
  bool dec_err = false;
  int opens = 0;
  SimDspState st;
};

struct Boards {
  std::mutex mu;
  Dsp b[kBoards];
};

Boards& boards() {
  static Boards* p = new Boards;  // never destroyed: the hal may call in at exit
  return *p;
}

// One per open handle, made by dsp_open and freed by dsp_close; cmd is true for the command node,
// false for the data node.
struct Open {
  int board;
  bool cmd;
};

// The length byte each code must carry; -1 for codes whose length follows the payload.
int expected_len(const uint8_t* p) {
  // p[1] is the code and p[0] the length it is compared with. As p[0] is at most 255, -1 matches
  // no packet, which refuses unknown codes.
  switch (p[1]) {
    case 0: return 255;
    case 1: case 4: return 5;
    case 2: return 4;
    case 3: return p[2] + 2;
    case 5: return 81;
    case 6: return 49;
    case 7: return 3;
    // Two 24-byte entries make 9 + 48 = 57 and seven make 177; a count above 7 is refused.
    case 8: return p[2] <= 7 ? 9 + 24 * p[2] : -1;
    case 9: case 10: case 11: case 12: case 17: case 19: case 22: return 2;
    case 13: return 29;
    case 14: return 9;
    case 15: return 34;
    case 16: return 82;
    case 20: return static_cast<int>(strnlen(reinterpret_cast<const char*>(p + 2), 250)) + 2;
    default: return -1;
  }
}

uint32_t le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Keeps what the packet sets; returns the engine change to make after unlocking.
void apply(int board, SimDspState& s, const uint8_t* p) {
  switch (p[1]) {
    case 0: ++s.resets; break;
    case 8: s.map.assign(p + 10, p + 10 + 24 * p[2]); break;
    case 9: s.enc = p[2]; break;
    case 10: s.dec_mode = p[2]; break;
    case 11: s.cmd11 = p[2]; break;
    case 12: s.cmd12 = p[2]; break;
    case 13: memcpy(s.setup, p + 2, sizeof(s.setup)); break;
    case 15:
      // Sixteen pairs of index and value fill bytes 2 to 33, and the low bit of byte 34 picks the
      // table: p[2] = 5, p[3] = 2, p[34] = 1 sets rates[1][5] to 2.
      for (int c = 0; c < 16; ++c) s.rates[p[34] & 1][p[2 + 2 * c] & 15] = p[3 + 2 * c];
      break;
    case 16:
      for (int c = 0; c < 16; ++c) s.bps[p[82] & 1][p[2 + 5 * c] & 15] = le32(p + 3 + 5 * c);
      break;
    case 20: s.log_texts.emplace_back(reinterpret_cast<const char*>(p + 2)); break;
    default: break;
  }
  (void)board;
}

int cmd_packet(int board, const uint8_t* p) {
  Boards& bs = boards();
  SimDspEngineUpdate up{};
  {
    std::lock_guard<std::mutex> lk(bs.mu);
    Dsp& d = bs.b[board];
    // Faults asked for come before the packet check, so they fail a malformed packet too and leave
    // the trace and settings untouched; a pending epipe goes first and does not use up fail_n.
    if (d.epipe_next) {
      d.epipe_next = false;
      ++d.st.failed;
      return -EPIPE;
    }
    if (d.fail_n > 0) {
      --d.fail_n;
      ++d.st.failed;
      return -EIO;
    }
    // A reset is taken without its end and check bytes; other packets need both, and the exact
    // length for their code.
    bool reset = p[0] == 255 && p[1] == 0;
    bool stamped = p[kSpiPktEnd] == 1 && p[kSpiPktCheck] == SPI_CheckByte(*reinterpret_cast<const tSpiCmd*>(p));
    if (!reset && (!stamped || expected_len(p) != p[0])) {
      ++d.st.bad;
      return -EINVAL;
    }
    if (d.st.packets.size() < kTraceMax) d.st.packets.emplace_back();
    memcpy(d.st.packets.back().data(), p, 256);
    apply(board, d.st, p);
    // The copy lets the engine work without this lock. Encoding counts as on only while the last
    // values from codes 9 and 11 are both non-zero.
    up.board = board;
    up.encode = d.st.enc && d.st.cmd11;
    up.dec_mode = d.st.dec_mode;
    up.map = d.st.map;
    memcpy(up.setup, d.st.setup, sizeof(up.setup));
    memcpy(up.rates, d.st.rates, sizeof(up.rates));
    up.func_mask = d.st.func_mask;
  }
  // Code 16 needs no update: it changes only bps, which up does not carry.
  if (p[1] == 8 || p[1] == 9 || p[1] == 10 || p[1] == 11 || p[1] == 12 || p[1] == 13 || p[1] == 15)
    SIM_DspEngineUpdate(up);
  return 0;
}

int dsp_open(void*, const char* path, int, int, void** ctx) {
  // The first number in the path is the board: "/dev/spi_pci3_cmd" gives 3.
  const char* digits = path + strcspn(path, "0123456789");
  int board = atoi(digits);
  if (board < 0 || board >= kBoards) return -ENODEV;
  Boards& bs = boards();
  std::lock_guard<std::mutex> lk(bs.mu);
  // Counted before the test for presence, so opens_tried includes refused opens.
  ++bs.b[board].st.opens_tried;
  if (!bs.b[board].present) return -ENODEV;
  ++bs.b[board].opens;
  *ctx = new Open{board, strstr(path, "_cmd") != nullptr};
  return 0;
}

int dsp_ioctl(void* ctx, unsigned long request, void* arg) {
  Open* o = static_cast<Open*>(ctx);
  Boards& bs = boards();
  if (o->cmd) {
    if (request == kSPI_IOC_SEND_CMD) return arg ? cmd_packet(o->board, static_cast<uint8_t*>(arg)) : -EFAULT;
    if (request == kSPI_IOC_FUNC_MASK) {
      if (!arg) return -EFAULT;
      std::lock_guard<std::mutex> lk(bs.mu);
      bs.b[o->board].st.func_mask = rd_be32(static_cast<uint8_t*>(arg), 0);
      SIM_DspEngineSetFuncMask(o->board, bs.b[o->board].st.func_mask);
      return 0;
    }
    return -ENOTTY;
  }
  switch (request) {
    case kSPI_IOC_DEC_STATUS: {
      std::lock_guard<std::mutex> lk(bs.mu);
      return bs.b[o->board].dec_err ? -14 : 0;
    }
    case kSPI_IOC_DATA_SETUP: {
      if (!arg) return -EFAULT;
      SimDspEngineUpdate up{};
      {
        std::lock_guard<std::mutex> lk(bs.mu);
        SimDspState& s = bs.b[o->board].st;
        // 168 bytes are seven 24-byte entries, the size of map a full code 8 packet brings; arg
        // must hold them all.
        s.map.assign(static_cast<uint8_t*>(arg), static_cast<uint8_t*>(arg) + 168);
        up.board = o->board;
        up.encode = s.enc && s.cmd11;
        up.dec_mode = s.dec_mode;
        up.map = s.map;
        memcpy(up.setup, s.setup, sizeof(up.setup));
        memcpy(up.rates, s.rates, sizeof(up.rates));
        up.func_mask = s.func_mask;
      }
      SIM_DspEngineUpdate(up);
      return 0;
    }
    case kSPI_IOC_PB_VIDEO:
      {
        std::lock_guard<std::mutex> lk(bs.mu);
        ++bs.b[o->board].st.pb_restarts;
      }
      SIM_DspEngineDecoderRestart(o->board);
      return 0;
    case kSPI_IOC_PB_AUDIO: {
      {
        std::lock_guard<std::mutex> lk(bs.mu);
        ++bs.b[o->board].st.pb_audio;
      }
      SIM_DspEngineAudioSignal(o->board);
      return 0;
    }
    case kSPI_IOC_PB_SIGNAL3:
      return 0;
    default:
      return -ENOTTY;
  }
}

ssize_t dsp_write(void* ctx, const void*, size_t len) {
  Open* o = static_cast<Open*>(ctx);
  if (!o->cmd) return -EINVAL;
  Boards& bs = boards();
  std::lock_guard<std::mutex> lk(bs.mu);
  // Only the length is looked at: a 4-byte write counts whatever it holds, and the bytes are
  // dropped.
  if (len == 4) ++bs.b[o->board].st.zero_words;
  return static_cast<ssize_t>(len);
}

void dsp_close(void* ctx) {
  Open* o = static_cast<Open*>(ctx);
  bool last;
  {
    Boards& bs = boards();
    std::lock_guard<std::mutex> lk(bs.mu);
    // SIM_DspReset sets opens to 0, so a handle from before it can bring the count to -1; <= 0
    // still treats that as the last one and tells the engine.
    last = --bs.b[o->board].opens <= 0;
  }
  if (last) SIM_DspEngineClosed(o->board);
  delete o;
}

const HalDeviceOps kDspOps = {"dsp", dsp_open, dsp_ioctl, nullptr, dsp_write, nullptr, dsp_close};

std::string hex(const uint8_t* p, int n) {
  std::string out;
  char b[3];
  for (int i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    out += b;
  }
  return out;
}

void counters(int b, std::vector<std::string>* reply) {
  SimDspState s = SIM_DspState(b);
  char line[200];
  snprintf(line, sizeof(line), "packets %zu resets %d bad %d zero_words %d failed %d mask 0x%X encode %d decode %d",
           s.packets.size(), s.resets, s.bad, s.zero_words, s.failed, s.func_mask, s.enc && s.cmd11, s.dec_mode);
  reply->push_back(line);
  for (const std::string& l : SIM_DspEngineCounters(b)) reply->push_back(l);
}

constexpr const char* kDspUsage =
    "ERR usage: dsp packets|logs|counters|present|epipe|fail|decerr|hold|freeze|audio|audiohold <board> [n]";

// The last audio-alarm feed the board took: a line of counts, then the
// bytes in hex, 1,024 a line (one line per channel block of the mix).
void audio_feed(int b, std::vector<std::string>* reply) {
  uint64_t takes = 0;
  std::vector<uint8_t> bytes = SIM_DspEngineLastAudio(b, &takes);
  reply->push_back("takes " + std::to_string(takes) + " bytes " + std::to_string(bytes.size()));
  // 2,500 bytes give lines of 1,024, 1,024 and 452 bytes; no bytes leave the count line alone.
  for (size_t off = 0; off < bytes.size(); off += 1024)
    reply->push_back(hex(bytes.data() + off, static_cast<int>(std::min<size_t>(1024, bytes.size() - off))));
}

int cmd_dsp(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  if (a.size() == 2 && a[1] == "counters") {
    // Every board the unit has, each under a line naming it.
    const long boards = std::clamp(SIM_SettingInt("dsp.boards", 0), 0L, static_cast<long>(kBoards));
    if (boards == 0) reply->push_back("no DSP boards on this board");
    for (int b = 0; b < boards; ++b) {
      reply->push_back("board " + std::to_string(b));
      counters(b, reply);
    }
    return 0;
  }
  if (a.size() < 3 || a.size() > 4) {
    reply->push_back(kDspUsage);
    return -1;
  }
  // A number left out is 1, so "dsp hold 2" switches hold on and "dsp hold 2 0" off.
  long b = 0, n = 1;
  if (!SIM_ParseNumber(a[2], 0, kBoards - 1, &b)) {
    reply->push_back("ERR bad board: 0-" + std::to_string(kBoards - 1));
    return -1;
  }
  if (a.size() > 3 && !SIM_ParseNumber(a[3], 0, INT_MAX, &n)) {
    reply->push_back("ERR bad number: " + SIM_Printable(a[3]));
    return -1;
  }
  const std::string& what = a[1];
  if (what == "packets") {
    for (const auto& p : SIM_DspState(b).packets) {
      char head[32];
      snprintf(head, sizeof(head), "seq %u code %u len %u ", p[kSpiPktSeq], p[1], p[0]);
      reply->push_back(head + hex(p.data(), 256));
    }
  } else if (what == "logs") {
    for (const auto& t : SIM_DspState(b).log_texts) reply->push_back(t);
  } else if (what == "counters") {
    counters(b, reply);
  } else if (what == "present") {
    SIM_DspSetPresent(b, n != 0);
  } else if (what == "epipe") {
    SIM_DspFailEpipe(b);
  } else if (what == "fail") {
    SIM_DspFailNext(b, n);
  } else if (what == "decerr") {
    SIM_DspDecodeError(b, n != 0);
  } else if (what == "hold") {
    SIM_DspHold(b, n != 0);
  } else if (what == "freeze") {
    SIM_DspEngineFreeze(static_cast<int>(b), n != 0);
  } else if (what == "audio") {
    audio_feed(static_cast<int>(b), reply);
  } else if (what == "audiohold") {
    SIM_DspEngineAudioHold(static_cast<int>(b), n != 0);
  } else {
    reply->push_back("ERR unknown dsp command");
    return -1;
  }
  return 0;
}

}  // namespace

int SIM_RegisterDspBoards() {
  SIM_RegisterCommand("dsp", "DSP boards: packets|logs|counters|present|epipe|fail|decerr|hold|freeze|audio|audiohold <board> [n]",
                      cmd_dsp);
  int rc = HAL_RegisterDevice("/dev/spi_pci[0-7]_cmd", &kDspOps, nullptr);
  if (HAL_RegisterDevice("/dev/spi_pci[0-7]_data", &kDspOps, nullptr) != 0) rc = -1;
  return rc;
}

void SIM_DspReset() {
  // The engine stops before the boards' state goes back to defaults, which also clears faults,
  // trace and open counts.
  SIM_DspEngineStopAll();
  Boards& bs = boards();
  std::lock_guard<std::mutex> lk(bs.mu);
  for (Dsp& d : bs.b) d = Dsp{};
  std::string absent = SIM_Setting("dsp.absent");
  for (const char* p = absent.c_str(); *p;) {
    char* end = nullptr;
    long b = strtol(p, &end, 10);
    // Text that is not a number is stepped over a character at a time: "1,5" makes boards 1 and 5
    // absent. A range is not understood: "1-5" reads as 1 and -5 and marks only board 1.
    if (end == p) {
      ++p;
      continue;
    }
    if (b >= 0 && b < kBoards) bs.b[b].present = false;
    p = end;
  }
}

// For a board out of range the macro returns from the function using it, so it fits only void
// functions; stmt runs under the lock and reaches the board as d.
#define WITH_BOARD(board, stmt)                      \
  do {                                               \
    if ((board) < 0 || (board) >= kBoards) return;   \
    Boards& bs = boards();                           \
    std::lock_guard<std::mutex> lk(bs.mu);           \
    Dsp& d = bs.b[board];                            \
    stmt;                                            \
  } while (0)

// Only dsp_open looks at present, so handles already open go on working.
void SIM_DspSetPresent(int board, bool present) { WITH_BOARD(board, d.present = present); }
void SIM_DspFailEpipe(int board) { WITH_BOARD(board, d.epipe_next = true); }
void SIM_DspFailNext(int board, int n) { WITH_BOARD(board, d.fail_n = n > 0 ? n : 0); }
void SIM_DspDecodeError(int board, bool on) { WITH_BOARD(board, d.dec_err = on); }
void SIM_DspHold(int board, bool on) {
  if (board < 0 || board >= kBoards) return;
  SIM_DspEngineHold(board, on);
}

SimDspState SIM_DspState(int board) {
  // A bad board number gives an empty state, not an error.
  if (board < 0 || board >= kBoards) return {};
  Boards& bs = boards();
  std::lock_guard<std::mutex> lk(bs.mu);
  return bs.b[board].st;
}
