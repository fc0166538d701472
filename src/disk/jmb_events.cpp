/*
 * Notices changes on the RAID controllers and turns them into event records. JMB_DiskSetChanged
 * compares the candidate nodes with their last snapshot and confirms a difference by waking
 * controllers. JMB_PollEvents reads a controller's status payload, judges its indicator bytes and
 * acknowledges them; the kind it yields is what JMB_ReadEvents takes to compare a fresh controller
 * entry with the one in gJmbPrevBlock. These public calls hold the RAID mutex while they use the
 * snapshots, the saved volume parameters and the arming flag, all of which last between calls.
 */
#include "disk/jmb_events.h"

#include <fcntl.h>

#include <cstring>
#include <mutex>

#include "common/debug_print.h"
#include "disk/jmb_transport.h"
#include "hal/hal.h"

namespace {

uint8_t g_arming = 1;    // 1 until a poll saves the first non-zero byte 484
uint8_t g_saved484 = 0;

struct SavedParams {
  bool valid = false;
  uint16_t word102 = 0;
  uint8_t stripe = 0;
  uint32_t word124 = 0, word128 = 0;
};
// Last seen parameters by slot and volume; JMB_ReadEvents compares against them and then replaces
// them.
SavedParams g_params[4][5];

#pragma pack(push, 1)
struct NodeRecord {
  char path[128];
  char text[62];
  uint8_t present;
};
#pragma pack(pop)
static_assert(sizeof(NodeRecord) == 191);
NodeRecord g_nodes[kJmbCandidateCount];
bool g_set_changed = false;

// The high nibble of s counts whole units and the low nibble tenths: m 2, raw 50, s 0x15 gives 100
// + 500 / 10 = 150, that is 2 * 50 * 1.5.
uint32_t scaled(uint32_t m, uint32_t raw, uint8_t s) { return m * raw * (s >> 4) + m * (raw * (s & 15)) / 10; }

bool is_disk(uint8_t type) { return type == 1 || type == 2; }

// Two empty ports are not the same disk, so callers must still test the type before they call a
// mismatch an arrival or a departure.
bool same_disk(const tJmbPortRec& a, const tJmbPortRec& b) {
  return is_disk(a.type) && is_disk(b.type) && strcmp(a.model, b.model) == 0 && strcmp(a.serial, b.serial) == 0;
}

bool volume_exists(const tJmbVolumeRec& v) { return (v.state == 1 || v.state == 0x81) && v.members > 0; }

// The volume a port is listed as a member of by membership k (0 first, 1 second), or -1.
int listed(const tJmbCtrlEntry* e, int port, int k) {
  const tJmbPortRec& p = e->port[port];
  uint8_t state = k ? p.m2_state : p.m1_state, vol = k ? p.m2_volume : p.m1_volume;
  // The volume number is checked before it indexes the five volumes, so the order of these tests
  // matters.
  if (p.type != 2 || state == 0 || vol > 4 || !volume_exists(e->volume[vol])) return -1;
  return vol;
}

// Matches by name and serial, not by index, so another volume that took over the same index does
// not pass for the old one.
bool names_volume(const tJmbPortRec& p, int k, const tJmbVolumeRec& v) {
  return strcmp(k ? p.m2_name : p.m1_name, v.name) == 0 && strcmp(k ? p.m2_serial : p.m1_serial, v.serial) == 0;
}

// Opens a slot and reads its 1/1 payload: 1 answered at the stored mailbox,
// 2 answered after a fresh wake (the LBA stored anew), 0 not.
int reach(int slot, int* fd_out, uint32_t* lba, uint8_t* info) {
  int fd = JMB_OpenSlot(slot, lba);
  if (fd < 0) return 0;
  *fd_out = fd;
  // A repartitioned disk moved the mailbox: the old LBA is its data now.
  if (JMB_FindMailboxLba(fd) == static_cast<int>(*lba) && JMB_CmdGetControllerInfo(fd, *lba, gJmbSeq.load(), info))
    return 1;
  // On failure here the handle is already in *fd_out and still open; the caller closes it whenever
  // it is not negative.
  if (!JMB_WakeNode(fd, gJmbDevSlots[slot].path, lba, info)) return 0;
  gJmbDevSlots[slot].mailbox_lba = *lba;
  return 2;
}

int ack(int fd, uint32_t lba, bool config_event) {
  uint8_t req[12] = {1, 3};
  if (config_event) req[11] = 0x40;
  else memset(req + 2, 0xFF, 10);
  uint8_t reply[500];
  return JMB_MailboxCmd(fd, lba, gJmbSeq.load(), req, sizeof(req), reply, sizeof(reply)) == 0;
}

struct EventList {
  tJmbEvent* out;
  int cap;
  int slot;
  int n = 0;
  // Entries past cap are dropped. With a null output the count still rises, up to cap.
  void add(uint32_t code, int detail, int port) {
    if (n < cap && out) out[n] = {code, static_cast<uint8_t>(slot), static_cast<uint8_t>(detail), static_cast<uint8_t>(port)};
    if (n < cap) ++n;
  }
};

}  // namespace

