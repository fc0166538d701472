/*
 * Fetches version stamps from flash partitions and small text files, and decides whether an FPGA
 * image may go on the running FPGA. The reading functions get raw bytes and pass them to the FW_
 * parsers, which touch no device and can be run on plain buffers. Most failures leave a default
 * text or -1 rather than a partial version. The one shared state is the cached FPGA version under
 * g_fpga_mu: CheckFpgaVer fills it on first use, and FW_RereadFpgaVer makes the next check read it
 * again.
 */
#include "board/fw_version.h"

#include <fcntl.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/mtd_flash.h"
#include "common/debug_print.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

constexpr size_t kTextMax = 64 * 1024;

// A whole small file of the board; false when it cannot be read.
bool read_text(const char* path, std::string* out) {
  FILE* f = ROOT_Fopen(path, "r");
  if (!f) return false;
  std::vector<char> buf(kTextMax);
  // One read of at most kTextMax bytes: a longer file is cut there, and an empty one gives an
  // empty string and true.
  const size_t n = fread(buf.data(), 1, buf.size(), f);
  fclose(f);
  out->assign(buf.data(), n);
  return true;
}

// Guards the two values below. The separate flag lets a failed read, kept as -1, count as known,
// so it is not repeated on each check.
std::mutex g_fpga_mu;
bool g_fpga_known = false;
int g_fpga_running = -1;

}  // namespace

void FW_RfsVerFromHeader(const uint8_t* hdr, size_t len, char* out) {
  snprintf(out, 5, "9999");
  if (len <= 32) return;
  // The search covers bytes 32 to 63, or fewer when the buffer is shorter: with len = 40 it looks
  // at 8 bytes. memmem and the end pointer are used because the field need not end in a NUL.
  const size_t name_len = std::min<size_t>(len, 64) - 32;
  const void* p = memmem(hdr + 32, name_len, "ver:", 4);
  if (!p) return;
  const char* d = static_cast<const char*>(p) + 4;
  const char* end = reinterpret_cast<const char*>(hdr) + 32 + name_len;
  std::string digits;
  while (d < end && digits.size() < 4 && isdigit(static_cast<unsigned char>(*d))) digits += *d++;
  // At most 4 digits were taken, so the padding count cannot go below zero: "ver:62" gives "0062",
  // and "ver:" with no digit gives "0000", not "9999".
  snprintf(out, 5, "%s%s", std::string(4 - digits.size(), '0').c_str(), digits.c_str());
}

void FW_WebVerFromText(const char* text, size_t len, char* out) {
  snprintf(out, 5, "0000");
  const std::string s(text, len);
  size_t at = s.find("$Rev:");
  if (at == std::string::npos) return;
  at += 5;
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  long v = 0;
  size_t n = 0;
  // Nine digits at most keep v inside a 32-bit long and the padded text inside full.
  while (at < s.size() && isdigit(static_cast<unsigned char>(s[at])) && n < 9) {
    v = v * 10 + (s[at++] - '0');
    ++n;
  }
  if (n == 0) return;
  char full[16];
  snprintf(full, sizeof(full), "%04ld", v);
  memcpy(out, full, 4);  // a longer number keeps its first 4 digits
  out[4] = '\0';
}

bool FW_KernelVerFromText(const char* text, size_t len, char* out) {
  // The kernel's line is text: a NUL ends it, or the version would come out short.
  const std::string s(text, strnlen(text, len));
  size_t at = s.find("version");
  if (at == std::string::npos) return false;
  at += 7;
  while (at < s.size() && isspace(static_cast<unsigned char>(s[at]))) ++at;
  size_t end = at;
  while (end < s.size() && !isspace(static_cast<unsigned char>(s[end]))) ++end;
  const std::string rel = s.substr(at, end - at);
  // Skip the first three numbers and their separators.
  size_t i = 0;
  // Each pass skips one run of digits and one character after it. For "2.6.23.62445" i goes 2, 4,
  // 7, which leaves "62445". The bounds tests let a shorter release end early with an empty rest.
  for (int num = 0; num < 3; ++num) {
    while (i < rel.size() && isdigit(static_cast<unsigned char>(rel[i]))) ++i;
    if (i < rel.size() && !isdigit(static_cast<unsigned char>(rel[i]))) ++i;
  }
  const std::string rest = rel.substr(std::min(i, rel.size()));
  if (rest.size() >= 4) snprintf(out, 5, "%.4s", rest.c_str());
  else snprintf(out, 5, "%0*d%s", static_cast<int>(4 - rest.size()), 0, rest.c_str());
  return true;
}

