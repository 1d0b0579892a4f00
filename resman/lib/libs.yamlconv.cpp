// Converters from a loaded YAML store (vornConf) to the batch records of the section-file
// readers: parameters, users, hosts and host groups, queues and resource limits.
#include "lib.h"
#include "libs.confrec.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace {

// Both addUser calls pass this as their third argument. The value is 2 to the power 31, which a
// float holds exactly.
constexpr float FLOAT_NOT_SET = 2147483648.0f;
constexpr char DEFAULT_ESTREAM_DIR[] = "/tmp/.zelestream";

// ---- small value rules --------------------------------------------------------------------

bool isSet(const char *text) {
  // True for a key that is present but empty. With copyText an empty text therefore replaces the
  // old value, while keys tested with nonEmpty keep it.
  return text != nullptr;
}
bool nonEmpty(const char *text) {
  return text && *text;
}
bool startsYes(const char *text) {
  return text && (text[0] == 'y' || text[0] == 'Y');
}
// Stricter than startsYes: "Yes" with a capital is refused here. Swapping the two helpers would
// change which spellings a key accepts.
bool startsLowerY(const char *text) {
  return text && text[0] == 'y';
}
// The integer of a text as atoi reads it, saturated to the int range instead of overflowing.
int intValue(const char *text) {
  // An absent text counts as 0, the same result as a text without leading digits.
  if (!text) return 0;
  // strtoll saturates at its own limits, so the two clamps below also catch texts too long for 64
  // bits. "4294967297" gives INT_MAX instead of wrapping to 1, and some callers read INT_MAX as a
  // sign of overflow.
  long long v = strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

// Replaces a record's text by a new copy of value, releasing the previous one; a null value
// leaves the field. fn names the converter in the memory message.
void copyText(char **field, const char *value, const char *fn) {
  if (!value) return;
  // The copy is made before the old text is freed, so a failed allocation leaves the field with
  // its previous value.
  char *copy = putstr_(value);
  if (!copy) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", int(strlen(value) + 1));
    return;
  }
  // The field must be null or hold a heap block of its own; a literal or a shared text here would
  // break this free.
  free(*field);
  *field = copy;
}

// A heap copy of a record that shares its texts: the form of the readers' work-table entries,
// which the table's release frees without their contents.
template <class T> T *shellOf(const T &from) {
  // The copy is a plain struct assignment, so its pointers stay those of the source. The source
  // record must outlive the shell, and only the shell itself may be freed.
  auto *shell = static_cast<T *>(malloc(sizeof(T)));
  if (!shell) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "processHostConf", "malloc", int(sizeof(T)));
    return nullptr;
  }
  *shell = from;
  return shell;
}

// ---- parameters -------------------------------------------------------------------------------

constexpr char PP[] = "processParamConf";

// The directory the converter last chose; the record points into it (the parameter release
// leaves estream_dir alone).
std::string estreamDir = DEFAULT_ESTREAM_DIR;

// Returns the global holder, creating it on first use. An existing record comes back with its
// current values, so a repeated conversion is laid over the previous one rather than over fresh
// defaults.
paramConf *paramHolder() {
  if (pConf && pConf->param) return pConf;
  if (!pConf && !(pConf = static_cast<paramConf *>(calloc(1, sizeof(paramConf))))) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", PP, "malloc", int(sizeof(paramConf)));
    return nullptr;
  }
  // If this allocation fails, the empty pConf stays in place and the next call carries on from it.
  auto *param = static_cast<parameterInfo *>(calloc(1, sizeof(parameterInfo)));
  if (!param) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", PP, "malloc", int(sizeof(parameterInfo)));
    return nullptr;
  }
  // The general defaults go in first because the assignments below override some of them for
  // records made by this converter.
  initParameterInfo(param);
  param->schedInterval = 4;
  param->jmInterval = 3;
  param->jobAcceptInterval = 0;
  param->maxStreamRecords = 100000;
  param->defaultHostSpec = putstr_("xeon");
  pConf->param = param;
  return pConf;
}

// Zero and negative values count as not given and leave the default or the earlier value standing.
void takeIfPositive(int value, int *field) {
  if (value > 0) *field = value;
}

void scheduling(const params &g, parameterInfo *p) {
  takeIfPositive(g.sched_interval, &p->schedInterval);
  takeIfPositive(g.jm_interval, &p->jmInterval);
  // A size of 1 or less, or INT_MAX, is treated as not given and leaves the field alone.
  if (g.max_array_size > 1 && g.max_array_size != INT_MAX) p->maxJobArraySize = g.max_array_size;
  if (isSet(g.default_queue)) copyText(&p->defaultQueues, g.default_queue, PP);
  takeIfPositive(g.clean_period, &p->cleanPeriod);
  if (isSet(g.idle_action_trigger_duration)) {
    // A text without digits reads as 0 and so ends in the warning, together with zero and negative
    // numbers.
    int v = intValue(g.idle_action_trigger_duration);
    if (v > 0)
      p->idle_action_trigger_duration = v;
    else
      vnSysLog(LOG_WARNING, "%s: idle_action_trigger_duration is incorrect. Ignored", PP);
  }
  if (startsLowerY(g.elastic_job)) p->elastic_job = 1;
  if (startsLowerY(g.gpu_share_spread)) p->gpu_share_spread = 1;
  if (nonEmpty(g.windows_mapping_account))
    copyText(&p->windows_mapping_account, g.windows_mapping_account, PP);
  if (isSet(g.job_fail_close_host)) getHostExceptParams(g.job_fail_close_host, p);
}

void eventStream(const params &g, parameterInfo *p) {
  // Reset on each conversion, so a value from an earlier store does not linger. With the minimum
  // of 10, a setting of 5 is warned about and gives 30, while 10 is taken as it is.
  p->estream_interval = 30;
  if (g.estream_interval > 0) {
    if (g.estream_interval < 10)
      vnSysLog(LOG_WARNING, "%s: the minim value of estream_interval is %d; ignored", PP, 10);
    else
      p->estream_interval = g.estream_interval;
  }
  // Start again from the default, so that a missing or unusable directory in this store does not
  // leave the choice of an earlier one.
  estreamDir = DEFAULT_ESTREAM_DIR;
  if (isSet(g.estream_dir)) {
    struct stat st {};
    // The directory must exist at conversion time; a path that is missing or names a plain file
    // falls back to the default with a warning.
    if (stat(g.estream_dir, &st) == 0 && S_ISDIR(st.st_mode))
      estreamDir = g.estream_dir;
    else
      vnSysLog(LOG_WARNING, "%s: the estream_dir <%s> does not exist or not a directory", PP,
               g.estream_dir);
  }
  // Taken after the last assignment to estreamDir, since assigning a std::string may move its
  // buffer and leave an older pointer dangling. The field is borrowed and must not be freed or
  // handed to copyText.
  p->estream_dir = estreamDir.data();
  // Same pattern as the stream interval: the default is restored first, then a positive value
  // below 30 is warned about and dropped.
  p->max_periodic_task_interval = 600;
  if (g.max_periodic_task_interval > 0) {
    if (g.max_periodic_task_interval < 30)
      vnSysLog(LOG_WARNING, "%s: the minim value of max_periodic_task_interval is %d; ignored", PP,
               30);
    else
      p->max_periodic_task_interval = g.max_periodic_task_interval;
  }
  if (nonEmpty(g.job_spool_dir)) copyText(&p->pjobSpoolDir, g.job_spool_dir, PP);
}

