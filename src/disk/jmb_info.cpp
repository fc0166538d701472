/*
 * Finds the RAID controllers that sit behind disk nodes, gives each a slot through an id from 10
 * to 13, and turns their replies into port and volume records. A scan probes the candidate nodes,
 * stores path and mailbox LBA per slot in gJmbDevSlots, reads each present slot into gJmbInfoBlock
 * and then decides whether gJmbPrevBlock may follow. The single-record readers reopen a slot from
 * that stored path and LBA, so a scan has to come first. Probing goes through a sector that may
 * hold disk data, which is why the wake sequence is wrapped in a save and restore.
 */
#include "disk/jmb_info.h"

#include <fcntl.h>

#include <cstring>

#include "common/debug_print.h"
#include "disk/dev_discovery.h"
#include "disk/dev_info.h"
#include "disk/jmb_transport.h"
#include "hal/hal.h"

tJmbInfoBlock gJmbInfoBlock;
// The snapshot that changes are measured against. A later scan leaves its records alone while
// events are pending, so it can lag behind gJmbInfoBlock.
tJmbInfoBlock gJmbPrevBlock;
// Outlives a single scan: the ids are set on the first scan, and a reassign flag stays until a
// controller without one of our ids takes that slot.
tJmbIdSlot gJmbIdSlots[4];
unsigned gJmbScanCount = 0;
uint8_t gJmbReassignPending = 0;

