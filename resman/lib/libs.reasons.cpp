// The texts of pending and suspending reasons: the pending message table, the load
// threshold texts of the built-in load indices and the merge of a job's reason table.
#include "lib.h"
#include "vnsched.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

// Turns numeric pending and suspending reasons into readable text. vnPendReason works on a copy of
// a job's reason table whose entries hold the reason in the low 16 bits and a host number above
// them; entries with the same reason are merged into one line that names or counts the hosts.
// Texts come from this table, or for numbers from 2001 up from the load threshold texts through
// getMsgByRes. vnSuspReason tests reason bits in a fixed order and reports the first that matches.
// Results live in buffers of this file and last until the next call that fills the same buffer.
const msgMap pendMsg[] = {
    {1, "New job is waiting for scheduling"},
    {2, "The job has a specified start time"},
    {3, "Job dependency condition not satisfied"},
    {4, "Dependency condition invalid or never satisfied"},
    {5, "Migrating job is waiting for rescheduling"},
    {6, "The job's pre-exec command exited with non-zero status"},
    {7, "Unable to access job file"},
    {8, "Unable to set job's environment variables"},
    {9, "Unable to determine job's home/working directories"},
    {10, "Unable to open job's I/O buffers"},
    {11, "Job execution initialization failed"},
    {12, "Unable to copy restarting job's checkpoint files"},
    {13, "The schedule of the job is postponed for a while"},
    {14, "Waiting for re-scheduling after switching queue"},
    {15, "Event is rejected by eeventd due to syntax error"},
    {17, "Failed to get user password"},
    {19, "Waiting for re-scheduling after parameters have been changed"},
    {35, "System is unable to schedule the job"},
    {42, "The maximum number of preexec failures has been reached"},
    {43, "Limited by the specified app job dispatch rate"},
    {301, "The queue is inactivated by the administrator"},
    {302, "The queue is inactivated by its time windows"},
    {303, "The queue has reached its job slot limit"},
    {314, "The queue has not enough job slots for the parallel job"},
    {304, "User has reached the per-user job slot limit of the queue"},
    {305, "Not enough per-user job slots of the queue for the parallel job"},
    {306, "The queue's pre-exec command exited with non-zero status"},
    {310, "System is not ready for scheduling after reconfiguration"},
    {311, "Requeued job is waiting for rescheduling"},
    {312, "Not enough hosts to meet the job's spanning requirement"},
    {313, "Not enough hosts to meet the queue's spanning requirement"},
    {315, "Job will not finish before queue's run window is closed"},
    {317, "Not allowed due to resource limit"},
    {318, "Not allowed due to non-host related resource limit"},
    {601, "The user has reached job slot limit"},
    {602, "One of the user's groups has reached its job slot limit"},
    {603, "The user has not enough job slots for the parallel job"},
    {604, "One of user's groups has not enough job slots for the parallel job"},
    {605, "Waiting for scheduling after resumed by user"},
    {607, "The job was stopped by the user while in stopped state"},
    {610, "The job was stopped by ZEL admin or root while in stopped state"},
    {608, "Unable to determine user account for execution"},
    {609, "The user has no permission to run the job on remote host/cluster"},
    {611, "Host exausted mapped user accounts"},
    {1001, "Job's resource requirements not satisfied"},
    {1002, "Job's requirement for exclusive execution not satisfied"},
    {1003, "Higher or equal priority jobs already suspended by system"},
    {1005, "Unable to get the PID of the restarting job"},
    {1006, "Unable to lock host for exclusively executing the job"},
    {1007, "Cleaning up zombie job"},
    {1008, "Can't run jobs submitted by root"},
    {1009, "Job will not finish on the host before queue's run window is closed"},
    {1010, "Job will not finish on the host before job's termination deadline"},
    {1301, "Closed by ZEL administrator"},
    {1302, "Host is locked"},
    {1303, "Not enough job slot(s)"},
    {1304, "Dispatch windows closed"},
    {1305, "Job slot limit reached"},
    {1306, "Queue's per-CPU job slot limit reached"},
    {1307, "Queue's per-host job slot limit reached"},
    {1308, "User's per-CPU job slot limit reached"},
    {1324, "User group's per-CPU job slot limit reached"},
    {1309, "Host's per-user job slot limit reached"},
    {1310, "Not usable to the queue"},
    {1311, "Not specified in job submission"},
    {1312, "User has no access to the host partition"},
    {1313, "There is no such user account"},
    {1314, "Just started a job recently"},
    {1315, "Load information unavailable"},
    {1316, "VNLS is unreachable now"},
    {1318, "Queue's resource requirements not satisfied"},
    {1319, "Not the same type as the submission host"},
    {1320, "Not enough processors to meet the job's spanning requirement"},
    {1321, "Not enough processors to meet the queue's spanning requirement"},
    {1322, "Running an exclusive job"},
    {2301, "Queue's requirements for resource reservation not satisfied"},
    {2601, "Job's requirements for resource reservation not satisfied"},
    {1328, "Power saving mode"},
    {1329, "Owned by other users with pending jobs"},
    {1330, "No NUMA node available to meet the job's resource requirement"},
    {1601, "Unable to reach slave job server"},
    {1602, "Number of jobs exceeds quota"},
    {1603, "Failed in talking to server to start the job"},
    {1604, "Failed in receiving the reply from server when starting the job"},
    {1605, "Unable to allocate memory to run job"},
    {1606, "Unable to fork process to run job"},
    {1607, "Unable to communicate with job process"},
    {1608, "Slave batch server failed to accept job"},
    {2001, "Load threshold reached"},
    {40, "Preempted job is waiting to be resumed"},
    {23, "The job has been requeued"},
    {41, "The job group limit has been reached"},
    {0, nullptr},
};
// The size includes the closing null row that getMsg needs to stop, so a new text means raising 92
// here as well as the count the table's test expects.
static_assert(std::size(pendMsg) == 92 + 1, "92 pending reason texts, then the null row");

