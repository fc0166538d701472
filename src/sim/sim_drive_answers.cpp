/*
 * Builds the bytes that simulated drives answer with. Text fields become a SimDisc or a SimAta
 * first, and MMC command blocks or HDIO ioctls are then answered from that state. MMC answers only
 * read the disc, while ATA requests can change their SimAta: the SMART switch lives in word 85 of
 * the identify block, and a log write keeps its 512 bytes. Numbers are big-endian in MMC answers
 * and little-endian in ATA blocks. A change to a built ATA block has to be followed by seal(),
 * because its last byte is a checksum.
 */
#include "sim/sim_drive_answers.h"

#include <linux/hdreg.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal/root_path.h"

namespace {

// Bits above the low 16 are dropped; put24 and put32 rely on that when they pass the whole value
// for its low half.
void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
void put24(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 16);
  put16(p + 1, v);
}
void put32(unsigned char* p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}
// 75 frames make a second, so 4650 frames are 62 seconds and come out as 1, 2, 0.
void put_msf(unsigned char* p, int frames) {
  p[0] = static_cast<unsigned char>(frames / 75 / 60);
  p[1] = static_cast<unsigned char>(frames / 75 % 60);
  p[2] = static_cast<unsigned char>(frames % 75);
}

bool parse_msf(const std::string& s, int* frames) {
  int m, sec, f;
  if (sscanf(s.c_str(), "%d:%d:%d", &m, &sec, &f) != 3) return false;
  *frames = (m * 60 + sec) * 75 + f;
  return true;
}

bool is_cd(unsigned profile) { return profile >= 0x08 && profile <= 0x0A; }
bool erasable(unsigned profile) {
  return profile == 0x0A || profile == 0x12 || profile == 0x13 || profile == 0x14 || profile == 0x1A ||
         profile == 0x2A;
}

// Sense key in the high byte, additional sense code in the low one: illegal request with an
// invalid field, and not ready with no medium.
constexpr int kIllegal = (0x05 << 8) | 0x24, kNoMedium = (0x02 << 8) | 0x3A;

// Profiles this drive reports, whichever disc is in.
constexpr unsigned kDriveProfiles[] = {0x2B, 0x1B, 0x1A, 0x16, 0x15, 0x14, 0x13, 0x12,
                                       0x11, 0x10, 0x0A, 0x09, 0x08};