namespace {

uint8_t g_rescan_request = 0;
int g_node_slot[kJmbCandidateCount];  // the slot each candidate node answered the last scan as, or -1
int g_controller_count = 0;
bool g_snapshot_refresh = false;
int g_last_rebuild_percent = 0;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift; as an int, a value of 128 or more would be
// shifted into the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Sends one command and copies n payload bytes out: 1 or 0.
int exchange(int fd, uint32_t lba, const uint8_t* req, size_t req_len, uint8_t* out, size_t n) {
  // The reply is taken at its full 500 bytes and cut to n afterwards, so n must not exceed 500. On
  // failure out is not touched.
  uint8_t reply[500];
  if (JMB_MailboxCmd(fd, lba, gJmbSeq.load(), req, req_len, reply, sizeof(reply)) != 0) return 0;
  if (out) memcpy(out, reply, n);
  return 1;
}

int send_set_id(int fd, uint32_t lba, uint16_t id) {
  const uint8_t req[4] = {1, 2, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
  return exchange(fd, lba, req, sizeof(req), nullptr, 0);
}

int send_ack_all(int fd, uint32_t lba) {
  uint8_t req[12] = {1, 3};
  memset(req + 2, 0xFF, 10);
  return exchange(fd, lba, req, sizeof(req), nullptr, 0);
}

// A mailbox sector saved before the controller is woken through it; every
// way out puts the disk's own bytes back. The firmware's LBA rule can land
// inside a partition that starts below LBA 63, so this is what keeps its data.
class SavedSector {
 public:
  SavedSector(int fd, uint32_t lba, const char* path) : fd_(fd), lba_(lba), path_(path) {
    ok_ = JMB_ReadSector(fd, lba, data_, sizeof(data_)) == 0;
  }
  // Writes through the descriptor, so an instance must live in a scope that ends before hal_close.
  // If the first read failed there is nothing to put back and nothing is written.
  ~SavedSector() {
    if (!ok_) return;
    for (int attempt = 0; attempt < 2; ++attempt) {
      uint8_t back[kJmbSectorSize];
      // A write counts only when the sector reads back identical; otherwise there is one more try
      // before the failure is logged.
      if (JMB_WriteSector(fd_, lba_, data_, sizeof(data_)) == 0 && JMB_ReadSector(fd_, lba_, back, sizeof(back)) == 0 &&
          memcmp(back, data_, sizeof(back)) == 0)
        return;
    }
    COM_DBG("cannot restore the mailbox sector of %s at LBA %u\n", path_, lba_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  uint32_t lba_;
  const char* path_;
  bool ok_ = false;
  uint8_t data_[kJmbSectorSize];
};

bool wake(int fd, uint32_t lba) {
  // The order is 2, 3, 0, 1, and the first failed write ends the sequence. Callers hold a
  // SavedSector at this point, so a sequence that stops halfway is undone as well.
  for (int step : {2, 3, 0, 1}) {
    uint8_t s[kJmbSectorSize];
    JMB_BuildWakeSector(s, step);
    if (JMB_WriteSector(fd, lba, s, sizeof(s)) != 0) return false;
  }
  return true;
}

// Opens a candidate node the controller could present: never a USB stick or
// an IEEE-1394 disk, whose sector at the mailbox LBA is a file system's.
int open_candidate(const char* path) {
  int fd = hal_open(path, O_RDWR);
  if (fd < 0) return -1;
  // The host check applies to "sd" names only; a node with another prefix is accepted as soon as
  // it opens.
  if (strncmp(path, "/dev/sd", 7) == 0 && Dev_HostType(fd, path) != kHostTypeAta) {
    hal_close(fd);
    return -1;
  }
  return fd;
}

// Wakes the controller behind a node and reads its information: 1 with the
// payload and the LBA, 0 when nothing answers. Then `then` runs on the awake node.
template <typename Then>
int probe(const char* path, uint32_t* lba_out, uint8_t* info, Then then) {
  int fd = open_candidate(path);
  if (fd < 0) return 0;
  int found = 0;
  int lba = JMB_FindMailboxLba(fd);
  // Results up to 10, negative ones included, mean there is no usable mailbox. JMB_OpenSlot
  // applies the same limit.
  if (lba > 10) {
    SavedSector saved(fd, static_cast<uint32_t>(lba), path);
    if (saved.ok() && wake(fd, static_cast<uint32_t>(lba)) &&
        JMB_CmdGetControllerInfo(fd, static_cast<uint32_t>(lba), gJmbSeq.load(), info)) {
      *lba_out = static_cast<uint32_t>(lba);
      // Runs while saved is still in scope, so commands sent by the callback go out before the
      // disk's own bytes return to the mailbox sector.
      then(fd, static_cast<uint32_t>(lba));
      found = 1;
    }
  }
  // The inner block has ended here, so the sector was restored through this descriptor before it
  // closes.
  hal_close(fd);
  return found;
}

void copy_text(char* dst, const uint8_t* src, size_t n) { JMB_CopyAtaString(dst, src, n); }

}  // namespace

std::recursive_mutex& JMB_RaidMutex() {
  // Created on first use and never deleted, so code that still runs during program exit finds a
  // live mutex.
  static std::recursive_mutex* mu = new std::recursive_mutex;
  return *mu;
}

int JMB_CmdGetControllerInfo(int fd, uint32_t lba, uint32_t, uint8_t* out) {
  const uint8_t req[2] = {1, 1};
  return exchange(fd, lba, req, 2, out, 500);
}
int JMB_CmdGetPortSummary(int fd, uint32_t lba, uint32_t, uint8_t* out) {
  // One reply covers the five ports at 80 bytes each, so callers find port p at offset 80 * p.
  const uint8_t req[2] = {2, 1};
  return exchange(fd, lba, req, 2, out, 400);
}
int JMB_CmdGetPortDetail(int fd, uint32_t lba, uint8_t port, uint32_t, uint8_t* out) {
  const uint8_t req[3] = {2, 2, port};
  return exchange(fd, lba, req, 3, out, 388);
}
int JMB_CmdGetVolume(int fd, uint32_t lba, uint8_t volume, uint32_t, uint8_t* out) {
  const uint8_t req[3] = {3, 2, volume};
  return exchange(fd, lba, req, 3, out, 420);
}
int JMB_CmdNotify(int fd, uint32_t lba, uint32_t) {
  const uint8_t req[2] = {1, 6};
  return exchange(fd, lba, req, 2, nullptr, 0);
}

// Merges two replies: s is this port's 80-byte slice of the summary, d its own detail payload.
// Text sizes are those of the destination, one more than the source field: the model's 41 goes
// with 40 source bytes, as the serial starts at s + 40.
void JMB_ParsePort(const uint8_t* s, const uint8_t* d, tJmbPortRec* p) {
  memset(p, 0, sizeof(*p));
  copy_text(p->model, s, 41);
  copy_text(p->serial, s + 40, 21);
  copy_text(p->firmware, d + 68, 9);
  p->lba48 = s[76] & 1;
  p->port_byte = s[73];
  p->capacity = get32(s + 60);
  p->port_word = get16(s + 78);
  p->type = s[72];
  p->speed = s[74];
  p->m1_state = s[65];
  p->m1_volume = s[66];
  p->m1_member = s[67];
  p->m2_state = s[69];
  p->m2_volume = s[70];
  p->m2_member = s[71];
  copy_text(p->m1_name, d + 132, 41);
  copy_text(p->m1_serial, d + 172, 21);
  copy_text(p->m2_name, d + 260, 41);
  copy_text(p->m2_serial, d + 300, 21);
  p->m1_word1 = get32(d + 204);
  p->m1_word2 = get32(d + 208);
  p->m2_word1 = get32(d + 332);
  p->m2_word2 = get32(d + 336);
  p->m1_flag = d[198] & 1;
  p->m2_flag = d[326] & 1;
  // Joins the low six bits of s[75] with s[77] placed above them. For example, s[75] = 0x41 and
  // s[77] = 3 give 0x01 | 0xC0 = 0xC1.
  p->features = static_cast<uint16_t>((s[75] & 0x3F) | s[77] << 6);
}

void JMB_ParseVolume(const uint8_t* v, tJmbVolumeRec* r) {
  memset(r, 0, sizeof(*r));
  copy_text(r->name, v + 4, 41);
  copy_text(r->serial, v + 44, 21);
  uint16_t flags = get16(v + 90);
  r->flag = flags & 1;
  r->byte1 = v[1];
  r->capacity = get32(v + 64);
  r->word2 = get16(v + 2);
  r->state = v[68];
  // A rebuild the controller holds back (flag bits 5 and 7) is its own status.
  r->status = v[70] == 2 && (flags & 0xA0) == 0xA0 ? 4 : v[70];
  r->level = v[84];
  r->word124 = get32(v + 124);
  r->word128 = get32(v + 128);
  r->byte92 = v[92];
  r->byte93 = v[93];
  r->rebuild = get32(v + 96);
  uint16_t stripe = get16(v + 100);
  // Turns the stripe word into a code from 1 (bit 14, 16384) to 5 (bit 10, 1024). A word of 4096
  // has bit 12 set and gives 3. With several bits set the largest size wins; with none of them the
  // code stays 0.
  for (int code = 1; code <= 5 && !r->stripe; ++code)
    if (stripe & (1u << (15 - code))) r->stripe = static_cast<uint8_t>(code);
  r->word102 = get16(v + 102);
  r->members = v[85];
  for (int m = 0; m < 5; ++m) {
    const uint8_t* e = v + 164 + 32 * m;
    // The values follow the field order of tJmbMemberRec, so reordering that struct would silently
    // misplace them. Entries are 32 bytes apart, and the fifth ends at offset 324 of the 420.
    r->member[m] = {e[0], e[4], e[6], e[7], get32(e + 8), get32(e + 12)};
  }
}

int JMB_OpenSlot(int slot, uint32_t* lba) {
  if (slot < 0 || slot > 3) return -1;
  int fd = -1;
  for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
    // There are at most four pauses, so a node that never opens costs about 1.2 seconds of
    // waiting. On success the caller owns the descriptor and must close it.
    if (attempt) JMB_SleepMs(300);
    fd = hal_open(gJmbDevSlots[slot].path, O_RDWR);
  }
  if (fd < 0) return -1;
  if (gJmbDevSlots[slot].mailbox_lba < 11) {
    hal_close(fd);
    return -1;
  }
  *lba = gJmbDevSlots[slot].mailbox_lba;
  return fd;
}

int JMB_ReadControllerEntry(int slot, tJmbCtrlEntry* out) {
  uint32_t lba;
  int fd = JMB_OpenSlot(slot, &lba);
  if (fd < 0) return 0;
  // The entry is assembled apart from out and copied only after all twelve exchanges succeed
  // (summary, information, five details, five volumes), so a failure halfway cannot leave a mix of
  // old and new records.
  tJmbCtrlEntry* e = new tJmbCtrlEntry();
  uint8_t summary[400], info[500], detail[388], vol[420];
  int ok = JMB_CmdGetPortSummary(fd, lba, gJmbSeq.load(), summary) &&
           JMB_CmdGetControllerInfo(fd, lba, gJmbSeq.load(), info);
  for (int p = 0; ok && p < 5; ++p) {
    ok = JMB_CmdGetPortDetail(fd, lba, static_cast<uint8_t>(p), gJmbSeq.load(), detail);
    if (ok) JMB_ParsePort(summary + 80 * p, detail, &e->port[p]);
  }
  for (int v = 0; ok && v < 5; ++v) {
    ok = JMB_CmdGetVolume(fd, lba, static_cast<uint8_t>(v), gJmbSeq.load(), vol);
    if (ok) JMB_ParseVolume(vol, &e->volume[v]);
  }
  hal_close(fd);
  if (ok) {
    e->id = get16(info + 494);
    // The controller does not report these two. They come from the block the scan has filled
    // beforehand, and in a scan out is that same entry, so without this step the copy would wipe
    // them.
    e->found = gJmbInfoBlock.ctrl[slot].found;
    memcpy(e->path, gJmbInfoBlock.ctrl[slot].path, sizeof(e->path));
    for (int i = 0; i < 8; ++i) e->inverted[i] = static_cast<uint8_t>(~info[148 + i]);
    e->word160 = get32(info + 160);
    memcpy(out, e, sizeof(*e));
  }
  delete e;
  return ok;
}

int JMB_ScanControllers(tJmbInfoBlock* out) {
  std::lock_guard<std::recursive_mutex> lk(JMB_RaidMutex());
  memset(&gJmbInfoBlock, 0, sizeof(gJmbInfoBlock));
  tJmbIdSlot ids[4] = {};
  bool first = gJmbScanCount == 0;
  if (first) {
    memset(gJmbDevSlots, 0, sizeof(gJmbDevSlots));
    memset(gJmbIdSlots, 0, sizeof(gJmbIdSlots));
    for (int i = 0; i < 4; ++i) gJmbIdSlots[i].id = static_cast<uint16_t>(10 + i);
  }
  for (int i = 0; i < 4; ++i) ids[i].id = gJmbIdSlots[i].id;
  JMB_BuildCrcTable();
  for (int& n : g_node_slot) n = -1;
  uint8_t info[500];
  uint32_t lba;
  // Id 1 lies outside 10 to 13, so the second pass sees these controllers as new. With a
  // reassignment pending this is skipped: controllers keep their ids and slots, and only one
  // without such an id is placed.
  if (first || !gJmbReassignPending) {
    // Every controller starts this scan without an id, so slots follow discovery order.
    for (const char* node : kJmbCandidateNodes)
      probe(node, &lba, info, [](int fd, uint32_t at) { send_set_id(fd, at, 1); });
  }
  int order = 0;
  for (int idx = 0; idx < kJmbCandidateCount; ++idx) {
    const char* node = kJmbCandidateNodes[idx];
    int slot = -1;
    probe(node, &lba, info, [&](int fd, uint32_t at) {
      uint16_t id = get16(info + 494);
      // The id names the slot directly, so 12 means slot 2. A second node in front of the same
      // controller reports the same id and lands here, and its path, LBA and order then replace
      // those of the first.
      if (id >= 10 && id <= 13) {
        slot = id - 10;
        ids[slot].present = 1;
        return;
      }
      // Any other id (below 2, 2 to 9, above 13) is no id of ours.
      for (int i = 0; i < 4 && slot < 0; ++i) {
        // The lowest slot wins that is either flagged for reassignment or not yet taken in this
        // scan. Taking a flagged slot uses up the flag.
        if (gJmbIdSlots[i].reassign) {
          gJmbIdSlots[i].reassign = 0;
          slot = i;
        } else if (!ids[i].present) {
          slot = i;
        }
      }
      if (slot < 0) {
        COM_DBG("a fifth controller at %s is not recorded\n", node);
        return;
      }
      ids[slot].present = 1;
      send_set_id(fd, at, ids[slot].id);
    });
    if (slot < 0) continue;
    g_node_slot[idx] = slot;
    tJmbDevSlot& d = gJmbDevSlots[slot];
    d.mailbox_lba = lba;
    d.order = static_cast<uint8_t>(order++);
    snprintf(d.path, sizeof(d.path), "%s", node);
    d.id = ids[slot].id;
    // Must be filled before the read loop below, because JMB_ReadControllerEntry copies found and
    // path from here. They also remain as the entry's content when that read fails.
    gJmbInfoBlock.ctrl[slot].id = d.id;
    gJmbInfoBlock.ctrl[slot].found = 255;
    snprintf(gJmbInfoBlock.ctrl[slot].path, sizeof(gJmbInfoBlock.ctrl[slot].path), "%s", node);
  }
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    count += ids[i].present;
    gJmbIdSlots[i].present = ids[i].present;
  }
  for (int i = 0; i < 4; ++i) {
    if (!ids[i].present) continue;
    JMB_ReadControllerEntry(i, &gJmbInfoBlock.ctrl[i]);
    tJmbCtrlEntry& prev = gJmbPrevBlock.ctrl[i];
    int fd = JMB_OpenSlot(i, &lba);
    if (first) {
      memset(&prev, 0, sizeof(prev));
      // Whatever was pending before the first scan is acknowledged, and the snapshot below becomes
      // a copy of the current entry, so the first comparison starts without differences.
      if (fd >= 0) send_ack_all(fd, lba);
    } else {
      if (fd < 0) continue;
      g_snapshot_refresh = true;
      if (JMB_CmdGetControllerInfo(fd, lba, gJmbSeq.load(), info) && ((info[484] & 0x3F) || (info[488] & 0x1F)))
        g_snapshot_refresh = false;  // events are pending: keep the old snapshot to compare with
    }
    if (fd >= 0) hal_close(fd);
    if (first || g_snapshot_refresh) memcpy(&prev, &gJmbInfoBlock.ctrl[i], sizeof(prev));
    // Id and path follow the current scan even when the older records are kept for comparison.
    prev.id = gJmbInfoBlock.ctrl[i].id;
    memcpy(prev.path, gJmbInfoBlock.ctrl[i].path, sizeof(prev.path));
  }
  if (out) memcpy(out, &gJmbInfoBlock, sizeof(*out));
  ++gJmbScanCount;
  gJmbReassignPending = 0;
  // A flag no controller has used up keeps the next scan from clearing the ids again.
  for (const tJmbIdSlot& s : gJmbIdSlots) gJmbReassignPending |= s.reassign ? 1 : 0;
  g_rescan_request = 0;
  g_controller_count = count;
  return count;
}

int JMB_GetPortInfo(int slot, int port, tJmbPortRec* out) {
  if (slot < 0 || slot > 3 || port < 0 || port > 4) return 0;
  uint32_t lba;
  int fd = JMB_OpenSlot(slot, &lba);
  if (fd < 0) return 0;
  uint8_t summary[400], detail[388];
  int ok = JMB_CmdGetPortSummary(fd, lba, gJmbSeq.load(), summary) &&
           JMB_CmdGetPortDetail(fd, lba, static_cast<uint8_t>(port), gJmbSeq.load(), detail);
  hal_close(fd);
  if (ok) JMB_ParsePort(summary + 80 * port, detail, out);
  return ok;
}

int JMB_GetVolumeInfo(int slot, int volume, tJmbVolumeRec* out) {
  if (slot < 0 || slot > 3 || volume < 0 || volume > 4) return 0;
  uint32_t lba;
  int fd = JMB_OpenSlot(slot, &lba);
  if (fd < 0) return 0;
  uint8_t vol[420];
  int ok = JMB_CmdGetVolume(fd, lba, static_cast<uint8_t>(volume), gJmbSeq.load(), vol);
  hal_close(fd);
  if (ok) JMB_ParseVolume(vol, out);
  return ok;
}

// A null list only counts; otherwise it needs room for five volume numbers.
int JMB_ListVolumes(const tJmbCtrlEntry* e, uint8_t* list) {
  int n = 0;
  for (int v = 0; v < 5; ++v)
    if (e->volume[v].state == 1) {
      if (list) list[n] = static_cast<uint8_t>(v);
      ++n;
    }
  return n;
}

int JMB_ListAvailablePorts(const tJmbCtrlEntry* e, uint8_t* list) {
  int n = 0;
  for (int p = 0; p < 5; ++p) {
    uint8_t t = e->port[p].type;
    if (t == 1 || t == 2 || t == 4) {
      if (list) list[n] = static_cast<uint8_t>(p);
      ++n;
    }
  }
  return n;
}

int JMB_GetRebuildPercent(int slot, int volume) {
  tJmbVolumeRec r;
  bool got = false;
  // Each try reopens the slot and reads the volume again. After three failures the caller gets the
  // last percentage that was computed.
  for (int attempt = 0; attempt < 3 && !got; ++attempt) got = JMB_GetVolumeInfo(slot, volume, &r) == 1;
  if (!got) return g_last_rebuild_percent;
  // A four-member level-1 set mirrors two stripes: half its capacity is rebuilt.
  uint32_t d = r.level == 1 && r.members == 4 ? r.capacity / 2 : r.capacity;
  // Guards the division. As an example, a four-member level-1 volume with capacity 1000 and
  // rebuild 250 has d = 500 and gives 50.
  if (d == 0) return g_last_rebuild_percent;
  g_last_rebuild_percent = static_cast<int>(r.rebuild * 20u * 5u / d);
  return g_last_rebuild_percent;
}

int JMB_NodeSlot(const char* node) {
  for (int i = 0; i < kJmbCandidateCount; ++i)
    if (strcmp(kJmbCandidateNodes[i], node) == 0) return g_node_slot[i];
  return -1;
}

int JMB_OpenCandidate(const char* path) { return open_candidate(path); }

int JMB_WakeNode(int fd, const char* path, uint32_t* lba, uint8_t* info) {
  int at = JMB_FindMailboxLba(fd);
  if (at <= 10) return 0;
  // Restores the sector on return, while the caller's descriptor is still open; this function does
  // not close it.
  SavedSector saved(fd, static_cast<uint32_t>(at), path);
  if (!saved.ok() || !wake(fd, static_cast<uint32_t>(at)) ||
      !JMB_CmdGetControllerInfo(fd, static_cast<uint32_t>(at), gJmbSeq.load(), info))
    return 0;
  *lba = static_cast<uint32_t>(at);
  return 1;
}

int JMB_TakeRescanRequest() {
  // Reading clears the request, so one request leads to one rescan. A finished scan clears it too.
  int was = g_rescan_request;
  g_rescan_request = 0;
  return was;
}

int JMB_RequestRescan(uint8_t flag) {
  g_rescan_request = flag;
  return 1;
}
