// What every process runner shares: quoting of outside text for the shell,
// secrets kept out of the logs, the process-wide keyboard-signal guard and
// the one way a child program is started.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

// Wraps a value in single quotes for /bin/sh; a quote inside becomes '\''.
// Every %s of a shell line that is not a fixed word goes through this.
// A value holding a control byte (new line, the secret marks ...) is
// refused: the result is a byte every runner refuses, so the line it is put
// into is journaled and never runs.
std::string COM_ShellQuote(const char* value);
// As COM_ShellQuote (control bytes refused alike), and the value shows as
// "***" in every runner log line and journal entry (passwords for pppd,
// wget, gpg ...).
std::string COM_ShellQuoteSecret(const char* value);
// A secret word for the argv form (COM_SystemArgv): no quoting, masked in logs.
std::string COM_SecretArg(const char* value);

// The text that runs (secret marks removed) and the text that is shown
// (each secret replaced by "***").
std::string CHILD_RealText(const std::string& text);
std::string CHILD_LogText(const std::string& text);

// SIGINT and SIGQUIT are ignored process-wide while any command runs: the
// first running command saves and ignores them, the last one restores them.
// An ignored SIGCHLD would make the kernel reap our children before we can
// wait, so it is held at its default while commands run.
void CHILD_KeySignalsEnter();
void CHILD_KeySignalsLeave();
int CHILD_RunningCommands();

// Starts argv (already resolved) in a child that keeps only descriptors 0-2
// (stdout_fd, when >= 0, becomes its standard output; stdin_fd, when >= 0,
// its standard input), with SIGINT, SIGQUIT,
// SIGCHLD and SIGPIPE at their defaults and child_mask (or the caller's
// mask) as its signal mask. Returns 0 with *pid set, or an error number:
// exec_failed tells a program that could not start from a failed fork.
int CHILD_Spawn(const std::vector<std::string>& argv, int stdout_fd, const sigset_t* child_mask,
                pid_t* pid, bool* exec_failed, int stdin_fd = -1);

// waitpid, repeated on EINTR; -1 on any other failure.
int CHILD_Wait(pid_t pid, int* status);

// True when pid is this process or one of its descendants: only those may
// be signalled; anything else belongs to the host.
bool CHILD_IsOwnProcess(pid_t pid);
