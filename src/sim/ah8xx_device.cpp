/*
 * Answers for the AH8xx encoder and decoder device nodes behind the hal, and adds a console
 * command to watch and disturb them. Opening a node makes a small context that names the unit; a
 * request is then recorded in a shared trace, may be failed on purpose, and otherwise goes to the
 * engine, which acts on it. The last close of a unit tells the engine to stop it. Trace, fault id
 * and open counts share one mutex, which is let go before the engine is called.
 */
#include "sim/ah8xx_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board/board_ioc.h"
#include "common/byte_order.h"
#include "hal/hal.h"
#include "sim/ah8xx_engine.h"
#include "sim/board.h"

namespace {

struct Chips {
  std::mutex mu;
  std::vector<SimAhRequest> trace;
  uint32_t fail_ctrl = 0;
  // Indexed by decoder flag, then unit; the second size must cover kSimAhChips, the limit ah_open
  // checks against.
  int opens[2][4] = {};
};

Chips& chips() {
  static Chips* c = new Chips;  // never destroyed: the hal may call in at exit
  return *c;
}

struct Open {
  bool dec;
  int unit;
};

// The argument size is the 13-bit field at bits 16 to 28 of the request word: 0x80200000 gives 32.
size_t arg_size(uint32_t word) { return (word >> 16) & 0x1FFF; }

int ah_open(void*, const char* path, int, int, void** ctx) {
  const char* v = strstr(path, "ah844v");
  if (!v) return -ENODEV;
  // The matched text is six characters long, so the kind letter is at 6 and the number starts at
  // 7: "/dev/ah844vd2" is decoder 2.
  bool dec = v[6] == 'd';
  int n = atoi(v + 7);
  long count = SIM_SettingInt("ah8xx.chips", 0);
  // With chips fitted and no kind set, the kind is 4, so decoders open by default.
  long kind = SIM_SettingInt("ah8xx.kind", count > 0 ? 4 : 0);
  if (n < 0 || n >= count || n >= kSimAhChips || (dec && kind != 4)) return -ENODEV;
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  ++c.opens[dec][n];
  *ctx = new Open{dec, n};
  return 0;
}

int ah_ioctl(void* ctx, unsigned long request, void* arg) {
  Open* o = static_cast<Open*>(ctx);
  uint32_t word = static_cast<uint32_t>(request);
  size_t len = arg_size(word);
  // This request is taken as 28 bytes whatever size its word carries, so the caller must supply
  // that many.
  if (word == kAIDIOC_REC_START) len = 28;
  if (len && !arg) return -EFAULT;
  Chips& c = chips();
  {
    std::lock_guard<std::mutex> lk(c.mu);
    SimAhRequest r{o->dec, o->unit, word, {}};
    if (len) r.arg.assign(static_cast<uint8_t*>(arg), static_cast<uint8_t*>(arg) + len);
    c.trace.push_back(r);
    // The request is already in the trace when it fails here, and the engine does not see it.
    if (word == kAIDIOC_S_CTRL && c.fail_ctrl && rd_be32(static_cast<uint8_t*>(arg), 0) == c.fail_ctrl)
      return -EIO;
  }
  // Called without the mutex, since the engine may wait up to a second for a decoder slot and
  // would hold up the other devices.
  int rc = SIM_AhEngineRequest(o->dec, o->unit, word, static_cast<uint8_t*>(arg));
  // The engine's 1 means the request was only kept, which is success to the caller.
  return rc == 1 ? 0 : rc;
}

void ah_close(void* ctx) {
  Open* o = static_cast<Open*>(ctx);
  bool last;
  {
    Chips& c = chips();
    std::lock_guard<std::mutex> lk(c.mu);
    last = --c.opens[o->dec][o->unit] <= 0;
  }
  if (last) SIM_AhEngineClosed(o->dec, o->unit);
  delete o;
}

const HalDeviceOps kAhOps = {"ah8xx", ah_open, ah_ioctl, nullptr, nullptr, nullptr, ah_close};

int cmd_ah8xx(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  if (a.size() >= 2 && a[1] == "trace") {
    for (const SimAhRequest& r : SIM_Ah8xxTrace()) {
      char line[64];
      snprintf(line, sizeof(line), "%s%d 0x%08X ", r.dec ? "vd" : "ve", r.unit, r.word);
      std::string s = line;
      for (uint8_t b : r.arg) {
        snprintf(line, sizeof(line), "%02x", b);
        s += line;
      }
      reply->push_back(s);
    }
    return 0;
  }
  const long chips = std::clamp(SIM_SettingInt("ah8xx.chips", 0), 0L, static_cast<long>(kSimAhChips));
  if (a.size() == 2 && a[1] == "counters") {
    if (chips == 0) {
      reply->push_back("no AH8xx chips on this board");
      return 0;
    }
    for (const std::string& l : SIM_AhEngineCounters()) reply->push_back(l);
    if (reply->empty()) reply->push_back("no AH8xx chip has started");
    return 0;
  }
  long chip = 0, on = 0;
  if (a.size() == 4 && (a[1] == "hold" || a[1] == "freeze")) {
    // With no chips the range is 0 to -1, which no number fits, so the error branch also covers
    // that case.
    if (!SIM_ParseNumber(a[2], 0, chips - 1, &chip) || !SIM_ParseNumber(a[3], 0, 1, &on)) {
      reply->push_back(chips == 0 ? "ERR no AH8xx chips on this board"
                                  : "ERR usage: ah8xx " + a[1] + " <chip 0-" + std::to_string(chips - 1) + "> <0|1>");
      return -1;
    }
    if (a[1] == "hold") SIM_AhEngineHold(static_cast<int>(chip), on != 0);
    else SIM_AhEngineFreeze(static_cast<int>(chip), on != 0);
    return 0;
  }
  if (a.size() >= 3 && a[1] == "failctl") {
    SIM_Ah8xxFailCtrl(static_cast<uint32_t>(strtoul(a[2].c_str(), nullptr, 0)));
    return 0;
  }
  reply->push_back("ERR usage: ah8xx trace | counters | hold|freeze <chip> <0|1> | failctl <id>");
  return -1;
}

}  // namespace

int SIM_RegisterAh8xxChips() {
  SIM_RegisterCommand("ah8xx", "AH8xx chips: trace | counters | hold|freeze <chip> <0|1> | failctl <id>", cmd_ah8xx);
  // The patterns take any digit; ah_open turns down units that are not fitted. The second pattern
  // is registered even if the first one failed.
  int rc = HAL_RegisterDevice("/dev/ah844ve[0-9]", &kAhOps, nullptr);
  if (HAL_RegisterDevice("/dev/ah844vd[0-9]", &kAhOps, nullptr) != 0) rc = -1;
  return rc;
}

void SIM_Ah8xxReset() {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  c.trace.clear();
  // The open counts are left alone, because devices still open have yet to count down in ah_close.
  c.fail_ctrl = 0;
}

std::vector<SimAhRequest> SIM_Ah8xxTrace() {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  return c.trace;
}

void SIM_Ah8xxFailCtrl(uint32_t id) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  c.fail_ctrl = id;
}
