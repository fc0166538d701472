#include "hal/hal_iface.h"

#include <fnmatch.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Iface {
  std::string pattern;
  HalIfHandler handler;
  void* dev;
};

std::mutex g_mu;
std::vector<Iface>& ifaces() {
  // Allocated once and never freed, so the list stays usable while other static objects are being
  // destroyed at exit.
  static auto* v = new std::vector<Iface>;
  return *v;
}

}  // namespace

int HAL_RegisterIface(const char* pattern, HalIfHandler handler, void* dev) {
  if (!pattern || !handler) return -1;
  std::lock_guard<std::mutex> lk(g_mu);
  for (Iface& i : ifaces())
    if (i.pattern == pattern) {
      // Replacing in place keeps the entry's position, which matters because the earliest match
      // wins when patterns overlap.
      i.handler = handler;
      i.dev = dev;
      return 0;
    }
  ifaces().push_back({pattern, handler, dev});
  return 0;
}

void HAL_UnregisterIface(const char* pattern) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto& v = ifaces();
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->pattern == pattern) {
      v.erase(it);
      return;
    }
}

std::vector<std::string> HAL_StandInIfaceNames() {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> lk(g_mu);
  for (const Iface& i : ifaces())
    if (i.pattern.find_first_of("*?[\\") == std::string::npos) names.push_back(i.pattern);
  return names;
}

int hal_ifreq(int fd, unsigned long request, struct ifreq* ifr) {
  if (!ifr) {
    errno = EFAULT;
    return -1;
  }
  // A name may fill all IFNAMSIZ bytes without a terminator; the extra zero byte ends it for
  // fnmatch.
  char name[IFNAMSIZ + 1] = {};
  memcpy(name, ifr->ifr_name, IFNAMSIZ);
  HalIfHandler handler = nullptr;
  void* dev = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    for (const Iface& i : ifaces())
      if (fnmatch(i.pattern.c_str(), name, 0) == 0) {
        handler = i.handler;
        dev = i.dev;
        break;
      }
  }
  if (!handler) return ioctl(fd, request, ifr);
  // Runs after the lock is released, so a handler may itself register or unregister interfaces
  // without deadlock. The device must therefore outlive calls already under way.
  const int r = handler(dev, request, ifr);
  if (r < 0) {
    errno = -r;
    return -1;
  }
  return r;
}
