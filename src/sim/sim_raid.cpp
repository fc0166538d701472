/*
 * Emulates RAID controllers that are driven through ordinary sector I/O on one of their disks.
 * SIM_RaidSectorWrite watches for writes to the disk's mailbox sector, follows the four-step
 * wake-up, then decodes and checks a command, lets run_command apply it and keeps the encoded
 * reply with the node. SIM_RaidSectorRead hands that reply out at the same sector. Tests add
 * controllers, set volumes, raise events and inject faults through the other functions or the
 * disk-raid command. One mutex guards the shared state; the internal helpers expect it to be held
 * and the public functions take it, so they must not be called with it locked.
 */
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
  uint32_t capacity = 1000;
  std::string pending_name;  // named by 2/4 for the next configuration
};

using Volume = SimRaidVolume;

// State 0 marks a free slot; member_of and configure treat only state 1 as a volume in use.
Volume no_volume() {
  Volume v;
  v.state = 0;
  return v;
}

constexpr size_t kFlashAreaSize = 64 * 1024;

// What one controller remembers between commands. The flash areas stay empty until a flash command
// first touches them, and the log gains an entry for each command run.
struct Controller {
  uint16_t id = 0;
  bool awake = false;
  int wake_next = 0;  // index into the wake order 2, 3, 0, 1
  Port ports[5];
  Volume volumes[5] = {no_volume(), no_volume(), no_volume(), no_volume(), no_volume()};
  uint8_t events[10] = {};  // payload bytes 484-493
  std::map<size_t, std::vector<uint8_t>> info;  // payload bytes set by tests
  SimRaidFlash flash;
  int busy = 0;  // status polls left in the current busy spell
  std::vector<uint8_t> areas[4];
  std::vector<SimRaidCmd> log;
};

// Faults of one disk. stale, status, silent and sgfail count down, one per use. writefail picks a
// single write: 3 lets two pass and fails the third. move shifts the mailbox sector and failcmd
// names a command; both hold until they are changed.
struct NodeFaults {
  int stale = 0, status = 0, silent = 0, sgfail = 0, writefail = 0, move = 0, failcmd = 0;
};

// One disk as the host sees it. ctl is an index into State::ctls, or -1 for a disk without a
// controller.
struct Node {
  int ctl = -1;
  bool has_reply = false;
  bool reply_read = true;
  uint32_t reply_lba = 0;  // a reply is read back where its command was written
  uint8_t reply[512] = {};
};

struct State {
  std::mutex mu;
  std::vector<std::unique_ptr<Controller>> ctls;
  std::map<std::string, Node> nodes;
  std::map<std::string, NodeFaults> faults;
  std::map<std::string, std::vector<uint32_t>> writes;
  bool registered = false;
  int lost_replies = 0;
};

State& st() {
  // Never destroyed, so a thread still doing sector I/O at exit doesn't meet a dead mutex.
  static State* s = new State;
  return *s;
}

constexpr int kWakeOrder[4] = {2, 3, 0, 1};

// Little-endian. The top byte is made unsigned before the shift, since a value of 0x80 or more
// would not fit a signed int.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// ATA strings are padded with spaces and have the two bytes of each word swapped: "1.00" in 8
// bytes is stored as ".100" and four spaces. Longer text is cut to n.
void ata_copy(uint8_t* dst, const std::string& s, size_t n) {
  std::string t = s;
  t.resize(n, ' ');
  for (size_t i = 0; i + 1 < n; i += 2) {
    dst[i] = static_cast<uint8_t>(t[i + 1]);
    dst[i + 1] = static_cast<uint8_t>(t[i]);
  }
}

uint32_t checksum(const uint8_t* s) {
  // Entry 1 of a built CRC table is not 0, so 0 means it has yet to be built. The sum covers 127
  // words, 508 bytes, and leaves out the last word, where it is stored.
  if (gJmbCrcTable[1] == 0) JMB_BuildCrcTable();
  return JMB_SectorChecksum(s, 127);
}

// The mailbox is worked out from the disk's first three sectors at each access, so it follows
// changes to them. Sector 0 must be readable, else -1; sectors 1 and 2 may fail and are then
// passed as null.
int mailbox_of(const std::string& dev, const SimSectorReader& disk, int move) {
  uint8_t s[3][512];
  if (disk(0, s[0]) != 0) return -1;
  bool r1 = disk(1, s[1]) == 0, r2 = disk(2, s[2]) == 0;
  (void)dev;
  return JMB_PickMailboxLba(s[0], r1 ? s[1] : nullptr, r2 ? s[2] : nullptr) + move;
}

