/*
 * Checks how the runner classes a program, whether it runs a line for real or lets the board
 * answer it, and how it moves paths under the root. Tests that touch files or the journal make a
 * temporary root first, pass an argv or a shell line to the runner, then compare the wait status,
 * the captured output and the journal under that root. Statuses are raw wait statuses, so exit
 * code 1 is written 1 << 8. DVR_TEST_NETNS and PATH belong to the whole process, so a test that
 * sets one must put it back before the next test.
 */
#include "common/runner_policy.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "common/child_spawn.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// The line end is part of the search, so "run ping" does not match an entry that goes on with
// arguments. The start is not anchored, and an older entry counts as well.
bool JournalHas(const std::string& root, const std::string& line) {
  std::string j = testutil::ReadFile(root + "/board/journal");
  return j.find(line + "\n") != std::string::npos;
}

// The name alone does not settle the class. kill stays with files while "$$" is its only target,
// and one further pid makes it a host program; date is harmless with a "+" format and a clock
// program once it sets the time; busybox takes the class of its applet; mkisofs becomes a host
// program with -M and a device.
TEST(RunnerPolicy, Classes) {
  struct Case {
    const char* prog;
    std::vector<std::string> args;
    RunClass want;
  } cases[] = {
      {"ifconfig", {"eth0", "down"}, RUN_CLASS_HOST},
      {"/sbin/insmod", {"x.ko"}, RUN_CLASS_HOST},
      {"killall", {"gui"}, RUN_CLASS_HOST},
      {"kill", {"-9", "$$"}, RUN_CLASS_FILES},
      {"kill", {"-9", "$$", "1"}, RUN_CLASS_HOST},
      {"kill", {"1234"}, RUN_CLASS_HOST},
      {"date", {"+%s"}, RUN_CLASS_FILES},
      {"date", {"010203042012"}, RUN_CLASS_CLOCK},
      {"date", {"-s", "2030-01-01"}, RUN_CLASS_CLOCK},
      {"ntpdate", {"pool"}, RUN_CLASS_CLOCK},
      {"/usr/sbin/ntpd", {"-q"}, RUN_CLASS_CLOCK},
      {"hwclock", {"-s"}, RUN_CLASS_CLOCK},
      {"rdate", {"-s", "host"}, RUN_CLASS_CLOCK},
      {"busybox", {"date", "-s", "2030-01-01"}, RUN_CLASS_CLOCK},
      {"busybox", {"md5sum", "/x"}, RUN_CLASS_FILES},
      {"wget", {"http://example.net/"}, RUN_CLASS_NETWORK},
      {"md5sum", {"/x"}, RUN_CLASS_FILES},
      {"e2fsck", {"-y", "/dev/sda1"}, RUN_CLASS_FILES},
      {"/usr/bin/cdrecord", {"-load", "dev=0,0,0"}, RUN_CLASS_HOST},
      {"growisofs", {"-Z", "/dev/scd0"}, RUN_CLASS_HOST},
      {"mkisofs", {"-M", "0,0,0", "-J"}, RUN_CLASS_HOST},
      {"mkisofs", {"-J", "-R", "/x"}, RUN_CLASS_FILES},
  };
  for (const Case& c : cases) EXPECT_EQ(RUN_Classify(c.prog, c.args), c.want) << c.prog;
}

TEST(RunnerPolicy, HostProgramIsJournaledNotRun) {
  testutil::TempRoot root;
  // Starts non-empty to show that the runner clears the output even when nothing is run.
  std::string out = "stale";
  int st = RUN_Shell("route del default", &out);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(JournalHas(root.path(), "run route del default"));

  st = RUN_Argv({"insmod", "/lib/modules/x.ko"}, nullptr);
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(JournalHas(root.path(), "run insmod /lib/modules/x.ko"));

  // One host command anywhere in a shell line stops the whole line.
  st = RUN_Shell("touch /tmp/made; rmmod x", nullptr);
  EXPECT_EQ(st, 0);
  // touch stands before rmmod, so the missing file proves that the whole line is judged before its
  // first command starts.
  EXPECT_NE(access((root.path() + "/tmp/made").c_str(), F_OK), 0);
}

TEST(RunnerPolicy, FileProgramRunsOnRootFiles) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/mtd0/data", "abc");
  std::string out;
  int st = RUN_Argv({"md5sum", "/mtd0/data"}, &out);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // Only the 32 digits of the digest are compared, because the file name printed after them lies
  // in a temporary folder.
  EXPECT_EQ(out.substr(0, 32), "900150983cd24fb0d6963f7d28e17f72");

  out.clear();
  st = RUN_Shell("echo 10 > /proc/sys/vm/dirty_background_ratio 2>&1; cat /proc/sys/vm/dirty_background_ratio", &out);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(out, "10\n");
  EXPECT_EQ(testutil::ReadFile(root.path() + "/proc/sys/vm/dirty_background_ratio"), "10\n");

  // 127 is the shell's code for a command not found; as a wait status it is 127 * 256 = 32512.
  EXPECT_EQ(RUN_Argv({"no-such-program-here"}, nullptr), 127 << 8);
}

