// board-prepare ROOT [--web-port N]: prepares ROOT as the stand-in board's
// file system; with --web-port, stores N (0: a free one) as the unit's web
// port.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/board_prepare.h"

int main(int argc, char** argv) {
  const bool port = argc == 4 && strcmp(argv[2], "--web-port") == 0;
  if (argc != 2 && !port) {
    fprintf(stderr, "usage: %s ROOT [--web-port N]\n", argv[0]);
    return 2;
  }
  if (SIM_PrepareRoot(argv[1]) != 0) {
    fprintf(stderr, "board-prepare: could not prepare %s\n", argv[1]);
    return 1;
  }
  printf("prepared %s\n", argv[1]);
  if (port) {
    const int p = SIM_StoreWebPort(argv[1], atoi(argv[3]));
    if (p < 0) {
      fprintf(stderr, "board-prepare: could not store the web port\n");
      return 1;
    }
    printf("web port %d\n", p);
  }
  return 0;
}