void scaling(const scale &s, parameterInfo *p) {
  // A positive pend time switches the whole section on. Without it no scale field is touched, even
  // if other scale keys are present.
  if (s.scale_pend_time <= 0) return;
  p->scale_pend_time = s.scale_pend_time;
  takeIfPositive(s.scale_idle_time, &p->scale_idle_time);
  p->scale_max_hosts = s.scale_max_slots;
  p->scale_up_buffer = s.scale_up_buffer;
  p->scale_down_buffer = s.scale_down_buffer;
  if (isSet(s.scale_up_action)) copyText(&p->scale_up_action, s.scale_up_action, PP);
  if (isSet(s.scale_down_action)) copyText(&p->scale_down_action, s.scale_down_action, PP);
  if (isSet(s.scale_queues)) copyText(&p->scale_queues, s.scale_queues, PP);
  takeIfPositive(s.scale_sched_interval, &p->scale_sched_interval);
}

void clusterAndPreemption(const vornConf &conf, parameterInfo *p) {
  const params &g = conf.params;
  if (isSet(conf.cluster.localdir)) copyText(&p->localdir, conf.cluster.localdir, PP);
  if (isSet(conf.cluster.env_prefix)) copyText(&p->env_prefix, conf.cluster.env_prefix, PP);
  if (isSet(g.preemptable_resources))
    copyText(&p->preemptableResources, g.preemptable_resources, PP);
  if (startsYes(g.preemption_suspend)) p->preempt_slot_suspend = 1;
  // The test looks at the record, not at the store, so resources or a suspend flag left from an
  // earlier conversion count too. When both are present the resources win and the flag is cleared.
  if (p->preemptableResources && p->preempt_slot_suspend) {
    vnSysLog(LOG_WARNING,
             "%s: When preemtable resources are defined, preemption_suspend is turned off", PP);
    p->preempt_slot_suspend = 0;
  }
  if (startsYes(conf.cluster.job_rusage_override)) p->job_rusage_override = 1;
}

void jobsAndMail(const params &g, parameterInfo *p) {
  // Copied without a check, because 0 is a meaningful value here. It also becomes the starting
  // value of each converted queue in policies.
  p->jobAcceptInterval = g.job_accept_interval;
  takeIfPositive(g.job_terminate_interval, &p->jobTerminateInterval);
  if (nonEmpty(g.mailprog)) copyText(&p->mailprog, g.mailprog, PP);
  if (nonEmpty(g.mailserver)) copyText(&p->mailserver, g.mailserver, PP);
  if (nonEmpty(g.mailto)) copyText(&p->mailto, g.mailto, PP);
  takeIfPositive(g.mailsize_limit, &p->mailsize_limit);
  if (startsYes(g.user_view_alljobs)) p->user_view_alljobs = 1;
  p->cgroup = cgroup_str2int(g.cgroup);
  if (startsLowerY(g.mailonmaster)) p->mailonmaster = 1;
}

void retention(const params &g, parameterInfo *p) {
  takeIfPositive(g.max_vndata_num, &p->maxEventFileNum);
  takeIfPositive(g.max_vnacct_num, &p->maxAcctArchiveNum);
  takeIfPositive(g.max_stream_records, &p->maxStreamRecords);
  takeIfPositive(g.max_vndata_job_num, &p->maxNumJobs);
  p->egroup_update_interval = g.egroup_update_interval;
  if (startsYes(g.dedicated_queue_include_unavail)) p->dedicated_queue_include_unavail = 1;
  if (isSet(g.max_jobid)) {
    int v = intValue(g.max_jobid);
    // INT_MAX is refused because intValue returns it for overflowing texts. A setting of
    // 3000000000 therefore draws the warning instead of being silently cut down, and the largest
    // accepted id is 2147483646.
    if (v < 999999 || v == INT_MAX)
      vnSysLog(LOG_WARNING, "%s: max_jobid must be between %d and %d", PP, 999999, 2147483646);
    else
      p->maxJobId = v;
  }
  // Anything below 10, including an absent 0, becomes 2000, so 9 gives 2000 and 10 stays 10.
  p->max_jobclean = g.max_jobclean < 10 ? 2000 : g.max_jobclean;
}

// ---- users --------------------------------------------------------------------------------

constexpr char PU[] = "processUserConf";

// A group member limit: the text's integer, INT_MAX when absent, empty or negative.
int memberLimit(const char *text) {
  if (!nonEmpty(text)) return INT_MAX;
  int v = intValue(text);
  // A text of "-1" lifts the limit here, while userLimit turns the same text into INT_MAX - 1. A
  // text of "0" stays 0 in both.
  return v < 0 ? INT_MAX : v;
}
// A user's own limit: INT_MAX when absent or empty, INT_MAX - 1 when negative.
int userLimit(const char *text) {
  if (!nonEmpty(text)) return INT_MAX;
  int v = intValue(text);
  // The value one below INT_MAX keeps a negative setting distinguishable from an absent one.
  return v < 0 ? INT_MAX - 1 : v;
}

void registerUserGroups(const userConf *record) {
  // The table is filled only when it is empty, so groups registered earlier are neither duplicated
  // nor replaced.
  if (numofugroups != 0 || record->numUgroups <= 0) return;
  for (int i = 0; i < record->numUgroups && numofugroups < MAX_GROUPS; i++) {
    // The shells share their texts with the record's groups, so those must stay allocated for as
    // long as the table uses them.
    groupInfoEnt *shell = shellOf(record->ugroups[i]);
    if (!shell) return;
    usergroups[numofugroups++] = shell;
  }
}

