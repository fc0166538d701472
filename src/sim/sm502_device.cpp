/*
 * Answers control requests for a simulated display controller by storing what each one sets, so a
 * test or the console can look at the result afterwards. A request enters at dev_ioctl, which
 * takes the lock and hands it to serve_locked; the registers and monitor state it changes are read
 * back through the two getters. The console command combines a snapshot of that state with the
 * CH7026 table recognised in the encoder's recorded writes. SIM_RegisterSm502 has to run before
 * the device or the command can be reached.
 */
#include "sim/sm502_device.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "board/ch7026_tables.h"
#include "board/sm502_requests.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "sim/i2c_chips.h"

namespace {

struct Sm502 {
  std::mutex mu;
  std::map<uint32_t, uint32_t> regs;
  SimSm502State state;
};

Sm502& sm() {
  static Sm502* s = new Sm502;  // never destroyed: the hal may call in at exit
  return *s;
}

int32_t word(void* arg) { return static_cast<int32_t>(*static_cast<sbe32*>(arg)); }

// Accepts 0 to 5 and gives null for anything else, which callers turn into EINVAL. The pointer
// leads into the shared state, so it may be used only while the lock is held.
SimSm502Monitor* monitor_locked(Sm502& s, int32_t m) {
  return m >= 0 && m < kSimSm502Monitors ? &s.state.mon[m] : nullptr;
}

int serve_locked(Sm502& s, uint32_t request, void* arg) {
  switch (request) {
    case kSM_IOCTL_READ: {
      auto* rq = static_cast<tSmReg*>(arg);
      // Indexing the map creates a missing register with value 0, so a register never written
      // reads as 0.
      rq->value = s.regs[rq->reg];
      return 0;
    }
    case kSM_IOCTL_WRITE: {
      auto* rq = static_cast<tSmReg*>(arg);
      s.regs[rq->reg] = rq->value;
      return 0;
    }
    // Requests 4 to 11 carry one coordinate each and name no monitor: the number itself selects
    // it, so only monitors 0 and 1 can be positioned this way.
    case Sm502Ioc(4): s.state.mon[0].x = word(arg); return 0;
    case Sm502Ioc(5): s.state.mon[0].y = word(arg); return 0;
    case Sm502Ioc(6): s.state.mon[1].x = word(arg); return 0;
    case Sm502Ioc(7): s.state.mon[1].y = word(arg); return 0;
    case Sm502Ioc(8): s.state.mon[0].x2 = word(arg); return 0;
    case Sm502Ioc(9): s.state.mon[0].y2 = word(arg); return 0;
    case Sm502Ioc(10): s.state.mon[1].x2 = word(arg); return 0;
    case Sm502Ioc(11): s.state.mon[1].y2 = word(arg); return 0;
    case kSM_IOCTL_BAR_ON:
    case kSM_IOCTL_BAR_OFF: {
      SimSm502Monitor* m = monitor_locked(s, word(arg));
      if (!m) return -EINVAL;
      m->colour_bar = request == kSM_IOCTL_BAR_ON;
      return 0;
    }
    case kSM_IOCTL_RES: {
      auto* rq = static_cast<tSmRes*>(arg);
      SimSm502Monitor* m = monitor_locked(s, static_cast<int32_t>(uint32_t(rq->mon)));
      if (!m) return -EINVAL;
      m->width = static_cast<int>(uint32_t(rq->width));
      m->height = static_cast<int>(uint32_t(rq->height));
      return 0;
    }
    case kSM_IOCTL_FREQ0: s.state.mon[0].freq = word(arg); return 0;
    case kSM_IOCTL_FREQ1: s.state.mon[1].freq = word(arg); return 0;
    case kSM_IOCTL_HIRES: s.state.high_res = word(arg); return 0;
    case kSM_IOCTL_GUI: s.state.gui_mode = word(arg); return 0;
    case kSM_IOCTL_21: {
      const auto* b = static_cast<const uint8_t*>(arg);
      // The fourth byte selects the monitor and the first three are kept; a value above 5 changes
      // nothing.
      SimSm502Monitor* m = monitor_locked(s, b[3]);
      if (!m) return -EINVAL;
      for (int i = 0; i < 3; ++i) m->req21[i] = b[i];
      return 0;
    }
    default:
      return -ENOTTY;
  }
}

// A null argument is refused here because serve_locked dereferences it unchecked. Only requests
// that return 0 are counted, so a refused monitor or an unknown request leaves the counter alone.
int dev_ioctl(void*, unsigned long request, void* arg) {
  if (!arg) return -EFAULT;
  Sm502& s = sm();
  std::lock_guard<std::mutex> lk(s.mu);
  int rc = serve_locked(s, static_cast<uint32_t>(request), arg);
  if (rc == 0) s.state.requests++;
  return rc;
}

const HalDeviceOps kSm502Ops = {"sm502", nullptr, dev_ioctl, nullptr, nullptr, nullptr, nullptr};

// The name of the CH7026 table the encoder last took, found by its pairs.
std::string ch7026_table_name() {
  std::vector<SimChipWrite> prog = SIM_Ch7026Programme();
  std::string name = "none";
  for (const tCh7026Table& t : ch7026::kTables) {
    if (t.count < 2) continue;  // the VGA head pair alone tells nothing
    // The bound keeps the whole table inside the programme: with 5 writes and a table of 3 pairs,
    // the start positions tried are 0, 1 and 2. A table longer than the programme is never
    // compared.
    for (size_t at = 0; at + t.count <= prog.size(); ++at) {
      bool same = true;
      for (size_t i = 0; same && i < t.count; ++i)
        same = prog[at + i].reg == t.pairs[i].reg && prog[at + i].val == t.pairs[i].val;
      if (same) name = t.name;
    }
  }
  return name;
}

// Monitor 0 as a person sees it: which connector, the timing and the
// encoder's table.
int cmd_output(const std::vector<std::string>&, std::vector<std::string>* reply) {
  // Works on a copy, so the device lock is not held while the text is built.
  const SimSm502State st = SIM_Sm502Get();
  const std::string table = ch7026_table_name();
  const char* conn = table == "none" ? "none" : table.compare(0, 3, "VGA") == 0 ? "VGA" : "BNC";
  char line[96];
  snprintf(line, sizeof(line), "output %s", conn);
  reply->push_back(line);
  snprintf(line, sizeof(line), "resolution %dx%d", st.mon[0].width, st.mon[0].height);
  reply->push_back(line);
  snprintf(line, sizeof(line), "frequency %d Hz", st.mon[0].freq);
  reply->push_back(line);
  reply->push_back("ch7026 " + table);
  return 0;
}

}  // namespace

// The result is that of the device registration alone.
int SIM_RegisterSm502() {
  SIM_RegisterCommand("output", "main output (monitor 0): connector, timing, CH7026 table",
                      cmd_output);
  return HAL_RegisterDevice(kSm502Device, &kSm502Ops, nullptr);
}

void SIM_Sm502Reset() {
  Sm502& s = sm();
  std::lock_guard<std::mutex> lk(s.mu);
  s.regs.clear();
  s.state = SimSm502State{};
}

SimSm502State SIM_Sm502Get() {
  Sm502& s = sm();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.state;
}

// Looks the register up without creating it, unlike the driver's read request.
uint32_t SIM_Sm502Reg(uint32_t reg) {
  Sm502& s = sm();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.regs.find(reg);
  return it == s.regs.end() ? 0 : it->second;
}
