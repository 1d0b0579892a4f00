// The batch parameter query: the scheduler's parameters for administrators, a reduced copy
// for everyone else; with the query record's encoder and the reply's decoder it needs.
#include "libs.comm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

struct infoReq {
  int options;
  int numNames;
  char **names;
  char *resReq;
  char *auth_user;
};

// Bits of options that send one more name behind the list.
constexpr int INFO_EXTRA_HOST = 0x80;
constexpr int INFO_EXTRA_USER = 0x100;

int extraNames(int options) {
  return ((options & INFO_EXTRA_HOST) != 0) + ((options & INFO_EXTRA_USER) != 0);
}

// Encoding only: what this query sends.
bool_t encodeInfoReq(XDR *x, infoReq *r, VNHeader *hdr) {
  if (!xdr_int(x, &r->options) || !xdr_int(x, &r->numNames)) return FALSE;
  if (xdrVersion_(hdr) != 33 && !xdr_var_string(x, &r->auth_user)) return FALSE;
  const int n = r->numNames + extraNames(r->options);
  for (int i = 0; i < n; i++)
    if (!xdr_var_string(x, &r->names[i])) return FALSE;
  return xdr_var_string(x, &r->resReq);
}

// The bytes of one string on the wire.
size_t wireString(const char *s) {
  return 4 + (strlen(s ? s : "") + 3) / 4 * 4;
}

// Every string field of the record, all of which a decode replaces.
std::array<char **, 21> paramStrings(parameterInfo *p) {
  return {&p->defaultQueues,
          &p->defaultHostSpec,
          &p->defaultProject,
          &p->pjobSpoolDir,
          &p->preemptableResources,
          &p->pw_exc_hosts,
          &p->pw_suspend_cmd,
          &p->pw_resume_cmd,
          &p->pw_restart_cmd,
          &p->pw_suspend_filter,
          &p->pw_resume_filter,
          &p->scale_up_action,
          &p->scale_down_action,
          &p->scale_queues,
          &p->windows_mapping_account,
          &p->localdir,
          &p->env_prefix,
          &p->mailprog,
          &p->mailserver,
          &p->mailto,
          &p->estream_dir};
}

void releaseStrings(parameterInfo *p) {
  for (char **field : paramStrings(p)) {
    free(*field);
    *field = nullptr;
  }
}

} // namespace

// Decoding only: the scheduler's parameter record, fields gated by the sender's version.
bool_t decodeParameterInfo_(XDR *x, parameterInfo *p, VNHeader *hdr) {
  releaseStrings(p);
  const unsigned v = xdrVersion_(hdr);
  auto S = [x](char **s) { return xdr_var_string(x, s) != 0; };
  auto I = [x](int *i) { return xdr_int(x, i) != 0; };
  auto ints = [&I](std::initializer_list<int *> list) {
    for (int *i : list)
      if (!I(i)) return false;
    return true;
  };
  if (!S(&p->defaultQueues) || !S(&p->defaultHostSpec) ||
      !ints({&p->schedInterval, &p->jmInterval, &p->jobAcceptInterval, &p->maxDispRetries,
             &p->maxJmRetries, &p->cleanPeriod, &p->maxNumJobs, &p->pgSuspendIt}) ||
      !S(&p->defaultProject) || !ints({&p->maxJobArraySize, &p->jobTerminateInterval}) ||
      !xdr_bool(x, &p->disableUAcctMap) || !I(&p->maxJobArraySize) || !S(&p->pjobSpoolDir) ||
      !ints({&p->maxUserPriority, &p->jobPriorityValue, &p->jobPriorityTime, &p->maxJobId,
             &p->maxAcctArchiveNum, &p->acctArchiveInDays, &p->acctArchiveInSize, &p->jobDepLastSub,
             &p->sharedResourceUpdFactor, &p->maxPreemptJobs, &p->maxStreamRecords, &p->freshPeriod,
             &p->maxJmConnections, &p->hist_hours, &p->run_abs_limit}) ||
      !S(&p->preemptableResources) || !I(&p->preempt_slot_suspend) ||
      !xdr_double(x, &p->run_time_factor) || !xdr_double(x, &p->run_job_factor) ||
      !ints({&p->arraykill_per_cycle, &p->max_preexec_retry, &p->gpu_share_spread,
             &p->idle_action_trigger_duration, &p->elastic_job, &p->pw_idle_time}) ||
      !xdr_char(x, &p->rootcanrun))
    return FALSE;
  if (v > 10240 && !I(&p->power_sched_interval)) return FALSE;
  if (p->pw_idle_time > 0 || (v > 10240 && p->power_sched_interval > 0)) {
    if (!ints({&p->pw_cycle_time, &p->pw_pend_time, &p->pw_suspend_rate, &p->pw_resume_rate}) ||
        !S(&p->pw_exc_hosts) || !S(&p->pw_suspend_cmd) || !S(&p->pw_resume_cmd) ||
        !S(&p->pw_restart_cmd))
      return FALSE;
    if (v > 9219 && (!S(&p->pw_suspend_filter) || !S(&p->pw_resume_filter))) return FALSE;
  }
  if (!ints({&p->scale_idle_time, &p->scale_pend_time, &p->scale_max_hosts, &p->scale_up_buffer,
             &p->scale_down_buffer, &p->scale_sched_interval}) ||
      !S(&p->scale_up_action) || !S(&p->scale_down_action) || !S(&p->scale_queues) ||
      !S(&p->windows_mapping_account) ||
      !ints({&p->hc_job_fail_rate, &p->hc_job_fail_duration, &p->hc_job_fail_type}))
    return FALSE;
  if (v > 9210 && (!S(&p->localdir) || !I(&p->job_rusage_override))) return FALSE;
  if (v > 9212 && (!S(&p->env_prefix) || !S(&p->mailprog) || !S(&p->mailserver) || !S(&p->mailto) ||
                   !ints({&p->mailsize_limit, &p->cgroup, &p->mailonmaster})))
    return FALSE;
  if (v > 9219 && !I(&p->maxEventFileNum)) return FALSE;
  if (v > 9229 && !I(&p->egroup_update_interval)) return FALSE;
  if (v > 10239 && !I(&p->user_view_alljobs)) return FALSE;
  if (v > 10240 && !I(&p->dedicated_queue_include_unavail)) return FALSE;
  if (v > 10241 && !I(&p->estream_interval)) return FALSE;
  if (v > 10249 && (!I(&p->max_periodic_task_interval) || !S(&p->estream_dir))) return FALSE;
  if (v > 10250 && !I(&p->max_jobclean)) return FALSE;
  return TRUE;
}

