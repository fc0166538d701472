// A stand-in board with removable sticks and firmware packages built with
// the real tar, gzip and md5sum.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "board/board_up_ops.h"
#include "board/upgrade_info.h"
#include "board/upgrade_pack.h"
#include "flash_fixture.h"
#include "netns_util.h"
#include "sim/sim_disks.h"

struct UpgradeRoot : FlashRoot {
  UpgradeRoot() {
    tUpgradeInfo info;
    UPG_BuildInfo(0x20, 5, &info);
    SetUpgradeInfo(&info);
    UPG_ResetChipOps();
    BOARD_ResetUpOps();
    mkdir((path() + "/work").c_str(), 0755);
  }
  ~UpgradeRoot() {
    CleanUpgradeFolder();
    UPG_ResetChipOps();
    BOARD_ResetUpOps();
  }
  static std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  static bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
  // A stick (whole-disk vfat) with its update folder.
  std::string stick(const std::string& dev) {
    const std::string folder = "/board/disks/" + dev;
    mkdir((path() + folder).c_str(), 0755);
    mkdir((path() + folder + "/upd_930s").c_str(), 0755);
    SIM_DiskAttach({{"dev", dev}, {"bus", "usb"}, {"fs", "vfat"}, {"parts", "0"}, {"folder", folder}});
    return path() + folder + "/upd_930s";
  }
  // A file with its md5sum companion, in host folder dir.
  static void with_md5(const std::string& dir, const std::string& name, const std::string& bytes) {
    testutil::WriteFile(dir + "/" + name, bytes);
    testutil::Sh("cd " + q(dir) + " && md5sum " + q(name) + " > " + q(name + ".md5"));
  }
  // Component files (name -> bytes; each with a companion), and extra files
  // without one, in a fresh work folder, packed as dir/<name> with its
  // companion.
  using Files = std::vector<std::pair<std::string, std::string>>;
  std::string package(const std::string& dir, const std::string& name, const Files& files, const Files& extra = {}) {
    const std::string work = path() + "/work/" + std::to_string(++seq_);
    mkdir(work.c_str(), 0755);
    std::string list;
    for (const auto& [n, bytes] : files) {
      with_md5(work, n, bytes);
      list += " " + q(n) + " " + q(n + ".md5");
    }
    for (const auto& [n, bytes] : extra) {
      testutil::WriteFile(work + "/" + n, bytes);
      list += " " + q(n);
    }
    testutil::Sh("tar -czf " + q(dir + "/" + name) + " -C " + q(work) + list);
    testutil::Sh("cd " + q(dir) + " && md5sum " + q(name) + " > " + q(name + ".md5"));
    return dir + "/" + name;
  }
  // A gzip tar of one web page, as a package's web files.
  std::string web_files(const std::string& page) {
    const std::string work = path() + "/work/web" + std::to_string(++seq_);
    mkdir(work.c_str(), 0755);
    mkdir((work + "/web").c_str(), 0755);
    testutil::WriteFile(work + "/web/index.html", page);
    testutil::Sh("tar -czf '" + work + ".tgz' -C '" + work + "' web");
    return testutil::ReadFile(work + ".tgz");
  }
  // The first n bytes of a file.
  static std::string head(const std::string& p, size_t n) { return testutil::ReadFile(p).substr(0, n); }
  std::string journal() const { return testutil::ReadFile(path() + "/board/journal"); }

 private:
  int seq_ = 0;
};
