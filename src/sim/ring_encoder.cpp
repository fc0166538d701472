#include "sim/ring_encoder.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "common/clock.h"
#include "common/debug_print.h"
#include "core/ring_slot.h"
#include "sim/board.h"
#include "sim/sim_dram.h"

namespace {

constexpr int kGopFrames = 30;  // the longest group: a second at the full rate
constexpr int kAudioPerSecond = 4;
constexpr uint32_t kPesRoom = 32;  // the record thread writes its stream header there
// Longest sleep for room; the consumer's change ends it sooner.
constexpr int64_t kRoomWaitMs = 100;
constexpr uint32_t kRoomStretch = 96;

using Gop = std::shared_ptr<const std::vector<SimFrame>>;

// One group of pictures per channel, codec and size, encoded on first use.
Gop gop_for(SimCodec codec, int w, int h, int ch, int64_t bit_rate) {
  static std::mutex mu;
  static auto* cache = new std::map<std::tuple<int, int, int, int, int64_t>, Gop>;
  std::lock_guard<std::mutex> lk(mu);
  auto key = std::make_tuple(int(codec), w, h, ch, bit_rate);
  auto it = cache->find(key);
  if (it != cache->end()) return it->second;
  auto frames = std::make_shared<std::vector<SimFrame>>();
  if (SIM_EncodeGop(codec, w, h, ch, CLK_Time(nullptr), kGopFrames, frames.get(), bit_rate) != 0) {
    COM_DBG("stand-in encoder: no pictures for ch%d (%dx%d)\n", ch, w, h);
    frames->clear();
  }
  (*cache)[key] = frames;
  return frames;
}

// The write position of one record ring, shared by every unit filling it.
struct Writer {
  std::mutex mu;
  int active = 0;
  uint32_t idx = 0, off = 0;
  bool written = false;  // a frame went in: no later one is stamped early
};

Writer* writer_for(uint32_t hdr_phys) {
  static std::mutex mu;
  static auto* all = new std::map<uint32_t, Writer*>;  // rings live as long as the region
  std::lock_guard<std::mutex> lk(mu);
  Writer*& w = (*all)[hdr_phys];
  if (!w) w = new Writer;
  return w;
}

struct Track {
  int ch;
  int stream;  // 0, 1; 2 audio
  // Due time from the start of encoding: base + k frames at the current rate,
  // in whole milliseconds so that stamps never drift.
  int64_t base_ms = 0;
  int64_t k = 0;
  int cur_rate = 0;
  int64_t due_ms = 0;
  uint32_t sn = 0;
  size_t pic = 0;  // next picture of the group
  Gop gop;
};

uint32_t align8(uint32_t v) { return (v + 7) & ~7u; }

}  // namespace

struct SimEncoder {
  std::string name;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool stop = false, on = false, held = false, configured = false;
  SimEncConfig cfg;
  Writer* writer = nullptr;
  std::vector<Track> tracks;
  int64_t start_mono = 0, start_wall_ms = 0;
  SimEncCounters n;
  std::atomic<const void*> room_word{nullptr};  // slept on for room, unlocked
  uint32_t stretch = kRoomStretch;              // slots freed before a wake
  std::thread th;
};

