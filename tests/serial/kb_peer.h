// What the keyboard tests share: the recorder state keys go to, and a
// recorder of everything the keyboards hand to the layers below (key maps
// with their times on the clock seam, call-monitor and playback requests,
// alarm inputs, saves, event-log entries) with scripted status answers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/state/state_desc.h"
#include "serial/alarm_hub.h"
#include "serial/keyboard.h"
#include "test_util.h"

namespace kbtest {

struct KeyEvent {
  Keymap map;
  int64_t ms;  // monotonic time on the clock seam
};

// The mutex guards the lists and the two counters. The scripted answers from free_bytes on are
// read without it, so a test sets them before it sends the query.
struct Recorded {
  std::mutex mu;
  std::vector<KeyEvent> keys;
  std::vector<int> split_pages;
  std::vector<int> calls;
  std::vector<struct tm> gotos;
  std::vector<std::pair<int, uint32_t>> ext_alarms;
  std::vector<std::pair<uint32_t, uint32_t>> logs;
  int saves = 0;
  int redraws = 0;
  uint64_t free_bytes = 0;
  int heartbeat = 0;
  int disk_status = 0;
  uint32_t rec_mask = 0;
};
// Inline, so all the sources that include this header share one recorder.
inline Recorded g_rec;

inline size_t KeyCount() {
  std::lock_guard<std::mutex> l(g_rec.mu);
  return g_rec.keys.size();
}
// Returns a copy, so a test can look through the events while the keyboard code goes on adding to
// the list.
inline std::vector<KeyEvent> Keys() {
  std::lock_guard<std::mutex> l(g_rec.mu);
  return g_rec.keys;
}

// Empties what was recorded and points the lower-layer operations at g_rec. The scripted answers
// are left as they are, so values set by one test stay until another sets them.
inline void InstallRecorder() {
  {
    std::lock_guard<std::mutex> l(g_rec.mu);
    g_rec.keys.clear();
    g_rec.split_pages.clear();
    g_rec.calls.clear();
    g_rec.gotos.clear();
    g_rec.ext_alarms.clear();
    g_rec.logs.clear();
    g_rec.saves = g_rec.redraws = 0;
  }
  tKeyboardDownOps* d = Keyboard_DownOps();
  d->DVR_PutKeymap = [](StateDesc*, Keymap m) {
    std::lock_guard<std::mutex> l(g_rec.mu);
    // The time is taken at the moment of the call, which lets a test measure how long a key was
    // held.
    g_rec.keys.push_back({m, CLK_MonoMs()});
    return 0;
  };
  d->SetPendingSplitPage = [](int page) {
    std::lock_guard<std::mutex> l(g_rec.mu);
    g_rec.split_pages.push_back(page);
  };
  d->RS485Cmd_to_RedrawDisp = [](StateDesc*) {
    std::lock_guard<std::mutex> l(g_rec.mu);
    // The comma counts the redraw under the lock and then returns 0.
    return ++g_rec.redraws, 0;
  };
  d->StateFunc_Call_Background = [](int ch, StateDesc*) -> int32_t {
    std::lock_guard<std::mutex> l(g_rec.mu);
    g_rec.calls.push_back(ch);
    return 1;
  };
  d->StateFunc_Direct_Goto = [](const struct tm* when, int, StateDesc*) -> int32_t {
    std::lock_guard<std::mutex> l(g_rec.mu);
    // Copies the time, since the pointer need not stay valid after the call.
    g_rec.gotos.push_back(*when);
    return 0;
  };
  d->DVR_SetExtAlarmIn = [](int group, uint32_t bits) {
    std::lock_guard<std::mutex> l(g_rec.mu);
    g_rec.ext_alarms.emplace_back(group, bits);
    return 0;
  };
  d->CFG_SaveCurrentConfig = [](tDVRConfig*) {
    std::lock_guard<std::mutex> l(g_rec.mu);
    return ++g_rec.saves, 0;
  };
  d->system_log_add = [](uint32_t code, uint32_t value) {
    std::lock_guard<std::mutex> l(g_rec.mu);
    g_rec.logs.emplace_back(code, value);
    return 0;
  };
  d->DVR_RecHeartbeat = [](int) { return g_rec.heartbeat; };
  d->DVR_QueryDiskStatus = [] { return g_rec.disk_status; };
  d->get_total_harddisk_info = [](uint64_t* total, uint64_t* free) {
    *total = 2 * g_rec.free_bytes;
    *free = g_rec.free_bytes;
    return 1;
  };
  d->DVR_GetRecStateMask = [] { return g_rec.rec_mask; };
}

// The global state descriptor as the key target: 8 channels, the fixed
// channel-key masks, monitor 0 in live view, the global configuration.
class Target {
 public:
  // Works on the one global descriptor and configuration, so the old values are saved before the
  // first write and put back by the destructor. Two Targets alive at once would restore each
  // other's settings.
  Target() : sd_(DVR_GetStateDesc()) {
    saved_cfg_ = *pCfg;
    saved_pcfg_ = sd_->pCfg;
    saved_chnr_ = sd_->total_chnr;
    saved_brand_ = sd_->brand_id;
    saved_covert_ = sd_->covert_mask;
    sd_->pCfg = pCfg;
    sd_->total_chnr = 8;
    sd_->brand_id = 0;
    sd_->cur_mon = 0;
    // Channel keys count from 1 and the array from 0. All 16 masks are filled although total_chnr
    // is 8.
    for (int k = 1; k <= 16; ++k) sd_->chkey_mask[k - 1] = KM_ChannelMask(k);
  }
  ~Target() {
    // Tests point this at a StateFunc_ table of their choice, and it is cleared before the next
    // test.
    sd_->mon[0].cur_state = nullptr;
    *pCfg = saved_cfg_;
    sd_->pCfg = saved_pcfg_;
    sd_->total_chnr = saved_chnr_;
    sd_->brand_id = saved_brand_;
    sd_->covert_mask = saved_covert_;
  }
  StateDesc* sd() const { return sd_; }

 private:
  StateDesc* sd_;
  tDVRConfig saved_cfg_{};
  tDVRConfig* saved_pcfg_ = nullptr;
  int8_t saved_chnr_ = 0;
  uint32_t saved_brand_ = 0, saved_covert_ = 0;
};

// The map that presses channel key k alone.
inline Keymap Channel(int k) {
  const Keymap m = KM_ChannelMask(k);
  // A key map is active low: a 0 bit is a pressed key. The channel mask has its key's bit set, so
  // the complement presses that key and no other.
  return {~m.w0, ~m.w1};
}
// For keys in the first word. The second word stays all ones, with nothing pressed there.
inline Keymap Pressed(uint32_t w0) { return {~w0, 0xFFFFFFFFu}; }

inline std::string Show(const std::vector<KeyEvent>& keys) {
  std::string s;
  char b[48];
  for (const KeyEvent& k : keys) {
    // The longest entry is 8 + 1 + 8 + 1 + 20 characters, a space and the terminator, 40 in all,
    // so 48 bytes are enough.
    snprintf(b, sizeof b, "%08x:%08x@%lld ", k.map.w0, k.map.w1, static_cast<long long>(k.ms));
    s += b;
  }
  return s;
}

}  // namespace kbtest
