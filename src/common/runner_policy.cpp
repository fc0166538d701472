#include "common/runner_policy.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "common/child_spawn.h"
#include "common/command_judge.h"
#include "common/runner_allowlist.h"
#include "hal/hal.h"
#include "hal/hal_board.h"
#include "hal/root_path.h"

namespace {

const char* const kHostPrograms[] = {
    "ifconfig", "route",     "ip",        "ifup",       "ifdown",    "insmod",   "rmmod",
    "modprobe", "depmod",    "mount",      "umount",    "swapon",   "swapoff",
    "mknod",    "killall",   "killall5",  "pkill",      "kill",      "init",     "telinit",
    "reboot",   "halt",      "poweroff",  "shutdown",   "sysctl",    "udhcpc",   "dhcpcd",
    "dhclient", "pppd",      "adsl-start", "adsl-stop", "adsl-connect", "pppoe", "iwconfig",
    "iwlist",   "iwpriv",    "wpa_supplicant", "brctl", "ethtool",   "mii-tool", "upnpd",
    "mgetty",   "chat",      "hdparm",    "setserial",  "vconfig",
    "arp",      "iptables",  "tc",        "ifenslave",  "hostname",  "stty",     "chroot",
    "losetup",  "blockdev",  "sg_reset",  "smartctl",   "zcip",      "networking",
    "cdrecord", "growisofs",
};
const char* const kNetworkPrograms[] = {
    "ping", "wget", "curl", "ftpget", "ftpput", "tftp", "nslookup",
    "telnet", "nc", "ssmtp", "sendmail", "arping", "traceroute",
};

// Programs that set the clock. A network namespace does not isolate the
// clock, so these never run, also inside a test's namespace; the ones that
// ask a time server answer as a board that reached none.
struct ClockProgram {
  const char* name;
  int code;
};
const ClockProgram kClockPrograms[] = {
    {"ntpdate", 1}, {"rdate", 1},      {"sntp", 1},    {"htpdate", 1},     {"hwclock", 0},
    {"ntpd", 0},    {"chronyd", 0},    {"chronyc", 0}, {"timedatectl", 0}, {"adjtimex", 0},
    {"date", 0},    {"busybox", 0},
};

std::string base_name(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// A shell ending itself ("kill -9 $$") touches nothing of the host.
bool kills_itself(const std::string& prog, const std::vector<std::string>& args) {
  if (base_name(prog) != "kill") return false;
  bool self = false, other = false;
  for (const std::string& a : args) {
    if (a == "$$") self = true;
    else if (a.empty() || a[0] != '-') other = true;
  }
  return self && !other;
}

bool assignment_word(const std::string& w) {
  size_t eq = w.find('=');
  if (eq == 0 || eq == std::string::npos || isdigit(static_cast<unsigned char>(w[0]))) return false;
  for (size_t i = 0; i < eq; ++i)
    if (!isalnum(static_cast<unsigned char>(w[i])) && w[i] != '_') return false;
  return true;
}

// Whether a program's file words resolve for writing: only programs listed
// as readers may see the host's /proc and /sys.
bool writes_files(const std::string& prog) {
  const AllowedProgram* row = ALLOW_Find(base_name(prog));
  return !row || row->use != kAllowReads;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Numbered answers ("answer.<prog>.1", ".2" ...) are given in turn, the
// last one repeating; the turn starts over when the settings are loaded again.
std::string numbered_answer(const std::string& prog) {
  auto defined = [&](int n) {
    const std::string k = "answer." + prog + "." + std::to_string(n);
    return !HAL_BoardSetting(k.c_str()).empty() || !HAL_BoardSetting((k + ".output").c_str()).empty();
  };
  if (!defined(1)) return "";
  static std::mutex mu;
  static std::map<std::string, int> turns;
  static uint64_t generation = 0;
  std::lock_guard<std::mutex> lk(mu);
  if (generation != HAL_BoardGeneration()) {
    generation = HAL_BoardGeneration();
    turns.clear();
  }
  int& turn = turns[prog];
  if (turn == 0 || defined(turn + 1)) ++turn;
  std::string suffix = ".";  // appended: GCC 12 warns falsely on "." + to_string
  suffix += std::to_string(turn);
  return suffix;
}

RunDecision answer_for(const std::string& prog, RunClass cls, const std::string& line) {
  RunDecision d;
  d.real = false;
  HAL_Journal("run", "%s", line.c_str());
  int code = cls == RUN_CLASS_NETWORK ? 1 : cls == RUN_CLASS_UNLISTED ? 127 : 0;
  if (cls == RUN_CLASS_CLOCK)
    for (const ClockProgram& c : kClockPrograms)
      if (prog == c.name) code = c.code;
  const std::string key = "answer." + prog + numbered_answer(prog);
  code = static_cast<int>(HAL_BoardSettingInt(key.c_str(), code));
  d.wait_status = (code & 0xFF) << 8;
  d.output = unescape(HAL_BoardSetting((key + ".output").c_str(), ""));
  d.hold = HAL_BoardSettingInt(("answer." + prog + ".hold").c_str(), 0) != 0;
  d.board = cls == RUN_CLASS_HOST;
  return d;
}

// The board path in a word of the "/x", "key=/x" or "--key=/x" forms.
bool path_in_word(const std::string& w, std::string* prefix, std::string* path) {
  if (w.empty()) return false;
  size_t at = w[0] == '/' ? 0 : w.find("=/");
  if (at == std::string::npos || (at > 0 && w[0] == '-' && w.rfind("--", 0) != 0)) return false;
  at += at > 0 ? 1 : 0;
  *prefix = w.substr(0, at);
  *path = w.substr(at);
  return true;
}

int run_collect(const std::vector<std::string>& argv, std::string* output);

enum DeviceWord { kNoDevice, kDeviceImage, kDeviceRefused };

// A stand-in disk node handed to a program: its image file when the node's
// bytes are exactly that file; otherwise refused, since the program would
// need an offset or bytes no file holds.
DeviceWord device_in_word(const std::string& w, std::string* resolved, std::string* why) {
  std::string prefix, path;
  if (!path_in_word(w, &prefix, &path)) return kNoDevice;
  std::string image;
  int rc = HAL_Board()->disk_image(path.c_str(), &image);
  if (rc == 1) return kNoDevice;
  if (rc == 0) {
    *resolved = prefix + image;
    return kDeviceImage;
  }
  *why = path + ": " + (rc == -EISDIR ? "a folder disk has no image" : rc == -EINVAL ? "not one file" : strerror(-rc));
  return kDeviceRefused;
}

// How a program can be pointed at a partition inside a whole-disk image
// without a host loop device: e2fsprogs take an offset, mkswap (no offset
// form) works on a file of the partition's size whose header we copy in.
enum OffsetForm { kNoOffset, kMke2fsOffset, kNameOffset, kSwapFile };

OffsetForm offset_form(const std::string& prog) {
  std::string n = base_name(prog);
  if (n == "mke2fs" || n == "mkfs.ext2" || n == "mkfs.ext3" || n == "mkfs.ext4") return kMke2fsOffset;
  if (n == "e2fsck" || n == "fsck.ext2" || n == "fsck.ext3" || n == "fsck.ext4" || n == "dumpe2fs" ||
      n == "debugfs" || n == "tune2fs" || n == "e2label")
    return kNameOffset;
  if (n == "mkswap") return kSwapFile;
  return kNoOffset;
}

struct Extent {
  std::string image;
  uint64_t offset = 0, length = 0;
};

// A plain word naming a partition inside a whole-disk image (the whole disk
// itself is one file and resolves as any image).
bool partition_extent(const std::string& w, Extent* e) {
  if (w.empty() || w[0] != '/') return false;
  std::string image;
  if (HAL_Board()->disk_image(w.c_str(), &image) == 0) return false;
  return HAL_Board()->disk_extent(w.c_str(), &e->image, &e->offset, &e->length) == 0 && e->offset > 0;
}

// mkswap on a partition of a whole-disk image: a sparse file of the
// partition's size takes the swap area, then its first page goes into the
// image where the partition starts.
RunDecision swap_on_extent(const std::vector<std::string>& argv, size_t at, const Extent& e) {
  RunDecision d;
  d.real = false;
  d.wait_status = 1 << 8;
  std::string tmp = e.image + ".mkswap.XXXXXX";  // beside the image: under the root
  int fd = mkstemp(tmp.data());
  if (fd < 0) return d;
  if (ftruncate(fd, static_cast<off_t>(e.length)) == 0) {
    std::vector<std::string> run = RUN_ResolveArgv(argv);
    run[at] = tmp;
    d.wait_status = run_collect(run, &d.output);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<char> head(std::min<uint64_t>(page, e.length));
    int img = -1;
    bool copied = WIFEXITED(d.wait_status) && WEXITSTATUS(d.wait_status) == 0 &&
                  pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                  (img = open(e.image.c_str(), O_WRONLY | O_CLOEXEC)) >= 0 &&
                  pwrite(img, head.data(), head.size(), static_cast<off_t>(e.offset)) == static_cast<ssize_t>(head.size());
    if (img >= 0) close(img);
    if (WIFEXITED(d.wait_status) && WEXITSTATUS(d.wait_status) == 0 && !copied) d.wait_status = 1 << 8;
  }
  close(fd);
  unlink(tmp.c_str());
  return d;
}

// The answer for a file program that would be handed a device it cannot have.
bool refuse_devices(const std::string& prog, const std::vector<std::string>& args, bool argv_form,
                    const std::string& line, RunDecision* d) {
  for (const std::string& a : args) {
    std::string resolved, why;
    if (device_in_word(a, &resolved, &why) != kDeviceRefused) continue;
    Extent e;
    if (argv_form && offset_form(prog) != kNoOffset && partition_extent(a, &e)) continue;
    HAL_Journal("run", "%s", line.c_str());
    HAL_Journal("run", "refused %s", why.c_str());
    d->real = false;
    d->wait_status = 1 << 8;
    return true;
  }
  return false;
}

// Resolves one word: "/x" and "key=/x" forms, quotes kept.
std::string resolve_word(const std::string& w, bool for_write) {
  auto res = [&](const std::string& p) {
    return for_write ? ROOT_ResolveForWrite(p.c_str()) : ROOT_Path(p.c_str());
  };
  if (w.empty()) return w;
  std::string image, why;
  if (device_in_word(w, &image, &why) == kDeviceImage) return image;
  if ((w[0] == '\'' || w[0] == '"') && w.size() >= 2 && w[1] == '/' && w.back() == w[0])
    return w[0] + res(w.substr(1, w.size() - 2)) + w[0];
  if (w[0] == '/') return res(w);
  size_t eq = w.find("=/");
  if (eq != std::string::npos && w[0] != '-') return w.substr(0, eq + 1) + res(w.substr(eq + 1));
  if (w.rfind("--", 0) == 0 && eq != std::string::npos) return w.substr(0, eq + 1) + res(w.substr(eq + 1));
  return w;
}

// "mount -t nfs [-o opts] host:/path target": the board mounts the share's
// folder; false when the line is no nfs mount.
bool nfs_mount_args(const std::vector<std::string>& args, std::vector<std::string>* pos, std::string* opts) {
  std::string type;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-t" || a == "-o") {
      if (i + 1 >= args.size()) return false;
      (a == "-t" ? type : *opts) = args[++i];
    } else if (a.rfind("-t", 0) == 0) {
      type = a.substr(2);
    } else if (a.rfind("-o", 0) == 0) {
      *opts = a.substr(2);
    } else if (a.empty() || a[0] != '-') {
      pos->push_back(a);
    }
  }
  return type == "nfs";
}

RunDecision mount_nfs_share(const std::vector<std::string>& args, const std::string& line) {
  RunDecision d;
  d.real = false;
  HAL_Journal("run", "%s", line.c_str());
  std::vector<std::string> pos;
  std::string opts;
  nfs_mount_args(args, &pos, &opts);
  bool ro = ("," + opts + ",").find(",ro,") != std::string::npos;
  int rc = pos.size() == 2 ? hal_mount(pos[0].c_str(), pos[1].c_str(), "nfs", kHalForeignMount | (ro ? MS_RDONLY : 0), opts.c_str())
                           : (errno = EINVAL, -1);
  if (rc != 0) {
    int e = errno;
    HAL_Journal("run", "mount: mounting %s on %s failed: %s", pos.empty() ? "-" : pos[0].c_str(),
                pos.size() < 2 ? "-" : pos[1].c_str(), strerror(e));
    d.wait_status = 32 << 8;  // mount(8): mount failure
  }
  return d;
}

// The RAM disk a program is handed, by its board path; "" when none.
std::string ram_disk_word(const std::vector<std::string>& args, std::string* folder) {
  for (const std::string& a : args) {
    *folder = HAL_RamDiskFolder(a);
    if (!folder->empty()) return a;
  }
  return "";
}

bool formats_file_system(const std::string& prog) {
  return prog == "mke2fs" || prog == "mkfs" || prog.rfind("mkfs.", 0) == 0;
}

// A RAM disk lives in a folder of the board: a format empties it, a mount
// links it in place, any other program would need bytes no file holds.
RunDecision ram_disk_program(const JudgedProgram& p, bool alone, const std::string& dev,
                             const std::string& folder, const std::string& line) {
  RunDecision d;
  d.real = false;
  HAL_Journal("run", "%s", line.c_str());
  if (alone && formats_file_system(p.prog)) {
    std::error_code ec;
    const std::string host = ROOT_ResolveForWrite(folder.c_str());
    std::filesystem::remove_all(host, ec);
    std::filesystem::create_directories(host, ec);
    d.wait_status = ec ? 1 << 8 : 0;
    return d;
  }
  if (alone && p.prog == "mount") {
    std::vector<std::string> pos;
    for (size_t i = 0; i < p.args.size(); ++i) {
      const std::string& a = p.args[i];
      if (a == "-t" || a == "-o") ++i;
      else if (!a.empty() && a[0] != '-') pos.push_back(a);
    }
    std::error_code ec;
    std::filesystem::create_directories(ROOT_ResolveForWrite(folder.c_str()), ec);
    int rc = pos.size() == 2 && pos[0] == dev ? hal_mount(dev.c_str(), pos[1].c_str(), "ext2", 0, nullptr)
                                               : (errno = EINVAL, -1);
    if (rc != 0) {
      HAL_Journal("run", "mount: mounting %s failed: %s", dev.c_str(), strerror(errno));
      d.wait_status = 32 << 8;  // mount(8): mount failure
    }
    return d;
  }
  HAL_Journal("run", "refused %s: a RAM disk has no image", dev.c_str());
  d.wait_status = 1 << 8;
  return d;
}

// A line the judge cannot see through never runs.
RunDecision refuse(const std::string& line, const std::string& why) {
  HAL_Journal("run", "%s", line.c_str());
  HAL_Journal("run", "refused %s", why.c_str());
  RunDecision d;
  d.real = false;
  d.wait_status = 1 << 8;
  return d;
}

// The file a word names, in the "/x", "key=/x", "--key=/x" and relative
// forms; false for words that are no path.
bool file_in_word(const std::string& w, std::string* path) {
  std::string prefix;
  if (path_in_word(w, &prefix, path)) return true;
  if (w == "..") {
    *path = w;
    return true;
  }
  if (w.empty() || w[0] == '-' || w.find('/') == std::string::npos) return false;
  size_t eq = w.find('=');
  *path = eq != std::string::npos && eq < w.find('/') ? w.substr(eq + 1) : w;
  return true;
}

bool makes_iso(const std::string& prog) {
  const std::string n = base_name(prog);
  return n == "mkisofs" || n == "genisoimage";
}

// An image maker's graft point "/in/image/=/board/file": the image side
// stays as written, the file side is a board path.
bool graft_point(const std::string& prog, const std::string& w, std::string* image_side, std::string* file) {
  if (!makes_iso(prog) || w.empty() || w[0] != '/') return false;
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    if (w[i] == '\\') {
      ++i;
      continue;
    }
    if (w[i] == '=' && w[i + 1] == '/') {
      *image_side = w.substr(0, i);
      *file = w.substr(i + 1);
      return true;
    }
  }
  return false;
}

