// The scheduler's general, power-saving and scaling parameters, and the configuration files
// written back with a history copy and taken up through the administration command.
#pragma once

#include "api.h"
#include "jsonrec.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vornclient {

struct ParamConf {
  int64_t Memperiod = 0;
  std::string Default_queue, Cgroup, Rootcanrun;
  int64_t Idle_action_trigger_duration = 0;
  std::string Elastic_job, Gpu_share_spread, Windows_mapping_account;
  int64_t Sched_interval = 0, Jm_interval = 0, Max_array_size = 0;
  std::string Job_fail_close_host, Preemptable_resources, Preemption_suspend;
  int64_t Job_accept_interval = 0, Job_terminate_interval = 0;
  std::string Mailprog, Mailserver;
  int64_t Mailsize_limit = 0;
  std::string Mailto, Mailonmaster, User_view_alljobs;
  int64_t Max_vndata_num = 0, Max_vnacct_num = 0, Max_stream_records = 0;
  int64_t Max_vndata_job_num = 0, Egroup_update_interval = 0;
  std::string Dedicated_queue_include_unavail;
  int64_t Max_jobid = 0, Estream_interval = 0, Max_periodic_task_interval = 0;
  std::string Estream_dir;
  int64_t Max_jobclean = 0;
  std::string Job_spool_dir;
};
inline auto fields(const ParamConf &) {
  using P = ParamConf;
  return std::tuple{
      field("Memperiod", &P::Memperiod, Omit),
      field("Default_queue", &P::Default_queue, Omit),
      field("Cgroup", &P::Cgroup, Omit),
      field("Rootcanrun", &P::Rootcanrun, Omit),
      field("Idle_action_trigger_duration", &P::Idle_action_trigger_duration, Omit),
      field("Elastic_job", &P::Elastic_job, Omit),
      field("Gpu_share_spread", &P::Gpu_share_spread, Omit),
      field("Windows_mapping_account", &P::Windows_mapping_account, Omit),
      field("Sched_interval", &P::Sched_interval, Omit),
      field("Jm_interval", &P::Jm_interval, Omit),
      field("Max_array_size", &P::Max_array_size, Omit),
      field("Job_fail_close_host", &P::Job_fail_close_host, Omit),
      field("Preemptable_resources", &P::Preemptable_resources, Omit),
      field("Preemption_suspend", &P::Preemption_suspend, Omit),
      field("Job_accept_interval", &P::Job_accept_interval, Omit),
      field("Job_terminate_interval", &P::Job_terminate_interval, Omit),
      field("Mailprog", &P::Mailprog, Omit),
      field("Mailserver", &P::Mailserver, Omit),
      field("Mailsize_limit", &P::Mailsize_limit, Omit),
      field("Mailto", &P::Mailto, Omit),
      field("Mailonmaster", &P::Mailonmaster, Omit),
      field("User_view_alljobs", &P::User_view_alljobs, Omit),
      field("Max_vndata_num", &P::Max_vndata_num, Omit),
      field("Max_vnacct_num", &P::Max_vnacct_num, Omit),
      field("Max_stream_records", &P::Max_stream_records, Omit),
      field("Max_vndata_job_num", &P::Max_vndata_job_num, Omit),
      field("Egroup_update_interval", &P::Egroup_update_interval, Omit),
      field("Dedicated_queue_include_unavail", &P::Dedicated_queue_include_unavail, Omit),
      field("Max_jobid", &P::Max_jobid, Omit),
      field("Estream_interval", &P::Estream_interval, Omit),
      field("Max_periodic_task_interval", &P::Max_periodic_task_interval, Omit),
      field("Estream_dir", &P::Estream_dir, Omit),
      field("Max_jobclean", &P::Max_jobclean, Omit),
      field("Job_spool_dir", &P::Job_spool_dir, Omit)};
}