// The wake-up step a sector carries, 0 to 3, or -1. Signature, step word, alternate-word sum and
// checksum must all hold, so ordinary data isn't taken for a step.
int wake_step_of(const uint8_t* s) {
  if (get32(s) != jmb::kWakeSignature) return -1;
  int step = -1;
  for (int i = 0; i < 4; ++i)
    if (get32(s + 4) == jmb::kWakeStep[i]) step = i;
  if (step < 0 || JMB_SumAlternateWords(s) != 0 || get32(s + 508) != checksum(s)) return -1;
  return step;
}

// Values follow from port and record number, so a test can tell where a byte came from. Port 2,
// record 4 gives id 5, flags 0x37, current 96, worst 86 and raw bytes 4 and 2.
uint8_t smart_byte(int port, int i, int field) {
  switch (field) {
    case 0: return static_cast<uint8_t>(i + 1);           // id
    case 1: return static_cast<uint8_t>(0x33 + i);        // flags, low byte
    case 3: return static_cast<uint8_t>(100 - i);         // current
    case 4: return static_cast<uint8_t>(90 - i);          // worst
    case 5: return static_cast<uint8_t>(i);               // raw, first byte
    case 6: return static_cast<uint8_t>(port);            // raw, second byte
    case 20: return static_cast<uint8_t>(10 + i);         // threshold
  }
  return 0;
}

// The 362 bytes of a S.M.A.R.T. READ DATA (thresholds = false) or READ
// THRESHOLDS sector as the disk on a port gives them: revision, 30 records.
std::vector<uint8_t> smart_table(int port, bool thresholds) {
  std::vector<uint8_t> t(362, 0);
  t[0] = 0x10;
  for (int i = 0; i < 30; ++i) {
    // Records of 12 bytes follow the 2-byte revision: the last, number 29, starts at 350 and ends
    // with the table at 362.
    uint8_t* e = t.data() + 2 + 12 * i;
    e[0] = smart_byte(port, i, 0);
    if (thresholds) {
      e[1] = smart_byte(port, i, 20);
    } else {
      for (int f = 1; f <= 6; ++f) e[f] = smart_byte(port, i, f);
    }
  }
  return t;
}

// The volume a port belongs to and its member number, or -1.
int member_of(const Controller& c, int port, int* member) {
  // The lowest matching volume wins. member may be null, and is left untouched when the port is in
  // no volume.
  for (int v = 0; v < 5; ++v) {
    const Volume& vol = c.volumes[v];
    if (vol.state != 1) continue;
    for (int m = 0; m < vol.members && m < 5; ++m)
      if (vol.port[m] == port) {
        if (member) *member = m;
        return v;
      }
  }
  return -1;
}

// Undoes the swap of ata_copy and cuts at the first zero byte; padding spaces are kept.
std::string unswap_name(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i + 1 < n; i += 2) {
    s += static_cast<char>(p[i + 1]);
    s += static_cast<char>(p[i]);
  }
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

std::string volume_serial(int v) { return "VOL-SN-" + std::to_string(v); }

