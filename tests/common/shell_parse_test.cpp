/*
 * Checks, from tables of input lines, how SHP_Parse splits a shell line into commands and which
 * programs JUDGE_Line finds in it or refuses to name. Both results are flattened to text, so a
 * case reads as an input and the string it must give: Shown() joins words with a bar, Judged()
 * joins programs with a semicolon. Both calls return 0 on success and take a string for the reason
 * of a failure. JUDGE_Argv is checked apart, because its words are already split and must not be
 * read as shell text again.
 */
#include "common/shell_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/command_judge.h"

namespace {

// Commands as "word|word", a word that is not literal marked with a leading ~.
std::vector<std::string> Shown(const std::vector<ShellCommand>& cmds) {
  std::vector<std::string> out;
  for (const ShellCommand& c : cmds) {
    std::string s;
    for (const ShellWord& w : c) s += (s.empty() ? "" : "|") + std::string(w.literal ? "" : "~") + w.text;
    out.push_back(s);
  }
  return out;
}

// Commands inside a substitution are listed before the command that holds them: in the fifth case
// c comes before b, which contains it. Redirections leave no words behind, so "2>&1 cmd >/tmp/o
// <in arg 3<>f" is just cmd and arg. A literal word loses its quotes, while a substitution keeps
// its source text and gets the ~ mark.
TEST(ShellParse, CommandsAsTheShellSeesThem) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"a 'b c' \"d $x\" e\\ f", {"a|b c|~d $x|e f"}},
      {"echo 'it'\\''s'; umount /e", {"echo|it's", "umount|/e"}},
      {"x `y z` | w && v || u & t\ns", {"y|z", "x|~`y z`", "w", "v", "u", "t", "s"}},
      {"2>&1 cmd >/tmp/o <in arg 3<>f", {"cmd|arg"}},
      {"(a; $(b \"$(c)\"))", {"a", "c", "b|~$(c)", "~$(b \"$(c)\")"}},
      {"X=$((1 + $(d))) e # f; g", {"d", "~X=$((1 + $(d)))|e"}},
      {"${V:-`h`} *.raw [ -f x ]", {"h", "~${V:-`h`}|~*.raw|[|-f|x|]"}},
      {"echo \"`i \\\"j\\\"`\"", {"i|\"j\"", "echo|~`i \\\"j\\\"`"}},
  };
  for (const Case& c : cases) {
    std::vector<ShellCommand> cmds;
    std::string why;
    ASSERT_EQ(SHP_Parse(c.line, &cmds, &why), 0) << c.line << ": " << why;
    EXPECT_EQ(Shown(cmds), c.want) << c.line;
  }
}

// Syntax the parser does not model, such as here-documents, process substitution and function
// bodies, has to fail in the same way as an unclosed quote. Every failure must also leave a
// reason.
TEST(ShellParse, WhatItCannotReadFailsTheLine) {
  for (const char* line : {"echo 'x", "echo \"x", "echo $(a", "echo `a", "echo ${a", "a ;; b", "cat <<E\nx\nE",
                           "diff <(a) b", "f() { a; }", "a )", "echo \x07", "echo \x18", "a >", "a > ; b",
                           "echo $((1 + 'x'))"}) {
    std::vector<ShellCommand> cmds;
    std::string why;
    EXPECT_EQ(SHP_Parse(line, &cmds, &why), -1) << line;
    EXPECT_FALSE(why.empty()) << line;
  }
  std::string deep = "a";
  // The loop runs kShellParseDepth + 1 times, so the line is nested one level deeper than the
  // limit. With a limit of 2 it would be "$($($(a)))". Both output pointers are null here, which
  // the parser has to accept.
  for (int i = 0; i <= kShellParseDepth; ++i) deep = "$(" + deep + ")";
  EXPECT_EQ(SHP_Parse(deep, nullptr, nullptr), -1);
}

// Programs as "prog arg ...", or "refused" when the judge cannot know them.
std::string Judged(const std::string& line) {
  std::vector<JudgedProgram> progs;
  std::string why;
  // An accepted line without a program gives an empty string, not "refused". "command -v reboot"
  // shows the difference, since it only looks the name up.
  if (JUDGE_Line(line, &progs, &why) != 0) return "refused";
  std::string s;
  for (const JudgedProgram& p : progs) {
    s += (s.empty() ? "" : "; ") + p.prog;
    for (const std::string& a : p.args) s += " " + a;
  }
  return s;
}