void groupMemberLimits(const vornConf &conf) {
  for (int i = 0; i < conf.ugroups_count; i++) {
    const ugroup &g = conf.ugroups[i];
    int maxJobs = memberLimit(g.ujob_limit);
    int maxPend = memberLimit(g.upend_limit);
    int num = 0;
    // Gives the limits to the single users behind the group name. A group that cannot be expanded
    // is logged and skipped, and the remaining groups are still handled.
    char **members = expandGrp(g.name, &num, USER_GRP);
    if (!members) {
      vnSysLog(LOG_ERR, "%s: %s() failed.", PU, "expandGrp");
      continue;
    }
    for (int m = 0; m < num; m++) addUser(members[m], maxJobs, FLOAT_NOT_SET, PU, 1, maxPend);
    // The expanded list belongs to this loop and is released once addUser has been called for each
    // member.
    freeSA(members, num);
  }
}

void userLimits(const vornConf &conf) {
  std::unordered_set<std::string> seen;
  for (int i = 0; i < conf.users_count; i++) {
    const user &u = conf.users[i];
    if (!u.name) continue;
    // The first definition of a name wins, and names are compared case by case, so "Ann" and "ann"
    // are two users. The null test above has to come first, since a std::string cannot be built
    // from null.
    if (!seen.insert(u.name).second) {
      vnSysLog(LOG_WARNING, "%s: user <%s> redefined, using previous definition", PU, u.name);
      continue;
    }
    addUser(u.name, userLimit(u.ujob_limit), FLOAT_NOT_SET, PU, 1, userLimit(u.upend_limit));
  }
}

// Appends the work table's users to the record. Each copy owns its name: the work table
// lives on across calls and may replace (and release) an entry's name later.
void appendUsers(userConf *record) {
  if (numofusers <= 0) return;
  // Room for the worst case, in which each user of the table is appended. The count itself rises
  // one entry at a time further down.
  size_t n = size_t(record->numUsers) + size_t(numofusers);
  // The result goes into a separate pointer because a failed realloc leaves the old block valid;
  // the record then keeps its users and its count.
  auto *grown = static_cast<userInfoEnt *>(realloc(record->users, n * sizeof(userInfoEnt)));
  if (!grown) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", PU, "realloc", int(n * sizeof(userInfoEnt)));
    return;
  }
  record->users = grown;
  for (int i = 0; i < numofusers; i++) {
    // A plain struct copy, so pointers other than the name would still be shared with the work
    // table.
    userInfoEnt copy = *users[i];
    copy.user = putstr_(users[i]->user);
    if (!copy.user) {
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", PU, "malloc", int(strlen(users[i]->user) + 1));
      return;
    }
    // Counted only after the name was copied. If that copy fails, the record ends with the last
    // complete user.
    record->users[record->numUsers++] = copy;
  }
}

// ---- hosts --------------------------------------------------------------------------------

clusterConf clusterCopy;

// Points the globals at the given records and mirrors hosts and host groups into the work tables.
// checkHGroupMembers calls it too, so it must cope with tables that are already filled.
void registerHosts(hostConf *hconf, clusterConf *cluster) {
  hConf = hconf;
  if (cluster) {
    // Keeps cConf valid after the caller's struct is gone. The copy is shallow, so the texts
    // inside must still outlive it. A null cluster leaves the current cConf untouched.
    clusterCopy = *cluster;
    cConf = &clusterCopy;
  }
  if (!hconf) return;
  if (numofhosts == 0 && hconf->numHosts > 0) {
    // The pointer array grows only when it is too small, and hostsize changes only after the new
    // block is in place, so size and array agree even after a failure.
    if (hostsize < hconf->numHosts) {
      auto *grown = static_cast<hostInfoEnt **>(
          realloc(hosts, size_t(hconf->numHosts) * sizeof(hostInfoEnt *)));
      if (!grown) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "processHostConf", "realloc",
                 int(size_t(hconf->numHosts) * sizeof(hostInfoEnt *)));
        return;
      }
      hosts = grown;
      hostsize = hconf->numHosts;
    }
    for (int i = 0; i < hconf->numHosts; i++) {
      // Stopping at the first failed copy leaves a shorter table without gaps.
      if (!(hosts[numofhosts] = shellOf(hconf->hosts[i]))) break;
      numofhosts++;
    }
  }
  // A differing count is taken as the sign that the table is out of date. With 2 entries in the
  // table and 3 groups in the record it is rebuilt, and with 3 and 3 it is left alone. A record
  // without groups does not clear the table.
  if (hconf->numHgroups != 0 && hconf->numHgroups != numofhgroups) {
    for (int i = 0; i < numofhgroups; i++) {
      // Only the shell is freed, because its texts belong to the record. The table's entries must
      // therefore be single heap blocks.
      free(hostgroups[i]);
      hostgroups[i] = nullptr;
    }
    numofhgroups = 0;
    for (int i = 0; i < hconf->numHgroups && numofhgroups < MAX_GROUPS; i++) {
      if (!(hostgroups[numofhgroups] = shellOf(hconf->hgroups[i]))) break;
      numofhgroups++;
    }
  }
}

// Work-table entries that share the group's name with gp follow its new member list.
void followMembers(const groupInfoEnt *gp, const char *oldList) {
  for (int i = 0; i < numofhgroups; i++) {
    groupInfoEnt *e = hostgroups[i];
    // Name and list are compared as pointers, not as text: a shell shares both with the record it
    // was copied from, and that identifies it. Without the update such a shell would keep pointing
    // at a list that checkHGroupMembers is about to free.
    if (e && e != gp && e->group == gp->group && e->memberList == oldList)
      e->memberList = gp->memberList;
  }
}

bool holdsWordAll(const char *text) {
  // The word reader needs a writable text and moves its pointer along, so it works on a copy.
  std::string copy(text);
  char *sp = copy.data();
  // Whole words count and case matters: "hostA all" matches, while "ALL" or "hallway" does not.
  while (const char *w = getNextWord_(&sp))
    if (strcmp(w, "all") == 0) return true;
  return false;
}

// ---- queues --------------------------------------------------------------------------------

constexpr char PQ[] = "processQueueConf";
constexpr int VN_RLIMIT_PEND = 7; // pending time
constexpr int QUEUE_EXCLUSIVE = 0x1;
constexpr int QUEUE_VGPU = 0x10;
// Contains the bit of QUEUE_EXCLUSIVE as well as 0x200, so a test for the plain exclusive bit also
// holds for an enforced queue.
constexpr int QUEUE_EXCL_ENFORCE = 0x201;
constexpr int QUEUE_DEDICATED = 0x400;
constexpr int QUEUE_NO_INTERACTIVE = 0x800;
constexpr int QUEUE_ONLY_INTERACTIVE = 0x1000;
constexpr int QUEUE_RERUNNABLE = 0x10000;
constexpr int QUEUE_SLOT_RESERVE = 0x200000;
constexpr int QUEUE_JOB_IDLE = 0x400000;
constexpr int QUEUE_IDLE_ACTION = 0x800000;
constexpr int QUEUE_GPU_ENFORCE = 0x1000000;
constexpr int QUEUE_MEM_PERCORE = 0x8000000;

