// A whole recorder on a fresh stand-in root whose disk 0 is a tmpfs of a
// known size: for runs that fill or overwrite the disk.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../mountns_util.h"
#include "test_util.h"

namespace e2e {

class DiskRun {
 public:
  // Appends settings to the board's settings, mounts disk 0 as a tmpfs with
  // tmpfs_opts and starts dvr with its output in log(). A run this machine
  // cannot make says why() and starts nothing.
  // before (when given) shapes the empty disk before dvr starts.
  DiskRun(const std::string& settings, const std::string& tmpfs_opts,
          const std::function<void(const std::string& disk)>& before = {}) {
    why_ = testutil::EnterTestMountNs();
    if (!why_.empty()) return;
    // Prepared as ./run.sh prepares a root.
    if (testutil::Run({DVR_BOARD_PREPARE, root_.path(), "--web-port", "0"}).exit_code != 0) {
      why_ = "the root could not be prepared";
      return;
    }
    const std::string board = root_.path() + "/board/settings";
    // The stand-in encoders began before the recorder asked: its drop of
    // their first 15 s ends at their first frame.
    testutil::WriteFile(board, testutil::ReadFile(board) + "enc.lead = 16\n" + settings);
    disk_ = root_.path() + "/board/disks/disk0";
    tmpfs_.emplace(testutil::TestMount::Tmpfs(disk_, tmpfs_opts));
    why_ = tmpfs_->why();
    if (!why_.empty()) return;
    if (before) before(disk_);
    log_ = logs_.path() + "/dvr.log";
    Start();
  }
  // Starts dvr (again, after Stop) on the same root and disk; its output
  // goes on at the end of log().
  void Start() {
    // Built before fork: the child of a threaded test must not allocate.
    testutil::ChildEnv env({"DVR_ROOT=" + root_.path(), "HOME=" + logs_.path()});
    char* const argv[] = {const_cast<char*>(DVR_BIN), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      execve(DVR_BIN, argv, env.envp());
      _exit(127);
    }
  }
  ~DiskRun() {
    if (pid_ > 0 && kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
  }

  const std::string& why() const { return why_; }
  pid_t pid() const { return pid_; }
  const std::string& root() const { return root_.path(); }
  const std::string& disk() const { return disk_; }
  const std::string& log() const { return log_; }
  // SIGTERM, then up to ms for the exit; true with its wait status in *st.
  bool Stop(int ms, int* st) {
    kill(pid_, SIGTERM);
    if (!testutil::WaitUntil([&] { return waitpid(pid_, st, WNOHANG) == pid_; }, ms)) return false;
    pid_ = -1;
    return true;
  }

 private:
  std::string why_;
  testutil::TempDir root_, logs_;
  std::optional<testutil::TestMount> tmpfs_;
  std::string disk_, log_;
  pid_t pid_ = -1;
};

}  // namespace e2e