// Counts in 16-bit words as the ATA tables do: word 85 is bytes 170 and 171.
void le16(uint8_t* b, int word, uint16_t v) {
  b[2 * word] = static_cast<uint8_t>(v);
  b[2 * word + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t word_of(const uint8_t* b, int word) { return static_cast<uint16_t>(b[2 * word] | (b[2 * word + 1] << 8)); }

// An identify text as the drive sends it: the two characters of each word swapped.
void put_id_text(uint8_t* b, int word, int chars, const std::string& s) {
  std::string t = s.substr(0, static_cast<size_t>(chars));
  t.resize(static_cast<size_t>(chars), ' ');
  for (int i = 0; i < chars; i += 2) {
    b[2 * word + i] = static_cast<uint8_t>(t[i + 1]);
    b[2 * word + i + 1] = static_cast<uint8_t>(t[i]);
  }
}

// Makes all 512 bytes sum to 0 modulo 256: when the first 511 add up to 0x30, the last becomes
// 0xD0.
void seal(uint8_t* b) {
  uint8_t s = 0;
  for (int i = 0; i < 511; ++i) s = static_cast<uint8_t>(s + b[i]);
  b[511] = static_cast<uint8_t>(-s);
}

// A file shorter than 512 bytes fails, possibly after part of out was overwritten; of a longer one
// the first 512 bytes count.
bool load_block(const std::string& board_path, uint8_t* out) {
  FILE* f = ROOT_Fopen(board_path.c_str(), "rb");
  if (!f) return false;
  size_t n = fread(out, 1, 512, f);
  fclose(f);
  return n == 512;
}

// Fills the same row of the values and thresholds blocks. Rows are 12 bytes and start after the
// two-byte revision, so slot 3 begins at byte 38. The caller seals both blocks afterwards.
void put_attr(uint8_t* v, uint8_t* t, int slot, uint8_t id, uint16_t flags, uint8_t cur, uint8_t worst,
              uint64_t raw, uint8_t thr) {
  uint8_t* a = v + 2 + 12 * slot;
  a[0] = id;
  a[1] = static_cast<uint8_t>(flags);
  a[2] = static_cast<uint8_t>(flags >> 8);
  a[3] = cur;
  a[4] = worst;
  for (int i = 0; i < 6; ++i) a[5 + i] = static_cast<uint8_t>(raw >> (8 * i));
  t[2 + 12 * slot] = id;
  t[3 + 12 * slot] = thr;
}

}  // namespace

// Starts from a default SimDisc, so most absent keys keep its defaults. After -1, *d holds
// whatever was parsed before the bad field.
int SIM_DiscFromFields(const SimDiskFields& f, SimDisc* d) {
  auto get = [&](const char* k) {
    auto it = f.find(k);
    return it == f.end() ? std::string() : it->second;
  };
  *d = SimDisc();
  // Read as hexadecimal with or without 0x; a missing key gives profile 0.
  d->profile = static_cast<unsigned>(strtoul(get("profile").c_str(), nullptr, 16));
  if (!get("status").empty()) d->status = atoi(get("status").c_str()) & 3;
  if (!get("sessions").empty()) d->sessions = atoi(get("sessions").c_str());
  if (!get("tracks").empty()) d->tracks = atoi(get("tracks").c_str());
  if (!get("subtype").empty()) d->subtype = atoi(get("subtype").c_str());
  if (!get("buffer").empty()) d->buffer = static_cast<uint32_t>(strtoul(get("buffer").c_str(), nullptr, 0));
  if (!get("leadin").empty() && !parse_msf(get("leadin"), &d->leadin)) return -1;
  if (!get("leadout").empty() && !parse_msf(get("leadout"), &d->leadout)) return -1;
  std::string toc = get("toc");
  for (size_t at = 0; at < toc.size();) {
    size_t comma = toc.find(',', at);
    // Without a further comma the length is huge and substr stops at the end of the text.
    d->toc.push_back(static_cast<uint32_t>(strtoul(toc.substr(at, comma - at).c_str(), nullptr, 0)));
    at = comma == std::string::npos ? toc.size() : comma + 1;
  }
  // The last entry is the lead-out, so even a single track needs two: "0,20000".
  if (!toc.empty() && d->toc.size() < 2) return -1;
  unsigned long long s = 0, e = 0, l0 = 0;
  if (!get("dvd").empty() && sscanf(get("dvd").c_str(), "%lli:%lli:%lli", &s, &e, &l0) != 3) return -1;
  d->dvd_start = static_cast<uint32_t>(s);
  d->dvd_end = static_cast<uint32_t>(e);
  d->dvd_l0 = static_cast<uint32_t>(l0);
  unsigned long long ts = 0, nwa = 0, fr = 0, sz = 0;
  if (!get("track").empty() && sscanf(get("track").c_str(), "%lli:%lli:%lli:%lli", &ts, &nwa, &fr, &sz) != 4)
    return -1;
  d->track_start = static_cast<uint32_t>(ts);
  d->track_nwa = static_cast<uint32_t>(nwa);
  d->track_free = static_cast<uint32_t>(fr);
  d->track_size = static_cast<uint32_t>(sz);
  if (!get("mountfail").empty()) d->mount_fails = atoi(get("mountfail").c_str());
  return 0;
}

bool SIM_DiscRewritable(unsigned profile) {
  return profile == 0x0A || profile == 0x13 || profile == 0x14 || profile == 0x1A || profile == 0x12;
}

// Returns 0 with the whole answer in *out, or a sense key and code packed as in kIllegal with *out
// empty. The answer is not cut to the allocation length here. The first switch holds the commands
// that work with an empty drive, the second those that need a disc.
int SIM_MmcAnswer(const SimDisc* disc, const unsigned char* cdb, int cdb_len, std::vector<unsigned char>* out) {
  std::vector<unsigned char>& a = *out;
  a.clear();
  switch (cdb[0]) {
    case 0x46: {  // GET CONFIGURATION: feature 0, the profile list
      unsigned current = disc ? disc->profile : 0;
      std::vector<unsigned> list(std::begin(kDriveProfiles), std::end(kDriveProfiles));
      // A disc whose profile the drive does not list is put in front, so that the current profile
      // can be flagged below.
      if (current && std::find(list.begin(), list.end(), current) == list.end()) list.insert(list.begin(), current);
      a.assign(12 + 4 * list.size(), 0);
      // Length fields leave out their own bytes: 13 profiles make 64 bytes and a length of 60.
      put32(&a[0], static_cast<uint32_t>(a.size() - 4));
      put16(&a[6], current);
      a[10] = 0x03;
      a[11] = static_cast<unsigned char>(4 * list.size());
      for (size_t i = 0; i < list.size(); ++i) {
        put16(&a[12 + 4 * i], list[i]);
        a[14 + 4 * i] = list[i] == current ? 1 : 0;
      }
      return 0;
    }
    case 0x5C:  // READ BUFFER CAPACITY
      a.assign(12, 0);
      put16(&a[0], 10);
      put32(&a[4], disc ? disc->buffer : 2u << 20);
      return 0;
  }
  if (!disc) return kNoMedium;
  const SimDisc& d = *disc;
  bool cd = is_cd(d.profile);
  switch (cdb[0]) {
    case 0x51: {  // READ DISC INFORMATION
      a.assign(34, 0);
      put16(&a[0], 32);
      // The session state sits in bits 2 and 3 beside the disc status. A rewritable disc with
      // status 2 gives 0x10 | 0x0C | 0x02 = 0x1E, a blank one 0x10.
      int session_state = d.status == 0 ? 0 : d.status == 1 ? 1 : 3;
      a[2] = static_cast<unsigned char>((erasable(d.profile) ? 0x10 : 0) | (session_state << 2) | d.status);
      a[3] = 1;
      a[4] = static_cast<unsigned char>(d.sessions);
      a[9] = static_cast<unsigned char>(d.sessions >> 8);
      // First and last track of the last session are the same number, so that session is shown
      // with one track.
      a[5] = a[6] = static_cast<unsigned char>(d.tracks);
      a[10] = a[11] = static_cast<unsigned char>(d.tracks >> 8);
      return 0;
    }
    case 0x43: {  // READ TOC/PMA/ATIP
      int format = cdb[2] & 0x0F;
      bool msf = cdb[1] & 0x02;
      // Format 4 is the ATIP, which exists on recordable CDs; DVD and other profiles are refused.
      if (format == 4) {
        if (!cd) return kIllegal;
        a.assign(28, 0);
        put16(&a[0], 26);
        a[4] = 0x05;
        // Bit 6 marks a CD-RW, and the subtype fills bits 3 to 5: profile 0x0A with subtype 1
        // gives 0xC8.
        a[6] = static_cast<unsigned char>(0x80 | (d.profile == 0x0A ? 0x40 : 0) | ((d.subtype & 7) << 3));
        put_msf(&a[8], d.leadin);
        put_msf(&a[12], d.leadout);
        return 0;
      }
      if (format != 0 || d.toc.size() < 2) return kIllegal;
      size_t n = d.toc.size();
      a.assign(4 + 8 * n, 0);
      put16(&a[0], static_cast<unsigned>(a.size() - 2));
      a[2] = 1;
      // The lead-out is no track: two entries give last track 1 and a length of 18.
      a[3] = static_cast<unsigned char>(n - 1);
      for (size_t i = 0; i < n; ++i) {
        unsigned char* t = &a[4 + 8 * i];
        t[1] = 0x14;
        // 0xAA is the track number reserved for the lead-out.
        t[2] = static_cast<unsigned char>(i + 1 == n ? 0xAA : i + 1);
        // Disc time runs 150 frames ahead of the sector address, so sector 0 reads 00:02:00.
        if (msf) put_msf(t + 5, static_cast<int>(d.toc[i]) + 150);
        else put32(t + 4, d.toc[i]);
      }
      return 0;
    }
    case 0x52:  // READ TRACK INFORMATION
      a.assign(36, 0);
      put16(&a[0], 34);
      a[2] = static_cast<unsigned char>(d.tracks);
      a[3] = static_cast<unsigned char>(d.sessions);
      // Flags the next writable address as valid, which is done for an appendable disc (status 1)
      // only.
      a[7] = d.status == 1 ? 1 : 0;
      put32(&a[8], d.track_start);
      put32(&a[12], d.track_nwa);
      put32(&a[16], d.track_free);
      put32(&a[24], d.track_size);
      return 0;
    case 0xAD: {  // READ DVD STRUCTURE
      // The format code in byte 7 belongs to the 12-byte form of the command.
      if (cd || cdb_len < 12) return kIllegal;
      if (cdb[7] == 0x0E) {
        a.assign(8, 0);
        put16(&a[0], 6);
        return 0;
      }
      if (cdb[7] != 0 && cdb[7] != 0x10) return kIllegal;
      a.assign(4 + 2048, 0);
      put16(&a[0], 2050);
      a[5] = 0x0F;
      // A nonzero dvd_l0, the end of layer 0, makes this a two-layer disc.
      a[6] = d.dvd_l0 ? 0x21 : 0x01;
      put24(&a[9], d.dvd_start);
      put24(&a[13], d.dvd_end);
      put24(&a[17], d.dvd_l0);
      return 0;
    }
    case 0x23: {  // READ FORMAT CAPACITIES
      a.assign(12, 0);
      a[3] = 8;
      // Both ends are inclusive: 0x30000 to 0x30FFF is 4096 blocks. Without a DVD range the
      // lead-out time in frames serves as the count.
      uint32_t blocks = d.dvd_end > d.dvd_start ? d.dvd_end - d.dvd_start + 1 : static_cast<uint32_t>(d.leadout);
      put32(&a[4], blocks);
      a[8] = 0x02;
      put24(&a[9], 2048);
      return 0;
    }
    case 0x25:  // READ CAPACITY
      a.assign(8, 0);
      // The command reports the last block, not the count: a lead-out at 20000 gives 19999.
      put32(&a[0], d.toc.empty() ? 0 : d.toc.back() - 1);
      put32(&a[4], 2048);
      return 0;
  }
  // Illegal request, with the code for an unknown operation.
  return (0x05 << 8) | 0x20;
}

// Builds complete default blocks first, then lets fixture files replace them. After -1, *out is
// only partly set up.
int SIM_AtaFromFields(const SimDiskFields& f, const std::string& model, SimAta* out) {
  auto get = [&](const char* k, const std::string& def = "") {
    auto it = f.find(k);
    return it == f.end() ? def : it->second;
  };
  *out = SimAta();
  uint8_t* id = out->identify;
  int packet = get("packet").empty() ? -1 : atoi(get("packet").c_str());
  out->packet = packet >= 0;
  // Bit 15 marks a packet device, with its type in bits 8 to 12: packet=5 gives 0x8500.
  le16(id, 0, out->packet ? static_cast<uint16_t>(0x8000 | ((packet & 0x1F) << 8)) : 0x0040);
  put_id_text(id, 10, 20, get("serial", "STANDIN0001"));
  put_id_text(id, 23, 8, get("firmware", "1.00"));
  put_id_text(id, 27, 40, model);
  uint64_t sectors = strtoull(get("sectors", "976773168").c_str(), nullptr, 0);
  // Past 28 bits a disk counts its sectors in the 48-bit words only.
  uint64_t lba48 = strtoull(get("lba48", sectors > 0x0FFFFFFF ? std::to_string(sectors) : "0").c_str(), nullptr, 0);
  le16(id, 49, 0x0200);
  // The default 976773168 sectors exceed 28 bits, so words 60 and 61 show 268435455 and words 100
  // to 103 the real count.
  uint64_t lba28 = std::min<uint64_t>(sectors, 0x0FFFFFFF);
  le16(id, 60, static_cast<uint16_t>(lba28));
  le16(id, 61, static_cast<uint16_t>(lba28 >> 16));
  le16(id, 82, 0x0001);
  // Bit 14 marks the word as valid; bit 10 announces 48-bit addressing.
  le16(id, 83, static_cast<uint16_t>(0x4000 | (lba48 ? 0x0400 : 0)));
  bool smart = get("smart", "on") != "off";
  le16(id, 85, smart ? 1 : 0);
  le16(id, 87, 0x4000);
  for (int w = 0; w < 4; ++w) le16(id, 100 + w, static_cast<uint16_t>(lba48 >> (16 * w)));
  // This signature says that byte 511 is a checksum. The sum covers it, so it goes in before
  // seal().
  id[510] = 0xA5;
  seal(id);
  uint8_t* v = out->values;
  uint8_t* t = out->thresholds;
  le16(v, 0, 0x0010);
  le16(t, 0, 0x0010);
  put_attr(v, t, 0, 1, 0x000F, 100, 100, 0, 6);
  put_attr(v, t, 1, 9, 0x0032, 98, 98, 1234, 0);
  put_attr(v, t, 2, 12, 0x0032, 100, 100, 56, 20);
  put_attr(v, t, 3, 194, 0x0022, 64, 45, 0, 0);
  seal(v);
  seal(t);
  // Needs the 194 row to be in place, and seals the values again.
  SIM_AtaSetTemperature(out, atoi(get("temp", "36").c_str()));
  // Loaded blocks are taken as they are, checksum included, so temp has no effect on a smart_data
  // file.
  if (!get("identify").empty() && !load_block(get("identify"), out->identify)) return -1;
  if (!get("smart_data").empty() && !load_block(get("smart_data"), out->values)) return -1;
  if (!get("smart_thresholds").empty() && !load_block(get("smart_thresholds"), out->thresholds)) return -1;
  // Read again from bit 15 of word 0, because a loaded identify block may be of the other device
  // kind.
  out->packet = out->identify[1] & 0x80;
  std::string st = get("status", "good");
  // The cylinder bytes that SMART RETURN STATUS gives for a healthy drive; the swapped-nibble pair
  // reports a threshold exceeded.
  unsigned lo = 0x4F, hi = 0xC2;
  if (st == "bad") lo = 0xF4, hi = 0x2C;
  else if (st != "good" && sscanf(st.c_str(), "%i:%i", &lo, &hi) != 2) return -1;
  out->status_lo = static_cast<uint8_t>(lo);
  out->status_hi = static_cast<uint8_t>(hi);
  return 0;
}

// Searches the 30 rows, since a loaded block may hold 194 in any slot. Without that row nothing
// changes.
void SIM_AtaSetTemperature(SimAta* a, int degrees) {
  for (int slot = 0; slot < 30; ++slot) {
    uint8_t* p = a->values + 2 + 12 * slot;
    if (p[0] != 194) continue;
    p[5] = static_cast<uint8_t>(degrees);
    p[6] = 0;
    seal(a->values);
    return;
  }
}

std::string SIM_AtaProcText(const uint8_t* block) {
  std::string text;
  char w[8];
  for (int i = 0; i < 256; ++i) {
    // Prints values, not byte order: bytes 40 00 appear as 0040, eight words to a line.
    snprintf(w, sizeof(w), "%04x%c", word_of(block, i), i % 8 == 7 ? '\n' : ' ');
    text += w;
  }
  return text;
}

// Returns 0 when answered, -EIO when the drive refuses, and 1 for a request not handled here. *log
// is set for the three HDIO_DRIVE requests before they are judged, so refused ones are logged too;
// HDIO_GET_IDENTITY leaves it alone.
int SIM_AtaIoctl(SimAta* a, unsigned long req, void* arg, std::string* log) {
  char line[64];
  bool smart_on = word_of(a->identify, 85) & 1;
  switch (req) {
    case HDIO_GET_IDENTITY: {
      // The kernel's stored copy: its texts in reading order, blanks squeezed, zeros after.
      uint8_t id[512];
      // Works on a copy, so the block keeps its swapped texts and its checksum.
      memcpy(id, a->identify, sizeof(id));
      for (auto [word, chars] : {std::pair{10, 20}, {23, 8}, {27, 40}}) {
        std::string text;
        for (int i = 0; i < chars; i += 2) {
          text += static_cast<char>(id[2 * word + i + 1]);
          text += static_cast<char>(id[2 * word + i]);
        }
        std::string squeezed;
        for (char ch : text)
          if (ch != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += ch;
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        memset(id + 2 * word, 0, static_cast<size_t>(chars));
        // A text that fills its whole field has no closing zero.
        memcpy(id + 2 * word, squeezed.data(), squeezed.size());
      }
      memcpy(arg, id, sizeof(id));
      return 0;
    }
    case HDIO_DRIVE_CMD: {
      // Command, sector, feature and count on entry, with room for 512 data bytes from b + 4.
      uint8_t* b = static_cast<uint8_t*>(arg);
      snprintf(line, sizeof(line), "ata %02x %02x %02x %02x", b[0], b[1], b[2], b[3]);
      *log = line;
      // The order of tests matters: SMART on (0xD8) and off (0xD9) come before the smart_on check,
      // or a disabled drive could not be enabled again. Identify is 0xEC for disks and 0xA1 for
      // packet devices, and the wrong one ends in -EIO. The power check answers 0xFF, active, in
      // the count byte.
      const uint8_t* data = nullptr;
      if (b[0] == 0xEC && !a->packet) data = a->identify;
      else if (b[0] == 0xA1 && a->packet) data = a->identify;
      else if (b[0] == 0xE5) b[2] = 0xFF;
      else if (b[0] == 0xB0 && b[2] == 0xD8) le16(a->identify, 85, 1), seal(a->identify);
      else if (b[0] == 0xB0 && b[2] == 0xD9) le16(a->identify, 85, 0), seal(a->identify);
      else if (b[0] == 0xB0 && !smart_on) return -EIO;
      else if (b[0] == 0xB0 && b[2] == 0xD0) data = a->values;
      else if (b[0] == 0xB0 && b[2] == 0xD1) data = a->thresholds;
      else if (b[0] == 0xB0 && b[2] == 0xD5) memset(b + 4, 0, 512);
      else if (!(b[0] == 0xB0 && (b[2] == 0xD2 || b[2] == 0xD4 || b[2] == 0xDB || b[2] == 0xDA))) return -EIO;
      if (data) memcpy(b + 4, data, 512);
      // Overwrites the command byte, so it has to follow the tests above.
      b[0] = 0x50;  // ready, seek complete
      return 0;
    }
    case HDIO_DRIVE_TASK: {
      uint8_t* r = static_cast<uint8_t*>(arg);
      snprintf(line, sizeof(line), "ata-task %02x %02x", r[0], r[1]);
      *log = line;
      if (r[0] != 0xB0 || r[1] != 0xDA || !smart_on) return -EIO;
      r[0] = 0x50;
      // The health verdict travels in the two cylinder bytes.
      r[4] = a->status_lo;
      r[5] = a->status_hi;
      return 0;
    }
    case HDIO_DRIVE_TASKFILE: {
      auto* task = static_cast<ide_task_request_t*>(arg);
      snprintf(line, sizeof(line), "ata-taskfile %02x %02x", task->io_ports[7], task->io_ports[1]);
      *log = line;
      // Accepts just SMART WRITE LOG with exactly one sector, which follows the request structure
      // directly in the caller's buffer.
      if (task->io_ports[7] != 0xB0 || task->io_ports[1] != 0xD6 || task->out_size != 512 || !smart_on) return -EIO;
      const uint8_t* data = static_cast<const uint8_t*>(arg) + sizeof(ide_task_request_t);
      a->written_log.assign(data, data + 512);
      return 0;
    }
  }
  return 1;
}
