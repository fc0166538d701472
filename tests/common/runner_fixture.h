// Shared by the runner tests: a temp root with the argument-printing helper
// at "/bin/argv-print", and the journal.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_util.h"

namespace runnertest {

inline std::string HelperPath() {
  return std::filesystem::path(DVR_BIN).parent_path().string() + "/argv-print";
}

struct RootWithHelper {
  testutil::TempRoot root;
  RootWithHelper() {
    std::filesystem::create_directories(root.path() + "/bin");
    std::filesystem::create_directories(root.path() + "/tmp");
    std::filesystem::create_symlink(HelperPath(), root.path() + "/bin/argv-print");
  }
  std::string Journal() const { return testutil::ReadFile(root.path() + "/board/journal"); }
};

}  // namespace runnertest
