// ctest-labels: sim
#include "disk/kmsg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/disk_mount.h"
#include "disk_fixture.h"
#include "hal/hal.h"
#include "sim/kmsg_source.h"

namespace {

// What the handlers saw, shared with the test thread.
struct Runs {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, int32_t>> seen;  // pattern, value
  // Takes mu itself, so it must not be called while the caller holds that lock.
  size_t count() {
    std::lock_guard<std::mutex> lk(mu);
    return seen.size();
  }
};
// Lets the handlers reach the log of the current test. The latest Watch constructed sets it and a
// Watch's destructor clears it, so only one Watch at a time may have handlers running.
Runs* g_runs = nullptr;

int32_t record_run(int32_t value, tKMSGEntry* e) {
  std::lock_guard<std::mutex> lk(g_runs->mu);
  g_runs->seen.emplace_back(e->pattern, value);
  g_runs->cv.notify_all();
  return 0;
}

// One table row in short form. By default the first pass after a match runs the handler and so
// does each later pass, the run count does not wrap, and no pre-check filters the match.
struct Rule {
  const char* pattern;
  tKMSGPreCheck pre = nullptr;
  int32_t countdown = 1, period = 1;
  uint64_t wrap = 0;
};

// A caller-owned table, its flags and handler log; the watcher is stopped
// (and must return) before any of it goes.
struct Watch {
  std::unique_ptr<tKMSGCfg> cfg = std::make_unique<tKMSGCfg>();
  int32_t flags[kKMSGEntries] = {};
  Runs runs;
  bool started = false;
  Watch(std::initializer_list<Rule> rules, int daemon) {
    // Zeroing leaves the entries after the last rule with an empty pattern, which is what ends the
    // table.
    memset(cfg.get(), 0, sizeof(*cfg));
    cfg->daemonOn = daemon;
    int i = 0;
    for (const Rule& r : rules) {
      tKMSGEntry& e = cfg->rule[i];
      snprintf(e.pattern, sizeof(e.pattern), "%s", r.pattern);
      e.patternLen = static_cast<int32_t>(strlen(r.pattern));
      e.preCheck = r.pre;
      e.countdown = r.countdown;
      e.period = r.period;
      e.runWrap = r.wrap;
      // The flag lives in this Watch and goes to 1 when the rule fires. Tests set it back to 0
      // before they wait for another match.
      e.pFlag = &flags[i];
      e.handler = record_run;
      ++i;
    }
    g_runs = &runs;
  }
  void start() {
    ASSERT_EQ(KMSG_Create(cfg.get()), 0);
    started = true;
  }
  ~Watch() {
    // MustReturn bounds the wait for the shutdown. started is false when creation failed or when a
    // test has already destroyed the watcher, so it is not destroyed twice.
    if (started) testutil::MustReturn([] { EXPECT_EQ(KMSG_Destroy(), 0); }, "KMSG_Destroy");
    g_runs = nullptr;
  }
  int32_t flag(int i) { return __atomic_load_n(&flags[i], __ATOMIC_ACQUIRE); }
  // Runs f on the rules under the table's lock and returns its result. The lock must be
  // initialised first, so this is for a Watch that has been started.
  template <typename F>
  auto locked(F f) {
    pthread_mutex_lock(&cfg->kmsgLock);
    auto r = f(cfg->rule);
    pthread_mutex_unlock(&cfg->kmsgLock);
    return r;
  }
};

void send(const std::string& line) {
  std::vector<std::string> reply;
  ASSERT_EQ(SIM_Execute("kmsg " + line, &reply), 0) << (reply.empty() ? "" : reply[0]);
}

TEST(kmsg, LinesFireTheFirstAcceptedRule) {
  DiskRoot root;
  mkdir((root.path() + "/board/disks/f").c_str(), 0755);
  mkdir((root.path() + "/ext_001").c_str(), 0755);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"folder", "/board/disks/f"}}), 0);
  ASSERT_EQ(Dev_Mount("/dev/sdb", "/ext_001", kFsIndexAny), 0);

  // Order matters, as the first rule that accepts a line takes it. The last rule only marks the
  // end of a case, and its index 4 is the flag awaited below.
  Watch w({{"kernel BUG"},
           {"I/O error", KMSG_ExtraCheck},
           {"nfs: server", KMSG_NFSTimeoutCheck},
           {"Oops", KMSG_ExcludeVk16},
           {"END-OF-CASE"}},
          0);
  w.start();
  struct Case {
    std::string line;
    int rule;  // -1: nothing fires
    int32_t value;
  };
  const Case cases[] = {
      {"<7>kernel BUG at mm/slab.c:1", -1, 0},
      {"I/O error and kernel BUG at fs/ext3/inode.c:9", 0, 0},
      {"nfs: server 10.0.0.5 not responding, still trying", -1, 0},
      {"nfs: server 10.0.0.5 not responding, timed out", 2, 0x0A000005},
      {"end_request: I/O error, dev sdb, sector 2048", 1, 0x0810},
      {"end_request: I/O error, dev sdc, sector 2048", -1, 0},  // nothing mounted
      {"Oops: vk16 board 2 stopped", -1, 0},
      {"Oops: codec 2 stopped", 3, 3},
  };
  auto run_case = [&](const Case& c) {
    // Clearing the flags first means that a 1 seen afterwards belongs to this case.
    for (int32_t& f : w.flags) __atomic_store_n(&f, 0, __ATOMIC_RELEASE);
    send(c.line);
    send("END-OF-CASE");  // lines are taken in order: once it fires, c.line was judged
    ASSERT_TRUE(testutil::WaitUntil([&] { return w.flag(4) == 1; })) << c.line;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w.flag(i), i == c.rule ? 1 : 0) << c.line << " rule " << i;
    if (c.rule >= 0) {
      EXPECT_EQ(w.locked([&](tKMSGEntry* r) { return r[c.rule].value; }), c.value) << c.line;
      // The match sets active to its full count, and with no daemon to count it down it stays
      // there.
      EXPECT_EQ(w.locked([&](tKMSGEntry* r) { return r[c.rule].active; }), kKMSGActivePasses);
    }
  };
  for (const Case& c : cases) run_case(c);
  EXPECT_EQ(w.runs.count(), 0u);  // no daemon, no handler runs

  ASSERT_EQ(Dev_uMount("/ext_001"), 0);
  // The same line fired rule 1 while sdb was mounted, so the mount state is looked up anew for
  // each line.
  run_case({"end_request: I/O error, dev sdb, sector 2048", -1, 0});
}