// Every file a listed program is handed must stay inside the root: a ".."
// past "/" would reach the host's files through the root's prefix.
bool leaves_root(const JudgedProgram& p, std::string* why) {
  const AllowedProgram* row = ALLOW_Find(p.prog);
  if (row && row->use == kAllowNoFiles) return false;
  if (p.prog == "cd") return false;  // the judge tracks the shell's folder
  for (const std::string& a : p.args) {
    std::string path, disc_side, graft;
    // A graft point's file is the part after its '='.
    if (graft_point(p.prog, a, &disc_side, &graft) && !ROOT_Inside(graft.c_str())) {
      *why = graft + ": leaves the root";
      return true;
    }
    if (!file_in_word(a, &path)) continue;
    if (!ROOT_Inside(path.c_str())) {
      *why = path + ": leaves the root";
      return true;
    }
  }
  return false;
}

// A program named by its path runs from a program folder (the root's or
// the host's) or the root's top (the board's front end), never from a disk
// or a data folder.
bool program_path_allowed(const std::string& prog_word) {
  if (prog_word.find('/') == std::string::npos) return true;
  std::string board = ROOT_BoardPath(prog_word.c_str());
  if (!ROOT_Inside(board.c_str()) || board.find("/..") != std::string::npos) return false;
  std::string dir = board.substr(0, board.find_last_of('/'));
  static const char* const kDirs[] = {"", "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"};
  for (const char* d : kDirs)
    if (dir == d) return true;
  return false;
}

