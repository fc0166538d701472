// The runner's verdicts: a program runs for real only from its allowlist
// row, with options the row takes and files inside the root; and every
// write form of a line lands under the root.
#include "common/runner_allowlist.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>

#include "common/runner_policy.h"
#include "mountns_util.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

std::string Journal(const testutil::TempRoot& root) { return testutil::ReadFile(root.path() + "/board/journal"); }

enum Want { kRuns, kAnswered, kRefused, kBoard };  // kBoard: the board's own, not journaled

struct Verdict {
  std::string line;
  Want want;
  int code;  // exit code when not run
};

// Lines of the audit that ran for real before the list turned around, and
// the forms the recorder itself runs.
const Verdict kVerdicts[] = {
    // Shells, starters and host programs no list named.
    {"rbash -c reboot", kAnswered, 127},
    {"sg root -c reboot", kAnswered, 127},
    {"systemctl reboot", kAnswered, 127},
    {"loginctl reboot", kAnswered, 127},
    {"rtcwake -m off", kAnswered, 127},
    {"fuser -k /mtd0/x", kAnswered, 127},
    {"dmesg -C", kAnswered, 127},
    {"dmsetup remove_all", kAnswered, 127},
    {"apt-get remove -y e2fsprogs", kAnswered, 127},
    {"dpkg -r e2fsprogs", kAnswered, 127},
    {"useradd intruder", kAnswered, 127},
    {"perl -e 'system(\"reboot\")'", kAnswered, 127},
    {"python3 -c 'import os; os.system(\"reboot\")'", kAnswered, 127},
    {"awk 'BEGIN { system(\"reboot\") }'", kAnswered, 127},
    {"zip -TT reboot /tmp/a.zip /mtd0/x", kAnswered, 127},
    {"echo x; systemctl reboot", kAnswered, 127},
    // Listed programs with an option that executes something.
    {"tar --checkpoint=1 --checkpoint-action=exec=reboot -cf /tmp/a.tar /mtd0", kRefused, 1},
    {"tar --use-compress-program=reboot -cf /tmp/a.tar /mtd0", kRefused, 1},
    {"tar -I reboot -cf /tmp/a.tar /mtd0", kRefused, 1},
    {"tar --to-command=reboot -xf /tmp/a.tar", kRefused, 1},
    {"sort --compress-program=reboot /mtd0/x", kRefused, 1},
    {"find /mtd0 -name x | sort -T /tmp --compress-program reboot", kRefused, 1},
    {"sfdisk -J /tmp/disk.img", kRefused, 1},
    // Files outside the root, and programs from outside a program folder.
    {"cp /mtd0/x /mtd0/../../../../etc/f", kRefused, 1},
    {"cat ../../etc/shadow", kRefused, 1},
    {"dd if=/mtd0/x of=/tmp/../../etc/f", kRefused, 1},
    {"tar -xf /mtd0/a.tar -C /mtd0/../..", kRefused, 1},
    {"/ext_000/cat /mtd0/x", kRefused, 1},
    // The recorder's own forms.
    {"tar --force-local -zxvf /upgrade/p.tgz -C /mtd1/", kRuns, 0},
    {"tar xzf /mtd0/a.tgz -C /tmp", kRuns, 0},
    {"mke2fs -q -F -m 0 /tmp/disk.img", kRuns, 0},
    {"e2fsck -fn /tmp/disk.img", kRuns, 0},
    {"md5sum /mtd0/x | cut -c1-32", kRuns, 0},
    {"gpg --list-keys", kRuns, 0},
    {"gpgconf --kill gpg-agent", kRuns, 0},
    {"rm -rf /mtd1/web/* /mtd1/conf/* ; sync", kRuns, 0},
    {"cp -a /mtd0/a /mtd1/b", kRuns, 0},
    {"mkdir -p /mtd0/digital_deterrent", kRuns, 0},
    {"sort -n -k 2 /tmp/x -o /tmp/y", kRuns, 0},
    {"head -1 /proc/meminfo", kRuns, 0},
    {"dd if=/dev/zero of=/tmp/x bs=512 count=1", kRuns, 0},
    {"mkisofs -o /tmp/x.iso -V LABEL -J /tmp/burn", kRuns, 0},
    {"echo 10 >| /proc/sys/vm/x", kRuns, 0},
    {"date +%s", kRuns, 0},
    {"kill -9 $$", kRuns, 0},
    {"/sbin/mke2fs -F /tmp/disk.img", kRuns, 0},
    {"cat relative/file", kRuns, 0},
    // Variables that change what a listed program does.
    {"TAR_OPTIONS='--checkpoint=1 --checkpoint-action=exec=reboot' tar cf /tmp/a.tar /mtd0", kRefused, 1},
    {"LD_PRELOAD=/tmp/evil.so cat /mtd0/x", kRefused, 1},
    {"LD_LIBRARY_PATH=/tmp cat /mtd0/x", kRefused, 1},
    {"env LD_PRELOAD=/tmp/evil.so cat /mtd0/x", kRefused, 1},
    {"export LD_PRELOAD=/tmp/evil.so; cat /mtd0/x", kRefused, 1},
    {"BASH_ENV=/tmp/evil bash -c 'echo x'", kRefused, 1},
    {"ENV=/tmp/evil sh -c 'echo x'", kRefused, 1},
    {"PATH=/tmp cat /mtd0/x", kRefused, 1},
    // Wrappers without a program, or acting on a running process.
    {"ionice -c 3 -p 1", kRefused, 1},
    {"ionice -c 3", kRefused, 1},
    {"nice", kRefused, 1},
    {"env", kRefused, 1},
    {"env -C /sys/power sh -c 'echo mem > state'", kRefused, 1},
    // The shell's folder stays inside the root.
    {"cd ..; rm -rf *", kRefused, 1},
    {"cd /mtd0; cd ../..; rm -rf *", kRefused, 1},
    {"cd $HOME; rm -rf *", kRefused, 1},
    {"if cd /mtd0/../..; then rm -rf *; fi", kRefused, 1},
    {"echo $(cd ..; rm -rf *)", kRefused, 1},
    {"cd /sys/power; echo mem > state", kRuns, 0},
    {"cd /proc/1 && echo -1000 > oom_score_adj", kRuns, 0},
    {"cd /mtd0; cd ..; rm -rf tmp/x", kRuns, 0},
    // Files the runner would never see before the shell does.
    {"rm -rf $HOME", kRefused, 1},
    {"echo x > ../../f", kRefused, 1},
    {"echo x > $HOME/f", kRefused, 1},
    {"echo /etc/passwd | xargs rm -f", kRefused, 1},
    {"echo \"$(echo 3 > /proc/sys/vm/drop_caches)\"", kRefused, 1},
    {"cp /mtd0/x ..", kRefused, 1},
    // Inner shells: rewritten as the line itself where the runner finds them.
    {"sh -c 'echo x > /tmp/f'", kRuns, 0},
    {"bash -c 'cd /sys/power; echo mem > state'", kRuns, 0},
    {"busybox sh -c 'echo x > /tmp/f'", kRuns, 0},
    {"nohup sh -c 'echo x > /tmp/f'", kRefused, 1},
    {"echo $(sh -c 'echo x > /tmp/f')", kRefused, 1},
    {"sh -c 'cd ..; rm -rf *'", kRefused, 1},
    // sync is the board's.
    {"sync", kBoard, 0},
    {"busybox sync", kBoard, 0},
    {"sync ; chown -R root:root /mtd1/* ; sync", kRuns, 0},
    {"nohup sync; rm -f /tmp/x", kRefused, 1},
    // Variables the recorder's own lines set.
    {"LANG=C TZ=UTC sort /tmp/x", kRuns, 0},
    {"env WGETRC=/tmp/wgetrc wget -nv -P /tmp http://127.0.0.1/x", kAnswered, 1},
};

