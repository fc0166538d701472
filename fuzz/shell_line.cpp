// A shell line as the runner policy judges it before anything runs: the
// line reader, the judge looking through wrappers, the rewriting of a line
// it takes, and the argv form (the input cut at NUL bytes).
#include <cstdlib>
#include <string>
#include <vector>

#include "common/command_judge.h"
#include "common/runner_policy.h"
#include "common/shell_parse.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 16384) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string line = bytes.substr(0, bytes.find('\0'));
  std::vector<ShellCommand> cmds;
  std::string why;
  int parsed = SHP_Parse(line, &cmds, &why);
  std::vector<JudgedProgram> progs;
  int judged = JUDGE_Line(line, &progs, &why);
  // The judge sees only lines the reader takes.
  if (judged == 0 && parsed != 0) abort();
  // A taken line stays a line the reader takes once its paths are rewritten.
  if (judged == 0 && SHP_Parse(RUN_ResolveShell(line.c_str()), nullptr, nullptr) != 0) abort();
  std::vector<std::string> argv;
  size_t at = 0;
  while (at <= bytes.size()) {
    size_t nul = bytes.find('\0', at);
    if (nul == std::string::npos) nul = bytes.size();
    argv.push_back(bytes.substr(at, nul - at));
    at = nul + 1;
  }
  if (JUDGE_Argv(argv, &progs, &why) == 0) RUN_ResolveArgv(argv);
  return 0;
}
