#include "core/ir_keymap.h"

#include <atomic>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/config_accessors.h"

namespace {

constexpr int kNone = -1;

// The two code sets of one key: the first for the models that send it as
// received, the second (128 and up) for the rest.
struct ChannelKey {
  int first, second;
};
constexpr ChannelKey kChannelKeys[16] = {{4, 132},  {5, 133},  {6, 134},  {7, 143},  {25, 135}, {26, 136},
                                         {27, 137}, {28, 147}, {20, 138}, {21, 128}, {22, 151}, {24, 144},
                                         {16, 141}, {17, 142}, {18, 157}, {31, 153}};

// Function keys clear one bit of the first word. kViewKey's bit depends on
// what the monitor shows; kBrandKey exists on a few brands only.
constexpr int kViewKey = -2, kBrandKey = -3;
struct FuncKey {
  int first, second, bit;
};
constexpr FuncKey kFuncKeys[] = {
    {8, 208, 0},   {0, 154, 1},   {12, 212, 2},  {10, 155, 3},  {13, 159, 5},       {kNone, 140, 6},
    {kNone, 152, kBrandKey},      {14, 217, 8},  {30, 205, 9},  {29, 221, 10},      {15, 209, 11},
    {11, 218, 12}, {19, 206, 13}, {23, 222, 14}, {kNone, 210, 15}, {kNone, 158, 4}, {9, kNone, kViewKey},
};
constexpr int kClearKeyBit = 0;  // the key that clears the chosen remote


std::atomic<bool> g_selecting{false};

bool sends_as_received(uint32_t model) {
  return model == 9 || model == 16 || model == 32 || model == 33 || model == 34 || model == 35;
}

// The code in the table's terms, or kNone when this unit ignores it.
int normalise(const StateDesc* sd, int code) {
  if (sends_as_received(sd->model_id)) return code;
  if (DVR_GetBrandId() == 14) return code < 128 ? code + 128 : kNone;
  return code >= 128 ? code : kNone;
}

int channel_of(int code) {
  for (int i = 0; i < 16; ++i)
    if (kChannelKeys[i].first == code || kChannelKeys[i].second == code) return i + 1;
  return 0;
}

const FuncKey* func_of(int code) {
  for (const FuncKey& k : kFuncKeys)
    if ((k.first != kNone && k.first == code) || (k.second != kNone && k.second == code)) return &k;
  return nullptr;
}

bool showing_video(const StateDesc* sd) {
  const int mon = sd->cur_mon;
  if (mon < 0 || mon >= kMaxMonitors) return false;
  const StateRoutine* st = sd->mon[mon].cur_state.load();
  if (!st) return false;
  const int id = st->sfidx;
  return id == kStateLiveIdx || id == kStatePlaybackIdx || id == kStatePbPauseIdx;
}

void set_none(uint32_t map[2]) { map[0] = map[1] = 0xFFFFFFFFu; }

// The chosen remote goes into the header image, which the event log keeps.
void choose_remote(StateDesc* sd, int id) {
  sd->syslog_hdr[kHdrRemoteId] = static_cast<uint8_t>(id);
  system_status_save(reinterpret_cast<const tSysLogHeader*>(sd->syslog_hdr));
}

void translate(StateDesc* sd, uint32_t map[2], int code) {
  set_none(map);
  code = normalise(sd, code);
  if (code < 0 || code > 222) return;
  if (code == kIrRemoteSelect) {
    g_selecting = true;
    return;
  }
  const int ch = channel_of(code);
  const FuncKey* fk = ch ? nullptr : func_of(code);
  // One key ends the choice: a channel chooses, the clear key unchooses.
  if (g_selecting.exchange(false)) {
    if (ch) {
      choose_remote(sd, (ch - 1 + sd->first_remote_id) % 256);
      return;
    }
    if (fk && fk->bit == kClearKeyBit) {
      choose_remote(sd, 0);
      return;
    }
  }
  if (ch) {
    map[0] = ~sd->chkey_mask[ch - 1].w0;
    map[1] = ~sd->chkey_mask[ch - 1].w1;
    return;
  }
  if (!fk) return;
  int bit = fk->bit;
  if (bit == kViewKey) bit = showing_video(sd) ? 15 : 4;
  if (bit == kBrandKey) {
    const int b = DVR_GetBrandId();
    if (b != 2 && b != 7 && b != 14) return;
    bit = 7;
  }
  map[0] = ~(1u << bit);
}

}  // namespace

void IR_ResetSelect() { g_selecting = false; }

int DVR_IrCodeToKeymap(uint32_t map[2], int code) {
  StateDesc* sd = DVR_GetStateDesc();
  translate(sd, map, code);
  // Only the chosen remote is listened to, once one is chosen.
  const int chosen = sd->syslog_hdr[kHdrRemoteId];
  const uint8_t* cfg = sd->pCfg->raw;
  const int unit_id = cfg[DVR_GetBrandId() == 14 ? kCfgByte2170 : kCfgRemoteId];
  if (chosen >= sd->first_remote_id && chosen != unit_id) set_none(map);
  return 0;
}
