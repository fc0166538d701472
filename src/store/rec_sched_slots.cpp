// The frame-slot scheduler: channel-to-chip map, rate table, the phase
// allocator and the leftover spreading.
//
// A half of a chip table (60 slots) is seen as 32 phases: phase o stands for
// slots o and o + 32 of the half, bit 31 - o of the half's availability mask.
// Every pattern is a union of phases, so a set bit means the pattern that
// starts there is still free.
#include <cstring>
#include <mutex>

#include "common/config_block.h"
#include "common/debug_print.h"
#include "common/model_traits.h"
#include "common/state/state_desc.h"
#include "store/rec_sched.h"
#include "store/rec_sched_internal.h"

namespace {

constexpr int S = kSchedSlots;
constexpr int H = kSchedHalfSlots;
constexpr uint32_t kAllFree = 0xFFFFFFFFu;

struct HalfState {
  uint8_t list[kSchedListMax];
  int len;
  float cap;  // frames per second still free in this half
};

struct Sched {
  int F = 60;
  float u = 2.0f;
  int a = 1, b = 1, N = 8;
  int ch_per_chip = 8;
  bool mirrored = false;
  int video_chips = 1;
  uint8_t chip_list[kSchedChips][kSchedListMax] = {};
  int chip_len[kSchedChips] = {};
  uint8_t chcode[kMaxChannels] = {};
  uint8_t fill[kSchedChips] = {};
  int fixed_fill = 0;
  HalfState half[2] = {};
  RecSchedRateTable rt = {};
  uint8_t fill_code = kSlotEmpty;  // what the table being built was pre-filled with
};

Sched g;  // under the applied mutex

// ---- the classes ----

struct Phase {
  int bit;     // starting bit that must be free
  int start;   // first slot of the pattern in the half
  uint32_t after;  // mask of the half after the pattern is taken
};

enum RateOf { kR0, kR1, kR2, kR3, kR4, kR5, kRThree };

struct SlotClass {
  int more_than;  // n must exceed this
  uint32_t probe;  // one of these bits free in either half
  int min_F, max_F;  // F inside [min_F, max_F]
  int stride, extra_stride, extra_offset;  // every stride-th from p, plus every extra_stride-th from p + extra_offset
  RateOf rate;
  const Phase* phases;
  int nphases;
};

constexpr Phase kThreeEighths[] = {{31, 0, 0x11111111}, {29, 1, 0x88888888}};
constexpr Phase kQuarter[] = {{31, 0, 0x55555555}, {30, 1, 0xAAAAAAAA}};
constexpr Phase kThreeSixteenths[] = {
    {31, 0, 0x57575757}, {27, 2, 0xD5D5D5D5}, {30, 1, 0xABABABAB}, {26, 3, 0xEAEAEAEA}};
constexpr Phase kEighth[] = {
    {31, 0, 0x77777777}, {29, 2, 0xDDDDDDDD}, {30, 1, 0xBBBBBBBB}, {28, 3, 0xEEEEEEEE}};
constexpr Phase kThreeThirtySeconds[] = {
    {31, 0, 0x777F777F}, {23, 4, 0xF777F777}, {29, 2, 0xDDDFDDDF}, {21, 6, 0xFDDDFDDD},
    {30, 1, 0xBBBFBBBF}, {22, 5, 0xFBBBFBBB}, {28, 3, 0xEEEFEEEF}, {20, 7, 0xFEEEFEEE}};
constexpr Phase kSixteenth[] = {
    {31, 0, 0x7F7F7F7F}, {27, 4, 0xF7F7F7F7}, {29, 2, 0xDFDFDFDF}, {25, 6, 0xFDFDFDFD},
    {30, 1, 0xBFBFBFBF}, {26, 5, 0xFBFBFBFB}, {28, 3, 0xEFEFEFEF}, {24, 7, 0xFEFEFEFE}};

constexpr Phase thirty_second(int start) {
  return {31 - start, start, ~((1u << (31 - start)) | (1u << (15 - start)))};
}
constexpr Phase kThirtySecond[] = {
    thirty_second(0),  thirty_second(8),  thirty_second(4),  thirty_second(12),
    thirty_second(2),  thirty_second(10), thirty_second(6),  thirty_second(14),
    thirty_second(1),  thirty_second(9),  thirty_second(5),  thirty_second(13),
    thirty_second(3),  thirty_second(11), thirty_second(7),  thirty_second(15)};

template <size_t K>
constexpr int count(const Phase (&)[K]) { return static_cast<int>(K); }

// Tried in this order; the first whose condition holds is used.
constexpr SlotClass kClasses[] = {
    {3 * S / 8 - 2, 0xA0000000, 0, 30, 2, 4, 1, kRThree, kThreeEighths, count(kThreeEighths)},
    {S / 4 - 2, 0xC0000000, 0, 1000, 2, 0, 0, kR3, kQuarter, count(kQuarter)},
    {3 * S / 16 - 2, 0xCC000000, 31, 99, 4, 8, 2, kRThree, kThreeSixteenths, count(kThreeSixteenths)},
    {S / 8 - 2, 0xF0000000, 0, 1000, 4, 0, 0, kR2, kEighth, count(kEighth)},
    {3 * S / 32 - 2, 0xF0F00000, 61, 1000, 8, 16, 4, kRThree, kThreeThirtySeconds,
     count(kThreeThirtySeconds)},
    {S / 16 - 2, 0xFF000000, 31, 1000, 8, 0, 0, kR1, kSixteenth, count(kSixteenth)},
    {S / 32 - 1, 0xFFFF0000, 61, 1000, 16, 0, 0, kR0, kThirtySecond, count(kThirtySecond)},
};

// The masks above are written out by hand; prove each one clears exactly the
// phases its pattern covers.
constexpr uint32_t phases_of(int stride, int p) {
  uint32_t bits = 0;
  for (int o = p; o < 32; o += stride) bits |= 1u << (31 - o);
  return bits;
}
constexpr bool masks_match_patterns() {
  for (const SlotClass& c : kClasses) {
    for (int i = 0; i < c.nphases; ++i) {
      const Phase& ph = c.phases[i];
      uint32_t covered = phases_of(c.stride, ph.start);
      if (c.extra_stride) covered |= phases_of(c.extra_stride, ph.start + c.extra_offset);
      if (ph.after != ~covered) return false;
    }
  }
  return true;
}
static_assert(masks_match_patterns());

int class_rate(RateOf r) { return r == kRThree ? g.rt.R3 : g.rt.R[r]; }
float class_cap(RateOf r) { return r == kRThree ? g.rt.R3f : g.rt.Rf[r]; }

// ---- small helpers ----

bool half_append(int h, int ch) {
  HalfState& hs = g.half[h];
  if (hs.len >= kSchedListMax) {
    COM_DBG("half %d list full, channel %d not listed\n", h, ch);
    return false;
  }
  hs.list[hs.len++] = static_cast<uint8_t>(ch);
  return true;
}

bool chip_append(int chip, int ch) {
  if (chip < 0 || chip >= kSchedChips) {
    COM_DBG("channel %d maps to chip %d, which does not exist\n", ch, chip);
    return false;
  }
  if (g.chip_len[chip] >= kSchedListMax) {
    COM_DBG("chip %d already holds %d channels, channel %d left unplaced\n", chip, kSchedListMax, ch);
    return false;
  }
  g.chip_list[chip][g.chip_len[chip]++] = static_cast<uint8_t>(ch);
  return true;
}

void fill_stride(uint8_t* table, int base, int p, int stride, uint8_t code) {
  for (int s = p; s < H; s += stride) table[base + s] = code;
}

uint8_t window_byte(const u8* field, int ch) { return ch < kRecSchedWindowChannels ? field[ch] : 0; }

bool has_video(const StateDesc* sd, int ch) { return !(sd->evt_state.vloss & (1u << ch)); }

// ---- placement of one channel ----

uint64_t alloc_locked(int ch, int n, uint32_t m1, uint32_t m2, uint32_t* unplaced, uint8_t* table,
                      uint8_t* rates) {
  const uint8_t code = g.chcode[ch];
  auto pack = [&] { return (uint64_t{m1} << 32) | m2; };

  if (n > S - 3 && m1 == kAllFree && m2 == kAllFree) {
    memset(table, code, S);
    m1 = m2 = 0;
    rates[ch] = static_cast<uint8_t>(g.rt.R[5]);
    for (int h = 0; h < 2; ++h) {
      half_append(h, ch);
      g.half[h].cap -= g.rt.Rf[5] / 2;
    }
    return pack();
  }
  if (n > H - 3 && (m1 == kAllFree || m2 == kAllFree)) {
    const int h = m1 == kAllFree ? 0 : 1;
    memset(table + h * H, code, H);
    (h == 0 ? m1 : m2) = 0;
    rates[ch] = static_cast<uint8_t>(g.rt.R[4]);
    half_append(h, ch);
    g.half[h].cap -= g.rt.Rf[4];
    return pack();
  }
  for (const SlotClass& c : kClasses) {
    if (n <= c.more_than || g.F < c.min_F || g.F > c.max_F || !((m1 | m2) & c.probe)) continue;
    for (int h = 0; h < 2; ++h) {
      uint32_t& m = h == 0 ? m1 : m2;
      for (int i = 0; i < c.nphases; ++i) {
        const Phase& ph = c.phases[i];
        // The starting bit alone can be free while the pattern's other
        // phases belong to a pattern of another class; taking it then would
        // overwrite slots that channel was promised.
        if (!(m & (1u << ph.bit)) || (m & ~ph.after) != ~ph.after) continue;
        fill_stride(table, h * H, ph.start, c.stride, code);
        if (c.extra_stride) fill_stride(table, h * H, ph.start + c.extra_offset, c.extra_stride, code);
        m &= ph.after;
        rates[ch] = static_cast<uint8_t>(class_rate(c.rate));
        half_append(h, ch);
        g.half[h].cap -= class_cap(c.rate);
        return pack();
      }
    }
  }
  *unplaced |= 1u << ch;
  rates[ch] = 1;
  return pack();
}

// ---- leftovers ----

int leftovers_locked(int chip, float u, uint32_t* unplaced, uint8_t* table, uint8_t* rates) {
  const int step = u > 0 ? (static_cast<int>(64 / u) > 0 ? static_cast<int>(64 / u) : 1) : 1;
  const uint8_t fill = g.fill_code;
  const uint8_t* list = g.chip_list[chip];
  const int len = g.chip_len[chip];
  const uint32_t first_pass = *unplaced;

  // 1. Each leftover takes the first fill slot from i on (second half first)
  //    and every step-th fill slot after it. Slots of placed patterns are
  //    never taken: those channels keep at least their pattern.
  int i = 0;
  for (int k = 0; k < len; ++k) {
    const int ch = list[k];
    if (!(*unplaced & (1u << ch))) continue;
    rates[ch] = 1;
    int found = -1, h = 0;
    for (int x = i; x < H && found < 0; ++x) {
      if (table[H + x] == fill) {
        found = x;
        h = 1;
      } else if (table[x] == fill) {
        found = x;
        h = 0;
      }
    }
    if (found < 0) continue;
    for (int s = found; s < H; s += step)
      if (table[h * H + s] == fill) table[h * H + s] = g.chcode[ch];
    *unplaced &= ~(1u << ch);
    g.half[h].cap -= 1;
    half_append(h, ch);
    i = found;  // the same index in the other half may still be free
  }

  // 2. No fill slot is left for the rest: they share the slots of the
  //    leftovers of step 1, a pair at a time (one per half), from the end of
  //    each half backwards, step slots apart.
  int given[kMaxChannels] = {};
  auto step1_owner = [&](uint8_t c) -> int {
    for (int k = 0; k < len; ++k) {
      const int ch = list[k];
      if ((first_pass & (1u << ch)) && !(*unplaced & (1u << ch)) && g.chcode[ch] == c) return ch;
    }
    return -1;
  };
  int spread = 0;
  for (int k = 0; k < len; ++k) {
    const int ch = list[k];
    if (!(*unplaced & (1u << ch))) continue;
    const int h = spread % 2;
    const int first = H - 1 - spread / 2;
    ++spread;
    for (int s = first; s >= 0; s -= step) {
      uint8_t& slot = table[h * H + s];
      if (slot == fill) {
        slot = g.chcode[ch];
      } else if (int owner = step1_owner(slot); owner >= 0) {
        ++given[owner];
        slot = g.chcode[ch];
      }
    }
  }
  if (spread) {
    for (int h = 0; h < 2; ++h) {
      if (!g.half[h].len) continue;
      for (int s = 0; s < H; ++s)
        if (table[h * H + s] == kSlotEmpty) table[h * H + s] = g.chcode[g.half[h].list[0]];
    }
  }

  // 3. Whoever gave slots away records that much slower, never below 1.
  const int ui = static_cast<int>(u) > 0 ? static_cast<int>(u) : 1;
  for (int k = 0; k < len; ++k) {
    const int ch = list[k];
    if (!given[ch] || rates[ch] == 0) continue;
    const int drop = (given[ch] + ui / 2) / ui;
    rates[ch] = static_cast<uint8_t>(rates[ch] - drop >= 1 ? rates[ch] - drop : 1);
  }
  return __builtin_popcount(*unplaced);
}

// ---- table building shared by the rebuild and the configured-rate update ----

void start_table(int F) {
  rec_sched_set_rate_table(F);
  for (auto& h : g.half) {
    h.len = 0;
    h.cap = F / 2.0f;
  }
}

void prefill(int chip, const StateDesc* sd, uint8_t* table) {
  if (g.fixed_fill) {
    g.fill_code = g.fill[chip];
  } else {
    g.fill_code = kSlotEmpty;
    for (int k = 0; k < g.chip_len[chip]; ++k) {
      const int ch = g.chip_list[chip][k];
      if (ch < g.N && !has_video(sd, ch)) {
        g.fill_code = g.chcode[ch];
        memset(g.fill, g.fill_code, sizeof(g.fill));
        break;
      }
    }
  }
  memset(table, g.fill_code, S);
}

// Step 7: a table that started empty gets its empty slots from the last
// channel placed in each half.
void fill_empty(uint8_t* table, const uint8_t* rates) {
  if (g.fill_code != kSlotEmpty) return;
  int last[2] = {-1, -1};
  for (int h = 0; h < 2; ++h) {
    const int o = 1 - h;
    if (g.half[h].len) {
      last[h] = g.half[h].list[g.half[h].len - 1];
    } else if (g.half[o].len) {
      last[h] = g.half[o].list[g.half[o].len - 1];
      g.half[o].cap += rates[last[h]];
      g.half[h].cap -= rates[last[h]];
    }
  }
  for (int h = 0; h < 2; ++h) {
    if (last[h] < 0) continue;
    for (int s = 0; s < H; ++s)
      if (table[h * H + s] == kSlotEmpty) table[h * H + s] = g.chcode[last[h]];
  }
}

// Step 4: the three-part requests first, so their odd phases are still free.
uint32_t place_normal(int chip, const StateDesc* sd, const uint8_t* rate_req, float mult,
                      uint8_t* table, uint8_t* rates) {
  uint32_t m1 = kAllFree, m2 = kAllFree, unplaced = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < g.chip_len[chip]; ++k) {
      const int ch = g.chip_list[chip][k];
      const bool three_part = rate_req[ch] >= 9 && rate_req[ch] <= 11;
      if (three_part != (pass == 0)) continue;
      if (!has_video(sd, ch)) {
        rates[ch] = 0;
        continue;
      }
      const int n = static_cast<int>(rate_req[ch] * mult + 0.5f);
      const uint64_t m = alloc_locked(ch, n, m1, m2, &unplaced, table, rates);
      m1 = static_cast<uint32_t>(m >> 32);
      m2 = static_cast<uint32_t>(m);
    }
  }
  return unplaced;
}

