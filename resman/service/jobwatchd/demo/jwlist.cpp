// jwlist: the job list of the job information service, as the demo shows it: one line
// per job of every user, asked with the library's multi-job query.
#include "vnsched.h"
#include "vorn.h"

#include <cstdio>
#include <ctime>

namespace {

const char *statusText(int status) {
  if (status & 0x40) return "DONE";
  if (status & 0x20) return "EXIT";
  if (status & 0x10) return "USUSP";
  if (status & 0x08) return "SSUSP";
  if (status & 0x04) return "RUN";
  if (status & 0x02) return "PSUSP";
  if (status & 0x01) return "PEND";
  return "UNKWN";
}

} // namespace

int main() {
  if (vnInit("jwlist") < 0) {
    vnSPerror("jwlist: vnInit");
    return 255;
  }
  jobInfos *head = vnJobInfos(0, nullptr, nullptr, "all", nullptr, nullptr, nullptr, 0x1);
  if (!head) {
    vnSPerror("jwlist");
    return 255;
  }
  printf("%-10s %-8s %-6s %-8s %-16s %s\n", "JOBID", "USER", "STAT", "QUEUE", "JOB_NAME",
         "SUBMIT_TIME");
  for (int k = 0; k < head->numjobs; k++) {
    const jobInfoEnt *j = vnNextJob(nullptr);
    if (!j) {
      vnSPerror("jwlist");
      return 255;
    }
    char when[32] = "-";
    const time_t t = j->submitTime;
    struct tm tm;
    if (t > 0 && localtime_r(&t, &tm)) strftime(when, sizeof when, "%b %e %H:%M", &tm);
    printf("%-10s %-8s %-6s %-8s %-16s %s\n", vnJobId2Str(j->jobId), j->user ? j->user : "-",
           statusText(j->status), j->submit.queue ? j->submit.queue : "-",
           j->jName ? j->jName : "-", when);
  }
  return 0;
}
