// vparams: the scheduler's parameters in a short summary, in the long annotated form, or as
// a list of parameter assignments (-a).
#include "vparams.h"

#include "cmd.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Keeps a null pointer away from printf, where %s with null is undefined. A field that is not set
// prints as nothing after its label.
const char *text(const char *s) {
  return s ? s : "";
}
// Null and empty both count as not set. The forms use this to leave an entry out or to print a
// substitute word.
bool given(const char *s) {
  return s && *s;
}
void heading(const char *h) {
  printf("%s\n", h);
}

// The queue line appears even when no queue is set, while the host specification is left out.
void printShort(const parameterInfo &p) {
  printf("Default Queues:  %s\n", text(p.defaultQueues));
  if (given(p.defaultHostSpec)) printf("Default Host Specification:  %s\n", p.defaultHostSpec);
  printf("Job Dispatch Interval:  %d seconds\n", p.schedInterval);
  printf("Job Checking Interval:  %d seconds\n", p.jmInterval);
  // The field counts dispatch intervals, so it is multiplied to give seconds: 2 with a
  // schedInterval of 10 prints 20. The other two forms print the bare factor.
  printf("Job Accepting Interval:  %d seconds\n", p.jobAcceptInterval * p.schedInterval);
}

// Called from printLong only when scale_pend_time is above 0. Once called it prints every entry,
// with a word in place of a value that is not set.
void printScaling(const parameterInfo &p) {
  heading("Num of minutes to trigger scaling up action when job pends longer than:");
  printf("    SCALE_PEND_TIME = %d\n\n", p.scale_pend_time);
  heading("Num of more job slots to provision than what pend jobs need when saling up:");
  printf("    SCALE_UP_BUFFER = %d\n\n", p.scale_up_buffer);
  heading("Num of provisioned servers to preserve when scaling down:");
  printf("    SCALE_DOWN_BUFFER = %d\n\n", p.scale_down_buffer);
  heading("Num of Minutes to trigger scaling down action when dynamic host idle longer than:");
  printf("    SCALE_IDLE_TIME = %d\n\n", p.scale_idle_time);
  heading("Maximum number of slots to scale up:");
  printf("    SCALE_MAX_SLOTS = ");
  // Zero means no upper limit here, so it is not printed as a number.
  if (p.scale_max_hosts == 0)
    printf("Unlimited\n\n");
  else
    printf("%d\n\n", p.scale_max_hosts);
  heading("Scale up action:");
  printf("    SCALE_UP_ACTION = %s\n\n",
         given(p.scale_up_action) ? p.scale_up_action : "Undefined");
  heading("Scale down action:");
  printf("    SCALE_DOWN_ACTION = %s\n\n",
         given(p.scale_down_action) ? p.scale_down_action : "Undefined");
  heading("Scaling applies to queues:");
  // No queue list means that scaling covers all queues.
  printf("    SCALE_QUEUES = %s\n\n", given(p.scale_queues) ? p.scale_queues : "all");
  heading("Time interval in minute to trigger scaling action:");
  printf("    SCALE_SCHED_INTERVAL = %d\n\n", p.scale_sched_interval);
}

// Called from printLong only when power_sched_interval is above 0. Commands that are not set leave
// their labels with nothing behind them.
void printPower(const parameterInfo &p) {
  heading("Power saving parameters:");
  printf("     Power scheduling interval: %d seconds\n", p.power_sched_interval);
  printf("     Host powered down after idling for: %d minutes\n", p.pw_idle_time);
  printf("     Energy saving host powered up after job pending longer than: %d minutes\n",
         p.pw_pend_time);
  printf("     Host can change power state after at lease: %d minutes\n", p.pw_cycle_time);
  printf("     Maximum number of hosts to suspend per minute: %d\n", p.pw_suspend_rate);
  printf("     Maximum number of hosts to resume per minute: %d\n", p.pw_resume_rate);
  printf("     Power down command: %s\n", text(p.pw_suspend_cmd));
  printf("     Power up command: %s\n", text(p.pw_resume_cmd));
  printf("     Power restart command: %s\n", text(p.pw_restart_cmd));
  printf("     Power action does not apply for: %s\n", text(p.pw_exc_hosts));
}

