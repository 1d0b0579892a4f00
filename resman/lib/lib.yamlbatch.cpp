// The YAML configuration store's batch sections: the schemas of queues, user groups,
// users, host groups, limits, application profiles and the general, power and scale
// mappings, and the releasers of those parts of a vornConf.
#include "lib.h"

#include <cstdlib>

// Tables that tell libcyaml how the batch parts of a configuration map to C structs, and the
// functions that release those parts of a vornConf. Each field row ties a YAML key to a struct
// member, and a row that caps text gives the longest length accepted. The field tables of list
// entries are wrapped in an entry schema, while the general, power and scale tables stay bare
// because those records sit directly inside vornConf. Release goes by the same tables, so memory
// must be freed with the table that describes it. The releasers leave the vornConf itself to its
// owner.
const cyaml_schema_field_t queueFields[] = {
    VN_YAML_TEXT("name", queue, name, 1024),
    VN_YAML_OTEXT("description", queue, description, 256),
    VN_YAML_OTEXT("maxslots", queue, mxj, 1024),
    VN_YAML_OTEXT("fairshare", queue, fairshare, CYAML_UNLIMITED),
    VN_YAML_OTEXT("resspec", queue, resreq, CYAML_UNLIMITED),
    VN_YAML_OTEXT("hosts", queue, hosts, CYAML_UNLIMITED),
    VN_YAML_OTEXT("users", queue, users, CYAML_UNLIMITED),
    VN_YAML_OTEXT("usermaxslots", queue, ujob_limit, 1024),
    VN_YAML_OTEXT("hostmaxslots", queue, hjob_limit, 1024),
    CYAML_FIELD_INT("priority", CYAML_FLAG_DEFAULT, queue, priority),
    VN_YAML_OTEXT("rerunonhostfail", queue, rerunonhostfail, 5),
    VN_YAML_OTEXT("rerunonexitcode", queue, rerunonexitcode, 1024),
    VN_YAML_OTEXT("slotreservetime", queue, slotreservetime, 1024),
    VN_YAML_OTEXT("job_starter", queue, job_starter, CYAML_UNLIMITED),
    VN_YAML_OTEXT("job_idle", queue, job_idle, CYAML_UNLIMITED),
    VN_YAML_OTEXT("exclusive", queue, exclusive, 1024),
    VN_YAML_OTEXT("preemption", queue, preemption, CYAML_UNLIMITED),
    VN_YAML_OTEXT("runlimit", queue, runlimit, 1024),
    VN_YAML_OTEXT("pre_exec", queue, pre_exec, CYAML_UNLIMITED),
    VN_YAML_OTEXT("post_exec", queue, post_exec, CYAML_UNLIMITED),
    VN_YAML_OTEXT("stop_action", queue, stop_action, CYAML_UNLIMITED),
    VN_YAML_OTEXT("resume_action", queue, resume_action, CYAML_UNLIMITED),
    VN_YAML_OTEXT("kill_action", queue, kill_action, CYAML_UNLIMITED),
    VN_YAML_OTEXT("run_window", queue, run_window, CYAML_UNLIMITED),
    VN_YAML_OTEXT("dispatch_window", queue, dispatch_window, CYAML_UNLIMITED),
    VN_YAML_OLIST("jobsizes", queue, jobsizes, &vnYamlTextEntry_, CYAML_UNLIMITED),
    VN_YAML_OTEXT("interactive", queue, interactive, 1024),
    VN_YAML_OTEXT("gpu_enforce", queue, gpu_enforce, 1024),
    VN_YAML_OTEXT("processlimit", queue, processlimit, 1024),
    VN_YAML_OINT("nice", queue, nice),
    VN_YAML_OTEXT("memlimit", queue, memlimit, 1024),
    VN_YAML_OTEXT("filelimit", queue, filelimit, 1024),
    VN_YAML_OTEXT("corelimit", queue, corelimit, 1024),
    VN_YAML_OTEXT("swaplimit", queue, swaplimit, 1024),
    VN_YAML_OLIST("thresholds", queue, ts, &vnYamlTextEntry_, CYAML_UNLIMITED),
    VN_YAML_OTEXT("job_accept_interval", queue, job_accept_interval, 1024),
    VN_YAML_OTEXT("administrators", queue, admins, 1024),
    VN_YAML_OTEXT("pre_post_exec_user", queue, pre_post_exec_user, 1024),
    VN_YAML_OTEXT("stop_cond", queue, stop_cond, 1024),
    VN_YAML_OTEXT("resume_cond", queue, resume_cond, 1024),
    VN_YAML_OTEXT("terminate_when", queue, terminate_when, 1024),
    VN_YAML_OTEXT("ownership_hosts", queue, ownership_hosts, CYAML_UNLIMITED),
    VN_YAML_OTEXT("dedicated", queue, dedicated, 1024),
    VN_YAML_OTEXT("cgroup", queue, cgroup, 1024),
    VN_YAML_OTEXT("vgpu", queue, vgpu, 1024),
    VN_YAML_OTEXT("ptime_limit", queue, ptime_limit, 1024),
    VN_YAML_OTEXT("memlimit_action", queue, memlimit_action, CYAML_UNLIMITED),
    CYAML_FIELD_END};
