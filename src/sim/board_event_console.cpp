// Console commands that show what the board event thread handed upward:
// the key maps waiting in the key ring and the last status snapshot.
#include <cstdio>
#include <string>
#include <vector>

#include "board/board_event.h"
#include "board/board_rec.h"
#include "common/state/state_desc.h"
#include "sim/board.h"
#include "sim/fpga_console.h"

namespace {

// keymap: the maps waiting, oldest first, one a line in hex.
int cmd_keymap(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  if (args.size() != 1) {
    reply->push_back("ERR usage: keymap");
    return -1;
  }
  uint64_t maps[kBoardKeySlots];
  const int n = DVR_PeekBoardKeys(DVR_GetStateDesc(), maps, kBoardKeySlots);
  reply->push_back("waiting " + std::to_string(n));
  for (int i = 0; i < n; ++i) {
    char b[24];
    snprintf(b, sizeof(b), "%016llX", static_cast<unsigned long long>(maps[i]));
    reply->push_back(b);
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
  SIM_RegisterCommand("keymap", "key maps waiting in the key ring: keymap", cmd_keymap);
  SIM_RegisterCommand("events", "last status snapshot the board event thread pushed", cmd_events);
}
