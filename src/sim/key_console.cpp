#include "sim/key_console.h"

#include <pthread.h>

#include <cctype>
#include <ctime>
#include <thread>

#include "board/board_event.h"
#include "board/board_rec.h"
#include "common/clock.h"
#include "common/state/state_desc.h"
#include "sim/board.h"
#include "sim/fpga_device.h"
#include "ui/keymap.h"

namespace {

constexpr int kPressScans = 5;  // long enough for the panel's three-read debounce
constexpr long kMaxHoldMs = 60'000;
constexpr size_t kMaxHolds = 16;

struct Key {
  bool panel;
  int reg, bit;  // panel keys
  int code;      // keyboard codes
};

void key_down(const Key& k) {
  if (k.panel)
    SIM_FpgaKeyHold(k.reg, k.bit, true);
  else
    DVR_KeyCodeToKeymap(DVR_GetStateDesc(), k.code, 1);
}

void key_up(const Key& k) {
  if (k.panel)
    SIM_FpgaKeyHold(k.reg, k.bit, false);
  else
    DVR_KeyCodeToKeymap(DVR_GetStateDesc(), k.code, 0);
}

// Word-0 bit b of the key map sits in panel register 0x30 + 3 - b / 8.
Key panel_key(int b) { return Key{true, 0x30 + 3 - b / 8, b % 8, 0}; }

bool key_by_name(std::string name, Key* out) {
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // KM_KeyByName gives a one-bit mask, so counting trailing zeros yields the bit number: 0x100 is
  // bit 8, which panel_key puts in register 0x32, bit 0.
  if (const uint32_t bit = KM_KeyByName(name.c_str())) {
    *out = panel_key(__builtin_ctz(bit));
    return true;
  }
  long ch;
  // The digit test lets only names such as CH7 reach the number parser, not CH followed by a sign
  // or a space.
  if (name.size() > 2 && name.rfind("CH", 0) == 0 && isdigit(static_cast<unsigned char>(name[2])) &&
      SIM_ParseNumber(name.substr(2), 1, 16, &ch)) {
    *out = panel_key(__builtin_ctz(KM_ChannelMask(static_cast<int>(ch)).w0));
    return true;
  }
  if (name == "FAKE") return *out = Key{false, 0, 0, 143}, true;
  static const char kVirt[] = {'U', 'I', 'O', 'P'};
  // The last digit indexes kVirt from '3', so VIRT4 gives index 1, the code of 'I'.
  if (name.size() == 5 && name.rfind("VIRT", 0) == 0 && name[4] >= '3' && name[4] <= '6')
    return *out = Key{false, 0, 0, kVirt[name[4] - '3']}, true;
  return false;
}

// Holds let go on one thread, each at its time on the monotonic clock.
struct Holds {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  std::vector<std::pair<int64_t, Key>> due;  // (monotonic ms, key)
  bool running = false;
};

Holds& holds() {
  static Holds* h = new Holds;  // the thread outlives every caller
  return *h;
}

void release_loop() {
  Holds& h = holds();
  pthread_mutex_lock(&h.mu);
  for (;;) {
    while (h.due.empty()) pthread_cond_wait(&h.cond, &h.mu);
    size_t first = 0;
    // The list is kept in order of arrival, not of time, so each pass searches for the earliest
    // entry.
    for (size_t i = 1; i < h.due.size(); ++i)
      if (h.due[i].first < h.due[first].first) first = i;
    const int64_t now = CLK_MonoMs();
    if (now >= h.due[first].first) {
      const Key k = h.due[first].second;
      h.due.erase(h.due.begin() + static_cast<long>(first));
      // The lock is dropped while the key is let go, so new holds can be queued meanwhile; the
      // list may have changed afterwards, hence the fresh pass.
      pthread_mutex_unlock(&h.mu);
      key_up(k);
      pthread_mutex_lock(&h.mu);
      continue;
    }
    const struct timespec at = CLK_Deadline(CLOCK_MONOTONIC, h.due[first].first - now);
    CLK_CondTimedWait(&h.cond, &h.mu, &at, CLOCK_MONOTONIC);
  }
}

bool hold_for(const Key& k, long ms) {
  Holds& h = holds();
  pthread_mutex_lock(&h.mu);
  const bool room = h.due.size() < kMaxHolds;
  if (room) {
    // Pressed and queued under the lock, so even a hold of 0 ms cannot be let go before it is
    // pressed.
    key_down(k);
    h.due.emplace_back(CLK_MonoMs() + ms, k);
    if (!h.running) {
      h.running = true;
      std::thread(release_loop).detach();
    }
    // Wakes the thread to choose again: a 50 ms hold queued behind a 5000 ms one must not wait for
    // the longer.
    pthread_cond_signal(&h.cond);
  }
  pthread_mutex_unlock(&h.mu);
  return room;
}

}  // namespace

int SIM_KeyByName(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  // Panel presses the command thread has not taken yet: given, on the
  // panel, or waiting in the board's key ring.
  if (args.size() == 2 && args[1] == "pending") {
    uint64_t maps[kBoardKeySlots];
    StateDesc* sd = DVR_GetStateDesc();
    // Without a state or its board record there is no ring to look into, and it counts as empty.
    const int ring = sd && sd->board_rec ? DVR_PeekBoardKeys(sd, maps, kBoardKeySlots) : 0;
    reply->push_back("pending " + std::to_string(SIM_FpgaPressesPending() + ring));
    return 0;
  }
  Key k;
  if (args.size() < 2 || !key_by_name(args[1], &k)) {
    // One printable character stands for its own keyboard code.
    if (args.size() < 2 || args[1].size() != 1 || !isgraph(static_cast<unsigned char>(args[1][0]))) return -2;
    k = Key{false, 0, 0, static_cast<unsigned char>(args[1][0])};
  }
  const std::string verb = args.size() > 2 ? args[2] : "";
  long ms = 0;
  if (args.size() == 2) {
    if (k.panel) {
      // A panel key must stay down for several scans to be seen; a keyboard code acts at once, so
      // its down and up follow directly.
      SIM_FpgaKeyPress(k.reg, k.bit, kPressScans);
    } else {
      key_down(k);
      key_up(k);
    }
  } else if (args.size() == 3 && verb == "down") {
    key_down(k);
  } else if (args.size() == 3 && verb == "up") {
    key_up(k);
  } else if (args.size() == 4 && verb == "hold" && SIM_ParseNumber(args[3], 0, kMaxHoldMs, &ms)) {
    if (!hold_for(k, ms)) {
      reply->push_back("ERR busy: too many holds");
      return -1;
    }
  } else {
    reply->push_back("ERR usage: key <name> [down|up|hold <ms>]");
    return -1;
  }
  reply->push_back((verb.empty() ? std::string("press") : verb) + " " + args[1]);
  return 0;
}
