// vjdep's entry point.
#include "vjdep.h"

int main(int argc, char **argv) {
  return vjdepMain(argc, argv);
}