namespace {

int rate_of(const SimEncoder* e, const Track& t) {
  if (t.stream == 2) return kAudioPerSecond;
  int r = e->cfg.rate[t.stream][t.ch & 15];
  return r > 0 ? r : t.stream == 0 ? e->cfg.default_rate : 0;
}

void step(Track& t, int rate) {
  if (rate != t.cur_rate) {
    t.base_ms = t.due_ms;
    t.k = 0;
    t.cur_rate = rate;
  }
  ++t.k;
  t.due_ms = t.base_ms + t.k * 1000 / rate;
}

// Tracks for the served channels, keeping the counters of those that stay.
void rebuild_tracks(SimEncoder* e) {
  std::vector<Track> out;
  auto keep = [&](int ch, int stream) {
    for (const Track& t : e->tracks)
      if (t.ch == ch && t.stream == stream) {
        out.push_back(t);
        if (stream != 2) out.back().gop = nullptr;  // codec or size may have changed
        return;
      }
    Track t{};
    t.ch = ch;
    t.stream = stream;
    out.push_back(t);
  };
  for (int ch : e->cfg.channels)
    for (int s = 0; s < 2; ++s)
      if (s == 0 || e->cfg.rate[1][ch & 15] > 0) keep(ch, s);
  if (e->cfg.audio_channels > 0 && !e->cfg.channels.empty()) keep(e->cfg.channels[0], 2);
  e->tracks = out;
}

// Room for len bytes from the write position without touching [read, write):
// the offset to write at, or -1.
int64_t place(const Writer* w, uint32_t read, uint32_t size, uint32_t len) {
  const int64_t off = w->off;
  if (len >= size) return -1;
  if (read > off) return off + len < read ? off : -1;
  if (off + len <= size) return off;
  return len < read ? 0 : -1;  // wrap
}

// What a unit without room sleeps on: the word whose change may make room.
struct RoomWait {
  const void* word = nullptr;
  uint32_t raw = 0;
  bool slot = false;  // a slot's sema, not the read position
};

// In free run a unit sleeps until a stretch of slots is free, not one: the
// consumer then wakes it once per stretch instead of once per frame. The
// consumer frees slots in ring order, so the stretch's last one is enough.
// A consumer that keeps fewer slots in reserve than the stretch never frees
// its last one: see fit_stretch.
uint32_t room_stretch(const SimEncoder* e, uint32_t count) { return std::min<uint32_t>(e->stretch, count / 16); }

// After a sleep for a slot that timed out with the slot unchanged. Free slots
// ahead mean the consumer keeps less than the stretch in reserve: wait for
// the last of those from now on. None means it stalled, which says nothing
// of its reserve: a stretch dropped then would cost a wake per frame for good.
void fit_stretch(SimEncoder* e) {
  const SimRing& r = e->cfg.ring;
  auto* hdrs = reinterpret_cast<HX320Hdr*>(SIM_DramAt(r.hdr_phys, size_t{r.count} * 256));
  if (!hdrs || r.count == 0) return;
  std::lock_guard<std::mutex> lk(e->writer->mu);
  const uint32_t want = room_stretch(e, r.count);
  uint32_t run = 0;
  while (run < want && SLOT_GetSema(&hdrs[(e->writer->idx + run) % r.count]) == kSemaFree) ++run;
  if (run > 0) e->stretch = run - 1;
}

// Writes track t's next frame; false when the ring has no room, with *room
// the word to sleep on (none: no change of the ring can make room).
bool put_frame(SimEncoder* e, Track& t, RoomWait* room = nullptr) {
  const SimRing& r = e->cfg.ring;
  auto* hdrs = reinterpret_cast<HX320Hdr*>(SIM_DramAt(r.hdr_phys, size_t{r.count} * 256));
  uint8_t* buf = SIM_DramAt(r.buf_phys, r.buf_size);
  auto* rcb = reinterpret_cast<RingCtrlBlock*>(r.rcb_phys ? SIM_DramAt(r.rcb_phys, sizeof(RingCtrlBlock)) : nullptr);
  if (!hdrs || !buf || r.count == 0) return false;
  bool audio = t.stream == 2;
  const SimFrame* f = audio ? nullptr : &(*t.gop)[t.pic];
  uint32_t len = audio ? 1024u * e->cfg.audio_channels : kPesRoom + static_cast<uint32_t>(f->data.size());

  Writer* w = e->writer;
  std::lock_guard<std::mutex> lk(w->mu);
  HX320Hdr* h = &hdrs[w->idx % r.count];
  if (SLOT_GetSema(h) != kSemaFree) {
    if (room) {
      const HX320Hdr* last = &hdrs[(w->idx + room_stretch(e, r.count)) % r.count];
      if (SLOT_GetSema(last) == kSemaFree) last = h;  // out of order (a restart): this slot
      room->word = SLOT_SemaWord(last);
      room->raw = SLOT_RawSema(last);
      room->slot = true;
    }
    return false;
  }
  uint32_t read = rcb ? RCB_Load(rcb, 0) : w->off;
  int64_t at = place(w, read, r.buf_size, len);
  if (at < 0) {
    if (room && rcb && len < r.buf_size) {
      // The word as stored, the read position seen: a move since wakes at once.
      const be32 seen = read;
      room->word = RCB_Word(rcb, 0);
      memcpy(&room->raw, &seen, 4);
    }
    return false;
  }
  uint32_t off = static_cast<uint32_t>(at);
  if (audio) {
    memset(buf + off, 0, len);
  } else {
    memset(buf + off, 0, kPesRoom);
    memcpy(buf + off + kPesRoom, f->data.data(), f->data.size());
  }
  int64_t ms = e->start_wall_ms + t.due_ms;
  if (!w->written && e->cfg.lead_s > 0) ms -= int64_t{e->cfg.lead_s} * 1000;
  w->written = true;
  uint64_t ts = static_cast<uint64_t>(ms);
  memset(static_cast<void*>(h), 0, sizeof(*h));
  uint32_t ftype = audio ? 0 : f->key ? 1 : 2;
  h->frame = (ftype << 28) | ((audio ? kDtAudio : kDtVideo) << 24) | (uint32_t(audio ? 0 : t.stream) << 22) |
             (uint32_t(t.ch & 0x3F) << 16);
  if (audio) {
    h->asz = len;
    h->aoff = off;
  } else {
    h->vsz = len;
    h->voff = off;
    h->width = static_cast<uint16_t>(e->cfg.width);
    h->height = static_cast<uint16_t>(e->cfg.height);
  }
  h->rec_time = static_cast<uint32_t>(ts / 1000);
  h->TS = ts;
  h->serno = t.sn;
  h->sn = t.sn;
  h->chip_id = e->cfg.chip_id;
  SLOT_SetSema(h, kSemaFilled);
  w->idx = (w->idx + 1) % r.count;
  w->off = align8(off + len);
  if (w->off >= r.buf_size) w->off = 0;
  return true;
}

void advance(SimEncoder* e, Track& t, bool written) {
  int rate = rate_of(e, t);
  step(t, rate > 0 ? rate : 1);
  if (!written) return;  // a dropped picture is sent next time, so the stream stays decodable
  ++t.sn;
  // As on the chips, whose group length follows the frame rate, a key
  // picture starts each second of pictures: a viewer of a slow channel
  // waits a second for its first picture, not the length of a group.
  if (t.gop && !t.gop->empty()) t.pic = (t.pic + 1) % std::clamp<size_t>(rate, 1, t.gop->size());
}

void attach(SimEncoder* e) {
  e->writer = writer_for(e->cfg.ring.hdr_phys);
  std::lock_guard<std::mutex> lk(e->writer->mu);
  if (e->writer->active++ == 0) {
    e->writer->idx = 0;
    e->writer->off = 0;
  }
}

void detach(SimEncoder* e) {
  if (!e->writer) return;
  std::lock_guard<std::mutex> lk(e->writer->mu);
  --e->writer->active;
  e->writer = nullptr;
}

bool runnable(const SimEncoder* e) {
  return e->on && !e->held && e->configured && e->writer && !e->tracks.empty();
}

void run(SimEncoder* e) {
  pthread_setname_np(pthread_self(), ("enc " + e->name).substr(0, 15).c_str());
  pthread_mutex_lock(&e->mu);
  while (!e->stop) {
    if (!runnable(e)) {
      pthread_cond_wait(&e->cond, &e->mu);
      continue;
    }
    // Encoding takes a while: do it unlocked, then look at the state again.
    bool missing = false;
    for (Track& t : e->tracks) missing |= t.stream != 2 && !t.gop;
    if (missing) {
      SimEncConfig cfg = e->cfg;
      std::vector<std::pair<int, Gop>> got;
      std::vector<int> chs;
      for (const Track& t : e->tracks)
        if (t.stream != 2 && !t.gop) chs.push_back(t.ch);
      pthread_mutex_unlock(&e->mu);
      for (int ch : chs) got.emplace_back(ch, gop_for(cfg.codec, cfg.width, cfg.height, ch, cfg.bit_rate));
      pthread_mutex_lock(&e->mu);
      for (Track& t : e->tracks)
        for (auto& g : got)
          if (t.stream != 2 && !t.gop && t.ch == g.first) {
            t.gop = g.second;
            t.pic %= g.second->empty() ? 1 : g.second->size();
          }
      continue;
    }
    Track* next = nullptr;
    for (Track& t : e->tracks)
      if (rate_of(e, t) > 0 && (t.stream == 2 || !t.gop->empty()) && (!next || t.due_ms < next->due_ms)) next = &t;
    if (!next) {
      pthread_cond_wait(&e->cond, &e->mu);
      continue;
    }
    if (e->cfg.real_time) {
      int64_t now = CLK_MonoMs() - e->start_mono;
      if (next->due_ms > now) {
        CLK_CondWaitMs(&e->cond, &e->mu, next->due_ms - now);
        continue;
      }
      bool ok = put_frame(e, *next);
      if (ok) ++(next->stream == 2 ? e->n.audio : e->n.video);
      else ++e->n.dropped;
      advance(e, *next, ok);
    } else if (RoomWait room; put_frame(e, *next, &room)) {
      ++(next->stream == 2 ? e->n.audio : e->n.video);
      advance(e, *next, true);
    } else {
      // The consumer frees room in ring memory and wakes the sleepers of
      // the word it changes; the control calls wake this unit the same way.
      ++e->n.full;
      if (!room.word) {
        CLK_CondWaitMs(&e->cond, &e->mu, kRoomWaitMs);
        continue;
      }
      e->room_word.store(room.word);
      pthread_mutex_unlock(&e->mu);
      SLOT_WaitWord(room.word, room.raw, kRoomWaitMs);
      const uint32_t now_raw =
          std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(const_cast<void*>(room.word))).load();
      pthread_mutex_lock(&e->mu);
      e->room_word.store(nullptr);
      if (room.slot && now_raw == room.raw && !e->stop && e->on && !e->held && e->writer) fit_stretch(e);
    }
  }
  pthread_mutex_unlock(&e->mu);
}