// Records that something was odd without stopping the conversion; callers go on with the remaining
// keys.
void warnQueue() {
  vnserrno = VNSE_CONF_WARNING;
}

void copyNonEmpty(char **field, const char *value) {
  if (nonEmpty(value)) copyText(field, value, PQ);
}

// The first store entry of each name, in order, with its position in the store.
std::vector<int> firstEntries(const vornConf &conf, bool warn) {
  std::vector<int> out;
  std::unordered_set<std::string> seen;
  for (int i = 0; i < conf.queues_count; i++) {
    const char *name = conf.queues[i].name;
    if (!name) continue;
    // The flag warn lets createQueueSet report a repeated name, while processQueueConf walks the
    // same list again in silence.
    if (seen.insert(name).second) {
      out.push_back(i);
    } else if (warn) {
      vnSysLog(LOG_WARNING, "%s: the queue #%d with name <%s> redefined, ignoring", PQ, i, name);
      warnQueue();
    }
  }
  return out;
}

bool createQueueSet(const vornConf &conf) {
  // At least one slot, because calloc may return null for a size of zero and that would look like
  // a failed allocation.
  size_t slots = size_t(conf.queues_count > 0 ? conf.queues_count : 1);
  auto *holder = static_cast<queueConf *>(calloc(1, sizeof(queueConf)));
  auto *queuesArr = static_cast<queueInfoEnt *>(calloc(slots, sizeof(queueInfoEnt)));
  // Runs parallel to the queue array: the entry at an index belongs to the queue at the same
  // index.
  auto *thresholds = static_cast<thresholdConf *>(calloc(slots, sizeof(thresholdConf)));
  if (!holder || !queuesArr || !thresholds) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", PQ, "calloc", int(slots * sizeof(queueInfoEnt)));
    free(holder);
    free(queuesArr);
    free(thresholds);
    return false;
  }
  holder->queues = queuesArr;
  holder->thresholdConf = thresholds;
  for (int i : firstEntries(conf, true)) {
    // The slot is claimed only when numQueues rises below. If the name of the second queue cannot
    // be copied, the third one reuses its slot, so the array has no nameless gaps.
    queueInfoEnt *qp = &queuesArr[holder->numQueues];
    initQueueInfo(qp);
    if (!(qp->queue = putstr_(conf.queues[i].name))) {
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", PQ, "malloc",
               int(strlen(conf.queues[i].name) + 1));
      continue;
    }
    qp->schedDelay = 0;
    holder->numQueues++;
  }
  // Published only when complete, so a failure above leaves the global as it was.
  qConf = holder;
  return true;
}

int queueIndex(const char *name) {
  for (int i = 0; i < qConf->numQueues; i++)
    if (qConf->queues[i].queue && strcmp(qConf->queues[i].queue, name) == 0) return i;
  // The set may have been built before this store was loaded, so a store entry can lack a queue;
  // processQueueConf then skips that entry.
  return -1;
}

void idleRule(queueInfoEnt *qp, const char *text) {
  // The old action goes first, so a new rule without an action word does not inherit the previous
  // one.
  free(qp->idle_action);
  qp->idle_action = nullptr;
  std::string copy(text);
  // The rule is read as fraction, time and action, the last two optional. "0.1 5 kill" sets
  // job_idle to 0.1, detect_idle_after to 5 and the action to "kill"; "0.1" alone gives 20 and no
  // action.
  char *sp = copy.data();
  const char *w = getNextWord_(&sp);
  char *end = nullptr;
  double fraction = w ? strtod(w, &end) : -1.0;
  // An empty rule, a first word that is no number and a fraction outside 0 to 1 all end here,
  // before a flag is set.
  if (!w || end == w || fraction < 0.0 || fraction > 1.0) {
    vnSysLog(LOG_WARNING, "%s: In correct job idle parameter for queue <%s>. Ignored", PQ,
             qp->queue);
    warnQueue();
    return;
  }
  qp->qAttrib |= QUEUE_JOB_IDLE;
  qp->job_idle = float(fraction);
  // The word pointer is reused, so each word is consumed before the next one is read.
  w = getNextWord_(&sp);
  int after = w ? intValue(w) : 0;
  qp->detect_idle_after = after > 0 ? after : 20;
  if ((w = getNextWord_(&sp))) {
    copyText(&qp->idle_action, w, PQ);
    qp->qAttrib |= QUEUE_IDLE_ACTION;
  }
}

void actionText(char **field, const char *value) {
  if (!nonEmpty(value)) return;
  // CHKPNT in any case is stored under its signal name; other texts are kept as written.
  copyText(field, strcasecmp(value, "CHKPNT") == 0 ? "SIG_CHKPNT" : value, PQ);
}

void jobSizes(queueInfoEnt *qp, const queue &e) {
  if (e.jobsizes_count <= 0 || !e.jobsizes) return;
  // Zeroed memory matters, because a part missing from the text is not written. "8/2" gives 8 and
  // 2, "8" gives 8 and 0, and "/4" gives 0 and 4.
  auto *js = static_cast<int *>(calloc(size_t(e.jobsizes_count), sizeof(int)));
  auto *gs = static_cast<int *>(calloc(size_t(e.jobsizes_count), sizeof(int)));
  if (!js || !gs) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", PQ, "calloc", int(e.jobsizes_count * sizeof(int)));
    free(js);
    free(gs);
    return;
  }
  for (int i = 0; i < e.jobsizes_count; i++) {
    // A null entry is read as empty and yields 0 and 0, so later entries keep their positions in
    // both arrays.
    const char *size = e.jobsizes[i] ? e.jobsizes[i] : "";
    if (size[0] == '/')
      sscanf(size, "/%d", &gs[i]);
    else
      sscanf(size, "%d/%d", &js[i], &gs[i]);
  }
  // The old arrays are dropped only now that both new ones exist, and the count changes with them,
  // since it is the length of both.
  free(qp->jsizes);
  free(qp->gsizes);
  qp->jsizes = js;
  qp->gsizes = gs;
  qp->njsize = e.jobsizes_count;
}

// One of the size limits: my_atoi's result is stored; its out-of-range mark is reported.
void sizeLimit(queueInfoEnt *qp, int kind, const char *value, int bottom, const char *message) {
  if (!nonEmpty(value)) return;
  std::string copy(value);
  qp->rLimits[kind] = my_atoi(copy.data(), INT_MAX, bottom);
  // The mark stays in the field after the report, so such a limit is stored as INT_MAX.
  if (qp->rLimits[kind] == INT_MAX) {
    // The message is itself the format string, so each caller must pass one with exactly two %s,
    // for the converter name and the value.
    vnSysLog(LOG_ERR, message, PQ, value);
    warnQueue();
  }
}