// Files a program would be handed from where no one resolves them first.
bool unseen_files(const JudgedProgram& p, std::string* why) {
  const AllowedProgram* row = ALLOW_Find(p.prog);
  if (!row || row->use == kAllowNoFiles) return false;
  if (p.fed) {
    *why = p.prog + ": files from xargs' input";
    return true;
  }
  if (p.substituted && row->use == kAllowWrites) {
    *why = p.prog + ": writes inside a substitution";
    return true;
  }
  if (p.prog == "test" || p.prog == "[") return false;
  for (size_t i = 0; i < p.expands.size(); ++i) {
    if (!p.expands[i]) continue;
    *why = p.prog + ": " + p.args[i] + " names a file only when the line runs";
    return true;
  }
  return false;
}

// sync is the board's: answered here when nothing else runs, else left to
// RUN_After, where the rewritten line cannot reach it refused.
bool board_sync(const std::vector<JudgedProgram>& progs, const std::string& line, RunDecision* d) {
  size_t syncs = 0;
  for (const JudgedProgram& p : progs) syncs += p.prog == "sync";
  if (syncs == 0) return false;
  if (syncs == progs.size()) {
    hal_sync();
    d->real = false;
    d->wait_status = 0;
    return true;
  }
  for (const JudgedProgram& p : progs) {
    if (p.prog == "sync" && (p.wrapped || p.substituted)) {
      *d = refuse(line, "sync through a wrapper or inside a substitution");
      return true;
    }
  }
  d->sync = true;
  return false;
}