// Real-time units skip what fell due while held.
void skip_to_now(SimEncoder* e) {
  if (!e->cfg.real_time) return;
  int64_t now = CLK_MonoMs() - e->start_mono;
  for (Track& t : e->tracks) {
    int rate = rate_of(e, t);
    if (rate <= 0) continue;
    while (t.due_ms < now) step(t, rate);
  }
}

// A control change ends a sleep for room at once.
void wake_unit(SimEncoder* e) {
  pthread_cond_broadcast(&e->cond);
  if (const void* w = e->room_word.load()) SLOT_WakeWord(w);
}

}  // namespace

void SIM_EncoderSettings(SimEncConfig* c) {
  bool pal = SIM_Setting("board.vstd", "ntsc") == "pal";
  int lines = pal ? 288 : 240;
  c->default_rate = pal ? 25 : 30;
  c->width = 352;
  c->height = lines;
  std::string size = SIM_Setting("enc.size", "cif");
  int w = 0, h = 0;
  if (size == "d1") {
    c->width = 704;
    c->height = 2 * lines;
  } else if (size == "half") {
    c->width = 704;
  } else if (sscanf(size.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
    c->width = w;
    c->height = h;
  }
  c->codec = SIM_CodecByName(SIM_Setting("enc.codec", "h264"));
  c->real_time = SIM_Setting("enc.pace", "realtime") != "free";
  c->lead_s = static_cast<int>(std::clamp<int64_t>(SIM_SettingInt("enc.lead", 0), 0, 3600));
  const int64_t bps = SIM_SettingInt("enc.bitrate", kSimDefaultBitRate);
  c->bit_rate = bps > 0 ? bps : kSimDefaultBitRate;
  c->audio_channels = SIM_SettingInt("enc.audio", 1) ? static_cast<int>(SIM_SettingInt("board.channels", 16)) : 0;
}

SimEncoder* SIM_EncoderCreate(const std::string& name) {
  auto* e = new SimEncoder;
  e->name = name;
  e->th = std::thread(run, e);
  return e;
}

void SIM_EncoderDestroy(SimEncoder* e) {
  if (!e) return;
  pthread_mutex_lock(&e->mu);
  e->stop = true;
  detach(e);
  wake_unit(e);
  pthread_mutex_unlock(&e->mu);
  e->th.join();
  delete e;
}

void SIM_EncoderConfigure(SimEncoder* e, const SimEncConfig& cfg) {
  // Pictures are made before the unit can be turned on, as a board sends its
  // first frame as soon as it encodes; later calls find them made.
  for (int ch : cfg.channels) gop_for(cfg.codec, cfg.width, cfg.height, ch, cfg.bit_rate);
  pthread_mutex_lock(&e->mu);
  bool ring_changed = e->configured && e->cfg.ring.hdr_phys != cfg.ring.hdr_phys;
  e->cfg = cfg;
  e->configured = true;
  rebuild_tracks(e);
  if (e->on && ring_changed) {
    detach(e);
    attach(e);
  }
  wake_unit(e);
  pthread_mutex_unlock(&e->mu);
}

void SIM_EncoderSetOn(SimEncoder* e, bool on) {
  pthread_mutex_lock(&e->mu);
  if (on != e->on) {
    e->on = on;
    if (on) {
      attach(e);
      e->start_mono = CLK_MonoMs();
      e->start_wall_ms = CLK_TsToNs(CLK_Now(CLOCK_REALTIME)) / 1000000;
      for (Track& t : e->tracks) {
        t.due_ms = t.base_ms = t.k = 0;
        t.cur_rate = 0;
        t.sn = 0;
        t.pic = 0;
      }
    } else {
      detach(e);
    }
  }
  e->n.on = on;
  wake_unit(e);
  pthread_mutex_unlock(&e->mu);
}

void SIM_EncoderHold(SimEncoder* e, bool on) {
  pthread_mutex_lock(&e->mu);
  if (e->held && !on) skip_to_now(e);
  e->held = on;
  e->n.held = on;
  wake_unit(e);
  pthread_mutex_unlock(&e->mu);
}

SimEncCounters SIM_EncoderCounters(SimEncoder* e) {
  pthread_mutex_lock(&e->mu);
  SimEncCounters c = e->n;
  c.stretch = room_stretch(e, e->cfg.ring.count);
  pthread_mutex_unlock(&e->mu);
  return c;
}
