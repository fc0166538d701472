#include "sim/kmsg_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "hal/root_path.h"
#include "sim/board.h"

namespace {

std::mutex g_mu;
std::string g_root;  // the root whose FIFO g_fd holds
int g_fd = -1;

// Opened read-write: it never waits for a reader, and the FIFO always has a
// writer while this board runs.
void keep_open_locked() {
  const std::string& root = ROOT_Dir();
  if (g_fd >= 0 && g_root == root) return;
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  g_root = root;
  if (root.empty()) return;
  std::string path = root + "/proc/kmsg";
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  g_fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

int cmd_kmsg(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  if (a.size() < 2) {
    reply->push_back("ERR usage: kmsg <line>");
    return -1;
  }
  std::string line;
  for (size_t i = 1; i < a.size(); ++i) line += (i > 1 ? " " : "") + a[i];
  if (SIM_KmsgWrite(line) != 0) {
    reply->push_back("ERR no kernel-message source");
    return -1;
  }
  return 0;
}

}  // namespace

int SIM_KmsgMakeFifo(const std::string& root) {
  std::string path = root + "/proc/kmsg";
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return S_ISFIFO(st.st_mode) ? 0 : -1;
  return mkfifo(path.c_str(), 0600) == 0 ? 0 : -1;
}

void SIM_KmsgKeepOpen() {
  static std::once_flag once;
  std::call_once(once, [] { SIM_RegisterCommand("kmsg", "<line>: one kernel message line", cmd_kmsg); });
  std::lock_guard<std::mutex> lk(g_mu);
  keep_open_locked();
}

int SIM_KmsgWrite(const std::string& text) {
  std::string line = text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lk(g_mu);
  keep_open_locked();
  if (g_fd < 0) return -1;
  // One write below PIPE_BUF lands whole, never mixed with another line.
  if (line.size() > 4096) line.resize(4096);
  return write(g_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : -1;
}
