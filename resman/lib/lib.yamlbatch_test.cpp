// The batch sections of the YAML configuration store: every key lands in its field, the
// required keys and text bounds of the entries, and unknown keys in the sub-files.
#include "lib.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <string>

using vorntest::CaptureFd;
using vorntest::FakeClock;
using vorntest::TempDir;

namespace {

// Checks the batch schemas by loading YAML and reading the resulting structs through tables that
// pair a key with a pointer to member. The three tests of key wiring load one shared fixture
// through loadAllKeys, then compare the fields with values that differ from key to key. The other
// two write small files to a temporary directory and check which are refused and what is logged. A
// key added to a schema needs a value in the fixture and a row or an assertion here, or its wiring
// goes unchecked.
template <typename Record> struct TextKey {
  const char *key;
  char *Record::*field;
};
// The integer counterpart of TextKey. Integers cannot carry their key's name, so the test that
// uses these rows relies on their order instead.
template <typename Record> struct IntKey {
  const char *key;
  int Record::*field;
};

// Each text of the fixture holds "v_" and its own key, so a key wired to the wrong field
// shows up as a mismatch.
template <typename Record, size_t N>
void expectTexts(const Record &r, const TextKey<Record> (&keys)[N]) {
  // For the key maxslots the expected text is "v_maxslots", whichever member the row names. A
  // field left null fails the comparison without a crash, and the key is printed to show which row
  // is wrong.
  for (const auto &k : keys) EXPECT_STREQ(r.*k.field, (std::string("v_") + k.key).c_str()) << k.key;
}

// Loads the shared fixture and hands the result to the caller, which must check it for null. The
// path is relative, so the tests have to run from the directory that holds testdata.
vornConf *loadAllKeys() {
  // Being static, the clock is created once and keeps its time between calls, so each load happens
  // at a later time than the one before: 1700001000 for the first, then 1700002000.
  static FakeClock clock(1700000000);
  clock.advance(1000);
  CaptureFd capture;
  vornConf *c = vn_conf("testdata/yaml_batch_all_keys", 0, nullptr);
  std::string log = capture.take();
  // An empty log is part of the check. A key the schema does not know is reported as ignored
  // rather than refused, so a misspelt key in a table would show up here as well as in its field.
  EXPECT_EQ(log, "");
  return c;
}

// The queue table is the longest, and most of its members are texts, so two swapped rows would
// still compile. This test is what catches such a swap.
TEST(YamlBatch, EveryQueueKeyLandsInItsField) {
  // The row for rerunonhostfail is absent because its text could not follow the pattern:
  // "v_rerunonhostfail" has 17 characters and the schema allows 5. It is compared by hand below,
  // like the integers and the lists.
  const TextKey<queue> keys[] = {
      {"name", &queue::name},
      {"description", &queue::description},
      {"maxslots", &queue::mxj},
      {"fairshare", &queue::fairshare},
      {"resspec", &queue::resreq},
      {"hosts", &queue::hosts},
      {"users", &queue::users},
      {"usermaxslots", &queue::ujob_limit},
      {"hostmaxslots", &queue::hjob_limit},
      {"rerunonexitcode", &queue::rerunonexitcode},
      {"slotreservetime", &queue::slotreservetime},
      {"job_starter", &queue::job_starter},
      {"job_idle", &queue::job_idle},
      {"exclusive", &queue::exclusive},
      {"preemption", &queue::preemption},
      {"runlimit", &queue::runlimit},
      {"pre_exec", &queue::pre_exec},
      {"post_exec", &queue::post_exec},
      {"stop_action", &queue::stop_action},
      {"resume_action", &queue::resume_action},
      {"kill_action", &queue::kill_action},
      {"run_window", &queue::run_window},
      {"dispatch_window", &queue::dispatch_window},
      {"interactive", &queue::interactive},
      {"gpu_enforce", &queue::gpu_enforce},
      {"processlimit", &queue::processlimit},
      {"memlimit", &queue::memlimit},
      {"filelimit", &queue::filelimit},
      {"corelimit", &queue::corelimit},
      {"swaplimit", &queue::swaplimit},
      {"job_accept_interval", &queue::job_accept_interval},
      {"administrators", &queue::admins},
      {"pre_post_exec_user", &queue::pre_post_exec_user},
      {"stop_cond", &queue::stop_cond},
      {"resume_cond", &queue::resume_cond},
      {"terminate_when", &queue::terminate_when},
      {"ownership_hosts", &queue::ownership_hosts},
      {"dedicated", &queue::dedicated},
      {"cgroup", &queue::cgroup},
      {"vgpu", &queue::vgpu},
      {"ptime_limit", &queue::ptime_limit},
      {"memlimit_action", &queue::memlimit_action},
  };
  vornConf *c = loadAllKeys();
  ASSERT_NE(c, nullptr);
  // The count is asserted before the first element is touched, so a failed load of the list ends
  // the test instead of reading past it.
  ASSERT_EQ(c->queues_count, 1);
  const queue &q = c->queues[0];
  expectTexts(q, keys);
  EXPECT_STREQ(q.rerunonhostfail, "yes");
  EXPECT_EQ(q.priority, 31);
  EXPECT_EQ(q.nice, 5);
  // A list fills two members, the array and its count. Reading the second element also shows that
  // the entries are stored in file order.
  ASSERT_EQ(q.jobsizes_count, 2);
  EXPECT_STREQ(q.jobsizes[1], "/2");
  // The key is thresholds but the member is ts, so its count is ts_count.
  ASSERT_EQ(q.ts_count, 1);
  EXPECT_STREQ(q.ts[0], "r1m 1/2");
}

// One load serves five lists. Each has a single entry in the fixture, and each count is asserted
// before entry 0 is read.
TEST(YamlBatch, EveryGroupUserLimitAndProfileKeyLandsInItsField) {
  const TextKey<ugroup> ugKeys[] = {
      {"name", &ugroup::name},
      {"administrator", &ugroup::admin},
      {"members", &ugroup::members},
      {"fairshare", &ugroup::fairshare},
      {"maxslots", &ugroup::mxj},
      {"usermaxslots", &ugroup::ujob_limit},
      {"usermaxpend", &ugroup::upend_limit},
      {"maxjobs", &ugroup::max_jobs},
      {"maxgpus", &ugroup::max_gpus},
  };
  // The key maxslots is expected in ujob_limit for a user, but in mxj for a user group, as the
  // table above has it.
  const TextKey<user> uKeys[] = {
      {"name", &user::name}, {"maxslots", &user::ujob_limit}, {"maxpend", &user::upend_limit}};
  const TextKey<hgroup> hgKeys[] = {{"name", &hgroup::name}, {"members", &hgroup::members}};
  const TextKey<limit> limitKeys[] = {
      {"name", &limit::name},
      {"queues", &limit::queues},
      {"per_queue", &limit::per_queue},
      {"hosts", &limit::hosts},
      {"per_host", &limit::per_host},
      {"projects", &limit::projects},
      {"per_project", &limit::per_project},
      {"apps", &limit::apps},
      {"per_app", &limit::per_app},
      {"users", &limit::users},
      {"per_user", &limit::per_user},
      {"slots", &limit::slots},
      {"jobs", &limit::jobs},
      {"resources", &limit::resources},
      {"admin", &limit::admin},
  };
  vornConf *c = loadAllKeys();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->ugroups_count, 1);
  expectTexts(c->ugroups[0], ugKeys);
  ASSERT_EQ(c->users_count, 1);
  expectTexts(c->users[0], uKeys);
  ASSERT_EQ(c->hgroups_count, 1);
  expectTexts(c->hgroups[0], hgKeys);
  ASSERT_EQ(c->limits_count, 1);
  expectTexts(c->limits[0], limitKeys);
  // An application profile has one text and two integers, so it is compared directly without a key
  // table.
  ASSERT_EQ(c->app_profiles_count, 1);
  EXPECT_STREQ(c->app_profiles[0].name, "v_name");
  EXPECT_EQ(c->app_profiles[0].job_rate, 3);
  EXPECT_EQ(c->app_profiles[0].ptime_limit, 4);
}

