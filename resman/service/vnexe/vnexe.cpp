// vnexe: the remote execution server of an execution host.
#include "vnexe.h"

int main(int argc, char **argv) {
  return vnexeMain(argc, argv);
}