// Prints the entries in a fixed order. Some always appear, others only when their value differs
// from the one that means unset or default, and that value is not 0 for all of them. The test
// compares this text with long.txt, so a changed word or blank shows up there.
void printLong(const parameterInfo &p) {
  heading("System default queues for automatic queue selection:");
  // The width does the indenting: DEFAULT_QUEUE has 13 letters, so 16 adds three blanks to the one
  // in the format and gives the usual four. The other padded keywords below work the same way, so
  // a renamed keyword needs its width looked at again.
  printf(" %16.16s = %s\n\n", "DEFAULT_QUEUE", text(p.defaultQueues));
  if (given(p.defaultHostSpec)) {
    printf("System default host or host model for adjusting CPU time limit");
    printf(" %20.20s = %s\n\n", "DEFAULT_HOST_SPEC", p.defaultHostSpec);
  }
  heading("The interval for dispatching jobs by ZEL scheduler:");
  printf("    SCHED_SLEEP_TIME = %d (seconds)\n\n", p.schedInterval);
  heading("The interval for checking jobs by job manager:");
  printf("    JM_SLEEP_TIME = %d (seconds)\n\n", p.jmInterval);
  heading("The interval for a host to accept two batch jobs:");
  // Left as a multiple of the dispatch interval, which the note in brackets says; only printShort
  // works out the seconds.
  printf("    JOB_ACCEPT_INTERVAL = %d (* SCHED_SLEEP_TIME)\n\n", p.jobAcceptInterval);
  heading("The idle time of a host for resuming pg suspended jobs:");
  printf("    PG_SUSP_IT = %d (seconds)\n\n", p.pgSuspendIt);
  heading("The amount of time during which finished jobs are kept in core:");
  printf("    CLEAN_PERIOD = %d (seconds)\n\n", p.cleanPeriod);
  heading("The maximum number of finished jobs that can be stored in current events file:");
  printf("    MAX_JOB_NUM = %d\n\n", p.maxNumJobs);
  heading("The maximum number of retries for reaching a job manager:");
  printf("    MAX_JM_FAIL = %d\n\n", p.maxJmRetries);
  heading("The default project assigned to jobs:");
  printf("    %15s = %s\n\n", "DEFAULT_PROJECT", text(p.defaultProject));
  heading("The interval to terminate a job:");
  printf("    JOB_TERMINATE_INTERVAL = %d \n\n", p.jobTerminateInterval);
  heading("The maximum number of jobs in a job array:");
  printf("    MAX_JOB_ARRAY_SIZE = %d\n\n", p.maxJobArraySize);
  // Only the value 1 reads as disabled; 0 and any other number read as permitted.
  printf("User level account mapping for remote jobs is %s.\n",
         p.disableUAcctMap == 1 ? "disabled" : "permitted");
  if (given(p.pjobSpoolDir)) {
    heading("The batch jobs' temporary output directory:");
    printf("    JOB_SPOOL_DIR = %s\n\n", p.pjobSpoolDir);
  }
  // The default priority is not a field of its own but half the maximum, rounded down: 100 gives
  // 50, 101 also gives 50, and 1 gives 0.
  if (p.maxUserPriority > 0) {
    heading("Maximal job priority defined for all users:");
    printf("    MAX_USER_PRIORITY = %d\n", p.maxUserPriority);
    printf("    DEFAULT_USER_PRIORITY = %d\n\n", p.maxUserPriority / 2);
  }
  // The increase alone decides whether the entry appears. An increase of 5 with a time of 10
  // prints as 5/10.
  if (p.jobPriorityValue > 0) {
    heading("Job priority is increased by the system dynamically based on waiting time:");
    printf("    JOB_PRIORITY_OVER_TIME = %d/%d (minutes)\n\n", p.jobPriorityValue,
           p.jobPriorityTime);
  }
  if (p.sharedResourceUpdFactor > 0) {
    heading("Static shared resource update interval for the cluster:");
    printf("    SHARED_RESOURCE_UPDATE_FACTOR = %d \n\n", p.sharedResourceUpdFactor);
  }
  // Tests for exactly 1, so any other value keeps the entry out.
  if (p.jobDepLastSub == 1) {
    heading("Used with job dependency scheduling:");
    printf("    JOB_DEP_LAST_SUB = %d \n\n", p.jobDepLastSub);
  }
  heading("The Maximum JobId defined in the system:");
  printf("    MAX_JOBID = %d\n\n", p.maxJobId);
  if (p.maxAcctArchiveNum > 0) {
    heading("Max number of Acct files:");
    // MAX_ACCT_ARCHIVE_FILE has 21 letters, so a width of 24 and the leading blank again indent it
    // by four.
    printf(" %24s = %d\n\n", "MAX_ACCT_ARCHIVE_FILE", p.maxAcctArchiveNum);
  }
  if (p.maxEventFileNum > 0) {
    heading("Max number of job data files:");
    printf(" %16s = %d\n\n", "MAX_DATA_FILE", p.maxEventFileNum);
  }
  if (p.acctArchiveInDays > 0) {
    heading("Job Accounting File Archive Interval:");
    printf(" %19s = %d days\n\n", "ACCT_ARCHIVE_AGE", p.acctArchiveInDays);
  }
  if (p.acctArchiveInSize > 0) {
    heading("Job Accounting File Archive Size:");
    printf(" %20s = %d kB\n\n", "ACCT_ARCHIVE_SIZE", p.acctArchiveInSize);
  }
  heading("Maximum number of preempted jobs per cycle:");
  printf("    MAX_PREEMPT_JOBS = %d\n\n", p.maxPreemptJobs);
  if (p.maxStreamRecords > 0) {
    heading("Maximum number of records in vn.stream file:");
    printf("    MAX_STREAM_RECORDS = %d\n\n", p.maxStreamRecords);
  }
  // An interval of 15 counts as the default and stays silent. A record that leaves the field at 0
  // does print the entry.
  if (p.freshPeriod != 15) {
    heading("VNSCHED load update interval is:");
    printf("     LOAD_UPDATE_INTVL = %d\n\n", p.freshPeriod);
  }
  heading("Maximum open connections with VNJM");
  printf("    MAX_JM_CONNS = %d\n\n", p.maxJmConnections);
  heading("History hours");
  printf("    HIST_HOURS = %d\n\n", p.hist_hours);
  if (p.run_abs_limit == 1) {
    heading("Absolute Runtime");
    printf("    ABS_RUNTIME is enabled.\n\n");
  }
  if (given(p.preemptableResources)) {
    heading("Preemptable resources");
    printf("    PREEMPTABLE_RESOURCES = %s\n\n", p.preemptableResources);
  }
  heading("Suspend job when preempting for slots:");
  printf("    PREEMPT_SLOT_SUSPEND = %s\n\n", p.preempt_slot_suspend ? "yes" : "no");
  // The exact comparison works because 2.0 has an exact binary form. A value of 2.5 prints as "
  // 2.500", and an unset 0 is printed too because it differs from 2.0.
  if (p.run_time_factor != 2.0) {
    heading("Runtime factor:");
    printf("    RUN_TIME_FACTOR = %6.3f\n\n", p.run_time_factor);
  }
  // Here the silent value is 1.0, not 2.0 as for the runtime factor.
  if (p.run_job_factor != 1.0) {
    heading("Runjob factor:");
    printf("    RUN_JOB_FACTOR = %6.3f\n\n", p.run_job_factor);
  }
  heading("Number of array elements to kill in the background per scheduling cycle:");
  printf("    ARRAYKILL_PER_CYCLE = %d\n\n", p.arraykill_per_cycle);
  // The value for unset is -1, so a limit of 0 retries is still shown.
  if (p.max_preexec_retry != -1) {
    heading("Max preexec retry:");
    printf("     MAX_PREEXEC_RETRY = %d\n\n", p.max_preexec_retry);
  }
  if (p.gpu_share_spread == 1) {
    heading("When GPU is shared by multiple jobs, if GPU allocations should be spread:");
    printf("     GPU_SHARE_SPREAD = Y\n\n");
  }
  heading("The interval in minute between two triggered eadmin is:");
  printf("     IDLE_ACTION_TRIGGER_DURATION = %d\n\n", p.idle_action_trigger_duration);
  heading("Support of elastic job:");
  // Any value but 0 reads as Yes here, while the root entry below wants exactly 1.
  printf("     ELASTIC_JOB = %s\n\n", p.elastic_job != 0 ? "Yes" : "No");
  heading("Root can run job:");
  printf("     ROOT_CAN_RUN_JOB = %s\n\n", p.rootcanrun == 1 ? "Yes" : "No");
  // Builds one sentence in up to three steps, so the line ends only after the optional job type. A
  // rate of 5, a duration of 10 and type 2 read "reaches to 5 in 10 minutes for job type 2".
  if (p.hc_job_fail_rate > 0) {
    printf("Host closed when job failure rate reaches to %d in %d minutes", p.hc_job_fail_rate,
           p.hc_job_fail_duration);
    if (p.hc_job_fail_type > 0) printf(" for job type %d", p.hc_job_fail_type);
    printf("\n\n");
  }
  // The two sections depend on separate fields, so either can appear without the other.
  if (p.power_sched_interval > 0) printPower(p);
  if (p.scale_pend_time > 0) printScaling(p);
  if (given(p.windows_mapping_account)) {
    heading("Jobs running on Windows is under the user:");
    printf("    WINDOWS_MAPPING_ACCOUNT = %s\n\n", p.windows_mapping_account);
  }
  if (given(p.localdir)) printf("The primary directory for job event data: %s\n\n", p.localdir);
  if (p.job_rusage_override != 0) printf("Job rusage overrides the queue level rusage: yes\n");
  if (given(p.env_prefix)) printf("The job environment prefix: %s\n\n", p.env_prefix);
  printf("Normal user can view all job info: %s\n\n", p.user_view_alljobs ? "yes" : "no");
  // The line is printed in any case; with no program set it names the sendmail path. The user line
  // below likewise falls back to "!U", printed literally.
  printf("The job notification program is: %s\n\n",
         given(p.mailprog) ? p.mailprog : "/usr/lib/sendmail");
  if (given(p.mailserver)) printf("The job notification mailserver is: %s\n\n", p.mailserver);
  printf("The job notification mail send to user: %s\n\n", given(p.mailto) ? p.mailto : "!U");
  // A limit of 0 or below leaves the line out.
  if (p.mailsize_limit > 0)
    printf("The job notification mail size limit is: %d KB\n\n", p.mailsize_limit);
  printf("The job notification mail is sent from: %s\n\n",
         p.mailonmaster != 0 ? "Master host" : "Job execution host");
  // The setting is a number that cgroup_int2str turns into words; text() covers a null answer.
  if (p.cgroup != 0) printf("The cgroup setting is: %s\n\n", text(cgroup_int2str(p.cgroup)));
  printf("External group update interval in seconds: %d\n\n", p.egroup_update_interval);
  printf("Dedicated queue maximum available resource includes unavailable hosts: %s\n\n",
         p.dedicated_queue_include_unavail ? "Yes" : "No");
  if (p.estream_interval != 0)
    printf("Extended stream interval: %d second(s)\n\n", p.estream_interval);
  printf("Extended stream directory: %s\n\n", text(p.estream_dir));
  printf("Maximum interval of period task executions: %d\n\n", p.max_periodic_task_interval);
  printf("Maxinum number of job to clean per cycle: %d\n\n", p.max_jobclean);
}

