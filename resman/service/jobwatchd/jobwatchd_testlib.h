// jobwatchd_testlib.h: helpers of the job information service's tests and benchmark:
// event records of the followed types built in memory, written with the library's writer.
#pragma once

#include "jobwatchd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace jwtest {

// Feeds made-up job events to the code under test and measures what comes back. Each builder
// starts from the zeroed record() and fills the fields of its own event type; the result either
// goes straight to the job table through apply(), or into a file through EventWriter. On the reply
// side, countReply() walks a descriptor message by message without decoding the jobs. The job
// table is process-wide, so a TableReset in scope keeps one test's jobs out of the next. Records
// hold many texts as bare pointers, which must outlive them.
inline char *S(const char *s) {
  return const_cast<char *>(s);
}

// A zeroed event record of one type, on the heap (the union is large).
inline std::unique_ptr<eventRec> record(int type, time_t when) {
  // make_unique value-initializes the record, so a field that a builder doesn't set stays 0 or
  // null.
  auto rec = std::make_unique<eventRec>();
  rec->type = type;
  snprintf(rec->version, sizeof rec->version, "%s", "10260");
  rec->eventTime = when;
  return rec;
}

// N is deduced from the array, so the text is cut to N - 1 characters and always terminated. A
// pointer field doesn't compile here; those are set through S() and copy nothing.
template <size_t N> void put(char (&field)[N], const std::string &text) {
  snprintf(field, N, "%s", text.c_str());
}

// A submission as the scheduler logs it; the texts point at static storage.
inline std::unique_ptr<eventRec> newJobRec(int jobId, const std::string &name, time_t when,
                                           const char *user = "alice") {
  auto rec = record(EVENT_JOB_NEW, when);
  jobNewLog &l = rec->eventLog.jobNewLog;
  l.jobId = jobId;
  l.userId = 1001;
  put(l.userName, user);
  l.options = 0x2;
  l.numProcessors = 2;
  l.maxNumProcessors = 4;
  l.submitTime = when;
  l.beginTime = 0;
  l.termTime = 0;
  // Every limit starts at -1 and only slot 7 then gets a value, so exactly one limit of the
  // submission differs from the rest.
  for (int &lim : l.rLimits) lim = -1;
  l.rLimits[7] = 3600;
  put(l.hostSpec, "hostA");
  l.umask = 022;
  put(l.queue, "normal");
  l.resReq = S("select[mem>100]");
  put(l.fromHost, "hostA");
  put(l.cwd, "/home/alice");
  put(l.outFile, "out.%J");
  put(l.subHomeDir, "/home/alice");
  put(l.jobName, name);
  put(l.command, "sleep 60");
  l.mailUser = S("alice@example");
  l.projectName = S("proj");
  l.userGroup = S("ugA");
  l.job_group = S("/g1");
  l.job_description = S("a job");
  // These pointers would otherwise stay null from the zeroed record; they get empty texts instead.
  l.app = S("");
  l.dependCond = S("");
  l.preExecCmd = S("");
  l.loginShell = S("");
  l.schedHostType = S("");
  l.elNotifyCmd = S("");
  l.rerunExit = S("");
  l.postExecCmd = S("");
  l.userPriority = 5;
  return rec;
}

inline std::unique_ptr<eventRec> startRec(int jobId, int idx, time_t when,
                                          const char *host = "hostB") {
  auto rec = record(EVENT_JOB_START, when);
  jobStartLog &l = rec->eventLog.jobStartLog;
  l.jobId = jobId;
  l.idx = idx;
  l.jStatus = JOB_STAT_RUN;
  l.jobPid = 4242;
  l.jobPGid = 4242;
  // One array serves every call, and each record's execHosts points at it. Write or apply a start
  // record before building another with a different host, since the later call changes the hosts
  // seen through the earlier record.
  static char *hosts[2];
  hosts[0] = S(host);
  hosts[1] = S(host);
  l.numExHosts = 2;
  l.execHosts = hosts;
  l.queuePreCmd = S("");
  l.queuePostCmd = S("");
  l.userGroup = S("");
  l.assignedRes = S("");
  l.mappedUser = S("");
  return rec;
}