void defAndMax(queueInfoEnt *qp, int kind, const char *key, const char *value) {
  std::string copy(value);
  // Wraps the single value in the key table form the parser takes. The text is a local copy that
  // lives until this function returns.
  keymap k{key, copy.data(), 0};
  parseDefAndMaxLimits(k, &qp->defLimits[kind], &qp->rLimits[kind], "", 0, PQ);
}

void thresholds(queueInfoEnt *qp, thresholdConf *tc, const queue &e, vnInfo *info) {
  // Without load indexes the arrays would have no length, and tc is null when the threshold array
  // could not be allocated. In these cases the queue keeps its previous thresholds.
  if (e.ts_count <= 0 || !e.ts || !tc || !info || info->numIndx <= 0) return;
  size_t n = size_t(info->numIndx);
  auto *sched = static_cast<float *>(calloc(n, sizeof(float)));
  auto *stop = static_cast<float *>(calloc(n, sizeof(float)));
  if (!sched || !stop) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", PQ, "calloc", int(n * sizeof(float)));
    free(sched);
    free(stop);
    return;
  }
  // Both arrays get their starting values before any entry is added; in the other order
  // initThresholds would run over the entries.
  initThresholds(info, sched, stop);
  free(qp->loadSched);
  free(qp->loadStop);
  qp->loadSched = sched;
  qp->loadStop = stop;
  // Must match the length of the two arrays just installed.
  qp->nIdx = info->numIndx;
  for (int i = 0; i < e.ts_count; i++)
    if (e.ts[i]) addThreshold(sched, stop, e.ts[i], tc, info);
}

// Keys from the description to the slot reservation time.
void identityAndLimits(queueInfoEnt *qp, const queue &e, int *lineNum) {
  copyText(&qp->description, e.description, PQ);
  qp->priority = e.priority;
  if (isSet(e.mxj)) {
    // Checked as an integer first, so a malformed text leaves maxJobs unchanged instead of being
    // read as 0.
    if (isint_(e.mxj)) {
      qp->maxJobs = intValue(e.mxj);
    } else {
      vnSysLog(LOG_WARNING, "%s: queue <%s> maxslots <%s> invalid", PQ, qp->queue, e.mxj);
      warnQueue();
    }
  }
  copyText(&qp->fairshare, e.fairshare, PQ);
  copyText(&qp->hostList, e.hosts, PQ);
  // "all" in any case is not stored, so the user list stays as it was.
  if (isSet(e.users) && strcasecmp(e.users, "all") != 0) copyText(&qp->userList, e.users, PQ);
  copyText(&qp->resReq, e.resreq, PQ);
  if (isSet(e.ujob_limit) && intValue(e.ujob_limit) >= 0) qp->userJobLimit = intValue(e.ujob_limit);
  if (isSet(e.hjob_limit) && intValue(e.hjob_limit) >= 0) qp->hostJobLimit = intValue(e.hjob_limit);
  if (startsYes(e.rerunonhostfail)) qp->qAttrib |= QUEUE_RERUNNABLE;
  if (isSet(e.rerunonexitcode)) checkRequeEValues(qp, e.rerunonexitcode, "vn.yaml", lineNum);
  if (isSet(e.slotreservetime)) {
    int minutes = intValue(e.slotreservetime);
    // INT_MAX is what intValue gives for an overflowing text, so it is refused along with zero and
    // negative times.
    if (minutes > 0 && minutes != INT_MAX) {
      // The parameters come first; without a usable interval the converter's default serves.
      int interval = pConf && pConf->param && pConf->param->schedInterval > 0
                         ? pConf->param->schedInterval
                         : 4;
      // Turns minutes into a number of scheduling intervals, dropping any remainder: 5 minutes at
      // an interval of 4 seconds give 300 / 4 = 75. The 64-bit product keeps large values from
      // overflowing before the clamp below.
      long long hold = static_cast<long long>(minutes) * 60 / interval;
      qp->slotHoldTime = hold > INT_MAX - 1 ? INT_MAX - 1 : int(hold);
      qp->qAttrib |= QUEUE_SLOT_RESERVE;
    }
  }
}

// Keys from the job starter to the swap limit.
void controlsAndLimits(queueInfoEnt *qp, const queue &e) {
  copyText(&qp->jobStarter, e.job_starter, PQ);
  if (isSet(e.job_idle)) idleRule(qp, e.job_idle);
  if (startsYes(e.exclusive))
    qp->qAttrib |= QUEUE_EXCLUSIVE;
  else if (e.exclusive && strcasecmp(e.exclusive, "enforce") == 0)
    qp->qAttrib |= QUEUE_EXCL_ENFORCE;
  // The bare store value is wrapped in the section-file form, so "low" becomes "PREEMPTIVE[low]".
  // The temporary string lives until the call ends, which suffices because copyText makes its own
  // copy.
  if (isSet(e.preemption))
    copyText(&qp->preemption, ("PREEMPTIVE[" + std::string(e.preemption) + "]").c_str(), PQ);
  if (nonEmpty(e.runlimit)) parseCpuAndRunLimit2(qp, "RUNLIMIT", e.runlimit);
  copyNonEmpty(&qp->preCmd, e.pre_exec);
  copyNonEmpty(&qp->postCmd, e.post_exec);
  actionText(&qp->suspendActCmd, e.stop_action);
  actionText(&qp->terminateActCmd, e.kill_action);
  copyNonEmpty(&qp->resumeActCmd, e.resume_action);
  copyNonEmpty(&qp->windows, e.run_window);
  copyNonEmpty(&qp->windowsD, e.dispatch_window);
  jobSizes(qp, e);
  // "no" and "n" must be the whole word, in any case. Other values apart from "only" set neither
  // flag.
  if (e.interactive &&
      (strcasecmp(e.interactive, "no") == 0 || strcasecmp(e.interactive, "n") == 0))
    qp->qAttrib |= QUEUE_NO_INTERACTIVE;
  else if (e.interactive && strcasecmp(e.interactive, "only") == 0)
    qp->qAttrib |= QUEUE_ONLY_INTERACTIVE;
  if (startsYes(e.gpu_enforce)) qp->qAttrib |= QUEUE_GPU_ENFORCE;
  // The bounds keep the cast to short free of overflow, and 0 counts as not given.
  if (e.nice != 0 && e.nice >= -32766 && e.nice <= 32766) qp->nice = short(e.nice);
  if (nonEmpty(e.processlimit)) defAndMax(qp, VN_RLIMIT_PROCESS, "PROCESSLIMIT", e.processlimit);
  sizeLimit(qp, VN_RLIMIT_FSIZE, e.filelimit, 0, "%s: FILELIMIT value <%s> cannot be negative");
  // The exact word "percore" sets a flag and leaves the limit alone; anything else is parsed as a
  // default and maximum pair.
  if (e.memlimit && strcmp(e.memlimit, "percore") == 0)
    qp->qAttrib |= QUEUE_MEM_PERCORE;
  else if (nonEmpty(e.memlimit))
    defAndMax(qp, VN_RLIMIT_RSS, "MEMLIMIT", e.memlimit);
  sizeLimit(qp, VN_RLIMIT_CORE, e.corelimit, -1, "%s: CORELIMIT value <%s> cannot be negative");
  sizeLimit(qp, VN_RLIMIT_SWAP, e.swaplimit, 0, "%s: SWAPLIMIT value <%s> cannot be negative");
}