// Step 5: channels in event take their event rates first; the others share
// what is left, or drop to the leftover rate when the events take it all.
uint32_t place_event(int chip, const StateDesc* sd, const rec_sched_entry& w, uint8_t* table,
                     uint8_t* rates) {
  const uint32_t alarm = sd->evt_state.alarm, motion = sd->evt_state.motion;
  bool in_event[kMaxChannels] = {};
  int E = 0, D = 0;
  for (int k = 0; k < g.chip_len[chip]; ++k) {
    const int ch = g.chip_list[chip][k];
    const uint8_t trig = window_byte(w.event_trigger, ch);
    in_event[ch] = (((alarm >> ch) & 1) && (trig & 1)) || (((motion >> ch) & 1) && (trig & 2));
    if (!has_video(sd, ch)) continue;
    if (in_event[ch]) E += window_byte(w.event_rate, ch);
    else D += window_byte(w.normal_rate, ch);
  }
  const float u = g.u;
  const int F = g.F;
  uint32_t m1 = kAllFree, m2 = kAllFree, unplaced = 0;
  for (int k = 0; k < g.chip_len[chip]; ++k) {
    const int ch = g.chip_list[chip][k];
    if (!has_video(sd, ch)) {
      rates[ch] = 0;
      continue;
    }
    const int ev = window_byte(w.event_rate, ch), nr = window_byte(w.normal_rate, ch);
    int n;
    if (E < F - 2) {
      const int left = F - E;
      if (in_event[ch]) n = static_cast<int>(ev * u);
      else if (left - 2 < D && D > 0) n = static_cast<int>(left * nr * u / D);
      else n = static_cast<int>(nr * u);
    } else if (in_event[ch]) {
      n = static_cast<int>(static_cast<float>(ev) * F * u / E);
    } else {
      rates[ch] = 1;
      unplaced |= 1u << ch;
      continue;
    }
    const uint64_t m = alloc_locked(ch, n, m1, m2, &unplaced, table, rates);
    m1 = static_cast<uint32_t>(m >> 32);
    m2 = static_cast<uint32_t>(m);
  }
  return unplaced;
}