inline std::unique_ptr<eventRec> statusRec(int jobId, int idx, int status, time_t when,
                                           time_t endTime = 0) {
  auto rec = record(EVENT_JOB_STATUS, when);
  jobStatusLog &l = rec->eventLog.jobStatusLog;
  l.jobId = jobId;
  l.idx = idx;
  l.jStatus = status;
  l.reason = 0;
  l.endTime = endTime;
  // Only JOB_STAT_EXIT gives a nonzero exit status; the usage figures below are the same for every
  // status.
  l.exitStatus = status == JOB_STAT_EXIT ? 256 : 0;
  l.maxMem = 2048;
  l.avgMem = 1024;
  l.vnRusage.ru_utime = 12.7;
  l.vnRusage.ru_stime = 3.2;
  l.maxNthreads = 8;
  l.maxIo = 77;
  l.maxGmem = 5;
  l.max_ngpus = 1;
  l.gpu_reserved = 2;
  return rec;
}

inline std::unique_ptr<eventRec> switchRec(int jobId, int idx, const char *queue, time_t when) {
  auto rec = record(EVENT_JOB_SWITCH, when);
  jobSwitchLog &l = rec->eventLog.jobSwitchLog;
  l.jobId = jobId;
  l.idx = idx;
  put(l.queue, queue);
  put(l.userName, "bob");
  return rec;
}

inline std::unique_ptr<eventRec> executeRec(int jobId, int idx, time_t when) {
  auto rec = record(EVENT_JOB_EXECUTE, when);
  jobExecuteLog &l = rec->eventLog.jobExecuteLog;
  l.jobId = jobId;
  l.idx = idx;
  l.execHome = S("/home/exec");
  l.execCwd = S("/scratch");
  l.execUsername = S("alice");
  l.jobPid = 5151;
  l.jobPGid = 5151;
  return rec;
}

inline std::unique_ptr<eventRec> msgRec(int jobId, int idx, const char *text, time_t when) {
  auto rec = record(EVENT_JOB_MSG, when);
  jobMsgLog &l = rec->eventLog.jobMsgLog;
  l.jobId = jobId;
  l.idx = idx;
  // Keeps the caller's pointer, so the text must live until the record has been written or
  // applied.
  l.msg = S(text);
  return rec;
}

inline std::unique_ptr<eventRec> requeueRec(int jobId, int idx, time_t when) {
  auto rec = record(EVENT_JOB_REQUEUE, when);
  rec->eventLog.jobRequeueLog.jobId = jobId;
  rec->eventLog.jobRequeueLog.idx = idx;
  return rec;
}

inline std::unique_ptr<eventRec> acceptRec(int jobId, int idx, time_t when) {
  auto rec = record(EVENT_JOB_START_ACCEPT, when);
  jobStartAcceptLog &l = rec->eventLog.jobStartAcceptLog;
  l.jobId = jobId;
  l.idx = idx;
  // The process and its group differ here, unlike in the start and execute records, so a mix-up of
  // the two shows.
  l.jobPid = 6161;
  l.jobPGid = 6160;
  return rec;
}

// A modification with no bit set and every limit left as it is.
inline std::unique_ptr<eventRec> modRec(const char *jobIdStr, time_t when) {
  auto rec = record(EVENT_JOB_MODIFY2, when);
  jobModLog &l = rec->eventLog.jobModLog;
  l.jobIdStr = S(jobIdStr);
  for (int &lim : l.rLimits) lim = -1;
  l.numProcessors = 2147483646;
  l.maxNumProcessors = 2147483646;
  // Walks the addresses of the text pointers to make each one an empty string. A text pointer that
  // is not listed stays null.
  for (char **t :
       {&l.userName,    &l.jobName,       &l.queue,           &l.resReq,    &l.hostSpec,
        &l.dependCond,  &l.subHomeDir,    &l.inFile,          &l.outFile,   &l.errFile,
        &l.command,     &l.inFileSpool,   &l.commandSpool,    &l.chkpntDir, &l.jobFile,
        &l.fromHost,    &l.cwd,           &l.preExecCmd,      &l.mailUser,  &l.projectName,
        &l.loginShell,  &l.schedHostType, &l.job_description, &l.app,       &l.userGroup,
        &l.elNotifyCmd, &l.rerunExit,     &l.postExecCmd})
    *t = S("");
  return rec;
}

