// schedevent: the scheduler's side of the event stream for the whole-system demo and its
// tests. The scheduler stand-in accepts submissions but writes no event lines, so this
// appends the line the scheduler writes when a job is accepted, started or ends.
// Usage: schedevent FILE new ID USER QUEUE NAME COMMAND
//        schedevent FILE start ID HOST
//        schedevent FILE status ID DONE|EXIT
#include "vnsched.h"
#include "vorn.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

char empty[] = "";
// The event log's type numbers of the lines written here.
constexpr int EVENT_JOB_NEW = 1;
constexpr int EVENT_JOB_START = 2;
constexpr int EVENT_JOB_STATUS = 3;
constexpr int STATUS_RUN = 0x4;
constexpr int STATUS_EXIT = 0x20;
constexpr int STATUS_DONE = 0x40;

template <size_t N> void put(char (&field)[N], const std::string &text) {
  snprintf(field, N, "%s", text.c_str());
}

std::unique_ptr<eventRec> record(int type) {
  auto rec = std::make_unique<eventRec>();
  rec->type = type;
  put(rec->version, "10260");
  rec->eventTime = time(nullptr);
  return rec;
}

std::string thisHost() {
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name;
}

std::unique_ptr<eventRec> submission(int id, const char *user, const char *queue, const char *name,
                                     const char *command) {
  auto rec = record(EVENT_JOB_NEW);
  jobNewLog &l = rec->eventLog.jobNewLog;
  l.jobId = id;
  put(l.userName, user);
  l.options = 0x1 | 0x2;
  l.numProcessors = l.maxNumProcessors = 1;
  l.submitTime = rec->eventTime;
  for (int &lim : l.rLimits) lim = -1;
  l.umask = 022;
  put(l.queue, queue);
  put(l.fromHost, thisHost());
  char cwd[1024] = "/";
  if (!getcwd(cwd, sizeof cwd)) strcpy(cwd, "/");
  put(l.cwd, cwd);
  put(l.subHomeDir, getenv("HOME") ? getenv("HOME") : "/");
  put(l.jobName, name);
  put(l.command, command);
  for (char **t : {&l.resReq, &l.mailUser, &l.projectName, &l.userGroup, &l.job_group,
                   &l.job_description, &l.app, &l.dependCond, &l.preExecCmd, &l.loginShell,
                   &l.schedHostType, &l.elNotifyCmd, &l.rerunExit, &l.postExecCmd})
    *t = empty;
  return rec;
}

std::unique_ptr<eventRec> start(int id, char *host) {
  auto rec = record(EVENT_JOB_START);
  jobStartLog &l = rec->eventLog.jobStartLog;
  static char *hosts[1];
  hosts[0] = host;
  l.jobId = id;
  l.jStatus = STATUS_RUN;
  l.numExHosts = 1;
  l.execHosts = hosts;
  l.queuePreCmd = l.queuePostCmd = l.userGroup = l.assignedRes = l.mappedUser = empty;
  return rec;
}

std::unique_ptr<eventRec> finish(int id, int status) {
  auto rec = record(EVENT_JOB_STATUS);
  jobStatusLog &l = rec->eventLog.jobStatusLog;
  l.jobId = id;
  l.jStatus = status;
  l.endTime = rec->eventTime;
  l.exitStatus = status == STATUS_EXIT ? 256 : 0;
  return rec;
}

int usage() {
  fprintf(stderr, "usage: schedevent FILE new ID USER QUEUE NAME COMMAND\n"
                  "       schedevent FILE start ID HOST\n"
                  "       schedevent FILE status ID DONE|EXIT\n");
  return 255;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 5) return usage();
  const std::string kind = argv[2];
  char *end = nullptr;
  const long id = strtol(argv[3], &end, 10);
  if (*end || id < 1 || id > 0x7fffffff) return usage();
  std::unique_ptr<eventRec> rec;
  if (kind == "new" && argc == 8)
    rec = submission(int(id), argv[4], argv[5], argv[6], argv[7]);
  else if (kind == "start" && argc == 5)
    rec = start(int(id), argv[4]);
  else if (kind == "status" && argc == 5 && !strcmp(argv[4], "DONE"))
    rec = finish(int(id), STATUS_DONE);
  else if (kind == "status" && argc == 5 && !strcmp(argv[4], "EXIT"))
    rec = finish(int(id), STATUS_EXIT);
  else
    return usage();
  FILE *fp = fopen(argv[1], "a");
  if (!fp) {
    perror(argv[1]);
    return 255;
  }
  const bool ok = vnPutEventRec(fp, rec.get()) == 0;
  return fclose(fp) == 0 && ok ? 0 : 255;
}