// Describes one element of the queues list. Without a pointer flag, libcyaml lays the structs side
// by side in one array, which is why callers can index it as queues[0], queues[1]. The struct
// named here must be the one the field rows name, since libcyaml works with its size and member
// offsets. In the rows, priority has no optional flag, so an entry with only a name is refused.
// The two list rows, jobsizes and thresholds, fill a pointer and a matching count, jobsizes_count
// and ts_count.
const cyaml_schema_value_t vnQueueEntry_ = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, queue, queueFields)};

// Both name and members are required here: a group with only a name is refused with a missing
// field error. The limits such as maxslots are held as text, so a number in the YAML arrives as
// its characters and is not checked as a number by this table. CYAML_FIELD_END must stay last,
// because libcyaml walks the rows until it meets it.
const cyaml_schema_field_t ugroupFields[] = {
    VN_YAML_TEXT("name", ugroup, name, 1024),
    VN_YAML_OTEXT("administrator", ugroup, admin, 1024),
    VN_YAML_TEXT("members", ugroup, members, CYAML_UNLIMITED),
    VN_YAML_OTEXT("fairshare", ugroup, fairshare, CYAML_UNLIMITED),
    VN_YAML_OTEXT("maxslots", ugroup, mxj, 1024),
    VN_YAML_OTEXT("usermaxslots", ugroup, ujob_limit, 1024),
    VN_YAML_OTEXT("usermaxpend", ugroup, upend_limit, 1024),
    VN_YAML_OTEXT("maxjobs", ugroup, max_jobs, 1024),
    VN_YAML_OTEXT("maxgpus", ugroup, max_gpus, 1024),
    CYAML_FIELD_END};
// Element schema of the ugroups list, used by freeUgConf to find the texts owned by each entry.
const cyaml_schema_value_t vnUgroupEntry_ = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, ugroup, ugroupFields)};

// The key maxslots fills ujob_limit here, while in the queue and user group tables the same key
// fills mxj and usermaxslots fills ujob_limit. Code that copies a value between these records must
// go by the member, not by the key.
const cyaml_schema_field_t userFields[] = {
    VN_YAML_TEXT("name", user, name, 1024), VN_YAML_OTEXT("maxslots", user, ujob_limit, 1024),
    VN_YAML_OTEXT("maxpend", user, upend_limit, 1024), CYAML_FIELD_END};
// Element schema of the users list. Only name is required, so an entry holding just maxslots is
// refused.
const cyaml_schema_value_t vnUserEntry_ = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, user, userFields)};

// An entry needs both keys. The members text has no length cap, unlike the name, which may hold at
// most 1024 characters.
const cyaml_schema_field_t hgroupFields[] = {
    VN_YAML_TEXT("name", hgroup, name, 1024),
    VN_YAML_TEXT("members", hgroup, members, CYAML_UNLIMITED), CYAML_FIELD_END};
// Element schema of the hgroups list, shared by loading and by freeHgConf.
const cyaml_schema_value_t vnHgroupEntry_ = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, hgroup, hgroupFields)};

// Only name is required, so this table accepts a limit that sets no slots, jobs or resources. It
// also accepts a key together with its per_ counterpart, such as hosts and per_host; a rule that
// forbids such a pair would have to be enforced outside the table.
const cyaml_schema_field_t limitFields[] = {
    VN_YAML_TEXT("name", limit, name, 1024),
    VN_YAML_OTEXT("queues", limit, queues, CYAML_UNLIMITED),
    VN_YAML_OTEXT("per_queue", limit, per_queue, CYAML_UNLIMITED),
    VN_YAML_OTEXT("hosts", limit, hosts, CYAML_UNLIMITED),
    VN_YAML_OTEXT("per_host", limit, per_host, CYAML_UNLIMITED),
    VN_YAML_OTEXT("projects", limit, projects, CYAML_UNLIMITED),
    VN_YAML_OTEXT("per_project", limit, per_project, CYAML_UNLIMITED),
    VN_YAML_OTEXT("apps", limit, apps, CYAML_UNLIMITED),
    VN_YAML_OTEXT("per_app", limit, per_app, CYAML_UNLIMITED),
    VN_YAML_OTEXT("users", limit, users, CYAML_UNLIMITED),
    VN_YAML_OTEXT("per_user", limit, per_user, CYAML_UNLIMITED),
    VN_YAML_OTEXT("slots", limit, slots, 1024),
    VN_YAML_OTEXT("jobs", limit, jobs, 1024),
    VN_YAML_OTEXT("resources", limit, resources, CYAML_UNLIMITED),
    VN_YAML_OTEXT("admin", limit, admin, CYAML_UNLIMITED),
    CYAML_FIELD_END};
