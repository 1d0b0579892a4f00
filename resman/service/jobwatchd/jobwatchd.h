// jobwatchd.h: the job information service's state: its settings, the job table with
// its index, the replay and tailing of the event files, and the events' effect on jobs.
#pragma once

#include "lib.h"
#include "libs.events.h"

#include <cstdio>
#include <netinet/in.h>
#include <sys/types.h>
#include <vector>

// ---- settings (jobwatchd.yaml) ----------------------------------------------------------

struct jobwatchdConf {
  int jobinfo_interval;
  int jobclean_interval;
  int keep_finishjob_period;
  char *jobwatchd_enabled;
  char *vncrond_enabled;
  char *zelrestd_enabled;
  int max_requests_on_fork;
  int timinglevel;
  char *use_estream;
  int miss_vnstream_threshold;
};

inline constexpr int JW_DEFAULT_JOBINFO_INTERVAL = 30;
inline constexpr int JW_MIN_JOBINFO_INTERVAL = 10;
inline constexpr int JW_DEFAULT_JOBCLEAN_INTERVAL = 600;
inline constexpr int JW_DEFAULT_KEEP_FINISHJOB = 14400;
inline constexpr int JW_DEFAULT_REQUESTS_ON_FORK = 10;
inline constexpr int JW_MAX_REQUESTS_ON_FORK = 256;
inline constexpr int JW_MIN_MISS_STREAM = 2;

// The settings, read anew unless reuse is set and a record is loaded; null when VN_ENVDIR
// is unset or the file does not load. Also sets the timing level and reloads vn.yaml.
// A failed read keeps the settings that were in force (jobwatchdSettings_ still gives
// them), so the running service goes on with its last good configuration.
jobwatchdConf *jobwatchd_readconf(int reuse);
// The settings in force, or null before the first good read.
jobwatchdConf *jobwatchdSettings_();
// The cluster configuration loaded with the settings; null when it did not load.
extern vornConf *jobwatchdVornConf_;

// ---- the job table ------------------------------------------------------------------------

// Job status bits of the table.
inline constexpr int JOB_STAT_PEND = 0x01;
inline constexpr int JOB_STAT_PSUSP = 0x02;
inline constexpr int JOB_STAT_RUN = 0x04;
inline constexpr int JOB_STAT_SSUSP = 0x08;
inline constexpr int JOB_STAT_USUSP = 0x10;
inline constexpr int JOB_STAT_EXIT = 0x20;
inline constexpr int JOB_STAT_DONE = 0x40;
inline constexpr int JOB_STAT_FINISHED = 0x20 | 0x40 | 0x80;
// Job types: a plain job or an array element, and an array head.
inline constexpr int JW_JTYPE_JOB = 1;
inline constexpr int JW_JTYPE_ARRAY = 3;
inline constexpr int JOB_TAB_BUCKETS = 100001;

// A node of the job list; it owns its record.
struct jobData {
  jobData *forw;
  jobData *back;
  jobInfoEnt *job;
};

// The sentinel of the job list (insertion order), the index by job id and the count.
extern jobData *joblist;
extern nHtable *job_tab;
extern int njobs;

void initDataStruct();
// A new unlinked node owning a new zeroed record, from the table's own blocks (deleteJob
// gives it back); null when memory is short.
jobData *initJob();
void addListBack(jobData *list, jobData *node);
void offJobList(jobData *node);
jobInfoEnt *getJobInfoEnt(VN_LONG_INT jobId);
// The same for the events, through a small cache of the jobs they touched last; main thread
// only (it writes the cache).
jobInfoEnt *eventJob_(VN_LONG_INT jobId);
int total_jobs();
// Stores a deep copy of job (the caller keeps its own). A job id already held is
// refilled in place, so its address and list position stay. The table's record, or null
// when memory ran out.
jobInfoEnt *addUpdateNewJob(jobInfoEnt *job);
// The same, fill(record, arg) writing the table's own zeroed record in place (no record is
// built apart and copied in); fill returns false when memory ran out, and what it took is
// released.
jobInfoEnt *addUpdateNewJobFill_(VN_LONG_INT jobId, bool (*fill)(jobInfoEnt *to, void *arg),
                                 void *arg);
