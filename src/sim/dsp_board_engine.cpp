/*
 * Runs an encoder and a decoder behind each of up to eight boards, both driven by the ring map
 * handed in with a full update. Such an update writes the version bytes, is stored per board, and
 * then configures first the decoder and then the encoder. Function mask and freeze calls replay
 * the stored update into the decoder alone, and the audio signal finds its slot through the stored
 * map. One mutex covers all of this state. Units are created on first need, only stopped when a
 * board's devices close, and destroyed when everything is stopped.
 */
#include "sim/dsp_board_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/byte_order.h"
#include "core/ring_slot.h"
#include "sim/board.h"
#include "sim/ring_decoder.h"
#include "sim/ring_encoder.h"
#include "sim/sim_dram.h"

namespace {

// Sizes the per-board arrays, so a board number must be checked against it before it is used as an
// index.
constexpr int kBoards = 8;

// The board's version block: banner, two texts, 40 bytes not shown, three
// texts of 16 bytes and one of 32.
void write_version(int board, const std::vector<uint8_t>& map) {
  // The ring control block (kind 0) has to be the first 24-byte entry; with an empty map there is
  // no address to write to.
  if (map.size() < 24 || map[0] != 0) return;
  // The address is at byte 8 of the entry. With a control block at 0x1000, board 0 writes at
  // 0x1400 and board 2 at 0x1C00.
  uint32_t rcb = rd_be32(map.data(), 8);
  uint8_t* win = SIM_DramAt(rcb + 1024 * (board + 1), 192);
  if (!win) return;
  // Built here and copied whole, so bytes 72 to 111, and the banner when it is held back, replace
  // older window contents with zeros.
  uint8_t v[192] = {};
  // "dsp.banner = hold": the board never says it is up.
  if (SIM_Setting("dsp.banner") != "hold") snprintf(reinterpret_cast<char*>(v), 24, "DSP%d standin", board);
  snprintf(reinterpret_cast<char*>(v + 24), 24, "Kernel 1.0.%d", board);
  snprintf(reinterpret_cast<char*>(v + 48), 24, "App 2.0");
  snprintf(reinterpret_cast<char*>(v + 112), 16, "FPGA 0x10");
  snprintf(reinterpret_cast<char*>(v + 128), 16, "Boot 1.1");
  snprintf(reinterpret_cast<char*>(v + 144), 16, "HW rev A");
  snprintf(reinterpret_cast<char*>(v + 160), 32, "Built by the stand-in board");
  memcpy(win, v, sizeof(v));
}

struct Engines {
  std::mutex mu;
  SimEncoder* enc[kBoards] = {};
  SimDecUnit* dec[kBoards] = {};
  // The latest full update per board, with any later function mask merged in. It lets a mask or
  // freeze call rebuild the decoder set-up without a new map.
  SimDspEngineUpdate last[kBoards];
  bool frozen[kBoards] = {};
  bool audio_hold[kBoards] = {};
  uint64_t audio_takes[kBoards] = {};
  std::vector<uint8_t> last_audio[kBoards];
};

Engines& engines() {
  static Engines* p = new Engines;  // never destroyed: the hal may call in at exit
  return *p;
}

// The map's entry of one kind, or null.
const uint8_t* map_entry(const std::vector<uint8_t>& map, int kind) {
  // The kind is the first byte of an entry and the first match wins. A 168-byte map has seven
  // entries; a tail shorter than 24 bytes is ignored. The result points into the map, so it must
  // not outlive it.
  for (size_t i = 0; i + 24 <= map.size(); i += 24)
    if (map[i] == kind) return &map[i];
  return nullptr;
}

SimEncConfig encoder_config(const SimDspEngineUpdate& up) {
  SimEncConfig c;
  if (const uint8_t* e = map_entry(up.map, 1)) {
    c.ring.count = rd_be32(e, 4);
    c.ring.hdr_phys = rd_be32(e, 8);
    c.ring.buf_phys = rd_be32(e, 12);
    c.ring.buf_size = rd_be32(e, 16);
  }
  if (const uint8_t* e = map_entry(up.map, 0)) c.ring.rcb_phys = rd_be32(e, 8);
  SIM_EncoderSettings(&c);
  long boards = SIM_SettingInt("dsp.boards", 1);
  // The board count is a divisor below, so zero or less becomes 1.
  if (boards < 1) boards = 1;
  // A board encodes up to 16 channels, a unit has up to 32.
  const long total = std::min({SIM_SettingInt("board.channels", 16), 16 * boards, 32L});
  // With two boards and 16 channels, board 1 gets 1, 3, 5 up to 15. With one board and 32 channels
  // set, the limit of 16 per board applies.
  for (int ch = 0; ch < total; ++ch)
    if (ch % boards == up.board) c.channels.push_back(ch);
  // Copied after the settings call, so the update's rates stand whatever that call left there.
  memcpy(c.rate, up.rates, sizeof(c.rate));
  c.chip_id = static_cast<uint32_t>(up.board);
  return c;
}

// A board whose function mask has a decoder bit serves its playback unit.
void apply_decoder(Engines& en, const SimDspEngineUpdate& up) {
  // Call with the lock held: this reads the frozen flag and may create the unit.
  const uint8_t* e = map_entry(up.map, 4);
  SimDecUnit*& u = en.dec[up.board];
  // Either of bits 4 and 5 is enough. Without them, or without a playback entry (kind 4), an
  // existing unit is stopped but kept for later use.
  if (!(up.func_mask & 0x30) || !e) {
    if (u) SIM_DecUnitSetMode(u, kDecStop);
    return;
  }
  SimDecRing r;
  r.count = rd_be32(e, 4);
  r.hdr_phys = rd_be32(e, 8);
  r.buf_phys = rd_be32(e, 12);
  r.buf_size = rd_be32(e, 16);
  if (const uint8_t* c = map_entry(up.map, 0)) r.rcb_phys = rd_be32(c, 8);
  r.index = up.board;
  if (!u) u = SIM_DecUnitCreate();
  SIM_DecUnitConfigure(u, r);
  SimDecMode mode = up.dec_mode == 0 ? kDecStop : up.dec_mode == 2 ? kDecPause : kDecRun;
  // Freezing changes only run to pause; stop and pause pass through. The stored dec_mode is
  // untouched, so unfreezing returns to the mode last asked for.
  SIM_DecUnitSetMode(u, en.frozen[up.board] && mode == kDecRun ? kDecPause : mode);
}

}  // namespace

