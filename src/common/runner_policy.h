// The runner policy: which child programs run for real and which the
// stand-in board answers in their place.
//
// Contract:
// - What really runs is judged (common/command_judge.h): every command of a
//   shell line, substitutions and wrappers (sh -c, env, nohup, timeout,
//   xargs, busybox <applet> ...) looked through. A line or argv the judge
//   cannot see through is journaled as "run <line>" and "refused <why>",
//   never run, and answered exit 1.
// - The real text is judged (secret marks removed); the journal shows the
//   masked text.
// - The class of a program is decided by its name (basename) and arguments:
//   RUN_CLASS_FILES   acts on files and is on the allowlist
//                     (common/runner_allowlist.h): runs for real when every
//                     option is one its row takes and every file it names
//                     stays inside the root (refused otherwise: journaled,
//                     exit 1), with board paths in its arguments resolved
//                     against the root (RUN_ResolveArgv) and the root as its
//                     working folder. Files of programs that may write
//                     resolve as writes: never the host's /proc or /sys.
//   RUN_CLASS_UNLISTED on no list: never runs; journaled as "run <line>" and
//                     answered as a board without the program: exit 127.
//   RUN_CLASS_HOST    would change the host (interfaces, routes, modules,
//                     mounts, swap, mknod, kill by name, init, power):
//                     never runs; journaled as "run <command line>" and
//                     answered as the board would: exit 0, no output.
//   RUN_CLASS_NETWORK talks to the network: runs for real only when
//                     DVR_TEST_NETNS=1 (a test put the process in a network
//                     namespace of its own) and its options pass its
//                     allowlist row; otherwise journaled and answered as a
//                     board without network: exit 1, no output.
//   RUN_CLASS_CLOCK   sets the clock (date with a time, hwclock, ntpdate,
//                     rdate, ntpd ...): never runs, also inside a test's
//                     network namespace (a namespace does not isolate the
//                     clock); journaled and answered exit 0, or exit 1 for
//                     those that ask a time server (none answered). The
//                     program's clock is set through hal_settimeofday.
//   "busybox <applet> ..." takes the class of its applet.
// - "mount -t nfs ... host:/path target" mounts the root's share folder
//   "/nas/<host><path>" through the board's mounts: exit 0, or 32 with the
//   failure journaled when the folder is missing.
// - RAM disks "/dev/ram<N>" (hal/hal_board.h): "mke2fs"/"mkfs*" on one
//   empties its folder, "mount <ram> <target>" links it through the board's
//   mounts (exit 32 when that fails); both journaled. Any other program
//   handed one, or a line of several programs, is refused: exit 1.
// - A file program handed a stand-in disk node ("/dev/sda1", "if=/dev/sdb")
//   gets the disk's image file when the node's bytes are exactly that file
//   (partition 1, or a disk without partition table); any other stand-in
//   node (a table, a later partition, a folder disk, absent, not ready) is
//   refused: journaled, not run, exit 1. A partition of a whole-disk image
//   (sim/sim_disks.h) is reached without a host loop device where the
//   program allows, in the argv form: e2fsck, dumpe2fs, debugfs, tune2fs
//   get "IMAGE?offset=N"; mke2fs gets "-E offset=N" and the partition's size
//   in KiB; mkswap runs on a sparse file of the partition's size beside the
//   image and its first page is copied into the image.
// - The board settings may script an answer for a journaled program:
//   "answer.<prog> = <exit code>" and "answer.<prog>.output = <text>" (with
//   \n for new lines). Numbered answers "answer.<prog>.1[.output]",
//   ".2" ... are given in turn, the last repeating, counted from the last
//   settings load. With "answer.<prog>.hold = 1" an answered program that
//   its caller waits for keeps running as a stand-in process: the caller
//   gets a pid no real process can have and waits until that pid is
//   signalled through COM_KillPid or COM_KillProcess (journaled as any
//   other's), then sees it killed by that signal.
// - A shell line is journaled whole when any of its programs is not run for
//   real.
// - sync is the board's (hal_sync), never the host's: a line or argv of
//   nothing but sync is answered by it (exit 0, not journaled); in a line
//   with other programs each sync is rewritten to ":" (busybox's to "true")
//   and the runner syncs once the line has ended (RUN_After). A sync the
//   rewriting cannot reach (through a wrapper, in a substitution) is
//   refused.
// - File programs take no file from where the judge cannot see it: an
//   argument holding an expansion ($HOME, $(...)) of a program that names
//   files (test and [ only read), words from xargs' input, and, inside a
//   substitution, programs that write: each refuses the line.
// - The shell's folder starts at the root and stays in it: every cd operand
//   becomes the absolute folder under the root it names from the tracked
//   folder (the root's own /proc and /sys, never the host's), so a cd that
//   fails leaves the shell where it was, inside the root; relative words act
//   in that folder and never climb above it. Inner lines (sh -c, bash -c,
//   busybox sh -c, eval, trap) are rewritten as the line itself is.
// Process runners (COM_System, syscall_inhibitfd, popen) ask RUN_Decide or
// RUN_DecideShell first and run the resolved argv only when told to.
#pragma once

#include <string>
#include <vector>

enum RunClass {
  RUN_CLASS_FILES = 0,
  RUN_CLASS_HOST = 1,
  RUN_CLASS_NETWORK = 2,
  RUN_CLASS_CLOCK = 3,
  RUN_CLASS_UNLISTED = 4,
};

struct RunDecision {
  bool real = true;          // run it; else the answer below stands
  int wait_status = 0;       // answer as a wait status (exit code << 8)
  std::string output;        // answer's standard output
  bool hold = false;         // the answer runs on until signalled (see above)
  bool board = false;        // the board may act it out (hal_board.h program row)
  bool sync = false;         // the board syncs once the line has ended (RUN_After)
};

RunClass RUN_Classify(const char* prog, const std::vector<std::string>& args = {});
bool RUN_InTestNetns();

// Decides for an argv; journals and fills the answer when not run for real.
RunDecision RUN_Decide(const std::vector<std::string>& argv);
RunDecision RUN_DecideShell(const char* cmdline);

// What the board does once a line it let run has ended: its sync.
void RUN_After(const RunDecision& d);

// Held answers: a stand-in pid for one (stored through pid_out before it
// counts as running), the wait for its signal (the answer's wait status),
// and the signal; Release is false for any other pid. ReleaseAll ends every
// held answer as the board's power would; Count tells how many run.
int RUN_HoldBegin(int* pid_out);
int RUN_HoldWait(int pid);
bool RUN_HoldRelease(int pid, int sig);
void RUN_HoldReleaseAll(int sig);
int RUN_HoldCount();

// argv with the program found (a program under the root wins over the
// host's) and board paths in its arguments resolved.
std::vector<std::string> RUN_ResolveArgv(const std::vector<std::string>& argv);
// A shell line with board paths in its words and redirections resolved.
std::string RUN_ResolveShell(const char* cmdline);
// Finds a program by name as the board's PATH would.
std::string RUN_FindProgram(const char* name);

// Small runners for the seam itself: fork, exec, collect standard output,
// return the wait status (127 << 8 when the program cannot start).
int RUN_Argv(const std::vector<std::string>& argv, std::string* output);
int RUN_Shell(const char* cmdline, std::string* output);
