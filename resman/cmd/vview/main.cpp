// vview's entry point.
#include "vview.h"

int main(int argc, char **argv) {
  return vviewMain(argc, argv);
}