namespace {

// Both load text tables have this many rows, and an index from 11 up is looked up by name in the
// caller's loadIndexLog instead.
constexpr int BUILTIN_LOAD_INDICES = 11;
// The three forms are the first numbers of adjoining ranges: 2001 to 2300 for the host form, 2301
// to 2600 for the queue form, 2601 and up for the job form. The load index is the distance from
// the range's first number.
constexpr int HOST_FORM = 2001;
constexpr int QUEUE_FORM = 2301;
constexpr int JOB_FORM = 2601;
constexpr size_t SUSP_TEXT_SIZE = 16 * 1024;
// Only the first reservation for pendText when no host names are at hand. The string still grows
// past it, unlike suspText, whose size is fixed.
constexpr size_t PEND_TEXT_SIZE = 16 * 1024;

// Indexed by load index: the host, queue and job forms.
const char *const loadThresholdText[][3] = {
    {"The 15s effective CPU queue length (r15s) is beyond threshold",
     "Queue 15s run queue length (r15s) requirement is not satisfied",
     "Job 15s run queue length (r15s) requirement is not satisfied"},
    {"The 1 min effective CPU queue length (r1m) is beyond threshold",
     "Queue 1 min run queue length (r1m) requirement is not satisfied",
     "Job 1 min run queue length (r1m) requirement is not satisfied"},
    {"The 15 min effective CPU queue length (r15m) is beyond threshold",
     "Queue 15 min run queue length (r15m) requirement is not satisfied ",
     "Job 15 min run queue length (r15m) requirement is not satisfied"},
    {"The CPU utilization (ut) is beyond threshold",
     "Queue CPU utilization (ut) requirement is not satisfied ",
     "Job CPU utilization (ut) requirement is not satisfied"},
    {"The paging rate (pg) is beyond threshold",
     "Queue paging rate (pg) requirement is not satisfied",
     "Job paging rate (pg) requirement is not satisfied"},
    {"The disk IO rate (io) is beyond threshold",
     "Queue disk IO rate (io) requirement is not satisfied",
     "Job disk IO rate (io) requirement is not satisfied"},
    {"Host uptime is too long (up)", "Queue host uptime (up) requirement is not satisfied",
     "Job host uptime (up) requirement is not satisfied"},
    {"The idle time (it) is not long enough", "Queue idle time (it) requirement is not satisfied",
     "Job idle time (it) requirement is not satisfied"},
    {"The available /tmp space (tmp) is low", "Queue /tmp space (tmp) requirement is not satisfied",
     "Job /tmp space (tmp) requirement is not satisfied"},
    {"The available swap space (swp) is low", "Queue swap space (swp) requirement is not satisfied",
     "Job swap space (swp) requirement is not satisfied"},
    {"The available memory (mem) is low", "Queue memory (mem) requirement is not satisfied",
     "Job memory (mem) requirement is not satisfied"},
};
// getMsgByRes checks an index against BUILTIN_LOAD_INDICES alone before it reads a row, so a table
// with fewer rows would be read past its end.
static_assert(std::size(loadThresholdText) == BUILTIN_LOAD_INDICES,
              "one text triple per built-in load index");

// The load-exceeded detail of a suspended job, per built-in index; each takes the
// "Host load exceeded threshold:" prefix as its argument.
const char *const suspLoadText[] = {
    "%s 15-second CPU run queue length (r15s)\n",
    "%s 1-minute CPU run queue length (r1m)\n",
    "%s 15-minute CPU run queue length (r15m)\n",
    "%s 1-minute CPU utilization (ut)\n",
    "%s Paging rate (pg)\n",
    "%s Disk IO rate (io)\n",
    "%s Host uptime (up)\n",
    "%s Idle time (it)\n",
    "%s Available /tmp space (tmp)\n",
    "%s Available swap space (swp)\n",
    "%s Available memory (mem)\n",
};
static_assert(std::size(suspLoadText) == BUILTIN_LOAD_INDICES,
              "one suspending text per built-in load index");

// The single-bit suspending reasons, in the order they are tested.
const msgMap suspBitText[] = {
    {0x2, " The job was suspended by user;\n"},
    {0x4000, " The job was suspended by ZEL administrator or root;\n"},
    {0x8, " The run windows of the queue are closed;\n"},
    {0x20, " The execution host is locked by ZEL administrator now;\n"},
    {0x80000, " The execution host is locked by master VNLS now;\n"},
    {0x1, " Waiting for re-scheduling after being resumed by user;\n"},
    {0x200, " STOP_COND is true with current host load;\n"},
    {0x400, " RESUME_COND is false with current host load;\n"},
    {0x8000, " Job's requirements for resource reservation not satisfied;\n"},
    {0x800, " Job was suspended due to paging rate (pg) and the host is not idle yet\n"},
    {0x2000, " Load information on execution host(s) is unavailable\n"},
};

// These three bits are tested after the table above, in the order load, limit, preempted. They
// also settle how subreasons is read: as a load index with SUSP_LOAD, as a bit mask with
// SUSP_RES_LIMIT, and not at all with SUSP_PREEMPTED.
constexpr int SUSP_LOAD = 0x40;
constexpr int SUSP_RES_LIMIT = 0x20000;
constexpr int SUSP_PREEMPTED = 0x80;

// The limits behind a suspension for a limit, by subreason bit, in the order tested.
const msgMap suspLimitText[] = {
    {0x100, " RUNLIMIT was reached;\n"},     {0x200, " DEADLINE was reached;\n"},
    {0x400, " PROCESSLIMIT was reached;\n"}, {0x800, " CPULIMIT was reached;\n"},
    {0x1000, " MEMLIMIT was reached;\n"},
};

// Holds the text getMsgByRes hands out. Each call overwrites it, so a text has to be copied or
// appended before the next one is asked for.
char loadText[VN_LOADTEXT_SIZE];
char suspText[SUSP_TEXT_SIZE];
// Backs the pointer vnPendReason returns on success, so the next call that gets past the argument
// check makes the earlier pointer invalid.
std::string pendText;
std::string pendHosts;
// A work copy of the caller's reason table, in which merged entries are set to 0.
std::vector<int> reasonCopy;

// One of the three log classes is enough to turn the debug lines on.
bool reasonDebug() {
  return logclass & (LC_SCHED | LC_EXEC | LC_TRACE);
}

// Compares with the first number of a form, not with its range: 2301 gives column 1, but 2304
// would give 0. Callers therefore pass QUEUE_FORM or JOB_FORM itself and the load index
// separately.
int formColumn(int reason) {
  if (reason == QUEUE_FORM) return 1;
  if (reason == JOB_FORM) return 2;
  return 0;
}

// The text of one pending reason number.
const char *pendReasonText(int reason, loadIndexLog *ld) {
  char *text = nullptr;
  // The range decides before the message table does. Reason 2005 becomes index 4 of the host form,
  // the paging rate text, and 2612 becomes index 11 of the job form, an external index. Reason
  // 2001 itself gives the r15s text here, not the table's "Load threshold reached".
  if (reason >= HOST_FORM && reason < QUEUE_FORM)
    getMsgByRes(reason - HOST_FORM, HOST_FORM, &text, ld);
  else if (reason >= QUEUE_FORM && reason < JOB_FORM)
    getMsgByRes(reason - QUEUE_FORM, QUEUE_FORM, &text, ld);
  else if (reason >= JOB_FORM)
    getMsgByRes(reason - JOB_FORM, JOB_FORM, &text, ld);
  else
    return getMsg(pendMsg, reason);
  // Points into loadText, so pendReasonLine has to append it before another load text is made.
  return text;
}

// A host number names hostNames[n - 1]; 0 names the first host as well. Numbers the head
// does not hold are shown as such rather than read past the list.
std::string hostName(const jobInfoHead *head, int hostId) {
  // Numbers 0 and 1 both give index 0. A negative number also gives index 0 here, which is why the
  // next test looks at hostId again and sends it to the "unknown host" text.
  int index = hostId > 0 ? hostId - 1 : 0;
  if (hostId >= 0 && index < head->numHosts && head->hostNames[index])
    return head->hostNames[index];
  return "unknown host " + std::to_string(hostId);
}

// Appends formatted text of whatever length. The format must hold one %s when b is null and two
// when it is not, since the arguments passed follow from b.
void appendf(std::string &out, const char *fmt, const char *a, const char *b = nullptr) {
  // The first pass writes nothing and only returns the length needed, so no text is cut at a fixed
  // buffer size.
  int n = b ? std::snprintf(nullptr, 0, fmt, a, b) : std::snprintf(nullptr, 0, fmt, a);
  size_t at = out.size();
  // One more character than the text needs, because snprintf also writes a terminating zero; the
  // last resize takes that character off again so the next append joins on directly.
  out.resize(at + n + 1);
  if (b)
    std::snprintf(out.data() + at, n + 1, fmt, a, b);
  else
    std::snprintf(out.data() + at, n + 1, fmt, a);
  out.resize(at + n);
}

// Merges every later entry of reasons[i]'s reason into its line and clears them.
void pendReasonLine(std::vector<int> &reasons, size_t i, const jobInfoHead *head,
                    loadIndexLog *ld) {
  // Carries the public function's name, so that log lines from this helper read as vnPendReason's
  // own.
  static const char fname[] = "vnPendReason";
  // Splits an entry: 66839 is 1303 + 1 * 65536, so reason 1303 on host 1. The shift keeps the
  // sign, so a negative host number comes out negative.
  int reason = reasons[i] & 0xffff;
  int hostId = reasons[i] >> 16;
  if (reasonDebug())
    vnSysLog(LOG_DEBUG2, "%s: hostId=%d, reason=%d reasonTb[%d]=%d", fname, hostId, reason, (int)i,
             reasons[i]);
  // vnPendReason passes a null head when there are no names to list, and then the hosts are
  // counted instead.
  bool named = head != nullptr;
  int count = 1;
  if (named) pendHosts = hostName(head, hostId);
  // Starts after i, since earlier entries have already had their line. Hosts are thus listed in
  // table order, and lines follow the first appearance of their reason.
  for (size_t j = i + 1; j < reasons.size(); j++) {
    if (reasons[j] == 0) continue;
    int reasonJ = reasons[j] & 0xffff;
    if (reasonDebug())
      vnSysLog(LOG_DEBUG2, "%s: reasonJ=%d reasonTb[j]=%d", fname, reasonJ, reasons[j]);
    if (reasonJ != reason) continue;
    int hostIdJ = reasons[j] >> 16;
    if (reasonDebug()) vnSysLog(LOG_DEBUG2, "%s: j=%d, hostIdJ=%d", fname, (int)j, hostIdJ);
    // A zeroed entry is skipped by this loop and by the one in vnPendReason, so its reason is not
    // printed a second time.
    reasons[j] = 0;
    if (named)
      pendHosts += ", " + hostName(head, hostIdJ);
    else
      count++;
  }
  const char *text = pendReasonText(reason, ld);
  // A reason that concerns the job as a whole gets neither names nor a count. Its repeated entries
  // were still cleared above, so it appears once.
  if (reason == 318 || isGlobalReason(reason)) {
    appendf(pendText, " %s;\n", text);
  } else if (named) {
    appendf(pendText, " %s: %s;\n", text, pendHosts.c_str());
  } else if (count == 1) {
    appendf(pendText, " %s: 1 host;\n", text);
  } else {
    // The number is put into the format first, which leaves a single %s for the reason text: with
    // 2 entries the format is " %s: 2 hosts;\n".
    std::string counted = " %s: " + std::to_string(count) + " hosts;\n";
    appendf(pendText, counted.c_str(), text);
  }
}

} // namespace