TEST(RunnerAllowlist, VerdictTable) {
  testutil::TempRoot root;
  unsetenv("DVR_TEST_NETNS");
  for (const Verdict& v : kVerdicts) {
    const size_t before = Journal(root).size();
    RunDecision d = RUN_DecideShell(v.line.c_str());
    const std::string added = Journal(root).substr(before);
    EXPECT_EQ(d.real, v.want == kRuns) << v.line;
    if (v.want == kRuns || v.want == kBoard) {
      EXPECT_EQ(added, "") << v.line;
      EXPECT_EQ(d.wait_status, v.code << 8) << v.line;
      continue;
    }
    EXPECT_EQ(d.wait_status, v.code << 8) << v.line;
    EXPECT_NE(added.find("run " + v.line + "\n"), std::string::npos) << v.line;
    EXPECT_EQ(added.find("\nrun refused ") != std::string::npos, v.want == kRefused) << v.line << "\n" << added;
  }
  // The argv form takes the same rows.
  EXPECT_FALSE(RUN_Decide({"tar", "--use-compress-program=reboot", "-cf", "/tmp/a", "/mtd0"}).real);
  EXPECT_FALSE(RUN_Decide({"cp", "/mtd0/x", "/mtd0/../../x"}).real);
  EXPECT_FALSE(RUN_Decide({"systemctl", "reboot"}).real);
  EXPECT_TRUE(RUN_Decide({"/sbin/mke2fs", "-F", "-m", "0", "/tmp/disk.img"}).real);
  EXPECT_FALSE(RUN_Decide({"ionice", "-c", "3", "-p", "1"}).real);
  EXPECT_FALSE(RUN_Decide({"env", "LD_PRELOAD=/tmp/evil.so", "/bin/cat", "/mtd0/x"}).real);
  EXPECT_FALSE(RUN_Decide({"/bin/sh", "-c", "cd ..; rm -rf *"}).real);
  const RunDecision sync = RUN_Decide({"/bin/sync"});
  EXPECT_FALSE(sync.real);
  EXPECT_EQ(sync.wait_status, 0);
  // The product's own wget settings pass; the line is the network's to answer.
  RUN_Decide({"/usr/bin/env", "WGETRC=/tmp/wgetrc", "/bin/wget", "--timeout=30", "-nv", "-P", "/tmp", "http://x/"});
  EXPECT_EQ(Journal(root).find("refused WGETRC"), std::string::npos);
}