// Option values must be skipped with their option: in "timeout -s KILL 5 ..." neither KILL nor 5
// may be taken for the program. State also carries along a line: "cd .." is refused alone but
// accepted after "cd /x", where the folder is known.
TEST(CommandJudge, WrappersAreLookedThrough) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"sh -c 'a x; b'", "a x; b"},
      {"/bin/bash -ec \"a\"", "a"},
      {"env -i -u X LANG=C nohup nice -n 5 setsid time -p a x", "a x"},
      {"timeout -s KILL 5 stdbuf -o0 ionice -c3 a", "a"},
      {"command -p exec -a name a", "a"},
      {"command -v reboot", ""},
      {"busybox --list", ""},
      {"busybox timeout 3 a", "a"},
      {"xargs -n1 -P 2 a", "a"},
      {"xargs", ""},
      {"xargs -I{} a {}", "a {}"},
      {"eval 'a; b'", "a; b"},
      {"trap 'a' EXIT", "a"},
      {"find /x -name '*.y' -exec a {} \\; -print", "a {}; find /x -name *.y -exec a {} ; -print"},
      {"if a; then b; fi; for x in c d; do e; done; ! f", "a; b; e; f"},
      {"LANG=C TZ=UTC b $(a)", "a; b $(a)"},
      {"cd /x; cd ..; a > o 2>&1 <i", "cd /x; cd ..; a"},
      {"PATH=/bin:/usr/bin a", "a"},
      {"sh script.sh", "refused"},
      {"echo a | sh -s", "refused"},
      {". ./x", "refused"},
      {"$X a", "refused"},
      {"~/bin/a", "refused"},
      {"/sbin/re* now", "refused"},
      {"sudo a", "refused"},
      {"env -S 'a b'", "refused"},
      {"xargs env", "refused"},
      {"xargs -I% %", "refused"},
      {"xargs -I% sh -c 'a %'", "refused"},
      {"find . -exec {} \\;", "refused"},
      {"eval \"$X\"", "refused"},
      {"case x in y) a;; esac", "refused"},
      {"busybox --install -s /bin", "refused"},
      // Variables that change what a judged program does.
      {"LD_PRELOAD=/x.so a", "refused"},
      {"X=1", "refused"},
      {"TZ=$(a) b", "refused"},
      {"PATH=/tmp:/bin a", "refused"},
      {"env BASH_ENV=/x sh -c a", "refused"},
      {"export ENV=/x; a", "refused"},
      {"export LD_LIBRARY_PATH", "refused"},
      {"set -a; a", "refused"},
      {"for PATH in /tmp; do a; done", "refused"},
      {"read PATH; a", "refused"},
      {"for x in y; do a; done", "a"},
      // Wrappers without a program, or acting on a running one.
      {"env", "refused"},
      {"nice", "refused"},
      {"ionice -c 3 -p 1", "refused"},
      {"ionice -c3 -p1 a", "refused"},
      {"env -C / a", "refused"},
      // The shell's folder, and what the runner cannot rewrite.
      {"cd", "refused"},
      {"cd -", "refused"},
      {"cd ..", "refused"},
      {"cd /x; cd ../..", "refused"},
      {"cd $X", "refused"},
      {"command cd /x", "refused"},
      {"nohup sh -c a", "refused"},
      {"echo $(sh -c a)", "refused"},
      {"eval a b", "refused"},
      {"a > $F", "refused"},
      {"a > ../x", "refused"},
      {"a > /x/../../y", "refused"},
      {"echo \"$(a > /x)\"", "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(Judged(c.line), c.want) << c.line;

  std::vector<JudgedProgram> progs;
  std::string why;
  std::vector<size_t> scripts;
  // As a line, "nohup sh -c a" is refused above, but an argv may hold an inner script because its
  // position is handed back. Index 4 counts nohup, busybox, sh and -c as 0 to 3.
  ASSERT_EQ(JUDGE_Argv({"nohup", "busybox", "sh", "-c", "a; b x"}, &progs, &why, &scripts), 0) << why;
  ASSERT_EQ(progs.size(), 2u);
  EXPECT_EQ(progs[1].prog, "b");
  // The argv's inner line is where the runner finds it to rewrite.
  EXPECT_EQ(scripts, std::vector<size_t>{4});
  // An argv word reaches its program as it is: "$X" there is text, not an expansion.
  ASSERT_EQ(JUDGE_Argv({"/bin/echo", "$X", "`a`"}, &progs, &why), 0);
  // progs still held two entries from the call before, so a size of 1 also shows that the judge
  // replaces the list and does not append to it.
  EXPECT_EQ(progs.size(), 1u);
}

}  // namespace
