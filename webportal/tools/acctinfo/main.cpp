// acctinfo's entry point.
#include "acctinfo.h"

int main(int argc, char **argv) {
  return acctinfoMain(argc, argv);
}