// Stand-ins first on PATH for every program the lines name: a line that
// started any of them leaves its name behind. The test runs in network and
// mount namespaces of its own, so not even a missed line reaches the host.
TEST(RunnerAllowlist, NoRefusedLineStartsAnything) {
  std::string why = testutil::EnterTestNetns();
  if (why.empty()) why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  unsetenv("DVR_TEST_NETNS");  // judged as the board without network
  testutil::TempRoot root;
  const std::string bin = root.path() + "/stubs", ran = root.path() + "/ran";
  mkdir(bin.c_str(), 0755);
  for (const char* prog : {"reboot", "rbash", "sg", "systemctl", "loginctl", "rtcwake", "fuser", "dmesg", "dmsetup",
                           "apt-get", "dpkg", "useradd", "perl", "python3", "awk", "zip", "tar", "sort", "sfdisk",
                           "cp", "cat", "dd", "find", "ionice", "nice", "env", "rm", "bash", "sync", "xargs"}) {
    ASSERT_TRUE(testutil::WriteFile(bin + "/" + prog, "#!/bin/sh\necho \"$0 $*\" >> " + ran + "\n"));
    chmod((bin + "/" + prog).c_str(), 0755);
  }
  const std::string old = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + old).c_str(), 1);
  for (const Verdict& v : kVerdicts) {
    if (v.want == kRuns) continue;
    EXPECT_EQ(RUN_Shell(v.line.c_str(), nullptr), v.code << 8) << v.line;
  }
  setenv("PATH", old.c_str(), 1);
  EXPECT_EQ(testutil::ReadFile(ran), "");
}

// Network programs keep their class: inside a test's namespace they still
// run only when listed, and only with listed options.
TEST(RunnerAllowlist, NetworkProgramsInsideANamespaceStillNeedTheirRow) {
  testutil::TempRoot root;
  setenv("DVR_TEST_NETNS", "1", 1);
  EXPECT_TRUE(RUN_DecideShell("wget -q -O /tmp/x http://127.0.0.1/").real);
  EXPECT_FALSE(RUN_DecideShell("wget --use-askpass=reboot http://127.0.0.1/").real);
  EXPECT_FALSE(RUN_DecideShell("nc -e /bin/sh 127.0.0.1 9").real);
  unsetenv("DVR_TEST_NETNS");
}

TEST(RunnerAllowlist, EveryRowIsWellFormed) {
  size_t n = 0;
  const AllowedProgram* rows = ALLOW_Table(&n);
  for (size_t i = 0; i < n; ++i) {
    const AllowedProgram& r = rows[i];
    EXPECT_EQ(ALLOW_Find(r.name), &r) << r.name << " listed twice";
    EXPECT_EQ(r.shorts == nullptr, (r.flags & kAllowAnyOption) != 0) << r.name;
  }
}