TEST(kmsg, TableEndsAtTheFirstEmptyEntry) {
  DiskRoot root;
  Watch none({}, 0);
  Watch second_empty({{"alpha"}, {""}, {"beta"}}, 0);
  struct Case {
    Watch* w;
    const char* line;
    int rule;
  } cases[] = {
      {&none, "alpha beta gamma\n", -1},
      {&second_empty, "beta only\n", -1},
      {&second_empty, "alpha here\n", 0},
  };
  for (const Case& c : cases) {
    // These tables are matched without starting a watcher, so the lock is set up by hand for
    // KMSG_MatchLine.
    pthread_mutex_init(&c.w->cfg->kmsgLock, nullptr);
    EXPECT_EQ(KMSG_MatchLine(c.w->cfg.get(), c.line, static_cast<int>(strlen(c.line))), c.rule) << c.line;
    pthread_mutex_destroy(&c.w->cfg->kmsgLock);
  }
  // The rule for beta comes after the empty entry, so it was never reached although its text was
  // in the line.
  EXPECT_EQ(second_empty.flags[2], 0);
}

TEST(kmsg, LongPatternNearTheEndOfAFullLine) {
  // A 79-character pattern and a 1-character one: positions run to the end
  // of a 255-character line held in exactly 256 bytes.
  std::string pattern(78, 'x');
  // In the line of x characters, 78 of the 79 pattern characters match at many positions before
  // the y fails. This drives the comparison up to the end of the line.
  pattern += 'y';
  Watch w({{pattern.c_str()}, {"#"}}, 0);
  pthread_mutex_init(&w.cfg->kmsgLock, nullptr);
  struct Case {
    std::string line;
    int rule;
  } cases[] = {
      {std::string(254, 'x') + "\n", -1},
      {std::string(254 - 80, 'a') + pattern + "z\n", 0},  // ends one before the newline
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.line.size(), 255u);
    // The heap block holds the 255 characters and the terminator and nothing more, so a memory
    // checker can catch a read beyond them. In the second line, 174 + 79 + 2 makes 255.
    std::unique_ptr<char[]> line(new char[256]);
    memcpy(line.get(), c.line.c_str(), 256);
    EXPECT_EQ(KMSG_MatchLine(w.cfg.get(), line.get(), 255), c.rule);
  }
  pthread_mutex_destroy(&w.cfg->kmsgLock);
}

