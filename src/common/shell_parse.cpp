/*
 * Reads a shell line in one left-to-right pass by recursive descent, without running or expanding
 * anything. After a check for control bytes, a list reader cuts the text into commands and hands
 * each word to the readers for quotes, dollar forms and backticks, which start a list reader again
 * for nested commands. Nested readers append to the same output vector, and those working on the
 * same text pass the reading position back. A failure unwinds through the levels as false, and the
 * caller's vector then stays untouched.
 */
#include "common/shell_parse.h"

#include <cctype>
#include <cstring>

namespace {

int parse(const std::string& line, std::vector<ShellCommand>* cmds, std::string* why, int depth, bool substituted);

// strchr also finds the terminating NUL, so a NUL byte counts as a delimiter here. List has no
// branch for one and Word would take nothing from it, so the loop would never advance; the control
// byte check in parse keeps such input out.
bool is_delimiter(char c) { return c == ' ' || c == '\t' || c == '\n' || strchr(";&|()<>", c) != nullptr; }

// A reader holds a position in a text it does not own: s_ is a reference, so the string must
// outlive it. Each $( ) or ( ) gets a new reader one depth deeper, and a subshell inherits
// substituted_ so that its commands stay marked inside a substitution.
class Parser {
 public:
  Parser(const std::string& s, int depth, std::vector<ShellCommand>* out, bool substituted)
      : s_(s), depth_(depth), out_(out), substituted_(substituted) {}

  bool Run(std::string* why) {
    bool ok = depth_ <= kShellParseDepth ? List(0) : Fail("substitutions nested too deep");
    if (!ok) *why = why_;
    return ok;
  }

 private:
  const std::string& s_;
  size_t i_ = 0;
  int depth_;
  std::vector<ShellCommand>* out_;
  bool substituted_;
  std::string why_;