// Lists part of what printLong shows, one tab-indented line per entry and without headings. The
// conditions repeat those of printLong, so a changed default or test there has to be changed here
// as well.
void printAssignments(const parameterInfo &p) {
  printf("\tDEFAULT_QUEUE = %s\n", text(p.defaultQueues));
  if (given(p.defaultHostSpec)) printf("\tDEFAULT_HOST_SPEC = %s\n", p.defaultHostSpec);
  // Not every keyword matches the long form: this field is SCHED_SLEEP_TIME there. The test holds
  // the keywords of this form in assignments.txt.
  printf("\tMBD_SLEEP_TIME = %d (seconds)\n", p.schedInterval);
  printf("\tSBD_SLEEP_TIME = %d (seconds)\n", p.jmInterval);
  printf("\tJOB_ACCEPT_INTERVAL = %d (* SCHED_SLEEP_TIME)\n", p.jobAcceptInterval);
  printf("\tPG_SUSP_IT = %d (seconds)\n", p.pgSuspendIt);
  printf("\tCLEAN_PERIOD = %d (seconds)\n", p.cleanPeriod);
  printf("\tMAX_JOB_NUM = %d\n", p.maxNumJobs);
  printf("\tMAX_SBD_FAIL = %d\n", p.maxJmRetries);
  printf("\tDEFAULT_PROJECT = %s\n", text(p.defaultProject));
  printf("\tJOB_TERMINATE_INTERVAL = %d \n", p.jobTerminateInterval);
  printf("\tMAX_JOB_ARRAY_SIZE = %d\n", p.maxJobArraySize);
  if (given(p.pjobSpoolDir)) printf("\tJOB_SPOOL_DIR = %s\n", p.pjobSpoolDir);
  if (p.maxUserPriority > 0) {
    printf("\tMAX_USER_PRIORITY = %d\n", p.maxUserPriority);
    // Halved and rounded down as in printLong.
    printf("\tDEFAULT_USER_PRIORITY = %d\n", p.maxUserPriority / 2);
  }
  if (p.jobPriorityValue > 0)
    printf("\tJOB_PRIORITY_OVER_TIME = %d/%d (minutes)\n", p.jobPriorityValue, p.jobPriorityTime);
  if (p.sharedResourceUpdFactor > 0)
    printf("\tSHARED_RESOURCE_UPDATE_FACTOR = %d \n", p.sharedResourceUpdFactor);
  if (p.jobDepLastSub == 1) printf("\tJOB_DEP_LAST_SUB = %d \n", p.jobDepLastSub);
  printf("\tMAX_JOBID = %d\n", p.maxJobId);
  if (p.maxAcctArchiveNum > 0) printf("\tMAX_ACCT_ARCHIVE_FILE = %d\n", p.maxAcctArchiveNum);
  if (p.maxEventFileNum > 0) printf("\tMAX_DATA_FILE = %d\n", p.maxEventFileNum);
  if (p.acctArchiveInDays > 0) printf("\tACCT_ARCHIVE_AGE = %d days\n", p.acctArchiveInDays);
  if (p.acctArchiveInSize > 0) printf("\tACCT_ARCHIVE_SIZE = %d kB\n", p.acctArchiveInSize);
  printf("\tMAX_SBD_CONNS = %d\n", p.maxJmConnections);
  printf("\tHIST_HOURS = %d\n", p.hist_hours);
  // Both factors are silent at their defaults, and then HIST_HOURS is the last line of the list.
  if (p.run_time_factor != 2.0) printf("\tRUN_TIME_FACTOR = %6.3f\n", p.run_time_factor);
  if (p.run_job_factor != 1.0) printf("\tRUN_JOB_FACTOR = %6.3f\n", p.run_job_factor);
}