RunDecision decide_programs(const std::vector<JudgedProgram>& progs, const std::string& line, bool argv_form) {
  RunDecision d;
  for (const JudgedProgram& p : progs) {
    std::string folder, dev = ram_disk_word(p.args, &folder);
    if (!dev.empty()) return ram_disk_program(p, progs.size() == 1, dev, folder, line);
  }
  for (const JudgedProgram& p : progs) {
    RunClass cls = RUN_Classify(p.prog.c_str(), p.args);
    std::string why;
    const bool checked = (cls == RUN_CLASS_FILES && !kills_itself(p.prog, p.args)) ||
                         (cls == RUN_CLASS_NETWORK && RUN_InTestNetns());
    if (cls == RUN_CLASS_FILES && refuse_devices(p.prog, p.args, argv_form, line, &d)) return d;
    if (checked) {
      if (!program_path_allowed(p.word)) return refuse(line, p.word + ": not in a program folder");
      AllowVerdict v = ALLOW_Check(p.prog, p.args, &why);
      if (v == kAllowUnlisted) return answer_for(p.prog, cls == RUN_CLASS_NETWORK ? cls : RUN_CLASS_UNLISTED, line);
      if (v == kAllowRefused || leaves_root(p, &why) || unseen_files(p, &why)) return refuse(line, why);
    }
    if (cls == RUN_CLASS_FILES || (cls == RUN_CLASS_NETWORK && RUN_InTestNetns())) continue;
    std::vector<std::string> pos;
    std::string opts;
    if (progs.size() == 1 && p.prog == "mount" && nfs_mount_args(p.args, &pos, &opts))
      return mount_nfs_share(p.args, line);
    return answer_for(p.prog, cls, line);
  }
  board_sync(progs, line, &d);
  return d;
}

}  // namespace

