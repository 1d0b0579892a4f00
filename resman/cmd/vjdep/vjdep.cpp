// vjdep: reads the dependencies of the job named by the last argument and prints them as
// a table, each with the status of the job it refers to.
#include "vjdep.h"

#include "cmd.h"
#include "cmd.jobid.h"

#include <cstdio>
#include <unistd.h>

namespace {

void usage() {
  fprintf(stderr, "Usage: vjdep [ -h ] [ -V ] jobId\n");
}

// The first matching test wins, so the order matters: 0x1 or 0x2 gives PEND whatever else is set,
// and 0x60, with both end bits, gives DONE. A status with none of these bits gives "BOH?".
const char *statusWord(int jstatus) {
  if (jstatus & (0x1 | 0x2)) return "PEND";
  if (jstatus & (0x4 | 0x8 | 0x10)) return "RUN";
  if (jstatus & 0x40) return "DONE";
  if (jstatus & 0x20) return "EXIT";
  return "BOH?";
}

} // namespace

int vjdepMain(int argc, char **argv) {
  // getopt keeps its state in globals; resetting them lets the command run more than once in a
  // process.
  opterr = 1;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "hV")) != -1) {
    if (c == 'V') {
      printVersion(argv[0]);
      return 0;
    }
    if (c == 'h') {
      usage();
      return 255;
    }
  }
  // This comes after the options, so -h and -V work without a configuration.
  if (saysNoConfiguration(argv[0])) return 255;
  if (vnInit(argv[0]) < 0) {
    vnSPerror("vnInit");
    return 255;
  }
  if (optind >= argc) {
    usage();
    return 255;
  }
  VN_LONG_INT jobId = 0;
  // Only the last argument is read: "vjdep 1 2" asks about job 2.
  if (getOneJobId(argv[argc - 1], &jobId, 0) != 0) {
    usage();
    return 255;
  }

  int num = 0;
  job_dep *deps = vnJobDep(jobId, &num);
  if (!deps) {
    // A null list without an error code means that the job has no dependencies; both cases end
    // with 255.
    if (vnserrno == VNSE_NO_ERROR)
      fprintf(stderr, "vjdep: No job dependencies for job %s.\n", vnJobId2Str(jobId));
    else
      fprintf(stderr, "vjdep: %s.\n", vnSSysMsg());
    return 255;
  }
  printf("Dependencies of job %s\n", vnJobId2Str(jobId));
  printf("%-10s  %-5s  %-10s   %-17s\n", "DEPENDENCY", "JOBID", "JOB_STATUS", "DEPENDENCY_STATUS");
  for (int i = 0; i < num; i++) {
    printf("%-10s  %-5s   ", termText(deps[i].dependency).c_str(), termText(deps[i].jobid).c_str());
    printf("%-10s   ", statusWord(deps[i].jstatus));
    printf("%-s", deps[i].depstatus == 1 ? "true" : "false");
    printf("\n");
  }
  // The count goes with the array, which must not be used after this.
  freeJobDep(num, deps);
  return 0;
}
