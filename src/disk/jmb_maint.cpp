/*
 * Carries out maintenance on a controller: firmware identity and flash update, SMART access to the
 * disks behind it, volume settings, port indicators and member lists. Operations on a slot mostly
 * pass through on_slot, which takes the RAID control mutex, opens the node and runs a callback
 * that builds a fixed-size block and sends it in one mailbox exchange. The firmware update manages
 * its own lock and descriptor, since it must first confirm or recover the mailbox. It then drives
 * the flash primitives area by area and publishes a percentage that other threads can read
 * meanwhile.
 */
#include "disk/jmb_maint.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/debug_print.h"
#include "common/power.h"
#include "disk/jmb_config.h"
#include "disk/jmb_consts.h"
#include "disk/jmb_transport.h"
#include "hal/hal.h"

namespace {

// Atomic because it is read without the RAID control mutex, which an update holds until it ends.
std::atomic<uint8_t> g_progress{0};
uint8_t g_indicators[6];
uint32_t g_indicator_word = 0;
uint16_t g_indicator_half = 0;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Runs `fn(fd, lba)` on a slot's open node under the RAID control mutex: its result, or 0.
template <typename Fn>
int on_slot(int slot, Fn fn) {
  // Checked before locking, so a bad slot returns at once even while a long operation holds the
  // mutex.
  if (slot < 0 || slot > 3) return 0;
  std::lock_guard<std::recursive_mutex> lk(JMB_RaidMutex());
  uint32_t lba;
  int fd = JMB_OpenSlot(slot, &lba);
  if (fd < 0) return 0;
  int rc = fn(fd, lba);
  hal_close(fd);
  return rc;
}

// The reply buffer must hold 500 bytes whatever the command returns; a null pointer discards the
// reply into scratch.
int exchange(int fd, uint32_t lba, const uint8_t* req, size_t n, uint8_t* reply500) {
  uint8_t scratch[500];
  return JMB_MailboxCmd(fd, lba, gJmbSeq.load(), req, n, reply500 ? reply500 : scratch, 500) == 0 ? 1 : 0;
}

// Clears the whole 480-byte block, so callers must fill in length, offset and data after this
// call. The tail bytes are set for prepare, erase and program, and left zero for status and read.
void flash_head(uint8_t* b, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t area, bool tail) {
  memset(b, 0, 480);
  b[0] = b0;
  b[1] = b1;
  b[2] = b2;
  b[3] = area;
  if (tail) {
    b[4] = 1;
    b[6] = 6;
  }
}

// Waits while the area is busy: 0, or fail_code when a status read fails, limit_code after 1000 reads.
int wait_ready(int fd, uint32_t lba, uint8_t area, unsigned step_ms, int fail_code, int limit_code) {
  // Bit 0 of the status means busy. With a 200 ms step the limit is about 200 seconds plus the
  // time of the exchanges. Separate codes let a caller tell a failed status read from an area that
  // stays busy.
  for (int i = 0; i < 1000; ++i) {
    uint8_t status = 0;
    if (!JMB_FlashStatus(fd, lba, area, &status)) return fail_code;
    if (!(status & 1)) return 0;
    JMB_SleepMs(step_ms);
  }
  return limit_code;
}

struct Progress {
  uint64_t total;
  uint64_t done = 0;
  void add(uint64_t n) {
    done += n;
    // An empty total counts as finished, which also avoids dividing by zero. The cap at 100 keeps
    // the value within its byte.
    uint64_t pct = total ? done * 100 / total : 100;
    g_progress = static_cast<uint8_t>(pct > 100 ? 100 : pct);
  }
};

// One try at one flash area: prepare, erase, program, read back and compare.
int write_area(int fd, uint32_t lba, uint8_t area, const std::vector<uint8_t>& img, int mode, Progress& pr) {
  // The order matters: each step waits until the area is idle before the next command goes out.
  // Any failure returns at once, and the caller's retry begins again from this prepare, erase
  // included.
  if (!JMB_FlashPrepare(fd, lba, area)) return kJmbFwStatus;
  if (int rc = wait_ready(fd, lba, area, 200, kJmbFwStatus, kJmbFwBusy)) return rc;
  if (!JMB_FlashErase(fd, lba, area)) return kJmbFwErase;
  if (int rc = wait_ready(fd, lba, area, 200, kJmbFwErase, kJmbFwErase)) return rc;
  for (size_t off = 0; off < img.size(); off += 256) {
    // The last piece may be short: 600 bytes go out as 256, 256 and 88.
    size_t n = img.size() - off < 256 ? img.size() - off : 256;
    if (!JMB_FlashProgram(fd, lba, area, static_cast<uint32_t>(off), img.data() + off, n)) return kJmbFwProgram;
    JMB_SleepMs(100);
    if (int rc = wait_ready(fd, lba, area, 100, kJmbFwProgram, kJmbFwProgram)) return rc;
    pr.add(n);
  }
  uint8_t back[256];
  // Verification starts only after the whole area is programmed. These bytes count towards
  // progress too, which is why the total holds the length twice per area.
  for (size_t off = 0; off < img.size(); off += 256) {
    size_t n = img.size() - off < 256 ? img.size() - off : 256;
    if (!JMB_FlashRead(fd, lba, area, static_cast<uint32_t>(off), back, n)) return kJmbFwRead;
    if (memcmp(back, img.data() + off, n) != 0) {
      if (mode == 1) printf("memcmp error!!\n");
      return kJmbFwVerify;
    }
    pr.add(n);
  }
  return 0;
}

// The image's own checks against the controller's information: 0 or the code.
int check_image(const uint8_t* img, const uint8_t* info) {
  // The first mismatch decides the code. The caller has made sure of at least 252 bytes, which
  // covers the offsets read here.
  if (img[2] != info[0]) return kJmbFwSubVersion;
  // The low two bits of the controller's word select one of four models, 12 to 15. A word ending
  // in binary 01 requires img[4] to be 13.
  if (img[4] != (get32(info + 4) & 3) + 12) return kJmbFwModel;
  if (get32(img + 92) != gJmbCmdSignature) return kJmbFwSignature;
  if (img[5] || img[6] || img[7] != 0x8F || img[11] != 0xE0) return kJmbFwFixedBytes;
  if (get16(img + 14) != 0) return kJmbFwReserved;
  return 0;
}

// Lays out the ATA registers as 16-bit values, with any data starting at byte 16. 0xB0 is the
// SMART command, and 0x4F and 0xC2 are the LBA mid and high values it requires.
void ata_registers(uint8_t* b, uint8_t feature, uint8_t count, uint8_t lba_low) {
  memset(b, 0, 480);
  put16(b + 2, feature);
  put16(b + 4, count);
  put16(b + 6, lba_low);
  put16(b + 8, 0x4F);
  put16(b + 10, 0xC2);
  put16(b + 12, 0xA0);
  put16(b + 14, 0xB0);
}

// Shared path of the volume setters: sub selects the setting, and fill writes that setting's own
// bytes into an otherwise zero block. The call is synchronous, so arg may point at the caller's
// locals.
int volume_setting(int slot, int volume, uint8_t sub, void (*fill)(uint8_t*, const void*), const void* arg) {
  return on_slot(slot, [&](int fd, uint32_t lba) {
    uint8_t b[80] = {static_cast<uint8_t>(volume), sub};
    fill(b, arg);
    return JMB_CmdVolumeSetting(fd, lba, gJmbSeq.load(), b);
  });
}

}  // namespace

