/*
 * Turns requests on the AH8xx devices into calls on encoder and decoder units and keeps each
 * chip's state between requests. Encoder chips share one ring description and add their own on
 * flag, PAL flag and channel rates; refresh applies these together. A decoder chip has its own
 * description and play mode, with a freeze flag laid over the mode. One mutex guards the state,
 * but the two waiting decoder requests only look up their unit under it and then wait without it,
 * so SIM_AhEngineStopAll must not run during such a wait.
 */
#include "sim/ah8xx_engine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board_ioc.h"
#include "common/byte_order.h"
#include "sim/board.h"
#include "sim/ring_decoder.h"
#include "sim/ring_encoder.h"

namespace {

constexpr int kChips = kSimAhChips;
constexpr int kChPerChip = 4;

struct Chips {
  std::mutex mu;
  // Created by the first refresh that has a ring description, and null until then.
  SimEncoder* enc[kChips] = {};
  bool on[kChips] = {};
  bool have_info = false;
  uint32_t info[8] = {};  // the ring description, as the program hands it in
  int pal[kChips] = {};
  // A channel stays at 0 until a CH_MODE request brings a rate from 1 to 60.
  uint8_t rate[16] = {};  // channel-mode values
  SimDecUnit* dec[kChips] = {};
  SimDecMode dec_mode[kChips] = {kDecRun, kDecRun, kDecRun, kDecRun};
  bool frozen[kChips] = {};
};

// The mode a decoder chip runs in: a frozen one keeps its slots whatever
// mode it is given.
SimDecMode run_mode(const Chips& c, int unit) {
  // Only running is turned into a pause. The stored mode is not changed, so unfreezing brings back
  // what the program last asked for.
  return c.frozen[unit] && c.dec_mode[unit] == kDecRun ? kDecPause : c.dec_mode[unit];
}

// Header and buffer waits block in the chip's driver until the decoder
// frees what they need; a second without it is a stalled decoder.
constexpr int kChipWaitMs = 1000;

Chips& chips() {
  static Chips* c = new Chips;  // never destroyed: the hal may call in at exit
  return *c;
}

// The control block sits behind the playback headers and the audio-alarm
// slot, wherever the program places the region.
uint32_t rcb_phys(const uint32_t* info) { return info[3] + info[1] * 256 + 256; }

SimEncConfig enc_config(const Chips& c, int n) {
  SimEncConfig cfg;
  cfg.ring.count = c.info[0];
  cfg.ring.hdr_phys = c.info[2];
  cfg.ring.buf_phys = c.info[4];
  cfg.ring.buf_size = c.info[6];
  // The address comes after info[1] headers of 256 bytes and one more 256-byte slot: with info[3]
  // = 0x1000 and info[1] = 16 it is 0x2100.
  cfg.ring.rcb_phys = rcb_phys(c.info);
  SIM_EncoderSettings(&cfg);
  // Settings that already say 25 are left as they are, so the height is not scaled twice.
  // Otherwise 240 lines become 288 and 480 become 576.
  if (c.pal[n] && cfg.default_rate != 25) {
    // The chip was told PAL: its pictures have PAL lines.
    cfg.default_rate = 25;
    cfg.height = cfg.height * 288 / 240;
  }
  long total = SIM_SettingInt("board.channels", 16);
  // Chip 1 serves channels 4 to 7, but on a board with 6 channels only 4 and 5. The limit of 16 is
  // the size of the rate table.
  for (int ch = n * kChPerChip; ch < (n + 1) * kChPerChip && ch < total && ch < 16; ++ch) {
    cfg.channels.push_back(ch);
    cfg.rate[0][ch] = c.rate[ch];
  }
  cfg.chip_id = static_cast<uint32_t>(n);
  return cfg;
}

// Applies chip n's state to its encoder; caller holds the mutex.
void refresh(Chips& c, int n) {
  // Without the description there are no ring addresses to configure, so a start only leaves its
  // flag in c.on.
  if (!c.have_info) return;
  if (!c.enc[n]) c.enc[n] = SIM_EncoderCreate("ah" + std::to_string(n));
  // The configuration goes in before the on state, so an encoder is not switched on without its
  // ring.
  SIM_EncoderConfigure(c.enc[n], enc_config(c, n));
  SIM_EncoderSetOn(c.enc[n], c.on[n]);
}

void set_on(Chips& c, int n, bool on) {
  if (n < 0 || n >= kChips) return;
  c.on[n] = on;
  // Stopping a chip that has no encoder must not create one; starting it may.
  if (c.enc[n] || on) refresh(c, n);
}

int encoder_request(Chips& c, int unit, uint32_t word, uint8_t* arg) {
  switch (word) {
    case kAIDIOC_ENC_INFO:
      for (int i = 0; i < 8; ++i) c.info[i] = rd_be32(arg, 4 * i);
      c.have_info = true;
      // The description is common to all chips, so encoders that exist are configured anew; the
      // others take it up when they are started.
      for (int n = 0; n < kChips; ++n)
        if (c.enc[n]) refresh(c, n);
      return 0;
    case kAIDIOC_S_STD:
      // Only the flag is kept here; it reaches the encoder with the next refresh.
      if (unit >= 0 && unit < kChips) c.pal[unit] = rd_be32(arg, 0) == 1;
      return 1;
    case kAIDIOC_CH_MODE: {
      // The channel is in the upper half and the rate in the low byte: 0x0005000F sets channel 5,
      // on chip 1, to 15. A rate of 0 or above 60 leaves the old one in place.
      uint32_t v = rd_be32(arg, 0);
      int ch = static_cast<int>(v >> 16);
      if (ch < 16 && (v & 0xFF) > 0 && (v & 0xFF) <= 60) c.rate[ch] = static_cast<uint8_t>(v & 0xFF);
      if (ch < 16 && c.enc[ch / kChPerChip]) refresh(c, ch / kChPerChip);
      return 1;
    }
    case kAIDIOC_REC_START:
      set_on(c, unit, true);
      return 0;
    case kAIDIOC_STOP:
      set_on(c, unit, false);
      return 0;
    case kAIDIOC_START_ALL:
    case kAIDIOC_STOP_ALL:
      // Acts on every fitted chip, whichever unit's device received the request.
      for (int n = 0; n < kChips; ++n)
        if (n < SIM_SettingInt("ah8xx.chips", 0)) set_on(c, n, word == kAIDIOC_START_ALL);
      return 0;
    default:
      return 1;
  }
}

int decoder_request(Chips& c, int unit, uint32_t word, uint8_t* arg) {
  if (unit < 0 || unit >= kChips) return -ENODEV;
  // A reference to the table entry, so that a unit created below is stored with the chip.
  SimDecUnit*& u = c.dec[unit];
  switch (word) {
    case kAIDIOC_DEC_INFO: {
      SimDecRing r;
      // Playback uses words 1, 3, 5 and 7 of the description; the record ring is configured from
      // words 0, 2, 4 and 6.
      r.count = rd_be32(arg, 4);
      r.hdr_phys = rd_be32(arg, 12);
      r.buf_phys = rd_be32(arg, 20);
      r.buf_size = rd_be32(arg, 28);
      r.index = unit;
      if (!u) u = SIM_DecUnitCreate();
      SIM_DecUnitConfigure(u, r);
      // A play mode or a freeze may have come before the unit existed, so the kept state is
      // applied now.
      SIM_DecUnitSetMode(u, run_mode(c, unit));
      return 0;
    }
    case kAIDIOC_PLAY_MODE: {
      int32_t m = static_cast<int32_t>(rd_be32(arg, 0));
      // 0 stops and -1 pauses; every other value runs, other negative numbers included.
      c.dec_mode[unit] = m == 0 ? kDecStop : m == -1 ? kDecPause : kDecRun;
      if (u) SIM_DecUnitSetMode(u, run_mode(c, unit));
      return 0;
    }
    case kAIDIOC_DEC_RESET:
      if (u) SIM_DecUnitRestart(u);
      return 0;

    default:
      return 1;
  }
}

}  // namespace

