// Mount namespaces made by a test: real tmpfs and loop mounts that the host
// never sees.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_util.h"

namespace testutil {

// Moves this test process into a mount namespace of its own whose mounts
// do not propagate to the host. "" on success, else why not.
inline std::string EnterTestMountNs() {
  static std::string why = [] {
    if (unshare(CLONE_NEWNS) != 0)
      return std::string("mount namespaces not allowed here: unshare: ") + strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("cannot make / private: ") + strerror(errno);
    return std::string();
  }();
  return why;
}

// A mount in the test's namespace, detached at destruction (before the
// temp folder under it is removed).
class TestMount {
 public:
  // tmpfs with options such as "size=20g" or "nr_inodes=100".
  static TestMount Tmpfs(const std::string& dir, const std::string& options) {
    TestMount m;
    std::filesystem::create_directories(dir);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
      m.why_ = "tmpfs mount (" + options + "): " + strerror(errno);
    else m.dir_ = dir;
    return m;
  }
  // A fresh sparse ext4 image of the size given ("11G"), loop-mounted.
  static TestMount Ext4Image(const std::string& image, const std::string& size,
                             const std::string& dir) {
    TestMount m;
    std::filesystem::create_directories(dir);
    if (Run({"/usr/bin/truncate", "-s", size, image}).exit_code != 0) {
      m.why_ = "cannot make a " + size + " image";
      return m;
    }
    RunResult r = Run({"/sbin/mkfs.ext4", "-q", "-F", "-m", "0", "-E",
                       "lazy_itable_init=1,lazy_journal_init=1", image});
    if (r.exit_code != 0) {
      m.why_ = "mkfs.ext4 failed: " + r.err;
      return m;
    }
    r = Run({"/bin/mount", "-o", "loop,noinit_itable", image, dir});
    if (r.exit_code != 0) m.why_ = "loop mounts are not available: " + r.err;
    else m.dir_ = dir;
    return m;
  }
  TestMount(TestMount&& o) noexcept : dir_(std::move(o.dir_)), why_(std::move(o.why_)) {
    o.dir_.clear();
  }
  ~TestMount() {
    if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
  }
  const std::string& why() const { return why_; }

 private:
  TestMount() = default;
  std::string dir_, why_;
};

}  // namespace testutil