// Goes to stderr even for -h, so the standard output stays free for the parameters; the caller
// picks the status.
void usage(const char *cmd) {
  fprintf(stderr, "Usage: %s [-h] [-V] [-l]\n", cmd);
}

} // namespace

// Parses the options, checks the configuration, connects to the library, makes one query and
// prints one form. Nothing goes to the standard output before the record is there, so a failed
// query leaves it empty.
int vparamsMain(int argc, char **argv) {
  const char *cmd = argv[0];
  bool longForm = false, assignments = false;
  // The usage text stands in for getopt's own messages. Setting optind back to 1 lets a second run
  // in the same process read its arguments from the start.
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "hVla")) != -1) {
    switch (c) {
    case 'l':
      longForm = true;
      break;
    case 'a':
      // Since assignments is looked at before longForm when printing, -a wins over -l in whichever
      // order they are given.
      assignments = longForm = true;
      break;
    // Version and help return from inside the loop, before the configuration is looked at, so they
    // work without one. Options after them are not read.
    case 'V':
      printVersion(cmd);
      return 0;
    case 'h':
      usage(cmd);
      return 0;
    // Shows the same text as -h but ends with 255, so a script can tell a wrong option from a
    // request for help.
    default:
      usage(cmd);
      return 255;
    }
  }
  // Comes before vnInit, so a missing configuration is reported as such and not as a failed start
  // of the library.
  if (saysNoConfiguration(cmd)) return 255;
  if (vnInit(cmd) < 0) {
    vnSPerror("vnInit");
    return 255;
  }
  // The record is only read here and is not freed.
  const parameterInfo *p = vnParameterInfo(nullptr, nullptr, 0);
  if (!p) {
    vnSPerror(nullptr);
    return 255;
  }
  // Of the three forms exactly one is printed, and the short one is what remains when neither
  // option was given.
  if (assignments)
    printAssignments(*p);
  else if (longForm)
    printLong(*p);
  else
    printShort(*p);
  return 0;
}
