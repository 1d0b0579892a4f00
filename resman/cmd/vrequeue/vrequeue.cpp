// vrequeue: options, the jobs to requeue (named or queried), and one requeue request per
// job, each failure reported and the rest still tried.
#include "vrequeue.h"

#include "cmd.h"
#include "cmd.jobid.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Requeue options and statuses of the request.
constexpr int REQUEUE_DONE = 1, REQUEUE_EXIT = 2, REQUEUE_RUN = 4, REQUEUE_ALL = 7;
constexpr int BACK_TO_PENDING = 1, BACK_TO_PSUSP = 2;
// Query option bits: finished and unfinished jobs.
constexpr int Q_FINISHED_JOBS = 0x2, Q_UNFINISHED_JOBS = 0x10;

[[noreturn]] void usage(const char *cmd) {
  fprintf(stderr, "Usage");
  fprintf(stderr, ": %s [-deraH] [-h] [-V] [-u user_name | -u all]\n", cmd);
  fprintf(stderr, "                [-J name_spec] [jobId | \"jobId[idxList]\" ...]\n ");
  exit(255);
}

} // namespace

int vrequeueMain(int argc, char **argv) {
  const char *cmd = argv[0];
  jobrequeue request{};
  request.status = BACK_TO_PENDING;
  request.options = REQUEUE_RUN;
  int query = Q_UNFINISHED_JOBS;
  bool kindGiven = false;
  const char *user = nullptr;
  const char *jobName = nullptr;

  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "deraHVhu:J:")) != -1) {
    switch (c) {
    case 'd':
    case 'e':
    case 'r': {
      const int kind = c == 'd' ? REQUEUE_DONE : c == 'e' ? REQUEUE_EXIT : REQUEUE_RUN;
      const int bit = c == 'r' ? Q_UNFINISHED_JOBS : Q_FINISHED_JOBS;
      if (!kindGiven)
        request.options = kind;
      else
        request.options |= kind;
      if (!(query & bit)) query = kindGiven ? query | bit : bit;
      kindGiven = true;
      break;
    }
    case 'a':
      request.options = REQUEUE_ALL;
      query = Q_FINISHED_JOBS | Q_UNFINISHED_JOBS;
      break;
    case 'H':
      request.status = BACK_TO_PSUSP;
      break;
    case 'u':
      if (user) usage(cmd);
      user = optarg;
      break;
    case 'J':
      jobName = optarg;
      break;
    case 'V':
      printVersion(cmd);
      exit(0);
    default:
      usage(cmd);
    }
  }

  if (saysNoConfiguration(cmd)) return 255;
  if (vnInit(cmd) < 0) {
    vnSPerror("vnInit");
    return 255;
  }

  VN_LONG_INT *jobIds = nullptr;
  const int numJobs =
      getJobIds(argc, argv, jobName, user, nullptr, nullptr, &jobIds, query, nullptr, nullptr);
  int status = 0;
  for (int i = 0; i < numJobs; i++) {
    request.jobId = jobIds[i];
    // The library widens a combination of kinds in the request it is given.
    jobrequeue sent = request;
    if (vnRequeueJob(&sent) < 0) {
      char prefix[64];
      snprintf(prefix, sizeof prefix, "Job <%s> ", vnJobId2Str(jobIds[i]));
      vnSPerror(prefix);
      status = 255;
    } else {
      printf("Job <%s> is being requeued \n", vnJobId2Str(jobIds[i]));
    }
  }
  return status;
}