void lists_from_map(const StateDesc* sd) {
  memset(g.chip_len, 0, sizeof(g.chip_len));
  for (int ch = 0; ch < g.N; ++ch)
    if (sd->rec_chipid[ch] != 0xFF) chip_append(sd->rec_chipid[ch], ch);
  if (g.mirrored) {
    for (int c = 0; c < g.a && c + g.a < kSchedChips; ++c) {
      memcpy(g.chip_list[c + g.a], g.chip_list[c], sizeof(g.chip_list[c]));
      g.chip_len[c + g.a] = g.chip_len[c];
    }
  }
}

// Step 1 of a chip-0 rebuild. Returns true when the board has its own
// encoders (Ah8xx) and the slot tables are not used.
bool refresh_lists(StateDesc* sd, const rec_sched_entry& w) {
  const uint32_t alarm = sd->evt_state.alarm, motion = sd->evt_state.motion;
  const bool ah8xx = sd->enc_kind == 3 || sd->enc_kind == 4;
  uint8_t active[kMaxChannels];
  int nactive = 0;
  for (int ch = 0; ch < g.N; ++ch) {
    sd->rec_fps[ch] = 0;
    if (!(sd->analog_mask & (1u << ch)) || !has_video(sd, ch)) continue;
    active[nactive++] = static_cast<uint8_t>(ch);
    if (ah8xx) {
      const uint8_t trig = window_byte(w.event_trigger, ch);
      const bool ev = (((alarm >> ch) & 1) && (trig & 1)) || (((motion >> ch) & 1) && (trig & 2));
      sd->rec_fps[ch] = window_byte(ev ? w.event_rate : w.normal_rate, ch);
    }
  }
  if (ah8xx) return true;

  const int chips = g.video_chips > 0 ? g.video_chips : 1;
  g.ch_per_chip = g.N / chips;
  if ((rd_be32(pCfg->raw, kCfgRecMode) & 0xF) == 5) {
    // Only the channels with video take part, packed onto the chips in order.
    int per;
    if (chips == 1) per = nactive;
    else if (chips == 2) per = (nactive + 1) / 2;
    else per = ((nactive + 1) / 2 + 1) / 2;
    g.ch_per_chip = per;
    memset(g.chip_len, 0, sizeof(g.chip_len));
    for (int k = 0; k < nactive; ++k) {
      const int chip = per > 0 ? k / per : 0;
      chip_append(chip < chips ? chip : chips - 1, active[k]);
    }
  } else {
    lists_from_map(sd);
  }
  return false;
}