// Deep copies; nothing happens when either side is null. -1 when memory ran out (what
// was copied is left in place for freeJobInfoEnt), else 0.
int copyJobInfo(jobInfoEnt *to, const jobInfoEnt *from);
int copySubmit(submit *to, const submit *from);
// Releases a record's contents including its element list (the list nodes, not the
// elements), leaving it zeroed.
void freeJobContents_(jobInfoEnt *job);
// The array head's element list, or null.
inline dlist *jobArrayList_(const jobInfoEnt *job) {
  return static_cast<dlist *>(job->array);
}
void deleteJob(jobData *node);
// Removes the finished jobs older than the retention period of the settings.
void cleanFinishedJobs(time_t now);
// Empties the table and frees the index and the sentinel (for tests and tools).
void destroyJobTable_();

// ---- applying events -----------------------------------------------------------------------

// The cluster information whose load indices new jobs get thresholds for; null gives none.
extern vnInfo *jobwatchdLsInfo_;

jobInfoEnt *processJobNewEvent(jobNewLog *log, time_t eventTime);
jobInfoEnt *newJob(VN_LONG_INT jobId, jobNewLog *log, const char *jobName, time_t eventTime);
void changeJobStart(VN_LONG_INT jobId, jobStartLog *log, time_t eventTime);
void changeJobStatus(VN_LONG_INT jobId, jobStatusLog *log, time_t eventTime);
void changeJobSwitch(VN_LONG_INT jobId, jobSwitchLog *log, time_t eventTime);
void changeJobExecute(VN_LONG_INT jobId, jobExecuteLog *log, time_t eventTime);
void jobMsg(VN_LONG_INT jobId, jobMsgLog *log, time_t eventTime);
void changeJobRequeue(VN_LONG_INT jobId, jobRequeueLog *log, time_t eventTime);
void changeJobAccept(VN_LONG_INT jobId, jobStartAcceptLog *log, time_t eventTime);
void changeJobMod(VN_LONG_INT jobId, jobModLog *log, time_t eventTime);
// The 64-bit id that a JMOD2 id text names ("N" or "N[I]"); 0 when it names none.
VN_LONG_INT jobModJobId_(const char *jobIdStr);
// Applies one record of a followed type; other types are left alone. 0, or -1 when memory
// ran out.
int applyEvent_(eventRec *rec);

// ---- event files -------------------------------------------------------------------------

// What a replay or a tailing pass read: lines, records applied, lines skipped.
struct eventReadStats_ {
  int lines;
  long applied;
  long skipped;
};
// Of the last readVnDataFile.
extern eventReadStats_ lastReplayStats_;

// The data directory worked out from VN_ENVDIR ("" before the first replay).
const char *jobwatchdDataDir_();
// The data directory for an environment directory: its text up to the last "/" and
// "work/data"; false when it holds no "/" or the result does not fit.
bool dataDirFromEnvDir_(const char *envDir, char *out, size_t size);
int readVnDataFile(const char *fileName);
FILE *openStreamFile(const char *path);
int readStream();
void close_streamf();
void reopen_streamf();
// The open stream, or null.
FILE *jobwatchdStream_();

// ---- synchronisation with the scheduler ----------------------------------------------------

// Consecutive passes that found jobs the events had missed.
extern int missed_times;
// What the service must do after a pass.
inline constexpr int JW_SYNC_OK = 0;
// The load information service could not be reached: the service ends with this code.
inline constexpr int JW_EXIT_NO_VNLS = 301;
// One pass: jobs the scheduler lists and the table lacks are added, unfinished jobs it no
// longer lists are marked done, the others refreshed. JW_SYNC_OK, or JW_EXIT_NO_VNLS.
int syncJobInfo(time_t now);
// The host names of the last scheduler reply, sent in every job query reply. The service
// keeps its own copy: the library's reply storage goes with its next query.
int jobwatchdSyncHosts_(char ***names);
// What the last pass did, for the log and the tests.
struct syncStats_ {
  int reported;  // jobs the reply announced
  int read;      // records read from it
  int added;     // jobs new to the table
  int corrected; // jobs marked done
  bool marked;   // whether the marking step ran
};
extern syncStats_ lastSyncStats_;
// The pause between two tries to reach the load information service, in milliseconds;
// tests set it to 0.
extern int syncRetryPauseMs_;

// ---- the job query service ---------------------------------------------------------------

// Option bits of a job query.
inline constexpr int JW_OPT_SUMMARY = 0x1000;
inline constexpr int JW_OPT_DONE = 0x2;
inline constexpr int JW_OPT_PEND = 0x4;
inline constexpr int JW_OPT_SUSP = 0x8;
inline constexpr int JW_OPT_RUN = 0x40;
inline constexpr int JW_OPT_UNFINISHED = 0x10 | 0x20;
// Results above this many jobs are sent in table order.
inline constexpr int JW_SORT_LIMIT = 10000;
inline constexpr int JW_HEAD_BUF = 16384;