  char At(size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
  bool Fail(const char* why) {
    if (why_.empty()) why_ = why;
    return false;
  }

  // Commands up to the end, or up to the ')' that closes a $( or a subshell.
  bool List(char end) {
    ShellCommand cur;
    bool want_target = false;
    std::string op;
    // A command is pushed only when it ends, while a substitution in one of its words pushes as
    // that word is read. For "echo $(date) x" the output is "date" first, then "echo" with its two
    // arguments. An empty stretch, as after a trailing ;, pushes nothing.
    auto flush = [&] {
      cur.substituted = substituted_;
      if (!cur.empty() || !cur.redirects.empty()) out_->push_back(std::move(cur));
      cur = ShellCommand();
    };
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t') {
        ++i_;
        continue;
      }
      if (c == ')') {
        if (end != ')') return Fail("a stray )");
        if (want_target) return Fail("a redirection without a target");
        ++i_;
        flush();
        return true;
      }
      if (c == '\n' || c == ';' || c == '&' || c == '|') {
        if (want_target) return Fail("a redirection without a target");
        if (c == ';' && At(i_ + 1) == ';') return Fail("case is not taken");
        ++i_;
        // Takes the second character of &&, || and |& so that each counts as one separator. Its
        // kind is not kept: "a && b" and "a; b" give the same two commands.
        if ((c == '&' || c == '|') && (At(i_) == c || (c == '|' && At(i_) == '&'))) ++i_;
        flush();
        continue;
      }
      if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        continue;
      }
      if (c == '(') {
        if (!cur.empty() || want_target) return Fail("a function or a stray (");
        ++i_;
        Parser sub(s_, depth_ + 1, out_, substituted_);
        sub.i_ = i_;
        if (depth_ + 1 > kShellParseDepth) return Fail("subshells nested too deep");
        if (!sub.List(')')) return Fail(sub.why_.c_str());
        i_ = sub.i_;
        continue;
      }
      if (c == '<' || c == '>') {
        if (want_target) return Fail("a redirection without a target");
        char n = At(i_ + 1);
        if (c == '<' && n == '<') return Fail("here documents are not taken");
        if (n == '(') return Fail("process substitution is not taken");
        const size_t len = (n == '&' || n == '|' || n == '>' || (c == '<' && n == '>')) ? 2 : 1;
        op.assign(s_, i_, len);
        i_ += len;
        want_target = true;
        continue;
      }
      ShellWord w;
      bool quoted = false;
      if (!Word(&w, &quoted)) return false;
      if (want_target) {
        want_target = false;
        cur.redirects.push_back(ShellRedirect{op, std::move(w)});
        continue;
      }
      // "2>&1": the digits before an operator name a descriptor.
      bool digits = !quoted && !w.text.empty() &&
                    w.text.find_first_not_of("0123456789") == std::string::npos;
      // The digits must touch the operator: "echo 2>f" drops the 2 from the words, while in "echo
      // 2 >f" a blank follows it and it stays an argument.
      if (digits && (At(i_) == '<' || At(i_) == '>')) continue;
      cur.push_back(std::move(w));
    }
    if (end == ')') return Fail("an unclosed (");
    if (want_target) return Fail("a redirection without a target");
    flush();
    return true;
  }

  // Builds one word from adjoining pieces, so a"b"'c' gives abc. Quotes are dropped but expansions
  // keep their source text: '$x' and $x both give the text $x, and only the literal and expands
  // flags tell them apart.
  bool Word(ShellWord* w, bool* quoted) {
    if (At(i_) == '~') w->literal = false, w->expands = true;
    while (i_ < s_.size() && !is_delimiter(s_[i_])) {
      char c = s_[i_];
      if (c == '\\') {
        *quoted = true;
        if (i_ + 1 >= s_.size()) {
          w->text.push_back(c);
          ++i_;
        } else {
          if (s_[i_ + 1] != '\n') w->text.push_back(s_[i_ + 1]);
          i_ += 2;
        }
      } else if (c == '\'') {
        *quoted = true;
        size_t close = s_.find('\'', i_ + 1);
        if (close == std::string::npos) return Fail("an unclosed quote");
        w->text.append(s_, i_ + 1, close - i_ - 1);
        i_ = close + 1;
      } else if (c == '"') {
        *quoted = true;
        if (!DoubleQuoted(w)) return false;
      } else if (c == '$') {
        if (!Dollar(w)) return false;
      } else if (c == '`') {
        if (!Backtick(w)) return false;
      } else {
        // A [ counts as a glob only when a ] comes before the next delimiter: "[ab]" is a pattern,
        // but the command in "[ -f x ]" meets a blank first and stays literal.
        if (c == '*' || c == '?' || (c == '[' && ClosesBracket(i_ + 1))) w->literal = false;
        w->text.push_back(c);
        ++i_;
      }
    }
    return true;
  }

  bool ClosesBracket(size_t k) const {
    for (; k < s_.size() && !is_delimiter(s_[k]); ++k)
      if (s_[k] == ']') return true;
    return false;
  }

  bool DoubleQuoted(ShellWord* w) {
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      // Between double quotes a backslash escapes only these five characters; before others it
      // stays in the text, so "a\tb" keeps both the backslash and the t.
      if (c == '\\' && i_ + 1 < s_.size() && strchr("$`\"\\\n", s_[i_ + 1])) {
        if (s_[i_ + 1] != '\n') w->text.push_back(s_[i_ + 1]);
        i_ += 2;
      } else if (c == '$') {
        if (!Dollar(w)) return false;
      } else if (c == '`') {
        if (!Backtick(w)) return false;
      } else {
        w->text.push_back(c);
        ++i_;
      }
    }
    return Fail("an unclosed quote");
  }

  // At a '$': a command or arithmetic substitution, a parameter, or a plain $.
  bool Dollar(ShellWord* w) {
    char n = At(i_ + 1);
    size_t start = i_;
    if (n == '(' && At(i_ + 2) == '(') {
      i_ += 3;
      if (!Arithmetic()) return false;
    } else if (n == '(') {
      i_ += 2;
      if (depth_ + 1 > kShellParseDepth) return Fail("substitutions nested too deep");
      Parser sub(s_, depth_ + 1, out_, true);
      sub.i_ = i_;
      if (!sub.List(')')) return Fail(sub.why_.c_str());
      i_ = sub.i_;
    } else if (n == '{') {
      i_ += 2;
      if (!Braced()) return false;
    } else if (isalpha(static_cast<unsigned char>(n)) || n == '_') {
      i_ += 1;
      while (isalnum(static_cast<unsigned char>(At(i_))) || At(i_) == '_') ++i_;
    } else if (n != '\0' && strchr("@*#?$!-0123456789", n)) {
      i_ += 2;
    } else {
      w->text.push_back('$');
      ++i_;
      return true;
    }
    w->literal = false;
    w->expands = true;
    w->text.append(s_, start, i_ - start);
    return true;
  }

  // The inside of $(( )): only its substitutions matter.
  bool Arithmetic() {
    // Counts the parentheses of the expression itself, so that only a ) at level zero can begin
    // the closing pair. In "$((1+(2)))" the first ) takes the count from 1 to 0 and the next two
    // end the expansion.
    int open = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ')' && open == 0) {
        if (At(i_ + 1) != ')') return Fail("an unclosed $((");
        i_ += 2;
        return true;
      }
      ShellWord ignored;
      if (c == '$') {
        if (!Dollar(&ignored)) return false;
        continue;
      }
      if (c == '`') {
        if (!Backtick(&ignored)) return false;
        continue;
      }
      if (c == '\'' || c == '"' || c == '\\') return Fail("quotes inside $(( ))");
      if (c == '(') ++open;
      if (c == ')') --open;
      ++i_;
    }
    return Fail("an unclosed $((");
  }

  // The inside of ${ }: words after :- and the like may hold substitutions.
  bool Braced() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      ShellWord ignored;
      if (c == '}') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        i_ += 2;
      } else if (c == '\'') {
        size_t close = s_.find('\'', i_ + 1);
        if (close == std::string::npos) return Fail("an unclosed quote");
        i_ = close + 1;
      } else if (c == '"') {
        if (!DoubleQuoted(&ignored)) return false;
      } else if (c == '$') {
        if (!Dollar(&ignored)) return false;
      } else if (c == '`') {
        if (!Backtick(&ignored)) return false;
      } else {
        ++i_;
      }
    }
    return Fail("an unclosed ${");
  }

  // `...`: the text between, with \$ \` \\ unescaped, is a line of its own.
  bool Backtick(ShellWord* w) {
    size_t start = i_++;
    std::string inner;
    // The closing mark is found before the inner text is parsed, so a nested pair has to be
    // written with \`. Unescaping it here lets the recursive parse see an ordinary backtick.
    while (i_ < s_.size() && s_[i_] != '`') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size() && strchr("$`\\", s_[i_ + 1])) {
        inner.push_back(s_[i_ + 1]);
        i_ += 2;
      } else {
        inner.push_back(s_[i_++]);
      }
    }
    if (i_ >= s_.size()) return Fail("an unclosed `");
    ++i_;
    std::string why;
    if (parse(inner, out_, &why, depth_ + 1, true) != 0) return Fail(why.c_str());
    w->literal = false;
    w->expands = true;
    w->text.append(s_, start, i_ - start);
    return true;
  }
};

int parse(const std::string& line, std::vector<ShellCommand>* cmds, std::string* why, int depth, bool substituted) {
  std::string ignored;
  if (!why) why = &ignored;
  for (char c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7F) {
      *why = "a control byte";
      return -1;
    }
  }
  // Commands gather here and reach cmds only when the whole line has been read, so a failure
  // halfway adds none. What cmds held before stays in front.
  std::vector<ShellCommand> found;
  Parser p(line, depth, &found, substituted);
  if (!p.Run(why)) return -1;
  if (cmds) cmds->insert(cmds->end(), found.begin(), found.end());
  return 0;
}

}  // namespace

int SHP_Parse(const std::string& line, std::vector<ShellCommand>* cmds, std::string* why, int depth) {
  return parse(line, cmds, why, depth, false);
}
