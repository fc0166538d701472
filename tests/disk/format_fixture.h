// Whole-disk stand-in images for the format, zero-fill and repair tests:
// sparse files of the disk's full size whose own table the stand-in reads.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "disk_fixture.h"
#include "sim/board.h"

struct WholeDisk : DiskRoot {
  std::string img;
  WholeDisk() {
    mkdir((path() + "/board/disks").c_str(), 0755);
    mkdir((path() + "/sbin").c_str(), 0755);
    img = path() + "/board/disks/sdb.img";
    SIM_JournalForget();  // each case reads only its own requests
  }
  // fields beyond the kind: size, eio ...
  void attach(uint64_t size, const SimDiskFields& more = {}) {
    SimDiskFields f = {{"dev", "sdb"}, {"sg", "1"}, {"kind", "whole"}, {"image", "/board/disks/sdb.img"},
                       {"size", std::to_string(size)}};
    for (const auto& [k, v] : more) f[k] = v;
    ASSERT_EQ(SIM_DiskAttach(f), 0);
  }
  // A program under the root, found before the host's.
  void script(const char* name, const std::string& body) {
    std::string p = path() + "/sbin/" + name;
    testutil::WriteFile(p, "#!/bin/sh\n" + body + "\n");
    chmod(p.c_str(), 0755);
  }
  bool journal_has(const std::string& text) const {
    for (const std::string& l : SIM_JournalLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int journal_index(const std::string& text, int from = 0) const {
    std::vector<std::string> lines = SIM_JournalLines();
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
      if (lines[i].find(text) != std::string::npos) return i;
    return -1;
  }
  std::string read_at(uint64_t off, size_t n) const {
    std::ifstream in(img, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(off));
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    return s;
  }
};

// Partition rows read back from an image: number, first sector, sectors, type.
struct PartRow {
  int n;
  uint64_t start, size;
  std::string type;
};

inline std::vector<PartRow> sfdisk_rows(const std::string& img) {
  testutil::RunResult r = testutil::Run({"/usr/sbin/sfdisk", "-J", img});
  std::vector<PartRow> rows;
  std::regex re("\"node\":\\s*\"[^\"]*?(\\d+)\",\\s*\"start\":\\s*(\\d+),\\s*\"size\":\\s*(\\d+),\\s*\"type\":\\s*\"(\\w+)\"");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), re), end; it != end; ++it)
    rows.push_back({std::stoi((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3]), (*it)[4]});
  return rows;
}

// parted -m in bytes: number, first byte, last byte, and the fs/name fields.
inline std::vector<std::vector<std::string>> parted_rows(const std::string& img) {
  testutil::RunResult r = testutil::Run({"/usr/sbin/parted", "-s", "-m", img, "unit", "B", "print"});
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) continue;
    std::vector<std::string> f;
    std::string cell;
    std::istringstream ls(line);
    while (std::getline(ls, cell, ':')) f.push_back(cell);
    rows.push_back(f);
  }
  return rows;
}