int SIM_AhEngineRequest(bool dec, int unit, uint32_t word, uint8_t* arg) {
  Chips& c = chips();
  // The two waits are handled ahead of the common lock below, as holding it for up to kChipWaitMs
  // would block requests to every chip. A wait that times out gives EAGAIN.
  if (dec && word == kAIDIOC_HDR_WAIT) {
    SimDecUnit* u = nullptr;
    {
      std::lock_guard<std::mutex> lk(c.mu);
      if (unit < 0 || unit >= kChips) return -ENODEV;
      u = c.dec[unit];
    }
    // Units live until every chip stops; the wait leaves the chips free meanwhile.
    return u && SIM_DecUnitWaitSlotFree(u, static_cast<int>(rd_be32(arg, 0)), kChipWaitMs) ? 0 : -EAGAIN;
  }
  if (dec && word == kAIDIOC_BUF_QUERY) {
    // {host position, size, decoder}: the chip answers where the request
    // goes (the buffer's start when it would run past the end) once a slot
    // is free and no undecoded frame holds those bytes.
    SimDecUnit* u = nullptr;
    // The decoder is named in the request, so it need not be the unit whose device was opened.
    uint32_t d = rd_be32(arg, 8);
    {
      std::lock_guard<std::mutex> lk(c.mu);
      if (d >= kChips) return -ENODEV;
      u = c.dec[d];
    }
    if (!u) return -EAGAIN;
    uint32_t pos = rd_be32(arg, 0), size = rd_be32(arg, 4), total = SIM_DecUnitBufferSize(u);
    // This check comes first because total - size is unsigned and would wrap. With total 1000 and
    // size 300, position 800 lies beyond 700 and becomes 0.
    if (size > total) return -EINVAL;
    if (pos > total - size) pos = 0;
    if (!SIM_DecUnitWaitRoom(u, pos, size, kChipWaitMs)) return -EAGAIN;
    // Only the position word is written back, and only on success.
    wr_be32(arg, 0, pos);
    return 0;
  }
  std::lock_guard<std::mutex> lk(c.mu);
  return dec ? decoder_request(c, unit, word, arg) : encoder_request(c, unit, word, arg);
}