void SIM_DspEngineUpdate(const SimDspEngineUpdate& up) {
  if (up.board < 0 || up.board >= kBoards) return;
  // Uses nothing of the shared engine state, so it can run before the lock is taken.
  write_version(up.board, up.map);
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  en.last[up.board] = up;
  apply_decoder(en, up);
  SimEncoder*& e = en.enc[up.board];
  // Without a record ring entry (kind 1) no encoder is created, and an existing one keeps its
  // set-up and on state.
  if (!map_entry(up.map, 1)) return;
  if (!e) e = SIM_EncoderCreate("dsp" + std::to_string(up.board));
  // Configured before it is switched, so an encoder turned on here starts with this update's ring
  // and channels.
  SIM_EncoderConfigure(e, encoder_config(up));
  SIM_EncoderSetOn(e, up.encode);
}

void SIM_DspEngineClosed(int board) {
  if (board < 0 || board >= kBoards) return;
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  if (en.enc[board]) SIM_EncoderSetOn(en.enc[board], false);
  if (en.dec[board]) SIM_DecUnitSetMode(en.dec[board], kDecStop);
}

void SIM_DspEngineSetFuncMask(int board, uint32_t mask) {
  if (board < 0 || board >= kBoards) return;
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  // The mask may arrive before any full update. The stored board number would then still be 0, and
  // apply_decoder would pick board 0's unit.
  en.last[board].board = board;
  en.last[board].func_mask = mask;
  apply_decoder(en, en.last[board]);
}

void SIM_DspEngineFreeze(int board, bool on) {
  if (board < 0 || board >= kBoards) return;
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  // Stored even when there is no decoder yet; apply_decoder reads it once one is created.
  en.frozen[board] = on;
  if (en.dec[board]) apply_decoder(en, en.last[board]);
}

