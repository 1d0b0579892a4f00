// jwevents: writes the demo's event history (vn.data): a day of a small cluster's jobs of
// two users, some finished, some running on the demo hosts, some pending, and an array.
// Usage: jwevents FILE USER OTHER_USER
#include "vnsched.h"
#include "vorn.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

// Shared by the text pointers of the records, which are plain char * and so cannot take a string
// literal; static storage keeps it alive after the builder functions return.
char empty[] = "";
// The event log's type numbers of the three kinds of line written here.
constexpr int EVENT_JOB_NEW = 1;
constexpr int EVENT_JOB_START = 2;
constexpr int EVENT_JOB_STATUS = 3;

// N is deduced from the array, so text is cut to N - 1 characters plus the terminator. Pointer
// fields do not match this template and are set separately.
template <size_t N> void put(char (&field)[N], const std::string &text) {
  snprintf(field, N, "%s", text.c_str());
}

// make_unique value-initialises the record, so the builders below set only the fields that should
// differ from zero.
std::unique_ptr<eventRec> record(int type, time_t when) {
  auto rec = std::make_unique<eventRec>();
  rec->type = type;
  put(rec->version, "10260");
  rec->eventTime = when;
  return rec;
}

std::unique_ptr<eventRec> submission(int id, const std::string &name, const std::string &user,
                                     const char *queue, time_t when) {
  auto rec = record(EVENT_JOB_NEW, when);
  jobNewLog &l = rec->eventLog.jobNewLog;
  l.jobId = id;
  put(l.userName, user);
  l.options = 0x1;
  l.numProcessors = 1;
  l.maxNumProcessors = 1;
  l.submitTime = when;
  for (int &lim : l.rLimits) lim = -1;
  // Octal: clears the write permission of group and others.
  l.umask = 022;
  put(l.queue, queue);
  put(l.fromHost, "hostd");
  put(l.cwd, "/home/" + user);
  put(l.subHomeDir, "/home/" + user);
  put(l.jobName, name);
  put(l.command, "./run.sh");
  // Replaces the null these pointers start with by a valid empty text.
  for (char **t : {&l.resReq, &l.mailUser, &l.projectName, &l.userGroup, &l.job_group,
                   &l.job_description, &l.app, &l.dependCond, &l.preExecCmd, &l.loginShell,
                   &l.schedHostType, &l.elNotifyCmd, &l.rerunExit, &l.postExecCmd})
    *t = empty;
  return rec;
}

// The record points at the static hosts array, which the next call overwrites, so write each
// record before building another. idx is 0 for a plain job and the element number for an array.
std::unique_ptr<eventRec> start(int id, int idx, const char *host, time_t when) {
  auto rec = record(EVENT_JOB_START, when);
  jobStartLog &l = rec->eventLog.jobStartLog;
  static char *hosts[1];
  hosts[0] = const_cast<char *>(host);
  l.jobId = id;
  l.idx = idx;
  l.jStatus = 0x4;
  l.numExHosts = 1;
  l.execHosts = hosts;
  l.queuePreCmd = l.queuePostCmd = l.userGroup = l.assignedRes = l.mappedUser = empty;
  return rec;
}

std::unique_ptr<eventRec> finish(int id, int idx, int status, time_t when) {
  auto rec = record(EVENT_JOB_STATUS, when);
  jobStatusLog &l = rec->eventLog.jobStatusLog;
  l.jobId = id;
  l.idx = idx;
  l.jStatus = status;
  l.endTime = when;
  // Status 0x20 stores 256; any other, such as 0x40, stores 0.
  l.exitStatus = status == 0x20 ? 256 : 0;
  return rec;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s FILE USER OTHER_USER\n", argv[0]);
    return 255;
  }
  FILE *fp = fopen(argv[1], "w");
  if (!fp) {
    perror(argv[1]);
    return 255;
  }
  fputs("#0\n", fp);
  const std::string me = argv[2], other = argv[3];
  // One hour back: the latest event, at t + 1500, still lies 35 minutes in the past.
  const time_t t = time(nullptr) - 3600;
  bool ok = true;
  // After the first failed write, ok stays false and the && skips all later writes; the exit code
  // is then 255.
  auto write = [&](const std::unique_ptr<eventRec> &r) {
    ok = ok && vnPutEventRec(fp, r.get()) == 0;
  };
  write(submission(101, "assemble", me, "normal", t));
  write(start(101, 0, "hosta", t + 60));
  write(finish(101, 0, 0x40, t + 900));
  write(submission(102, "align", me, "normal", t + 120));
  write(start(102, 0, "hostb", t + 180));
  write(submission(103, "render", other, "short", t + 300));
  write(start(103, 0, "hostc", t + 320));
  write(finish(103, 0, 0x20, t + 400));
  write(submission(104, "report", other, "normal", t + 600));
  // One submission covers the whole array. Element 1 starts and finishes, 2 only starts, and 3 and
  // 4 get no further event, so they stay pending.
  write(submission(105, "sweep[1-4]", me, "normal", t + 700));
  write(start(105, 1, "hosta", t + 720));
  write(start(105, 2, "hostb", t + 720));
  write(finish(105, 1, 0x40, t + 1500));
  fclose(fp);
  return ok ? 0 : 255;
}
