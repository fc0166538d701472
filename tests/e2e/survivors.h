// What a recorder run leaves on the host once it has ended: processes it
// started that still run.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "test_util.h"

namespace e2e {

// Processes other than this test that carry the recorder's root in their
// environment: the recorder's children inherit it (gpg's agent too).
inline std::string Survivors(const std::string& root) {
  const std::string mark = "DVR_ROOT=" + root;
  std::string out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
    std::string env = testutil::ReadFile(e.path() / "environ");
    std::replace(env.begin(), env.end(), '\0', '\n');
    if ((env + "\n").find(mark + "\n") == std::string::npos) continue;
    out += pid + " " + testutil::ReadFile(e.path() / "comm");
  }
  return out;
}

// Waits a little for children the recorder's end has signalled to go.
inline std::string SurvivorsAfterEnd(const std::string& root) {
  testutil::WaitUntil([&] { return Survivors(root).empty(); }, 10000);
  return Survivors(root);
}

}  // namespace e2e
