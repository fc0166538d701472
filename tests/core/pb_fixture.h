// Recorders for the playback road's outside calls: what was shown, which
// decoder commands went out, which event-log entries were added.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "core/pb_ops.h"
#include "core/ui_ops.h"
#include "core/pb_state.h"
#include "core/playback.h"

namespace pbrec {

// Polls pred until it holds, at most 30 s of real time; its last answer.
// It sleeps between looks: a caller the pinned clock let go must be seen
// blocked again before a stepper moves the clock on.
template <typename Pred>
bool WaitFor(Pred pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

struct Calls {
  std::mutex mu;
  std::string text;  // last play text shown
  int icon = -1;     // last GUI status word 5
  std::vector<std::string> log;  // decoder and display commands in order
  std::vector<std::pair<uint32_t, uint32_t>> events;
  int twoway_result = 0;
  uint32_t dsp_ready = 1;
  int dsp_status = 0;
  void add(std::string s) {
    std::lock_guard<std::mutex> l(mu);
    log.push_back(std::move(s));
  }
  int count(const std::string& s) {
    std::lock_guard<std::mutex> l(mu);
    int n = 0;
    for (auto& e : log) n += e == s;
    return n;
  }
};
inline Calls* g = nullptr;

inline void Install(Calls* c) {
  g = c;
  tCorePbUiOps* u = CORE_PbUiOps();
  u->OsdShowPlayState = [](int, const char* t) {
    std::lock_guard<std::mutex> l(g->mu);
    g->text = t;
    return 0;
  };
  CORE_UiOps()->SetGuiStatusIcon = [](int, int word, int icon, int, int) {
    std::lock_guard<std::mutex> l(g->mu);
    if (word == 5) g->icon = icon;
    return 0;
  };
  tCorePbDevOps* d = CORE_PbDevOps();
  d->SPI_SetDecodeModeAll = [](int m) { return g->add("mode" + std::to_string(m)), 0; };
  d->SPI_SendCmd17 = [](uint8_t v) { return g->add("cmd17:" + std::to_string(v)), 0; };
  d->SPI_SignalPbVideoAll = [] { return 0; };
  d->SPI_SignalPbAudioAll = [] { return g->add("sigaudio"), 0; };
  d->SPI_QueryDspReady = [] { return g->dsp_ready; };
  d->DVR_QueryDspStatus = [] { return g->dsp_status; };
  d->Ah8xxDecEnable = [](int on) { return g->add("ahenable" + std::to_string(on)), 0; };
  d->Ah8xxDecResetAll = [] { return g->add("ahreset"), 0; };
  d->Ah8xxDecPbMode0 = [] { return g->add("ahmode0"), 0; };
  d->Ah8xxDecPbMode1 = [] { return g->add("ahmode1"), 0; };
  d->Ah8xxDecPbMode2 = [] { return g->add("ahmode2"), 0; };
  d->Ah8xxDecPbModeM1 = [] { return g->add("ahmodeM1"), 0; };
  d->Ah8xxDecPbModeM2 = [] { return g->add("ahmodeM2"), 0; };
  d->Ah8xxDecCtl41Set = [] { return g->add("ctl41set"), 0; };
  d->Ah8xxDecCtl41Clear = [] { return g->add("ctl41clear"), 0; };
  d->SetTwoWayThreadState = [](int s) { return g->add("twoway" + std::to_string(s)), g->twoway_result; };
  d->SetTwoWayAudioPort = [](int) { return 0; };
  // The display platform is not what these tests look at (it sleeps on the clock they pin).
  d->platform_split_disp = [](int) { return 0; };
  d->platform_set_chbits = [] { return 0; };
  d->platform_set_chbits_source = [] { return 0; };
  d->system_log_add = [](uint32_t code, uint32_t value) {
    std::lock_guard<std::mutex> l(g->mu);
    g->events.emplace_back(code, value);
    return 0;
  };
}

}  // namespace pbrec
