/*
 * Turns volume descriptors into a 480-byte configuration block and sends it to a RAID controller
 * through its mailbox. JMB_ConfigureVolumes takes the mutex, reads the controller's current entry
 * and has JMB_BuildConfiguration lay out the bytes from that entry and the descriptors. On
 * creation the names are sent first and the configuration last, over the same handle and mailbox
 * LBA. The block is 20 member entries of 16 bytes followed by 5 volume entries of 32.
 */
#include "disk/jmb_config.h"

#include <cstring>
#include <mutex>

#include "common/debug_print.h"
#include "disk/jmb_transport.h"
#include "hal/hal.h"

namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends member entries into the first 320 bytes; the rest of the block holds volume entries.
struct Entries {
  uint8_t* out;
  int n = 0;
  bool overflow = false;
  // Hands out the next 16-byte entry with its operation byte set, or null once 20 are used (20 *
  // 16 = 320), since one more would run into the volume entries.
  uint8_t* add(uint8_t op) {
    if (n == 20) {
      overflow = true;
      return nullptr;
    }
    uint8_t* e = out + 16 * n++;
    e[0] = op;
    return e;
  }
  void member(uint8_t op, int ordinal, int index, const tJmbVolumeDesc& d, int m, uint8_t role6, uint8_t role7) {
    uint8_t* e = add(op);
    if (!e) return;
    e[1] = static_cast<uint8_t>(ordinal);
    e[2] = static_cast<uint8_t>(index);
    e[4] = d.port[m];
    e[5] = d.member_byte[m];
    e[6] = role6;
    e[7] = role7;
    put32(e + 8, d.member_start[m]);
    put32(e + 12, d.member_size[m]);
  }
  void free_port(int port) {
    if (uint8_t* e = add(0x90)) e[4] = static_cast<uint8_t>(port);
  }
};

int members_of(const tJmbVolumeDesc& d) { return d.member_count < 5 ? d.member_count : 5; }

bool is_disk(uint8_t type) { return type == 1 || type == 2; }

void create_members(Entries& list, int ordinal, const tJmbVolumeDesc& d) {
  for (int m = 0; m < members_of(d); ++m) {
    // The flag wins over the role: a flagged set gets 0xB5 even for a member with role 2.
    // Otherwise role 2 goes out under index 15 instead of its position.
    if (d.flag == 1) list.member(0xB5, ordinal, m, d, m, 0x00, 0x01);
    else if (d.role[m] == 2) list.member(0x04, ordinal, 15, d, m, 0x00, 0x02);
    else list.member(0xF4, ordinal, m, d, m, 0, 0);
  }
}

void volume_entry(uint8_t* v, const tJmbVolumeDesc& d) {
  v[0] = 1;
  v[1] = d.level == 6 ? 1 : d.level;
  v[2] = static_cast<uint8_t>(members_of(d));
  if (d.flag == 1) {
    v[3] = 1;
    v[6] = 0x00;
    v[7] = 0xA1;
    v[10] = static_cast<uint8_t>(d.flag_word);
    v[11] = static_cast<uint8_t>(d.flag_word >> 8);
  }
  v[4] = d.port[0];
  v[5] = d.member_byte[0];
  put32(v + 12, d.size);
  put32(v + 24, d.word_a);
  put32(v + 28, d.word_b);
}

}  // namespace

int JMB_CmdConfigure(int fd, uint32_t lba, uint32_t seq, const uint8_t* data, bool delete_all) {
  gJmbDeleteAllFlag = delete_all;
  uint8_t req[2 + kJmbConfigBytes] = {3, 4};
  memcpy(req + 2, data, kJmbConfigBytes);
  uint8_t reply[500];
  return JMB_MailboxCmd(fd, lba, seq, req, sizeof(req), reply, sizeof(reply)) == 0 ? 1 : 0;
}

int JMB_CmdNameVolume(int fd, uint32_t lba, uint32_t seq, uint8_t port, uint8_t member_byte, const uint8_t* name) {
  uint8_t req[36] = {2, 4, port, member_byte};
  memcpy(req + 4, name, 32);
  uint8_t reply[500];
  return JMB_MailboxCmd(fd, lba, seq, req, sizeof(req), reply, sizeof(reply)) == 0 ? 1 : 0;
}

// Text beyond 32 bytes is cut. "ABC" is stored as B, A, 0, C.
void JMB_SetDescName(tJmbVolumeDesc* d, const char* text) {
  uint8_t buf[32] = {};
  memcpy(buf, text, strnlen(text, sizeof(buf)));  // a field, not a string: no terminator
  for (int i = 0; i < 32; i += 2) {
    uint8_t t = buf[i];
    buf[i] = buf[i + 1];
    buf[i + 1] = t;
  }
  // All 32 bytes: stopping at the first zero would drop an odd-length name's
  // last character, which the swap puts behind the padding zero.
  memcpy(d->name, buf, sizeof(buf));
}