struct PowerConf {
  int64_t Idle_time = 0;
  std::string Cycle_time, Pend_time, Suspend_rate, Resume_rate, Exclude_hosts;
  std::string Power_down_cmd, Power_up_cmd, Power_restart_cmd, Power_up_filter, Power_down_filter;
  int64_t Power_sched_interval = 0;
};
inline auto fields(const PowerConf &) {
  using P = PowerConf;
  return std::tuple{field("Idle_time", &P::Idle_time, Omit),
                    field("Cycle_time", &P::Cycle_time, Omit),
                    field("Pend_time", &P::Pend_time, Omit),
                    field("Suspend_rate", &P::Suspend_rate, Omit),
                    field("Resume_rate", &P::Resume_rate, Omit),
                    field("Exclude_hosts", &P::Exclude_hosts, Omit),
                    field("Power_down_cmd", &P::Power_down_cmd, Omit),
                    field("Power_up_cmd", &P::Power_up_cmd, Omit),
                    field("Power_restart_cmd", &P::Power_restart_cmd, Omit),
                    field("Power_up_filter", &P::Power_up_filter, Omit),
                    field("Power_down_filter", &P::Power_down_filter, Omit),
                    field("Power_sched_interval", &P::Power_sched_interval, Omit)};
}

struct ScaleConf {
  int64_t Scale_pend_time = 0, Scale_idle_time = 0, Scale_max_slots = 0;
  std::string Scale_up_action, Scale_down_action, Scale_queues;
  int64_t Scale_up_buffer = 0, Scale_down_buffer = 0, Scale_sched_interval = 0;
};
inline auto fields(const ScaleConf &) {
  using S = ScaleConf;
  return std::tuple{field("Scale_pend_time", &S::Scale_pend_time, Omit),
                    field("Scale_idle_time", &S::Scale_idle_time, Omit),
                    field("Scale_max_slots", &S::Scale_max_slots, Omit),
                    field("Scale_up_action", &S::Scale_up_action, Omit),
                    field("Scale_down_action", &S::Scale_down_action, Omit),
                    field("Scale_queues", &S::Scale_queues, Omit),
                    field("Scale_up_buffer", &S::Scale_up_buffer, Omit),
                    field("Scale_down_buffer", &S::Scale_down_buffer, Omit),
                    field("Scale_sched_interval", &S::Scale_sched_interval, Omit)};
}

// The YAML document of a parameter record: each set field under its lower-cased name.
using YamlValue = std::variant<int64_t, std::string>;
std::string yamlDocument(const std::vector<std::pair<std::string, YamlValue>> &keys);
template <class T> std::string toYamlText(const T &record) {
  std::vector<std::pair<std::string, YamlValue>> keys;
  std::apply(
      [&](const auto &...f) {
        auto put = [&](const auto &fd) {
          const auto &v = record.*(fd.member);
          if (jsonrec::isEmpty(v)) return;
          std::string key = fd.name;
          for (auto &c : key) c = char(tolower(static_cast<unsigned char>(c)));
          keys.emplace_back(std::move(key), YamlValue(v));
        };
        (put(f), ...);
      },
      fields(record));
  return yamlDocument(keys);
}

struct VnParams {
  ParamConf param;
  PowerConf power;
  ScaleConf scale;
};
// The scheduler's parameters in the three records. The caller holds VnMu.
Result<VnParams> GetVnParamConf(const VnLock &);

// Replaces one of the configuration files "vn.yaml", "power.yaml", "scale.yaml" or
// "params.yaml" in VN_ENVDIR by the given content, keeping the old one in the history
// directory, and has the scheduler take it up through vsadmin. Runs a program, so the
// caller must not hold VnMu.
Status SetVnYamlConf(const std::string &vnYamlConfStr, const std::string &Filename);
// The history copy's path of a file replaced at a moment (local time, milliseconds).
std::string historyName(const std::string &historyDir, const std::string &file,
                        const timespec &when);

// Replaces the section secName of a configuration file by the content of the section file
// sec, which is then renamed with ".obsolute" appended.
void mergeConf(const std::string &conf, const std::string &sec, const std::string &secName);
void writesecfile(FILE *from, FILE *to);

} // namespace vornclient
