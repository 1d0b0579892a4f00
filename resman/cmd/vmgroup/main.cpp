// vmgroup's entry point.
#include "vmgroup.h"

int main(int argc, char **argv) {
  return vmgroupMain(argc, argv);
}