void SIM_AhEngineFreeze(int unit, bool on) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  if (unit < 0 || unit >= kChips) return;
  // Kept even when the chip has no unit yet; DEC_INFO applies it later.
  c.frozen[unit] = on;
  if (c.dec[unit]) SIM_DecUnitSetMode(c.dec[unit], run_mode(c, unit));
}

SimDecCounters SIM_AhEngineDecCounters(int unit) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  return unit >= 0 && unit < kChips && c.dec[unit] ? SIM_DecUnitCounters(c.dec[unit]) : SimDecCounters{};
}

void SIM_AhEngineClosed(bool dec, int unit) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  // The decoder's stored play mode is not touched, so a later DEC_INFO starts again from that
  // mode.
  if (!dec) set_on(c, unit, false);
  else if (unit >= 0 && unit < kChips && c.dec[unit]) SIM_DecUnitSetMode(c.dec[unit], kDecStop);
}

void SIM_AhEngineHold(int unit, bool on) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  // Unlike a freeze, a hold is not remembered: without an encoder the call has no effect.
  if (unit >= 0 && unit < kChips && c.enc[unit]) SIM_EncoderHold(c.enc[unit], on);
}

void SIM_AhEngineStopAll() {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  // Entries of chips that never started are null and are passed on too, so both destroy functions
  // have to accept null.
  for (SimEncoder*& e : c.enc) {
    SIM_EncoderDestroy(e);
    e = nullptr;
  }
  for (int d = 0; d < kChips; ++d) {
    SIM_DecUnitDestroy(c.dec[d]);
    c.dec[d] = nullptr;
    // The resting mode is running, as in the initial table, so it is set by name and not cleared
    // with the rest.
    c.dec_mode[d] = kDecRun;
    c.frozen[d] = false;
  }
  memset(c.on, 0, sizeof(c.on));
  memset(c.pal, 0, sizeof(c.pal));
  memset(c.rate, 0, sizeof(c.rate));
  memset(c.info, 0, sizeof(c.info));
  c.have_info = false;
}

uint32_t SIM_AhEngineShareBlock() {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  return c.have_info ? rcb_phys(c.info) : 0;
}

std::vector<std::string> SIM_AhEngineCounters() {
  std::vector<std::string> out;
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  for (int n = 0; n < kChips; ++n) {
    // Chips without a unit give no line, so an empty result means that none has been created.
    if (!c.enc[n]) continue;
    SimEncCounters k = SIM_EncoderCounters(c.enc[n]);
    char line[160];
    snprintf(line, sizeof(line), "ve%d on %d held %d video %llu audio %llu dropped %llu full %llu stretch %u", n, k.on, k.held,
             (unsigned long long)k.video, (unsigned long long)k.audio, (unsigned long long)k.dropped,
             (unsigned long long)k.full, k.stretch);
    out.push_back(line);
  }
  for (int d = 0; d < kChips; ++d) {
    if (!c.dec[d]) continue;
    SimDecCounters k = SIM_DecUnitCounters(c.dec[d]);
    char line[160];
    snprintf(line, sizeof(line), "vd%d pos %u frames %llu skipped %llu pictures %llu errors %llu", d, k.pos,
             (unsigned long long)k.frames, (unsigned long long)k.skipped, (unsigned long long)k.pictures,
             (unsigned long long)k.errors);
    out.push_back(line);
  }
  return out;
}
