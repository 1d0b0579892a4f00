// jobwatchd.query.cpp: the job query service: a multi-job query answered from the job
// table, for the user the connection proved: selection, filters, array element counts,
// the sort, and the reply stream of a head and one message per job.
#include "jobwatchd.h"
#include "libs.xdr.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <sys/socket.h>
#include <unordered_set>

namespace {

// Answers a job query from the job table in one pass: the request is decoded, matching records are
// selected, a head message announces their number, and one message per job follows before the
// sending side is shut down. do_jobInfoReq joins the two halves, decodeJobInfoReq_ and
// answerJobInfoReq_. The selection holds pointers to the table's records, not copies, so those
// records must stay in place and unchanged until the last one is encoded. Job messages gather in
// an Output, which decides when to write to the socket.
const char fn[] = "do_jobInfoReq";

// Held around vvnSysLog, so that messages from several threads are logged one at a time.
std::mutex logMu;

bool isFinishedStatus(int status) {
  return (status & JOB_STAT_FINISHED) != 0;
}

// For the filters of a request, null and "" both mean that the filter is not set.
bool empty(const char *s) {
  return !s || !*s;
}

// Null compares as an empty text, which keeps strcmp from being handed a null.
bool same(const char *a, const char *b) {
  return strcmp(a ? a : "", b ? b : "") == 0;
}

} // namespace

namespace jobquery {

// Sees every job: none of the cluster configuration loaded, nobody; user_view_alljobs
// saying yes, everybody; else root and the cluster's administrators.
bool isManager(const char *user) {
  const vornConf *conf = jobwatchdVornConf_;
  if (!conf || empty(user)) return false;
  const char *all = conf->params.user_view_alljobs;
  // Only the first letter counts, in either case, so "Y" and "yes" both do. An empty user was
  // turned away above and gains nothing from this setting.
  if (all && tolower(static_cast<unsigned char>(all[0])) == 'y') return true;
  if (strcmp(user, "root") == 0) return true;
  for (int i = 0; i < conf->cluster.admins_count && conf->cluster.admins; i++)
    if (same(conf->cluster.admins[i], user)) return true;
  return false;
}

} // namespace jobquery