// A configuration: member entries from 0, volume entries from 320.
void configure(Controller& c, const uint8_t* d, bool delete_all) {
  if (delete_all)
    for (Volume& v : c.volumes) v = no_volume();
  // Twenty entries of 16 bytes fill bytes 0 to 319. These three codes drop the volume that holds
  // the port in byte 4; further entries for its other ports then find nothing. This pass comes
  // first so that the freed slots can be used by volumes of the same command.
  for (int e = 0; e < 20; ++e) {
    const uint8_t* m = d + 16 * e;
    uint8_t op = m[0];
    if (op == 0xD8 || op == 0x98 || op == 0x99) {
      int v = member_of(c, m[4], nullptr);
      if (v >= 0) c.volumes[v] = no_volume();
    }
  }
  for (int ord = 0; ord < 5; ++ord) {
    const uint8_t* ve = d + 320 + 32 * ord;
    if (ve[0] != 1) continue;
    // A new volume takes the lowest free slot, which need not be its entry's number: with slot 0
    // in use, entry 0 becomes volume 1.
    int slot = 0;
    while (slot < 5 && c.volumes[slot].state == 1) ++slot;
    if (slot == 5) return;
    Volume v;
    v.state = 1;
    v.status = 3;
    v.level = ve[1];
    v.capacity = get32(ve + 12);
    v.flags = ve[3] ? 1 : 0;
    // Members name their volume entry in byte 1, and their order here becomes the member order. At
    // most five are taken, the size of the port array.
    for (int e = 0; e < 20 && v.members < 5; ++e) {
      const uint8_t* m = d + 16 * e;
      if (m[1] != ord || !(m[0] == 0xF4 || m[0] == 0xB5 || m[0] == 0x04)) continue;
      v.port[v.members++] = m[4];
      v.member_size = get32(m + 12);
    }
    // An entry without members creates nothing. The name is the one that command 0x204 left on the
    // first member's port.
    if (v.members) {
      v.name = c.ports[v.port[0] % 5].pending_name;
      c.volumes[slot] = v;
    }
  }
  // A pending name counts for one configuration only, so a later volume on the same port doesn't
  // inherit it.
  for (Port& p : c.ports) p.pending_name.clear();
}

// b is the command and out the reply, both from sector byte 16. The 480 bytes are echoed first,
// then the status or the data read is written over the echo. An untouched area reads as 0xFF.
void flash(Controller& c, const uint8_t* b, uint8_t* out) {
  memcpy(out, b, 480);
  int area = b[3] & 3;
  std::vector<uint8_t>& a = c.areas[area];
  if (a.empty()) a.assign(kFlashAreaSize, 0xFF);
  uint16_t len = static_cast<uint16_t>(b[10] | b[11] << 8);
  uint32_t off = get32(b + 12);
  switch (b[2]) {
    case 1:  // prepare
    case 0xC7:  // erase
      if (b[2] == 0xC7) a.assign(kFlashAreaSize, 0xFF);
      c.busy = c.flash.busy_polls;
      break;
    case 5:  // status
      // Answers before counting down: with busy_polls 2, two polls say busy and the third says
      // ready.
      out[16] = c.busy > 0 ? 1 : 0;
      if (c.busy > 0) --c.busy;
      break;
    case 2:  // program
      // Data starts at byte 16 of the 480, so one command carries at most 464 bytes, and writing
      // stops at the end of the area. The corrupt setting flips the lowest bit of the first byte
      // of each programmed block, which a read-back then shows.
      for (uint32_t i = 0; i < len && i < 464 && off + i < a.size(); ++i)
        a[off + i] = static_cast<uint8_t>(b[16 + i] ^ (c.flash.corrupt && i == 0 ? 1 : 0));
      c.busy = c.flash.busy_polls;
      break;
    case 3:  // read
      for (uint32_t i = 0; i < len && i < 464 && off + i < a.size(); ++i) out[16 + i] = a[off + i];
      break;
  }
}

