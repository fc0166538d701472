#include "common/command_judge.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "common/shell_parse.h"

namespace {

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

class Judge {
 public:
  explicit Judge(std::vector<JudgedProgram>* out) : out_(out) {}
  std::string why;

  bool Line(const std::string& line, int depth, const std::string* replace) {
    if (depth > kMaxDepth) return Refuse("commands nested too deep");
    if (replace && line.find(*replace) != std::string::npos)
      return Refuse("a script built from xargs' input");
    std::vector<ShellCommand> cmds;
    std::string reason;
    if (SHP_Parse(line, &cmds, &reason) != 0) return Refuse(reason);
    for (const ShellCommand& c : cmds)
      if (!Command(c, 0, depth + 1, nullptr, false)) return false;
    return true;
  }

  // The command w[i..]; replace is xargs' replace string, from_input tells
  // that xargs appends words of its input after the given ones.
  bool Command(const Words& w, size_t i, int depth, const std::string* replace, bool from_input) {
    if (depth > kMaxDepth) return Refuse("commands nested too deep");
    static const std::initializer_list<const char*> kReserved = {
        "if", "then", "else", "elif", "fi", "do", "done", "while", "until", "!", "{", "}"};
    while (i < w.size() && (is_assignment(w[i].text) || (w[i].literal && one_of(w[i].text, kReserved)))) ++i;
    if (i >= w.size()) return !from_input || Refuse("a program taken from xargs' input");
    const ShellWord& pw = w[i];
    if (pw.literal && one_of(pw.text, {"for", "in"})) return true;  // a loop's words are data
    if (pw.literal && one_of(pw.text, {"case", "esac", "function", "select"}))
      return Refuse(pw.text + " is not taken");
    if (!pw.literal) return Refuse("a program named by an expansion");
    if (replace && pw.text.find(*replace) != std::string::npos)
      return Refuse("a program named by xargs' input");
    const std::string name = base_name(pw.text);
    const size_t a = i + 1;  // first argument
    auto rest = [&](size_t k) {
      if (k >= w.size()) return !from_input || Refuse("a program taken from xargs' input");
      return Command(w, k, depth + 1, replace, from_input);
    };

    for (const char* s : kShells)
      if (name == s) return Shell(w, a, depth, replace);
    for (const char* s : kOpaqueStarters)
      if (name == s) return Refuse(name + " starts programs that cannot be judged");
    if (name == "." || name == "source") return Refuse("a script file cannot be judged");
    if (name == "eval") {
      std::string line;
      for (size_t k = a; k < w.size(); ++k) {
        if (!w[k].literal) return Refuse("eval of an expansion");
        line += (k > a ? " " : "") + w[k].text;
      }
      return (from_input ? Refuse("eval of xargs' input") : Line(line, depth + 1, replace));
    }
    if (name == "env") {
      size_t k = Options(w, a, "uCS", {"--unset", "--chdir", "--split-string"});
      for (size_t o = a; o < k; ++o)
        if (w[o].text.rfind("-S", 0) == 0 || w[o].text.rfind("--split-string", 0) == 0 ||
            (w[o].text[0] == '-' && w[o].text[1] != '-' && w[o].text.find('S') != std::string::npos))
          return Refuse("env -S cannot be judged");
      while (k < w.size() && w[k].text.find('=') != std::string::npos && w[k].text[0] != '=') ++k;
      return k >= w.size() && !from_input ? true : rest(k);
    }
    if (name == "nohup") return rest(Options(w, a, "", {}));
    if (name == "nice") return rest(Options(w, a, "n", {"--adjustment"}));
    if (name == "setsid") return rest(Options(w, a, "", {}));
    if (name == "time") return rest(Options(w, a, "fo", {"--format", "--output"}));
    if (name == "stdbuf") return rest(Options(w, a, "ioe", {"--input", "--output", "--error"}));
    if (name == "ionice") {
      size_t k = Options(w, a, "cnpPu", {"--class", "--classdata", "--pid", "--pgid", "--uid"});
      return k >= w.size() && !from_input ? true : rest(k);
    }
    if (name == "timeout") {
      size_t k = Options(w, a, "sk", {"--signal", "--kill-after"});
      return rest(k + 1);  // past the duration
    }
    if (name == "command") {
      size_t k = Options(w, a, "", {});
      for (size_t o = a; o < k; ++o)
        if (w[o].text.find_first_of("vV") != std::string::npos) return true;  // a look-up only
      return k >= w.size() && !from_input ? true : rest(k);
    }
    if (name == "exec") {
      size_t k = Options(w, a, "a", {});
      return k >= w.size() && !from_input ? true : rest(k);
    }
    if (name == "xargs") return Xargs(w, a, depth, replace);
    if (name == "trap") {
      size_t k = Options(w, a, "", {});
      if (k >= w.size() || from_input) return !from_input || Refuse("trap of xargs' input");
      if (!w[k].literal) return Refuse("trap of an expansion");
      if (w[k].text == "-") return true;
      return Line(w[k].text, depth + 1, replace);
    }
    if (name == "busybox") {
      if (a >= w.size()) return !from_input || Refuse("an applet taken from xargs' input");
      if (!w[a].literal) return Refuse("an applet named by an expansion");
      if (w[a].text.rfind("--install", 0) == 0) return Refuse("busybox --install changes the host");
      if (w[a].text[0] == '-') return true;
      return Command(w, a, depth + 1, replace, from_input);
    }
    if (name == "find" && !Find(w, a, depth)) return false;

    JudgedProgram p;
    p.prog = name;
    p.word = pw.text;
    for (size_t k = a; k < w.size(); ++k) p.args.push_back(w[k].text);
    out_->push_back(std::move(p));
    return true;
  }