// A job of a query result, with the element counts of an array head when the query asked
// for them: counted per request, so that concurrent queries never write the table.
struct jwSelected_ {
  const jobInfoEnt *job;
  int counter[NUM_JGRP_COUNTERS];
  bool counted;
};
using jwResult_ = std::vector<jwSelected_>;

// The two halves of do_jobInfoReq. The decoder of the system's XDR library keeps the
// padding of the texts it reads in one static scratch buffer, so a batch decodes its
// queries in the thread that dispatches them and the query threads only answer.
// decodeJobInfoReq_: 0, or -1 after the head with 58 went out. answerJobInfoReq_ releases
// the decoded request.
int decodeJobInfoReq_(XDR *xdrs, int sock, const VNHeader *reqHdr, jobInfoReq2 *req);
int answerJobInfoReq_(jobInfoReq2 *req, int sock, const VNHeader *reqHdr, const char *requester);
// Answers one job query whose body (after the authentication block) the stream holds.
// requester is the user the connection's authentication block proved; the record's own
// auth_user is never believed. Writes with blocking writes on sock and shuts its sending
// side once the last job went out. 0 when the reply went out whole, -1 when it ended early.
//
// Thread rules for answerJobInfoReq_, which runs in a thread of its own beside other
// queries on the same table: it reads the job table, the cluster configuration and the
// sync host list (none of which changes while queries run), encodes into memory of its
// own, writes only its own socket, and logs only through jwLog_. It calls nothing that
// keeps library state: no decoder, no channel table, no library-owned result buffers
// (vnJobId2Str and friends), no query that sets vnerrno. The concurrent query test runs
// under ThreadSanitizer to hold it to that.
int do_jobInfoReq(XDR *xdrs, int sock, const sockaddr_in *from, const VNHeader *reqHdr,
                  const char *requester);
// The visible, filtered jobs; the requester is the proved user.
void getJobList(const jobInfoReq2 *req, const char *requester, jwResult_ &result);
void addJob(const jobInfoEnt *job, const jobInfoReq2 *req, jwResult_ &result);
void addJobArrayHead(const jobInfoEnt *head, const jobInfoReq2 *req, jwResult_ &result);
// Removes one "*" at the end of the name.
void processJobName(char *name);
// Strict weak order of two jobs: running and suspended first, pending last but one.
bool sortjob(const jwSelected_ &a, const jwSelected_ &b);
size_t jobInfoReplyXDRBuflen(const jobInfoEnt *job);
size_t jobPidsBuflen(const jRusage *usage);
// The logger of query threads: the library's logger behind one lock.
void jwLog_(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- client requests ----------------------------------------------------------------------

// User names accepted for control requests besides root.
extern char **vnManagers;
extern int nManagers;
// 1 when the name is in the manager list, else 0.
int isManager(const char *user);
// Decodes and checks the authentication block of a request whose code carries one (the
// job query among them); 0 to accept, else the batch error number to answer with. auth
// is filled for the request's service.
int authRequest(vnAuth *auth, XDR *xdrs, VNHeader *hdr, sockaddr_in *from, sockaddr_in *local,
                const char *hostName, int sock);

// One accepted connection; the first two members link it into the client list.
struct clientNode {
  clientNode *forw;
  clientNode *back;
  int chanfd;
  sockaddr_in from;
  char *fromHost;
  int reqType;
  time_t lastTime;
};
struct _list;
extern struct _list *clientList;
extern time_t previous_stat;
extern int numRequests;
// When the last connection was accepted (kept with a timing level above 0).
extern struct timeval jwAcceptTime_;
// The time of the main loop's current pass.
extern time_t jwNow_;

void acceptConnection(int listenChan);
// Gathers the connections with a whole request into batches of max_requests_on_fork and
// serves each.
void clientIO(int listenChan);
void processClient(clientNode **clients, int count);
void shutDownClient(clientNode *client);
int forkOnRequest(int code);
int do_jobwatchdReconfig(int chfd, sockaddr_in *from, VNHeader *hdr);
// Closes every descriptor above 2 but those kept, from the highest down.
void closeAllBut_(const std::vector<int> &keep);
// The manager list and the administrator of the mail reports, from the cluster
// configuration's administrators.
void jobwatchdManagersFromConf_();

// ---- the service process ----------------------------------------------------------------

// The batch children and mail programs still to be reaped.
std::vector<pid_t> &jwChildren_();
// Hands over to a fresh copy of the program; returns only when the fork failed.
void serviceRestart();
[[noreturn]] void jobwatchdExit(int code);
int jobwatchdMain(int argc, char **argv);