// Scans row by row until the null message, so the order of the table does not matter for the
// look-up. A number without a row, a null table and the closing row's own number 0 give an empty
// string, never null.
const char *getMsg(const msgMap *msgmap, int number) {
  for (const msgMap *row = msgmap; row && row->message; row++)
    if (row->number == number) return row->message;
  return "";
}

// True for reasons that hold whatever the host, for which pendReasonLine leaves hosts out. The
// gaps count: 6 to 12, 39, 40, 42, 306 to 309 and 311 to 314 are not in the ranges, nor is
// anything above 610.
int isGlobalReason(int reason) {
  return reason <= 5 || (reason >= 13 && reason <= 38) || reason == 41 || reason == 43 ||
         (reason >= 301 && reason <= 305) || reason == 310 || (reason >= 315 && reason <= 610);
}

// Writes at most VN_LOADTEXT_SIZE bytes, so msgline must point at a buffer of at least that size.
// The form picks the wording only when the index has a name; otherwise one general text serves all
// three forms.
void userIndexReasons(char *msgline, int resource, int reason, loadIndexLog *ld) {
  static const char *const named[] = {
      "External load index (%s) is beyond threshold",
      "Queue requirements for needed resource (%s) is not satisfied",
      "Job's requirements for needed resource (%s) is not satisfied"};
  // With nIdx 13, indices 11 and 12 can be named, while 13 and -1 fall through to the general
  // text, as does an index whose name is null.
  if (ld && ld->name && resource >= BUILTIN_LOAD_INDICES && resource < ld->nIdx &&
      ld->name[resource]) {
    std::snprintf(msgline, VN_LOADTEXT_SIZE, named[formColumn(reason)], ld->name[resource]);
    return;
  }
  std::snprintf(msgline, VN_LOADTEXT_SIZE, "%s", "External load index is beyond threshold");
}