int JMB_BuildConfiguration(const tJmbCtrlEntry* entry, int count, const tJmbVolumeDesc* descs, int count2,
                           const tJmbVolumeDesc* second, int mode, uint8_t* out, bool* delete_all) {
  // Entries leave some bytes unwritten, such as byte 3 of a member entry, and those go out as the
  // zeros set here.
  memset(out, 0, kJmbConfigBytes);
  *delete_all = false;
  if (mode != kJmbCreate && mode != kJmbDelete) return -1;
  Entries list{out};
  if (count < 0) count = 0;
  if (mode == kJmbDelete) {
    for (int d = 0; d < count; ++d) {
      const tJmbVolumeDesc& v = descs[d];
      for (int m = 0; m < members_of(v); ++m) {
        // A flagged set takes 0x99, level 4 and two-member level 1 take 0x98, the rest 0xD8; level
        // 1 with four members therefore gets 0xD8.
        uint8_t op = v.flag == 1 ? 0x99 : v.level == 4 || (v.level == 1 && v.member_count == 2) ? 0x98 : 0xD8;
        list.member(op, d, m, v, m, 0, 0);
      }
    }
    int existing = JMB_ListVolumes(entry, nullptr);
    if (existing > count) {
      *delete_all = true;
    } else {
      for (int p = 0; p < 5; ++p)
        if (entry->port[p].type == 1) list.free_port(p);
    }
  } else {
    for (int d = 0; d < count; ++d) {
      const tJmbVolumeDesc& v = descs[d];
      int first = list.n;
      create_members(list, d, v);
      // Volume 4 takes bytes 448 to 479, the last that fit.
      if (d < 5) volume_entry(out + 320 + 32 * d, v);
      if (entry->volume[0].state == 0x81) {
        for (int p = 0; p < 5; ++p) {
          if (!is_disk(entry->port[p].type)) continue;
          bool member = false;
          // Compares the port byte of this volume's own entries; the list.n bound matters when the
          // list was cut at 20.
          for (int e = first; e < first + members_of(v) && e < list.n; ++e) member |= out[16 * e + 4] == p;
          if (!member) list.free_port(p);
        }
      }
    }
    for (int d = 0; d < count2; ++d) {
      const tJmbVolumeDesc& v = second[d];
      // The second list gets member entries but no volume entries, numbered on from the first:
      // with count 2 its first volume is ordinal 2.
      for (int m = 0; m < members_of(v); ++m) list.member(v.flag == 1 ? 0x09 : 0x48, count + d, m, v, m, 0, 0);
    }
  }
  if (list.overflow || count > 5) COM_DBG("configuration too long: %d volumes, entries cut at 20\n", count);
  return 0;
}

int JMB_ConfigureVolumes(int slot, int count, const tJmbVolumeDesc* descs, int count2, const tJmbVolumeDesc* second,
                         int mode) {
  if (slot < 0 || slot > 3) return 0;
  std::lock_guard<std::recursive_mutex> lk(JMB_RaidMutex());
  uint32_t lba = 0;
  int fd = JMB_OpenSlot(slot, &lba);
  if (fd < 0) return 0;
  tJmbCtrlEntry* entry = new tJmbCtrlEntry();
  int result = 0;
  bool read = false;
  // Up to three reads, 100 ms apart; without a good one nothing is sent and the result stays 0.
  for (int attempt = 0; attempt < 3 && !read; ++attempt) {
    if (attempt) JMB_SleepMs(100);
    read = JMB_ReadControllerEntry(slot, entry) == 1;
  }
  uint8_t data[kJmbConfigBytes];
  bool delete_all = false;
  if (read && JMB_BuildConfiguration(entry, count, descs, count2, second, mode, data, &delete_all) == 0) {
    // The controller may come back without an id after the change: keep its slot.
    uint16_t id = gJmbInfoBlock.ctrl[slot].id;
    for (tJmbIdSlot& s : gJmbIdSlots)
      if (s.id == id) s.reassign = 1;
    gJmbReassignPending = 1;
    bool named = true;
    // Volumes are addressed by their first member's port and byte. One failed naming ends the loop
    // and keeps the configuration from being sent.
    for (int d = 0; mode == kJmbCreate && named && d < count; ++d)
      if (descs[d].name[0])
        named = JMB_CmdNameVolume(fd, lba, gJmbSeq.load(), descs[d].port[0], descs[d].member_byte[0], descs[d].name);
    if (named) result = JMB_CmdConfigure(fd, lba, gJmbSeq.load(), data, delete_all);
  }
  delete entry;
  hal_close(fd);
  return result;
}

// Sizes come from the first member except at level 2, which adds them up. Three members of 100
// give 300 at level 0 and 200 at level 5; a member count the level cannot use gives 0.
uint32_t JMB_VolumeCapacity(const tJmbVolumeDesc* d) {
  int n = d->member_count;
  if (n < 2 || d->level > 5) return 0;
  uint32_t first = d->member_size[0];
  switch (d->level) {
    case 0: return first * static_cast<uint32_t>(n);
    case 1: return n == 2 ? first : n == 4 ? 2 * first : 0;
    case 2: {
      uint32_t sum = 0;
      for (int m = 0; m < n && m < 5; ++m) sum += d->member_size[m];
      return sum;
    }
    case 3:
    case 5: return n >= 3 ? first * static_cast<uint32_t>(n - 1) : 0;
    default: return first;  // CLONE
  }
}
