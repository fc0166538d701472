// Test helper: prints its arguments and its open descriptors, one per line,
// so runner tests can see exactly what a child was given. With "--hang" as
// its first argument it then waits until it is signalled.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

int main(int argc, char** argv) {
  printf("argc=%d\n", argc);
  for (int i = 1; i < argc; ++i) printf("argv[%d]=%s\n", i, argv[i]);
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd != own) fds.insert(fd);
    }
    closedir(d);
  }
  printf("fds=");
  const char* sep = "";
  for (int fd : fds) {
    printf("%s%d", sep, fd);
    sep = ",";
  }
  printf("\n");
  fflush(stdout);
  if (argc > 1 && strcmp(argv[1], "--hang") == 0)
    for (;;) pause();
  return 0;
}
