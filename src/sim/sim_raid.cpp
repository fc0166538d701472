#include "sim/sim_raid.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "disk/jmb_consts.h"
#include "disk/jmb_transport.h"
#include "sim/board.h"

namespace {

struct Port {
  std::string dev;
  uint8_t type = 0;  // 1 single disk, 2 RAID member
};

using Volume = SimRaidVolume;

struct Controller {
  uint16_t id = 0;
  bool awake = false;
  int wake_next = 0;  // index into the wake order 2, 3, 0, 1
  Port ports[5];
  Volume volumes[5] = {{0}, {0}, {0}, {0}, {0}};
  uint8_t events[10] = {};  // payload bytes 484-493
};

struct NodeFaults {
  int stale = 0, status = 0, silent = 0, sgfail = 0, writefail = 0, move = 0;
};

struct Node {
  int ctl = -1;
  bool has_reply = false;
  uint8_t reply[512] = {};
};

struct State {
  std::mutex mu;
  std::vector<std::unique_ptr<Controller>> ctls;
  std::map<std::string, Node> nodes;
  std::map<std::string, NodeFaults> faults;
  std::map<std::string, std::vector<uint32_t>> writes;
  bool registered = false;
};

State& st() {
  static State* s = new State;
  return *s;
}

constexpr int kWakeOrder[4] = {2, 3, 0, 1};

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void ata_copy(uint8_t* dst, const std::string& s, size_t n) {
  std::string t = s;
  t.resize(n, ' ');
  for (size_t i = 0; i + 1 < n; i += 2) {
    dst[i] = static_cast<uint8_t>(t[i + 1]);
    dst[i + 1] = static_cast<uint8_t>(t[i]);
  }
}

uint32_t checksum(const uint8_t* s) {
  if (gJmbCrcTable[1] == 0) JMB_BuildCrcTable();
  return JMB_SectorChecksum(s, 127);
}

int mailbox_of(const std::string& dev, const SimSectorReader& disk, int move) {
  uint8_t s[3][512];
  if (disk(0, s[0]) != 0) return -1;
  bool r1 = disk(1, s[1]) == 0, r2 = disk(2, s[2]) == 0;
  (void)dev;
  return JMB_PickMailboxLba(s[0], r1 ? s[1] : nullptr, r2 ? s[2] : nullptr) + move;
}

int wake_step_of(const uint8_t* s) {
  if (get32(s) != jmb::kWakeSignature) return -1;
  int step = -1;
  for (int i = 0; i < 4; ++i)
    if (get32(s + 4) == jmb::kWakeStep[i]) step = i;
  if (step < 0 || JMB_SumAlternateWords(s) != 0 || get32(s + 508) != checksum(s)) return -1;
  return step;
}

// The reply to one command: its payload from sector byte 12 (or 16).
uint8_t run_command(Controller& c, const uint8_t* cmd, uint8_t* r) {
  uint8_t cls = cmd[9], code = cmd[10];
  uint8_t* p12 = r + 12;
  uint8_t* p16 = r + 16;
  switch (cls << 8 | code) {
    case 0x101:
      p12[0] = 1;
      put16(p12 + 2, 0x0101);
      memcpy(p12 + 20, "JMB393", 6);
      memcpy(p12 + 52, "JMicron", 7);
      memcpy(p12 + 484, c.events, sizeof(c.events));
      put16(p12 + 494, c.id);
      return 0;
    case 0x102:
      c.id = static_cast<uint16_t>(cmd[12] | cmd[13] << 8);
      return 0;
    case 0x103:
      for (int i = 0; i < 10; ++i) c.events[i] &= static_cast<uint8_t>(~cmd[16 + i]);
      return 0;
    case 0x201:
      for (int i = 0; i < 5; ++i) {
        uint8_t* s = p16 + 80 * i;
        const Port& pt = c.ports[i];
        if (pt.dev.empty()) continue;
        ata_copy(s, "STANDIN " + pt.dev, 40);
        ata_copy(s + 40, "SN-" + pt.dev, 20);
        put32(s + 60, 1000);
        s[72] = pt.type;
        s[74] = 2;
        s[76] = 1;
      }
      return 0;
    case 0x202: {
      int port = cmd[12];
      if (port > 4) return 1;
      ata_copy(p12 + 68, "1.00", 8);
      return 0;
    }
    case 0x302: {
      int v = cmd[12];
      if (v > 4) return 1;
      const Volume& vol = c.volumes[v];
      p12[68] = vol.state;
      p12[70] = vol.status;
      p12[84] = vol.level;
      p12[85] = vol.members;
      put32(p12 + 64, vol.capacity);
      put16(p12 + 90, vol.flags);
      put32(p12 + 96, vol.rebuild);
      return 0;
    }
  }
  return 0x80;  // unknown command
}

}  // namespace

