// hostmetrics' entry point; the program provides the monitor library's settings.
#include "hostmetrics.h"
#include "monitor.program.h"

int main(int argc, char **argv) {
  return hostmetricsMain(argc, argv);
}