void JMB_ParseFirmwareId(const uint8_t* p, tJmbFirmwareId* f) {
  memset(f, 0, sizeof(*f));
  f->version = get16(p + 2);
  // Bit 1 takes precedence: with both bits set the mode is 2.
  f->mode = (p[1] & 2) ? 2 : (p[1] & 1) ? 1 : 0;
  f->sub_version = p[0];
  uint32_t v = get32(p + 4);
  // The base is 1 only when bits 0 and 4 are both set, otherwise 3. The table then adds flags: v =
  // 0x31 gives 1 plus 0x4 for bit 5, so 5, while v = 0x40 gives 3 plus 0x8, so 11.
  uint32_t caps = (v & 0x11) == 0x11 ? 1 : 3;
  static const struct {
    int bit;
    uint32_t flag;
  } kCaps[] = {{22, 0x10}, {5, 0x4}, {6, 0x8}, {7, 0x20}, {8, 0x40}, {11, 0x80},
               {12, 0x100}, {23, 0x800}, {24, 0x400}, {29, 0x4000}};
  for (const auto& c : kCaps)
    if (v & (1u << c.bit)) caps |= c.flag;
  f->caps = caps;
  memcpy(f->product, p + 20, 32);
  memcpy(f->manufacturer, p + 52, 32);
  f->release_date = get16(p + 156);
}

