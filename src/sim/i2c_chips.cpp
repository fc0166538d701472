/*
 * Simulates the chips as a map from bus address to a register file, where having an entry is what
 * makes a chip answer. Bus transfers apply armed failures, the encoder's special registers and the
 * journal, while the console commands inspect and change the same state through the other
 * functions. All of it sits in one object under one mutex, and functions ending in _locked expect
 * that mutex to be held. No chip is fitted until SIM_I2CChipsReset or one of the fitting calls has
 * run.
 */
#include "sim/i2c_chips.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>

#include "sim/board.h"

const char* const kSimI2CChipsUsage =
    "i2c decoders none|tw2815|tw2864|tw2804 [MASK] | chip ADDR on|off|fail N | reg ADDR REG [VAL] | "
    "writes [ADDR] | monitor vga|bnc|both|none | meminit N|never | hdmi on|off";

namespace {

constexpr size_t kJournalMax = 65536;

struct Chip {
  // The braces zero the registers, so a newly fitted chip reads 0 everywhere until something is
  // stored.
  std::array<uint8_t, 256> regs{};
  // One count serves reads and writes alike, and each refused transfer uses up one.
  int fail_next = 0;
};

struct Chips {
  std::mutex mu;
  std::map<uint8_t, Chip> fitted;
  std::vector<SimChipWrite> journal;
  // Kept apart from the journal, so trimming or clearing that one does not lose the encoder's
  // sequence.
  std::vector<SimChipWrite> ch_programme;
  SimDecoders family = SimDecoders::kNone;
  bool vga = true, bnc = false;
  int mem_init_reads = 1;  // reads of 126 until bit 3 sets; -1 never
  int mem_init_left = -1;  // counting down after register 6 bit 1; -1 idle
};

Chips& chips() {
  static Chips* c = new Chips;  // never destroyed: the hal may call in at exit
  return *c;
}

constexpr uint8_t kCh = 0xEC;

// Both families' addresses are emptied first, so a change of family leaves no old decoder behind.
// Refitting also drops the registers and armed failures of the decoders that were there.
void fit_decoders_locked(Chips& c, SimDecoders f, unsigned mask) {
  for (uint8_t a : {0x50, 0x52, 0x54, 0x56, 2, 4, 6, 8}) c.fitted.erase(a);
  c.family = f;
  if (f == SimDecoders::kNone) return;
  const bool low = f == SimDecoders::kTw2804;
  for (int i = 0; i < 4; ++i) {
    // Bit i of the mask stands for chip i. Mask 5 fits 0x50 and 0x54, or 2 and 6 for the TW2804.
    if (!(mask & (1u << i))) continue;
    Chip& chip = c.fitted[static_cast<uint8_t>(low ? 2 + 2 * i : 0x50 + 2 * i)];
    chip.regs[0xFF] = f == SimDecoders::kTw2815 ? 0x00 : 0x68;  // the chip's id
  }
}

// VGA decides when both monitors are attached, so that case also reads 0x15.
uint8_t ch_status_locked(const Chips& c) { return c.vga ? 0x15 : c.bnc ? 0x05 : 0x00; }

// The whole word must be a number within the limits, otherwise the output keeps its old value.
// Base 0 accepts an address as 0x50 or as 80.
bool parse_num(const std::string& s, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = strtol(s.c_str(), &end, 0);
  if (s.empty() || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int SIM_I2CChipRead(uint8_t addr, uint32_t reg, uint8_t* val) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  auto it = c.fitted.find(addr);
  if (it == c.fitted.end()) return -ENXIO;
  // Checked before the armed failure, so a register out of range does not use one up.
  if (reg > 0xFF) return -EINVAL;
  Chip& chip = it->second;
  if (chip.fail_next > 0) {
    --chip.fail_next;
    return -EIO;
  }
  // Worked out at the time of the read, so a monitor change shows at once and a value written to
  // 127 is never read back.
  if (addr == kCh && reg == 127) chip.regs[127] = ch_status_locked(c);
  // The count drops before the value is fetched, so the read that reaches 0 already sees bit 3.
  // With a setting of 3, the first two reads show it clear and the third shows it set. A count of
  // -1 fails the first test and never moves.
  if (addr == kCh && reg == 126 && c.mem_init_left > 0 && --c.mem_init_left == 0)
    chip.regs[126] |= 0x08;
  *val = chip.regs[reg];
  return 0;
}

int SIM_I2CChipWrite(uint8_t addr, uint32_t reg, uint8_t val) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  auto it = c.fitted.find(addr);
  if (it == c.fitted.end()) return -ENXIO;
  if (reg > 0xFF) return -EINVAL;
  Chip& chip = it->second;
  if (chip.fail_next > 0) {
    --chip.fail_next;
    return -EIO;
  }
  // Only transfers that get this far are stored and logged; refused ones leave no trace in the
  // journal.
  chip.regs[reg] = val;
  // At 65536 entries the oldest 32768 go at once, so the costly shift of the vector is rare.
  if (c.journal.size() >= kJournalMax) c.journal.erase(c.journal.begin(), c.journal.begin() + kJournalMax / 2);
  c.journal.push_back({addr, static_cast<uint8_t>(reg), val});
  if (addr == kCh) {
    // Clearing comes before the push, so the programme begins with the reset write itself.
    if (reg == 2 && val == 1) c.ch_programme.clear();
    c.ch_programme.push_back({addr, static_cast<uint8_t>(reg), val});
    if (reg == 6 && (val & 0x02)) {
      // The bit may still be set from an earlier run and would make the new one look finished.
      chip.regs[126] &= ~0x08;
      c.mem_init_left = c.mem_init_reads;
      // A count of 0 would never fire in the read path, which needs more than 0, so the bit is set
      // here.
      if (c.mem_init_reads == 0) chip.regs[126] |= 0x08;
    }
  }
  return 0;
}

void SIM_I2CChipsReset() {
  Chips& c = chips();
  // The settings are fetched before the mutex is taken, so it is not held during calls into other
  // code.
  const std::string dec = SIM_Setting("i2c.decoders", "none");
  const long mask = SIM_SettingInt("i2c.decoder_chips", 1);
  const std::string mon = SIM_Setting("i2c.monitor", "vga");
  const bool hdmi = SIM_SettingInt("i2c.hdmi", 0) != 0;
  std::lock_guard<std::mutex> lk(c.mu);
  c.fitted.clear();
  c.journal.clear();
  c.ch_programme.clear();
  // An unknown decoder name counts as none.
  fit_decoders_locked(c, dec == "tw2815"   ? SimDecoders::kTw2815
                         : dec == "tw2864" ? SimDecoders::kTw2864
                         : dec == "tw2804" ? SimDecoders::kTw2804
                                           : SimDecoders::kNone,
                      static_cast<unsigned>(mask));
  // Naming a key in the map creates its entry, which is all that fitting takes. The map was just
  // emptied, so these chips start with zeroed registers.
  c.fitted[kCh];
  c.fitted[0x70];
  c.fitted[0x34];
  c.fitted[0xD0];
  if (hdmi) c.fitted[0x98];
  c.vga = mon == "vga" || mon == "both";
  c.bnc = mon == "bnc" || mon == "both";
  c.mem_init_reads = 1;
  c.mem_init_left = -1;
}

void SIM_I2CSetDecoders(SimDecoders family, unsigned chip_mask) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  fit_decoders_locked(c, family, chip_mask);
}