bool RUN_InTestNetns() {
  const char* v = getenv("DVR_TEST_NETNS");
  return v && strcmp(v, "1") == 0;
}

RunClass RUN_Classify(const char* prog, const std::vector<std::string>& args) {
  std::string name = base_name(prog ? prog : "");
  if (name == "date") {
    // Reading the date is harmless; any argument but a format sets the clock.
    for (const std::string& a : args)
      if (!a.empty() && a[0] != '+') return RUN_CLASS_CLOCK;
    return RUN_CLASS_FILES;
  }
  if (name == "busybox") {
    // busybox runs the applet named by its first argument.
    if (args.empty()) return RUN_CLASS_FILES;
    return RUN_Classify(args[0].c_str(), std::vector<std::string>(args.begin() + 1, args.end()));
  }
  for (const ClockProgram& c : kClockPrograms)
    if (name == c.name) return RUN_CLASS_CLOCK;
  if (kills_itself(name, args)) return RUN_CLASS_FILES;
  for (const char* h : kHostPrograms)
    if (name == h) return RUN_CLASS_HOST;
  // Continuing a session reads the disc in the drive.
  if (name == "mkisofs")
    for (const std::string& a : args)
      if (a == "-M") return RUN_CLASS_HOST;
  for (const char* n : kNetworkPrograms)
    if (name == n) return RUN_CLASS_NETWORK;
  return ALLOW_Find(name) ? RUN_CLASS_FILES : RUN_CLASS_UNLISTED;
}

