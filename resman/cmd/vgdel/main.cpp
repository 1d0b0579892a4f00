// vgdel's entry point.
#include "vgdel.h"

int main(int argc, char **argv) {
  return vgdelMain(argc, argv);
}
