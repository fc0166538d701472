// The programs that run for real: one row per program, with the options it
// may take. Anything not listed here is answered by the stand-in board in its
// place, so a program missing from a deny list can never reach the host.
//
// Contract (ALLOW_Check):
// - A program not listed: kAllowUnlisted.
// - An option word the row does not list refuses the line (kAllowRefused
//   with the reason): options that execute something (tar
//   --checkpoint-action, sort --compress-program, ...) are never listed.
// - A row's refuse words (awk's "system(") anywhere in an argument refuse
//   the line too.
// - Words after "--" and words not starting with '-' are operands.
// - Operands and option values that name files are judged by the runner
//   (common/runner_policy.h): they must stay inside the root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum AllowUse : uint8_t {
  kAllowNoFiles,  // its words are text, not files (echo, printf, true)
  kAllowReads,    // only reads its files: the host's /proc and /sys may answer
  kAllowWrites,   // may write any file it names: each one lands under the root
};

enum AllowFlags : uint8_t {
  kAllowAnyOption = 1,    // options only shape output: every option is taken
  kAllowBundledFirst = 2, // a first word without '-' is an option cluster (tar xzf)
  kAllowNumberOption = 4, // "-<digits>" is a count (head -1)
};

struct AllowedProgram {
  const char* name;
  const char* shorts;      // short options, clustered
  const char* shorts_arg;  // short options that take a value (the rest of the word or the next)
  const char* longs;       // long options, blank separated; "name=" takes a value
  AllowUse use;
  uint8_t flags;
  const char* refuse;      // blank separated words that refuse the line wherever they appear
};

enum AllowVerdict { kAllowRun, kAllowUnlisted, kAllowRefused };

const AllowedProgram* ALLOW_Find(const std::string& name);
AllowVerdict ALLOW_Check(const std::string& name, const std::vector<std::string>& args, std::string* why);
// The rows, for tests and review.
const AllowedProgram* ALLOW_Table(size_t* count);
