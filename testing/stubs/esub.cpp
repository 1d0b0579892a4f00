// Stand-in for the site's esub hook; its behaviour is chosen by the variables in hookstub.h.
#include "hookstub.h"

int main(int argc, char **argv) {
  return hookstub::run("esub", argc, argv);
}