// Element schema of the limits list. An empty list is valid, as "limits: []" loads.
const cyaml_schema_value_t vnLimitEntry_ = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, limit, limitFields)};

// Here ptime_limit is an integer, whereas the queue key of the same name is text. A row must use
// the macro that fits its member's type, because libcyaml writes through the member's offset.
const cyaml_schema_field_t appProfileFields[] = {
    VN_YAML_TEXT("name", app_profile, name, 1024), VN_YAML_OINT("job_rate", app_profile, job_rate),
    VN_YAML_OINT("ptime_limit", app_profile, ptime_limit), CYAML_FIELD_END};
// Element schema for application profiles, with the structs stored in place as in the other lists.
const cyaml_schema_value_t vnAppProfileEntry_ = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, app_profile, appProfileFields)};

// Two keys differ from their members: memperiod fills clean_period and usage_output_period fills
// usage_period. All rows are optional so that a mapping with just paramconf passes, but
// rejectedByLoader in the writer demands exactly one of default_queue and paramconf. The section
// table there also looks for the text "  paramconf:" in vn.yaml, so renaming that key means
// changing both places. Note that job_accept_interval is an integer here and text in a queue.
const cyaml_schema_field_t vnParamsFields_[] = {
    VN_YAML_OTEXT("default_queue", params, default_queue, 1024),
    VN_YAML_OINT("memperiod", params, clean_period),
    VN_YAML_OINT("usage_output_period", params, usage_period),
    VN_YAML_OTEXT("cgroup", params, cgroup, 1024),
    VN_YAML_OTEXT("rootcanrun", params, rootcanrun, 1024),
    VN_YAML_OTEXT("idle_action_trigger_duration", params, idle_action_trigger_duration, 1024),
    VN_YAML_OINT("load_interval", params, load_interval),
    VN_YAML_OTEXT("elastic_job", params, elastic_job, 1024),
    VN_YAML_OTEXT("gpu_share_spread", params, gpu_share_spread, 1024),
    VN_YAML_OTEXT("windows_mapping_account", params, windows_mapping_account, 1024),
    VN_YAML_OINT("sched_interval", params, sched_interval),
    VN_YAML_OINT("jm_interval", params, jm_interval),
    VN_YAML_OINT("max_array_size", params, max_array_size),
    VN_YAML_OTEXT("job_fail_close_host", params, job_fail_close_host, 1024),
    VN_YAML_OTEXT("preemptable_resources", params, preemptable_resources, CYAML_UNLIMITED),
    VN_YAML_OTEXT("preemption_suspend", params, preemption_suspend, 1024),
    VN_YAML_OINT("job_accept_interval", params, job_accept_interval),
    VN_YAML_OINT("job_terminate_interval", params, job_terminate_interval),
    VN_YAML_OINT("mailsize_limit", params, mailsize_limit),
    VN_YAML_OTEXT("mailprog", params, mailprog, 1024),
    VN_YAML_OTEXT("mailserver", params, mailserver, 1024),
    VN_YAML_OTEXT("mailto", params, mailto, 1024),
    VN_YAML_OTEXT("mailonmaster", params, mailonmaster, 1024),
    VN_YAML_OTEXT("user_view_alljobs", params, user_view_alljobs, 1024),
    VN_YAML_OINT("max_vnacct_num", params, max_vnacct_num),
    VN_YAML_OINT("max_vndata_num", params, max_vndata_num),
    VN_YAML_OINT("max_stream_records", params, max_stream_records),
    VN_YAML_OINT("max_vndata_job_num", params, max_vndata_job_num),
    VN_YAML_OINT("egroup_update_interval", params, egroup_update_interval),
    VN_YAML_OTEXT("dedicated_queue_include_unavail", params, dedicated_queue_include_unavail, 1024),
    VN_YAML_OTEXT("max_jobid", params, max_jobid, 1024),
    VN_YAML_OINT("estream_interval", params, estream_interval),
    VN_YAML_OINT("max_periodic_task_interval", params, max_periodic_task_interval),
    VN_YAML_OTEXT("estream_dir", params, estream_dir, CYAML_UNLIMITED),
    VN_YAML_OINT("max_jobclean", params, max_jobclean),
    VN_YAML_OTEXT("job_spool_dir", params, job_spool_dir, CYAML_UNLIMITED),
    VN_YAML_OTEXT("paramconf", params, paramconf, CYAML_UNLIMITED),
    CYAML_FIELD_END};

