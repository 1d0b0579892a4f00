// remrun's entry point.
#include "remrun.h"

int main(int argc, char **argv) {
  return remrunMain(argc, argv);
}
