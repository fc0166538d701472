/*
 * Answers questions about the machine by parsing text files under /proc and by asking the kernel
 * about open descriptors. The /proc files are opened through ROOT_Fopen, while the descriptor
 * query calls readlink and stat directly. The serial port lookup hands USB kinds to a helper that
 * also creates the device node, and the two PCI queries share one line scanner that they steer
 * with a callback. Nothing is kept between calls; failures come back as -1, or as untouched
 * outputs from the kernel version query.
 */
#include "common/system_facts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "common/file_util.h"
#include "hal/root_path.h"
#include "hal/hal.h"

namespace {

constexpr int kUsbSerialMajor = 188;
// Indexed by port kind; usb_serial_port compares entries 2, 3 and 4 with the end of a driver line.
const char* const kUsbPaths[] = {"", "", "1.3", "1.2", "1.1"};

void chomp(char* s) { s[strcspn(s, "\r\n")] = '\0'; }

// Finds the driver line whose text after its last '-' equals the socket for kind, then builds the
// path from the number that starts the line. For kind 2, "0: ... path:usb-0000:00:14.0-1.3" gives
// "/dev/ttyUSB0". The caller must keep kind within kUsbPaths. Returns -1 when neither driver file
// opens or no line matches.
int usb_serial_port(int kind, char* out) {
  const char* primary = "/proc/tty/driver/usb-serial";
  const char* fallback = "/proc/tty/driver/usbserial";
  FILE* f = ROOT_Fopen(primary, "r");
  if (!f) {
    // Only a missing file leads on to the second name; any other error ends the search.
    if (errno != ENOENT) {
      COM_DBG("open(%s) failed! : %s\n", primary, strerror(errno));
      return -1;
    }
    f = ROOT_Fopen(fallback, "r");
    if (!f) {
      COM_DBG("open(%s, %s) failed! : %s\n", primary, fallback, strerror(errno));
      return -1;
    }
  }
  int result = -1;
  char line[256];
  // Testing result first stops at the first match without reading another line.
  while (result != 0 && fgets(line, sizeof(line), f)) {
    chomp(line);
    const char* dash = strrchr(line, '-');
    if (!dash) continue;
    const char* usb = dash + 1;
    COM_DBG("[%d][%d][%d] - [%.*s] <=> [%s]\n", kind, 0, kind, static_cast<int>(strlen(usb)), usb,
            kUsbPaths[kind]);
    if (strcmp(usb, kUsbPaths[kind]) != 0) continue;
    // The port number leads the line: "0. ..." on the board, "0: ..." on
    // other kernels.
    size_t digits = strspn(line, "0123456789");
    if (digits == 0 || (line[digits] != '.' && line[digits] != ':')) {
      COM_DBG("No key delimiter found : [%.*s]\n", 32, line);
      continue;
    }
    std::string port(line, digits);
    snprintf(out, 32, "%s%s", "/dev/ttyUSB", port.c_str());
    // The minor number is the port number, so port 3 becomes node 188/3.
    COM_MakeNode(out, S_IFCHR | 0664, makedev(kUsbSerialMajor, atoi(port.c_str())));
    result = 0;
  }
  fclose(f);
  return result;
}

// Calls fn for every line of the PCI list that holds text; -1 when unreadable.
template <typename Fn>
int pci_lines(const char* text, size_t line_len, Fn fn) {
  const char* list = "/proc/bus/pci/devices";
  FILE* f = ROOT_Fopen(list, "r");
  if (!f) {
    COM_DBG("fopen(%s) error : %s\n", list, strerror(errno));
    return -1;
  }
  // line_len includes the terminating NUL, so fgets takes at most line_len - 1 characters at a
  // time.
  std::string line(line_len, '\0');
  int count = 0;
  while (fgets(line.data(), static_cast<int>(line_len), f)) {
    if (!strcasestr(line.c_str(), text)) continue;
    // A false from fn ends the scan, and that line is left out of the count.
    if (!fn(line.c_str())) break;
    ++count;
  }
  fclose(f);
  COM_DBG("Total %d devices(%s) found on \"%s\"\n", count, text, list);
  return count;
}

const char* fd_kind(mode_t m) {
  if (S_ISBLK(m)) return "BlockDev";
  if (S_ISCHR(m)) return "CharDev";
  if (S_ISDIR(m)) return "Dir";
  if (S_ISFIFO(m)) return "FIFO";
  if (S_ISLNK(m)) return "SymbolLink";
  if (S_ISSOCK(m)) return "Socket";
  return "RegularfFile";
}

}  // namespace

int COM_GetSerialPort(int kind, char* out) {
  int result = -1;
  // The index is bounded here because kind is range checked only in the branches below.
  const char* table = kind >= 1 && kind <= 4 ? kUsbPaths[kind] : "";
  if (!out || kind == 0) {
    result = -1;
  } else if (kind == 1) {
    snprintf(out, 32, "%s2", "/dev/ttyS");
    table = "";
    result = 0;
  } else if (kind < 0 || kind > 4) {
    COM_DBG("Un-support idx = %d\n", kind);
  } else {
    result = usb_serial_port(kind, out);
  }
  COM_DBG("path[%d] = [%s], (result, pName) = (%d, %s)\n", kind, table, result,
          out && result == 0 ? out : "");
  return result;
}