// Stores a pointer to loadText in sp2; the caller does not free it and loses its content at the
// next call. An index outside 0 to 10, a negative one too, goes to userIndexReasons.
void getMsgByRes(int resource, int reason, char **sp2, loadIndexLog *ld) {
  if (resource >= 0 && resource < BUILTIN_LOAD_INDICES)
    std::snprintf(loadText, sizeof loadText, "%s", loadThresholdText[resource][formColumn(reason)]);
  else
    userIndexReasons(loadText, resource, reason, ld);
  *sp2 = loadText;
}

// Gives the pending text, one line per distinct reason. The pointer belongs to this file and must
// not be freed. A missing or empty table gives a fixed message with VNSE_BAD_ARG, and a lack of
// memory gives an empty string with VNSE_NO_MEM.
char *vnPendReason(int numReasons, int *rsTb, jobInfoHead *jInfoH, loadIndexLog *ld) {
  static const char fname[] = "vnPendReason";
  static char noReason[] = "System is unable to set pending reason for job;\n";
  static char empty[] = "";
  if (reasonDebug()) vnSysLog(LOG_DEBUG1, "%s: numReasons=%d", fname, numReasons);
  if (numReasons <= 0 || rsTb == nullptr) {
    vnserrno = VNSE_BAD_ARG;
    return noReason;
  }
  // Only a head that carries names lists hosts; one without them counts.
  jobInfoHead *head = jInfoH && jInfoH->numHosts > 0 && jInfoH->hostNames ? jInfoH : nullptr;
  try {
    // Merging writes zeros into the table, so it works on a copy and leaves the caller's entries
    // as they were.
    reasonCopy.assign(rsTb, rsTb + numReasons);
    // Swapping with a fresh string gives back the storage of an earlier long text, which clear()
    // would normally keep.
    std::string().swap(pendText);
    std::string().swap(pendHosts);
    // An estimate of 64 bytes per host that saves regrowth, not a limit on the text.
    pendText.reserve(head ? (size_t)head->numHosts * 64 : PEND_TEXT_SIZE);
    for (size_t i = 0; i < reasonCopy.size(); i++)
      if (reasonCopy[i] != 0) pendReasonLine(reasonCopy, i, head, ld);
  } catch (const std::bad_alloc &) {
    // Lines built before the allocation failed are dropped, so a partial list is not left behind
    // as if it were complete.
    pendText.clear();
    vnserrno = VNSE_NO_MEM;
    return empty;
  }
  return pendText.data();
}