void mark_applied(StateDesc* sd) {
  rec_sched_entry& w = rec_sched_applied_copy();
  w.applied = 1;
  if (sd->curr_sched) *sd->curr_sched = w;
}

}  // namespace

// ---- public ----

int rec_sched_set_rate_table(int F) {
  struct Row {
    int F;
    int R[6];
    float Rf[6];
  };
  static constexpr Row kRows[] = {
      {30, {0, 1, 4, 8, 15, 30}, {0, 1, 3.75f, 7.5f, 15, 30}},
      {60, {1, 4, 8, 15, 30, 60}, {1, 3.75f, 7.5f, 15, 30, 60}},
      {120, {4, 8, 15, 30, 60, 120}, {3.75f, 7.5f, 15, 30, 60, 120}},
      {25, {0, 1, 3, 6, 13, 25}, {0, 1, 3.125f, 6.25f, 12.5f, 25}},
      {50, {1, 3, 6, 13, 25, 50}, {1, 3.125f, 6.25f, 12.5f, 25, 50}},
      {100, {3, 6, 13, 25, 50, 100}, {3.125f, 6.25f, 12.5f, 25, 50, 100}},
  };
  for (const Row& r : kRows) {
    if (r.F != F) continue;
    const bool ntsc = F % 30 == 0;
    memcpy(g.rt.R, r.R, sizeof(r.R));
    memcpy(g.rt.Rf, r.Rf, sizeof(r.Rf));
    g.rt.R3 = ntsc ? 11 : 9;
    g.rt.R3f = ntsc ? 11.25f : 9.375f;
    g.rt.base_step = ntsc ? 3.75f : 3.125f;
    g.rt.mult = F <= 30 ? 2 : F <= 60 ? 4 : 8;
    return 0;
  }
  return -1;
}

