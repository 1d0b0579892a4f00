// vhinfo's entry point.
#include "vhinfo.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
  // The long views of a large cluster run to megabytes: when they go to a file or a pipe
  // they leave in large writes rather than one per 4 KB. A terminal keeps its line
  // buffering, so that what is printed shows at once.
  static char buffer[1 << 16];
  if (!isatty(STDOUT_FILENO)) setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  return vhinfoMain(argc, argv);
}
