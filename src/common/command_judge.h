// What a command line or an argv really starts: every program of every
// command, seen through the programs that only start another one.
//
// Contract:
// - Wrappers are looked through to the program they start: sh/bash/ash/dash
//   -c <script> (the script is read as a line of its own), eval, env, nohup,
//   nice, setsid, time, stdbuf, ionice, timeout, xargs, command, exec, trap,
//   find -exec/-execdir/-ok, busybox <applet>; leading assignments and
//   reserved words are skipped.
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
};

// 0, or -1 with *why.
int JUDGE_Line(const std::string& line, std::vector<JudgedProgram>* progs, std::string* why);
int JUDGE_Argv(const std::vector<std::string>& argv, std::vector<JudgedProgram>* progs, std::string* why);
