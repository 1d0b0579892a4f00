// slurmwrap: runs a command given with Slurm's launch options on this cluster's job hosts.
#include "shell/shell.h"
#include "slurmwrap.h"

#include <iostream>

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = slurmwrap::Run(zel::shell::ProgramName(argc > 0 ? argv[0] : "slurmwrap"), args,
                              std::cout, std::cerr);
  std::cout.flush();
  return status;
}
