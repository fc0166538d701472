/*
 * Decides whether a program may run with the words it is given, from a constant table with one row
 * per program. ALLOW_Check finds the row by name, looks for refused text in all the words, and
 * then, unless the row takes any option, walks them much as an option parser would: options are
 * looked up in the row's lists, and a word that is an option's value is stepped over. Operands are
 * not judged, nor is the file-use column read here; ALLOW_Find and ALLOW_Table hand out the rows
 * for that. No call keeps state.
 */
#include "common/runner_allowlist.h"

#include <cstring>

namespace {

// Rows with kAny leave their option lists null, since ALLOW_Check returns before it would read
// them.
constexpr uint8_t kAny = kAllowAnyOption;
constexpr uint8_t kNum = kAllowNumberOption;

// Reviewed in one place: a row is added only for a program the recorder or
// its tests run on files, and an option only when it cannot start another
// program (tar --use-compress-program, --checkpoint-action, sort
// --compress-program, zip -TT, sed's e command and nc -e are why the
// options are listed, not denied).
const AllowedProgram kAllowed[] = {
    // Shell built-ins and text tools: their words are text.
    {"echo", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"printf", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"true", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"false", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {":", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"exit", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"return", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"set", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"unset", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"export", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"local", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"shift", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"read", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"wait", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"umask", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"sleep", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"usleep", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"sync", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"expr", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"seq", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"basename", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"dirname", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"uname", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"id", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"pwd", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"tr", "cdsCt", "", "", kAllowNoFiles, 0, nullptr},
    // The clock is only read here: setting it is the clock class's.
    {"date", "uR", "d", "utc rfc-2822 date=", kAllowNoFiles, 0, nullptr},
    // The board's own programs, installed under the root: its front end
    // and its signing-key script.
    {"velq", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"gen-key.sh", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    // The project's argument printer, which runner tests install under the root.
    {"argv-print", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    // Reading files.
    {"test", nullptr, nullptr, nullptr, kAllowReads, kAny, nullptr},
    {"[", nullptr, nullptr, nullptr, kAllowReads, kAny, nullptr},
    {"cd", "LP", "", "", kAllowReads, 0, nullptr},
    {"cat", "AbeEnstTuv", "", "", kAllowReads, 0, nullptr},
    {"ls", nullptr, nullptr, nullptr, kAllowReads, kAny, nullptr},
    {"df", nullptr, nullptr, nullptr, kAllowReads, kAny, nullptr},
    {"du", nullptr, nullptr, nullptr, kAllowReads, kAny, nullptr},
    {"stat", "LfFt", "c", "format= printf= dereference terse file-system", kAllowReads, 0, nullptr},
    {"md5sum", "bctwz", "", "check binary text quiet status strict tag warning", kAllowReads, 0, nullptr},
    {"sha1sum", "bctwz", "", "check binary text quiet status strict tag warning", kAllowReads, 0, nullptr},
    {"sha256sum", "bctwz", "", "check binary text quiet status strict tag warning", kAllowReads, 0, nullptr},
    {"head", "qvz", "cn", "bytes= lines= quiet silent", kAllowReads, kNum, nullptr},
    {"tail", "fFqvz", "cns", "bytes= lines= quiet silent follow", kAllowReads, kNum, nullptr},
    {"wc", "clmwL", "", "bytes chars lines words max-line-length", kAllowReads, 0, nullptr},
    {"cut", "nsz", "bcdf", "bytes= characters= delimiter= fields= complement only-delimited output-delimiter=",
     kAllowReads, 0, nullptr},
    {"grep", "EFGPiyvwxclLoqsbHhnTZzraIU", "efmABCdD",
     "regexp= file= ignore-case invert-match word-regexp line-regexp count quiet silent no-messages "
     "extended-regexp fixed-strings basic-regexp only-matching max-count= recursive text",
     kAllowReads, 0, nullptr},
    {"cmp", "blsz", "in", "silent quiet", kAllowReads, 0, nullptr},
    {"od", "bcdfilosvx", "AjNSwt", "", kAllowReads, 0, nullptr},
    {"hexdump", "bcCdovx", "enps", "", kAllowReads, 0, nullptr},
    {"dumpe2fs", "bhixfg", "oO", "", kAllowReads, 0, nullptr},
    // Writing files: every file they name lands under the root.
    {"cp", "abdfHilLnPpRrsTuvx", "St",
     "archive force recursive preserve no-preserve= parents sparse= remove-destination target-directory= "
     "no-target-directory verbose no-dereference dereference update one-file-system reflink",
     kAllowWrites, 0, nullptr},
    {"mv", "bfinTuv", "St", "force no-clobber target-directory= no-target-directory verbose update", kAllowWrites,
     0, nullptr},
    {"rm", "dfiIrRv", "", "force recursive dir verbose one-file-system", kAllowWrites, 0, nullptr},
    {"rmdir", "pv", "", "ignore-fail-on-non-empty parents verbose", kAllowWrites, 0, nullptr},
    {"mkdir", "pv", "m", "parents mode= verbose", kAllowWrites, 0, nullptr},
    {"ln", "bfnsTvLPr", "St", "force symbolic no-dereference relative", kAllowWrites, 0, nullptr},
    {"touch", "acmfh", "dtr", "no-create date= reference=", kAllowWrites, 0, nullptr},
    // A mode word ("-x") reads as an option: chmod starts nothing either way.
    {"chmod", nullptr, nullptr, nullptr, kAllowWrites, kAny, nullptr},
    {"chown", "RhvfcHLP", "", "recursive", kAllowWrites, 0, nullptr},
    {"tee", "aip", "", "append ignore-interrupts", kAllowWrites, 0, nullptr},
    {"dd", "", "", "", kAllowWrites, 0, nullptr},
    {"truncate", "co", "rs", "no-create size= reference=", kAllowWrites, 0, nullptr},
    {"sort", "bdfgiMhnRrVucsz", "ktoST",
     "numeric-sort reverse unique key= field-separator= output= general-numeric-sort ignore-case stable",
     kAllowWrites, 0, nullptr},
    {"uniq", "cdDiuz", "fsw", "count repeated unique ignore-case", kAllowWrites, 0, nullptr},
    {"find", nullptr, nullptr, nullptr, kAllowWrites, kAny, nullptr},
    {"tar", "cxtrujzJavpkmOPhSBiwU", "fCbTX",
     "force-local extract get create list append file= directory= gzip gunzip xz bzip2 verbose "
     "same-permissions preserve-permissions no-same-owner no-same-permissions numeric-owner overwrite "
     "keep-old-files exclude= strip-components= touch no-overwrite-dir totals sparse one-file-system "
     "to-stdout",
     kAllowWrites, kAllowBundledFirst, nullptr},
    // Archive readers of the export's player bundle; they start no program.
    {"unzip", "jlnoqtX", "dx", "", kAllowWrites, 0, nullptr},
    {"cabextract", "fLlpqst", "dFe", "directory= filter= encoding= fix lowercase list pipe quiet single test",
     kAllowWrites, 0, nullptr},
    {"gzip", "cdfklnqrtv123456789", "S", "stdout decompress force keep quiet", kAllowWrites, 0, nullptr},
    {"gunzip", "cfklnqrtv", "S", "stdout force keep quiet", kAllowWrites, 0, nullptr},
    {"zcat", "fqv", "", "force quiet", kAllowReads, 0, nullptr},
    {"mke2fs", "cFjnqSv", "bCdeEgGiIJlLmMNoOrtTUz", "", kAllowWrites, 0, nullptr},
    {"mkfs.ext2", "cFjnqSv", "bCdeEgGiIJlLmMNoOrtTUz", "", kAllowWrites, 0, nullptr},
    {"mkfs.ext3", "cFjnqSv", "bCdeEgGiIJlLmMNoOrtTUz", "", kAllowWrites, 0, nullptr},
    {"mkfs.ext4", "cFjnqSv", "bCdeEgGiIJlLmMNoOrtTUz", "", kAllowWrites, 0, nullptr},
    {"e2fsck", "pnyfvcFDkt", "bBjlLCEz", "", kAllowWrites, 0, nullptr},
    {"fsck.ext2", "pnyfvcFDkt", "bBjlLCEz", "", kAllowWrites, 0, nullptr},
    {"fsck.ext3", "pnyfvcFDkt", "bBjlLCEz", "", kAllowWrites, 0, nullptr},
    {"fsck.ext4", "pnyfvcFDkt", "bBjlLCEz", "", kAllowWrites, 0, nullptr},
    // Requests run inside the image; none that copies files in or out.
    {"debugfs", "wcinDV", "Rbs", "", kAllowWrites, 0, "dump write"},
    {"tune2fs", "fjOl", "cCeEgiLmMoOrTuUI", "", kAllowWrites, 0, nullptr},
    {"e2label", "", "", "", kAllowWrites, 0, nullptr},
    {"mkswap", "cfv", "LUp", "check force verbose label= uuid= pagesize=", kAllowWrites, 0, nullptr},
    {"sfdisk", "qfluXN", "", "no-reread no-tell-kernel quiet force dump list", kAllowWrites, 0, nullptr},
    {"parted", "sm", "a", "script machine align=", kAllowWrites, 0, nullptr},
    // mkisofs spells its long options with one dash; none of them starts a program.
    {"mkisofs", nullptr, nullptr, nullptr, kAllowWrites, kAny, nullptr},
    {"genisoimage", nullptr, nullptr, nullptr, kAllowWrites, kAny, nullptr},
    {"gpg", "abdeqsuvo", "ru",
     "batch yes quiet no-tty homedir= list-keys list-secret-keys verify import export armor output= "
     "detach-sign sign clear-sign clearsign local-user= default-key= passphrase= passphrase-fd= pinentry-mode= "
     "quick-generate-key quick-gen-key with-colons fingerprint trust-model= status-fd= no-default-keyring "
     "keyring= decrypt encrypt recipient= always-trust no-permission-warning",
     kAllowWrites, 0, nullptr},
    {"gpgconf", "", "", "kill= homedir=", kAllowWrites, 0, nullptr},
    // Network programs: run only inside a test's network namespace.
    {"ping", "46nqv", "cIiswWt", "", kAllowNoFiles, 0, nullptr},
    {"wget", "46bcdhkKlmnNpqrSvV", "aAoOPQtTUwxYDiB",
     "timeout= tries= no-verbose quiet output-document= directory-prefix= user= password= http-user= "
     "http-password= ftp-user= ftp-password= no-check-certificate spider post-data= header= wait= "
     "connect-timeout= read-timeout= dns-timeout= no-proxy",
     kAllowWrites, 0, nullptr},
    {"curl", "fsSkvLIiN", "oumdHXTwAe",
     "silent show-error fail insecure max-time= connect-timeout= output= user= data= data-binary= header= "
     "request= upload-file= write-out= digest basic anyauth location head include",
     kAllowWrites, 0, nullptr},
    {"nslookup", nullptr, nullptr, nullptr, kAllowNoFiles, kAny, nullptr},
    {"arping", "bDfqUAv", "cwIs", "", kAllowNoFiles, 0, nullptr},
    {"traceroute", "46In", "mqw", "", kAllowNoFiles, 0, nullptr},
};

// Looks w up in a blank-separated list by whole word and exact case, so an abbreviation such as
// --line for --lines is not found. A null list holds nothing. *takes_value is written on a match
// alone, so the caller sets it beforehand.
bool word_in(const char* list, const std::string& w, bool* takes_value) {
  if (!list) return false;
  for (const char* p = list; *p;) {
    while (*p == ' ') ++p;
    const char* e = p;
    while (*e && *e != ' ') ++e;
    size_t n = static_cast<size_t>(e - p);
    // A closing '=' marks an option that takes a value and is not part of its name: for "lines=" n
    // is 6, and the 5 letters before the '=' are compared with w.
    bool value = n > 0 && p[n - 1] == '=';
    // The lengths must agree first, or "no" would match the start of "no-create".
    if (n > 0 && w.size() == n - (value ? 1 : 0) && w.compare(0, w.size(), p, w.size()) == 0) {
      *takes_value = value;
      return true;
    }
    p = e;
  }
  return false;
}

// Finds a refused text anywhere inside w, not just as a whole word: debugfs refuses "dump", which
// also stops rdump, and "write", which also stops an image path such as /tmp/rewrite.img. *hit
// gets the first text found, for the message.
bool refused_text(const AllowedProgram& row, const std::string& w, std::string* hit) {
  if (!row.refuse) return false;
  for (const char* p = row.refuse; *p;) {
    while (*p == ' ') ++p;
    const char* e = p;
    while (*e && *e != ' ') ++e;
    std::string t(p, e);
    // A blank at the end of the list would give an empty t, which find reports in every string, so
    // it is passed over.
    if (!t.empty() && w.find(t) != std::string::npos) {
      *hit = t;
      return true;
    }
    p = e;
  }
  return false;
}

// Wants at least one digit from position from onwards, so a word that ends there is no number.
bool all_digits(const std::string& s, size_t from) {
  if (s.size() <= from) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

// *count is in rows, not bytes, and count may be null. The rows are static, so the pointer stays
// valid for the whole run.
const AllowedProgram* ALLOW_Table(size_t* count) {
  if (count) *count = sizeof(kAllowed) / sizeof(kAllowed[0]);
  return kAllowed;
}

// Compares the name exactly as given: "cp" is found and "/bin/cp" is not, so a caller strips the
// folder first. The first match wins; a second row of the same name would have no effect.
const AllowedProgram* ALLOW_Find(const std::string& name) {
  for (const AllowedProgram& r : kAllowed)
    if (name == r.name) return &r;
  return nullptr;
}

// args holds the words after the program name. *why is written for both kinds of refusal and left
// alone when the answer is kAllowRun. kAllowUnlisted means there is no row, kAllowRefused that the
// row does not take these words.
AllowVerdict ALLOW_Check(const std::string& name, const std::vector<std::string>& args, std::string* why) {
  const AllowedProgram* row = ALLOW_Find(name);
  if (!row) {
    if (why) *why = name + ": not a program the recorder runs";
    return kAllowUnlisted;
  }
  auto refuse = [&](const std::string& reason) {
    if (why) *why = name + ": " + reason;
    return kAllowRefused;
  };
  std::string hit;
  // Runs ahead of the option walk because that walk steps over values: the request after debugfs
  // -R is one and would go unread. It also precedes the any-option return, so refused text would
  // count for such rows too.
  for (const std::string& a : args)
    if (refused_text(*row, a, &hit)) return refuse("\"" + hit + "\" is not taken");
  if (row->flags & kAllowAnyOption) return kAllowRun;
  bool options = true;
  // The body also moves i, past an option's value. When the last word is an option still waiting
  // for its value, i ends beyond args.size() and the loop simply stops.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string w = args[i];
    // A lone "-" and words without a dash are operands. The walk goes on after an operand, since
    // GNU programs commonly accept options there: rm a -x is refused for its x.
    if (!options || w.size() < 2 || w[0] != '-') {
      // tar accepts its first word as option letters without a dash: "xzf" becomes "-xzf", x and z
      // are found in shorts, and f, being last, takes the next word as its value. A first word
      // that starts with '/' stays an operand.
      if (i == 0 && (row->flags & kAllowBundledFirst) && !w.empty() && w[0] != '-' && w[0] != '/')
        w = "-" + w;
      else
        continue;
    }
    // After "--" the remaining words are operands. This test has to come before the long options,
    // where "--" would be looked up as an empty name and refused.
    if (w == "--") {
      options = false;
      continue;
    }
    // Lets head -20 through; without the flag, 2 would be looked up as an option letter and
    // refused.
    if ((row->flags & kAllowNumberOption) && all_digits(w, 1)) continue;
    if (w[1] == '-') {
      size_t eq = w.find('=');
      // In "--lines=5" the '=' is at position 7, so the 5 letters from position 2 give "lines".
      // Without an '=' the rest of the word is the name.
      std::string opt = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      bool value = false;
      if (!word_in(row->longs, opt, &value)) return refuse("option --" + opt + " is not taken");
      if (value && eq == std::string::npos) ++i;
      continue;
    }
    for (size_t c = 1; c < w.size(); ++c) {
      char o = w[c];
      // Letters that take a value are tested first, so a letter in both lists, like gpg's u, is
      // read as taking one.
      if (row->shorts_arg && strchr(row->shorts_arg, o)) {
        // In "-n5" the rest of the word is the value; in "-n 5" the letter ends the word, so the
        // next word is skipped. Either way the scan of this word is over.
        if (c + 1 == w.size()) ++i;
        break;
      }
      // Letters without a value may share one word, so the scan goes on letter by letter: in rm
      // -rfx, r and f pass and x is refused. A null or empty list accepts no letter.
      if (!row->shorts || !strchr(row->shorts, o)) return refuse(std::string("option -") + o + " is not taken");
    }
  }
  // Also the answer for a listed program with no words at all.
  return kAllowRun;
}