RunDecision RUN_Decide(const std::vector<std::string>& argv) {
  RunDecision d;
  if (argv.empty()) return d;
  std::vector<std::string> real;
  std::string line;
  for (const std::string& a : argv) {
    real.push_back(CHILD_RealText(a));
    if (!line.empty()) line += ' ';
    line += CHILD_LogText(a);
  }
  std::vector<JudgedProgram> progs;
  std::string why;
  if (JUDGE_Argv(real, &progs, &why) != 0) return refuse(line, why);
  RunDecision d0 = decide_programs(progs, line, true);
  if (!d0.real || offset_form(real[0]) != kSwapFile) return d0;
  for (size_t i = 1; i < real.size(); ++i) {
    Extent e;
    if (partition_extent(real[i], &e)) return swap_on_extent(real, i, e);
  }
  return d0;
}

namespace {

// Above the largest pid_max the kernel allows (2^22): no real process has one.
constexpr int kHeldPidBase = 1 << 23;

struct Held {
  std::mutex mu;
  std::condition_variable cv;
  std::map<int, int> signal_of;  // held pid -> signal, 0 while it runs
  int next = kHeldPidBase;
};
Held& held() {
  static Held h;
  return h;
}

}  // namespace

int RUN_HoldBegin(int* pid_out) {
  Held& h = held();
  std::lock_guard<std::mutex> lk(h.mu);
  const int pid = h.next++;
  if (pid_out) __atomic_store_n(pid_out, pid, __ATOMIC_SEQ_CST);
  h.signal_of[pid] = 0;
  return pid;
}

void RUN_HoldReleaseAll(int sig) {
  Held& h = held();
  std::lock_guard<std::mutex> lk(h.mu);
  for (auto& [pid, s] : h.signal_of)
    if (s == 0) s = sig > 0 ? sig : SIGKILL;
  h.cv.notify_all();
}

int RUN_HoldCount() {
  Held& h = held();
  std::lock_guard<std::mutex> lk(h.mu);
  int n = 0;
  for (const auto& [pid, s] : h.signal_of) n += s == 0;
  return n;
}

int RUN_HoldWait(int pid) {
  Held& h = held();
  std::unique_lock<std::mutex> lk(h.mu);
  auto it = h.signal_of.find(pid);
  if (it == h.signal_of.end()) return -1;
  h.cv.wait(lk, [&] { return it->second != 0; });
  const int sig = it->second;
  h.signal_of.erase(it);
  return sig & 0x7F;  // killed by the signal
}

bool RUN_HoldRelease(int pid, int sig) {
  if (pid < kHeldPidBase || sig <= 0) return false;
  Held& h = held();
  std::lock_guard<std::mutex> lk(h.mu);
  auto it = h.signal_of.find(pid);
  if (it == h.signal_of.end()) return false;
  if (it->second == 0) it->second = sig;
  h.cv.notify_all();
  return true;
}

RunDecision RUN_DecideShell(const char* cmdline) {
  RunDecision d;
  if (!cmdline) return d;
  // Judged as it will run: a secret mark must not hide the rest of a line.
  std::string line = CHILD_LogText(cmdline);
  std::vector<JudgedProgram> progs;
  std::string why;
  if (JUDGE_Line(CHILD_RealText(cmdline), &progs, &why) != 0) return refuse(line, why);
  return decide_programs(progs, line, false);
}

std::string RUN_FindProgram(const char* name) {
  if (!name || !*name) return "";
  if (strchr(name, '/')) return ROOT_Path(name);
  static const char* const kPath[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                      "/usr/bin",        "/sbin",          "/bin"};
  const std::string& root = ROOT_Dir();
  for (const char* dir : kPath) {
    std::string mine = root + dir + "/" + name;
    if (!root.empty() && access(mine.c_str(), X_OK) == 0) return mine;
  }
  for (const char* dir : kPath) {
    std::string host = std::string(dir) + "/" + name;
    if (access(host.c_str(), X_OK) == 0) return host;
  }
  return name;
}

std::vector<std::string> RUN_ResolveArgv(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  if (argv.empty()) return out;
  out.push_back(RUN_FindProgram(argv[0].c_str()));
  OffsetForm form = offset_form(argv[0]);
  // The words a shell reads as lines ("sh -c <line>") are lines to rewrite.
  std::vector<size_t> scripts;
  JUDGE_Argv(argv, nullptr, nullptr, &scripts);
  for (size_t i = 1; i < argv.size(); ++i) {
    if (std::find(scripts.begin(), scripts.end(), i) != scripts.end()) {
      out.push_back(RUN_ResolveShell(argv[i].c_str()));
      continue;
    }
    Extent e;
    if (form != kNoOffset && form != kSwapFile && partition_extent(argv[i], &e)) {
      if (form == kNameOffset) {
        out.push_back(e.image + "?offset=" + std::to_string(e.offset));
        continue;
      }
      // mke2fs: the offset as an extended option, and the partition's size
      // unless the caller gave one, or it would take the rest of the image.
      out.insert(out.begin() + 1, {"-E", "offset=" + std::to_string(e.offset)});
      out.push_back(e.image);
      if (i + 1 == argv.size()) out.push_back(std::to_string(e.length / 1024) + "k");
      continue;
    }
    std::string image_side, file;
    if (graft_point(argv[0], argv[i], &image_side, &file)) {
      out.push_back(image_side + "=" + ROOT_Path(file.c_str()));
      continue;
    }
    out.push_back(resolve_word(argv[i], writes_files(argv[0])));
  }
  return out;
}

