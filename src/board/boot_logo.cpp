/*
 * Finds a logo definition and bitmap on external disks and burns them into the boot partition, and
 * reads or changes the brand id kept there as text. UpgradeBootLogo mounts the disks, lets the
 * scan fill one record and one bitmap path, and burns once both are found. The flash functions
 * each look up the logo area anew; the writers then read what must survive into a RAM image of
 * three erase blocks, patch it and burn it whole.
 */
#include "board/boot_logo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/ext_media.h"
#include "board/mtd_flash.h"
#include "board/upgrade_info.h"
#include "common/debug_print.h"
#include "hal/root_path.h"

const uint8_t kLogoFixedBlock[32] = {0x00, 0x00, 0x01, 0xD0, 0x00, 0x00, 0x87, 0xC0, 0x17, 0x31, 0x0A,
                                     0xAF, 0xD1, 0x09, 0x11, 0x0A, 0xAF, 0xD1, 0x09, 0x0F, 0x8B, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

constexpr size_t kDefMax = 64 * 1024;  // a definition file is a few lines

struct DefKey {
  const char* key;
  int lo, hi;
  void (*set)(tBootLogo*, int);
};
// Names are matched as prefixes and the last match wins, so no name may begin with another. The
// limits are inclusive and tested before the setter runs, so the narrowing casts lose nothing.
const DefKey kDefKeys[] = {
    {"bg_y", 0, 255, [](tBootLogo* r, int v) { r->bg_y = static_cast<uint8_t>(v); }},
    {"bg_cb", 0, 255, [](tBootLogo* r, int v) { r->bg_cb = static_cast<uint8_t>(v); }},
    {"bg_cr", 0, 255, [](tBootLogo* r, int v) { r->bg_cr = static_cast<uint8_t>(v); }},
    {"fg_y", 0, 255, [](tBootLogo* r, int v) { r->fg_y = static_cast<uint8_t>(v); }},
    {"fg_cb", 0, 255, [](tBootLogo* r, int v) { r->fg_cb = static_cast<uint8_t>(v); }},
    {"fg_cr", 0, 255, [](tBootLogo* r, int v) { r->fg_cr = static_cast<uint8_t>(v); }},
    {"logo_hpos", 0, 719, [](tBootLogo* r, int v) { r->logo_hpos = static_cast<uint16_t>(v); }},
    {"logo_vpos", 0, 575, [](tBootLogo* r, int v) { r->logo_vpos = static_cast<uint16_t>(v); }},
    {"hwinfo_pos", 0, 3, [](tBootLogo* r, int v) { r->hwinfo_pos = static_cast<uint8_t>(v); }},
    {"brand_id", 0, 255, [](tBootLogo* r, int v) { r->brand_id = static_cast<uint8_t>(v); }},
};

bool parse_decimal(const std::string& s, int* out) {
  // Nine digits at most keep atoi inside an int; the digit test below refuses signs and hex.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  *out = atoi(s.c_str());
  return true;
}

// Where "brandid" starts with room for its two digits inside the text area; -1.
long find_brand_text(const uint8_t* area, size_t len) {
  // Gives the offset alone; both callers test for themselves that the digits fit. memmem is used
  // since the area need not end in a NUL.
  const size_t text = std::min<size_t>(len, kLogoTextArea);
  const void* p = memmem(area, text, "brandid", 7);
  if (!p) return -1;
  return static_cast<const uint8_t*>(p) - area;
}

// The logo area: the second good block of the partition, with room for three blocks.
int find_logo_area(int* fd, uint32_t* pos, uint32_t* esize, uint32_t* index, uint32_t* blocks) {
  tMtdInfoUser info;
  if (MtdGetInfo(fd, kMtdDtbDev, &info) != 0) return -1;
  const uint32_t es = info.erasesize, size = info.size;
  // Keeps the division below from a zero divisor and the callers' three-block buffers at 3 MiB at
  // most.
  if (es == 0 || es > 0x100000 || size < es) return -1;
  int good = 0;
  for (uint32_t b = 0; b < size / es; ++b) {
    const int r = BadBlockCheck(fd, kMtdDtbDev, 0, b * es);
    if (r < 0) {
      COM_DBG("Not bad block, but can not access though......\n");
      return -1;
    }
    // If block 0 is good, block 1 bad and block 2 good, the area starts at 2 * es.
    if (r == 0 && ++good == 2) {
      if (static_cast<uint64_t>(b + kLogoBlocks) * es > size) break;
      *pos = b * es;
      *esize = es;
      *index = b;
      *blocks = size / es;
      return 0;
    }
  }
  COM_DBG("I can not find available space for logo.\n");
  return -1;
}

// The top byte is cast before its shift, as a value from 0x80 up would overflow int. Bytes 36 00
// 0C 00 give 0xC0036.
uint32_t le32_at(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

void LOGO_DefaultRecord(tBootLogo* rec, uint8_t brand_id) {
  memset(rec, 0, sizeof(*rec));
  rec->bg_y = 255;
  rec->bg_cb = 128;
  rec->bg_cr = 128;
  rec->fg_y = 0;
  rec->fg_cb = 128;
  rec->fg_cr = 128;
  rec->hwinfo_pos = 1;
  rec->brand_id = brand_id;
  // Stays until a definition is found, which sets 0, or a burn, which sets a size taken from the
  // bitmap.
  rec->size = 0xFFFFFFFFu;
}

int LOGO_ParseDef(const char* text, size_t len, tBootLogo* rec) {
  std::vector<std::string> toks;
  std::string cur;
  for (size_t i = 0; i < len; ++i) {
    const char c = text[i];
    if (isspace(static_cast<unsigned char>(c)) || c == '\0') {
      if (!cur.empty()) toks.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) toks.push_back(cur);
  for (size_t i = 0; i < toks.size(); ++i) {
    const DefKey* k = nullptr;
    for (const DefKey& d : kDefKeys)
      if (toks[i].compare(0, strlen(d.key), d.key) == 0) k = &d;
    if (!k) continue;
    std::string value;
    const std::string rest = toks[i].substr(strlen(k->key));
    // Takes both bg_y=16 and bg_y 16. Spaces round the equals sign end the parse, since the sign
    // itself is then read as the value.
    if (!rest.empty() && rest[0] == '=' && rest.size() > 1) value = rest.substr(1);
    else if (i + 1 < toks.size()) value = toks[++i];
    else break;  // the end of the file
    int v;
    // One bad value ends the parse but keeps the fields set so far: "bg_y 16 bg_cb=300 bg_cr 90"
    // changes bg_y alone, 300 being over 255.
    if (!parse_decimal(value, &v) || v < k->lo || v > k->hi) break;
    k->set(rec, v);
    if (!strcmp(k->key, "brand_id")) COM_DBG("[%s() %d] Found new brand_id=%x\n", __func__, __LINE__, v);
  }
  return rec->brand_id;
}

void LOGO_PutBrandText(uint8_t* area, size_t len, uint8_t brand) {
  if (len < static_cast<size_t>(kLogoTextArea)) return;
  char digits[3];
  snprintf(digits, sizeof(digits), "%02x", brand);
  const long at = find_brand_text(area, len);
  if (at >= 0 && at + 11 <= kLogoTextArea) {
    // The digits sit at offsets 9 and 10, after the name and two more characters. In brandid="5"
    // the closing quote is at 10, so the tail moves up a byte, the area's last byte drops out, and
    // brand 5 gives brandid="05".
    uint8_t* t = area + at;
    // A one-digit value between quotes: widen it, keeping the text inside its area.
    if (t[10] == '"' && at + 11 < kLogoTextArea)
      memmove(t + 11, t + 10, static_cast<size_t>(kLogoTextArea - (at + 11)));
    t[9] = static_cast<uint8_t>(digits[0]);
    t[10] = static_cast<uint8_t>(digits[1]);
    COM_DBG("[%s() %d] brand_id=%02x\n", __func__, __LINE__, brand);
    return;
  }
  // With no text to patch, 11 characters without a NUL go over the start of the area; brand 26
  // gives "brandid= 1a".
  char text[16];
  snprintf(text, sizeof(text), "brandid= %02x", brand);
  memcpy(area, text, strlen(text));
}

int LOGO_BrandFromText(const uint8_t* area, size_t len) {
  const long at = find_brand_text(area, len);
  if (at < 0 || static_cast<size_t>(at) + 9 >= len) return 0;
  int v = 0;
  // Stops at the first character that is not a hex digit: 1a gives 1 * 16 + 10 = 26, and 5 before
  // a quote gives 5.
  for (size_t i = static_cast<size_t>(at) + 9; i < static_cast<size_t>(at) + 11 && i < len; ++i) {
    const int c = area[i];
    if (!isxdigit(c)) break;
    v = v * 16 + (isdigit(c) ? c - '0' : tolower(c) - 'a' + 10);
  }
  return v;
}

// found and bmp_path carry over from one call to the next, so a definition on one disk can pair
// with a bitmap on another, and files already found are not replaced. A folder that does not open
// is no error. bmp_path must hold kLogoPathMax bytes.
int Upgrade_ScanFolderForLogDef(const char* folder, tBootLogo* rec, int* found, char* bmp_path) {
  if (!folder || !rec || !found || !bmp_path) return -1;
  COM_DBG("[%s() %d] Searching for logo file in [%s] :\n", __func__, __LINE__, folder);
  DIR* d = ROOT_Opendir(folder);
  if (!d) return rec->brand_id;
  while (dirent* e = readdir(d)) {
    if (*found && bmp_path[0]) break;
    char path[kLogoPathMax];
    const bool is_def = !strcmp(e->d_name, "logo_def.txt") && !*found;
    const bool is_bmp = !strcmp(e->d_name, "dvr_logo.bmp") && !bmp_path[0];
    if (!is_def && !is_bmp) continue;
    if (snprintf(path, sizeof(path), "%s/%s", folder, e->d_name) >= static_cast<int>(sizeof(path))) {
      COM_DBG("[%s() %d] path too long, skipped: %s/%s\n", __func__, __LINE__, folder, e->d_name);
      continue;
    }
    if (is_bmp) {
      memcpy(bmp_path, path, sizeof(path));
      continue;
    }
    FILE* f = ROOT_Fopen(path, "r");
    if (!f) continue;
    std::vector<char> text(kDefMax);
    const size_t n = fread(text.data(), 1, text.size(), f);
    fclose(f);
    LOGO_ParseDef(text.data(), n, rec);
    rec->size = 0;
    ++*found;
  }
  closedir(d);
  return rec->brand_id;
}

int BurnBootLogo(const char* bmp_path, tBootLogo* rec) {
  if (!bmp_path || !rec) return -1;
  struct stat st;
  // No bitmap means nothing to burn, which counts as success and leaves the flash alone.
  if (ROOT_Stat(bmp_path, &st) != 0) {
    COM_DBG("stat(%s) fail : %s - skip burn logo\n", bmp_path, strerror(errno));
    return 0;
  }
  const long long bmp_size = st.st_size;
  rec->size = static_cast<uint32_t>(bmp_size);
  int fd = -1;
  uint32_t pos, es, index, blocks;
  if (find_logo_area(&fd, &pos, &es, &index, &blocks) != 0) {
    COM_CloseFd(&fd);
    return -1;
  }
  COM_DBG("[%s() %d] logo_pos = %d[%d/%d].\n", __func__, __LINE__, pos, index, blocks);
  const long long area = 3LL * es;
  if (bmp_size + kLogoBitmapOff > area) {
    COM_DBG("[%s() %d] BootLogo over-size: %lld bytes\n", __func__, __LINE__, bmp_size);
    COM_DBG("[%s() %d] limitation = %lld bytes\n", __func__, __LINE__, area - kLogoBitmapOff);
    COM_CloseFd(&fd);
    return -1;
  }
  COM_DBG("[%s() %d] BootLogo Size: %lld bytes\n", __func__, __LINE__, bmp_size);
  std::vector<uint8_t> buf(static_cast<size_t>(area), 0xFF);
  // The burn covers the whole area, so the head, with the brand text, is read first to survive it.
  if (MtdRead(&fd, kMtdDtbDev, pos, kLogoKeep, buf.data()) != kLogoKeep) {
    COM_CloseFd(&fd);
    return -1;
  }
  snprintf(rec->tag, sizeof(rec->tag), "BootLogo");
  int bmp = ROOT_Open(bmp_path, O_RDONLY | O_CLOEXEC);
  if (bmp >= 0 && bmp_size > 0) {
    memcpy(buf.data() + kLogoFixedOff, kLogoFixedBlock, sizeof(kLogoFixedBlock));
    size_t got = 0;
    // read may deliver less than asked or be interrupted; an end of file before bmp_size leaves
    // got short, which stops the burn.
    while (got < static_cast<size_t>(bmp_size)) {
      ssize_t r = read(bmp, buf.data() + kLogoBitmapOff + got, static_cast<size_t>(bmp_size) - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    if (got != static_cast<size_t>(bmp_size)) {
      COM_DBG("read(file_fd) fails\n");
      close(bmp);
      COM_CloseFd(&fd);
      return -1;
    }
    const uint8_t* h = buf.data() + kLogoBitmapOff;
    if (bmp_size >= 30)
      COM_DBG("[%s() %d] Resolution: %dx%d, size=%0d bytes, bpp=%d-bit\n", __func__, __LINE__,
              static_cast<int>(le32_at(h + 18)), static_cast<int>(le32_at(h + 22)), static_cast<int>(le32_at(h + 2)),
              h[28] | h[29] << 8);
    // Adds 32 bytes and rounds up to a multiple of four: 1001 gives 1036.
    rec->size = static_cast<uint32_t>((bmp_size + 35) & ~3LL);
  }
  if (bmp >= 0) close(bmp);
  LOGO_PutBrandText(buf.data(), buf.size(), rec->brand_id);
  // Copied last, when tag and size are final.
  memcpy(buf.data() + kLogoRecordOff, rec, sizeof(*rec));
  const int rc = BurnFlash(&fd, kMtdDtbDev, pos, static_cast<int>(area), static_cast<int>(area), buf.data());
  COM_CloseFd(&fd);
  return rc;
}

int UpgradeBootLogo(int brand_id) {
  tBootLogo rec;
  LOGO_DefaultRecord(&rec, static_cast<uint8_t>(brand_id));
  const int n = MountExtDevice();
  if (n <= 0) return brand_id;
  COM_DBG("found %d disk(s)\n", n);
  tUpgradeInfo info;
  UPG_GetInfo(&info);
  int found = 0;
  char bmp[kLogoPathMax] = "";
  int brand = brand_id;
  for (int i = 0; i < n; ++i) {
    const tExtMedia* m = UPG_Media(i);
    char folder[kLogoPathMax];
    // A cut path could name another folder, so that disk is passed over.
    if (!m || snprintf(folder, sizeof(folder), "%s/%s", m->mnt, info.upd_folder) >= static_cast<int>(sizeof(folder)))
      continue;
    brand = Upgrade_ScanFolderForLogDef(folder, &rec, &found, bmp);
    COM_DBG("[%s] => [0x%X][%s]\n", folder, brand, bmp);
    if (found && bmp[0]) break;
  }
  if (found && bmp[0]) BurnBootLogo(bmp, &rec);
  // Has to follow the burn, which still reads the bitmap from the mounted disk.
  UmountExtDevice(n);
  return brand;
}

// Answers 255 when the area cannot be found or read, and 0 when it was read but holds no brand
// text.
int GetBrandId_From_Flash() {
  int fd = -1;
  uint32_t pos, es, index, blocks;
  if (find_logo_area(&fd, &pos, &es, &index, &blocks) != 0) {
    COM_CloseFd(&fd);
    return 255;
  }
  COM_DBG("<BrandId> logo_pos = %d.\n", pos);
  std::vector<uint8_t> buf(kLogoKeep, 0xFF);
  const int r = MtdRead(&fd, kMtdDtbDev, pos, kLogoKeep, buf.data());
  COM_CloseFd(&fd);
  if (r != kLogoKeep) return 255;
  return LOGO_BrandFromText(buf.data(), buf.size());
}

namespace {

// Rewrites the area with a new brand id: the whole area kept (keep_all) or
// only its first 15360 bytes, the rest blank.
int rewrite_area(int brand_id, bool keep_all, const char* who) {
  int fd = -1;
  uint32_t pos, es, index, blocks;
  if (find_logo_area(&fd, &pos, &es, &index, &blocks) != 0) {
    COM_CloseFd(&fd);
    return -1;
  }
  if (keep_all) COM_DBG("[%s() %d] logo_pos = %d[%d/%d].\n", who, __LINE__, pos, index, blocks);
  else COM_DBG("<%s> logo_pos = %d.\n", who, pos);
  const int area = static_cast<int>(3 * es);
  std::vector<uint8_t> buf(static_cast<size_t>(area), 0xFF);
  // The part not read stays 0xFF in the buffer, which is how the rest is blanked.
  const int want = keep_all ? area : kLogoKeep;
  // A short read ends here, before a half-filled buffer could replace the old content.
  if (MtdRead(&fd, kMtdDtbDev, pos, want, buf.data()) != want) {
    COM_CloseFd(&fd);
    return -1;
  }
  LOGO_PutBrandText(buf.data(), buf.size(), static_cast<uint8_t>(brand_id));
  // The full rewrite stores the brand as a raw byte too, in addition to the text.
  if (keep_all) buf[kLogoBrandByte] = static_cast<uint8_t>(brand_id);
  const int rc = BurnFlash(&fd, kMtdDtbDev, pos, area, area, buf.data());
  COM_CloseFd(&fd);
  return rc;
}

}  // namespace

int SetBrandId_To_Flash(int brand_id) { return rewrite_area(brand_id, true, __func__); }

// The brand text goes back in with the kept head, so GetBrandId_From_Flash still finds an id after
// the logo is gone.
int EraseBootLogo(int brand_id) {
  COM_DBG("[%s() %d] Erase customized boot logo\n", __func__, __LINE__);
  return rewrite_area(brand_id, false, "EraseBootLogo");
}
