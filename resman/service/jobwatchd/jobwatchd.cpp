// jobwatchd: the job information service of the master host.
#include "jobwatchd.h"

int main(int argc, char **argv) {
  return jobwatchdMain(argc, argv);
}