void JMB_ResetEventState() {
  g_arming = 1;
  g_saved484 = 0;
  for (auto& row : g_params)
    for (SavedParams& p : row) p = SavedParams();
  memset(g_nodes, 0, sizeof(g_nodes));
  g_set_changed = false;
}

int JMB_DecodeHealth(const uint8_t* p, tJmbHealth* h) {
  memset(h, 0, sizeof(*h));
  // Without this data the record stays zeroed and present is 0.
  if (p[84] == 0 || !(p[1] & 0x80)) return 0;
  h->present = 1;
  h->sensors = static_cast<uint8_t>((p[85] >> 4) & 7);
  h->byte94 = p[94];
  h->fourteen = 14;
  uint32_t m = p[86];
  for (int k = 0; k < 3; ++k) {
    const uint8_t* r = p + 104 + 4 * k;
    uint32_t lo = scaled(m, r[0], r[3]), hi = scaled(m, r[1], r[3]), v = scaled(m, r[2], r[3]);
    h->reading[k] = v;
    // Reading k raises bit k + 1, so the three alarms are 2, 4 and 8. Limits are inclusive, and no
    // alarm is raised unless sensor bit 0 is set.
    if ((h->sensors & 1) && (v < lo || v > hi)) h->alarms |= static_cast<uint8_t>(2 << k);
  }
  uint32_t d = p[117], c = p[118];
  // The divider code is a power of two; past 2^20 the speed is below one turn a minute.
  if (d >= 1 && d <= 20 && c >= 1 && c <= 254) h->fan = 1080000u / ((1u << d) * c);
  return 1;
}

// Later tests override earlier ones, so their order sets the priority. With byte 484 = 0x01 and
// byte 486 = 0x04 the kind goes 2, 4, 5 and the detail is 4, a bit mask of ports that
// JMB_ReadEvents unpacks. Kind 1 stands only if nothing before it was raised, and kind 3 replaces
// whatever was found.
int JMB_JudgeIndicators(const uint8_t* p, tJmbEventKind* k) {
  k->kind = k->detail = 0;
  if (p[486] & 0x3F) {
    k->kind = 2;
    k->detail = p[486];
  }
  if (p[484] & 0x3F) {
    k->kind = 4;
    if (g_arming == 1) {
      g_saved484 = p[484];
      g_arming = 0;
    }
  }
  if (p[488] & 0x1F) k->kind = 4;
  if ((p[489] & 0x1F) && k->kind == 0) k->kind = 1;
  if (k->kind == 4 && p[486]) {
    k->kind = 5;
    k->detail = p[486];
  }
  if (p[493] & 0x40) k->kind = 3;
  return k->kind != 0;
}

int JMB_PollEvents(int slot, tJmbEventKind* kind, tJmbHealth* health) {
  if (slot < 0 || slot > 3) return 0;
  tJmbEventKind local;
  if (!kind) kind = &local;
  kind->kind = kind->detail = 0;
  std::lock_guard<std::recursive_mutex> lk(JMB_RaidMutex());
  int fd = -1;
  uint32_t lba = 0;
  uint8_t info[500];
  int how = reach(slot, &fd, &lba, info);
  int result = 0;
  if (how == 2) {
    result = 1;  // it answers again after the new wake: kind 0
  } else if (how == 1) {
    if (health) JMB_DecodeHealth(info, health);
    // A failed acknowledgement returns 0 although kind is already filled in, so callers go by the
    // return value first.
    if (JMB_JudgeIndicators(info, kind)) result = ack(fd, lba, kind->kind == 3) ? 1 : 0;
  }
  if (fd >= 0) hal_close(fd);
  return result;
}