int SIM_RaidAdd(const std::vector<std::string>& nodes, uint16_t id) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  auto c = std::make_unique<Controller>();
  c->id = id;
  int idx = static_cast<int>(s.ctls.size());
  for (size_t i = 0; i < nodes.size() && i < 5; ++i) {
    c->ports[i].dev = nodes[i];
    c->ports[i].type = 1;
    s.nodes[nodes[i]].ctl = idx;
  }
  s.ctls.push_back(std::move(c));
  return idx;
}

int SIM_RaidLoad() {
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    std::string nodes = SIM_Setting("raid." + std::to_string(i) + ".nodes");
    if (nodes.empty()) continue;
    std::vector<std::string> v;
    size_t at = 0;
    while (at < nodes.size()) {
      size_t e = nodes.find(' ', at);
      if (e == std::string::npos) e = nodes.size();
      if (e > at) v.push_back(nodes.substr(at, e - at));
      at = e + 1;
    }
    SIM_RaidAdd(v, static_cast<uint16_t>(SIM_SettingInt("raid." + std::to_string(i) + ".id", 0)));
    ++n;
  }
  return n;
}

void SIM_RaidClear() {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  s.ctls.clear();
  s.nodes.clear();
  s.faults.clear();
  s.writes.clear();
}

int SIM_RaidFault(const std::string& dev, const std::string& fault, int n) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  NodeFaults& f = s.faults[dev];
  if (fault == "stale") f.stale = n;
  else if (fault == "status") f.status = n;
  else if (fault == "silent") f.silent = n;
  else if (fault == "sgfail") f.sgfail = n;
  else if (fault == "writefail") f.writefail = n;
  else if (fault == "move") f.move = n;
  else return -1;
  return 0;
}

uint16_t SIM_RaidId(int ctl) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  return ctl >= 0 && ctl < static_cast<int>(s.ctls.size()) ? s.ctls[ctl]->id : 0;
}

void SIM_RaidRaiseEvent(int ctl, int which, uint8_t bits) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  if (ctl >= 0 && ctl < static_cast<int>(s.ctls.size()) && which >= 0 && which < 10) s.ctls[ctl]->events[which] |= bits;
}

void SIM_RaidSetVolume(int ctl, int volume, const SimRaidVolume& v) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  if (ctl >= 0 && ctl < static_cast<int>(s.ctls.size()) && volume >= 0 && volume < 5) s.ctls[ctl]->volumes[volume] = v;
}

std::vector<uint32_t> SIM_RaidWrites(const std::string& dev) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.writes.find(dev);
  return it == s.writes.end() ? std::vector<uint32_t>() : it->second;
}

bool SIM_RaidFailSg(const std::string& dev) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.faults.find(dev);
  if (it == s.faults.end() || it->second.sgfail <= 0) return false;
  --it->second.sgfail;
  return true;
}

