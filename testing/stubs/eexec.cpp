// Stand-in for the site's eexec hook; its behaviour is chosen by the variables in hookstub.h.
#include "hookstub.h"

int main(int argc, char **argv) {
  return hookstub::run("eexec", argc, argv);
}
