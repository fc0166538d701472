#include "common/thread_stack.h"

#include <dlfcn.h>
#include <pthread.h>

namespace {
constexpr size_t kMinStack = 1024 * 1024;
}  // namespace

size_t COM_MinThreadStack() { return kMinStack; }

// Libraries that start threads of their own (the web server's workers ask
// for 100 KiB) would leave too little room: the program's thread-local
// blocks take nearly that much, so glibc refused every such thread, and
// the code they call needs room of its own. Stacks asked for below the
// floor get the floor; larger requests pass unchanged. Defined in the
// program, it is also what the shared libraries it loads call.
extern "C" int pthread_attr_setstacksize(pthread_attr_t* attr, size_t size) {
  using Fn = int (*)(pthread_attr_t*, size_t);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_attr_setstacksize"));
  if (!real) return 22;  // EINVAL
  return real(attr, size < kMinStack ? kMinStack : size);
}