int SIM_RaidSectorWrite(const std::string& dev, uint32_t lba, const uint8_t* data, const SimSectorReader& disk) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  s.writes[dev].push_back(lba);
  NodeFaults& f = s.faults[dev];
  if (f.writefail > 0 && --f.writefail == 0) return -EIO;
  auto it = s.nodes.find(dev);
  if (it == s.nodes.end() || it->second.ctl < 0) return 0;
  Node& node = it->second;
  if (static_cast<int>(lba) != mailbox_of(dev, disk, f.move)) return 0;
  Controller& c = *s.ctls[node.ctl];
  node.has_reply = false;
  int step = wake_step_of(data);
  if (step >= 0) {
    if (step == kWakeOrder[c.wake_next]) {
      if (++c.wake_next == 4) {
        c.awake = true;
        c.wake_next = 0;
      }
    } else {
      c.wake_next = step == kWakeOrder[0] ? 1 : 0;
    }
    return 1;
  }
  uint8_t plain[512];
  JMB_WhitenSector(data, plain, sizeof(plain));
  if (!c.awake || get32(plain) != jmb::kCmdSignature || get32(plain + 508) != checksum(plain) || plain[11] != 0xFF)
    return 0;
  uint8_t r[512] = {};
  uint32_t seq = get32(plain + 4);
  r[9] = plain[9];
  r[10] = plain[10];
  r[11] = run_command(c, plain, r);
  if (f.stale > 0) {
    --f.stale;
    seq -= 1;
  }
  if (f.status > 0) {
    --f.status;
    r[11] = 0x01;
  }
  put32(r, jmb::kCmdSignature);
  put32(r + 4, seq);
  put32(r + 508, checksum(r));
  if (f.silent > 0) {
    --f.silent;
    return 1;
  }
  JMB_WhitenSector(r, node.reply, sizeof(node.reply));
  node.has_reply = true;
  return 1;
}

int SIM_RaidSectorRead(const std::string& dev, uint32_t lba, uint8_t* data, const SimSectorReader& disk) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.nodes.find(dev);
  if (it == s.nodes.end() || it->second.ctl < 0 || !it->second.has_reply) return 0;
  if (static_cast<int>(lba) != mailbox_of(dev, disk, s.faults[dev].move)) return 0;
  memcpy(data, it->second.reply, 512);
  return 1;
}

namespace {

// disk-raid add DEV... | DEV FAULT N | event CTL BYTE BITS | id CTL | writes DEV | clear
int cmd_raid(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  auto num = [](const std::string& t) { return static_cast<int>(strtol(t.c_str(), nullptr, 0)); };
  if (a.size() >= 3 && a[1] == "add") {
    reply->push_back("controller " + std::to_string(SIM_RaidAdd(std::vector<std::string>(a.begin() + 2, a.end()))));
    return 0;
  }
  if (a.size() == 2 && a[1] == "clear") {
    SIM_RaidClear();
    return 0;
  }
  if (a.size() == 3 && a[1] == "id") {
    reply->push_back(std::to_string(SIM_RaidId(num(a[2]))));
    return 0;
  }
  if (a.size() == 3 && a[1] == "writes") {
    for (uint32_t lba : SIM_RaidWrites(a[2])) reply->push_back(std::to_string(lba));
    return 0;
  }
  if (a.size() == 5 && a[1] == "event") {
    SIM_RaidRaiseEvent(num(a[2]), num(a[3]), static_cast<uint8_t>(num(a[4])));
    return 0;
  }
  if (a.size() == 4 && SIM_RaidFault(a[1], a[2], num(a[3])) == 0) return 0;
  reply->push_back("ERR usage: disk-raid add DEV... | DEV stale|status|silent|sgfail|writefail|move N | "
                   "event CTL BYTE BITS | id CTL | writes DEV | clear");
  return -1;
}

}  // namespace

void SIM_RaidRegister() {
  State& s = st();
  {
    std::lock_guard<std::mutex> lk(s.mu);
    if (s.registered) return;
    s.registered = true;
  }
  SIM_RegisterCommand("disk-raid", "RAID controller: add DEV..., faults, events, sector log", cmd_raid);
}