void rec_sched_init(StateDesc* sd, uint32_t fill_word, int fixed_fill) {
  {
    std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
    g = Sched{};
    g.a = sd->TotalChips > 0 ? sd->TotalChips : 1;
    g.b = sd->sec_chip || sd->Chipsets == 0 ? 1 : sd->Chipsets;
    g.N = sd->TotalChNum < 0 ? 0 : sd->TotalChNum > kMaxChannels ? kMaxChannels : sd->TotalChNum;
    const uint32_t mode = rd_be32(pCfg->raw, kCfgRecMode);
    const int v = sd->vstd ? 1 : 0;
    switch (mode & 0x300) {
      case 0x100: g.F = 30 - 5 * v; break;
      case 0x200: g.F = 120 - 20 * v; break;
      default: g.F = 60 - 10 * v; break;
    }
    g.mirrored = mode & (1u << 17);
    g.video_chips = g.a * g.b;

    const int chips = g.a * g.b;
    const int per = g.N / chips > 0 ? g.N / chips : 1;
    for (int ch = 0; ch < kMaxChannels; ++ch) sd->rec_chipid[ch] = 0xFF;
    for (int ch = 0; ch < g.N; ++ch) {
      int chip;
      if (MODEL_Has(sd->model_id, kModelChipRanges)) {
        chip = ch / per;
      } else if (MODEL_Has(sd->model_id, kModelOneRecChip)) {
        chip = 0;
      } else if (g.a == 1 || g.mirrored) {
        chip = ch % g.a;
      } else {
        // Group i, chip j: channels i * (N / b) + k * a + j.
        const int per_group = g.N / g.b > 0 ? g.N / g.b : 1;
        const int group = ch / per_group;
        const int within = ch - group * per_group;
        chip = group * g.a + within % g.a;
        if (group >= g.b || within / g.a >= g.N / chips) chip = 0xFF;  // left over by the division
      }
      sd->rec_chipid[ch] = static_cast<uint8_t>(chip < 0xFF ? chip : 0xFF);
      COM_DBG("rec_chipid[%d/%d] = %d\n", ch, g.N, chip);
    }
    g.ch_per_chip = g.mirrored ? g.N / g.a : g.N / chips;
    lists_from_map(sd);

    g.u = static_cast<float>(S) / g.F;
    for (int k = 0; k < kSchedChips; ++k) g.fill[k] = static_cast<uint8_t>(fill_word >> (24 - 8 * k));
    g.fixed_fill = fixed_fill;
    memcpy(g.chcode, sd->rec_chcode, g.N);
    rec_sched_set_rate_table(g.F);
  }
  rec_sched_reset_windows();
}