namespace {

// The detail of a suspension for a host load beyond its threshold.
void suspLoadReason(int subreasons, loadIndexLog *ld) {
  // The blanks add up: this prefix ends with one and a built-in text puts another after its %s,
  // which gives two, while the external format below gives three. The tests compare these texts
  // exactly.
  static const char prefix[] = " Host load exceeded threshold: ";
  if (subreasons >= 0 && subreasons < BUILTIN_LOAD_INDICES) {
    std::snprintf(suspText, sizeof suspText, suspLoadText[subreasons], prefix);
    return;
  }
  // A buffer of its own, so a text fetched earlier through getMsgByRes stays intact in loadText.
  char external[VN_LOADTEXT_SIZE];
  userIndexReasons(external, subreasons, HOST_FORM, ld);
  std::snprintf(suspText, sizeof suspText, "%s  %s\n", prefix, external);
}

} // namespace

// Reports a single reason even when several bits are set. The text stays in suspText until the
// next call.
char *vnSuspReason(int reasons, int subreasons, loadIndexLog *ld) {
  if (reasonDebug())
    vnSysLog(LOG_DEBUG1, "%s: reasons=%x, subreasons=%d", "vnSuspReason", reasons, subreasons);
  // Needed for a limit suspension whose subreasons match no row: nothing is written then, and
  // without this the previous call's text would be returned.
  suspText[0] = '\0';
  // The table's order is the priority: 0x2 together with 0x40 gives the "suspended by user" text
  // and no load detail.
  for (const msgMap &row : suspBitText) {
    if (reasons & row.number) {
      std::snprintf(suspText, sizeof suspText, "%s", row.message);
      return suspText;
    }
  }
  if (reasons & SUSP_LOAD) {
    suspLoadReason(subreasons, ld);
  } else if (reasons & SUSP_RES_LIMIT) {
    for (const msgMap &row : suspLimitText) {
      // The first limit in table order wins, so 0x400 with 0x100 reports RUNLIMIT.
      if (subreasons & row.number) {
        std::snprintf(suspText, sizeof suspText, "%s", row.message);
        break;
      }
    }
  } else if (reasons & SUSP_PREEMPTED) {
    std::snprintf(suspText, sizeof suspText, "%s", "Preempted by the scheduler;\n");
  } else {
    // Reached when no known bit is set, also for 0. The code is printed in decimal, so 0x10000
    // reads 65536.
    std::snprintf(suspText, sizeof suspText, " Unknown suspending reason code: %d\n", reasons);
  }
  return suspText;
}