// The reply to one command: its payload from sector byte 12 (or 16).
uint8_t run_command(Controller& c, const uint8_t* cmd, uint8_t* r) {
  uint8_t cls = cmd[9], code = cmd[10];
  uint8_t* p12 = r + 12;
  uint8_t* p16 = r + 16;
  c.log.push_back({cls, code, std::vector<uint8_t>(cmd, cmd + 512)});
  // Class and code make one number: class 2, code 1 is 0x201. The value returned becomes the
  // status in reply byte 11, with 0 for success.
  switch (cls << 8 | code) {
    case 0x101:
      p12[0] = 1;
      put16(p12 + 2, 0x0101);
      memcpy(p12 + 20, "JMB393", 6);
      memcpy(p12 + 52, "JMicron", 7);
      // Bytes set by tests replace the fixed text, but the events and the id are written
      // afterwards and win in their places. The bound of 500 is what remains of the sector after
      // byte 12.
      for (const auto& [at, bytes] : c.info)
        for (size_t i = 0; i < bytes.size() && at + i < 500; ++i) p12[at + i] = bytes[i];
      memcpy(p12 + 484, c.events, sizeof(c.events));
      put16(p12 + 494, c.id);
      return 0;
    case 0x102:
      c.id = static_cast<uint16_t>(cmd[12] | cmd[13] << 8);
      return 0;
    case 0x103:
      // A set bit in the mask clears that event and leaves the others: events 0x05 with mask 0x01
      // become 0x04.
      for (int i = 0; i < 10; ++i) c.events[i] &= static_cast<uint8_t>(~cmd[16 + i]);
      return 0;
    case 0x104:
      p12[0] = c.flash.areas;
      return 0;
    case 0x106:
      return 0;
    case 0x201:
      for (int i = 0; i < 5; ++i) {
        uint8_t* s = p16 + 80 * i;
        const Port& pt = c.ports[i];
        // An empty port leaves its 80-byte record zeroed, so the later ports keep their places.
        if (pt.dev.empty()) continue;
        ata_copy(s, "STANDIN " + pt.dev, 40);
        ata_copy(s + 40, "SN-" + pt.dev, 20);
        put32(s + 60, pt.capacity);
        int m = 0, v = member_of(c, i, &m);
        // Membership is looked up in the volumes, so a disk reports type 2 as soon as it belongs
        // to one, whatever its own type says.
        s[72] = v >= 0 ? 2 : pt.type;
        if (v >= 0) {
          s[65] = 1;  // an active member
          s[66] = static_cast<uint8_t>(v);
          s[67] = static_cast<uint8_t>(m);
        }
        s[74] = 2;
        s[76] = 1;
      }
      return 0;
    case 0x202: {
      int port = cmd[12];
      if (port > 4) return 1;
      ata_copy(p12 + 68, "1.00", 8);
      int v = member_of(c, port, nullptr);
      if (v >= 0) {
        ata_copy(p12 + 132, c.volumes[v].name, 40);
        ata_copy(p12 + 172, volume_serial(v), 20);
      }
      return 0;
    }
    case 0x203: {
      int port = cmd[12];
      if (port > 4 || c.ports[port].dev.empty()) return 1;
      // The request is echoed, and for features 0xD0 and 0xD1, the S.M.A.R.T. data and thresholds
      // reads, the table follows 16 bytes later. Other features get only the echo.
      memcpy(p16, cmd + 16, 480);
      uint8_t feature = cmd[16 + 2];
      if (feature == 0xD0 || feature == 0xD1) {
        std::vector<uint8_t> t = smart_table(port, feature == 0xD1);
        memcpy(p16 + 16, t.data(), t.size());
      }
      return 0;
    }
    case 0x204: {
      int port = cmd[12];
      if (port > 4) return 1;
      c.ports[port].pending_name = unswap_name(cmd + 16, 32);
      return 0;
    }
    case 0x206:
      memcpy(p16, cmd + 16, 64);
      return 0;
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
      // A free slot is answered with success and state 0, without name or serial; only a number
      // above 4 is refused.
      if (vol.state) {
        ata_copy(p12 + 4, vol.name, 40);
        ata_copy(p12 + 44, volume_serial(v), 20);
      }
      for (int m = 0; m < vol.members && m < 5; ++m) {
        uint8_t* e = p12 + 164 + 32 * m;
        e[0] = 1;
        e[4] = 1;
        e[7] = vol.port[m];
        put32(e + 12, vol.member_size);
      }
      return 0;
    }
    case 0x304:
      configure(c, cmd + 16, cmd[12] == 1);
      // The event bit shows that the command ran, which matters because SIM_RaidSectorWrite gives
      // 0x304 no reply.
      c.events[9] |= 0x40;
      return 0;
    case 0x306:
      return 0;
    case 0x401:
      flash(c, cmd + 16, p16);
      return 0;
  }
  return 0x80;  // unknown command
}

}  // namespace

// Returns the controller's index, valid until SIM_RaidClear. Nodes after the fifth are ignored,
// and a disk named again moves to the newest controller.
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

// Adds a controller for each of raid.0 to raid.3 whose node list isn't empty and returns how many.
// It doesn't lock here, since SIM_RaidAdd and SIM_RaidSetFlash take the mutex themselves.
int SIM_RaidLoad() {
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    std::string nodes = SIM_Setting("raid." + std::to_string(i) + ".nodes");
    if (nodes.empty()) continue;
    std::vector<std::string> v;
    size_t at = 0;
    // Splits at spaces and skips empty pieces, so doubled or trailing spaces add no node.
    while (at < nodes.size()) {
      size_t e = nodes.find(' ', at);
      if (e == std::string::npos) e = nodes.size();
      if (e > at) v.push_back(nodes.substr(at, e - at));
      at = e + 1;
    }
    std::string key = "raid." + std::to_string(i);
    int ctl = SIM_RaidAdd(v, static_cast<uint16_t>(SIM_SettingInt(key + ".id", 0)));
    SIM_RaidSetFlash(ctl, {static_cast<uint8_t>(SIM_SettingInt(key + ".flash_areas", 1)),
                           static_cast<int>(SIM_SettingInt(key + ".flash_busy", 1)), false});
    ++n;
  }
  return n;
}