namespace {

// Each option that is set narrows the choice further, and no option lets every status through.
// JW_OPT_DONE together with JW_OPT_UNFINISHED therefore passes nothing, while a job in
// JOB_STAT_PSUSP passes under both JW_OPT_PEND and JW_OPT_SUSP.
bool passesStatus(int options, int status) {
  if ((options & JW_OPT_DONE) && !isFinishedStatus(status)) return false;
  if ((options & JW_OPT_PEND) && !(status & (JOB_STAT_PEND | JOB_STAT_PSUSP))) return false;
  if ((options & JW_OPT_SUSP) && !(status & (JOB_STAT_PSUSP | JOB_STAT_SSUSP | JOB_STAT_USUSP)))
    return false;
  if ((options & JW_OPT_RUN) && !(status & JOB_STAT_RUN)) return false;
  if ((options & JW_OPT_UNFINISHED) && isFinishedStatus(status)) return false;
  return true;
}

bool runsOn(const jobInfoEnt *job, const char *host) {
  for (int i = 0; i < job->numExHosts && job->exHosts; i++)
    if (same(job->exHosts[i], host)) return true;
  return false;
}

// Filters are joined by "and", and an unset one is skipped. A summary ignores the status options,
// since it reports on a whole array through its counts.
bool passes(const jobInfoEnt *job, const jobInfoReq2 *req) {
  if (!(req->options & JW_OPT_SUMMARY) && !passesStatus(req->options, job->status)) return false;
  if (!empty(req->userName) && strcasecmp(req->userName, "all") != 0 &&
      !same(job->user, req->userName))
    return false;
  if (!empty(req->projectName) && !same(job->submit.projectName, req->projectName)) return false;
  // A name of "/" counts as no name filter, just like an empty one.
  if (!empty(req->jobName) && strcmp(req->jobName, "/") != 0) {
    if (!(job->submit.options & 0x1) || !job->jName) return false;
    // Compares only as far as the requested name reaches: "sim" selects "sim" and "simulate".
    // processJobName has cut a trailing '*' by now, so "sim*" selects the same jobs, and "*" alone
    // has become an empty filter.
    if (strncmp(job->jName, req->jobName, strlen(req->jobName)) != 0) return false;
  }
  if (!empty(req->queue) && !same(job->submit.queue, req->queue)) return false;
  if (!empty(req->host) && !runsOn(job, req->host)) return false;
  return true;
}

// counts is null for a job listed by itself; otherwise it must hold at least as many bytes as
// s.counter. An array head is filtered by its own fields, not by those of its elements.
void append(const jobInfoEnt *job, const jobInfoReq2 *req, jwResult_ &result, const int *counts) {
  if (!passes(job, req)) return;
  jwSelected_ s{job, {}, counts != nullptr};
  if (counts) memcpy(s.counter, counts, sizeof s.counter);
  result.push_back(s);
}

// Drops three bits that do not matter here and then wants an exact match: 0xC0 becomes 0x40 and
// counts as JGRP_COUNT_NDONE. A mixture such as 0x3 matches no case and gives -1, so that element
// shows up only in the total.
int counterOf(int status) {
  switch (status & ~(0x80 | 0x100 | 0x10000)) {
  case 0x1:
  case 0x204:
    return JGRP_COUNT_PEND;
  case 0x2:
    return JGRP_COUNT_NPSUSP;
  case 0x4:
    return JGRP_COUNT_NRUN;
  case 0x8:
    return JGRP_COUNT_NSSUSP;
  case 0x10:
    return JGRP_COUNT_NUSUSP;
  case 0x20:
  case 0x220:
    return JGRP_COUNT_NEXIT;
  case 0x40:
  case 0x240:
    return JGRP_COUNT_NDONE;
  default:
    return -1;
  }
}

// The lowest class is listed first. The order of the tests matters: a running job that also
// carries 0x10000 stays in class 0.
int sortClass(int status) {
  if (status & (JOB_STAT_RUN | JOB_STAT_SSUSP | JOB_STAT_USUSP)) return 0;
  if (status & (0x400 | 0x10000)) return 1;
  if (status & (JOB_STAT_PEND | JOB_STAT_PSUSP)) return 2;
  return 3;
}

// The job number: the low 32 bits of the id, as the signed number the wire carries.
int jobNumber(VN_LONG_INT id) {
  // The id 0x300000032 gives 0x32, or 50, the number its array head has too; elements of one array
  // therefore tie in sortjob.
  return int(int32_t(uint32_t(uint64_t(id) & 0xffffffffu)));
}

size_t textLen(const char *s) {
  return s ? strlen(s) : 0;
}
// Clears the two lowest bits: 7 gives 4 and 8 stays 8. Callers add their allowance first, so the
// result still covers a text padded to XDR's four-byte units.
size_t roundDown4(size_t n) {
  return n & ~size_t(3);
}
// Room for a length word and the padded text: "abc" takes 4 + roundDown4(8) = 12. A null text is
// allowed 8.
size_t S(const char *t) {
  return t ? 4 + roundDown4(strlen(t) + 5) : 8;
}
// Differs from S only for lengths that leave 2 when divided by 4: "ab" takes 12 here and 8 there.
size_t T(const char *t) {
  return t ? 4 + roundDown4(strlen(t) + 6) : 8;
}

// An upper estimate rather than an exact size. std::max keeps a negative count from turning into a
// huge size_t, here and in the other size functions.
size_t submitBuflen(const submit &s) {
  size_t n = S(s.jobName) + 336 + S(s.queue) + S(s.resReq) + 68 + S(s.dependCond) + S(s.command) +
             4100 + 8196 * size_t(std::max(s.nxf, 0));
  for (int i = 0; i < s.numAskedHosts && s.askedHosts; i++) n += S(s.askedHosts[i]);
  for (const char *t : {s.preExecCmd, s.postExecCmd, s.mailUser, s.projectName, s.loginShell,
                        s.userGroup, s.app, s.elNotifyCmd, s.rerunExit})
    n += S(t);
  return n;
}

size_t taskBuflen(const taskInfo *t) {
  if (!t) return 0;
  size_t n = T(t->command) + 368;
  for (const char *s : {t->componentName, t->tUUID, t->execHost, t->statusReason}) n += T(s);
  const jRusage &u = t->taskRusage;
  n += 12 * size_t(std::max(u.npgids, 0)) + 24 * size_t(std::max(u.npids, 0)) + 16;
  for (int i = 0; i < u.ncontainers && u.containers; i++)
    n += roundDown4(textLen(u.containers[i].id) + 1) + 24;
  return n + jobPidsBuflen(&u);
}

// A write of the whole buffer, across short writes and interruptions; a peer that went
// away must not raise SIGPIPE in the service.
bool writeAll(int sock, const char *buf, size_t len) {
  // A length of 0 succeeds without a send, which lets an Output that holds nothing be flushed.
  // After a failed send, errno is left for the %m in the callers' log lines.
  while (len > 0) {
    const ssize_t n = send(sock, buf, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= size_t(n);
  }
  return true;
}

// Repeats the refCode of the request, or 0 when there is no request header. sendJobs overwrites
// reserved afterwards.
VNHeader replyHeader(const VNHeader *reqHdr, int opCode) {
  VNHeader h;
  initVNHeader_(&h);
  h.refCode = reqHdr ? reqHdr->refCode : 0;
  h.opCode = int16_t(opCode);
  h.version = VORN_XDR_VERSION;
  h.reserved = 0;
  return h;
}

// The head message: the job count and the sync's host names.
int sendHead(int sock, const VNHeader *reqHdr, int opCode, int numjobs) {
  char buf[JW_HEAD_BUF];
  jobInfos head{};
  head.numjobs = numjobs;
  head.numHosts = jobwatchdSyncHosts_(&head.hostNames);
  VNHeader h = replyHeader(reqHdr, opCode);
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
  // The buffer has a fixed size, so host names that do not fit make the encoding fail, and nothing
  // is sent.
  const bool ok = xdr_encodeMsg(&xdrs, &head, &h, xdr_jobInfos, 0, nullptr);
  const size_t len = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  if (!ok) {
    jwLog_(LOG_ERR, "%s: %s(%s) failed.", fn, "xdr_encodeMsg", "jobInfos");
    return -1;
  }
  if (!writeAll(sock, buf, len)) {
    jwLog_(LOG_ERR, "%s: chanWrite_() failed: %m", fn);
    return -1;
  }
  return 0;
}

// Job messages are encoded one after the other into one output area and written once it
// holds OUTPUT_FLUSH bytes: each message is sized for its own record, and a reply of many
// small records costs a write per few dozen jobs rather than one per job.
constexpr size_t OUTPUT_FLUSH = size_t(64) << 10;
// Ends the doubling in encodeJob: a record that still does not encode at this size is given up.
constexpr size_t MAX_JOB_MESSAGE = size_t(64) << 20;

// Use it in this order: room(size), encode at tail(), then took(len) with len no larger than size.
// That keeps used_ within cap_, on which the subtraction in room relies. Nothing is written on
// destruction, so the owner must call flush at the end. The two flags tell a caller why room or
// flush returned false.
class Output {
public:
  explicit Output(int sock) : sock_(sock) {}
  // Room for size more bytes, writing out what is held first when that is needed.
  bool room(size_t size) {
    if (cap_ - used_ >= size) return true;
    if (used_ > 0 && !flush()) return false;
    // Whatever was held has been written by now, so the whole buffer is free, and replacing it
    // below loses no bytes.
    if (cap_ >= size) return true;
    // At least 128 KiB. After flushIfFull fewer than 64 KiB are held, so a message of up to 64 KiB
    // fits behind them without an early write.
    const size_t want = std::max(size, OUTPUT_FLUSH * 2);
    // The nothrow form turns a lack of memory into a flag and a false return, so sendJobs can
    // still send what was encoded earlier.
    std::unique_ptr<char[]> grown(new (std::nothrow) char[want]);
    if (!grown) {
      memoryShort_ = true;
      return false;
    }
    mem_ = std::move(grown);
    cap_ = want;
    return true;
  }
  char *tail() { return mem_.get() + used_; }
  void took(size_t len) { used_ += len; }
  bool flushIfFull() { return used_ < OUTPUT_FLUSH || flush(); }
  bool flush() {
    const bool ok = writeAll(sock_, mem_.get(), used_);
    // Reset after a failed write too: part of the data may have gone out, and sending it again
    // would garble the stream.
    used_ = 0;
    if (!ok) writeFailed_ = true;
    return ok;
  }
  bool memoryShort() const { return memoryShort_; }
  bool writeFailed() const { return writeFailed_; }

private:
  int sock_;
  std::unique_ptr<char[]> mem_;
  size_t cap_ = 0, used_ = 0;
  bool memoryShort_ = false, writeFailed_ = false;
};

// Encodes one job message at the end of the output. The size worked out for the record
// covers what the record holds; texts it does not count (an allocation, a long combined
// requirement) make the room grow instead of cutting the reply. 0, -1 for memory or a
// write, -2 for the encoding.
int encodeJob(const jwSelected_ &s, VNHeader &h, Output &out) {
  // Filled only for an array head with counts. It is a shallow copy whose pointers still belong to
  // the table's record, so it must never be freed.
  jobInfoEnt view;
  const jobInfoEnt *job = s.job;
  if (s.counted) {
    // The counts of this request, never the table's record, which other queries share.
    memcpy(static_cast<void *>(&view), job, sizeof view);
    memcpy(view.counter, s.counter, sizeof view.counter);
    job = &view;
  }
  // An estimate of 40000 is tried at 40000, 80000, 160000 and so on. A failed try never reaches
  // took, so the next one starts again at the end of the finished messages.
  for (size_t size = jobInfoReplyXDRBuflen(job); size <= MAX_JOB_MESSAGE; size *= 2) {
    if (!out.room(size)) return -1;
    XDR xdrs;
    xdrmem_create(&xdrs, out.tail(), u_int(size), XDR_ENCODE);
    const bool ok =
        xdr_encodeMsg(&xdrs, const_cast<jobInfoEnt *>(job), &h, xdr_jobInfoEnt, 0, nullptr);
    const size_t len = xdr_getpos(&xdrs);
    xdr_destroy(&xdrs);
    if (ok) {
      out.took(len);
      return 0;
    }
  }
  return -2;
}

int sendJobs(int sock, const VNHeader *reqHdr, const jwResult_ &result) {
  Output out(sock);
  size_t remaining = result.size();
  for (const jwSelected_ &s : result) {
    remaining--;
    VNHeader h = replyHeader(reqHdr, 0);
    // Tells how many messages are still to come, cut to 16 bits: with 70000 jobs the first carries
    // 69999 - 65536 = 4463, and the last carries 0.
    h.reserved = uint16_t(remaining % 65536);
    const int rc = encodeJob(s, h, out);
    if (rc == 0 && out.flushIfFull()) continue;
    // Asked first because encodeJob returns -1 for a failed write as well as for missing memory.
    if (out.writeFailed()) {
      jwLog_(LOG_ERR, "%s: chanWrite_() failed: %m", fn);
    } else if (rc == -2) {
      jwLog_(LOG_ERR, "%s: %s(%s) failed.", fn, "xdr_encodeMsg", "jobInfoEnt");
    } else {
      jwLog_(LOG_ERR, "%s no memory for sending jobs after %d jobs", fn,
             int(result.size() - remaining - 1));
    }
    // What was encoded before the failure still goes out.
    if (!out.writeFailed()) out.flush();
    return -1;
  }
  // The last messages usually stay below the flush threshold and would otherwise never leave the
  // buffer.
  if (!out.flush()) {
    jwLog_(LOG_ERR, "%s: chanWrite_() failed: %m", fn);
    return -1;
  }
  return 0;
}

} // namespace

void jwLog_(int level, const char *fmt, ...) {
  if (!vnLogEnabled_(level)) return;
  const int saved = errno;
  std::lock_guard<std::mutex> hold(logMu);
  // Taking the lock may change errno, which a %m in the format still needs.
  errno = saved;
  va_list ap;
  va_start(ap, fmt);
  vvnSysLog(level, fmt, ap);
  va_end(ap);
}

// Shortens the text in place by a single '*': "sim**" becomes "sim*".
void processJobName(char *name) {
  if (!name) return;
  const size_t n = strlen(name);
  if (n > 0 && name[n - 1] == '*') name[n - 1] = '\0';
}

void addJob(const jobInfoEnt *job, const jobInfoReq2 *req, jwResult_ &result) {
  // Without counts, the message carries the counters of the record itself.
  append(job, req, result, nullptr);
}

// Counts every element whatever the request's filters say, once in the total and once under its
// status if counterOf knows it. The list is circular, so the walk ends on coming back to its head
// node.
void addJobArrayHead(const jobInfoEnt *head, const jobInfoReq2 *req, jwResult_ &result) {
  int counts[NUM_JGRP_COUNTERS] = {};
  if (dlist *elements = jobArrayList_(head))
    for (const dlist *e = elements->next; e && e != elements; e = e->next) {
      const auto *element = static_cast<const jobInfoEnt *>(e->data);
      if (!element) continue;
      counts[JGRP_COUNT_NJOBS]++;
      if (const int c = counterOf(element->status); c >= 0) counts[c]++;
    }
  append(head, req, result, counts);
}

// Takes one of two routes: the ids named in the request, or else the whole table in insertion
// order. Ids that are unknown or belong to another user are passed over without an error. Running
// out of memory throws std::bad_alloc to the caller.
void getJobList(const jobInfoReq2 *req, const char *requester, jwResult_ &result) {
  if (!joblist || total_jobs() == 0) return;
  // A job enters the result at most once on either route, so this room is enough for all later
  // appends.
  result.reserve(size_t(total_jobs()));
  const bool manager = jobquery::isManager(requester);
  const bool summary = (req->options & JW_OPT_SUMMARY) != 0;
  auto visible = [&](const jobInfoEnt *job) { return manager || same(job->user, requester); };
  if (req->njobids > 0 && req->jobIds) {
    // A job named twice (or an element and its head) is listed once: the reply cannot
    // grow past the table however the request repeats itself.
    std::unordered_set<const jobInfoEnt *> taken;
    auto once = [&](const jobInfoEnt *job) { return taken.insert(job).second; };
    for (int i = 0; i < req->njobids; i++) {
      const jobInfoEnt *job = getJobInfoEnt(req->jobIds[i]);
      if (!job || !visible(job)) continue;
      dlist *elements = jobArrayList_(job);
      if (summary) {
        // once comes last because it marks the job as taken; it must run only when the other
        // conditions hold.
        if (job->jType == JW_JTYPE_ARRAY && elements && once(job))
          addJobArrayHead(job, req, result);
      } else if (elements) {
        for (const dlist *e = elements->next; e && e != elements; e = e->next) {
          const auto *element = static_cast<const jobInfoEnt *>(e->data);
          if (element && once(element)) addJob(element, req, result);
        }
      } else if (once(job)) {
        addJob(job, req, result);
      }
    }
    return;
  }
  for (const jobData *node = joblist->forw; node != joblist; node = node->forw) {
    const jobInfoEnt *job = node->job;
    if (!visible(job)) continue;
    // Elements have list nodes of their own, so a plain listing skips the head and still meets
    // each of them.
    const bool head = jobArrayList_(job) != nullptr;
    if (summary && head)
      addJobArrayHead(job, req, result);
    else if (!summary && !head)
      addJob(job, req, result);
  }
}

// Jobs of equal class and number compare as equal, and the stable sort then leaves them in the
// order of selection.
bool sortjob(const jwSelected_ &a, const jwSelected_ &b) {
  const int ca = sortClass(a.job->status), cb = sortClass(b.job->status);
  if (ca != cb) return ca < cb;
  return jobNumber(a.job->jobId) < jobNumber(b.job->jobId);
}

size_t jobPidsBuflen(const jRusage *usage) {
  size_t sum = 0;
  for (int i = 0; usage && usage->pidHostExt && i < usage->nHosts; i++) {
    const pidHostExt &h = usage->pidHostExt[i];
    sum += 40 + textLen(h.hostname) + 12 * size_t(std::max(h.ngpus, 0)) +
           64 * size_t(std::max(h.nPids, 0));
  }
  return roundDown4(sum + 1) + 4;
}

size_t jobInfoReplyXDRBuflen(const jobInfoEnt *job) {
  // The constants alone come to 30592 bytes, so even an empty record starts with ample room. The
  // estimate may fall short, as encodeJob then doubles it.
  size_t n = 1804 + 88 + 28700;
  n += 8 * size_t(std::max(job->nIdx, 0)) + 68 * size_t(std::max(job->numExHosts, 0)) +
       4 * size_t(std::max(job->numReasons, 0));
  for (const char *t : {job->user, job->cwd, job->subHomeDir, job->fromHost, job->execUsername,
                        job->execHome, job->execCwd, job->parentGroup, job->jName})
    n += S(t);
  const jRusage &u = job->runRusage;
  n += 20 * size_t(std::max(u.npids, 0)) + 4 * size_t(std::max(u.npgids, 0));
  for (int i = 0; i < u.ncontainers && u.containers; i++)
    n += roundDown4(textLen(u.containers[i].id) + 5) + 20;
  n += jobPidsBuflen(&u);
  n += submitBuflen(job->submit);
  for (int i = 0; i < job->numTaskInfo && job->taskInfos; i++) n += taskBuflen(job->taskInfos[i]);
  for (int i = 0; i < job->numRessUsage && job->ressUsages; i++) {
    const jRessUsage *r = job->ressUsages[i];
    if (!r) continue;
    n += roundDown4(textLen(r->host) + 1) + roundDown4(textLen(r->device) + 1) +
         roundDown4(textLen(r->resource) + 1) + 76;
  }
  n += job->unscheduled ? roundDown4(strlen(job->unscheduled) + 6) + 8 : 12;
  if (job->msgTime > 0) n += roundDown4(textLen(job->msg) + 1) + 8;
  return n;
}

// On success the decoded fields belong to req, and answerJobInfoReq_ releases them. On failure
// whatever was partly decoded is released, req is zeroed, and the client gets a head with VNSE_XDR
// and no jobs.
int decodeJobInfoReq_(XDR *xdrs, int sock, const VNHeader *reqHdr, jobInfoReq2 *req) {
  *req = jobInfoReq2{};
  VNHeader hdr = reqHdr ? *reqHdr : VNHeader{};
  if (!xdr_jobInfoReq2(xdrs, req, &hdr)) {
    jwLog_(LOG_ERR, "%s: xdr_jobInfoReq() failed", fn);
    xdr_vnfree(xdr_jobInfoReq2, req, nullptr);
    *req = jobInfoReq2{};
    sendHead(sock, reqHdr, VNSE_XDR, 0);
    return -1;
  }
  return 0;
}

// Uses up the request: its contents are released whether the selection succeeds or runs out of
// memory, so the caller must not free them again.
int answerJobInfoReq_(jobInfoReq2 *req, int sock, const VNHeader *reqHdr, const char *requester) {
  processJobName(req->jobName);
  jwResult_ result;
  try {
    getJobList(req, requester, result);
  } catch (const std::bad_alloc &) {
    xdr_vnfree(xdr_jobInfoReq2, req, nullptr);
    jwLog_(LOG_ERR, "%s no memory for sending jobs after %d jobs", fn, 0);
    return -1;
  }
  // Can go before the reply is sent, because the selection points into the job table and not into
  // the request.
  xdr_vnfree(xdr_jobInfoReq2, req, nullptr);
  if (sendHead(sock, reqHdr, 0, int(result.size())) != 0) return -1;
  // A result above the limit goes out in the order of selection, which saves sorting it.
  if (result.size() <= size_t(JW_SORT_LIMIT))
    std::stable_sort(result.begin(), result.end(), sortjob);
  if (sendJobs(sock, reqHdr, result) != 0) return -1;
  // Marks the end of the reply for the peer, while the socket stays open for its owner to close.
  shutdown(sock, SHUT_WR);
  return 0;
}

int do_jobInfoReq(XDR *xdrs, int sock, const sockaddr_in *from, const VNHeader *reqHdr,
                  const char *requester) {
  (void)from;
  jobInfoReq2 req;
  // A failed decode has already answered the client and cleared the request.
  if (decodeJobInfoReq_(xdrs, sock, reqHdr, &req) != 0) return -1;
  return answerJobInfoReq_(&req, sock, reqHdr, requester);
}