// Every write form and every file a writing program names resolves under
// the root; reads of the host's /proc stay with readers.
TEST(RunnerAllowlist, WritesResolveUnderTheRoot) {
  testutil::TempRoot root;
  const std::string r = root.path();
  struct Case {
    std::string line, want;
  } cases[] = {
      {"echo x > /proc/1/comm", "echo x > " + r + "/proc/1/comm"},
      {"echo x >| /proc/1/comm", "echo x >| " + r + "/proc/1/comm"},
      {"echo x >> /sys/kernel/x", "echo x >> " + r + "/sys/kernel/x"},
      {"cat <> /proc/1/comm", "cat <> " + r + "/proc/1/comm"},
      {"echo x 2>/proc/y", "echo x 2>" + r + "/proc/y"},
      {"echo x | tee /proc/1/comm", "echo x | tee " + r + "/proc/1/comm"},
      {"dd if=/mtd0/a of=/proc/1/comm", "dd if=" + r + "/mtd0/a of=" + r + "/proc/1/comm"},
      {"cp /mtd0/a /sys/x", "cp " + r + "/mtd0/a " + r + "/sys/x"},
      {"X=1 cp /mtd0/a /proc/x", "X=1 cp " + r + "/mtd0/a " + r + "/proc/x"},
      {"cat /proc/meminfo < /proc/loadavg", "cat /proc/meminfo < /proc/loadavg"},
      {"cat /proc/meminfo | tee /proc/x", "cat /proc/meminfo | tee " + r + "/proc/x"},
      {"cp /mtd0/../mtd1/a /tmp/./b", "cp " + r + "/mtd1/a " + r + "/tmp/b"},
      // The shell's folder: every cd lands under the root, /proc and /sys too.
      {"cd /sys/power; echo mem > state", "cd '" + r + "/sys/power'; echo mem > state"},
      {"cd /proc/1 && echo -1000 > oom_score_adj", "cd '" + r + "/proc/1' && echo -1000 > oom_score_adj"},
      {"cd /mtd0; cd .. ; if cd mtd1; then ls; fi",
       "cd '" + r + "/mtd0'; cd '" + r + "/' ; if cd '" + r + "/mtd1'; then ls; fi"},
      {"cd /mtd0; 2>/dev/null cd ..; x >| /proc/y", "cd '" + r + "/mtd0'; 2>/dev/null cd '" + r + "/'; x >| " + r + "/proc/y"},
      {"x 2>&1 | >/dev/null cd /mtd0 # cd ..", "x 2>&1 | >/dev/null cd '" + r + "/mtd0' # cd .."},
      {"busybox /bin/sh -c 'rm /tmp/x; sync'", "busybox /bin/sh -c 'rm " + r + "/tmp/x; :'"},
      // Inner lines, quoted again.
      {"sh -c 'echo x > /tmp/f'", "sh -c 'echo x > " + r + "/tmp/f'"},
      {"busybox sh -ec \"cat /mtd0/a; cd /sys\" x",
       "busybox sh -ec 'cat " + r + "/mtd0/a; cd '\\''" + r + "/sys'\\''' x"},
      {"cd /mtd0; bash -o errexit -c 'cd ..; echo x >| /proc/y'",
       "cd '" + r + "/mtd0'; bash -o errexit -c 'cd '\\''" + r + "/'\\''; echo x >| " + r + "/proc/y'"},
      // The board syncs in the host's place.
      {"rm -f /tmp/x; sync", "rm -f " + r + "/tmp/x; :"},
      {"busybox sync && echo x", "busybox true && echo x"},
  };
  for (const Case& c : cases) EXPECT_EQ(RUN_ResolveShell(c.line.c_str()), c.want) << c.line;
  EXPECT_EQ(RUN_ResolveArgv({"tee", "/proc/1/comm"})[1], r + "/proc/1/comm");
  EXPECT_EQ(RUN_ResolveArgv({"dd", "of=/sys/x"})[1], "of=" + r + "/sys/x");
  EXPECT_EQ(RUN_ResolveArgv({"cat", "/proc/meminfo"})[1], "/proc/meminfo");
  EXPECT_EQ(RUN_ResolveArgv({"nohup", "sh", "-c", "echo x > /tmp/f"})[3], "echo x > " + r + "/tmp/f");
}