int JMB_PortMemberFlags(const tJmbCtrlEntry* e, int port, uint8_t* flags) {
  uint8_t f = 0;
  if (port >= 0 && port < 5) {
    if (listed(e, port, 0) >= 0) f |= 1;
    if (listed(e, port, 1) >= 0) f |= 2;
  }
  if (flags) *flags = f;
  return f;
}

// Compares both memberships of one disk between two entries, a being the newer. For each the first
// matching rule wins, in the order 24, 11, created, deleted, 25, and sets bit k of flags.
int JMB_CompareMembership(const tJmbCtrlEntry* a, int pa, const tJmbCtrlEntry* b, int pb, uint8_t* member,
                          uint8_t* flags, uint8_t* codes) {
  member[0] = member[1] = codes[0] = codes[1] = 0;
  *flags = 0;
  if (pa < 0 || pa > 4 || pb < 0 || pb > 4) return 0;
  const tJmbPortRec& now = a->port[pa];
  const tJmbPortRec& was = b->port[pb];
  for (int k = 0; k < 2; ++k) {
    uint8_t s_now = k ? now.m2_state : now.m1_state, s_was = k ? was.m2_state : was.m1_state;
    uint8_t v_now = k ? now.m2_volume : now.m1_volume;
    int code = 0, vol = 0;
    int va = listed(a, pa, k), vb = listed(b, pb, k);
    if (s_now == 3 && (s_was == 0 || s_was == 2)) {
      // The volume is searched by name and serial instead of taking the index the port reports.
      for (int v = 0; v < 5 && !code; ++v)
        if (volume_exists(a->volume[v]) && names_volume(now, k, a->volume[v])) {
          code = 24;
          vol = v;
          g_arming = 1;
        }
    }
    if (!code && now.type == 2 && s_now == 2 && v_now < 5 && a->volume[v_now].status == 2 && was.type == 2 &&
        s_was == 3 && names_volume(was, k, a->volume[v_now])) {
      code = 11;
      vol = v_now;
    }
    // Moving straight from one volume to another counts as created only: the deleted rule below
    // needs the new membership to be unlisted.
    if (!code && va >= 0 && (vb < 0 || !names_volume(was, k, a->volume[va]))) {
      code = kJmbEventCreated;
      vol = va;
    }
    if (!code && vb >= 0 && va < 0) {
      code = kJmbEventDeleted;
      vol = vb;
    }
    if (!code && s_now == 2 && s_was == 3 && v_now < 5 && a->volume[v_now].state == 0x81 && was.type == 2) {
      code = 25;
      vol = v_now;
    }
    if (!code) continue;
    *flags |= static_cast<uint8_t>(1 << k);
    // A created or deleted second membership has its own code byte, so it does not overwrite the
    // first. Leaving volume 0 by the first and joining volume 1 by the second gives codes
    // {deleted, created} and members {0, 1}.
    bool second_byte = k == 1 && (code == kJmbEventCreated || code == kJmbEventDeleted);
    codes[second_byte ? 1 : 0] = static_cast<uint8_t>(code);
    if (code == 25 && k == 1) member[0] = was.m1_volume;
    else member[k] = static_cast<uint8_t>(vol);
  }
  return *flags ? 1 : 0;
}

