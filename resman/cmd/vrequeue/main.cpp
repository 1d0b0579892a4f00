// vrequeue's entry point.
#include "vrequeue.h"

int main(int argc, char **argv) {
  return vrequeueMain(argc, argv);
}
