/*
 * Looks up the rates a channel may be given from fixed tables. The model id picks a class, and the
 * class, the resolution and the chip set-up pick a row holding one pair per codec.
 * DVR_GetRecModeLimits takes the codec's pair and derives the maximum from it.
 * DVR_LogRecModeLimits runs that lookup for three codecs and three resolutions, stores the results
 * in the shared state, then prints from there.
 */
#include "core/rec_mode_limits.h"

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"

namespace {

constexpr uint32_t kCodecMjpg = 0x40000, kCodecMpeg4 = 0x80000;
constexpr uint32_t kResFullD1 = 0x100, kResCif = 0x200, kResHalfD1 = 0;

const uint8_t* cfg() { return DVR_GetStateDesc()->pCfg->raw; }

struct Pair {
  uint8_t a, b;
};
// (delta, minimum) by codec column: MJPG, MPEG4, other.
struct Row {
  Pair mjpg, mpeg4, other;
};

// Models not listed fall into class 4, so an unknown id still gets a row.
int model_class(uint32_t model) {
  switch (model) {
    case 96: case 104: case 112: case 120: return 1;
    case 6: case 8: case 128: return 2;
    case 9: return 3;
    default: return 4;
  }
}

// A resolution that is neither Full D1 nor CIF ends in the Half D1 table. In class 4, two_sets is
// tested before one_chip_many and wins if both hold.
Row limits_row(uint32_t res, const StateDesc* sd) {
  int cls = model_class(sd->model_id);
  int chips = sd->TotalChips;
  bool ah8xx = sd->enc_kind == 3 || sd->enc_kind == 4;
  // This configuration bit matters only for class 2 at Full D1 with more than three chips.
  bool bit28 = rd_be32(cfg(), kCfgRecMode) & (1u << 28);
  bool two_sets = sd->Chipsets == 2 && sd->sec_chip == 0;
  bool one_chip_many = chips == 1 && DVR_GetAnalogChNum() > 8;
  if (res == kResFullD1) {
    switch (cls) {
      case 1: return ah8xx ? Row{{3, 6}, {3, 6}, {3, 6}} : Row{{8, 10}, {6, 8}, {4, 6}};
      case 2:
        if (chips > 3) return bit28 ? Row{{5, 14}, {1, 4}, {1, 4}} : Row{{5, 14}, {3, 3}, {3, 3}};
        if (chips >= 2) return Row{{5, 14}, {3, 3}, {3, 3}};
        return Row{{5, 14}, {4, 6}, {4, 6}};
      case 3: return Row{{5, 5}, {5, 5}, {5, 5}};
      default:
        if (two_sets) return Row{{4, 3}, {4, 3}, {4, 3}};
        if (one_chip_many) return Row{{7, 10}, {8, 6}, {8, 6}};
        return Row{{7, 8}, {6, 4}, {6, 4}};
    }
  }
  if (res == kResCif) {
    switch (cls) {
      case 1: return Row{{2, 6}, {2, 2}, {1, 1}};
      case 2: {
        Pair p = chips > 1 ? Pair{1, 1} : Pair{1, 2};
        return Row{{2, 4}, p, p};
      }
      case 3: return Row{{1, 2}, {1, 2}, {1, 2}};
      default:
        if (two_sets) return Row{{1, 1}, {1, 1}, {1, 1}};
        if (one_chip_many) return Row{{4, 7}, {3, 3}, {3, 3}};
        return Row{{2, 6}, {2, 2}, {2, 2}};
    }
  }
  switch (cls) {  // Half D1
    case 1: return Row{{5, 8}, {4, 5}, {2, 4}};
    case 2: {
      Pair p = chips > 1 ? Pair{1, 4} : Pair{2, 4};
      return Row{{4, 8}, p, p};
    }
    case 3: return Row{{3, 3}, {3, 3}, {3, 3}};
    default:
      if (two_sets) return Row{{2, 2}, {2, 2}, {2, 2}};
      if (one_chip_many) return Row{{6, 9}, {5, 5}, {5, 5}};
      return Row{{5, 8}, {4, 4}, {4, 4}};
  }
}

}  // namespace

// A codec that is neither MJPG nor MPEG4 uses the third column. Each output pointer may be null,
// and the result is 0 in all cases.
int DVR_GetRecModeLimits(uint32_t codec, uint32_t res, uint8_t* delta, uint8_t* min, uint8_t* max) {
  const StateDesc* sd = DVR_GetStateDesc();
  Row row = limits_row(res, sd);
  Pair p = codec == kCodecMjpg ? row.mjpg : codec == kCodecMpeg4 ? row.mpeg4 : row.other;
  // Brand 12 replaces the table's pair: only the resolution counts, not model or codec.
  if (sd->brand_id == 12)
    p = res == kResFullD1 ? Pair{5, 5} : res == kResCif ? Pair{1, 2} : Pair{3, 3};
  if (delta) *delta = p.a;
  if (min) *min = p.b;
  // The maximum lies four steps above the minimum: the pair {6, 4} gives 4 * 6 + 4 = 28. The
  // largest table result is 42, from {8, 10}, so the cast loses nothing.
  if (max) *max = static_cast<uint8_t>(4 * p.a + p.b);
  return 0;
}

void DVR_LogRecModeLimits() {
  static constexpr uint32_t kCodecs[3] = {kCodecMjpg, kCodecMpeg4, 0};
  static constexpr uint32_t kRes[3] = {kResFullD1, kResHalfD1, kResCif};
  static constexpr const char* kCodecNames[4] = {"MJPG", "MPEG4", "H264 Basline Profile",
                                                 "H264 Main Profile"};
  static constexpr const char* kResNames[3] = {"Full D1", "Half D1", "CIF"};
  StateDesc* sd = DVR_GetStateDesc();
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      uint8_t a = 0, b = 0, x = 0;
      DVR_GetRecModeLimits(kCodecs[c], kRes[r], &a, &b, &x);
      // The stored order is maximum, minimum, delta, which differs from the argument order; the
      // print loop below relies on it.
      uint8_t* e = sd->rec_mode_limit_tbl[c][r];
      e[0] = x;
      e[1] = b;
      e[2] = a;
    }
  }
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 3; ++r) {
      const uint8_t* e = sd->rec_mode_limit_tbl[c][r];
      // A zero delta marks an entry with nothing to print.
      if (!e[2]) continue;
      COM_DBG("[%s] - [%s]  (min, max, delta) = (%d, %d, %d)\n", kCodecNames[c], kResNames[r], e[1],
              e[0], e[2]);
    }
  }
}