// Event codes of a disk that appeared (18 single or alone; 3, 8, 11, 14 for a
// volume in status 3, 1, 2, 4; 5 any other) or left (19 single or alone; 6,
// 9, 12 for a volume now in status 0, 1, 2; 7, 10, 12 when it was rebuilding).
int JMB_ReadEvents(int slot, tJmbCtrlEntry* prev_out, const tJmbEventKind* kind, tJmbEvent* events, int cap,
                   uint8_t* count) {
  if (count) *count = 0;
  if (slot < 0 || slot > 3 || !kind) return 0;
  std::lock_guard<std::recursive_mutex> lk(JMB_RaidMutex());
  tJmbCtrlEntry* cur = new tJmbCtrlEntry();
  tJmbCtrlEntry* old = new tJmbCtrlEntry();
  EventList list{events, cap < 0 ? 0 : cap, slot};
  int prev = -1;
  // The earlier entry is found by controller id, not by slot. A failed read, an id below 10 or an
  // id not in the previous block yields no events.
  if (JMB_ReadControllerEntry(slot, cur) == 1 && cur->id >= 10)
    for (int i = 0; i < 4 && prev < 0; ++i)
      if (gJmbPrevBlock.ctrl[i].id == cur->id) prev = i;
  if (prev >= 0) {
    // The old entry must be copied out before the new one replaces it. The replacement makes this
    // reading the next call's baseline, so a change is not found again.
    memcpy(old, &gJmbPrevBlock.ctrl[prev], sizeof(*old));
    memcpy(&gJmbPrevBlock.ctrl[prev], cur, sizeof(*cur));
    if (prev_out) memcpy(prev_out, old, sizeof(*old));
    if (kind->kind == 2) {
      for (int p = 0; p < 5; ++p)
        if (kind->detail & (1 << p)) list.add(20, 0, p);
    } else {
      for (int p = 0; p < 5; ++p) {
        const tJmbPortRec& now = cur->port[p];
        const tJmbPortRec& was = old->port[p];
        // Same disk: only its memberships can have changed. A port whose disk was swapped is
        // handled as an arrival here and as a departure in the next loop, giving two events.
        if (same_disk(now, was)) {
          uint8_t member[2], flags, codes[2];
          if (JMB_CompareMembership(cur, p, old, p, member, &flags, codes)) {
            if (codes[0]) list.add(codes[0], member[0], p);
            if (codes[1]) list.add(codes[1], member[1], p);
          }
        } else if (is_disk(now.type)) {
          int v = listed(cur, p, 0);
          if (v < 0 || cur->volume[v].members <= 1) {
            list.add(18, 0, p);
          } else {
            uint8_t st = cur->volume[v].status;
            list.add(st == 3 ? 3 : st == 1 ? 8 : st == 2 ? 11 : st == 4 ? 14 : 5, v, p);
          }
        }
      }
      for (int p = 0; p < 5; ++p) {
        const tJmbPortRec& was = old->port[p];
        if (!is_disk(was.type) || same_disk(cur->port[p], was)) continue;
        // The volume is looked up in the old entry, as the disk is gone from the new one, but its
        // present status comes from the new entry at the same index. Going from status 2 to 1
        // gives 10; from another status to 1 gives 9. A present status of 3 or 4 adds nothing.
        int v = listed(old, p, 0);
        if (v < 0 || old->volume[v].members <= 1) {
          list.add(19, 0, p);
          continue;
        }
        bool rebuilding = old->volume[v].status == 2;
        uint8_t st = cur->volume[v].status;
        if (st == 0) list.add(rebuilding ? 7 : 6, v, p);
        else if (st == 1) list.add(rebuilding ? 10 : 9, v, p);
        else if (st == 2) list.add(12, v, p);
      }
      for (int v = 0; v < 5; ++v) {
        const tJmbVolumeRec& now = cur->volume[v];
        const tJmbVolumeRec& was = old->volume[v];
        // Only volumes in state 1 in both entries are compared. Status 2 or 4 turning into 3 gives
        // 4; staying at 2 with byte93 unchanged gives 13, unless that byte is 15.
        if (now.state != 1 || was.state != 1) continue;
        if ((was.status == 2 || was.status == 4) && now.status == 3) list.add(4, v, 0);
        else if (was.status == 2 && now.status == 2 && was.byte93 == now.byte93 && now.byte93 != 15)
          list.add(13, v, 0);
      }
      if (kind->kind == 5)
        for (int p = 0; p < 5; ++p)
          if (kind->detail & (1 << p)) list.add(20, 0, p);
      if (kind->kind == 4 || kind->kind == 5) {
        for (int v = 0; v < 5; ++v) {
          tJmbVolumeRec r;
          if (!JMB_GetVolumeInfo(slot, v, &r) || (r.state != 1 && r.state != 0x81)) continue;
          SavedParams& s = g_params[slot][v];
          // The first reading of a volume only sets the baseline. After that one pass can report
          // all three differences for the same volume.
          if (s.valid) {
            if (s.stripe != r.stripe) list.add(15, v, 0);
            if (s.word102 != r.word102) list.add(16, v, 0);
            if (s.word124 != r.word124 || s.word128 != r.word128) list.add(17, v, 0);
          }
          s = {true, r.word102, r.stripe, r.word124, r.word128};
        }
      }
    }
  }
  delete cur;
  delete old;
  // Armed again so that the next poll may save byte 484 anew.
  if (g_arming == 0) g_arming = 1;
  if (count) *count = static_cast<uint8_t>(list.n);
  return list.n;
}

