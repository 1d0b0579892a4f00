// vdexe's entry point.
#include "vdexe.h"

int main(int argc, char **argv) {
  return vdexeMain(argc, argv);
}