// These three sections are single records inside vornConf, so there are no counts to assert and
// the fields can be read as soon as the load is known to have succeeded.
TEST(YamlBatch, EveryGeneralPowerAndScaleKeyLandsInItsField) {
  const TextKey<params> textKeys[] = {
      {"default_queue", &params::default_queue},
      {"cgroup", &params::cgroup},
      {"rootcanrun", &params::rootcanrun},
      {"idle_action_trigger_duration", &params::idle_action_trigger_duration},
      {"elastic_job", &params::elastic_job},
      {"gpu_share_spread", &params::gpu_share_spread},
      {"windows_mapping_account", &params::windows_mapping_account},
      {"job_fail_close_host", &params::job_fail_close_host},
      {"preemptable_resources", &params::preemptable_resources},
      {"preemption_suspend", &params::preemption_suspend},
      {"mailprog", &params::mailprog},
      {"mailserver", &params::mailserver},
      {"mailto", &params::mailto},
      {"mailonmaster", &params::mailonmaster},
      {"user_view_alljobs", &params::user_view_alljobs},
      {"dedicated_queue_include_unavail", &params::dedicated_queue_include_unavail},
      {"max_jobid", &params::max_jobid},
      {"estream_dir", &params::estream_dir},
      {"job_spool_dir", &params::job_spool_dir},
  };
  // The order of the rows matters, because the expected values count up from 100 along this array:
  // memperiod is 100, sched_interval is 103 and max_jobclean is 116. A new row belongs at the end
  // with the next number in the fixture, or the values after it shift.
  const IntKey<params> intKeys[] = {
      {"memperiod", &params::clean_period},
      {"usage_output_period", &params::usage_period},
      {"load_interval", &params::load_interval},
      {"sched_interval", &params::sched_interval},
      {"jm_interval", &params::jm_interval},
      {"max_array_size", &params::max_array_size},
      {"job_accept_interval", &params::job_accept_interval},
      {"job_terminate_interval", &params::job_terminate_interval},
      {"mailsize_limit", &params::mailsize_limit},
      {"max_vnacct_num", &params::max_vnacct_num},
      {"max_vndata_num", &params::max_vndata_num},
      {"max_stream_records", &params::max_stream_records},
      {"max_vndata_job_num", &params::max_vndata_job_num},
      {"egroup_update_interval", &params::egroup_update_interval},
      {"estream_interval", &params::estream_interval},
      {"max_periodic_task_interval", &params::max_periodic_task_interval},
      {"max_jobclean", &params::max_jobclean},
  };
  // The command keys say power_down, power_up and power_restart while the members say suspend,
  // resume and restart, so a mix-up between them is easy to make and is caught here.
  const TextKey<power> powerKeys[] = {
      {"cycle_time", &power::cycle_time},
      {"suspend_rate", &power::suspend_rate},
      {"resume_rate", &power::resume_rate},
      {"pend_time", &power::pend_time},
      {"exclude_hosts", &power::exc_hosts},
      {"power_down_cmd", &power::suspend_cmd},
      {"power_up_cmd", &power::resume_cmd},
      {"power_restart_cmd", &power::restart_cmd},
      {"power_up_filter", &power::power_up_filter},
      {"power_down_filter", &power::power_down_filter},
      {"powerconf", &power::powerconf},
  };
  const TextKey<scale> scaleKeys[] = {
      {"scale_queues", &scale::scale_queues},
      {"scale_up_action", &scale::scale_up_action},
      {"scale_down_action", &scale::scale_down_action},
      {"scaleconf", &scale::scaleconf},
  };
  vornConf *c = loadAllKeys();
  ASSERT_NE(c, nullptr);
  expectTexts(c->params, textKeys);
  // The fixture sets default_queue, and a configuration may hold only one of default_queue and
  // paramconf, so paramconf has to stay null.
  EXPECT_EQ(c->params.paramconf, nullptr);
  int n = 100;
  // The increment is inside the assertion and runs once per row, pass or fail, so one wrong field
  // does not shift the numbers expected of the rest.
  for (const auto &k : intKeys) EXPECT_EQ(c->params.*k.field, n++) << k.key;
  expectTexts(c->power, powerKeys);
  // The fixture also sets powerconf, which may not stand beside a positive idle_time, so the
  // integer compared for this section is power_sched_interval.
  EXPECT_EQ(c->power.power_sched_interval, 7);
  expectTexts(c->scale, scaleKeys);
  // Distinct numbers from 11 to 15 make a swap between two scale integers visible.
  EXPECT_EQ(c->scale.scale_idle_time, 11);
  EXPECT_EQ(c->scale.scale_max_slots, 12);
  EXPECT_EQ(c->scale.scale_up_buffer, 13);
  EXPECT_EQ(c->scale.scale_down_buffer, 14);
  EXPECT_EQ(c->scale.scale_sched_interval, 15);
}