// Keys from the accept interval to the memory limit action.
void policies(queueInfoEnt *qp, const queue &e, const vornConf &conf, int *lineNum) {
  // Start from the cluster-wide value, then let the queue's own key replace it. Here 0 is a valid
  // setting and only a negative number is refused.
  qp->acceptIntvl = conf.params.job_accept_interval;
  if (nonEmpty(e.job_accept_interval)) {
    int v = intValue(e.job_accept_interval);
    if (v >= 0) {
      qp->acceptIntvl = v;
    } else {
      vnSysLog(LOG_WARNING, "%s: params: job_accept_interval %s invalid. Ignored", PQ,
               e.job_accept_interval);
      warnQueue();
    }
  }
  if (nonEmpty(e.admins)) {
    // The returned list is heap memory owned by this function until it is stored in the queue. An
    // empty list counts as invalid and is freed.
    char *admins = parseAdmins(e.admins, 2, "vn.yaml", *lineNum);
    if (!admins || !*admins) {
      free(admins);
      vnSysLog(LOG_WARNING, "%s: Queue <%s> administrators invalid <%s>", PQ, qp->queue, e.admins);
      warnQueue();
    } else {
      free(qp->admins);
      qp->admins = admins;
    }
  }
  copyNonEmpty(&qp->prepostUsername, e.pre_post_exec_user);
  copyNonEmpty(&qp->resumeCond, e.resume_cond);
  copyNonEmpty(&qp->stopCond, e.stop_cond);
  if (nonEmpty(e.terminate_when) &&
      terminateWhen(qp, e.terminate_when, "vn.yaml", *lineNum, qp->queue) < 0)
    warnQueue();
  copyNonEmpty(&qp->ownership_hosts, e.ownership_hosts);
  if (startsLowerY(e.dedicated)) qp->qAttrib |= QUEUE_DEDICATED;
  // The cluster-wide setting applies first. A queue's own key replaces it as a whole, and one that
  // carries the CGROUP_CTL_REMOVE bit sets it to 0, which lets a queue opt out.
  qp->cgroup = cgroup_str2int(conf.params.cgroup);
  if (nonEmpty(e.cgroup)) {
    int own = cgroup_str2int(e.cgroup);
    qp->cgroup = (own & CGROUP_CTL_REMOVE) ? 0 : own;
  }
  if (startsYes(e.vgpu)) qp->qAttrib |= QUEUE_VGPU;
  if (isSet(e.ptime_limit)) {
    int minutes = intValue(e.ptime_limit);
    if (minutes > 0) {
      long long seconds = static_cast<long long>(minutes) * 60;
      // Minutes become seconds, so 10 gives 600. A setting of 35791395 gives 2147483700, more than
      // an int holds, and is stored as INT_MAX - 1.
      qp->rLimits[VN_RLIMIT_PEND] = seconds > INT_MAX - 1 ? INT_MAX - 1 : int(seconds);
    } else {
      vnSysLog(LOG_WARNING, "%s: queue <%s> ptime_limit value <%s> invalid; ignored", PQ, qp->queue,
               e.ptime_limit);
      warnQueue();
    }
  }
  copyNonEmpty(&qp->memlimitActCmd, e.memlimit_action);
}

// The queue work table's entries made by this converter: copies of qConf's queues that the
// table's release frees without their contents. They are refreshed after every conversion,
// since a conversion may replace the texts they share.
std::vector<queueInfoEnt *> queueShells;

void registerQueues() {
  if (numofqueues == 0) {
    // An empty table means the old entries are gone, so their remembered pointers must not be used
    // again.
    queueShells.clear();
    if (qConf->numQueues > queuesize) {
      auto *grown = static_cast<queueInfoEnt **>(
          realloc(queues, size_t(qConf->numQueues) * sizeof(queueInfoEnt *)));
      if (!grown) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", PQ, "realloc",
                 int(size_t(qConf->numQueues) * sizeof(queueInfoEnt *)));
        return;
      }
      queues = grown;
      queuesize = qConf->numQueues;
    }
    for (int i = 0; i < qConf->numQueues; i++) {
      // The block stays unfilled here; the loop at the end of this function copies the queue into
      // it, so that loop must still run after a break.
      auto *shell = static_cast<queueInfoEnt *>(malloc(sizeof(queueInfoEnt)));
      if (!shell) break;
      // Table, queueShells and qConf are filled from index 0 together, so one index names the same
      // queue in all three. The refresh relies on this.
      queues[numofqueues++] = shell;
      queueShells.push_back(shell);
    }
  }
  // Only entries still in the table and still ours are refreshed.
  for (size_t i = 0; i < queueShells.size() && int(i) < numofqueues && int(i) < qConf->numQueues;
       i++)
    if (queues[i] == queueShells[i]) *queues[i] = qConf->queues[i];
}

// ---- limits -------------------------------------------------------------------------------

constexpr char PL[] = "processLimitConf";

struct ConsumerKey {
  // A pointer to a member: applied to a limit, it reads the text of that one key. This lets the
  // counting and the filling loops share one table.
  char *limit::*key;
  int consumer;
  int (*resolve)(const char *text, char **out); // null: the value is a copy of the text
};
// The row order decides the order of the consumers in a limit. A new row is picked up by both
// buildLimit and addConsumers, which keeps the array size and the number of entries in step.
const ConsumerKey consumerKeys[] = {
    {&limit::queues, LIMIT_CONSUMER_QUEUES, parseQueues},
    {&limit::per_queue, LIMIT_CONSUMER_PER_QUEUE, parseQueues},
    {&limit::projects, LIMIT_CONSUMER_PROJECTS, nullptr},
    {&limit::per_project, LIMIT_CONSUMER_PER_PROJECT, nullptr},
    {&limit::apps, LIMIT_CONSUMER_APPS, nullptr},
    {&limit::per_app, LIMIT_CONSUMER_PER_APP, nullptr},
    {&limit::hosts, LIMIT_CONSUMER_HOSTS, parseHosts},
    {&limit::per_host, LIMIT_CONSUMER_PER_HOST, parseHosts},
    {&limit::users, LIMIT_CONSUMER_USERS, parseUsers},
    {&limit::per_user, LIMIT_CONSUMER_PER_USER, parseUsers},
};
struct ResourceKey {
  char *limit::*key;
  int type;
};
const ResourceKey resourceKeys[] = {
    {&limit::slots, LIMIT_RESOURCE_SLOTS},
    {&limit::jobs, LIMIT_RESOURCE_JOBS},
    {&limit::resources, LIMIT_RESOURCE_RESOURCE},
};

