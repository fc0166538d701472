// Console commands that show what the board event thread handed upward:
// the key maps waiting in the key ring (and one queued by hand) and the
// last status snapshot.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/board_event.h"
#include "board/board_rec.h"
#include "common/state/state_desc.h"
#include "sim/board.h"
#include "sim/fpga_console.h"
#include "ui/keymap.h"

namespace {

// keymap: the maps waiting, oldest first, one a line as "w0:w1" and the keys
// DVR_PrintKeymap names. keymap <w0> <w1>: queues one raw map.
int cmd_keymap(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  StateDesc* sd = DVR_GetStateDesc();
  if (args.size() == 3) {
    uint32_t w[2];
    for (int i = 0; i < 2; ++i) {
      const std::string& a = args[1 + i];
      char* end = nullptr;
      errno = 0;
      const unsigned long long v = strtoull(a.c_str(), &end, 0);
      if (a.empty() || a[0] == '-' || *end || errno || v > 0xFFFFFFFFull) {
        reply->push_back("ERR not a 32-bit word: " + a);
        return -1;
      }
      w[i] = static_cast<uint32_t>(v);
    }
    if (DVR_PutKeymap(sd, Keymap{w[0], w[1]}) != 0) {
      reply->push_back("ERR dropped: the key ring is full or absent");
      return -1;
    }
    reply->push_back("queued");
    return 0;
  }
  if (args.size() != 1) {
    reply->push_back("ERR usage: keymap [<w0> <w1>]");
    return -1;
  }
  uint64_t maps[kBoardKeySlots];
  const int n = DVR_PeekBoardKeys(sd, maps, kBoardKeySlots);
  reply->push_back("waiting " + std::to_string(n));
  for (int i = 0; i < n; ++i) {
    const Keymap k = KM_FromU64(maps[i]);
    char tag[24], line[512];
    snprintf(tag, sizeof(tag), "%08X:%08X", k.w0, k.w1);
    const int named = DVR_FormatKeymap(tag, k, line, sizeof(line));
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (named == 0) text += " Unknown Keymap";
    reply->push_back(text);
  }
  return 0;
}

// events: the last snapshot pushed, its masks and the channels' text words.
int cmd_events(const std::vector<std::string>&, std::vector<std::string>* reply) {
  tEvtState s;
  if (DVR_LastBoardSnapshot(&s) != 0) {
    reply->push_back("none");
    return 0;
  }
  char b[160];
  snprintf(b, sizeof(b), "alarm 0x%04X motion 0x%04X vloss 0x%X vloss_det 0x%04X speed 0x%04X blockout 0x%04X",
           s.alarm, s.motion, s.vloss, s.vloss_det, s.speed, s.blockout);
  reply->push_back(b);
  std::string text = "text";
  for (uint16_t w : s.exception) {
    snprintf(b, sizeof(b), " %04X", w);
    text += b;
  }
  reply->push_back(text);
  return 0;
}

}  // namespace

void SIM_RegisterBoardEventCommands() {
  SIM_RegisterCommand("keymap", "key maps waiting in the key ring: keymap | keymap <w0> <w1> queues one",
                      cmd_keymap);
  SIM_RegisterCommand("events", "last status snapshot the board event thread pushed", cmd_events);
}
