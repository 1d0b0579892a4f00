// vapps's entry point.
#include "vapps.h"

int main(int argc, char **argv) {
  return vappsMain(argc, argv);
}