void rec_sched_set_video_chips(int n) {
  std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
  g.video_chips = n;
}

int rec_sched_video_chips() {
  std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
  return g.video_chips > 0 ? g.video_chips : 1;
}

uint64_t rec_sched_alloc_slots(int ch, int n, uint32_t m1, uint32_t m2, uint32_t* unplaced,
                               uint8_t* table, uint8_t* rates) {
  if (ch < 0 || ch >= kMaxChannels) return (uint64_t{m1} << 32) | m2;
  std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
  return alloc_locked(ch, n, m1, m2, unplaced, table, rates);
}

int rec_sched_place_leftovers(int chip, uint32_t* unplaced, uint8_t* table, uint8_t* rates) {
  if (chip < 0 || chip >= kSchedChips) return -1;
  std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
  return leftovers_locked(chip, g.u, unplaced, table, rates);
}

uint32_t rec_sched_build_slot_table(int chip, StateDesc* sd, uint8_t* table) {
  if (chip < 0 || chip >= kSchedChips) {
    COM_DBG("no chip %d\n", chip);
    return 0;
  }
  std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
  const rec_sched_entry& w = rec_sched_applied_copy();
  if (chip == 0 || sd->enc_kind == 3 || sd->enc_kind == 4) {
    if (refresh_lists(sd, w)) {
      mark_applied(sd);
      return 0;
    }
  }

  start_table(g.F);
  prefill(chip, sd, table);
  uint32_t unplaced;
  if (!(sd->evt_state.alarm | sd->evt_state.motion)) {
    uint8_t req[kMaxChannels];
    for (int ch = 0; ch < kMaxChannels; ++ch) req[ch] = window_byte(w.normal_rate, ch);
    unplaced = place_normal(chip, sd, req, g.u, table, sd->rec_fps);
  } else {
    unplaced = place_event(chip, sd, w, table, sd->rec_fps);
  }
  leftovers_locked(chip, g.u, &unplaced, table, sd->rec_fps);
  mark_applied(sd);
  fill_empty(table, sd->rec_fps);
  return unplaced;
}

