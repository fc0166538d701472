// What a command line or an argv really starts: every program of every
// command, seen through the programs that only start another one.
//
// Contract:
// - Wrappers are looked through to the program they start: sh/bash/ash/dash
//   -c <script> (the script is read as a line of its own), eval, env, nohup,
//   nice, setsid, time, stdbuf, ionice, timeout, xargs, command, exec, trap,
//   find -exec/-execdir/-ok, busybox <applet>; reserved words are skipped.
// - A variable a line sets (before a program, alone, through env, export,
//   local or readonly) must be one the runner lets through: the locale, TZ,
//   PATH of program folders only, and WGETRC naming a file; any other
//   (LD_PRELOAD, BASH_ENV, ENV, TAR_OPTIONS, ...) changes what a judged
//   program does and refuses the line. read and for may not set any
//   variable the environment carries to the programs; set -a is refused.
// - A wrapper that names no program (env, nohup, nice, ionice, timeout ...)
//   is refused, as is one that acts on a running process (ionice -p) or
//   moves the program elsewhere (env -C). exec alone only redirects.
// - cd is tracked from the root's "/": its one operand is a literal folder,
//   and a ".." above the root refuses the line. cd, an inner shell line
//   (sh -c, eval, trap) and a shell are taken only where the runner
//   rewrites them: as a command of their own (or after busybox), never
//   through another wrapper or inside a substitution; in the argv form
//   the index of each inner line's word is told instead.
// - Redirection targets are literal and never climb above their start; a
//   command inside a substitution writes through no redirection.
// - A program the judge cannot know before the shell runs is refused (-1,
//   with the reason): a program word holding an expansion, a glob or ~; a
//   shell reading its script from a file or its input; . and source; a
//   wrapper whose program would come from xargs' input or its replace
//   string; programs that start others in ways not looked through (su,
//   sudo, nsenter, chrt, taskset, flock, watch, ...); a line SHP_Parse fails.
// - Programs come out as base names with their arguments, in the order met.
#pragma once

#include <string>
#include <vector>

struct JudgedProgram {
  std::string prog;
  std::string word;  // the program as written ("/sbin/mke2fs")
  std::vector<std::string> args;
  std::vector<bool> expands;  // per argument: holds an expansion
  bool wrapped = false;       // started through a wrapper
  bool fed = false;           // takes words from xargs' input
  bool substituted = false;   // inside a substitution
};

// 0, or -1 with *why.
int JUDGE_Line(const std::string& line, std::vector<JudgedProgram>* progs, std::string* why);
// scripts, when given, gets the index of every argv word the argv's shell
// reads as a line of its own ("sh -c <line>").
int JUDGE_Argv(const std::vector<std::string>& argv, std::vector<JudgedProgram>* progs, std::string* why,
               std::vector<size_t>* scripts = nullptr);
// Whether a line may set the variable name (to *value when given).
bool JUDGE_VariableAllowed(const std::string& name, const std::string* value);
// Whether name is a shell that reads its line from a word ("sh -c <line>").
bool JUDGE_IsShell(const std::string& name);
// The folder path after path is taken from folder (an absolute board path):
// false when a ".." climbs above "/".
bool JUDGE_Folded(const std::string& folder, const std::string& path, std::string* out);