// Indexes given out before are void after this. registered is kept, so the command isn't
// registered a second time.
void SIM_RaidClear() {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  s.ctls.clear();
  s.nodes.clear();
  s.faults.clear();
  s.writes.clear();
  s.lost_replies = 0;
}

// Sets one fault and leaves the disk's others as they are. cmd_raid relies on the -1 for an
// unknown name to show its usage text.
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
  else if (fault == "failcmd") f.failcmd = n;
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

namespace {

// Runs f with the mutex held and passes null for an index out of range, so f has to check. f must
// not call a function that locks. The result is returned by value and stays good after the unlock.
template <typename F>
auto with_ctl(int ctl, F f) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  Controller* c = ctl >= 0 && ctl < static_cast<int>(s.ctls.size()) ? s.ctls[ctl].get() : nullptr;
  return f(c);
}

}  // namespace

SimRaidVolume SIM_RaidVolume(int ctl, int volume) {
  return with_ctl(ctl, [&](Controller* c) { return c && volume >= 0 && volume < 5 ? c->volumes[volume] : no_volume(); });
}

void SIM_RaidSetCapacity(int ctl, int port, uint32_t capacity) {
  with_ctl(ctl, [&](Controller* c) {
    if (c && port >= 0 && port < 5) c->ports[port].capacity = capacity;
    return 0;
  });
}

void SIM_RaidSetInfo(int ctl, size_t at, const std::vector<uint8_t>& bytes) {
  with_ctl(ctl, [&](Controller* c) {
    if (c) c->info[at] = bytes;
    return 0;
  });
}

void SIM_RaidSetFlash(int ctl, const SimRaidFlash& f) {
  with_ctl(ctl, [&](Controller* c) {
    if (c) c->flash = f;
    return 0;
  });
}

std::vector<uint8_t> SIM_RaidFlashArea(int ctl, int area) {
  return with_ctl(ctl, [&](Controller* c) {
    return c && area >= 0 && area < 4 ? c->areas[area] : std::vector<uint8_t>();
  });
}

// The controller number is ignored and no lock is needed, because the tables depend on the port
// alone.
std::vector<uint8_t> SIM_RaidSmartData(int, int port) { return smart_table(port, false); }
std::vector<uint8_t> SIM_RaidSmartThresholds(int, int port) { return smart_table(port, true); }

std::vector<SimRaidCmd> SIM_RaidCommands(int ctl) {
  return with_ctl(ctl, [&](Controller* c) { return c ? c->log : std::vector<SimRaidCmd>(); });
}

int SIM_RaidLostReplies() {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.lost_replies;
}

std::vector<uint32_t> SIM_RaidWrites(const std::string& dev) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.writes.find(dev);
  return it == s.writes.end() ? std::vector<uint32_t>() : it->second;
}

// Uses up one injected failure per call: after sgfail 2, two calls give true and then false again.
bool SIM_RaidFailSg(const std::string& dev) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.faults.find(dev);
  if (it == s.faults.end() || it->second.sgfail <= 0) return false;
  --it->second.sgfail;
  return true;
}