uint32_t rec_sched_update_chip_slots(int chip, StateDesc* sd, uint8_t* table) {
  if (chip < 0 || chip >= kSchedChips) {
    COM_DBG("no chip %d\n", chip);
    return 0;
  }
  static constexpr uint8_t kNtscRates[7] = {0, 1, 4, 8, 11, 15, 30};
  static constexpr uint8_t kPalRates[7] = {0, 1, 3, 6, 9, 13, 25};
  const int v = sd->vstd ? 1 : 0;
  const uint8_t* cfg = pCfg->raw;
  int F, mult;
  switch (rd_be16(cfg, kCfgChipSlotMode)) {
    case 0: mult = 4; F = 30 - 5 * v; break;
    case 1: mult = 2; F = 60 - 10 * v; break;
    default: mult = 1; F = 120 - 20 * v; break;
  }
  uint8_t req[kMaxChannels] = {};
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    const uint8_t i = rd_u8(cfg, kCfgChipSlotRate + ch);
    req[ch] = (v ? kPalRates : kNtscRates)[i > 6 ? 6 : i];
  }

  std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
  uint8_t rates[kMaxChannels];
  memcpy(rates, sd->rec_fps, sizeof(rates));
  // The placement rules look at F; this table is for the configured one.
  const int saved_F = g.F;
  g.F = F;
  start_table(F);
  prefill(chip, sd, table);
  uint32_t unplaced = place_normal(chip, sd, req, static_cast<float>(mult), table, rates);
  leftovers_locked(chip, static_cast<float>(S) / F, &unplaced, table, rates);
  fill_empty(table, rates);
  g.F = saved_F;
  return unplaced;
}

void rec_sched_default_slot_layout(int vstd, uint8_t* table_a, uint8_t* table_b) {
  std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
  const int d = vstd ? 12 : 14;
  const int e = vstd ? 5 : 6;
  memset(table_a, g.fill[0], S);
  memset(table_b, g.fill[0], S);
  // Large channel counts would run past the table; those channels get none.
  for (int i = 0; i < g.N / 2; ++i) {
    if (i * d + 1 >= S) break;
    table_a[i * d] = g.chcode[2 * i];
    table_a[i * d + 1] = g.chcode[2 * i + 1];
  }
  for (int c = 0; c < g.N && c * e < S; ++c) table_b[c * e] = g.chcode[c];
}

RecSchedGeometry rec_sched_get_geometry() {
  std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
  return {S, H, g.F, g.u, g.a, g.b, g.N, g.ch_per_chip};
}

RecSchedRateTable rec_sched_get_rate_table() {
  std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
  return g.rt;
}

int rec_sched_chip_list(int chip, uint8_t* out) {
  if (chip < 0 || chip >= kSchedChips) return -1;
  std::lock_guard<std::mutex> lock(rec_sched_applied_mutex());
  memcpy(out, g.chip_list[chip], kSchedListMax);
  return g.chip_len[chip];
}
