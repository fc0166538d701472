// board-console [-r ROOT] COMMAND [ARGS...]: sends one request to the
// stand-in board's control socket and prints the reply. Exit status 0 on
// success, 1 when the board answered with an error, 2 when it cannot be reached.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/console_client.h"

int main(int argc, char** argv) {
  const char* root = getenv("DVR_ROOT");
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "-r") == 0) {
    root = argv[i + 1];
    i += 2;
  }
  if (!root || !*root || i >= argc) {
    fprintf(stderr, "usage: %s [-r ROOT] COMMAND [ARGS...]   (or set DVR_ROOT)\n", argv[0]);
    return 2;
  }
  std::string line;
  for (; i < argc; ++i) {
    if (!line.empty()) line += ' ';
    line += argv[i];
  }
  std::string out, err;
  const int status = SIM_ConsoleRequest(root, line, &out, &err);
  fputs(out.c_str(), stdout);
  fputs(err.c_str(), stderr);
  return status;
}
