// The process information service vnps.
#include "vnps.h"

int main(int argc, char **argv) {
  return vnpsMain(argc, argv);
}