TEST(kmsg, DaemonRunsHandlersByCountdownPeriodAndWrap) {
  DiskRoot root;
  struct Case {
    // A match keeps its rule active for 30 passes. Countdown 3 and period 3 run the handler on
    // passes 3, 6 and so on up to 30, ten times. A wrap of 7 leaves a count of 30 - 4 * 7 = 2, and
    // a wrap of 30 leaves 0. With period 0 the second match adds no run.
    Rule rule;
    int matches;
    size_t runs;
    uint64_t run_count;
  } cases[] = {
      {{"fault", nullptr, 1, 1, 0}, 1, 30, 30},  // every one of the 30 passes
      {{"fault", nullptr, 1, 1, 30}, 1, 30, 0},  // wraps at 30
      {{"fault", nullptr, 1, 1, 7}, 1, 30, 2},
      {{"fault", nullptr, 3, 3, 0}, 1, 10, 10},
      {{"fault", nullptr, 1, 0, 0}, 2, 1, 1},    // once, until its owner re-arms it
  };
  for (const Case& c : cases) {
    Watch w({c.rule}, 1);
    w.start();
    for (int m = 0; m < c.matches; ++m) {
      __atomic_store_n(&w.flags[0], 0, __ATOMIC_RELEASE);
      send("disk fault " + std::to_string(m));
      // Idle again (checked where the daemon counts) and every expected run in.
      ASSERT_TRUE(testutil::WaitUntil([&] {
        return w.flag(0) == 1 && w.runs.count() >= c.runs &&
               w.locked([](tKMSGEntry* r) { return r[0].active; }) == 0;
      })) << c.rule.countdown << "/" << c.rule.period << " match " << m;
    }
    // Destroying the watcher first means that the run log and runCount can be read without the
    // lock and no late run can still change them.
    testutil::MustReturn([] { EXPECT_EQ(KMSG_Destroy(), 0); }, "KMSG_Destroy");
    w.started = false;
    EXPECT_EQ(w.runs.count(), c.runs) << c.rule.countdown << "/" << c.rule.period;
    EXPECT_EQ(w.cfg->rule[0].runCount, c.run_count);
    EXPECT_EQ(w.runs.seen.at(0).first, "fault");
    EXPECT_EQ(w.runs.seen.at(0).second, 0);  // no pre-check: the rule's index
  }
}

// On the last run of each activation, the next match is sent and accepted
// before the handler returns: it lands just as the daemon goes idle.
constexpr size_t kChained = 50;
int32_t chain_next(int32_t value, tKMSGEntry* e) {
  record_run(value, e);
  size_t n = g_runs->count();
  // True on the last run of an activation, as each one gives kKMSGActivePasses runs. The second
  // condition ends the chain after kChained activations.
  if (n % kKMSGActivePasses == 0 && n < kChained * kKMSGActivePasses) {
    __atomic_store_n(e->pFlag, 0, __ATOMIC_RELEASE);
    EXPECT_EQ(SIM_KmsgWrite("tick"), 0);
    // Waits inside the handler until the new line is accepted, so matching must be able to go on
    // while a handler is running.
    EXPECT_TRUE(testutil::WaitUntil([e] { return __atomic_load_n(e->pFlag, __ATOMIC_ACQUIRE) == 1; }));
  }
  return 0;
}

