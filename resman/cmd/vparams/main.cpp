// vparams's entry point.
#include "vparams.h"

int main(int argc, char **argv) {
  return vparamsMain(argc, argv);
}