int JMB_GetControllerFirmware(int slot, tJmbFirmwareId* out) {
  return on_slot(slot, [&](int fd, uint32_t lba) {
    uint8_t info[500];
    if (!JMB_CmdGetControllerInfo(fd, lba, gJmbSeq.load(), info)) return 0;
    JMB_ParseFirmwareId(info, out);
    return 1;
  });
}

// The block serves both ways: its 480 bytes are sent and, on success, overwritten by the reply.
// After a failure it still holds the request.
int JMB_CmdFlash(int fd, uint32_t lba, uint32_t seq, uint8_t* block) {
  uint8_t req[2 + 480] = {4, 1};
  memcpy(req + 2, block, 480);
  uint8_t reply[500];
  if (JMB_MailboxCmd(fd, lba, seq, req, sizeof(req), reply, sizeof(reply)) != 0) return 0;
  memcpy(block, reply, 480);
  return 1;
}

int JMB_FlashPrepare(int fd, uint32_t lba, uint8_t area) {
  uint8_t b[480];
  flash_head(b, 0x31, 4, 1, area, true);
  put16(b + 10, 1);
  return JMB_CmdFlash(fd, lba, gJmbSeq.load(), b);
}

int JMB_FlashErase(int fd, uint32_t lba, uint8_t area) {
  uint8_t b[480];
  flash_head(b, 0x31, 0, 0xC7, area, true);
  return JMB_CmdFlash(fd, lba, gJmbSeq.load(), b);
}

int JMB_FlashStatus(int fd, uint32_t lba, uint8_t area, uint8_t* status) {
  uint8_t b[480];
  flash_head(b, 0x31, 8, 5, area, false);
  // The status arrives in the first data byte, offset 16. On failure *status keeps its old value.
  if (!JMB_CmdFlash(fd, lba, gJmbSeq.load(), b)) return 0;
  *status = b[16];
  return 1;
}

int JMB_FlashProgram(int fd, uint32_t lba, uint8_t area, uint32_t offset, const uint8_t* data, size_t len) {
  // The limit matches the 256-byte steps of write_area. Data begins at byte 16, behind the length
  // at 10 and the offset at 12.
  if (len > 256) return 0;
  uint8_t b[480];
  flash_head(b, 0x33, 0xE5, 2, area, true);
  put16(b + 10, static_cast<uint16_t>(len));
  put32(b + 12, offset);
  memcpy(b + 16, data, len);
  return JMB_CmdFlash(fd, lba, gJmbSeq.load(), b);
}

int JMB_FlashRead(int fd, uint32_t lba, uint8_t area, uint32_t offset, uint8_t* out, size_t len) {
  // 464 is what remains of the 480-byte block behind its 16-byte head.
  if (len > 464) return 0;
  uint8_t b[480];
  flash_head(b, 0x33, 0xE9, 3, area, false);
  put16(b + 10, static_cast<uint16_t>(len));
  put32(b + 12, offset);
  if (!JMB_CmdFlash(fd, lba, gJmbSeq.load(), b)) return 0;
  memcpy(out, b + 16, len);
  return 1;
}

uint8_t JMB_GetUpdateProgress() { return g_progress.load(); }