bool addConsumers(const limit &e, resLimit *l) {
  for (const ConsumerKey &k : consumerKeys) {
    const char *text = e.*k.key;
    if (!text) continue;
    // The count includes the entry before it is filled, so on a failure the limit handed to
    // releaseWorkLimit already counts it. The index stays in range because buildLimit sized the
    // array from the same keys.
    limitConsumer &c = l->consumers[l->nConsumer++];
    c.consumer = k.consumer;
    // Keeps the text as written in the store, while value holds its resolved form or a second
    // copy.
    c.def = putstr_(text);
    if (!c.def) return false;
    if (!k.resolve) {
      c.value = putstr_(text);
    } else if (k.resolve(text, &c.value) < 0) {
      // A failed resolver may have left something behind. Clearing it sends this case through the
      // same null test as a failed copy.
      free(c.value);
      c.value = nullptr;
    }
    if (!c.value) return false;
  }
  return true;
}

bool addResources(const limit &e, resLimit *l, vnInfo *info) {
  for (const ResourceKey &k : resourceKeys) {
    const char *text = e.*k.key;
    // The parser receives the address of both the list and its count, so several keys can add to
    // the same limit. One bad text rejects the limit as a whole.
    if (text && !parseTimeWindowRes(&l->res, text, PL, nullptr, k.type, &l->nRes, info))
      return false;
  }
  return true;
}

// One valid limit of a store entry, or null (logged).
resLimit *buildLimit(const limit &e, vnInfo *info) {
  int nConsumers = 0, nResources = 0;
  // Each comparison adds 0 or 1. A key that is present but empty is counted, matching the null
  // test in addConsumers.
  for (const ConsumerKey &k : consumerKeys) nConsumers += e.*k.key != nullptr;
  for (const ResourceKey &k : resourceKeys) nResources += e.*k.key != nullptr;
  resLimit *l = nullptr;
  // A limit needs at least one consumer and one resource; with either missing nothing is
  // allocated.
  if (nConsumers > 0 && nResources > 0 &&
      (l = static_cast<resLimit *>(calloc(1, sizeof(resLimit))))) {
    l->name = putstr_(e.name);
    if (nonEmpty(e.admin)) l->admin = putstr_(e.admin);
    l->consumers = static_cast<limitConsumer *>(calloc(size_t(nConsumers), sizeof(limitConsumer)));
    if (l->name && l->consumers && addConsumers(e, l) && addResources(e, l, info)) return l;
  }
  // Every failure above ends here, so a partly built limit has a single place where it is logged
  // and released.
  vnSysLog(LOG_WARNING, "%s: Bad limit definition <%s>. Missing fields. Ignored", PL, e.name);
  if (l) releaseWorkLimit(l);
  return nullptr;
}

} // namespace

// ---- public converters --------------------------------------------------------------------

paramConf *processParamConf(vornConf *conf) {
  paramConf *holder = paramHolder();
  if (!holder) return nullptr;
  // Without a store the caller still gets a usable record, holding the defaults or the values of
  // an earlier conversion.
  if (!conf) return holder;
  parameterInfo *p = holder->param;
  scheduling(conf->params, p);
  eventStream(conf->params, p);
  scaling(conf->scale, p);
  clusterAndPreemption(*conf, p);
  jobsAndMail(conf->params, p);
  retention(conf->params, p);
  return holder;
}

queueConf *processQueueConf(vornConf *conf, vnInfo *info) {
  // An existing set is kept and updated in place. With neither a set nor a store the result is
  // null, and so it is when creating the set fails.
  if (!qConf && (!conf || !createQueueSet(*conf))) return qConf;
  // A set that was not made by createQueueSet may lack this array, and the loop below indexes it
  // by queue slot.
  if (!qConf->thresholdConf && qConf->numQueues > 0) {
    qConf->thresholdConf =
        static_cast<thresholdConf *>(calloc(size_t(qConf->numQueues), sizeof(thresholdConf)));
  }
  if (conf) {
    int lineNum = 0;
    for (int i : firstEntries(*conf, false)) {
      const queue &e = conf->queues[i];
      int slot = queueIndex(e.name);
      if (slot < 0) continue;
      queueInfoEnt *qp = &qConf->queues[slot];
      identityAndLimits(qp, e, &lineNum);
      controlsAndLimits(qp, e);
      // If the array could not be allocated, null is passed and only the thresholds of the queue
      // are skipped.
      thresholds(qp, qConf->thresholdConf ? &qConf->thresholdConf[slot] : nullptr, e, info);
      policies(qp, e, *conf, &lineNum);
    }
  }
  // Has to follow the loop: the conversion may have freed texts that the work table's copies still
  // point to. It also runs without a store, so that an existing set gets registered.
  registerQueues();
  return qConf;
}

resLimitConf *processLimitConf(vornConf *conf, vnInfo *info) {
  if (!conf) return nullptr;
  std::unordered_set<std::string> names;
  std::vector<resLimit *> built;
  for (int i = 0; i < conf->limits_count; i++) {
    const limit &e = conf->limits[i];
    if (!e.name) continue;
    // Unlike users and queues, a repeated name is only reported, and both entries are built.
    if (!names.insert(e.name).second)
      vnSysLog(LOG_WARNING, "%s: limit name <%s> redefined. Both limits will be in effect", PL,
               e.name);
    if (resLimit *l = buildLimit(e, info)) built.push_back(l);
  }
  // With no valid limit replaceLimits is not called, so a store without limits does not touch the
  // ones in effect.
  if (built.empty()) return nullptr;
  return replaceLimits(built, PL);
}

