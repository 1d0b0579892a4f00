// The minicluster's codecs of the batch records: the parameter record written field by
// field in wire order, and the query record read for the request log.
#include "batchwire.h"

#include <arpa/inet.h>
#include <cstring>

namespace mc {

namespace {

// Kinds of a row: i int, b bool, c char, d double, s string.
struct Row {
  char kind;
  const char *name;
  unsigned above = 0; // travels only when the version is above this
  bool power = false; // one of the power block's rows
};

// The order of the rows is the order of the fields on the wire. Nothing in the record names a
// field, so a row moved or inserted here shifts every later one. The names serve only to look the
// values up in the fixture.
const Row parameterRows[] = {
    {'s', "defaultQueues"},
    {'s', "defaultHostSpec"},
    {'i', "schedInterval"},
    {'i', "jmInterval"},
    {'i', "jobAcceptInterval"},
    {'i', "maxDispRetries"},
    {'i', "maxJmRetries"},
    {'i', "cleanPeriod"},
    {'i', "maxNumJobs"},
    {'i', "pgSuspendIt"},
    {'s', "defaultProject"},
    {'i', "maxJobArraySize"},
    {'i', "jobTerminateInterval"},
    {'b', "disableUAcctMap"},
    {'i', "maxJobArraySize"},
    {'s', "pjobSpoolDir"},
    {'i', "maxUserPriority"},
    {'i', "jobPriorityValue"},
    {'i', "jobPriorityTime"},
    {'i', "maxJobId"},
    {'i', "maxAcctArchiveNum"},
    {'i', "acctArchiveInDays"},
    {'i', "acctArchiveInSize"},
    {'i', "jobDepLastSub"},
    {'i', "sharedResourceUpdFactor"},
    {'i', "maxPreemptJobs"},
    {'i', "maxStreamRecords"},
    {'i', "freshPeriod"},
    {'i', "maxJmConnections"},
    {'i', "hist_hours"},
    {'i', "run_abs_limit"},
    {'s', "preemptableResources"},
    {'i', "preempt_slot_suspend"},
    {'d', "run_time_factor"},
    {'d', "run_job_factor"},
    {'i', "arraykill_per_cycle"},
    {'i', "max_preexec_retry"},
    {'i', "gpu_share_spread"},
    {'i', "idle_action_trigger_duration"},
    {'i', "elastic_job"},
    {'i', "pw_idle_time"},
    {'c', "rootcanrun"},
    {'i', "power_sched_interval", 10240},
    {'i', "pw_cycle_time", 0, true},
    {'i', "pw_pend_time", 0, true},
    {'i', "pw_suspend_rate", 0, true},
    {'i', "pw_resume_rate", 0, true},
    {'s', "pw_exc_hosts", 0, true},
    {'s', "pw_suspend_cmd", 0, true},
    {'s', "pw_resume_cmd", 0, true},
    {'s', "pw_restart_cmd", 0, true},
    {'s', "pw_suspend_filter", 9219, true},
    {'s', "pw_resume_filter", 9219, true},
    {'i', "scale_idle_time"},
    {'i', "scale_pend_time"},
    {'i', "scale_max_hosts"},
    {'i', "scale_up_buffer"},
    {'i', "scale_down_buffer"},
    {'i', "scale_sched_interval"},
    {'s', "scale_up_action"},
    {'s', "scale_down_action"},
    {'s', "scale_queues"},
    {'s', "windows_mapping_account"},
    {'i', "hc_job_fail_rate"},
    {'i', "hc_job_fail_duration"},
    {'i', "hc_job_fail_type"},
    {'s', "localdir", 9210},
    {'i', "job_rusage_override", 9210},
    {'s', "env_prefix", 9212},
    {'s', "mailprog", 9212},
    {'s', "mailserver", 9212},
    {'s', "mailto", 9212},
    {'i', "mailsize_limit", 9212},
    {'i', "cgroup", 9212},
    {'i', "mailonmaster", 9212},
    {'i', "maxEventFileNum", 9219},
    {'i', "egroup_update_interval", 9229},
    {'i', "user_view_alljobs", 10239},
    {'i', "dedicated_queue_include_unavail", 10240},
    {'i', "estream_interval", 10241},
    {'i', "max_periodic_task_interval", 10249},
    {'s', "estream_dir", 10249},
    {'i', "max_jobclean", 10250},
};
// A row added or lost stops the build until the count is changed too.
static_assert(sizeof parameterRows / sizeof parameterRows[0] == 83);

// The copy allows an offset that is not aligned for a word. The caller makes sure that four bytes
// exist there.
uint32_t wordAt(const std::string &s, size_t at) {
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return ntohl(v);
}

} // namespace

void putWord(std::string &out, uint32_t v) {
  v = htonl(v);
  out.append(reinterpret_cast<const char *>(&v), 4);
}

// The length word counts the bytes without their padding: "abcde" becomes the word 5, five bytes
// and three zeros, 12 bytes in all. The outer remainder keeps a length of 4 or 8 from gaining four
// zeros.
void putString(std::string &out, const std::string &s) {
  putWord(out, uint32_t(s.size()));
  out += s;
  out.append((4 - s.size() % 4) % 4, '\0');
}

// Walks the table once and appends each row that applies. A value that does not convert to its
// row's type makes yaml-cpp throw.
std::string encodeParameterInfo(const YAML::Node &fields, unsigned version) {
  auto intOf = [&fields](const char *name) {
    return fields && fields[name] ? fields[name].as<int>() : 0;
  };
  // Decided before the loop because the whole block depends on it. The interval counts only when
  // its own row travels: with an interval of 60 and no idle time, version 10241 writes the block
  // and version 10240 does not.
  const bool power =
      intOf("pw_idle_time") > 0 || (version > 10240 && intOf("power_sched_interval") > 0);
  std::string out;
  for (const Row &r : parameterRows) {
    // A row above 9210 is skipped at version 9210 and written at 9211. Zero sets no limit,
    // whatever the version.
    if (version <= r.above && r.above != 0) continue;
    if (r.power && !power) continue;
    const YAML::Node v = fields ? fields[r.name] : YAML::Node();
    switch (r.kind) {
    case 's':
      putString(out, v ? v.as<std::string>() : "");
      break;
    case 'd': {
      // The bits go out as two words, high one first: 1.0 is 0x3ff00000 and then 0.
      double d = v ? v.as<double>() : 0;
      uint64_t bits;
      memcpy(&bits, &d, 8);
      putWord(out, uint32_t(bits >> 32));
      putWord(out, uint32_t(bits));
      break;
    }
    case 'c':
      // A char fills a whole word and is given in the fixture as a number; -1 is sent as
      // 0xffffffff.
      putWord(out, uint32_t(int32_t(v ? v.as<int>() : 0)));
      break;
    default:
      // Ints and bools share this form, so the fixture gives a bool as 0 or 1.
      putWord(out, uint32_t(v ? v.as<int>() : 0));
      break;
    }
  }
  return out;
}

std::string describeInfoReq(const std::string &body) {
  if (body.size() < 12) return " infoReq=bad";
  const uint32_t numNames = wordAt(body, 4), userLen = wordAt(body, 8);
  // Subtracting from the size, which is at least 12 here, avoids the 32-bit wrap that adding 12 to
  // a huge length would cause. A body of 16 bytes allows a name of up to 4.
  if (userLen > body.size() - 12) return " infoReq=bad";
  // Shown as signed, so a count of 0xffffffff reads as -1.
  return " user=" + body.substr(12, userLen) + " names=" + std::to_string(int32_t(numNames));
}

} // namespace mc
