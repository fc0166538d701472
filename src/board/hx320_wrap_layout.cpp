// The monitors' display-mode tables: for each mode its window count and
// where its channel list starts in the monitor's order list. The levels
// come from the platform's layout table for the monitor's kind.
#include "board/hx320_wrap.h"
#include "board/platform.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"

namespace {

constexpr int kLevels = 8;
constexpr int kLayoutMonitors = 6;

void build_modes(MonDesc& m, int n, int subsys, int keep_mode) {
  m.applied_kind = m.kind;
  m.ch_cnt = static_cast<uint8_t>(n);
  // Every channel twice, so a page may start anywhere; the rest are empty windows.
  for (int i = 0; i < kMonOrderLen; ++i) m.ch_order[i] = static_cast<uint8_t>(i < 2 * n ? i % n : n);

  const int limit = m.kind == 1 ? n + 4 : n + 1;
  int cnt = 0;
  for (int level = 0; level < kLevels && cnt < kMaxLayouts; ++level) {
    const int w = platform_get_layout_a(m.kind, level, subsys);
    const int s = platform_get_layout_b(m.kind, level, subsys);
    if (w < 1 || s < 1) continue;
    if (w > limit) break;
    const int modes = w == 1 ? 1 : (n + s - 1) / s;
    for (int k = 0; k < modes && cnt < kMaxLayouts; ++k) {
      int start = k * s;
      // A full page that would run past the last channel ends on it instead.
      if (w == s && w <= n && start + w > n) start = n - w;
      for (int j = n; j < w && start + j < kMonOrderLen; ++j) m.ch_order[start + j] = static_cast<uint8_t>(n);
      m.win_cnt[cnt] = static_cast<int8_t>(w);
      m.ch_list[cnt] = &m.ch_order[start];
      ++cnt;
    }
    if (w == n) break;
  }
  m.layout_cnt = cnt;
  if (keep_mode && cnt > 0) {
    int idx = cnt - 1;
    if (m.win_cnt[idx] < n) --idx;
    m.sp_mode_idx = idx < 0 ? 0 : idx;
  }
  for (int i = cnt; i < kMaxLayouts; ++i) {
    m.win_cnt[i] = static_cast<int8_t>(n);
    m.ch_list[i] = &m.ch_order[0];
  }
}

void copy_words(uint32_t* out, const uint8_t* raw, size_t rec, size_t first) {
  for (int i = 0; i < 4; ++i) out[i] = rd_be32(raw, rec + first + 4 * static_cast<size_t>(i));
}

}  // namespace

int DVR_InitMonLayout(int keep_mode) {
  StateDesc* sd = DVR_GetStateDesc();
  const int n = sd->total_chnr;
  if (n < 1 || n > kMaxChannels) {
    COM_DBG("no layouts for %d channels\n", n);
    return -1;
  }
  const int subsys = static_cast<int>(sd->subsys);
  const uint8_t* raw = sd->pCfg ? sd->pCfg->raw : nullptr;
  for (int mon = 0; mon < kLayoutMonitors; ++mon) {
    MonDesc& m = sd->mon[mon];
    build_modes(m, n, subsys, keep_mode);
    if (!raw) continue;
    copy_words(m.layout_words[0], raw, kCfgMonRecA[mon], 8);
    copy_words(m.layout_words[1], raw, kCfgMonRecB[mon], 8);
    m.cfg_rec = raw + kCfgMonRecA[mon];
  }
  // The second set of tables: one window each, over the analog channels.
  const int analog = n - sd->total_ipcam;
  for (int idx = kLayoutMonitors; idx < 2 * kLayoutMonitors && idx < kMaxMonitors; ++idx) {
    MonDesc& m = sd->mon[idx];
    for (int8_t& w : m.win_cnt) w = 1;
    m.ch_cnt = static_cast<uint8_t>(analog < 0 ? 0 : analog);
    if (!raw) continue;
    const int src = idx - kLayoutMonitors;
    copy_words(m.layout_words[0], raw, kCfgMonRecA[src], 24);
    copy_words(m.layout_words[1], raw, kCfgMonRecB[src], 24);
  }
  return 0;
}