// An image maker's graft point names a file inside the image and one of
// the board: only the board side resolves, and it stays inside the root.
TEST(RunnerPolicy, GraftPointsResolveTheirFileSideOnly) {
  testutil::TempRoot root;
  const std::vector<std::string> got = RUN_ResolveArgv({"mkisofs", "-graft-points", "/2/k.gpg=/var/k.gpg"});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], "/2/k.gpg=" + root.path() + "/var/k.gpg");
  // The name inside the image is "/2/" and the file side is "/../../etc/shadow", which climbs
  // above the root. The journal entry checked below names that side alone, not the whole argument.
  const RunDecision d = RUN_Decide({"mkisofs", "-graft-points", "/2/=/../../etc/shadow"});
  EXPECT_FALSE(d.real);
  EXPECT_EQ(d.wait_status, 1 << 8);
  EXPECT_TRUE(JournalHas(root.path(), "run refused /../../etc/shadow: leaves the root"))
      << testutil::ReadFile(root.path() + "/board/journal");
}

TEST(RunnerPolicy, ScriptedAnswerFromBoardSettings) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/board/settings",
                      "answer.ifconfig = 1\nanswer.ifconfig.output = eth0 gone\\n\n");
  // The settings were written after the root was made, so they must be read again before the call.
  // The file holds a backslash and an n after "gone"; that pair comes back as the line end in the
  // output, while the real line end only closes the setting.
  SIM_ReloadSettings();
  std::string out;
  int st = RUN_Argv({"ifconfig", "eth0"}, &out);
  EXPECT_EQ(st, 1 << 8);
  EXPECT_EQ(out, "eth0 gone\n");
}

TEST(RunnerPolicy, NetworkProgramOnlyInsideTestNamespace) {
  testutil::TempRoot root;
  // The variable may be inherited from the environment, so it is cleared before the first verdict.
  unsetenv("DVR_TEST_NETNS");
  EXPECT_FALSE(RUN_Decide({"ping", "-c1", "127.0.0.1"}).real);
  EXPECT_TRUE(JournalHas(root.path(), "run ping -c1 127.0.0.1"));
  setenv("DVR_TEST_NETNS", "1", 1);
  // RUN_Decide only gives the verdict, so no ping is sent here.
  EXPECT_TRUE(RUN_Decide({"ping", "-c1", "127.0.0.1"}).real);
  unsetenv("DVR_TEST_NETNS");
}

// A network namespace does not isolate the clock: programs that set it are
// answered by the board also inside a test's namespace.
TEST(RunnerPolicy, ClockProgramsNeverRunEvenInsideTestNamespace) {
  testutil::TempRoot root;
  setenv("DVR_TEST_NETNS", "1", 1);
  // The two programs that ask a time server are answered as failed with 1, the two that act on the
  // local clock as done with 0.
  struct Case {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {{"ntpdate", "-u", "127.0.0.1"}, 1},
      {{"rdate", "-s", "127.0.0.1"}, 1},
      {{"hwclock", "--systohc"}, 0},
      {{"date", "-s", "2030-01-01 00:00"}, 0},
  };
  for (const Case& c : cases) {
    RunDecision d = RUN_Decide(c.argv);
    EXPECT_FALSE(d.real) << c.argv[0];
    EXPECT_EQ(d.wait_status, c.code << 8) << c.argv[0];
  }
  EXPECT_TRUE(JournalHas(root.path(), "run ntpdate -u 127.0.0.1"));
  EXPECT_TRUE(JournalHas(root.path(), "run date -s 2030-01-01 00:00"));
  // One clock command is enough to keep the harmless echo before it from running too.
  EXPECT_FALSE(RUN_DecideShell("echo x; ntpdate 127.0.0.1").real);
  EXPECT_TRUE(JournalHas(root.path(), "run echo x; ntpdate 127.0.0.1"));
  EXPECT_TRUE(RUN_Decide({"ping", "-c1", "127.0.0.1"}).real);  // the network itself still runs
  unsetenv("DVR_TEST_NETNS");
}