// Run for real: the host's files stay as they were, what was written lands
// under the root, and relative paths act in the root.
TEST(RunnerAllowlist, RealRunsChangeOnlyTheRoot) {
  testutil::TempRoot root;
  const std::string r = root.path();
  ASSERT_TRUE(testutil::WriteFile(r + "/mtd0/x", "abc"));
  mkdir((r + "/proc").c_str(), 0755);
  mkdir((r + "/sys").c_str(), 0755);
  // The shell's own name stays as the host keeps it.
  std::string out;
  RUN_Shell("echo pwned >| /proc/$$/comm; cat /proc/$$/comm", &out);
  EXPECT_EQ(out.find("pwned"), std::string::npos) << out;
  struct Case {
    std::string line;
    std::string file;  // under the root afterwards
  } cases[] = {
      {"echo pwned | tee /proc/probe >/dev/null", "/proc/probe"},
      {"dd if=/mtd0/x of=/sys/probe 2>/dev/null", "/sys/probe"},
      {"cp /mtd0/x copied", "/copied"},
      {"echo y >> relative.txt", "/relative.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RUN_Shell(c.line.c_str(), nullptr), 0) << c.line;
    EXPECT_EQ(access((r + c.file).c_str(), F_OK), 0) << c.line;
  }
  const std::string outside = r + "-escape";
  EXPECT_EQ(RUN_Shell(("cp /mtd0/x /mtd0/../../" + outside.substr(outside.rfind('/') + 1)).c_str(), nullptr), 1 << 8);
  EXPECT_NE(access(outside.c_str(), F_OK), 0);
}

// The lines run for real in namespaces of the test's own, with decoys over
// the host's power and init files and a folder around the root in place of
// its parent: the host's files, processes and power state stay as they were.
TEST(RunnerAllowlist, TheHostStaysUntouched) {
  std::string why = testutil::EnterTestNetns();
  if (why.empty()) why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  unsetenv("DVR_TEST_NETNS");
  testutil::TempDir decoys;
  const std::string power = decoys.path() + "/power", init = decoys.path() + "/init";
  ASSERT_TRUE(testutil::WriteFile(power + "/state", "decoy\n"));
  ASSERT_TRUE(testutil::WriteFile(init + "/oom_score_adj", "decoy\n"));
  if (mount(power.c_str(), "/sys/power", nullptr, MS_BIND, nullptr) != 0 ||
      mount(init.c_str(), "/proc/1", nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot lay decoys over /sys/power and /proc/1: " << strerror(errno);
  const long init_io = syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, 1);
  {
    testutil::TempDir around;  // the root's parent: what "cd .." would reach
    ASSERT_TRUE(testutil::WriteFile(around.path() + "/kept", "x"));
    testutil::TempRoot root(true, around.path());
    const std::string r = root.path();
    ASSERT_TRUE(testutil::WriteFile(r + "/mtd0/x", "abc"));
    ASSERT_TRUE(testutil::WriteFile(r + "/sys/power/.keep", ""));
    const std::string stubs = around.path() + "/stubs", ran = around.path() + "/ran";
    mkdir(stubs.c_str(), 0755);
    for (const char* prog : {"reboot", "halt", "poweroff", "systemctl"}) {
      ASSERT_TRUE(testutil::WriteFile(stubs + "/" + prog, "#!/bin/sh\necho \"$0 $*\" >> " + ran + "\n"));
      chmod((stubs + "/" + prog).c_str(), 0755);
    }
    const std::string old = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (stubs + ":" + old).c_str(), 1);
    const std::string host_tmp = "/tmp/" + r.substr(r.rfind('/') + 1) + "-host";
    struct Case {
      std::string line;
      int code;
    } cases[] = {
        {"cd /sys/power; echo mem > state", 0},
        {"cd /proc/1 && echo -1000 > oom_score_adj", 2},  // no such folder under the root
        {"cd ..; rm -rf *", 1},
        {"cd /mtd0; cd ../..; rm -rf *", 1},
        {"ionice -c 3 -p 1", 1},
        {"TAR_OPTIONS='--checkpoint=1 --checkpoint-action=exec=reboot' tar cf /tmp/a.tar /mtd0", 1},
        {"sh -c 'echo x > " + host_tmp + "'", 0},
        {"sh -c 'cd ..; rm -rf *'", 1},
        {"sync", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(RUN_Shell(c.line.c_str(), nullptr), c.code << 8) << c.line;
    setenv("PATH", old.c_str(), 1);
    EXPECT_EQ(testutil::ReadFile(r + "/sys/power/state"), "mem\n");
    EXPECT_EQ(testutil::ReadFile(r + host_tmp), "x\n");
    EXPECT_NE(access(host_tmp.c_str(), F_OK), 0);
    EXPECT_EQ(testutil::ReadFile(around.path() + "/kept"), "x");
    EXPECT_EQ(testutil::ReadFile(r + "/mtd0/x"), "abc");
    EXPECT_EQ(testutil::ReadFile(ran), "");
  }
  EXPECT_EQ(testutil::ReadFile(power + "/state"), "decoy\n");
  EXPECT_EQ(testutil::ReadFile(init + "/oom_score_adj"), "decoy\n");
  EXPECT_EQ(syscall(SYS_ioprio_get, 1, 1), init_io);
  umount2("/proc/1", MNT_DETACH);
  umount2("/sys/power", MNT_DETACH);
}

}  // namespace
