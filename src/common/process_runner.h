// Running an outside program without a shell: the command line is split at
// blanks (no quoting or escaping), the child keeps only descriptors 0-2, and
// the parent waits with SIGINT and SIGQUIT ignored. Every program goes
// through the runner policy first; a program the board answers for is never
// started (its answer's output goes to our standard output).
#pragma once

#include <atomic>

// At most this many words, each at most kCmdWordMax characters.
constexpr int kCmdMaxWords = 127;
constexpr int kCmdWordMax = 127;

// The raw wait status of the child (exit 1 gives 256; a program that cannot
// start gives exit code 127), or -1. *pid (when given) holds the child's pid
// while the parent waits and 0 afterwards (COM_System2 without wait leaves
// it set), so another thread can end a child
// that hangs with COM_KillPid.
int COM_System(const char* cmd, int* pid);
// As COM_System when wait is non-zero; otherwise starts the child, leaves it
// running and returns -1 (the GUI process is started this way).
int COM_System2(const char* cmd, int* pid, int wait);
// The argv form: argv[0] is the program path, the array ends with a null.
// A word with blanks stays one argument; COM_SecretArg words are masked.
int COM_SystemArgv(const char* const* argv, int* pid);
// As COM_SystemArgv for a child another thread may stop: that thread sets
// *stop, then ends the child by *pid. A child whose pid was published after
// *stop was set is ended with SIGTERM here, so no stop falls between the
// caller's last look at *stop and the publication.
int COM_SystemArgvStop(const char* const* argv, int* pid, const std::atomic<bool>* stop);
// As COM_SystemArgv, with input (may be null) as the child's standard input
// (a script for sfdisk). A program the board answers for reads nothing.
int COM_SystemArgvInput(const char* const* argv, const char* input, int* pid);
// As COM_SystemArgv with the given descriptors (when >= 0) as the child's
// standard input and output. A program the board answers for reads its
// input to the end and writes its answer to that output.
int COM_SystemArgvFds(const char* const* argv, int stdin_fd, int stdout_fd, int* pid);
// Splits and execs the command in this process; returns only on failure.
int COM_ParserCMD(const char* cmd);
// Closes every descriptor numbered 3 or more of this process (pid must be
// our own); for a child that is about to exec.
int COM_CloseFdExceptSTD(int pid);