// The copy into a string gives strcasestr the terminator that a flash buffer may lack. A marker
// with no digits after it still counts as found and sets *rev to 0. The text starts at the marker
// itself and leaves out the "]".
bool FW_RevAfterMarker(const char* buf, size_t len, const char* marker, int* rev, char* text) {
  const std::string s(buf, len);
  const char* hit = strcasestr(s.c_str(), marker);  // stops at a NUL, as the boot loader's text does
  if (!hit) return false;
  const char* num = hit + strlen(marker);
  long v = 0;
  int n = 0;
  while (isdigit(static_cast<unsigned char>(*num)) && n < 9) {
    v = v * 10 + (*num++ - '0');
    ++n;
  }
  if (rev) *rev = static_cast<int>(v);
  if (text) {
    size_t k = 0;
    while (hit[k] && hit[k] != ']' && k < 79) ++k;
    memcpy(text, hit, k);
    text[k] = '\0';
  }
  return true;
}

int FW_FpgaVerFromCpuinfo(const char* text, size_t len) {
  const std::string s(text, len);
  size_t line = 0;
  while (line < s.size()) {
    size_t nl = s.find('\n', line);
    if (nl == std::string::npos) nl = s.size();
    const std::string l = s.substr(line, nl - line);
    // The first line that starts with "hwinfo" decides: if it has no dash or no valid number,
    // later lines are not tried. A line ending in "-E1" gives 0xE1.
    if (l.compare(0, 6, "hwinfo") == 0) {
      const size_t dash = l.rfind('-');
      if (dash == std::string::npos) return -1;
      const char* p = l.c_str() + dash + 1;
      char* end;
      const long v = strtol(p, &end, 16);
      return end == p || v < 0 || v > 0xFFFF ? -1 : static_cast<int>(v);
    }
    line = nl + 1;
  }
  return -1;
}

int GetRFSVer(char* out) {
  if (!out) return -1;
  int fd = hal_open(kMtdRfsDev, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    COM_DBG("[%s() %d] open /dev/mtd2(rfs) error(%d):%s.\n", __func__, __LINE__, errno, strerror(errno));
    return -1;
  }
  uint8_t hdr[2048];
  const int n = MtdRead(&fd, kMtdRfsDev, 0, sizeof(hdr), hdr);
  // Saved before the close, which may change errno, so the log shows the read's error.
  const int err = errno;
  COM_CloseFd(&fd);
  // The parser searches up to byte 63, so a shorter read could miss the mark and pass for a header
  // without a version.
  if (n < 64) {
    COM_DBG("[%s() %d] read RFS header error(%d):%s.\n", __func__, __LINE__, err, strerror(err));
    return -1;
  }
  FW_RfsVerFromHeader(hdr, static_cast<size_t>(n), out);
  return 0;
}

int GetWebVer(char* out) {
  if (!out) return -1;
  snprintf(out, 5, "0000");
  std::string text;
  if (read_text(kWebVerFile, &text)) FW_WebVerFromText(text.data(), text.size(), out);
  return 0;
}

int GetKernelVer(char* out) {
  if (!out) return -1;
  std::string text;
  char v[5];
  // A failed read or parse still returns 0, so the caller must fill out beforehand to have a
  // defined text.
  if (read_text("/proc/version", &text) && FW_KernelVerFromText(text.data(), text.size(), v)) memcpy(out, v, 5);
  return 0;
}