void SIM_I2CChipFitted(uint8_t addr, bool fitted) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  // Fitting a chip that is already there keeps its registers. Removing it discards them together
  // with any armed failures.
  if (fitted)
    c.fitted[addr];
  else
    c.fitted.erase(addr);
}

void SIM_I2CChipFailNext(uint8_t addr, int n) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  auto it = c.fitted.find(addr);
  // The new count replaces the old one, and 0 or less cancels it. With no chip at the address the
  // call does nothing.
  if (it != c.fitted.end()) it->second.fail_next = n > 0 ? n : 0;
}

int SIM_I2CChipReg(uint8_t addr, uint8_t reg) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  auto it = c.fitted.find(addr);
  if (it == c.fitted.end()) return -1;
  // Looks without side effects: no armed failure is used up, and reading 126 here does not advance
  // the memory initialisation.
  return addr == kCh && reg == 127 ? ch_status_locked(c) : it->second.regs[reg];
}

int SIM_I2CChipSetReg(uint8_t addr, uint8_t reg, uint8_t val) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  auto it = c.fitted.find(addr);
  if (it == c.fitted.end()) return -1;
  // Goes round the write path, so setting register 6 of the encoder here does not start its
  // initialisation.
  it->second.regs[reg] = val;
  return 0;
}

std::vector<SimChipWrite> SIM_I2CChipJournal(int addr) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  std::vector<SimChipWrite> out;
  for (const SimChipWrite& w : c.journal)
    if (addr < 0 || w.addr == addr) out.push_back(w);
  return out;
}