namespace {

bool reserved_word(const std::string& w) {
  static const char* const kReserved[] = {"if", "then", "else", "elif", "fi", "do", "done", "while", "until", "!", "{", "}"};
  for (const char* r : kReserved)
    if (w == r) return true;
  return false;
}

// A literal word as the shell reads it: quotes and escapes removed.
std::string unquoted(const std::string& w) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    char c = w[i];
    if (c == '\\' && i + 1 < w.size()) {
      if (w[i + 1] != '\n') out.push_back(w[i + 1]);
      ++i;
    } else if (c == '\'') {
      size_t close = w.find('\'', i + 1);
      if (close == std::string::npos) close = w.size();
      out.append(w, i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      for (++i; i < w.size() && w[i] != '"'; ++i) {
        if (w[i] == '\\' && i + 1 < w.size() && strchr("$`\"\\\n", w[i + 1])) {
          if (w[i + 1] != '\n') out.push_back(w[i + 1]);
          ++i;
        } else {
          out.push_back(w[i]);
        }
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string single_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Rewrites a shell line's board paths in place, following the shell's
// folder from cd to cd. Spacing, quotes and operators ("2>&1") stay as
// written; an inner line (sh -c, eval, trap) is rewritten as a line and
// quoted again.
class ShellRewriter {
 public:
  explicit ShellRewriter(std::string cwd) : cwd_(std::move(cwd)) {}

  std::string Run(const char* p) {
    std::string out;
    // The operators since the last word tell what the next word is: a
    // redirection's file ('>' in ">", ">|", ">>", "<>" writes), the next
    // command's program, or a word of the current one.
    std::string ops = ";";
    while (*p) {
      char c = *p;
      if (c == ' ' || c == '\t' || c == '\n') {
        if (c == '\n') ops.push_back(';'), expect_ = kProgram;
        out.push_back(c);
        ++p;
        continue;
      }
      if (strchr(";&|<>()", c)) {
        // A new command, unless the byte belongs to a redirection (">|", "<&").
        if (strchr(";&|()", c) && (ops.empty() || (ops.back() != '<' && ops.back() != '>'))) expect_ = kProgram;
        ops.push_back(c);
        out.push_back(c);
        ++p;
        continue;
      }
      if (c == '#') {  // a comment, to the end of its line
        while (*p && *p != '\n') out.push_back(*p++);
        continue;
      }
      std::string w = ReadWord(&p);
      // "2>f cmd": the digits before an operator name a descriptor.
      const bool fd = (*p == '<' || *p == '>') && w.find_first_not_of("0123456789") == std::string::npos;
      if (fd) {
        out += w;
      } else if (ops.find('>') != std::string::npos) {
        out += resolve_word(w, true);
      } else if (ops.find('<') != std::string::npos) {
        out += resolve_word(w, false);
      } else {
        out += Word(w);
      }
      ops.clear();
    }
    return out;
  }

 private:
  enum Expect { kProgram, kApplet, kShellOptions, kScript, kTrapAction, kCdOperand, kArgs };
  std::string cwd_;
  Expect expect_ = kProgram;
  bool writes_ = true;    // the current program's files resolve as writes
  bool dash_c_ = false;   // the current shell reads its line from a word
  bool skip_one_ = false; // the next word is a shell option's value

  // A word: up to white space or an operator outside quotes.
  static std::string ReadWord(const char** pp) {
    const char* p = *pp;
    std::string w;
    char quote = 0;
    while (*p) {
      char d = *p;
      if (d == '\\' && quote != '\'' && p[1]) {
        // An escaped byte never opens or closes a quote: 'it'\''s' is one word.
        w.push_back(d);
        w.push_back(*++p);
        ++p;
        continue;
      }
      if (quote) {
        if (d == quote) quote = 0;
      } else if (d == '\'' || d == '"') {
        quote = d;
      } else if (d == ' ' || d == '\t' || d == '\n' || strchr(";&|<>()", d)) {
        break;
      }
      w.push_back(d);
      ++p;
    }
    *pp = p;
    return w;
  }

  void Program(const std::string& name) {
    writes_ = writes_files(name);
    expect_ = kArgs;
    if (JUDGE_IsShell(name)) expect_ = kShellOptions, dash_c_ = false, skip_one_ = false;
    if (name == "eval") expect_ = kScript;
    if (name == "trap") expect_ = kTrapAction;
    if (name == "cd") expect_ = kCdOperand;
    if (name == "busybox") expect_ = kApplet;
  }

  std::string Inner(const std::string& w) {
    expect_ = kArgs;
    return single_quoted(ShellRewriter(cwd_).Run(unquoted(w).c_str()));
  }

  std::string Word(const std::string& w) {
    const std::string t = unquoted(w);
    switch (expect_) {
      case kProgram:
        // An assignment or a reserved word keeps the program's place.
        if (assignment_word(w) || reserved_word(w)) return resolve_word(w, false);
        if (base_name(t) == "sync") {
          expect_ = kArgs;
          return ":";
        }
        Program(base_name(t));
        return resolve_word(w, false);
      case kApplet:
        if (!t.empty() && t[0] == '-') {
          expect_ = kArgs;
          return w;
        }
        if (base_name(t) == "sync") {
          expect_ = kArgs;
          return "true";
        }
        Program(base_name(t));
        return w;
      case kShellOptions:
        if (skip_one_) {
          skip_one_ = false;
          return w;
        }
        if (t == "--" || t == "-") {
          expect_ = dash_c_ ? kScript : kArgs;
          return w;
        }
        if (t.size() >= 2 && (t[0] == '-' || t[0] == '+')) {
          if (t[1] != '-') {
            if (t[0] == '-' && t.find('c') != std::string::npos) dash_c_ = true;
            if (t.find_first_of("oO") != std::string::npos) skip_one_ = true;
          }
          return w;
        }
        if (dash_c_) return Inner(w);
        expect_ = kArgs;
        return resolve_word(w, writes_);
      case kScript:
        return Inner(w);
      case kTrapAction:
        if (t.size() >= 2 && t[0] == '-') return w;
        if (t == "-" || t.empty()) {
          expect_ = kArgs;
          return w;
        }
        return Inner(w);
      case kCdOperand: {
        if (t == "-L" || t == "-P" || t == "--") return w;
        std::string next;
        if (!JUDGE_Folded(cwd_, t, &next)) next = "/";  // the top of the root, as a chroot's ".." is
        cwd_ = next;
        expect_ = kArgs;
        return single_quoted(ROOT_ResolveForWrite(next.c_str()));
      }
      case kArgs:
        break;
    }
    return resolve_word(w, writes_);
  }
};

}  // namespace

std::string RUN_ResolveShell(const char* cmdline) {
  if (!cmdline) return "";
  return ShellRewriter("/").Run(cmdline);
}

namespace {
int run_collect(const std::vector<std::string>& argv, std::string* output) {
  int pipefd[2] = {-1, -1};
  if (output && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  // The one spawn path: a forked child of this threaded process must not
  // take a lock (the root's, the allocator's) another thread may hold.
  pid_t pid = -1;
  bool exec_failed = false;
  const int rc = CHILD_Spawn(argv, output ? pipefd[1] : -1, nullptr, &pid, &exec_failed);
  if (output) close(pipefd[1]);
  if (rc != 0) {
    if (output) close(pipefd[0]);
    return exec_failed ? W_EXITCODE(127, 0) : -1;
  }
  if (output) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) output->append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
  }
  int status = 0;
  if (CHILD_Wait(pid, &status) != 0) return -1;
  return status;
}
}  // namespace

void RUN_After(const RunDecision& d) {
  if (d.sync) hal_sync();
}

int RUN_Argv(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  RunDecision d = RUN_Decide(argv);
  if (!d.real) {
    if (output) *output = d.output;
    return d.wait_status;
  }
  std::vector<std::string> real;
  for (const std::string& a : argv) real.push_back(CHILD_RealText(a));
  const int status = run_collect(RUN_ResolveArgv(real), output);
  RUN_After(d);
  return status;
}

int RUN_Shell(const char* cmdline, std::string* output) {
  if (!cmdline) return -1;
  RunDecision d = RUN_DecideShell(cmdline);
  if (!d.real) {
    if (output) *output = d.output;
    return d.wait_status;
  }
  const int status = run_collect({"/bin/sh", "-c", RUN_ResolveShell(CHILD_RealText(cmdline).c_str())}, output);
  RUN_After(d);
  return status;
}
