// vhinfo's entry point.
#include "vhinfo.h"

int main(int argc, char **argv) {
  return vhinfoMain(argc, argv);
}