TEST(RunnerPolicy, ShellPathsResolvedInPlace) {
  testutil::TempRoot root;
  const std::string r = root.path();
  // Only the two paths change; "2>&1", the pipe and the quoted pattern with its blank must come
  // through untouched.
  EXPECT_EQ(RUN_ResolveShell("cat /mtd0/a 2>&1 | grep 'x y' > /tmp/o"),
            "cat " + r + "/mtd0/a 2>&1 | grep 'x y' > " + r + "/tmp/o");
  EXPECT_EQ(RUN_ResolveArgv({"dd", "if=/dev/sda", "of=/tmp/x"})[1], "if=" + r + "/dev/sda");
}

// Stand-ins for the host's programs, first on PATH: each one that starts
// leaves its name in a file, so a line that ran anything of them shows.
class HostProgramsOnPath {
 public:
  explicit HostProgramsOnPath(const std::string& dir) : dir_(dir), ran_(dir + "/ran") {
    mkdir(dir.c_str(), 0755);
    for (const char* prog : {"reboot", "ifconfig", "hwclock", "kill", "mount", "umount", "wget", "busybox"}) {
      std::string path = dir + "/" + prog;
      // The temporary stream is closed at the end of this statement, so the script is complete
      // before it is made executable.
      std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" >> " << ran_ << "\n";
      chmod(path.c_str(), 0755);
    }
    const char* old = getenv("PATH");
    // Copied before setenv, which may invalidate the pointer from getenv; a null pointer must not
    // reach the string.
    old_path_ = old ? old : "";
    setenv("PATH", (dir + ":" + old_path_).c_str(), 1);
  }
  ~HostProgramsOnPath() { setenv("PATH", old_path_.c_str(), 1); }
  std::string Ran() const { return testutil::ReadFile(ran_); }

 private:
  std::string dir_, ran_, old_path_;
};

// Rows with refused false hold a host or network program that the runner finds behind a wrapper, a
// substitution or a quote, and the board answers them. Refused rows cannot be judged beforehand:
// an unclosed quote, a here-document, a program named by a variable, or commands that a shell or
// xargs would take from its input.
TEST(RunnerPolicy, EveryCommandOfALineIsJudgedThroughWrappers) {
  testutil::TempRoot root;
  // Declared after the root, so PATH is restored before the root is destroyed.
  HostProgramsOnPath host(root.path() + "/host-bin");
  unsetenv("DVR_TEST_NETNS");
  // The quoted text has a single quote inside; a reader that lost count of the quotes would take
  // umount for plain text.
  const std::string quoted = "echo " + COM_ShellQuote("it's") + "; umount /ext_000";
  struct Case {
    std::string line;
    // Empty means the text that CHILD_LogText makes of the line.
    std::string journal;  // the line as journaled
    int code;
    bool refused;
  } cases[] = {
      {"echo `reboot`", "", 0, false},
      {"echo \"$(reboot)\"", "", 0, false},
      {"sh -c reboot", "", 0, false},
      {"busybox reboot", "", 0, false},
      {"env reboot", "", 0, false},
      {"nohup route del default", "", 0, false},
      {"timeout 5 hwclock -w", "", 0, false},
      {"xargs kill", "", 0, false},
      {"command mount /dev/sda1 /ext_000", "", 0, false},
      {"busybox wget http://127.0.0.1/", "", 1, false},
      {quoted, "", 0, false},
      {"exec /sbin/reboot", "", 0, false},
      {"find /tmp -exec reboot \\;", "", 0, false},
      {"echo \x01" "x; reboot", "echo ***", 0, false},
      {"echo " + COM_ShellQuote("a\x01" "b") + "; reboot", "", 1, true},
      {"echo " + COM_ShellQuote("x\nreboot"), "", 1, true},
      {"echo 'unclosed; reboot", "", 1, true},
      {"cat <<EOF\n$(reboot)\nEOF", "", 1, true},
      {"$PROG -f", "", 1, true},
      {"echo reboot | sh", "", 1, true},
      {"echo reboot | xargs env", "", 1, true},
      {"xargs -I% sh -c %", "", 1, true},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    int st = RUN_Shell(c.line.c_str(), &out);
    EXPECT_EQ(st, c.code << 8) << c.line;
    EXPECT_EQ(out, "") << c.line;
    std::string shown = c.journal.empty() ? CHILD_LogText(c.line) : c.journal;
    std::replace(shown.begin(), shown.end(), '\n', ' ');  // the journal keeps one line
    const std::string journal = testutil::ReadFile(root.path() + "/board/journal");
    EXPECT_NE(journal.find("run " + shown + "\n"), std::string::npos) << c.line;
    // All rows share one journal, so the search for a refusal starts at the last entry of this
    // line; otherwise an earlier row's refusal would count for it.
    EXPECT_EQ(journal.find("refused", journal.rfind("run " + shown)) != std::string::npos, c.refused) << c.line;
  }
  // The argv form is looked through alike.
  EXPECT_EQ(RUN_Argv({"nohup", "busybox", "sh", "-c", "hwclock -w"}, nullptr), 0);
  EXPECT_EQ(RUN_Argv({"env", "LANG=C"}, nullptr), 1 << 8);  // a wrapper without a program
  EXPECT_TRUE(JournalHas(root.path(), "run nohup busybox sh -c hwclock -w"));
  EXPECT_EQ(host.Ran(), "") << "a host program ran";

  // Lines that only act on the root's files still run.
  testutil::WriteFile(root.path() + "/mtd0/data", "abc");
  std::string out;
  EXPECT_EQ(RUN_Shell("md5sum /mtd0/data | cut -c1-32", &out), 0);
  EXPECT_EQ(out, "900150983cd24fb0d6963f7d28e17f72\n");
  out.clear();
  // echo prints the digest followed by the file name, and cut keeps the first three characters,
  // 900.
  EXPECT_EQ(RUN_Shell("LANG=C nohup echo $(md5sum /mtd0/data) 2>/dev/null | cut -c1-3", &out), 0);
  EXPECT_EQ(out, "900\n");
  testutil::WriteFile(root.path() + "/tmp/disk.img", "");
  // mke2fs takes the size of the file system from the file, so the empty image is first grown to 1
  // << 20 = 1048576 bytes.
  ASSERT_EQ(truncate((root.path() + "/tmp/disk.img").c_str(), 1 << 20), 0);
  EXPECT_EQ(RUN_Shell("mke2fs -q -F /tmp/disk.img >/dev/null 2>&1 && e2fsck -n /tmp/disk.img >/dev/null", nullptr), 0);
  EXPECT_EQ(RUN_Argv({"e2fsck", "-n", "/tmp/disk.img"}, &out), 0);
  EXPECT_EQ(host.Ran(), "");
}

}  // namespace