void SIM_DspEngineDecoderRestart(int board) {
  if (board < 0 || board >= kBoards) return;
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  if (en.dec[board]) SIM_DecUnitRestart(en.dec[board]);
}

void SIM_DspEngineAudioSignal(int board) {
  if (board < 0 || board >= kBoards) return;
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  const uint8_t* e = map_entry(en.last[board].map, 6);
  if (!e || en.audio_hold[board]) return;
  HX320Hdr* h = reinterpret_cast<HX320Hdr*>(SIM_DramAt(rd_be32(e, 8), sizeof(HX320Hdr)));
  // Only a slot the host has marked as filled is taken; in other states the signal changes
  // nothing.
  if (!h || SLOT_GetSema(h) != kSemaShow) return;
  // The size in the header is capped by the slot size from the map: 5000 bytes claimed in a
  // 4096-byte slot give 4096.
  const uint32_t cap = rd_be32(e, 16), n = std::min(uint32_t{h->vsz}, cap);
  const uint8_t* data = SIM_DramAt(rd_be32(e, 12), cap);
  if (data) en.last_audio[board].assign(data, data + n);
  ++en.audio_takes[board];
  // Freed last, because the host may refill a free slot while its bytes are still being copied.
  SLOT_SetSema(h, kSemaFree);
}

void SIM_DspEngineAudioHold(int board, bool on) {
  if (board < 0 || board >= kBoards) return;
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  // Ending the hold takes nothing by itself; a waiting slot is taken at the next signal.
  en.audio_hold[board] = on;
}

std::vector<uint8_t> SIM_DspEngineLastAudio(int board, uint64_t* takes) {
  if (board < 0 || board >= kBoards) return {};
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  // Read under the same lock as the bytes, so count and feed belong together. The pointer may be
  // null.
  if (takes) *takes = en.audio_takes[board];
  return en.last_audio[board];
}

SimDecCounters SIM_DspEngineDecCounters(int board) {
  if (board < 0 || board >= kBoards) return {};
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  return en.dec[board] ? SIM_DecUnitCounters(en.dec[board]) : SimDecCounters{};
}

void SIM_DspEngineHold(int board, bool on) {
  if (board < 0 || board >= kBoards) return;
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  if (en.enc[board]) SIM_EncoderHold(en.enc[board], on);
}

void SIM_DspEngineStopAll() {
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  for (SimEncoder*& e : en.enc) {
    SIM_EncoderDestroy(e);
    e = nullptr;
  }
  for (SimDecUnit*& u : en.dec) {
    SIM_DecUnitDestroy(u);
    u = nullptr;
  }
  // Clears the stored maps too, so a later mask call finds no playback entry and creates no
  // decoder on old rings.
  for (SimDspEngineUpdate& u : en.last) u = SimDspEngineUpdate{};
  for (int b = 0; b < kBoards; ++b) {
    en.frozen[b] = en.audio_hold[b] = false;
    en.audio_takes[b] = 0;
    en.last_audio[b].clear();
  }
}

std::vector<std::string> SIM_DspEngineCounters(int board) {
  std::vector<std::string> out;
  if (board < 0 || board >= kBoards) return out;
  Engines& en = engines();
  std::lock_guard<std::mutex> lk(en.mu);
  // One line per existing unit, encoder first; a board with neither gives an empty list.
  if (SimEncoder* e = en.enc[board]) {
    SimEncCounters c = SIM_EncoderCounters(e);
    char line[160];
    snprintf(line, sizeof(line), "encoder on %d held %d video %llu audio %llu dropped %llu full %llu stretch %u", c.on, c.held,
             (unsigned long long)c.video, (unsigned long long)c.audio, (unsigned long long)c.dropped,
             (unsigned long long)c.full, c.stretch);
    out.push_back(line);
  }
  if (SimDecUnit* u = en.dec[board]) {
    SimDecCounters c = SIM_DecUnitCounters(u);
    char line[160];
    snprintf(line, sizeof(line), "decoder pos %u frames %llu skipped %llu pictures %llu errors %llu", c.pos,
             (unsigned long long)c.frames, (unsigned long long)c.skipped, (unsigned long long)c.pictures,
             (unsigned long long)c.errors);
    out.push_back(line);
  }
  return out;
}