// Gives 1 when the controller took the sector, 0 when the write doesn't concern it, and -EIO for
// an injected failure. The sector number is logged first, so SIM_RaidWrites lists failed and
// ordinary writes too.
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
  // A new mailbox write drops the earlier reply; if the host never read it, it counts as lost.
  if (node.has_reply && !node.reply_read) ++s.lost_replies;
  node.has_reply = false;
  int step = wake_step_of(data);
  if (step >= 0) {
    // Steps must come in the order 2, 3, 0, 1. A wrong step starts over, but a 2 already counts as
    // the first of a new try, so 2, 3, 2, 3, 0, 1 wakes the controller.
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
  // The same whitening function decodes commands and encodes replies. Anything that arrives before
  // the wake-up, or fails the signature, checksum or byte 11 test, is treated as ordinary data.
  JMB_WhitenSector(data, plain, sizeof(plain));
  if (!c.awake || get32(plain) != jmb::kCmdSignature || get32(plain + 508) != checksum(plain) || plain[11] != 0xFF)
    return 0;
  uint8_t r[512] = {};
  uint32_t seq = get32(plain + 4);
  r[9] = plain[9];
  r[10] = plain[10];
  r[11] = run_command(c, plain, r);
  // The faults from here on alter only the reply. The command has already run, so its effects stay
  // even when the host sees an old sequence number, an error or silence.
  if (f.stale > 0) {
    --f.stale;
    seq -= 1;
  }
  if (f.status > 0) {
    --f.status;
    r[11] = 0x01;
  }
  // Compared with class and code together: 0x302 fails each volume query until the fault is set to
  // another value.
  if (f.failcmd && f.failcmd == (plain[9] << 8 | plain[10])) r[11] = 0x01;
  put32(r, jmb::kCmdSignature);
  put32(r + 4, seq);
  // Computed after the status and sequence number are final and before whitening, as the host
  // checks the decoded sector.
  put32(r + 508, checksum(r));
  if (f.silent > 0) {
    --f.silent;
    return 1;
  }
  if ((plain[9] << 8 | plain[10]) == 0x304) return 1;  // never answered
  JMB_WhitenSector(r, node.reply, sizeof(node.reply));
  node.has_reply = true;
  node.reply_read = false;
  node.reply_lba = lba;
  return 1;
}

int SIM_RaidSectorRead(const std::string& dev, uint32_t lba, uint8_t* data, const SimSectorReader& disk) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.nodes.find(dev);
  // A reply is given only at the sector its command was written to, and below only while that is
  // still the mailbox; other reads return 0 and leave data untouched.
  if (it == s.nodes.end() || it->second.ctl < 0 || !it->second.has_reply || it->second.reply_lba != lba) return 0;
  if (static_cast<int>(lba) != mailbox_of(dev, disk, s.faults[dev].move)) return 0;
  memcpy(data, it->second.reply, 512);
  // The reply itself stays, so it can be read again until the next mailbox write.
  it->second.reply_read = true;
  return 1;
}

namespace {

// disk-raid add DEV... | DEV FAULT N | event CTL BYTE BITS | id CTL | writes DEV | clear
int cmd_raid(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  // Base 0 accepts decimal and hex, so 0x40 and 64 are the same; text that is no number gives 0.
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
  if (a.size() == 5 && a[1] == "capacity") {
    SIM_RaidSetCapacity(num(a[2]), num(a[3]), static_cast<uint32_t>(num(a[4])));
    return 0;
  }
  if (a.size() == 6 && a[1] == "flash") {
    SIM_RaidSetFlash(num(a[2]), {static_cast<uint8_t>(num(a[3])), num(a[4]), num(a[5]) != 0});
    return 0;
  }
  if (a.size() == 3 && a[1] == "volumes") {
    for (int v = 0; v < 5; ++v) {
      SimRaidVolume vol = SIM_RaidVolume(num(a[2]), v);
      if (vol.state != 1) continue;
      reply->push_back(std::to_string(v) + " level " + std::to_string(vol.level) + " members " +
                       std::to_string(vol.members) + " status " + std::to_string(vol.status) + " name " + vol.name);
    }
    return 0;
  }
  // Four words that matched no form above are taken as disk, fault and count, such as "disk-raid
  // sda stale 2". An unknown fault falls through to the usage text.
  if (a.size() == 4 && SIM_RaidFault(a[1], a[2], num(a[3])) == 0) return 0;
  reply->push_back("ERR usage: disk-raid add DEV... | DEV stale|status|silent|sgfail|writefail|move|failcmd N | "
                   "event CTL BYTE BITS | id CTL | writes DEV | capacity CTL PORT N | "
                   "flash CTL AREAS BUSY CORRUPT | volumes CTL | clear");
  return -1;
}

}  // namespace

void SIM_RaidRegister() {
  State& s = st();
  {
    std::lock_guard<std::mutex> lk(s.mu);
    // The flag is tested and set in one locked step, so two callers can't both register; the
    // registration itself runs after the unlock.
    if (s.registered) return;
    s.registered = true;
  }
  SIM_RegisterCommand("disk-raid", "RAID controller: add DEV..., faults, events, sector log", cmd_raid);
}