 private:
  std::vector<JudgedProgram>* out_;

  bool Refuse(const std::string& reason) {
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
        k += (t.find('=') == std::string::npos && one_of(t, long_with_arg)) ? 2 : 1;
        continue;
      }
      size_t step = 1;
      for (size_t c = 1; c < t.size(); ++c) {
        if (strchr(with_arg, t[c])) {
          if (c + 1 == t.size()) step = 2;
          break;
        }
      }
      k += step;
    }
    return k < w.size() ? k : w.size();
  }

  bool Shell(const Words& w, size_t k, int depth, const std::string* replace) {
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
    if (k >= w.size()) return Refuse("sh -c without a script");
    if (!w[k].literal) return Refuse("sh -c of an expansion");
    return Line(w[k].text, depth + 1, replace);
  }

  bool Xargs(const Words& w, size_t k, int depth, const std::string* outer_replace) {
    if (outer_replace) return Refuse("xargs inside xargs");
    std::string replace;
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
        if (strchr("el", o)) break;  // an optional value, attached only
      }
    }
    if (replacing && replace.empty()) return Refuse("xargs with an empty replace string");
    if (k >= w.size()) return true;  // xargs runs echo
    return Command(w, k, depth + 1, replacing ? &replace : nullptr, !replacing);
  }

  // find's -exec and -ok commands run with file names in place of {}.
  bool Find(const Words& w, size_t k, int depth) {
    static const std::string kBraces = "{}";
    for (; k < w.size(); ++k) {
      if (!one_of(w[k].text, {"-exec", "-execdir", "-ok", "-okdir"})) continue;
      size_t end = k + 1;
      while (end < w.size() && w[end].text != ";" && w[end].text != "+") ++end;
      Words sub(w.begin() + static_cast<long>(k) + 1, w.begin() + static_cast<long>(end));
      if (sub.empty()) return Refuse("find -exec without a program");
      if (!Command(sub, 0, depth + 1, &kBraces, false)) return false;
      k = end;
    }
    return true;
  }
};

}  // namespace

int JUDGE_Line(const std::string& line, std::vector<JudgedProgram>* progs, std::string* why) {
  std::vector<JudgedProgram> found;
  Judge j(&found);
  bool ok = j.Line(line, 0, nullptr);
  if (why) *why = j.why;
  if (!ok) return -1;
  if (progs) *progs = std::move(found);
  return 0;
}

int JUDGE_Argv(const std::vector<std::string>& argv, std::vector<JudgedProgram>* progs, std::string* why) {
  Words w;
  for (const std::string& a : argv) w.push_back(ShellWord{a, true});
  std::vector<JudgedProgram> found;
  Judge j(&found);
  // Words of an argv reach the program as they are: every word is literal.
  bool ok = w.empty() || j.Command(w, 0, 0, nullptr, false);
  if (why) *why = j.why;
  if (!ok) return -1;
  if (progs) *progs = std::move(found);
  return 0;
}