inline std::unique_ptr<eventRec> streamEndRec(time_t when) {
  return record(EVENT_STREAM_END, when);
}

// Appends records to a file through the library's writer.
class EventWriter {
public:
  // The default mode adds to what the file already holds. A failed open doesn't throw: ok() is
  // then false, put() returns false, and raw() and flush() do nothing.
  explicit EventWriter(const std::string &path, const char *mode = "a")
      : fp_(fopen(path.c_str(), mode)) {}
  ~EventWriter() {
    if (fp_) fclose(fp_);
  }
  // The destructor closes fp_, so a copy would close the same stream twice.
  EventWriter(const EventWriter &) = delete;
  EventWriter &operator=(const EventWriter &) = delete;
  bool ok() const { return fp_ != nullptr; }
  bool put(const std::unique_ptr<eventRec> &rec) {
    return fp_ && vnPutEventRec(fp_, rec.get()) == 0;
  }
  // Writes the text exactly as given, with no newline added, so a test can also leave an
  // unfinished line.
  void raw(const std::string &text) {
    if (fp_) fputs(text.c_str(), fp_);
  }
  // Needed when the file is read while the writer is still open, as stdio may still hold the last
  // text in its buffer.
  void flush() {
    if (fp_) fflush(fp_);
  }

private:
  FILE *fp_;
};

// Counts the job messages of a reply by their headers alone, and checks that each
// message's remaining count goes down to 0.
struct Counted {
  int head = -1;
  int jobs = 0;
  // Also true when no job message came, so check jobs along with it.
  bool countdown = true;
};
inline Counted countReply(int fd) {
  Counted c;
  // One read may return only part of a message, so this loops until len bytes are in; end of file
  // or an error other than EINTR gives false.
  auto readAll = [fd](char *buf, size_t len) {
    while (len > 0) {
      const ssize_t n = read(fd, buf, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf += n;
      len -= size_t(n);
    }
    return true;
  };
  std::vector<char> body;
  int announced = -1;
  // The total is unknown until message 0 is read, hence the -1. With 3 announced, k runs from 0 to
  // 3: the head, then three jobs. A stream that ends early leaves jobs below the announced number.
  for (int k = 0; announced < 0 || k <= announced; k++) {
    unsigned char h[16];
    if (!readAll(reinterpret_cast<char *>(h), sizeof h)) break;
    const uint32_t len = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
    const int reserved = int(h[10]) << 8 | h[11];
    body.resize(len);
    // The body is read even for jobs, whose content is ignored, because the next header starts
    // right after it.
    if (!readAll(body.data(), len)) break;
    if (k == 0) {
      c.head = int16_t(uint16_t(h[2]) << 8 | h[3]);
      uint32_t n;
      memcpy(&n, body.data(), 4);
      announced = int(ntohl(n));
      if (announced == 0) break;
      continue;
    }
    c.jobs++;
    // The header field has 16 bits, so the expected count wraps. With 70000 announced, the first
    // job must carry 69999 % 65536 = 4463, and the last one 0.
    if (reserved != (announced - k) % 65536) c.countdown = false;
  }
  return c;
}

// The 64-bit id of a job, or of an element of an array job.
inline VN_LONG_INT id(int job, int index = 0) {
  VN_LONG_INT v = 0;
  jobId32To64(&v, job, index);
  return v;
}

inline int apply(const std::unique_ptr<eventRec> &rec) {
  return applyEvent_(rec.get());
}

// Empties the job table between tests.
struct TableReset {
  // Clearing at both ends drops jobs left by earlier code and also cleans up when a test returns
  // early.
  TableReset() { destroyJobTable_(); }
  ~TableReset() { destroyJobTable_(); }
};

} // namespace jwtest
