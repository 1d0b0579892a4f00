// The canonical printer of the batch configuration records.
#include "confprint.h"

#include <cstddef>

namespace {

enum class Type { INT, TEXT, DOUBLE, CHAR };

struct Field {
  const char *name;
  Type type;
  size_t offset;
};

#define INT_FIELD(f)                                                                               \
  { #f, Type::INT, offsetof(parameterInfo, f) }
#define TEXT_FIELD(f)                                                                              \
  { #f, Type::TEXT, offsetof(parameterInfo, f) }
#define DOUBLE_FIELD(f)                                                                            \
  { #f, Type::DOUBLE, offsetof(parameterInfo, f) }
#define CHAR_FIELD(f)                                                                              \
  { #f, Type::CHAR, offsetof(parameterInfo, f) }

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
  if (!text) {
    fputs("(null)", out);
    return;
  }
  fputc('"', out);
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

template <size_t N> void printFields(FILE *out, const void *record, const Field (&fields)[N]) {
  const char *base = static_cast<const char *>(record);
  for (const Field &f : fields) {
    fprintf(out, "%s = ", f.name);
    const char *at = base + f.offset;
    switch (f.type) {
    case Type::INT:
      fprintf(out, "%d", *reinterpret_cast<const int *>(at));
      break;
    case Type::CHAR:
      fprintf(out, "%d", *reinterpret_cast<const char *>(at));
      break;
    case Type::DOUBLE:
      fprintf(out, "%.17g", *reinterpret_cast<const double *>(at));
      break;
    case Type::TEXT:
      printText(out, *reinterpret_cast<char *const *>(at));
      break;
    }
    fputc('\n', out);
  }
}

} // namespace

void printParameterInfo(FILE *out, const parameterInfo *param) {
  if (param) printFields(out, param, paramFields);
}