int JMB_UpdateFirmware(int slot, int mode, size_t length, const uint8_t* image) {
  if (slot < 0 || slot > 3) return kJmbFwUnreachable;
  g_progress = 0;
  // Too short to hold the fields checked below is no image of ours either.
  if (!image || length < 252 || get16(image) != jmb::kFirmwareImageTag || image[3] != '2') return kJmbFwBadImage;
  std::lock_guard<std::recursive_mutex> lk(JMB_RaidMutex());
  uint32_t lba;
  int fd = JMB_OpenSlot(slot, &lba);
  if (fd < 0) return kJmbFwUnreachable;
  uint8_t info[500];
  // The stored LBA is used only if the disk still yields the same one now. Otherwise the wake path
  // finds the mailbox afresh, and the new LBA is stored so that later operations on the slot use
  // it.
  bool answered = JMB_FindMailboxLba(fd) == static_cast<int>(lba) &&
                  JMB_CmdGetControllerInfo(fd, lba, gJmbSeq.load(), info);
  if (!answered && JMB_WakeNode(fd, gJmbDevSlots[slot].path, &lba, info)) {
    gJmbDevSlots[slot].mailbox_lba = lba;
    answered = true;
  }
  int rc = answered ? check_image(image, info) : kJmbFwUnreachable;
  if (rc == 0) {
    // Works on a copy because bytes 248 to 251 are replaced with four bytes from this controller's
    // information. The caller's image stays as it was.
    std::vector<uint8_t> img(image, image + length);
    memcpy(img.data() + 248, info + 160, 4);
    uint8_t n = 127;
    const uint8_t req[6] = {1, 4, 0, 0, 0xD7, 0xFC};
    uint8_t reply[500];
    if (exchange(fd, lba, req, sizeof(req), reply)) n = reply[0];
    // Mode 1 writes area 0 alone. Mode 2 writes two different areas, the reported one last: n = 3
    // gives 0 then 3, and n = 0 gives 1 then 0. Another mode leaves the list empty, so nothing is
    // written.
    std::vector<uint8_t> areas;
    if (mode == 1) areas = {0};
    else if (mode == 2) areas = {static_cast<uint8_t>(n == 0 ? 1 : 0), n};
    else rc = kJmbFwMode;
    // Each area counts its length twice, for programming and for reading back. In mode 2 the first
    // area is therefore programmed at 25 percent and verified at 50.
    Progress pr{static_cast<uint64_t>(mode) * 2 * length};
    for (uint8_t area : areas) {
      uint64_t before = pr.done;
      for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt) JMB_SleepMs(2000);
        // A retry gives back what the failed try had counted, so the published percentage can
        // drop.
        pr.done = before;
        rc = write_area(fd, lba, area, img, mode, pr);
        if (rc == 0) break;
      }
      // An area that failed five times ends the update, so in mode 2 a failure in the first area
      // leaves the second untouched.
      if (rc) break;
    }
  }
  hal_close(fd);
  return rc;
}

int JMB_CmdAtaPassThrough(int fd, uint32_t lba, uint32_t seq, uint8_t port, uint8_t* block) {
  uint8_t req[6 + 480] = {2, 3, port, 2, 0, 0xE0};
  memcpy(req + 6, block, 480);
  uint8_t reply[500];
  if (JMB_MailboxCmd(fd, lba, seq, req, sizeof(req), reply, sizeof(reply)) != 0) return 0;
  memcpy(block, reply, 480);
  return 1;
}

// Takes 30 entries of 12 bytes behind a two-byte header, so out needs room for 30. Thresholds are
// matched by position, not by id, which relies on both tables listing the attributes in the same
// order.
void JMB_ParseSmart(const uint8_t* data, const uint8_t* thr, tJmbSmartAttr* out) {
  for (int i = 0; i < 30; ++i) {
    const uint8_t* e = data + 2 + 12 * i;
    tJmbSmartAttr& a = out[i];
    a.id = e[0];
    a.flags = get16(e + 1);
    a.current = e[3];
    a.worst = e[4];
    a.threshold = thr[2 + 12 * i + 1];
    memcpy(a.raw, e + 5, 6);
  }
}

int JMB_ReadPortSmart(int slot, int port, tJmbSmartAttr* out) {
  if (port < 0 || port > 4 || !out) return 0;
  return on_slot(slot, [&](int fd, uint32_t lba) {
    uint8_t data[480], thr[480];
    // 0xD0 reads the SMART values and 0xD1 the thresholds. Both must succeed before out is
    // written.
    ata_registers(data, 0xD0, 1, 0);
    ata_registers(thr, 0xD1, 1, 1);
    if (!JMB_CmdAtaPassThrough(fd, lba, gJmbSeq.load(), static_cast<uint8_t>(port), data) ||
        !JMB_CmdAtaPassThrough(fd, lba, gJmbSeq.load(), static_cast<uint8_t>(port), thr))
      return 0;
    JMB_ParseSmart(data + 16, thr + 16, out);
    return 1;
  });
}

