// board-prepare ROOT: prepares ROOT as the stand-in board's file system.
#include <cstdio>

#include "sim/board_prepare.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  if (SIM_PrepareRoot(argv[1]) != 0) {
    fprintf(stderr, "board-prepare: could not prepare %s\n", argv[1]);
    return 1;
  }
  printf("prepared %s\n", argv[1]);
  return 0;
}
