// vhosts' entry point.
#include "vhosts.h"

int main(int argc, char **argv) {
  return vhostsMain(argc, argv);
}
