// The canonical printer of the batch configuration records.
#include "confprint.h"

#include <cstddef>
#include <string>
#include <utility>

namespace {

// How the bytes of a member are read and printed; printFields has one branch for each value.
enum class Type { INT, TEXT, DOUBLE, CHAR };

// One printable member of a record. The type must agree with the member's declaration, because
// printFields casts the address base + offset to it without any check.
struct Field {
  const char *name;
  Type type;
  size_t offset;
};

// The member's name serves twice, as the printed label and for its offset, so a misspelt name does
// not compile. A macro of the wrong type does compile and would print misread bytes.
#define INT_FIELD(f)                                                                               \
  { #f, Type::INT, offsetof(parameterInfo, f) }
#define TEXT_FIELD(f)                                                                              \
  { #f, Type::TEXT, offsetof(parameterInfo, f) }
#define DOUBLE_FIELD(f)                                                                            \
  { #f, Type::DOUBLE, offsetof(parameterInfo, f) }
// For a member of a single byte; read as INT it would take in the bytes that follow it.
#define CHAR_FIELD(f)                                                                              \
  { #f, Type::CHAR, offsetof(parameterInfo, f) }

// The order of the rows is the order of the output, and a member without a row is not printed. A
// new member of parameterInfo therefore needs a row here to show up.
const Field paramFields[] = {
    TEXT_FIELD(defaultQueues),
    TEXT_FIELD(defaultHostSpec),
    INT_FIELD(schedInterval),
    INT_FIELD(jmInterval),
    INT_FIELD(jobAcceptInterval),
    INT_FIELD(maxDispRetries),
    INT_FIELD(maxJmRetries),
    INT_FIELD(cleanPeriod),
    INT_FIELD(maxNumJobs),
    INT_FIELD(pgSuspendIt),
    TEXT_FIELD(defaultProject),
    INT_FIELD(retryIntvl),
    INT_FIELD(rusageUpdateRate),
    INT_FIELD(rusageUpdatePercent),
    INT_FIELD(condCheckTime),
    INT_FIELD(maxJmConnections),
    INT_FIELD(maxSchedStay),
    INT_FIELD(freshPeriod),
    INT_FIELD(maxJobArraySize),
    INT_FIELD(jobTerminateInterval),
    INT_FIELD(disableUAcctMap),
    INT_FIELD(jobRunTimes),
    INT_FIELD(jobDepLastSub),
    TEXT_FIELD(pjobSpoolDir),
    INT_FIELD(maxUserPriority),
    INT_FIELD(jobPriorityValue),
    INT_FIELD(jobPriorityTime),
    INT_FIELD(sharedResourceUpdFactor),
    INT_FIELD(preExecDelay),
    INT_FIELD(slotResourceReserve),
    INT_FIELD(maxJobId),
    INT_FIELD(maxAcctArchiveNum),
    INT_FIELD(maxEventFileNum),
    INT_FIELD(acctArchiveInDays),
    INT_FIELD(acctArchiveInSize),
    INT_FIELD(maxPreemptJobs),
    INT_FIELD(maxStreamRecords),
    INT_FIELD(max_num_candidates),
    INT_FIELD(max_jobclean),
    INT_FIELD(estream_interval),
    TEXT_FIELD(estream_dir),
    INT_FIELD(max_periodic_task_interval),
    INT_FIELD(enable_proxy_hosts),
    INT_FIELD(disable_peer_jobs),
    INT_FIELD(run_abs_limit),
    TEXT_FIELD(preemptableResources),
    INT_FIELD(preempt_slot_suspend),
    INT_FIELD(hist_hours),
    DOUBLE_FIELD(run_time_factor),
    DOUBLE_FIELD(run_job_factor),
    INT_FIELD(arraykill_per_cycle),
    INT_FIELD(max_preexec_retry),
    INT_FIELD(gpu_share_spread),
    INT_FIELD(xq_fairshare),
    INT_FIELD(idle_action_trigger_duration),
    INT_FIELD(elastic_job),
    INT_FIELD(pw_idle_time),
    INT_FIELD(pw_pend_time),
    INT_FIELD(pw_cycle_time),
    INT_FIELD(pw_suspend_rate),
    INT_FIELD(pw_resume_rate),
    TEXT_FIELD(pw_exc_hosts),
    TEXT_FIELD(pw_suspend_cmd),
    TEXT_FIELD(pw_resume_cmd),
    TEXT_FIELD(pw_restart_cmd),
    TEXT_FIELD(pw_resume_filter),
    TEXT_FIELD(pw_suspend_filter),
    INT_FIELD(power_sched_interval),
    INT_FIELD(scale_pend_time),
    INT_FIELD(scale_idle_time),
    INT_FIELD(scale_max_hosts),
    TEXT_FIELD(scale_up_action),
    TEXT_FIELD(scale_down_action),
    TEXT_FIELD(scale_queues),
    INT_FIELD(scale_up_buffer),
    INT_FIELD(scale_down_buffer),
    INT_FIELD(scale_sched_interval),
    TEXT_FIELD(windows_mapping_account),
    CHAR_FIELD(rootcanrun),
    INT_FIELD(hc_job_fail_rate),
    INT_FIELD(hc_job_fail_duration),
    INT_FIELD(hc_job_fail_type),
    TEXT_FIELD(localdir),
    INT_FIELD(job_rusage_override),
    TEXT_FIELD(env_prefix),
    TEXT_FIELD(mailprog),
    TEXT_FIELD(mailto),
    TEXT_FIELD(mailserver),
    INT_FIELD(mailsize_limit),
    INT_FIELD(user_view_alljobs),
    INT_FIELD(cgroup),
    INT_FIELD(mailonmaster),
    INT_FIELD(egroup_update_interval),
    INT_FIELD(dedicated_queue_include_unavail),
};

// A text in double quotes with its quotes, backslashes and control characters escaped.
void printText(FILE *out, const char *text) {
  // The missing text is printed without quotes, which keeps it apart from a text that really reads
  // (null) and from an empty one, printed as "".
  if (!text) {
    fputs("(null)", out);
    return;
  }
  fputc('"', out);
  // Read as unsigned so that bytes from 0x80 up are not negative and so taken for control
  // characters; UTF-8 text passes through unchanged. A tab comes out as \x09 and a"b as a\"b,
  // which keeps a value on one line.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    if (*p == '"' || *p == '\\')
      fprintf(out, "\\%c", *p);
    else if (*p < 0x20 || *p == 0x7f)
      fprintf(out, "\\x%02x", *p);
    else
      fputc(*p, out);
  }
  fputc('"', out);
}

// N is deduced from the table, so a row can be added without changing a count. The record comes in
// as untyped memory, and the offsets in the table must belong to its real type.
template <size_t N> void printFields(FILE *out, const void *record, const Field (&fields)[N]) {
  // Offsets count bytes, so the sum has to be made on a char pointer.
  const char *base = static_cast<const char *>(record);
  for (const Field &f : fields) {
    fprintf(out, "%s = ", f.name);
    const char *at = base + f.offset;
    switch (f.type) {
    case Type::INT:
      fprintf(out, "%d", *reinterpret_cast<const int *>(at));
      break;
    case Type::CHAR:
      // Printed as a number, not as a character, so a zero byte shows as 0 instead of going raw
      // into the output.
      fprintf(out, "%d", *reinterpret_cast<const char *>(at));
      break;
    case Type::DOUBLE:
      // Seventeen significant digits tell any two different doubles apart, at the price of output
      // such as 0.10000000000000001 for 0.1.
      fprintf(out, "%.17g", *reinterpret_cast<const double *>(at));
      break;
    case Type::TEXT:
      // The member holds a pointer to the text, so its address is a pointer to a pointer.
      printText(out, *reinterpret_cast<char *const *>(at));
      break;
    }
    fputc('\n', out);
  }
}

} // namespace

// A null record prints nothing at all, not even the names.
void printParameterInfo(FILE *out, const parameterInfo *param) {
  if (param) printFields(out, param, paramFields);
}

namespace {

// The three versions of line are chosen by the type of the value: texts come here, float and
// double go to the %.9g version, and int, char, short and bool to the %d version. Changing a
// member's type in a record can thus change how it is printed.
void line(FILE *out, const std::string &key, const char *text) {
  fprintf(out, "%s = ", key.c_str());
  printText(out, text);
  fputc('\n', out);
}

// Nine significant digits are enough to tell any two floats apart, so 0.1f prints as 0.100000001.
// A double with more digits than that is rounded.
void line(FILE *out, const std::string &key, double value) {
  fprintf(out, "%s = %.9g\n", key.c_str(), value);
}

// Integer fields print whole: 2147483647 (not set) must read as itself, not as a float.
void line(FILE *out, const std::string &key, int value) {
  fprintf(out, "%s = %d\n", key.c_str(), value);
}

// Builds one step of a key: at("hosts", 2) gives hosts[2]. Nested keys are made by appending, as
// in k + at(".resources", 0) for hosts[2].resources[0].
std::string at(const char *name, int i) {
  return std::string(name) + "[" + std::to_string(i) + "]";
}

} // namespace

// A null conf prints nothing. Otherwise its vnInfo has to be set, and the counts in it must match
// the arrays, since they bound the loops below.
void printSharedConf(FILE *out, const sharedConf *conf) {
  if (!conf) return;
  line(out, "clusterName", conf->clusterName);
  line(out, "servers", conf->servers);
  const vnInfo *info = conf->vnInfo;
  // The counts go out ahead of the entries, so an empty table still leaves a trace in the output.
  line(out, "nRes", info->nRes);
  line(out, "numIndx", info->numIndx);
  line(out, "numUsrIndx", info->numUsrIndx);
  for (int i = 0; i < info->nRes; i++) {
    const resItem &r = info->resTable[i];
    const std::string k = at("resTable", i);
    line(out, k + ".name", r.name);
    line(out, k + ".des", r.des);
    line(out, k + ".valueType", r.valueType);
    line(out, k + ".orderType", r.orderType);
    line(out, k + ".flags", r.flags);
    line(out, k + ".interval", r.interval);
  }
  // nTypes and nModels are not printed themselves; they show in the number of rows.
  for (int i = 0; i < info->nTypes; i++) line(out, at("hostTypes", i), info->hostTypes[i]);
  // Names, architectures and factors are parallel arrays: index i means the same model in all
  // three, so they are printed together.
  for (int i = 0; i < info->nModels; i++) {
    line(out, at("hostModels", i), info->hostModels[i]);
    line(out, at("hostArchs", i), info->hostArchs[i]);
    line(out, at("cpuFactor", i), info->cpuFactor[i]);
  }
}

// Prints administrators, then hosts, then shared resources, in the order in which the arrays hold
// them. Nothing is sorted, so two configurations that differ just in order print differently.
void printClusterConf(FILE *out, const clusterConf *conf) {
  if (!conf) return;
  const clusterInfo *ci = conf->clinfo;
  // admins and adminIds run in parallel, with nAdmins as the length of both.
  for (int i = 0; i < ci->nAdmins; i++) {
    line(out, at("admins", i), ci->admins[i]);
    line(out, at("adminIds", i), ci->adminIds[i]);
  }
  for (int i = 0; i < conf->numHosts; i++) {
    const hostInfo &h = conf->hosts[i];
    const std::string k = at("hosts", i);
    line(out, k + ".hostName", h.hostName);
    line(out, k + ".hostType", h.hostType);
    line(out, k + ".hostModel", h.hostModel);
    line(out, k + ".nDisks", h.nDisks);
    // Each host carries its own nRes and numIndx, so the number of these rows can differ from host
    // to host.
    for (int r = 0; r < h.nRes; r++) line(out, k + at(".resources", r), h.resources[r]);
    line(out, k + ".windows", h.windows);
    for (int t = 0; t < h.numIndx; t++) line(out, k + at(".busyThreshold", t), h.busyThreshold[t]);
    line(out, k + ".isServer", h.isServer);
    line(out, k + ".rexPriority", h.rexPriority);
  }
  // Three levels deep: resource, instance, host. The second host of the first instance of resource
  // 0 gets the key shareRes[0].instances[0].hostList[1].
  for (int i = 0; i < conf->numShareRes; i++) {
    const vnSharedResourceInfo &r = conf->shareRes[i];
    const std::string k = at("shareRes", i);
    line(out, k + ".resourceName", r.resourceName);
    for (int n = 0; n < r.nInstances; n++) {
      const std::string ki = k + at(".instances", n);
      line(out, ki + ".value", r.instances[n].value);
      for (int h = 0; h < r.instances[n].nHosts; h++)
        line(out, ki + at(".hostList", h), r.instances[n].hostList[h]);
    }
  }
}

namespace {

// Shared by user groups and host groups, which use the same record; the caller's key, such as
// ugroups[0] or hgroups[0], tells them apart.
void printGroup(FILE *out, const std::string &k, const groupInfoEnt &g) {
  line(out, k + ".group", g.group);
  line(out, k + ".memberList", g.memberList);
  line(out, k + ".user_shares", g.user_shares);
  line(out, k + ".group_slots", g.group_slots);
  line(out, k + ".max_slots", g.max_slots);
}

// Reads n values without looking for a null pointer, so a caller whose array may be missing has to
// check first, as printQueueConf does for jsizes.
void printInts(FILE *out, const std::string &k, const int *values, int n) {
  for (int i = 0; i < n; i++) line(out, k + "[" + std::to_string(i) + "]", values[i]);
}

// The test of values inside the loop condition makes a missing array print no rows, whatever n
// says. The elements are floats and so go to the %.9g version of line.
void printFloats(FILE *out, const std::string &k, const float *values, int n) {
  for (int i = 0; values && i < n; i++) line(out, k + "[" + std::to_string(i) + "]", values[i]);
}

} // namespace

// Groups come before users. A null conf prints nothing, while one with both counts at zero also
// leaves the output empty.
void printUserConf(FILE *out, const userConf *conf) {
  if (!conf) return;
  for (int i = 0; i < conf->numUgroups; i++) printGroup(out, at("ugroups", i), conf->ugroups[i]);
  for (int i = 0; i < conf->numUsers; i++) {
    const userInfoEnt &u = conf->users[i];
    const std::string k = at("users", i);
    line(out, k + ".user", u.user);
    line(out, k + ".procJobLimit", u.procJobLimit);
    line(out, k + ".maxJobs", u.maxJobs);
    line(out, k + ".maxPEND", u.maxPEND);
  }
}

void printHostConf(FILE *out, const hostConf *conf) {
  if (!conf) return;
  for (int i = 0; i < conf->numHosts; i++) {
    const hostInfoEnt &h = conf->hosts[i];
    const std::string k = at("hosts", i);
    line(out, k + ".host", h.host);
    line(out, k + ".cpuFactor", h.cpuFactor);
    line(out, k + ".windows", h.windows);
    line(out, k + ".userJobLimit", h.userJobLimit);
    line(out, k + ".maxJobs", h.maxJobs);
    line(out, k + ".mig", h.mig);
    line(out, k + ".affinity", h.affinity);
    line(out, k + ".nIdx", h.nIdx);
    // nIdx is the length of both threshold arrays. It is printed just above, so a missing array
    // can be told from a length of zero.
    printFloats(out, k + ".loadSched", h.loadSched, h.nIdx);
    printFloats(out, k + ".loadStop", h.loadStop, h.nIdx);
  }
  // Host groups follow after all hosts, the reverse of the order in printUserConf.
  for (int i = 0; i < conf->numHgroups; i++) printGroup(out, at("hgroups", i), conf->hgroups[i]);
}

void printQueueConf(FILE *out, const queueConf *conf) {
  if (!conf) return;
  for (int i = 0; i < conf->numQueues; i++) {
    const queueInfoEnt &q = conf->queues[i];
    const std::string k = at("queues", i);
    // Names and values are paired anew for each queue, and the rows set the order of the output:
    // first all texts, then the integers. The label is written by hand here, so it must be kept in
    // step with the member beside it.
    const std::pair<const char *, const char *> texts[] = {
        {"queue", q.queue},
        {"description", q.description},
        {"userList", q.userList},
        {"hostList", q.hostList},
        {"windows", q.windows},
        {"hostSpec", q.hostSpec},
        {"windowsD", q.windowsD},
        {"defaultHostSpec", q.defaultHostSpec},
        {"admins", q.admins},
        {"preCmd", q.preCmd},
        {"postCmd", q.postCmd},
        {"prepostUsername", q.prepostUsername},
        {"requeueEValues", q.requeueEValues},
        {"resReq", q.resReq},
        {"resumeCond", q.resumeCond},
        {"stopCond", q.stopCond},
        {"jobStarter", q.jobStarter},
        {"suspendActCmd", q.suspendActCmd},
        {"resumeActCmd", q.resumeActCmd},
        {"terminateActCmd", q.terminateActCmd},
        {"chkpntDir", q.chkpntDir},
        {"fairshare", q.fairshare},
        {"preemption", q.preemption},
        {"ownership", q.ownership},
        {"hostshare", q.hostshare},
    };
    // The value's type picks the text version of line, so a setting that is null prints as (null)
    // and its row is still there.
    for (const auto &[name, value] : texts) line(out, k + "." + name, value);
    // Values are converted to int as they enter this table, so a member that can hold a fraction
    // does not belong in it.
    const std::pair<const char *, int> ints[] = {
        {"priority", q.priority},
        {"nice", q.nice},
        {"userJobLimit", q.userJobLimit},
        {"qAttrib", q.qAttrib},
        {"maxJobs", q.maxJobs},
        {"mig", q.mig},
        {"schedDelay", q.schedDelay},
        {"acceptIntvl", q.acceptIntvl},
        {"procLimit", q.procLimit},
        {"minProcLimit", q.minProcLimit},
        {"defProcLimit", q.defProcLimit},
        {"hostJobLimit", q.hostJobLimit},
        {"slotHoldTime", q.slotHoldTime},
        {"chkpntPeriod", q.chkpntPeriod},
        {"loan_duration", q.loan_duration},
        {"share_enforce", q.share_enforce},
    };
    for (const auto &[name, value] : ints) line(out, k + "." + name, value);
    // These three are passed to line directly, so their declared types decide the format, without
    // the conversion to int that the table above makes.
    line(out, k + ".njsize", q.njsize);
    line(out, k + ".nIdx", q.nIdx);
    line(out, k + ".procJobLimit", q.procJobLimit);
    // These arrays have fixed lengths set by constants, not by a count in the record, so all their
    // slots are printed, including those that were not configured.
    printInts(out, k + ".rLimits", q.rLimits, VN_RLIM_NLIMITS);
    printInts(out, k + ".defLimits", q.defLimits, VN_RLIM_NLIMITS);
    printInts(out, k + ".sigMap", q.sigMap, VN_SIGMAP_LEN);
    // printInts does not check for null, so the check is made here; njsize above is printed in
    // either case.
    if (q.jsizes) printInts(out, k + ".jsizes", q.jsizes, q.njsize);
    printFloats(out, k + ".loadSched", q.loadSched, q.nIdx);
    printFloats(out, k + ".loadStop", q.loadStop, q.nIdx);
  }
}

// ---- resource limits ----------------------------------------------------------------------

namespace {

// A day's opening intervals as "open-close" hours, blank-separated.
std::string weekDay(const windows_t *w) {
  std::string out;
  char buf[64];
  // Follows the linked list by moving the parameter, which is a copy of the caller's pointer. An
  // empty list gives an empty text.
  for (; w; w = w->nextwind) {
    // The blank goes in front of an interval, and not before the first, so none is left at the
    // end. Intervals 8.5 to 12 and 13 to 18 become "8.5-12 13-18". With %g a number takes about a
    // dozen characters at most, so the buffer holds one interval with room to spare.
    snprintf(buf, sizeof buf, "%s%g-%g", out.empty() ? "" : " ", double(w->opentime),
             double(w->closetime));
    out += buf;
  }
  return out;
}

// Prints one resource of a limit under the caller's key, with its time windows both as the
// configured text and as the parsed intervals.
void printLimitRes(FILE *out, const std::string &k, const limitRes &r) {
  line(out, k + ".res", r.res);
  line(out, k + ".value", r.value);
  line(out, k + ".windows", r.windows);
  // The array has eight slots. An empty one is skipped, and the slot's own index stays in the key,
  // so a gap in the numbers shows which slots hold no interval.
  for (int d = 0; d < 8; d++)
    if (r.week[d]) line(out, k + at(".week", d), weekDay(r.week[d]).c_str());
  // The edge is the reading time: only whether it was set is stable.
  line(out, k + ".windEdgeSet", r.windEdge != 0);
  line(out, k + ".resName", r.resName);
}

} // namespace

// A null conf prints nothing, while one without limits prints nLimit = 0, so the two can be told
// apart.
void printResLimitConf(FILE *out, const resLimitConf *conf) {
  if (!conf) return;
  line(out, "nLimit", conf->nLimit);
  for (int i = 0; i < conf->nLimit; i++) {
    const resLimit &l = conf->limits[i];
    const std::string k = at("limits", i);
    line(out, k + ".name", l.name);
    line(out, k + ".admin", l.admin);
    // Consumers are printed before resources, and both under the limit's key, as in
    // limits[0].consumers[1].value.
    for (int c = 0; c < l.nConsumer; c++) {
      const std::string kc = k + at(".consumers", c);
      line(out, kc + ".consumer", l.consumers[c].consumer);
      line(out, kc + ".def", l.consumers[c].def);
      line(out, kc + ".value", l.consumers[c].value);
    }
    // printLimitRes extends the key further, so an interval list can end up under
    // limits[0].res[1].week[2].
    for (int r = 0; r < l.nRes; r++) printLimitRes(out, k + at(".res", r), l.res[r]);
  }
}