int COM_GetPciDevice(const char* text) {
  if (!text) {
    COM_DBG("Warnning!! (*pBuf != NULL)\n");
    return -1;
  }
  return pci_lines(text, 256, [](const char*) { return true; });
}

// Stores at most size words and returns how many were stored, since the callback stops the scan
// once ids is full. A line starting "0018 8086100e" stores 0x8086100e; a line without a second
// field stores 0.
int COM_GetPciDeviceId(const char* text, uint32_t* ids, int size) {
  if (!text || !ids || size <= 0) {
    COM_DBG("Warnning!! (*pBuf != NULL)\n");
    return -1;
  }
  int stored = 0;
  return pci_lines(text, 512, [&](const char* line) {
    if (stored >= size) return false;
    char copy[512];
    // strtok_r writes into its input, so the scanner's read-only line is copied first.
    snprintf(copy, sizeof(copy), "%s", line);
    char* save = nullptr;
    strtok_r(copy, " \t", &save);
    const char* id = strtok_r(nullptr, " \t", &save);
    ids[stored++] = id ? static_cast<uint32_t>(strtoul(id, nullptr, 16)) : 0;
    return true;
  });
}

int COM_GetFreeMemAndSwap(int* free_mem, int* free_swap) {
  FILE* f = ROOT_Fopen("/proc/meminfo", "r");
  if (!f) return -1;
  // Starting from the caller's values leaves an output unchanged when its line is absent.
  int mem = free_mem ? *free_mem : -1, swap = free_swap ? *free_swap : -1;
  bool read_any = false;
  char line[80];
  while (fgets(line, sizeof(line), f)) {
    int* target = strncmp(line, "Mem:", 4) == 0 ? &mem : strncmp(line, "Swap:", 5) == 0 ? &swap : nullptr;
    if (!target) continue;
    char* save = nullptr;
    char* word = strtok_r(line, " \t\n", &save);
    // The label is the first word, so three more steps reach the fourth: "Mem: 1000 600 400" gives
    // 400.
    for (int i = 1; word && i < 4; ++i) word = strtok_r(nullptr, " \t\n", &save);
    if (!word) continue;
    *target = atoi(word);
    read_any = true;
  }
  fclose(f);
  // Compared before the outputs are overwritten, so repeated polling logs only changes.
  bool changed = (free_mem && *free_mem != mem) || (free_swap && *free_swap != swap);
  if (free_mem) *free_mem = mem;
  if (free_swap) *free_swap = swap;
  if (changed) COM_DBG("Free - (Mem, Swap) = (%d, %d)\n", free_mem ? mem : -1, free_swap ? swap : -1);
  return read_any ? 0 : -1;
}

int COM_GetFdInfo(int fd, char* path, int verbose) {
  if (fd < 0) return -1;
  char link[64];
  snprintf(link, sizeof(link), "/proc/%d/fd/%d", static_cast<int>(getpid()), fd);
  char target[128];
  // readlink adds no terminator, so one byte is held back for it and a longer target is cut to 127
  // characters.
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  if (n < 0) {
    COM_DBG("readlink(%s) fail : %s\n", link, strerror(errno));
    return -1;
  }
  target[n] = '\0';
  // The target is the host's own path (or "socket:[...]", which has none).
  struct stat st;
  if (stat(target, &st) != 0) {
    COM_DBG("stat(%s) fail : %s\n", target, strerror(errno));
    return -1;
  }
  if (verbose) {
    COM_DBG("[%s] => [%s]\n", link, target);
    COM_DBG("(pid, fd, type) = (%d, %d, [%s])\n", static_cast<int>(getpid()), fd, fd_kind(st.st_mode));
    if (S_ISREG(st.st_mode))
      COM_DBG("(size, cur_off) = (%ld, %ld)\n", static_cast<long>(st.st_size),
              static_cast<long>(lseek(fd, 0, SEEK_CUR)));
  }
  if (path) memcpy(path, target, static_cast<size_t>(n) + 1);
  return 0;
}

void COM_GetKernelVersion(char* version, char* suffix) {
  FILE* f = ROOT_Fopen("/proc/version", "r");
  if (!f) return;
  char text[256] = {0};
  size_t n = fread(text, 1, sizeof(text) - 1, f);
  text[n] = '\0';
  fclose(f);
  const char* p = strstr(text, "Linux version ");
  if (!p) return;
  p += strlen("Linux version ");
  // The version ends with the digits after its second '.'.
  const char* e = p;
  // The scan also stops at the first character that is neither digit nor dot, so "6.1-rc1" gives
  // version "6.1" and suffix "rc1".
  int dots = 0;
  while (*e && dots < 2) {
    if (*e == '.') ++dots;
    else if (!isdigit(static_cast<unsigned char>(*e))) break;
    ++e;
  }
  while (isdigit(static_cast<unsigned char>(*e))) ++e;
  if (version) snprintf(version, kKernelTextLen, "%.*s", static_cast<int>(e - p), p);
  if (suffix) {
    // Steps over the one separator after the version, unless the text ends there and the suffix is
    // empty.
    const char* s = *e ? e + 1 : e;
    size_t len = strcspn(s, " \t\r\n");
    snprintf(suffix, kKernelTextLen, "%.*s", static_cast<int>(len), s);
  }
}

void COM_ShowVersion() {
  printf("$Id: %s %s $\n", "system_facts.cpp", DVR_VERSION_TEXT);
  printf("$Id: %s %s $\n", "system_facts.h", DVR_VERSION_TEXT);
}
