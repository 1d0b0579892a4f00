// vtask's entry point.
#include "vtask.h"

int main(int argc, char **argv) {
  return vtaskMain(argc, argv);
}
