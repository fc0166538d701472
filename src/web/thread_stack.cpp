// civetweb gives its threads 100 KiB stacks, set through
// pthread_attr_setstacksize. The program's thread-local blocks alone take
// nearly that much, so glibc refused every worker, and handlers need room
// of their own. Stacks asked for below kMinStack get kMinStack; larger
// requests pass unchanged.
#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>

namespace {
constexpr size_t kMinStack = 1024 * 1024;
}

extern "C" int pthread_attr_setstacksize(pthread_attr_t* attr, size_t size) {
  using Fn = int (*)(pthread_attr_t*, size_t);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_attr_setstacksize"));
  if (!real) return 22;  // EINVAL
  return real(attr, size < kMinStack ? kMinStack : size);
}
