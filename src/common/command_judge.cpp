/*
 * Judges a shell line or an argv by walking each command down to the programs it starts and
 * collecting those on the way. Line splits text into commands and gives each to Command, which
 * peels one wrapper per call and recurses until a plain program is left; InnerLine leads back to
 * Line for a word that is itself a script. One Judge object carries the folder reached by cd, the
 * substitution flag and the first refusal reason, so commands have to be judged in the order
 * written. A false return unwinds the whole walk, and the caller's program list is replaced only
 * on success.
 */
#include "common/command_judge.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/shell_parse.h"

namespace {

// Line and Command count against the same limit: nohup costs one level, while sh -c costs two, one
// for the inner line and one for the command in it.
constexpr int kMaxDepth = 16;

using Words = std::vector<ShellWord>;

std::string base_name(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

bool one_of(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

// True at the first '=' reached through name characters only: "A1=x" passes, "1A=x" and "A-B=x" do
// not, nor does a word without '='.
bool is_assignment(const std::string& w) {
  if (w.empty() || !(isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
  for (char c : w) {
    if (c == '=') return true;
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return false;
}

// Programs that start another program in ways this judge does not follow.
const char* const kOpaqueStarters[] = {
    "su",      "sudo",  "doas",    "runuser", "setpriv", "nsenter", "unshare",  "chrt",
    "taskset", "flock", "watch",   "strace",  "ltrace",  "gdb",     "start-stop-daemon",
    "script",  "expect", "parallel", "run-parts", "at",  "batch",   "crontab",  "ssh",
    "rsh",     "capsh", "setarch", "prlimit", "systemd-run", "daemonize", "chpst", "softlimit",
};
const char* const kShells[] = {"sh", "bash", "ash", "dash", "ksh", "mksh", "zsh", "hush"};
// find's -exec words: file names find met under folders the runner resolved.
const std::string kFindBraces = "{}";

// Letters and digits pass regardless of allowed, which lists only the extra punctuation. An empty
// string passes too, so a caller that needs content tests for it itself, as is_name does.
bool all_of(const std::string& s, const char* allowed) {
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && !strchr(allowed, c)) return false;
  return true;
}

bool is_name(const std::string& s) {
  return !s.empty() && !isdigit(static_cast<unsigned char>(s[0])) && all_of(s, "_");
}

// A short option cluster ("-c3p") holds the letter before any letter that
// takes the rest as its value.
bool cluster_has(const std::string& t, char letter, const char* with_arg) {
  if (t.size() < 2 || t[0] != '-' || t[1] == '-') return false;
  for (size_t c = 1; c < t.size(); ++c) {
    // The wanted letter is tested before with_arg. With "cn" as with_arg, looking for p in "-n5p"
    // stops at n, because "5p" is the value of n.
    if (t[c] == letter) return true;
    if (strchr(with_arg, t[c])) return false;
  }
  return false;
}

// Programs are appended to out_ as they are met and stay there after a later refusal, which is why
// both entry points collect into a local vector first.
class Judge {
 public:
  explicit Judge(std::vector<JudgedProgram>* out) : out_(out) {}
  std::string why;

  bool Line(const std::string& line, int depth, const std::string* replace) {
    if (depth > kMaxDepth) return Refuse("commands nested too deep");
    // xargs puts its input into the text before the shell parses it, so an input word could turn
    // into shell syntax. Only the argv form gets here with a replace string, since InnerLine
    // refuses a wrapped script otherwise.
    if (replace && line.find(*replace) != std::string::npos)
      return Refuse("a script built from xargs' input");
    std::vector<ShellCommand> cmds;
    std::string reason;
    if (SHP_Parse(line, &cmds, &reason) != 0) return Refuse(reason);
    // The loop overwrites the flag for each command, so the value on entry is kept and put back at
    // the end.
    const bool outer = substituted_;
    for (const ShellCommand& c : cmds) {
      substituted_ = outer || c.substituted;
      for (const ShellRedirect& r : c.redirects)
        if (!Redirect(r)) return false;
      // A command made only of redirections has no words, but its targets were checked just above.
      // Each command of a line starts afresh as top and without xargs context, even in an inner
      // script.
      if (!c.empty() && !Command(c, 0, depth + 1, nullptr, false, true)) return false;
    }
    substituted_ = outer;
    return true;
  }

  // The command w[i..]; replace is xargs' replace string, from_input tells
  // that xargs appends words of its input after the given ones; top, that
  // the program is the command's own (no wrapper but busybox before it).
  bool Command(const Words& w, size_t i, int depth, const std::string* replace, bool from_input, bool top) {
    if (depth > kMaxDepth) return Refuse("commands nested too deep");
    static const std::initializer_list<const char*> kReserved = {
        "if", "then", "else", "elif", "fi", "do", "done", "while", "until", "!", "{", "}"};
    // Assignments and reserved words may come in any mix: "while ! LANG=C grep x" skips three
    // words, checks LANG on the way and goes on with grep.
    while (i < w.size() && (is_assignment(w[i].text) || (w[i].literal && one_of(w[i].text, kReserved)))) {
      if (is_assignment(w[i].text) && !Assignment(w[i])) return false;
      ++i;
    }
    // "LANG=C" or "done" alone starts nothing and passes. Under xargs the first appended word
    // would become the program, so that is refused.
    if (i >= w.size()) return !from_input || Refuse("a program taken from xargs' input");
    const ShellWord& pw = w[i];
    if (pw.literal && one_of(pw.text, {"for", "in"})) {
      // A loop's words are data; its variable must not reach the programs.
      if (pw.text == "for" && i + 1 < w.size() && !Settable(w[i + 1].text)) return false;
      return true;
    }
    if (pw.literal && one_of(pw.text, {"case", "esac", "function", "select"}))
      return Refuse(pw.text + " is not taken");
    if (!pw.literal) return Refuse("a program named by an expansion");
    if (replace && pw.text.find(*replace) != std::string::npos)
      return Refuse("a program named by xargs' input");
    // Rules match on the last path part, so "/bin/sh" and "sh" are treated alike; the written path
    // is kept in p.word.
    const std::string name = base_name(pw.text);
    const size_t a = i + 1;  // first argument
    // Goes on to the program a wrapper starts at w[k]. It passes top as false, which is what makes
    // cd refuse anywhere below a wrapper, and from_input unchanged, since xargs still appends at
    // the very end.
    auto rest = [&](size_t k) {
      if (k >= w.size())
        return Refuse(from_input ? std::string("a program taken from xargs' input") : name + " without a program");
      return Command(w, k, depth + 1, replace, from_input, false);
    };

    if (JUDGE_IsShell(name)) return Shell(w, a, depth, replace, top);
    for (const char* s : kOpaqueStarters)
      if (name == s) return Refuse(name + " starts programs that cannot be judged");
    if (name == "." || name == "source") return Refuse("a script file cannot be judged");
    if (name == "eval") {
      if (from_input) return Refuse("eval of xargs' input");
      // eval joins its words with blanks before parsing; with exactly one word, that word is the
      // whole script.
      if (a + 1 != w.size()) return Refuse("eval of other than one word");
      return InnerLine(w, a, depth, replace, top);
    }
    if (name == "env") {
      // The scan has to know which options take a value, or it would take the value for the
      // program. The loop then rereads the skipped words, values included, to find options that
      // are refused.
      size_t k = Options(w, a, "uCS", {"--unset", "--chdir", "--split-string"});
      for (size_t o = a; o < k; ++o) {
        const std::string& t = w[o].text;
        // The cluster test catches "-iS", but lets "-uS" through, where S is the variable to
        // unset.
        if (t.rfind("-S", 0) == 0 || t.rfind("--split-string", 0) == 0 || cluster_has(t, 'S', "u"))
          return Refuse("env -S cannot be judged");
        if (t.rfind("--chdir", 0) == 0 || cluster_has(t, 'C', "u")) return Refuse("env -C moves the program");
      }
      // env takes any operand with a '=' as a setting, so this test is wider than is_assignment:
      // "A-B=c" is refused as a variable instead of being taken for the program.
      for (; k < w.size() && w[k].text.find('=') != std::string::npos && w[k].text[0] != '='; ++k)
        if (!Assignment(w[k])) return false;
      return rest(k);
    }
    if (name == "nohup") return rest(Options(w, a, "", {}));
    if (name == "nice") return rest(Options(w, a, "n", {"--adjustment"}));
    if (name == "setsid") return rest(Options(w, a, "", {}));
    if (name == "time") return rest(Options(w, a, "fo", {"--format", "--output"}));
    if (name == "stdbuf") return rest(Options(w, a, "ioe", {"--input", "--output", "--error"}));
    if (name == "ionice") {
      size_t k = Options(w, a, "cnpPu", {"--class", "--classdata", "--pid", "--pgid", "--uid"});
      for (size_t o = a; o < k; ++o) {
        const std::string& t = w[o].text;
        // Cutting at '=' makes "--pid=12" match "--pid"; without a '=' the whole word is compared.
        if (one_of(t.substr(0, t.find('=')), {"--pid", "--pgid", "--uid"}) || cluster_has(t, 'p', "cn") ||
            cluster_has(t, 'P', "cn") || cluster_has(t, 'u', "cn"))
          return Refuse("ionice acts on running processes");
      }
      return rest(k);
    }
    if (name == "timeout") {
      size_t k = Options(w, a, "sk", {"--signal", "--kill-after"});
      // For "timeout -s KILL 5 ls" the scan stops at index 3, the duration, and ls is at 4. If the
      // duration is missing, k + 1 lies past the end, which rest refuses.
      return rest(k + 1);  // past the duration
    }
    if (name == "command") {
      size_t k = Options(w, a, "", {});
      for (size_t o = a; o < k; ++o)
        if (w[o].text.find_first_of("vV") != std::string::npos) return true;  // a look-up only
      return rest(k);
    }
    if (name == "exec") {
      size_t k = Options(w, a, "a", {});
      return k >= w.size() && !from_input ? true : rest(k);  // alone it only redirects
    }
    if (name == "xargs") return Xargs(w, a, depth, replace);
    if (name == "trap") {
      size_t k = Options(w, a, "", {});
      if (k >= w.size() || from_input) return !from_input || Refuse("trap of xargs' input");
      if (!w[k].literal) return Refuse("trap of an expansion");
      // "-" restores the default action and an empty word ignores the signal, so neither runs a
      // script.
      if (w[k].text == "-" || w[k].text.empty()) return true;
      return InnerLine(w, k, depth, replace, top);
    }
    if (name == "busybox") {
      if (a >= w.size()) return !from_input || Refuse("an applet taken from xargs' input");
      if (!w[a].literal) return Refuse("an applet named by an expansion");
      if (w[a].text.rfind("--install", 0) == 0) return Refuse("busybox --install changes the host");
      if (w[a].text[0] == '-') return true;
      // top is handed on unchanged and w is the same vector, so "busybox sh -c ..." is held to the
      // same rules as "sh -c ..." and its applet is not marked as wrapped.
      return Command(w, a, depth + 1, replace, from_input, top);
    }
    // These checks only refuse; on success the command falls through and is recorded like any
    // other. The programs of find's -exec are therefore listed before find itself.
    if (name == "find" && !Find(w, a, depth)) return false;
    if (name == "cd" && !Cd(w, a, top)) return false;
    if (one_of(name, {"export", "readonly", "local", "declare", "typeset"})) {
      for (size_t k = a; k < w.size(); ++k) {
        if (w[k].literal && !w[k].text.empty() && w[k].text[0] == '-') continue;
        // "export A=b" has its value checked, while "export A" has only its name to check.
        if (!(is_assignment(w[k].text) ? Assignment(w[k]) : Name(w[k]))) return false;
      }
    }
    if (name == "read") {
      // Words such as "-r" or "5" are no variable names and are passed over.
      for (size_t k = a; k < w.size(); ++k)
        if (is_name(w[k].text) && !Settable(w[k].text)) return false;
    }
    if (name == "set") {
      for (size_t k = a; k < w.size(); ++k) {
        const std::string& t = w[k].text;
        if (t == "--") break;
        // With set -a, variables that Settable let through because they were not exported would
        // reach the programs. "-ea" is caught as a cluster and "-o allexport" by its second word;
        // "+a" only turns it off and passes.
        if (cluster_has(t, 'a', "o") || t == "allexport") return Refuse("set -a exports every variable");
      }
    }

    JudgedProgram p;
    p.prog = name;
    p.word = pw.text;
    for (size_t k = a; k < w.size(); ++k) {
      p.args.push_back(w[k].text);
      p.expands.push_back(w[k].expands);
    }
    p.wrapped = !top;
    // This compares addresses, not text: "xargs -I {}" has an equal string of its own and still
    // counts as fed, while names found by find do not.
    p.fed = from_input || (replace && replace != &kFindBraces);
    p.substituted = substituted_;
    out_->push_back(std::move(p));
    return true;
  }

  // Only the runner's argv form: where its words are.
  const Words* argv_ = nullptr;
  // Words are appended straight to the caller's vector, unlike the programs, so it can hold
  // entries even when JUDGE_Argv returns -1.
  std::vector<size_t>* scripts_ = nullptr;

 private:
  std::vector<JudgedProgram>* out_;
  std::string cwd_ = "/";     // the shell's folder, as a board path
  bool substituted_ = false;  // the command at hand is inside a substitution

  bool Assignment(const ShellWord& a) {
    // Callers pass only words that contain a '='. The first one splits the word, so later ones
    // belong to the value.
    const size_t eq = a.text.find('=');
    const std::string name = a.text.substr(0, eq), value = a.text.substr(eq + 1);
    if (!a.literal) return Refuse("a value of " + name + " known only when the line runs");
    if (!JUDGE_VariableAllowed(name, &value)) return Refuse("setting " + name + " is not taken");
    return true;
  }

  bool Name(const ShellWord& n) {
    if (!n.literal || !JUDGE_VariableAllowed(n.text, nullptr)) return Refuse("exporting " + n.text + " is not taken");
    return true;
  }

  // read and for set variables to values no one sees first; those reach
  // the programs when exported: the ones the environment already carries.
  bool Settable(const std::string& name) {
    // This looks at the environment of the judging process itself, so the answer for a line
    // depends on where it is judged. A word that is no variable name passes.
    if (is_name(name) && getenv(name.c_str())) return Refuse("setting " + name + " is not taken");
    return true;
  }

  bool Redirect(const ShellRedirect& r) {
    const std::string& t = r.target.text;
    // "2>&1" and ">&-" name no file, so they pass even inside a substitution; ">&log" goes on to
    // the checks for files.
    if ((r.op == ">&" || r.op == "<&") && r.target.literal && !t.empty() &&
        t.find_first_not_of("0123456789-") == std::string::npos)
      return true;  // a descriptor
    if (!r.target.literal) return Refuse("a redirection to a name known only when the line runs");
    std::string folded;
    // A relative target is folded from an empty folder, not from cwd_, so ".." can only cancel
    // folders of the target itself: "a/../b" passes and "../b" is refused even after a cd. Only
    // the verdict is used, not the folded path.
    if (!JUDGE_Folded(t[0] == '/' ? "/" : "", t, &folded)) return Refuse(t + ": leaves the root");
    if (substituted_ && r.op != "<") return Refuse("a write inside a substitution");
    return true;
  }

  // cd: one literal folder, tracked so that ".." never climbs above the root.
  bool Cd(const Words& w, size_t k, bool top) {
    // A cd in a substitution or behind a wrapper does not move the shell itself, so following it
    // would put cwd_ out of step with the real folder.
    if (!top || substituted_) return Refuse("cd only as a command of its own");
    while (k < w.size() && w[k].literal && (w[k].text == "-L" || w[k].text == "-P")) ++k;
    if (k < w.size() && w[k].text == "--") ++k;
    // A bare cd goes to HOME, which is not tracked, so exactly one operand has to remain.
    if (k + 1 != w.size()) return Refuse("cd without one folder");
    if (!w[k].literal || w[k].text == "-" || w[k].text.empty()) return Refuse("cd to a folder known only when it runs");
    std::string next;
    if (!JUDGE_Folded(cwd_, w[k].text, &next)) return Refuse(w[k].text + ": leaves the root");
    cwd_ = next;
    return true;
  }

  // A word that is a line of its own: judged here, and rewritten by the
  // runner only where it can find it.
  bool InnerLine(const Words& w, size_t k, int depth, const std::string* replace, bool top) {
    // The address tells the argv's own words from those of a parsed line or of find's -exec. In an
    // argv the index is reported, so a wrapper before the shell is accepted there.
    if (&w == argv_) {
      if (scripts_) scripts_->push_back(k);
    } else if (!top || substituted_) {
      return Refuse("a shell line started through a wrapper or inside a substitution");
    }
    if (!w[k].literal) return Refuse("a shell line of an expansion");
    return Line(w[k].text, depth + 1, replace);
  }

  bool Refuse(const std::string& reason) {
    // The first reason is kept. The result is false every time, so callers can refuse and return
    // in one expression.
    if (why.empty()) why = reason;
    return false;
  }

  // The place after the options at w[k..]: short ones in clusters (those in
  // with_arg take the rest of the cluster or the next word), long ones by
  // name (with "=value" or the next word), up to "--" or the first word
  // that is no option. An expansion is no option: it stops the scan.
  static size_t Options(const Words& w, size_t k, const char* with_arg,
                        std::initializer_list<const char*> long_with_arg) {
    while (k < w.size() && w[k].literal) {
      const std::string& t = w[k].text;
      if (t == "--") return k + 1;
      if (t.size() < 2 || t[0] != '-') break;
      if (t[1] == '-') {
        // "--unset X" takes two words, "--unset=X" one.
        k += (t.find('=') == std::string::npos && one_of(t, long_with_arg)) ? 2 : 1;
        continue;
      }
      size_t step = 1;
      for (size_t c = 1; c < t.size(); ++c) {
        // With "n" as with_arg, "-n 5" skips two words because n ends the cluster, and "-n5" skips
        // one because the value is attached.
        if (strchr(with_arg, t[c])) {
          if (c + 1 == t.size()) step = 2;
          break;
        }
      }
      k += step;
    }
    // A last option that lacks its value steps past the end: "nice -n" reaches 3 with two words
    // and is brought back to 2.
    return k < w.size() ? k : w.size();
  }

  // Options does not fit here because -c takes no value of its own: the script is the first word
  // after all the options. In "bash -eo pipefail -c ls" the o skips pipefail, -c sets the flag and
  // the script is found at index 4.
  bool Shell(const Words& w, size_t k, int depth, const std::string* replace, bool top) {
    bool dash_c = false;
    while (k < w.size() && w[k].literal) {
      const std::string& t = w[k].text;
      if (t == "--" || t == "-") {
        ++k;
        break;
      }
      if (t.size() < 2 || (t[0] != '-' && t[0] != '+')) break;
      ++k;
      if (t[1] == '-') continue;  // bash's long options take no word
      if (t[0] == '-' && t.find('c') != std::string::npos) dash_c = true;
      if (t.find('o') != std::string::npos || t.find('O') != std::string::npos) ++k;
    }
    if (!dash_c) return Refuse("a shell reading its script from a file or its input");
    // This also covers "xargs sh -c", where the script would come from the input. Words appended
    // after a given script are only its parameters, so from_input is not needed here.
    if (k >= w.size()) return Refuse("sh -c without a script");
    if (!w[k].literal) return Refuse("sh -c of an expansion");
    return InnerLine(w, k, depth, replace, top);
  }

  bool Xargs(const Words& w, size_t k, int depth, const std::string* outer_replace) {
    if (outer_replace) return Refuse("xargs inside xargs");
    std::string replace;
    // Kept apart from the string so that "-I ''" can be told from no -I at all.
    bool replacing = false;
    while (k < w.size() && w[k].literal) {
      const std::string& t = w[k].text;
      if (t == "--") {
        ++k;
        break;
      }
      if (t.size() < 2 || t[0] != '-') break;
      ++k;
      if (t[1] == '-') {
        if (t.rfind("--replace", 0) == 0) {
          replacing = true;
          // "--replace=" is ten characters long, so the string starts at index 10; with nothing
          // after the '=' or without one, "{}" applies.
          replace = t.size() > 10 && t[9] == '=' ? t.substr(10) : "{}";
        } else if (t.find('=') == std::string::npos &&
                   one_of(t, {"--arg-file", "--delimiter", "--eof", "--max-lines", "--max-args", "--max-procs",
                              "--max-chars", "--process-slot-var"})) {
          ++k;
        }
        continue;
      }
      for (size_t c = 1; c < t.size(); ++c) {
        char o = t[c];
        std::string attached = t.substr(c + 1);
        if (o == 'I' || o == 'i') {
          replacing = true;
          if (!attached.empty()) replace = attached;
          else if (o == 'i') replace = "{}";
          else if (k < w.size()) replace = w[k++].text;
          else return Refuse("xargs -I without a string");
          break;
        }
        if (strchr("adELnPs", o)) {
          if (attached.empty()) ++k;
          break;
        }
        // In "xargs -l ls" the word ls is the program; skipping it as a value would judge the
        // wrong word.
        if (strchr("el", o)) break;  // an optional value, attached only
      }
    }
    if (replacing && replace.empty()) return Refuse("xargs with an empty replace string");
    if (k >= w.size()) return true;  // xargs runs echo
    // Input words either replace the string inside the given words or are appended after them, so
    // exactly one of the two arguments is in force.
    return Command(w, k, depth + 1, replacing ? &replace : nullptr, !replacing, false);
  }

  // find's -exec and -ok commands run with file names in place of {}.
  bool Find(const Words& w, size_t k, int depth) {
    for (; k < w.size(); ++k) {
      if (!one_of(w[k].text, {"-exec", "-execdir", "-ok", "-okdir"})) continue;
      size_t end = k + 1;
      while (end < w.size() && w[end].text != ";" && w[end].text != "+") ++end;
      // The copy has its own address, so InnerLine never takes it for the argv and refuses sh -c
      // below find in both forms.
      Words sub(w.begin() + static_cast<long>(k) + 1, w.begin() + static_cast<long>(end));
      if (sub.empty()) return Refuse("find -exec without a program");
      if (!Command(sub, 0, depth + 1, &kFindBraces, false, false)) return false;
      // The scan resumes after the terminator, so several -exec parts in one find are each judged.
      k = end;
    }
    return true;
  }
};

}  // namespace

// *why is written on success too, as an empty string, while *progs is left alone on failure.
int JUDGE_Line(const std::string& line, std::vector<JudgedProgram>* progs, std::string* why) {
  std::vector<JudgedProgram> found;
  Judge j(&found);
  bool ok = j.Line(line, 0, nullptr);
  if (why) *why = j.why;
  if (!ok) return -1;
  if (progs) *progs = std::move(found);
  return 0;
}

int JUDGE_Argv(const std::vector<std::string>& argv, std::vector<JudgedProgram>* progs, std::string* why,
               std::vector<size_t>* scripts) {
  Words w;
  for (const std::string& a : argv) w.push_back(ShellWord{a, true, false});
  std::vector<JudgedProgram> found;
  Judge j(&found);
  // InnerLine compares against this address, so it has to be set before Command runs, and w itself
  // has to be passed on, not a copy.
  j.argv_ = &w;
  j.scripts_ = scripts;
  // Words of an argv reach the program as they are: every word is literal.
  bool ok = w.empty() || j.Command(w, 0, 0, nullptr, false, true);
  if (why) *why = j.why;
  if (!ok) return -1;
  if (progs) *progs = std::move(found);
  return 0;
}

bool JUDGE_IsShell(const std::string& name) {
  for (const char* s : kShells)
    if (name == s) return true;
  return false;
}

bool JUDGE_Folded(const std::string& folder, const std::string& path, std::string* out) {
  const bool from_top = !path.empty() && path[0] == '/';
  // r is kept either empty, meaning the start, or as "/a/b" without a trailing slash. From "/a",
  // the path "../b/./c" goes through "" and "/b" to "/b/c".
  std::string r = from_top || folder == "/" ? "" : folder;
  size_t start = 0;
  // The <= lets an empty path or a trailing slash yield one last empty part, which is ignored.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string c = path.substr(start, end - start);
    if (c == "..") {
      if (r.empty()) return false;  // above "/", or above where a relative path starts
      r.resize(r.rfind('/'));
    } else if (!c.empty() && c != ".") {
      r += "/" + c;
    }
    start = end + 1;
  }
  *out = r.empty() && (from_top || !folder.empty()) ? "/" : r;
  return true;
}

bool JUDGE_VariableAllowed(const std::string& name, const std::string* value) {
  // Without a value, v is empty and passes the character checks, so only the name decides.
  const std::string v = value ? *value : "";
  if (name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0) return all_of(v, "_.@:-");
  // TZ may name a zone file, so ".." is kept out; '<' and '>' allow quoted names such as
  // "<+03>-3".
  if (name == "TZ") return v.find("..") == std::string::npos && all_of(v, "_.:,+-/<>");
  if (name == "PATH") {
    // Only the program folders: a program found elsewhere is not the one judged.
    static const char* const kDirs[] = {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"};
    size_t start = 0;
    // Each entry has to equal a listed folder exactly. "/bin:" fails because its last entry is
    // empty, which a shell takes as the current folder; an empty PATH fails likewise.
    while (value && start <= v.size()) {
      size_t end = v.find(':', start);
      if (end == std::string::npos) end = v.size();
      bool ok = false;
      for (const char* d : kDirs) ok = ok || v.compare(start, end - start, d) == 0;
      if (!ok) return false;
      start = end + 1;
    }
    return true;
  }
  // wget's settings, from a file the runner resolves under the root.
  if (name == "WGETRC") {
    std::string folded;
    return !value || (!v.empty() && v[0] == '/' && JUDGE_Folded("/", v, &folded));
  }
  return false;
}
