// One full 32-channel menu page serialised into the data endpoint's send
// queue (per-channel area pages, per-channel record columns, a 96-value
// channel list and plain items, with the page's end message), against a
// plain copy of the same number of bytes. The figure to watch is the ratio
// of the two times; the queue is emptied inside the loop of both.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "../tests/ui/menu_ring.h"
#include "ui/ipc_link.h"
#include "ui/priority_q.h"

namespace {

struct Page {
  std::deque<OptDesc> recs;
  std::deque<std::array<const char*, kOptNameLanguages>> labels;
  std::deque<std::vector<int32_t>> vecs;
  std::vector<char> texts;
  OptDesc* page = nullptr;

  OptDesc* add(int id, const char* name, uint32_t kind, uint32_t argtype, int count) {
    recs.emplace_back();
    OptDesc* o = &recs.back();
    labels.emplace_back();
    labels.back().fill(nullptr);
    labels.back()[0] = name;
    o->label = labels.back().data();
    o->kind = kind;
    o->id = id;
    memset(o->palette, 0xFF, sizeof o->palette);
    if (kind == kOptValue) {
      vecs.emplace_back(static_cast<size_t>(count), 1);
      o->v.argtype = argtype;
      o->v.count = count;
      o->v.arg_vec = vecs.back().data();
    } else {
      o->p.col_cur = -1;
    }
    if (page) {
      menutest::AppendChild(page, o);
      o->home_parent = page;
    }
    return o;
  }

  Page() {
    const char opts[] = "Off\0On \0";
    texts.assign(opts, opts + sizeof opts);
    page = add(300, "Camera Page", kOptSubmenu, 0, 0);
    add(378, "Detected Area Setup", kOptSubmenu, 0, 0);
    add(254, "Privacy Mask Select", kOptSubmenu, 0, 0);
    OptDesc* cols = add(284, "Record Mode", kOptValue, ARGTYPE_STR, 96);
    cols->v.optlist = texts.data();
    cols->v.arg_max = 1;
    add(301, "Cameras", kOptValue, ARGTYPE_CAMLIST, 96);
    for (int i = 0; i < 8; ++i) add(302 + i, "Number", kOptValue, ARGTYPE_INT, 32);
  }
};

tIPC_Endpoint* Endpoint(StateDesc* sd) {
  static tIPC_Endpoint ep{};
  if (!ep.SendThread.queue) {
    ep.monitor = 0;
    ep.state = sd;
    strcpy(ep.path, "/var/MONITOR_00_IPC_DATA");
    ep.SendThread.queue = PriorityQ_Create("bench-Send", kIPC_QueueCapacity);
    ep.SendThread.bRun = 1;
  }
  return &ep;
}

void Setup(StateDesc* sd) {
  sd->model_id = 8;  // the front end is configured
  sd->total_chnr = 32;
  sd->cur_mon = 0;
  sd->gui_shutdown = 0;
}

// Bytes one page puts in the queue.
size_t PageBytes(Page& p, tIPC_Endpoint* ep) {
  IPC_SendMenuPage(ep, p.page, kIPC_MenuPage, 0);
  const size_t n = static_cast<size_t>(ep->SendThread.queue->count) * kIPC_MaxMessage;
  PriorityQ_Clear(ep->SendThread.queue);
  return n;
}

void BM_MenuPageToQueue(benchmark::State& state) {
  StateDesc* sd = DVR_GetStateDesc();
  Setup(sd);
  Page p;
  tIPC_Endpoint* ep = Endpoint(sd);
  const size_t bytes = PageBytes(p, ep);
  for (auto _ : state) {
    IPC_SendMenuPage(ep, p.page, kIPC_MenuPage, 0);
    PriorityQ_Clear(ep->SendThread.queue);
  }
  state.counters["messages"] = static_cast<double>(bytes / kIPC_MaxMessage);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MenuPageToQueue);

void BM_CopySameBytes(benchmark::State& state) {
  StateDesc* sd = DVR_GetStateDesc();
  Setup(sd);
  Page p;
  const size_t bytes = PageBytes(p, Endpoint(sd));
  std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CopySameBytes);

}  // namespace