int GetApVer(const char* text) {
  if (!text || strlen(text) != 4) text = kApVersion;
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[i];
    int d = 0;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    // Places weigh 10 even though a letter is worth up to 35, so letters carry into the next
    // place: "6a44" is 6000 + 1000 + 40 + 4 = 7044.
    value = value * 10 + d;
  }
  return value;
}

int GetDtbVer(int* fd, int* rev, char* buf, int len) {
  if (!fd || !buf || len < 1) return -1;
  tMtdInfoUser info;
  if (MtdGetInfo(fd, kMtdDtbDev, &info) != 0) {
    COM_DBG("GetFlashInfo(/dev/mtd3) failed!\n");
    return -1;
  }
  const uint32_t es = info.erasesize, size = info.size;
  // The block count below divides by the erase size.
  if (es == 0) return -1;
  for (uint32_t b = 0; b < size / es; ++b) {
    const int bad = BadBlockCheck(fd, kMtdDtbDev, 0, b * es);
    if (bad < 0) return -1;
    // Bad blocks are passed over, and the first good one ends the search whether or not it holds
    // the marker. The caller gets its bytes in buf either way.
    if (bad) continue;
    const int n = MtdRead(fd, kMtdDtbDev, b * es, std::min<int>(len, static_cast<int>(es)), buf);
    if (n <= 0) return n;
    char text[80];
    if (FW_RevAfterMarker(buf, static_cast<size_t>(n), "[$Rev: ", rev, text))
      COM_DBG("device tree info : %s[%d]\n", text, rev ? *rev : 0);
    return n;
  }
  return -1;
}

int GetUbootVer(int* fd, int* rev, char* buf, int len) {
  if (!fd || !buf || len < 1) return -1;
  const int want = std::min(len, 0x100000);
  const int n = MtdRead(fd, kMtdBootDev, 0, want, buf);
  if (n <= 0) {
    COM_DBG("ReadFlash(/dev/mtd0, 0x00000000, 0x%X) = %d", want, n);
    return n;
  }
  char text[80];
  if (FW_RevAfterMarker(buf, static_cast<size_t>(n), "[Rev. ", rev, text))
    COM_DBG("uboot info : %s[%d]\n", text, rev ? *rev : 0);
  return n;
}

int GetFpgaVer() {
  std::string text;
  if (!read_text("/proc/cpuinfo", &text)) {
    COM_DBG("[%s() %d] fopen(/proc/cpuinfo) fail : %s\n", __func__, __LINE__, strerror(errno));
    return -1;
  }
  return FW_FpgaVerFromCpuinfo(text.data(), text.size());
}

// Families are compared by the high digit of the low byte. Image 0xE3 fits a running 0xE1 (both
// 0xE0) but is refused on 0xF1. The image keeps its upper bits in the mask, so 0x1E3 becomes
// 0x1E0, matches no family and is accepted by default.
int CheckFpgaVer(int image_ver) {
  int running;
  {
    // Held across the read as well, so threads that make the first check together read the file
    // once.
    std::lock_guard<std::mutex> lk(g_fpga_mu);
    if (!g_fpga_known) {
      g_fpga_running = GetFpgaVer();
      g_fpga_known = true;
      COM_DBG("Current FPGA ver : 0x%X\n", g_fpga_running);
    }
    running = g_fpga_running;
  }
  const int f = image_ver & 0xFFF0, c = running & 0xF0;
  if (f == 0xE0 || f == 0xF0 || f == 0xB0) {
    if (f == c) return 0;
    COM_DBG("[%s() %d] FPGA image 0x%X does not fit the running 0x%X\n", __func__, __LINE__, image_ver, running);
    return -1;
  }
  COM_DBG("Unknown FPGA ver : accept by default [0x%X/0x%X]\n", image_ver, running);
  return 0;
}

void FW_RereadFpgaVer() {
  std::lock_guard<std::mutex> lk(g_fpga_mu);
  g_fpga_known = false;
}