// A non-zero return means the controller answered, not that it has sensor data; present tells
// that. On failure *out is left untouched.
int JMB_GetControllerHealth(int slot, tJmbHealth* out) {
  if (slot < 0 || slot > 3 || !out) return 0;
  std::lock_guard<std::recursive_mutex> lk(JMB_RaidMutex());
  uint32_t lba;
  int fd = JMB_OpenSlot(slot, &lba);
  if (fd < 0) return 0;
  uint8_t info[500];
  int ok = JMB_CmdGetControllerInfo(fd, lba, gJmbSeq.load(), info);
  hal_close(fd);
  if (ok) JMB_DecodeHealth(info, out);
  return ok;
}

namespace {

// INQUIRY through a 16-byte command block: vendor, product and revision.
bool inquiry(int fd, char* text62) {
  uint8_t cdb[16] = {0x12, 0, 0, 0, 96, 0};
  uint8_t data[96] = {}, sense[32] = {};
  tScsiCmdReq r = {cdb, 16, 1, data, sizeof(data), sense, sizeof(sense), 3, 0, 0, 0};
  if (_DoScsiCmd(fd, &r) != 0 || r.status != 0) return false;
  memset(text62, 0, 62);
  // 8 bytes of vendor, 16 of product and 4 of revision; the rest stays zero so that whole fields
  // can be compared with memcmp.
  memcpy(text62, data + 8, 28);
  return true;
}

// Slots with a mailbox LBA of 10 or less are treated as unused, as in change_confirmed.
bool known_id(uint16_t id) {
  for (const tJmbDevSlot& s : gJmbDevSlots)
    if (s.mailbox_lba > 10 && s.id == id) return true;
  return false;
}

// Checks a noticed change against the controllers: gone, or answering with another id.
bool change_confirmed() {
  uint8_t info[500];
  for (const tJmbDevSlot& s : gJmbDevSlots) {
    if (s.mailbox_lba < 11) continue;
    int fd = JMB_OpenCandidate(s.path);
    if (fd < 0) return true;
    uint32_t lba;
    // The id is little-endian: bytes 0x34, 0x12 are 0x1234. A controller that no longer wakes
    // counts as changed too.
    bool same = JMB_WakeNode(fd, s.path, &lba, info) && (info[494] | info[495] << 8) == s.id;
    hal_close(fd);
    if (!same) return true;
  }
  for (const char* node : kJmbCandidateNodes) {
    int fd = JMB_OpenCandidate(node);
    if (fd < 0) continue;
    uint32_t lba;
    // A node that does not answer the wake is passed over, so adding an ordinary disk does not
    // confirm a change.
    bool stranger = JMB_WakeNode(fd, node, &lba, info) && !known_id(static_cast<uint16_t>(info[494] | info[495] << 8));
    hal_close(fd);
    if (stranger) return true;
  }
  return false;
}

}  // namespace

int JMB_DiskSetChanged() {
  std::lock_guard<std::recursive_mutex> lk(JMB_RaidMutex());
  // A requested rescan is reported at once, leaving the node snapshots as they were.
  if (JMB_TakeRescanRequest()) {
    g_set_changed = true;
    return 1;
  }
  if (gJmbScanCount == 0) return 0;
  bool changed = false;
  for (int i = 0; i < kJmbCandidateCount; ++i) {
    NodeRecord now = {};
    int fd = hal_open(kJmbCandidateNodes[i], O_RDONLY);
    if (fd >= 0) {
      snprintf(now.path, sizeof(now.path), "%s", kJmbCandidateNodes[i]);
      now.present = inquiry(fd, now.text) ? 1 : 0;
      hal_close(fd);
    }
    NodeRecord& was = g_nodes[i];
    // A node counts only if it answered INQUIRY now or last time; one that was silent both times
    // is ignored.
    if ((now.present || was.present) &&
        (strcmp(now.path, was.path) != 0 || memcmp(now.text, was.text, sizeof(now.text)) != 0 ||
         now.present != was.present))
      changed = true;
    // Stored before the change is confirmed, so a difference that is not confirmed does not come
    // up again on the next call.
    was = now;
  }
  ++gJmbScanCount;
  // The controllers are woken only when some node differs, which keeps the usual call down to the
  // INQUIRY commands.
  g_set_changed = changed && change_confirmed();
  return g_set_changed ? 1 : 0;
}
