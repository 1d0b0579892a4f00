// vntool: application templates turned into submission commands, a submission wrapper and the
// LDAP connection file.
#include "commands.h"

int main(int argc, char **argv) {
  return zel::shell::Run(vntool::vntoolApp(), argc, argv);
}
