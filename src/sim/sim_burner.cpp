/*
 * Plays the disc-burning programs against image files under the board's disc directory, so that no
 * optical drive is needed. An image is first collected in a temporary file, from input, a named
 * file or a run of the image maker, then checked, written at the disc's next free block and
 * unpacked into a tree. The SimDisc record ties the steps together: each handler fetches a copy,
 * changes it and puts it back once the image is written, so a failed write leaves the stored
 * record as it was. Piped or chained lines are split here, and their parts go back through the
 * process runner as separate programs. Results travel as wait statuses, not plain exit codes.
 */
#include "sim/sim_burner.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/child_spawn.h"
#include "common/clock.h"
#include "common/process_runner.h"
#include "common/runner_policy.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "sim/sim_drive_answers.h"

namespace {

namespace fs = std::filesystem;

// Disc positions (burnt, next_block, the numbers given to -C and -T) count in these 2048-byte
// sectors; multiply by this to get an offset in the image file.
constexpr off_t kBlock = 2048;
constexpr const char* kDiscDir = "/board/disc";
constexpr const char* kFracFile = "/var/burn_frac";
constexpr const char* kIsoMaker = "/usr/bin/genisoimage";
constexpr const char* kIsoInfo = "/usr/bin/isoinfo";

std::string base_name(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// Builds the wait status of a normal exit: code 1 becomes 256, which WEXITSTATUS turns back into
// 1.
int exit_with(int code) { return (code & 0xFF) << 8; }

// mkisofs belongs here only with -M, when it has to read the session already on the disc; without
// it the function says no and the caller is left to run it as an ordinary program.
bool burner_program(const std::string& prog, const std::vector<std::string>& args) {
  const std::string n = base_name(prog);
  if (n == "cdrecord" || n == "growisofs") return true;
  if (n != "mkisofs") return false;
  for (const std::string& a : args)
    if (a == "-M") return true;
  return false;
}

bool image_maker(const std::string& prog) {
  const std::string n = base_name(prog);
  return n == "mkisofs" || n == "genisoimage";
}

// Reads to the end and throws the data away, so that a program feeding the other end of a pipe can
// finish instead of failing on a broken pipe. A negative descriptor means there is nothing to
// read.
void take_input(int fd) {
  if (fd < 0) return;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

// Copies until end of file, carrying on after interrupts and short writes. Both descriptors stay
// open and belong to the caller.
bool copy_fd(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = write(out, buf + at, static_cast<size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      at += w;
    }
  }
}

// A host program of the board's own (isoinfo on the disc image), its
// output into out_fd; the wait status, or -1.
int run_host(const std::vector<std::string>& argv, int out_fd) {
  pid_t pid = -1;
  bool exec_failed = false;
  if (CHILD_Spawn(argv, out_fd, nullptr, &pid, &exec_failed) != 0) return -1;
  int status = -1;
  return CHILD_Wait(pid, &status) == 0 ? status : -1;
}

// An image maker the burner runs in the drive's place, judged by the
// runner policy as any program would be; its output into out_fd.
int run_image_maker(const std::vector<std::string>& argv, int out_fd) {
  const RunDecision d = RUN_Decide(argv);
  // When the policy forbids a real run no image exists, so a status of 0 is turned into a failure;
  // passed on as it is, the caller would go on to store an empty file.
  if (!d.real) return d.wait_status ? d.wait_status : exit_with(1);
  return run_host(RUN_ResolveArgv(argv), out_fd);
}

std::string disc_path(const std::string& dev, const char* ext) { return std::string(kDiscDir) + "/" + dev + ext; }

// The burn's percentage file, rewritten in place: its reader keeps it open.
void write_frac(uint32_t pct, uint32_t done, uint32_t total) {
  ROOT_Mkdir("/var", 0755);
  const int fd = ROOT_Open(kFracFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Three native-order 32-bit words, 12 bytes written at offset 0 in one call. The file is not
  // truncated, so a reader never finds it empty between two updates.
  const uint32_t words[3] = {pct, done, total};
  if (pwrite(fd, words, sizeof words, 0) != static_cast<ssize_t>(sizeof words)) SIM_Journal("burner", "burn_frac: %s", strerror(errno));
  close(fd);
}

// "30,20,100x11": the scripted percentages.
std::vector<uint32_t> frac_script() {
  std::vector<uint32_t> out;
  const std::string s = SIM_Setting("burner.frac");
  // Each item is a percentage with an optional repeat count: "30,20,100x11" gives 30, 20 and then
  // 100 eleven times, 13 values in all. strtoul stops at the "x", and the loop below takes at most
  // 1000 repeats of an item.
  for (size_t at = 0; at < s.size();) {
    size_t comma = s.find(',', at);
    if (comma == std::string::npos) comma = s.size();
    const std::string item = s.substr(at, comma - at);
    const size_t x = item.find('x');
    const uint32_t v = static_cast<uint32_t>(strtoul(item.c_str(), nullptr, 10));
    const long n = x == std::string::npos ? 1 : strtol(item.c_str() + x + 1, nullptr, 10);
    for (long i = 0; i < n && i < 1000; ++i) out.push_back(v);
    at = comma + 1;
  }
  return out;
}

// The last session's files, as the drive's mounts show them.
int take_out_tree(const std::string& dev, uint32_t start) {
  const std::string img = ROOT_Path(disc_path(dev, ".img").c_str());
  const std::string tree = ROOT_ResolveForWrite(disc_path(dev, ".tree").c_str());
  std::error_code ec;
  // The old tree goes first, or files of an earlier listing would stay beside the new ones.
  fs::remove_all(tree, ec);
  fs::create_directories(tree, ec);
  // A memory file takes the whole listing without a reader working alongside, as a pipe would
  // need.
  const int list = memfd_create("disc-listing", MFD_CLOEXEC);
  if (list < 0) return -1;
  const std::string at = std::to_string(start);
  if (run_host({kIsoInfo, "-R", "-l", "-T", at, "-i", img}, list) != 0) {
    close(list);
    return -1;
  }
  std::string text;
  char buf[8192];
  ssize_t n;
  // The child wrote through the same open file, so the offset stands at the end of the listing and
  // has to go back before reading.
  lseek(list, 0, SEEK_SET);
  while ((n = read(list, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(list);
  std::string dir;
  int failed = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    const char* kHead = "Directory listing of ";
    if (line.rfind(kHead, 0) == 0) {
      // The heading's path ends in a slash, so "/VIDEO/" can be joined directly with the tree
      // before it and a file name after it.
      dir = line.substr(strlen(kHead));
      fs::create_directories(tree + dir, ec);
      continue;
    }
    const size_t name_at = line.find("]  ");
    // Only rows of regular files, which start with "-", are taken; subdirectories are created from
    // their own headings. The name starts three characters after the "]" that closes the block
    // number.
    if (line.empty() || line[0] != '-' || name_at == std::string::npos) continue;
    std::string name = line.substr(name_at + 3);
    if (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
    const int out = open((tree + dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    // One file that cannot be extracted does not stop the rest; it makes the final result -1.
    if (out < 0 || run_host({kIsoInfo, "-R", "-T", at, "-i", img, "-x", dir + name}, out) != 0) ++failed;
    if (out >= 0) close(out);
  }
  return failed ? -1 : 0;
}

// Writes the image file (host path) to the disc at block `at` with the
// percentages as it goes.
int write_session(const std::string& dev, const std::string& image, uint32_t at) {
  const int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  ROOT_Mkdir("/board", 0755);
  ROOT_Mkdir(kDiscDir, 0755);
  // Opened without O_TRUNC because earlier sessions must survive an append; the file is emptied
  // below only when writing starts at block 0.
  const int out = ROOT_Open(disc_path(dev, ".img").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return -1;
  }
  if (at == 0 && ftruncate(out, 0) != 0) SIM_Journal("burner", "truncate: %s", strerror(errno));
  struct stat st;
  fstat(in, &st);
  // Rounds up to whole blocks: 5000 bytes give (5000 + 2047) / 2048 = 3.
  const uint32_t total = static_cast<uint32_t>((st.st_size + kBlock - 1) / kBlock);
  const std::vector<uint32_t> script = frac_script();
  const long step_ms = SIM_SettingInt("burner.frac_ms", 0);
  if (script.empty()) write_frac(0, 0, total);
  std::vector<char> buf(static_cast<size_t>(kBlock) * 64);
  uint32_t done = 0, tenth = 1;
  bool ok = true;
  for (;;) {
    const ssize_t n = pread(in, buf.data(), buf.size(), static_cast<off_t>(done) * kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (pwrite(out, buf.data(), static_cast<size_t>(n), (static_cast<off_t>(at) + done) * kBlock) != n) {
      ok = false;
      break;
    }
    // A partial block at the end of the image counts as a whole one, which keeps done in step with
    // total.
    done += static_cast<uint32_t>((n + kBlock - 1) / kBlock);
    // A loop, since one read of up to 64 blocks can pass several tenths. With total 100, the first
    // read makes done 64 and writes 10 to 60; the second makes it 100 and writes 70 to 100.
    for (; script.empty() && tenth <= 10 && static_cast<uint64_t>(done) * 10 >= static_cast<uint64_t>(total) * tenth; ++tenth)
      write_frac(tenth * 10, done, total);
  }
  // Scripted percentages replace the measured ones and are played after the data is written, so
  // done already has its final value in each of them.
  for (uint32_t pct : script) {
    if (step_ms > 0) CLK_SleepMs(step_ms);
    write_frac(pct, done, total);
  }
  // The last scripted value stands one more step before the burn ends.
  if (!script.empty() && step_ms > 0) CLK_SleepMs(step_ms);
  close(in);
  close(out);
  return ok ? 0 : -1;
}

// Whether a file holds an ISO 9660 volume at block 16.
bool is_iso(const std::string& host_path) {
  const int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char id[6] = {};
  // Block 16 is byte 32768. The first byte there is the descriptor's type, so the comparison with
  // the standard identifier starts at the second.
  const bool ok = pread(fd, id, 6, 16 * kBlock) == 6 && memcmp(id + 1, "CD001", 5) == 0;
  close(fd);
  return ok;
}

// The drive's answers follow what was written: a track per session (and
// the open one while the disc is appendable), the table of contents with
// the lead-out at the next block, the last track's figures.
void show_sessions(SimDisc* d) {
  // With burnt {0, 500} and next_block 900 the table is {0, 500, 900}, the last track starts at
  // 500 and its size is 400; tracks is 2, or 3 while status is 1.
  d->toc.assign(d->burnt.begin(), d->burnt.end());
  if (!d->toc.empty()) d->toc.push_back(d->next_block);
  d->tracks = static_cast<int>(d->burnt.size()) + (d->status == 1 ? 1 : 0);
  const uint32_t start = d->burnt.empty() ? 0 : d->burnt.back();
  const uint32_t size = d->next_block - start;
  // Takes off the last session's size, stopping at 0 because the subtraction is unsigned. Each
  // call subtracts again, so call this once per stored session.
  d->track_free = d->track_free > size ? d->track_free - size : 0;
  d->track_start = start;
  d->track_size = size;
  d->track_nwa = d->next_block;
}

// Stores an image as the disc's next session (or its only one) and shows
// its tree; leaves the disc appendable or complete.
int store_session(const std::string& dev, SimDisc disc, const std::string& image, bool restart, int status_after) {
  if (!is_iso(image)) {
    SIM_Journal("burner", "%s: the image is no ISO 9660 volume", dev.c_str());
    return exit_with(1);
  }
  if (restart) {
    // An empty session list puts the next write at block 0, which in turn makes write_session
    // empty the old image.
    disc.burnt.clear();
    disc.next_block = 0;
  }
  const uint32_t at = disc.next_block;
  if (write_session(dev, image, at) != 0) {
    SIM_Journal("burner", "%s: write error", dev.c_str());
    return exit_with(1);
  }
  struct stat st;
  stat(image.c_str(), &st);
  disc.burnt.push_back(at);
  // The next session starts on a block boundary: 5000 bytes written at block 500 leave next_block
  // at 503.
  disc.next_block = at + static_cast<uint32_t>((st.st_size + kBlock - 1) / kBlock);
  disc.status = status_after;
  disc.sessions = static_cast<int>(disc.burnt.size());
  show_sessions(&disc);
  // Unpacking comes after the burn has succeeded, so a failure here does not fail the burn; the
  // disc is put back without a tree path.
  const bool shown = take_out_tree(dev, at) == 0;
  SIM_DiscPut(dev, disc, shown ? disc_path(dev, ".tree") : "");
  SIM_Journal("burner", "%s: session %zu at block %u", dev.c_str(), disc.burnt.size(), at);
  return 0;
}

// A temporary file beside the disc images, removed when it goes.
struct TempImage {
  std::string path;
  int fd = -1;
  // The constructor does not report failure; callers have to check fd, which is -1 when no file
  // could be made.
  explicit TempImage(const std::string& dev) {
    ROOT_Mkdir("/board", 0755);
    ROOT_Mkdir(kDiscDir, 0755);
    path = ROOT_ResolveForWrite(disc_path(dev, ".new.XXXXXX").c_str());
    // mkostemp replaces the X characters inside path itself, so the destructor removes the file
    // that was really created.
    fd = mkostemp(path.data(), O_CLOEXEC);
  }
  ~TempImage() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
};

bool parse_dev(const std::vector<std::string>& args, int* h, int* t, int* l) {
  // The first "dev=" argument decides: "dev=1,0,0" fills the three numbers, while one that is not
  // three numbers gives false and the outputs must not be used.
  for (const std::string& a : args)
    if (a.rfind("dev=", 0) == 0) return sscanf(a.c_str() + 4, "%d,%d,%d", h, t, l) == 3;
  return false;
}

int cdrecord(const std::vector<std::string>& args, int answer, int in_fd) {
  int h, t, l;
  SimDisc disc;
  const std::string dev = parse_dev(args, &h, &t, &l) ? SIM_DiscDriveAt(h, t, l) : "";
  std::string data;
  bool blank = false, multi = false;
  for (const std::string& a : args) {
    // The image is the last plain word, or "-" for standard input. Words with "=" in them, such as
    // "speed=4", are settings and not file names.
    if (a.rfind("blank=", 0) == 0) blank = true;
    else if (a == "-multi") multi = true;
    else if (a == "-" || (!a.empty() && a[0] != '-' && a.find('=') == std::string::npos)) data = a;
  }
  if (answer != 0 || dev.empty() || SIM_DiscGet(dev, &disc) != 0) {
    // Piped input is read out even when the run is bound to fail, so the program before it in the
    // pipe ends normally.
    take_input(data == "-" ? in_fd : -1);
    if (answer == 0) SIM_Journal("burner", "cdrecord: no disc");
    return answer != 0 ? answer : exit_with(1);
  }
  if (blank) {
    if (!SIM_DiscRewritable(disc.profile)) {
      SIM_Journal("burner", "%s: not a rewritable disc", dev.c_str());
      return exit_with(1);
    }
    disc.burnt.clear();
    disc.next_block = 0;
    disc.status = 0;
    disc.sessions = 1;
    show_sessions(&disc);
    // Set after show_sessions, which would leave 0 tracks for a disc with no sessions; the blanked
    // disc is to report one.
    disc.tracks = 1;
    std::error_code ec;
    fs::remove(ROOT_ResolveForWrite(disc_path(dev, ".img").c_str()), ec);
    fs::remove_all(ROOT_ResolveForWrite(disc_path(dev, ".tree").c_str()), ec);
    SIM_DiscPut(dev, disc, "");
    SIM_Journal("burner", "%s: blanked", dev.c_str());
    return 0;
  }
  if (data.empty()) return 0;  // -load, -eject and the like
  // The image needs a real file because its size and its block 16 are looked at before anything
  // reaches the disc, which a pipe does not allow.
  TempImage tmp(dev);
  bool taken = tmp.fd >= 0;
  if (data == "-") {
    taken = taken && in_fd >= 0 && copy_fd(in_fd, tmp.fd);
    // Empties whatever a failed or skipped copy left in the pipe.
    take_input(in_fd);
  } else {
    const int f = ROOT_Open(data.c_str(), O_RDONLY | O_CLOEXEC);
    taken = taken && f >= 0 && copy_fd(f, tmp.fd);
    if (f >= 0) close(f);
  }
  if (!taken) return exit_with(1);
  if (disc.status == 2) {
    SIM_Journal("burner", "%s: the disc is complete", dev.c_str());
    return exit_with(1);
  }
  // Adds a session after the existing ones; with -multi the disc stays appendable (1), otherwise
  // it is complete (2).
  return store_session(dev, disc, tmp.path, false, multi ? 1 : 2);
}

// The options an image maker gets from a growisofs line, and its mode.
int growisofs(const std::vector<std::string>& args, int answer) {
  std::vector<std::string> opts;
  std::string dev_path;
  bool append = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-Z" || a == "-M") && i + 1 < args.size() && dev_path.empty()) {
      // "-Z" starts the disc afresh and "-M" adds to it; the word after the first of them names
      // the drive.
      append = a == "-M";
      dev_path = args[++i];
    } else if (a.rfind("-use-the-force-luke", 0) == 0 || a == "-dvd-compat" || a.rfind("-speed=", 0) == 0) {
      // These options are meant for the burning program, so they are kept out of the image maker's
      // command line.
      continue;
    } else if (!a.empty()) {
      opts.push_back(a);
    }
  }
  SimDisc disc;
  const std::string dev = SIM_DiscDriveOf(dev_path);
  if (answer != 0) return answer;
  if (dev.empty() || SIM_DiscGet(dev, &disc) != 0) {
    SIM_Journal("burner", "growisofs: no disc");
    return exit_with(1);
  }
  // A complete disc can still be written from the start if it is rewritable, but it cannot be
  // appended to.
  if (disc.status == 2 && (append || !SIM_DiscRewritable(disc.profile))) {
    SIM_Journal("burner", "%s: the disc is complete", dev.c_str());
    return exit_with(1);
  }
  std::vector<std::string> argv = {kIsoMaker};
  // With sessions at 0 and 500 and next_block 900 this passes "-C 500,900": the maker reads the
  // old directory at 500 and numbers its new blocks from 900, which is where store_session puts
  // them. An append to an empty disc skips this and becomes a first session.
  if (append && !disc.burnt.empty())
    argv.insert(argv.end(), {"-M", disc_path(dev, ".img"), "-C",
                             std::to_string(disc.burnt.back()) + "," + std::to_string(disc.next_block)});
  argv.insert(argv.end(), opts.begin(), opts.end());
  TempImage tmp(dev);
  if (tmp.fd < 0) return exit_with(1);
  const int made = run_image_maker(argv, tmp.fd);
  if (made != 0) {
    SIM_Journal("burner", "growisofs: the image maker failed (%d)", made);
    // -1 says the maker could not be run and is no wait status, so it becomes exit code 1.
    return made == -1 ? exit_with(1) : made;
  }
  return store_session(dev, disc, tmp.path, !append || disc.burnt.empty(), 1);
}

// A continuing session: the image over the disc's own last session.
int mkisofs_continue(const std::vector<std::string>& args, int answer, int out_fd) {
  // The line's own -M and -C are taken out with their values and rebuilt from the disc record. The
  // image goes to out_fd and the record is left alone; storing it is the job of whichever program
  // receives it.
  std::vector<std::string> opts;
  std::string addr;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-M" && i + 1 < args.size()) addr = args[++i];
    else if (args[i] == "-C" && i + 1 < args.size()) ++i;
    else opts.push_back(args[i]);
  }
  int h, t, l;
  SimDisc disc;
  // The drive may be given as three numbers, "1,0,0", or by its device name.
  const std::string dev = sscanf(addr.c_str(), "%d,%d,%d", &h, &t, &l) == 3 ? SIM_DiscDriveAt(h, t, l) : SIM_DiscDriveOf(addr);
  if (answer != 0) return answer;
  if (dev.empty() || SIM_DiscGet(dev, &disc) != 0 || disc.burnt.empty()) {
    SIM_Journal("burner", "mkisofs: no session to continue");
    return exit_with(1);
  }
  std::vector<std::string> argv = {kIsoMaker, "-M", disc_path(dev, ".img"), "-C",
                                   std::to_string(disc.burnt.back()) + "," + std::to_string(disc.next_block)};
  argv.insert(argv.end(), opts.begin(), opts.end());
  const int null_fd = out_fd >= 0 ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int rc = run_image_maker(argv, out_fd >= 0 ? out_fd : null_fd);
  if (null_fd >= 0) close(null_fd);
  return rc == -1 ? exit_with(1) : rc;
}

// Expects an argv that burner_program accepted, so a name that matches neither test below is
// mkisofs with -M.
int run_one(const std::vector<std::string>& argv, int answer, int in_fd, int out_fd) {
  const std::string n = base_name(argv[0]);
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (n == "cdrecord") return cdrecord(args, answer, in_fd);
  if (n == "growisofs") return growisofs(args, answer);
  return mkisofs_continue(args, answer, out_fd);
}

// One part of a shell line through the runner, as its own program.
int run_part(const std::vector<std::string>& words, int in_fd, int out_fd) {
  // These pointers borrow from words, which must outlive the call; the closing null ends the list.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  return COM_SystemArgvFds(argv.data(), in_fd, out_fd, nullptr);
}

// The first half of a pipe, run on its own thread. It lives on the stack of run_line, which
// therefore has to join the thread before returning.
struct Feeder {
  std::vector<std::string> words;
  int out;
  int status;
};

void* feed(void* arg) {
  auto* f = static_cast<Feeder*>(arg);
  f->status = run_part(f->words, -1, f->out);
  // The thread owns the write end. Closing it gives the second program its end of file; left open,
  // that program would wait for more input forever.
  close(f->out);
  return nullptr;
}

// "A | B" and "A && B" of burner programs and image makers; 1 for any
// other line.
int run_line(const std::string& line, int* wait_status) {
  std::vector<std::string> parts[2];
  std::string op;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end == at) break;
    const std::string w = line.substr(at, end - at);
    at = end;
    if (w == "|" || w == "&&") {
      // One operator per line at most; a second one hands the line back.
      if (!op.empty()) return 1;
      op = w;
    } else {
      if (w.find_first_of("'\"\\$`;<>()*?") != std::string::npos) return 1;  // no shell of ours
      parts[op.empty() ? 0 : 1].push_back(w);
    }
  }
  // Both sides are checked before either runs, so a return of 1 tells the caller that nothing was
  // started.
  for (int i = 0; i < (op.empty() ? 1 : 2); ++i) {
    if (parts[i].empty()) return 1;
    const std::vector<std::string> args(parts[i].begin() + 1, parts[i].end());
    if (!burner_program(parts[i][0], args) && !image_maker(parts[i][0])) return 1;
  }
  if (op.empty()) {
    *wait_status = run_part(parts[0], -1, -1);
  } else if (op == "&&") {
    *wait_status = run_part(parts[0], -1, -1);
    if (*wait_status == 0) *wait_status = run_part(parts[1], -1, -1);
  } else {
    int fds[2];
    // Close-on-exec keeps stray copies of the write end out of the started programs, where they
    // would hold back the end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;
    Feeder f{parts[0], fds[1], -1};
    pthread_t th;
    if (pthread_create(&th, nullptr, feed, &f) != 0) {
      close(fds[0]);
      close(fds[1]);
      return 1;
    }
    // As the shell: the line's status is the last program's.
    *wait_status = run_part(parts[1], fds[0], -1);
    // Closed before the join: if the second program stopped early, the first one's writes then
    // fail instead of blocking on a full pipe, which would hang the join.
    close(fds[0]);
    pthread_join(th, nullptr);
  }
  if (*wait_status < 0) *wait_status = exit_with(1);
  return 0;
}

}  // namespace

std::string SIM_BurnerImage(const std::string& dev) { return disc_path(dev, ".img"); }

// Returns 0 when the command was handled here, with its result in wait_status, and 1 when it was
// not, with wait_status untouched. A single argument containing a space is taken as a shell line;
// the answer and the descriptors are not passed on to it.
int SIM_BurnerRun(const std::vector<std::string>& argv, int answer_status, int in_fd, int out_fd, int* wait_status) {
  if (argv.empty()) return 1;
  if (argv.size() == 1 && argv[0].find(' ') != std::string::npos) return run_line(argv[0], wait_status);
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (!burner_program(argv[0], args)) return 1;
  *wait_status = run_one(argv, answer_status, in_fd, out_fd);
  return 0;
}