void getHostExceptParams(const char *text, parameterInfo *param) {
  if (!text || !param) return;
  std::string copy(text);
  char *sp = copy.data();
  const char *first = getNextWord_(&sp);
  // The three words are rate, minutes and type. "5 10 1" gives 5, 600 seconds and 1, while "5"
  // alone gives 5, 300 and 0. A missing or non-positive rate leaves all three fields untouched.
  int rate = intValue(first);
  if (rate <= 0) return;
  const char *second = getNextWord_(&sp);
  long long duration = second ? static_cast<long long>(intValue(second)) * 60 : 0;
  // A missing, non-positive or overflowing duration falls back to 300 seconds; it is not clamped
  // to the largest int.
  if (duration <= 0 || duration > INT_MAX) duration = 300;
  const char *third = getNextWord_(&sp);
  param->hc_job_fail_rate = rate;
  param->hc_job_fail_duration = int(duration);
  param->hc_job_fail_type = third ? intValue(third) : 0;
}

userConf *processUserConf(vornConf *conf, userConf *record) {
  // A null record means the caller wants a new one, which is returned and also kept in uConf.
  if (!record && !(record = static_cast<userConf *>(calloc(1, sizeof(userConf))))) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", PU, "malloc", int(sizeof(userConf)));
    return nullptr;
  }
  uConf = record;
  registerUserGroups(record);
  if (conf) {
    groupMemberLimits(*conf);
    userLimits(*conf);
  }
  // Comes after both limit passes, because it copies the work table as they left it. It runs
  // without a store as well, for users already in the table.
  appendUsers(record);
  return record;
}

hostConf *processHostConf(vornConf *, hostConf *hconf, clusterConf *cluster) {
  registerHosts(hconf, cluster);
  return hconf;
}

void checkHGroupMembers(groupInfoEnt *gp, hostConf *hconf, clusterConf *cluster) {
  static const char fn[] = "checkHGroupMembers";
  static const char bad[] = "%s: hostgroup <%s> members definition error %s";
  // Registration comes first so that the host group table is in place before members are checked
  // and before followMembers searches it.
  registerHosts(hconf, cluster);
  if (!gp) return;
  char *text = gp->memberList;
  // Detached so that a new list is built from nothing; a null list further down then means that no
  // member was accepted. The old text stays alive through original until the end.
  gp->memberList = nullptr;
  char *const original = text;
  if (!text && !(text = putstr_(""))) return;
  if (strchr(text, '~')) {
    char *resolved = nullptr;
    // On failure text still holds the unresolved words, which are then tried one by one below. On
    // success the resolved list takes its place, and original is still released at the end.
    if (resolveBatchNegHosts(text, &resolved, 0) < 1) {
      vnSysLog(LOG_WARNING, bad, fn, gp->group, text);
      free(resolved);
    } else {
      text = resolved;
    }
  }
  // "all" swallows the other names in the list. The shortcut is not taken while a '~' is left,
  // since the exclusion would be lost.
  if (!strchr(text, '~') && holdsWordAll(text)) {
    gp->memberList = putstr_("all");
  } else {
    std::string copy(text);
    char *sp = copy.data();
    // The word buffer is shared with the membership checks of addMember.
    while (const char *w = getNextWord_(&sp))
      if (std::string word(w);
          !addMember(gp, word.c_str(), HOST_GRP, "vn.yaml", 0, "hostgroups", 0, 1))
        break;
  }
  if (!gp->memberList) {
    vnSysLog(LOG_WARNING, bad, fn, gp->group, text);
    // Leaves an empty text instead of null after the error was logged.
    gp->memberList = putstr_("");
  }
  // Must run before original is freed, because stale entries are recognised by that very pointer.
  followMembers(gp, original);
  // text may be the original, a resolved list or an empty copy. The test keeps the same block from
  // being freed twice.
  if (text != original) free(text);
  free(original);
}

int confAddHGroup(groupInfoEnt *gp) {
  if (!gp) return 0;
  if (numofhgroups >= MAX_GROUPS) {
    vnSysLog(LOG_ERR, "%s: the host group table is full (%d); <%s> not added", "confAddHGroup",
             MAX_GROUPS, gp->group ? gp->group : "");
    return 0;
  }
  // The table stores the pointer itself and registerHosts may later free it, so gp must be a heap
  // block and belongs to the table after a return of 1. On 0 it stays with the caller.
  hostgroups[numofhgroups++] = gp;
  return 1;
}

int parseCpuAndRunLimit2(queueInfoEnt *qp, const char *key, const char *value) {
  static const char fn[] = "parseCpuAndRunLimit2";
  // Each path returns 1, so the result does not tell success from failure; problems show in the
  // log and, for extra words, in vnserrno.
  if (!qp || !key || !value) return 1;
  // Any key other than CPULIMIT is handled as the run limit.
  const int kind = strcmp(key, "CPULIMIT") == 0 ? VN_RLIMIT_CPU : VN_RLIMIT_RUN;
  std::string copy(value);
  char *sp = copy.data();
  char *first = getNextWord_(&sp);
  if (!first) return 1;
  // Both words are copied out of the reader before either is parsed, so fetching the second cannot
  // disturb the first.
  std::string firstWord(first);
  char *next = getNextWord_(&sp);
  std::string secondWord(next ? next : "");
  char *second = next ? secondWord.data() : nullptr;
  char *spec = nullptr;
  auto parseInto = [&](char *word, int *field) {
    // Stays -1 unless the parser sets a limit, so a word that gives none leaves the queue's field
    // as it was.
    int limit = -1;
    char *found = nullptr;
    // A spec found in the first word is passed along when the second is parsed. The first one
    // found is kept until both are done, and a later one is freed at once.
    parseLimitAndSpec(word, &limit, &found, spec, key, qp, "", 0);
    if (limit >= 0) *field = limit;
    if (found && !spec)
      spec = found;
    else
      free(found);
  };
  // Two words are the default and then the maximum; a single word sets the maximum and leaves the
  // default alone.
  if (second) {
    parseInto(firstWord.data(), &qp->defLimits[kind]);
    parseInto(second, &qp->rLimits[kind]);
  } else {
    parseInto(firstWord.data(), &qp->rLimits[kind]);
  }
  free(spec);
  while (*sp == ' ' || *sp == '\t') sp++;
  if (*sp) {
    vnserrno = VNSE_CONF_WARNING;
    vnSysLog(LOG_ERR, "%s: Configured %s for queue has extra parameters: %s, ignored", fn, key, sp);
  }
  int &def = qp->defLimits[kind];
  int max = qp->rLimits[kind];
  // INT_MAX on either side means there is nothing to compare. Otherwise a default of 60 with a
  // maximum of 30 is lowered to 30, which also covers a default set by an earlier conversion.
  if (def != INT_MAX && max != INT_MAX && max < def) {
    vnSysLog(LOG_ERR,
             "%s: The default %s %d should not be greater than the max %s %d; ignoring the "
             "default %s and using max %s also as default %s",
             fn, key, def, key, max, key, key, key);
    def = max;
  }
  return 1;
}
