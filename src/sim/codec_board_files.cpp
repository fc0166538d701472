/*
 * Turns the board settings into the /proc and /dev entries that make the DSP boards and codec
 * chips look present. read_settings loads the file into a map and num picks integers from it with
 * a default, so a missing file means no boards and no chips. The PCI list is rewritten on each
 * call, while placeholder device files are created once and kept.
 */
#include "sim/codec_board_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "board/board_ioc.h"

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  size_t b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::map<std::string, std::string> read_settings(const std::string& root) {
  std::map<std::string, std::string> out;
  FILE* f = fopen((root + "/board/settings").c_str(), "r");
  if (!f) return out;
  char line[1024];
  while (fgets(line, sizeof(line), f)) {
    std::string l = trim(line);
    size_t eq = l.find('=');
    if (l.empty() || l[0] == '#' || eq == std::string::npos) continue;
    // A key given twice keeps its last value.
    out[trim(l.substr(0, eq))] = trim(l.substr(eq + 1));
  }
  fclose(f);
  return out;
}

long num(const std::map<std::string, std::string>& s, const char* key, long def) {
  auto it = s.find(key);
  // Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8; text without a number gives 0, not
  // def.
  return it == s.end() || it->second.empty() ? def : strtol(it->second.c_str(), nullptr, 0);
}

void touch(const std::string& path) {
  if (access(path.c_str(), F_OK) == 0) return;
  if (FILE* f = fopen(path.c_str(), "w")) fclose(f);
}

}  // namespace

int SIM_WriteCodecBoardFiles(const std::string& root) {
  auto s = read_settings(root);
  long boards = num(s, "dsp.boards", 0);
  long kind = num(s, "dsp.kind", 3);
  std::string kinds = s.count("dsp.kinds") ? s["dsp.kinds"] : "";
  mkdir((root + "/proc").c_str(), 0755);
  mkdir((root + "/proc/bus").c_str(), 0755);
  mkdir((root + "/proc/bus/pci").c_str(), 0755);
  FILE* f = fopen((root + "/proc/bus/pci/devices").c_str(), "w");
  if (!f) return -1;
  const char* k = kinds.c_str();
  for (long b = 0; b < boards && b < 8; ++b) {
    char* end = nullptr;
    long kb = strtol(k, &end, 0);
    // Kinds "3,4" with three boards and dsp.kind 3 give 3, 4, 3: once no number can be read, k
    // stays put and the remaining boards take kind.
    if (end != k) {
      k = *end == ',' ? end + 1 : end;
    } else {
      kb = kind;
    }
    fprintf(f, "%02lx%02x\t17f3%04lx\t%lu\t\tf%07lx\t0\t0\t0\t0\t0\t0\t0\t1000000\t0\t0\t0\t0\t0\t0\t0\tvk16_pci\n",
            b + 1, 0, kSpiPciIdBase + kb, 16 + b, b << 20);
  }
  fclose(f);

  long chips = num(s, "ah8xx.chips", 0);
  long ah_kind = num(s, "ah8xx.kind", chips > 0 ? 4 : 0);
  // Both folders go first, so a changed kind or a chip count of 0 does not leave the earlier one
  // behind; rmdir removes only empty folders.
  rmdir((root + "/proc/ah840").c_str());
  rmdir((root + "/proc/ah844").c_str());
  if (chips <= 0 || (ah_kind != 3 && ah_kind != 4)) return 0;
  mkdir((root + (ah_kind == 4 ? "/proc/ah844" : "/proc/ah840")).c_str(), 0755);
  mkdir((root + "/dev").c_str(), 0755);
  for (long n = 0; n < chips && n < 4; ++n) {
    char p[64];
    snprintf(p, sizeof(p), kAhEncDevFmt, static_cast<int>(n));
    touch(root + p);
    if (ah_kind == 4) {
      snprintf(p, sizeof(p), kAhDecDevFmt, static_cast<int>(n));
      touch(root + p);
    }
  }
  return 0;
}