int JMB_PortSmartWrite(int slot, int port, uint16_t value) {
  if (port < 0 || port > 4) return 0;
  return on_slot(slot, [&](int fd, uint32_t lba) {
    uint8_t b[480];
    // 0xD6 is the SMART write-log function and 0xE0 the SCT command log, so the words placed from
    // byte 16 on form the SCT request itself.
    ata_registers(b, 0xD6, 1, 0xE0);
    // An SCT feature-control request: action 3 (feature control), function 1 (set), feature 2.
    put16(b + 16, 3);
    put16(b + 18, 1);
    put16(b + 20, 2);
    put16(b + 22, value);
    return JMB_CmdAtaPassThrough(fd, lba, gJmbSeq.load(), static_cast<uint8_t>(port), b);
  });
}

int JMB_CmdVolumeSetting(int fd, uint32_t lba, uint32_t seq, const uint8_t* block) {
  uint8_t req[2 + 80] = {3, 6};
  memcpy(req + 2, block, 80);
  uint8_t reply[500];
  return JMB_MailboxCmd(fd, lba, seq, req, sizeof(req), reply, sizeof(reply)) == 0 ? 1 : 0;
}

int JMB_SetVolumeName(int slot, int volume, const char* name, const uint32_t* words) {
  struct Arg {
    const char* name;
    const uint32_t* words;
  } a{name, words};
  return volume_setting(slot, volume, 1, [](uint8_t* b, const void* p) {
    const Arg& a = *static_cast<const Arg*>(p);
    // The name field ends where the words begin, at 44. A 40-character name fills it without a
    // closing NUL, and a shorter one is padded with zeros. A null name or null words leave their
    // bytes zero.
    if (a.name) strncpy(reinterpret_cast<char*>(b + 4), a.name, 40);
    for (int i = 0; i < 6 && a.words; ++i) put32(b + 44 + 4 * i, a.words[i]);
  }, &a);
}

int JMB_SetVolumePair(int slot, int volume, uint32_t x, uint32_t y) {
  const uint32_t pair[2] = {x, y};
  return volume_setting(slot, volume, 2, [](uint8_t* b, const void* p) {
    put32(b + 68, static_cast<const uint32_t*>(p)[0]);
    put32(b + 72, static_cast<const uint32_t*>(p)[1]);
  }, pair);
}

int JMB_SetVolumeStripe(int slot, int volume, int code) {
  static const uint16_t kSizes[6] = {0, 16384, 8192, 4096, 2048, 1024};
  // The reverse of the stripe decoding in JMB_ParseVolume: code 3 sends 4096. A code outside 1 to
  // 5 sends 0.
  uint16_t size = code >= 1 && code <= 5 ? kSizes[code] : 0;
  return volume_setting(slot, volume, 4, [](uint8_t* b, const void* p) {
    put16(b + 76, *static_cast<const uint16_t*>(p));
  }, &size);
}

int JMB_SetVolumeWord(int slot, int volume, uint16_t word) {
  return volume_setting(slot, volume, 8, [](uint8_t* b, const void* p) {
    put16(b + 78, *static_cast<const uint16_t*>(p));
  }, &word);
}

int JMB_SetPortIndicators(int mode, int slot, const uint8_t* ports, int count) {
  return on_slot(slot, [&](int fd, uint32_t lba) {
    uint8_t req[66] = {2, 6};
    uint8_t reply[500];
    if (mode == 1) {
      memset(g_indicators, 0, sizeof(g_indicators));
      if (!exchange(fd, lba, req, sizeof(req), reply)) return 0;
      g_indicator_word = get32(reply + 32);
      g_indicator_half = get16(reply + 36);
      for (int i = 0; i < count && ports; ++i) {
        // Ports above 4 are skipped so the writes stay inside their own groups of bytes. Port 3
        // sets req[5] to 4 and req[37] to 10.
        if (ports[i] > 4) continue;
        req[2 + ports[i]] = 4;
        req[34 + ports[i]] = 10;
      }
    } else {
      memset(req + 2, 4, 6);
      memcpy(req + 34, g_indicators, 6);
    }
    return exchange(fd, lba, req, sizeof(req), reply);
  });
}