// Several keys differ from their members: exclude_hosts fills exc_hosts, and the power_down,
// power_up and power_restart commands fill suspend_cmd, resume_cmd and restart_cmd. A positive
// idle_time beside powerconf fits this table but is refused by rejectedByLoader before a write.
const cyaml_schema_field_t vnPowerFields_[] = {
    VN_YAML_OINT("idle_time", power, idle_time),
    VN_YAML_OTEXT("cycle_time", power, cycle_time, 1024),
    VN_YAML_OTEXT("suspend_rate", power, suspend_rate, 1024),
    VN_YAML_OTEXT("resume_rate", power, resume_rate, 1024),
    VN_YAML_OTEXT("pend_time", power, pend_time, 1024),
    VN_YAML_OTEXT("exclude_hosts", power, exc_hosts, CYAML_UNLIMITED),
    VN_YAML_OTEXT("power_down_cmd", power, suspend_cmd, CYAML_UNLIMITED),
    VN_YAML_OTEXT("power_up_cmd", power, resume_cmd, CYAML_UNLIMITED),
    VN_YAML_OTEXT("power_restart_cmd", power, restart_cmd, CYAML_UNLIMITED),
    VN_YAML_OTEXT("power_up_filter", power, power_up_filter, CYAML_UNLIMITED),
    VN_YAML_OTEXT("power_down_filter", power, power_down_filter, CYAML_UNLIMITED),
    VN_YAML_OINT("power_sched_interval", power, power_sched_interval),
    VN_YAML_OTEXT("powerconf", power, powerconf, CYAML_UNLIMITED),
    CYAML_FIELD_END};

// Here scaleconf plays the part of powerconf: the table allows it next to the other keys, yet
// rejectedByLoader refuses it when scale_pend_time is above zero. As no row is required, "scale:
// {}" is a valid section.
const cyaml_schema_field_t vnScaleFields_[] = {
    VN_YAML_OINT("scale_pend_time", scale, scale_pend_time),
    VN_YAML_OINT("scale_idle_time", scale, scale_idle_time),
    VN_YAML_OINT("scale_max_slots", scale, scale_max_slots),
    VN_YAML_OTEXT("scale_queues", scale, scale_queues, CYAML_UNLIMITED),
    VN_YAML_OTEXT("scale_up_action", scale, scale_up_action, CYAML_UNLIMITED),
    VN_YAML_OTEXT("scale_down_action", scale, scale_down_action, CYAML_UNLIMITED),
    VN_YAML_OINT("scale_up_buffer", scale, scale_up_buffer),
    VN_YAML_OINT("scale_down_buffer", scale, scale_down_buffer),
    VN_YAML_OINT("scale_sched_interval", scale, scale_sched_interval),
    VN_YAML_OTEXT("scaleconf", scale, scaleconf, CYAML_UNLIMITED),
    CYAML_FIELD_END};

namespace {
// Releases one list of a vornConf. Both list and count are references to the members themselves,
// so changes reach the record. The count has to be an int member, since an unsigned one would not
// bind to the reference.
template <typename Entry>
void freeList(const cyaml_schema_value_t *entry, Entry *&list, int &count) {
  // The helper takes a void **, and an Entry ** may not be passed off as one, so the pointer goes
  // through a local of the right type.
  void *array = list;
  vnYamlFreeList_(entry, &array, &count);
  // The helper saw only the local copy, so the member must be cleared here or the record would
  // keep a pointer to released memory.
  list = nullptr;
}
} // namespace

// A null conf is accepted and nothing happens. The entry schema must match the list, because it
// alone tells the helper which members of an entry own memory.
void freeQueueConf(vornConf *conf) {
  if (conf) freeList(&vnQueueEntry_, conf->queues, conf->queues_count);
}
void freeUgConf(vornConf *conf) {
  if (conf) freeList(&vnUgroupEntry_, conf->ugroups, conf->ugroups_count);
}
void freeuConf(vornConf *conf) {
  if (conf) freeList(&vnUserEntry_, conf->users, conf->users_count);
}
void freeHgConf(vornConf *conf) {
  if (conf) freeList(&vnHgroupEntry_, conf->hgroups, conf->hgroups_count);
}
void free_limitConf(vornConf *conf) {
  if (conf) freeList(&vnLimitEntry_, conf->limits, conf->limits_count);
}
// The params record is part of vornConf and not a separate allocation, so only what its fields own
// is released, by way of the bare field table. The record itself stays in place.
void freeParamsConf(vornConf *conf) {
  if (conf) vnYamlFreeFields_(vnParamsFields_, &conf->params);
}
// Works on the embedded power record in the same way as freeParamsConf does on params.
void freePowerConf(vornConf *conf) {
  if (conf) vnYamlFreeFields_(vnPowerFields_, &conf->power);
}
void freeScaleConf(vornConf *conf) {
  if (conf) vnYamlFreeFields_(vnScaleFields_, &conf->scale);
}
