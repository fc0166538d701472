// The shell-command runner and the small system routines beside it: closing
// descriptors before an unmount, the final reboot or halt, and a timed wait
// in microseconds.
#pragma once

#include <pthread.h>

// Room for a formatted command; quoting makes commands longer than the
// board's 268 bytes, and a command that does not fit is refused, never cut.
constexpr int kShellCmdMax = 4096;

// Formats the command like printf and runs it with "/bin/sh -c" in a child
// that keeps only descriptors 0-2. Outside text goes in through
// COM_ShellQuote (or COM_ShellQuoteSecret), never as a bare %s.
// Returns the exit code (0-255; 128 + n when killed by signal n; 127 when the
// shell cannot start; 255 when the wait fails), -1 when the child cannot be
// created or the command is refused, 1 for a null format.
int syscall_inhibitfd(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Closes every descriptor numbered 3 or more of this process (pid must be
// our own; another pid closes nothing). 0.
int close_all_fd_from_proc(int pid);
// Releases every descriptor of ours whose file path matches text: mode 1
// compares the path's first n characters with the text's first n, mode -1
// the path's last n characters. A matching number is not closed but made to
// point at a read-only /dev/null, so the file is let go (an unmount
// succeeds) while the number stays taken by its owner. 0.
int force_close_fd_from_proc(const char* text, int mode, int n);
// Makes fd point at a read-only /dev/null (close-on-exec): its file is let
// go while the number stays taken, so a thread still using it reads the
// end and never writes into a file opened later under the same number.
// 0, or -1.
int COM_RetireFd(int fd);
// Flushes the file systems and asks the power seam for a reboot when code is
// LINUX_REBOOT_CMD_RESTART, a halt otherwise.
[[noreturn]] void simple_reboot(unsigned code);
// pthread_cond_timedwait until now plus usec on the wall clock.
int cond_timedwait_us(pthread_cond_t* cond, pthread_mutex_t* mutex, long usec);