namespace {

TEST(RunnerPolicy, RamDisksAreBoardFoldersEmptiedByAFormat) {
  testutil::TempRoot root;
  SIM_InstallBoard();
  const std::string r = root.path(), mem = r + "/board/ramdisk/ram2";
  // mkdir makes one level at a time, so the parent has to come first.
  mkdir((r + "/upgrade").c_str(), 0755);
  mkdir((r + "/upgrade/upd_files").c_str(), 0755);
  EXPECT_EQ(RUN_Argv({"/bin/mount", "/dev/ram2", "/upgrade/upd_files"}, nullptr), 0);
  EXPECT_TRUE(JournalHas(r, "run /bin/mount /dev/ram2 /upgrade/upd_files"));
  ASSERT_TRUE(testutil::WriteFile(r + "/upgrade/upd_files/kept", "x"));
  // The file was written through the mount point and is read from the board's folder: both names
  // reach the same storage.
  EXPECT_EQ(testutil::ReadFile(mem + "/kept"), "x");
  EXPECT_NE(testutil::ReadFile(r + "/proc/mounts").find("/dev/ram2 /upgrade/upd_files"), std::string::npos);
  // Mounted twice on one point: refused as the kernel would.
  EXPECT_EQ(RUN_Argv({"/bin/mount", "/dev/ram2", "/upgrade/upd_files"}, nullptr), 32 << 8);

  EXPECT_EQ(RUN_Argv({"/sbin/mke2fs", "/dev/ram2"}, nullptr), 0);
  EXPECT_TRUE(JournalHas(r, "run /sbin/mke2fs /dev/ram2"));
  // The format empties the folder while it is still mounted.
  EXPECT_NE(access((mem + "/kept").c_str(), F_OK), 0);

  // Nothing else gets the node: no host device is ever read or written.
  struct Case {
    std::vector<std::string> argv;
  } refused[] = {{{"dd", "if=/dev/ram2", "of=/tmp/copy"}}, {{"sh", "-c", "mke2fs /dev/ram3; true"}},
                 {{"cat", "/dev/ram3"}}};
  // The second row ends in "true", which would give 0 if the line ran, so status 1 can only come
  // from the refusal.
  for (const Case& c : refused) {
    EXPECT_EQ(RUN_Argv(c.argv, nullptr), 1 << 8) << c.argv[0];
  }
  // dd creates its output file when it starts, so a missing copy shows that it never did.
  EXPECT_NE(access((r + "/tmp/copy").c_str(), F_OK), 0);

  // The board's power-up leaves every RAM disk empty.
  ASSERT_TRUE(testutil::WriteFile(mem + "/kept", "x"));
  ASSERT_EQ(SIM_Start(), 0);
  SIM_Stop();
  EXPECT_NE(access((mem + "/kept").c_str(), F_OK), 0);
}

}  // namespace