int JMB_ConfigureMemberList(int slot, int count, const tJmbMemberListRec* recs, int ordinal, int mode) {
  // A count of 0 is valid, even without records, and sends a block of zeros.
  if (count < 0 || count > 20 || (count && !recs)) return 0;
  return on_slot(slot, [&](int fd, uint32_t lba) {
    uint8_t data[kJmbConfigBytes] = {};
    for (int i = 0; i < count; ++i) {
      uint8_t* e = data + 16 * i;
      bool flag = recs[i].flag == 1;
      // Bit 0 carries the record's flag, so in mode 1 the byte is 0x93 with it and 0x92 without.
      e[0] = static_cast<uint8_t>((mode == 1 ? 0x92 : 0xC8) | (flag ? 1 : 0));
      e[1] = static_cast<uint8_t>(ordinal);
      e[2] = 15;
      e[4] = recs[i].port;
      e[5] = recs[i].member_byte;
      e[6] = 0x00;
      e[7] = flag ? 0x03 : 0x02;
      put32(e + 8, recs[i].start);
      put32(e + 12, recs[i].size);
    }
    return JMB_CmdConfigure(fd, lba, gJmbSeq.load(), data, false);
  });
}

// Fills list in three parallel parts: port numbers from 0, kinds from 5 and free sizes,
// little-endian, from 10. It therefore needs 30 bytes, of which only the first n places in each
// part are written.
int JMB_ListFreePorts(const tJmbCtrlEntry* e, uint8_t flags, uint8_t* list) {
  int n = 0;
  for (int p = 0; p < 5; ++p) {
    const tJmbPortRec& r = e->port[p];
    if (r.type != 1 && r.type != 2) continue;
    if (r.m1_state == 3 || r.m1_state == 4 || r.m2_state == 4) continue;
    // The range test comes first because the volume number is a raw controller byte used as an
    // index.
    auto valid = [&](uint8_t vol) { return vol < 5 && e->volume[vol].state == 1; };
    bool first = r.type == 2 && r.m1_state && valid(r.m1_volume);
    bool second = r.type == 2 && r.m2_state && valid(r.m2_volume);
    bool single = r.type == 1 || (r.m1_volume < 5 && e->volume[r.m1_volume].state == 0x81) || (!first && !second);
    // 0 means the whole disk counts as free, 1 or 2 that only the first or second membership is
    // valid, and 3 that both are.
    int kind = single ? 0 : first && second ? 3 : first ? 1 : 2;
    uint64_t used = 0;
    auto member_size = [&](uint8_t vol) {
      for (const tJmbMemberRec& m : e->volume[vol].member)
        if (m.present && m.port == p) return static_cast<uint64_t>(m.size);
      return static_cast<uint64_t>(0);
    };
    if (kind == 1 || kind == 3) used += member_size(r.m1_volume);
    if (kind == 2 || kind == 3) used += member_size(r.m2_volume);
    // The sum is kept in 64 bits, so two large members cannot wrap, and an overfull port gives 0.
    // A capacity of 1000 with one member of 400 leaves 600.
    uint32_t free = used >= r.capacity ? 0 : static_cast<uint32_t>(r.capacity - used);
    // Partly used ports are offered only when the caller sets 0x80, and ports with two valid
    // memberships never are.
    bool take = free >= 33 && (kind == 0 || ((flags & 0x80) && kind <= 2));
    if (!take) continue;
    list[n] = static_cast<uint8_t>(p);
    list[5 + n] = static_cast<uint8_t>(kind);
    put32(list + 10 + 4 * n, free);
    ++n;
  }
  return n;
}

// Compares bytes 12 to 43 of a with bytes 96 to 127 of b, so the buffers need at least 44 and 128
// bytes.
int JMB_MatchId32(const uint8_t* a, const uint8_t* b) { return memcmp(a + 12, b + 96, 32) == 0 ? 1 : 0; }

void JMB_RebootSystem() {
  // The sync has to come first, as nothing placed after the reboot call can be counted on to run.
  hal_sync();
  PWR_Reboot("raid controller restart");
}
