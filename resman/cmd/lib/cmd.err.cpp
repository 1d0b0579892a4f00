// cmd.err.cpp: the job-not-found family of messages, chosen by the batch error of the query
// and by what it selected.
#include "cmd.err.h"

#include "vorn.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Bits of the options word. When several selection bits are set, the order of the tests in
// notFoundMessage decides which kind of job is named; Q_ARRAY is combined with them, as in 0x1001.
constexpr int Q_ALL = 0x1;
constexpr int Q_FINISHED = 0x2;
constexpr int Q_PENDING = 0x4;
constexpr int Q_SUSPENDED = 0x8;
constexpr int Q_UNFINISHED = 0x10;
constexpr int Q_DEFAULT = 0x20;
constexpr int Q_RUNNING = 0x40;
constexpr int Q_ARRAY = 0x1000;

// Treats null and empty alike; the pointer is tested before it is read.
bool given(const char *s) {
  return s && *s;
}

// " in queue <q> and in cluster <c>" and its variants; empty without a queue or host.
std::string whereSuffix(const char *queue, const char *host) {
  // The last bracket stays open until the end, so that a host can follow a queue: "night" and
  // "errcluster" give " in queue <night> and in cluster <errcluster>".
  std::string s;
  if (given(queue)) s = std::string(" in queue <") + queue;
  if (given(host)) {
    const bool cluster = vnClusterNameCmp(host) == 1;
    if (s.empty())
      s = cluster ? " in cluster <" : " on host/group <";
    else
      s += cluster ? "> and in cluster <" : "> and on host/group <";
    s += host;
  }
  if (!s.empty()) s += ">";
  return s;
}

// The most specific selection wins: the job id, then the job name, then the selection bits.
std::string notFoundMessage(VN_LONG_INT jobId, const char *jobName, int options,
                            const std::string &where) {
  const bool array = options & Q_ARRAY;
  if (jobId != 0) {
    const std::string id = vnJobId2Str(jobId);
    if (!array) return "Job <" + id + "> is not found" + where;
    // The upper 32 bits hold the array index, so (7 << 32) | 9 is element 9[7] and not a whole
    // array. -1 is excluded first because its upper half is not zero either.
    if (jobId != -1 && (jobId >> 32) != 0) return "Job <" + id + "> is not a job array";
    return "Job array <" + id + "> is not found" + where;
  }
  if (jobName && strcmp(jobName, "/") == 0 && array) return "Job array is not found" + where;
  if (given(jobName)) {
    const std::string name = jobName;
    if (!array) return "Job <" + name + "> is not found" + where;
    // A bracket in the name marks an element such as "sim[1]", the counterpart of the index test
    // above.
    if (name.find('[') != std::string::npos) return "Job <" + name + "> is not a job array";
    return "Job array <" + name + "> is not found" + where;
  }
  if (options & Q_ALL) return "No job found" + where;
  if (options & (Q_UNFINISHED | Q_DEFAULT)) return "No unfinished job found" + where;
  if (options & Q_FINISHED) return "No DONE/EXIT job found" + where;
  if (options & Q_PENDING) return "No pending job found" + where;
  if (options & Q_SUSPENDED) return "No suspended job found" + where;
  if (options & Q_RUNNING) return "No running job found" + where;
  // None of the known bits is set; this text stands without the queue or host.
  return "No job found";
}

} // namespace

// A refused user, queue or host is put before the error text only when the caller gave that name.
// Other errors are told alone, and only VNSE_NO_JOB leads to a composed message.
void jobInfoErr(VN_LONG_INT jobId, const char *jobName, const char *user, const char *queue,
                const char *host, int options) {
  // Copied before the library calls below, so that every test sees the error the query left.
  const int err = vnserrno;
  if (given(user) && err == VNSE_BAD_USER) return vnSPerror(user);
  if (given(queue) && err == VNSE_BAD_QUEUE) return vnSPerror(queue);
  if (given(host) && err == VNSE_BAD_HOST) return vnSPerror(host);
  if (err != VNSE_NO_JOB) return vnSPerror(nullptr);
  const std::string message = notFoundMessage(jobId, jobName, options, whereSuffix(queue, host));
  fprintf(stderr, "%s\n", message.c_str());
}
