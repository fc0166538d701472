// Reading a /bin/sh command line the way the shell will, for the runner
// policy: quotes and escapes, command and arithmetic substitutions, lists,
// pipes, subshells and redirections.
//
// Contract:
// - Every simple command of the line comes out as its words with quotes and
//   escapes removed, in the order the shell meets them; the commands inside
//   a substitution ($(...), `...`) come out as commands of their own, before
//   the command whose word holds them. Redirection targets and the fd number
//   before an operator are not words.
// - A word is literal when its text is known before the shell runs: it holds
//   no parameter, command or arithmetic expansion, no glob and no leading ~.
//   It expands when it holds one of these other than a glob.
// - Redirection targets come with their command, apart from its words, with
//   the operator; a command of redirections only comes out without words.
// - A command inside a substitution is marked: the shell runs it in a
//   subshell whose words no one rewrites before it runs.
// - Reserved words (if, then, !, {, ...) stay words: the judge skips them.
// - A construct this reader does not take fails the whole line with a reason
//   (-1): here documents, process substitution, case, a function, a stray
//   parenthesis, an unclosed quote or substitution, a control byte other
//   than tab and new line, nesting deeper than kShellParseDepth. Nothing it
//   cannot see may run.
#pragma once

#include <string>
#include <vector>

constexpr int kShellParseDepth = 16;

struct ShellWord {
  std::string text;
  bool literal = true;
  bool expands = false;
};

struct ShellRedirect {
  std::string op;  // "<", ">", ">>", ">|", "<>", ">&", "<&"
  ShellWord target;
};

struct ShellCommand : std::vector<ShellWord> {
  std::vector<ShellRedirect> redirects;
  bool substituted = false;
};

// 0 with the commands in *cmds, or -1 with the reason in *why.
int SHP_Parse(const std::string& line, std::vector<ShellCommand>* cmds, std::string* why, int depth = 0);
