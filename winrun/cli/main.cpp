// winrun: Windows remote desktops and applications as jobs of the cluster.
#include "winrun.h"

int main(int argc, char **argv) {
  return zel::shell::Run(winrun::winrunApp(), argc, argv);
}