// Sub-file documents checked on their own readers.
TEST(YamlBatch, EntryRulesDecideWhetherASubFileLoads) {
  // One document and its expected outcome. The log text is a part to be found in the output, and
  // null means that the output is not checked, not that it must be empty.
  struct Case {
    const char *file;
    const char *text;
    bool loads;
    const char *log;
  };
  // The pairs mark where a rule begins. For rerunonhostfail, "always" has 6 characters and exceeds
  // the bound of 5, while "y" passes because only the length is checked. Integers are read with C
  // prefixes, so 0x10 is valid, but 08 is refused since a leading zero means octal and 8 is no
  // octal digit. An unknown key such as apps is only logged, yet "limit" in place of "limits"
  // fails because the required key is then missing.
  const Case cases[] = {
      {"queue.yaml", "queues:\n  - name: q\n", false, "Missing required mapping field: priority"},
      {"queue.yaml", "queues:\n  - {name: q, priority: 1, rerunonhostfail: always}\n", false,
       "STRING length > 5: always"},
      {"queue.yaml", "queues:\n  - {name: q, priority: 1, rerunonhostfail: y}\n", true, nullptr},
      {"queue.yaml", "queues:\n  - {name: q, priority: 0x10, nice: -5}\n", true, nullptr},
      {"ug.yaml", "usergroups:\n  - name: g\n", false, "Missing required mapping field: members"},
      {"ug.yaml", "usergroups:\n  - {name: g, members: a}\napps:\n  - {name: x}\n", true,
       "YAML: Load: Ignoring key: apps"},
      {"hg.yaml", "hostgroups:\n  - name: g\n", false, "Missing required mapping field: members"},
      {"u.yaml", "users:\n  - maxslots: \"3\"\n", false, "Missing required mapping field: name"},
      {"limit.yaml", "limits: []\n", true, nullptr},
      {"limit.yaml", "limit: []\n", false, "Missing required mapping field: limits"},
      {"params.yaml", "general:\n  sched_interval: 08\n", false, "Invalid INT value: '08'"},
      {"scale.yaml", "scale: {}\n", true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text);
    // A new directory for each case keeps a file written by an earlier case from being seen by a
    // later one.
    TempDir dir;
    dir.write(c.file, c.text);
    CaptureFd capture;
    const char *d = dir.path().c_str();
    std::string name = c.file;
    void *doc = nullptr;
    const cyaml_schema_value_t *schema = nullptr;
    // The comma joins two assignments under one condition, so the document and the schema that
    // frees it are set together. A case with a file name not listed here would leave doc null and
    // look like a refused file.
    if (name == "queue.yaml") doc = queueReadConf(d), schema = &qConfSchema_;
    if (name == "ug.yaml") doc = ugrpReadConf(d), schema = &ugConfSchema_;
    if (name == "hg.yaml") doc = hgrpReadConf(d), schema = &hgConfSchema_;
    if (name == "u.yaml") doc = uReadConf(d), schema = &uConfSchema_;
    if (name == "limit.yaml") doc = limitReadConf(d), schema = &limitConfSchema_;
    if (name == "params.yaml") doc = paramsReadConf(d), schema = &paramsConfSchema_;
    if (name == "scale.yaml") doc = scaleReadConf(d), schema = &scaleConfSchema_;
    std::string log = capture.take();
    // The captured log is printed on failure, since it holds the reason a reader gave for refusing
    // the file.
    EXPECT_EQ(doc != nullptr, c.loads) << log;
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // The document must be released with the schema of its own reader. The call is also made after
    // a refused load, with doc null.
    vnYamlFree_(schema, doc);
  }
}

// A bad sub-file fails the whole load: the result is null, not a configuration with an empty queue
// list.
TEST(YamlBatch, QueueFileThatFailsLeavesNoQueues) {
  TempDir dir;
  // The main file is complete in itself, with default_queue given in general, so that the fault
  // can lie only in the queue file it refers to.
  dir.write("vn.yaml", "cluster: {hosts: [], administrators: []}\nqueueconf: queue.yaml\n"
                       "general: {default_queue: q}\n");
  // The entry has a name but lacks the required priority.
  dir.write("queue.yaml", "queues:\n  - name: nopriority\n");
  CaptureFd capture;
  EXPECT_EQ(vn_conf(dir.path().c_str(), 0, nullptr), nullptr);
  // The message has to name the sub-file, so that an administrator is not sent to look for the
  // mistake in vn.yaml.
  EXPECT_NE(capture.take().find("vn_conf: invalid configuration: queue.yaml"), std::string::npos);
}

} // namespace