namespace {

// Whether every user may see everything, from vn.yaml's general section; without a
// vn.yaml there is nothing to read.
bool everyoneSeesAll() {
  const char *dir = genParams_[VN_CONFDIR].paramValue;
  struct stat st;
  if (!dir || stat((std::string(dir) + "/vn.yaml").c_str(), &st) != 0) return false;
  vornConf *conf = vn_conf(dir, 1, nullptr);
  return conf && conf->params.user_view_alljobs && conf->params.user_view_alljobs[0] == 'y';
}

parameterInfo fullParams;
parameterInfo reducedParams;
infoReq request;
char **defaultNames = nullptr;
char emptyText[] = "";

} // namespace

parameterInfo *vnParameterInfo(char **names, int *numUsers, int options) {
  const bool admin = everyoneSeesAll() || amIAdmin() == 1;
  request.options = options;
  static char user[VN_AUTH_USER_LEN];
  if (getUser(user, sizeof user) != 0) {
    vnserrno = VNSE_NO_USER;
    return nullptr;
  }
  request.auth_user = user;
  if (defaultNames) {
    free(defaultNames[0]);
    free(defaultNames);
    defaultNames = nullptr;
  }
  request.numNames = numUsers ? *numUsers : 0;
  // The extra names of the option bits come behind the list, so the list must hold them.
  const int listed = request.numNames + extraNames(options);
  if (names && numUsers) {
    request.names = names;
  } else {
    // One empty text per entry the encoder reads: the default name and any extra ones.
    const int entries = std::max(listed, 1);
    defaultNames = static_cast<char **>(calloc(size_t(entries) + 1, sizeof(char *)));
    if (defaultNames && !(defaultNames[0] = strdup(""))) {
      free(defaultNames);
      defaultNames = nullptr;
    }
    for (int i = 1; defaultNames && i < entries; i++) defaultNames[i] = defaultNames[0];
    if (!defaultNames) {
      vnserrno = VNSE_NO_MEM;
      return nullptr;
    }
    request.names = defaultNames;
  }
  request.resReq = emptyText;

  // The size the record really takes, never less than the customary estimate.
  size_t size = VN_HDR_LEN + 8 + wireString(request.auth_user) + wireString(request.resReq);
  for (int i = 0; i < listed; i++) size += wireString(request.names[i]);
  size = std::max(size, size_t(132 + 65 * (names && numUsers ? request.numNames : 1)));
  char *buf = static_cast<char *>(malloc(size));
  if (!buf) {
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = BATCH_PARAM_INFO;
  XDR x;
  xdrmem_create(&x, buf, u_int(size), XDR_ENCODE);
  if (!xdr_encodeMsg(&x, &request, &hdr, encodeInfoReq, 0, nullptr)) {
    xdr_destroy(&x);
    free(buf);
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  const int len = int(xdr_getpos(&x));
  xdr_destroy(&x);

  char *reply = nullptr;
  VNHeader replyHdr;
  int cc = callSched(nullptr, buf, len, &reply, &replyHdr, nullptr, nullptr, nullptr);
  free(buf);
  if (cc < 0) return nullptr;
  vnserrno = replyHdr.opCode;
  if (vnserrno != VNSE_NO_ERROR && vnserrno != VNSE_BAD_USER) {
    free(reply);
    return nullptr;
  }
  // A field an older scheduler does not send reads 0, not the previous reply's value.
  releaseStrings(&fullParams);
  fullParams = parameterInfo{};
  XDR in;
  xdrmem_create(&in, reply, u_int(cc), XDR_DECODE);
  const bool ok = decodeParameterInfo_(&in, &fullParams, &replyHdr);
  xdr_destroy(&in);
  free(reply);
  if (!ok) {
    releaseStrings(&fullParams);
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  if (admin) return &fullParams;
  reducedParams = parameterInfo{};
  reducedParams.defaultQueues = fullParams.defaultQueues;
  reducedParams.defaultHostSpec = fullParams.defaultHostSpec;
  reducedParams.cleanPeriod = fullParams.cleanPeriod;
  reducedParams.defaultProject = fullParams.defaultProject;
  reducedParams.maxJobArraySize = fullParams.maxJobArraySize;
  reducedParams.maxUserPriority = fullParams.maxUserPriority;
  return &reducedParams;
}