TEST(kmsg, MatchWhileTheDaemonGoesIdleStillRuns) {
  DiskRoot root;
  Watch w({{"tick", nullptr, 1, 1}}, 1);
  // The handler is replaced before the start, so the watcher never sees the one set by the
  // constructor.
  w.cfg->rule[0].handler = chain_next;
  w.start();
  send("tick");
  // Each activation sends the line for the next, so a single lost match stops the chain and the
  // count never gets there.
  EXPECT_TRUE(testutil::WaitUntil([&] { return w.runs.count() >= kChained * kKMSGActivePasses; }))
      << w.runs.count() << " runs: a match was lost";
}

TEST(kmsg, DefaultRulesRaiseTheirFlags) {
  DiskRoot root;
  ASSERT_EQ(KMSG_DefaultCreate(), 0);
  // The length 13 covers "error waiting", a leading part of the stored pattern. A length of 0
  // finds no entry.
  ASSERT_NE(KMSG_FindEntry("error waiting", 13), nullptr);
  EXPECT_STREQ(KMSG_FindEntry("error waiting", 13)->pattern, "error waiting for DMA");
  EXPECT_EQ(KMSG_FindEntry("I/O", 0), nullptr);
  EXPECT_EQ(KMSG_FindEntry("nothing", 7), nullptr);
  send("hda: dma_timer_expiry: error waiting for DMA");
  EXPECT_TRUE(testutil::WaitUntil([] { return __atomic_load_n(KMSG_DMAErrFlag(), __ATOMIC_ACQUIRE) == 1; }));
  // Only the rule that matched raises its flag; the one for I/O errors stays down.
  EXPECT_EQ(*KMSG_IOErrFlag(), 0);
  testutil::MustReturn([] { EXPECT_EQ(KMSG_Destroy(), 0); }, "KMSG_Destroy");
}

TEST(kmsg, HostMessagesAreNeverTheSource) {
  testutil::TempRoot bare(false);  // no preparer: no FIFO under the root
  // The path resolves below the temporary root, so the reader is not pointed at the host's own
  // /proc/kmsg.
  EXPECT_EQ(ROOT_Path("/proc/kmsg"), bare.path() + "/proc/kmsg");
  Watch w({{"x"}}, 1);
  w.start();  // the reader finds nothing and ends; destroy still returns
}

TEST(kmsg, StandInNodesAnswerStatWithKernelNumbers) {
  DiskRoot root;
  struct Case {
    // The numbers follow the Linux scheme. An sd disk has 16 minors, so sdb starts at 16, and sdq,
    // the seventeenth, moves on to major 65. An hd disk has 64, so hdb2 is 64 + 2 = 66. Each pair
    // of hd disks has its own major, which makes hdh the second disk of major 34.
    const char* path;
    mode_t type;
    unsigned major, minor;
  } cases[] = {
      {"/dev/sdb", S_IFBLK, 8, 16},  {"/dev/sda1", S_IFBLK, 8, 1},  {"/dev/sdq", S_IFBLK, 65, 0},
      {"/dev/hda", S_IFBLK, 3, 0},   {"/dev/hdb2", S_IFBLK, 3, 66}, {"/dev/hde", S_IFBLK, 33, 0},
      {"/dev/hdh", S_IFBLK, 34, 64}, {"/dev/sr0", S_IFBLK, 11, 0},  {"/dev/sg0", S_IFCHR, 0, 0},
  };
  for (const Case& c : cases) {
    struct stat st;
    ASSERT_EQ(hal_stat(c.path, &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.path;
    EXPECT_EQ(major(st.st_rdev), c.major) << c.path;
    EXPECT_EQ(minor(st.st_rdev), c.minor) << c.path;
  }
  struct stat st;
  EXPECT_EQ(hal_stat("/etc/Model", &st), 0);  // a root file: the real call
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(hal_stat("/etc/none", &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