// The encoder's programme is a separate list and stays.
void SIM_I2CChipClearJournal() {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  c.journal.clear();
}

void SIM_Ch7026Attach(bool vga, bool bnc) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  c.vga = vga;
  c.bnc = bnc;
}

void SIM_Ch7026MemInitReads(int n) {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  // Takes effect at the next write that arms the initialisation; a countdown already running keeps
  // its length.
  c.mem_init_reads = n;
}

std::vector<SimChipWrite> SIM_Ch7026Programme() {
  Chips& c = chips();
  std::lock_guard<std::mutex> lk(c.mu);
  return c.ch_programme;
}

// Takes no lock itself, because the functions it calls lock the mutex and it is not recursive.
bool SIM_I2CChipsCommand(const std::vector<std::string>& args, std::vector<std::string>* reply,
                         int* rc) {
  const std::string sub = args.size() > 1 ? args[1] : "";
  const size_t n = args.size();
  long a = 0, b = 0, v = 0;
  *rc = 0;
  if (sub == "decoders" && (n == 3 || n == 4)) {
    const std::string& f = args[2];
    SimDecoders fam = f == "tw2815"   ? SimDecoders::kTw2815
                      : f == "tw2864" ? SimDecoders::kTw2864
                      : f == "tw2804" ? SimDecoders::kTw2804
                                      : SimDecoders::kNone;
    // Four bits, one for each decoder position.
    if ((fam == SimDecoders::kNone && f != "none") || (n == 4 && !parse_num(args[3], 0, 15, &a)))
      return false;
    // Without a mask just the first decoder is fitted.
    SIM_I2CSetDecoders(fam, n == 4 ? static_cast<unsigned>(a) : 1u);
  } else if (sub == "chip" && n >= 4 && parse_num(args[2], 0, 255, &a)) {
    if (args[3] == "on" && n == 4) {
      SIM_I2CChipFitted(static_cast<uint8_t>(a), true);
    } else if (args[3] == "off" && n == 4) {
      SIM_I2CChipFitted(static_cast<uint8_t>(a), false);
    } else if (args[3] == "fail" && n == 5 && parse_num(args[4], 0, INT_MAX, &b)) {
      SIM_I2CChipFailNext(static_cast<uint8_t>(a), static_cast<int>(b));
    } else {
      return false;
    }
  } else if (sub == "reg" && n == 4 && parse_num(args[2], 0, 255, &a) &&
             parse_num(args[3], 0, 255, &b)) {
    int v = SIM_I2CChipReg(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
    char line[32];
    if (v < 0)
      snprintf(line, sizeof(line), "absent");
    else
      snprintf(line, sizeof(line), "0x%02X", v);
    reply->push_back(line);
  } else if (sub == "reg" && n == 5 && parse_num(args[2], 0, 255, &a) && parse_num(args[3], 0, 255, &b) &&
             parse_num(args[4], 0, 255, &v)) {
    // The command was understood but could not be done, so the failure goes into rc while the
    // function still returns true.
    if (SIM_I2CChipSetReg(static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(v)) != 0) {
      reply->push_back("absent");
      *rc = 1;
    }
  } else if (sub == "writes" && (n == 2 || (n == 3 && parse_num(args[2], 0, 255, &a)))) {
    for (const SimChipWrite& w : SIM_I2CChipJournal(n == 3 ? static_cast<int>(a) : -1)) {
      char line[32];
      snprintf(line, sizeof(line), "0x%02X 0x%02X 0x%02X", w.addr, w.reg, w.val);
      reply->push_back(line);
    }
  } else if (sub == "monitor" && n == 3 &&
             (args[2] == "vga" || args[2] == "bnc" || args[2] == "both" || args[2] == "none")) {
    SIM_Ch7026Attach(args[2] == "vga" || args[2] == "both", args[2] == "bnc" || args[2] == "both");
  } else if (sub == "meminit" && n == 3) {
    if (args[2] == "never")
      SIM_Ch7026MemInitReads(-1);
    else if (parse_num(args[2], 0, INT_MAX, &a))
      SIM_Ch7026MemInitReads(static_cast<int>(a));
    else
      return false;
  } else if (sub == "hdmi" && n == 3 && (args[2] == "on" || args[2] == "off")) {
    // A short form of fitting or removing the chip at 0x98.
    SIM_I2CChipFitted(0x98, args[2] == "on");
  } else {
    return false;
  }
  return true;
}
