// Parameter queries and changes: the bparams reader, the merge of a request into the records
// read, the files merged into what they held, and the endpoints over the fake binding, over the
// real parameter files with the vsadmin stand-in, and in LSF mode over the bparams stand-in.
#include "handler/params/params.h"
#include "handler/seam/familytest.h"

#include <yaml-cpp/yaml.h>

using namespace familytest;
using vornclient::VnParams;

namespace {

// Checks the parameter code from its pure functions outward. The first tests call the bparams
// reader, the JSON conversion, the request merge and the file merge directly on values; the
// fixture tests then send requests and look at the reply, the files and the order of backend
// calls. The record built here is the shared starting point: the merge tests change a copy of it,
// and the fixture installs it as what the fake scheduler reports, so figures such as 3600, 300 and
// admin@site in later expectations come from here.
VnParams scheduler() {
  VnParams p;
  p.param.Memperiod = 3600;
  p.param.Default_queue = "normal";
  p.param.Idle_action_trigger_duration = 300;
  p.param.Mailto = "admin@site";
  p.param.Max_vndata_num = 10;
  p.param.Max_jobid = 999999; // not in the REST record
  p.param.Gpu_share_spread = "yes";
  p.power.Idle_time = 60;
  p.power.Power_down_cmd = "/opt/off";
  p.power.Power_sched_interval = 7; // not in the REST record
  return p;
}

TEST(ParamReaders, BparamsLinesMapOntoTheRecords) {
  // Besides good lines the text holds an unknown key, a line without an equals sign and one with
  // an empty key; these must be passed over without disturbing the rest.
  auto p = zel::param::parseBparams("System default queue:\n"
                                    "  DEFAULT_QUEUE = normal (low priority)\n"
                                    "JOB_SCHEDULING_INTERVAL = 10 seconds\n"
                                    "MAX_JOB_ARRAY_SIZE = -5\n"
                                    "MAX_SBD_CONNS = none\n"
                                    "JOB_ATTA_DIR=/var/atta=x\n"
                                    "POWER_SUSPEND_CMD = /opt/a\n"
                                    "POWER_SUSPEND_CMD = /opt/b\n"
                                    "PREEMPTION_WAIT_TIME = 2 min 30\n"
                                    "POWER_SUSPEND_TIMEOUT = 45\n"
                                    "UNKNOWN_PARAM = 4\n"
                                    "no equals sign here\n"
                                    " = 7\n");
  // The remark after the first word is dropped: "normal (low priority)" gives "normal".
  EXPECT_EQ(p.param.Default_queue, "normal");
  // The unit is dropped as well: "10 seconds" gives 10.
  EXPECT_EQ(p.param.Sched_interval, 10);
  // A sign is no part of the number.
  EXPECT_EQ(p.param.Max_array_size, 5);
  // The word none holds no number, so the field is 0 and the JSON below has no maxVndataNum.
  EXPECT_EQ(p.param.Max_vndata_num, 0);
  // Only the first equals sign separates key and value, so the "=x" at the end belongs to the
  // path. Spaces around the sign are optional.
  EXPECT_EQ(p.param.Cgroup, "/var/atta=x");
  // When a key occurs twice the later line wins, here /opt/b over /opt/a.
  EXPECT_EQ(p.power.Power_down_cmd, "/opt/b");
  // Reading stops after the first number: "2 min 30" gives 2, neither 30 nor 230.
  EXPECT_EQ(p.scale.Scale_pend_time, 2);
  EXPECT_EQ(p.power.Idle_time, 45);
  // With idleAsText false the idle duration of 0 is left out like any other empty value.
  auto rest = zel::param::convertVornParams(p, false);
  // The dump is compared as text, so the spelling of the keys and the order of the members are
  // pinned too. That order is the record's, not that of the bparams lines.
  EXPECT_EQ(rest.dump(), R"({"paramConf":{"defaultQueue":"normal","cGroup":"/var/atta=x",)"
                         R"("schedInteral":10,"maxArraySize":5},"powerConf":{"idleTime":45,)"
                         R"("powerDownCmd":"/opt/b"},"scaleConf":{"scalePendTime":2}})");
}

TEST(ParamReaders, ConvertNarrowsIntegersAndShowsTheIdleDurationAsText) {
  VnParams p;
  // 4294967301 is stored; keeping the low 32 bits leaves 5.
  p.param.Memperiod = (int64_t{1} << 32) + 5; // 5 in 32 bits
  p.param.Sched_interval = int64_t{1} << 32;  // 0 in 32 bits: left out
  auto rest = zel::param::convertVornParams(p);
  // The idle duration is the exception to leaving out zeros: by default it is shown as "0".
  // Sections without values stay as empty objects.
  EXPECT_EQ(rest.dump(), R"({"paramConf":{"memPeriod":5,"idleActionTriggerDuration":"0"},)"
                         R"("powerConf":{},"scaleConf":{}})");
}

TEST(ParamMerge, OnlyWhatTheRequestSetsChanges) {
  struct Row {
    std::string body;
    int64_t memPeriod, idle;
    std::string mailTo;
    int64_t vndata;
  } rows[] = {
      // The idle duration stays when the request does not give it.
      {R"({"paramConf":{"mailTo":"ops@site"}})", 3600, 300, "ops@site", 10},
      {R"({"paramConf":{"memPeriod":0,"maxVndataNum":-1}})", 3600, 300, "admin@site", 10},
      {R"({"paramConf":{"memPeriod":-4,"maxVndataNum":12}})", 3600, 300, "admin@site", 12},
      {R"({"paramConf":{"idleActionTriggerDuration":"120"}})", 3600, 120, "admin@site", 10},
      {R"({"paramConf":{"idleActionTriggerDuration":"0"}})", 3600, 0, "admin@site", 10},
      {R"({"paramConf":{"idleActionTriggerDuration":""}})", 3600, 300, "admin@site", 10},
      {R"({"paramConf":{"idleActionTriggerDuration":90,"mailTo":""}})", 3600, 90, "admin@site", 10},
      {R"({"paramConf":null,"powerConf":{}})", 3600, 300, "admin@site", 10},
  };
  // Each row merges into a fresh record, so no row sees the changes of the one before. A column
  // holding 3600, 300, admin@site or 10 means that the field was left alone.
  for (const auto &row : rows) {
    auto change = zel::param::bindChange(row.body);
    ASSERT_TRUE(change) << row.body << ": " << change.error();
    VnParams p = scheduler();
    zel::param::mergeChange(*change, p);
    EXPECT_EQ(p.param.Memperiod, row.memPeriod) << row.body;
    // Zero counts for this field when the request gives it, so "0" turns 300 into 0, whereas a
    // memPeriod of 0 changes nothing. An empty text counts as not given.
    EXPECT_EQ(p.param.Idle_action_trigger_duration, row.idle) << row.body;
    EXPECT_EQ(p.param.Mailto, row.mailTo) << row.body;
    EXPECT_EQ(p.param.Max_vndata_num, row.vndata) << row.body;
    // This field is outside the REST record, so a merge must never reset it.
    EXPECT_EQ(p.param.Max_jobid, 999999) << row.body;
  }
  // All of these fail while binding, before a record is touched: texts that are no whole number, a
  // boolean, a text for an integer field, a list for a section, a list as the body and cut-off
  // JSON.
  for (const char *bad :
       {R"({"paramConf":{"idleActionTriggerDuration":"2 min"}})",
        R"({"paramConf":{"idleActionTriggerDuration":"abc"}})",
        R"({"paramConf":{"idleActionTriggerDuration":true}})",
        R"({"paramConf":{"memPeriod":"ten"}})", R"({"powerConf":[1]})", "[]", "{"})
    EXPECT_FALSE(zel::param::bindChange(bad)) << bad;
}

TEST(ParamMerge, FilesKeepTheKeysTheRecordDoesNotCarry) {
  VnParams p = scheduler();
  // Written without quotes, 123 would look like a number and no like a boolean to a YAML reader.
  // The tag checks below make sure that both are quoted.
  p.param.Rootcanrun = "123";
  p.param.Cgroup = "no";
  // A value cannot add keys to the document.
  p.param.Mailto = "x\nload_interval: 1\nmailserver: evil";
  auto doc = zel::param::mergedParams("# site file\nusage_output_period: 30\nparamconf: {a: '1'}\n"
                                      "general:\n  load_interval: \"15\"\n  memperiod: 10\n"
                                      "  mailto: old\n",
                                      p.param, false);
  ASSERT_TRUE(doc) << doc.error();
  YAML::Node back = YAML::Load(*doc);
  EXPECT_EQ(back["usage_output_period"].as<int>(), 30);
  // yaml-cpp gives a quoted scalar the tag "!" and a plain one "?". The check is therefore about
  // the quotes of '1' surviving the rewrite, which comparing the value alone would not show.
  EXPECT_EQ(back["paramconf"]["a"].Tag(), "!");
  EXPECT_EQ(back["general"]["load_interval"].Tag(), "!") << *doc;
  EXPECT_EQ(back["general"]["memperiod"].as<int>(), 3600);
  // The line breaks come back inside the one scalar, and the next check confirms that no
  // mailserver key arose from them.
  EXPECT_EQ(back["general"]["mailto"].as<std::string>(), "x\nload_interval: 1\nmailserver: evil");
  EXPECT_FALSE(back["general"]["mailserver"].IsDefined());
  EXPECT_EQ(back["general"]["rootcanrun"].Tag(), "!") << *doc;
  EXPECT_EQ(back["general"]["cgroup"].Tag(), "!") << *doc;
  // Fields outside the REST record stay as the file has them.
  EXPECT_FALSE(back["general"]["max_jobid"].IsDefined());
  // The flag passed above is false and 300 is still written: a duration other than 0 does not
  // depend on it.
  EXPECT_EQ(back["general"]["idle_action_trigger_duration"].as<int>(), 300);
  // A fresh file has the record's keys in the fields' order; an empty record an empty map.
  auto fresh = zel::param::mergedPower("", p.power);
  ASSERT_TRUE(fresh);
  // The record's Power_sched_interval of 7 is missing from the file because the REST record does
  // not carry it.
  EXPECT_EQ(*fresh, "power:\n  idle_time: 60\n  power_down_cmd: /opt/off\n");
  auto empty = zel::param::mergedScale("", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "scale: {}\n");
  // An idle duration of 0 asked for is written, so that it replaces the old one.
  VnParams zero;
  auto idle =
      zel::param::mergedParams("general:\n  idle_action_trigger_duration: 5\n", zero.param, true);
  ASSERT_TRUE(idle);
  // The other fields of the zero record are empty and add no keys, so the idle duration stands
  // alone.
  EXPECT_EQ(*idle, "general:\n  idle_action_trigger_duration: 0\n");
  // A list at the top, a section that is a plain number and text that does not parse each give an
  // error, so that content which cannot be merged is not replaced.
  EXPECT_FALSE(zel::param::mergedParams("- a list\n", p.param, false));
  EXPECT_FALSE(zel::param::mergedParams("general: 5\n", p.param, false));
  EXPECT_FALSE(zel::param::mergedParams("general: [unclosed\n", p.param, false));
}

struct Params : FamilyFixture {
  void SetUp() override {
    FamilyFixture::SetUp();
    // The fixture's requests run as bob, as the call log further down shows. A test that needs a
    // refusal puts another name here.
    fake->cluster.Admins = {"bob"};
    fake->params = scheduler();
  }
};

TEST_F(Params, OwnModeShowsTheSchedulersParameters) {
  ownMode();
  startWith();
  auto r = get("/params");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data().dump(),
            R"({"param":{"paramConf":{"memPeriod":3600,"defaultQueue":"normal",)"
            R"("idleActionTriggerDuration":"300","gpuShareSpread":"yes","mailTo":"admin@site",)"
            R"("maxVndataNum":10},"powerConf":{"idleTime":60,"powerDownCmd":"/opt/off"},)"
            R"("scaleConf":{}}})");
  // Failures are keyed by the name of the call, and the text given comes back as the reply's
  // message with status 500.
  fake->failures["GetVnParamConf"] = "Cannot connect to the master";
  auto failed = get("/params");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.msg(), "Cannot connect to the master");
}

TEST_F(Params, ChangeWritesTheThreeFilesAndAnswersTheParametersReadAfter) {
  ownMode();
  startWith();
  fake->yamlFiles["params.yaml"] = "general:\n  load_interval: 15\n  mailto: old\n";
  auto r = post("/param/modify",
                R"({"paramConf":{"mailTo":"ops@site"},"scaleConf":{"scaleQueues":"q1"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The answer is what the scheduler reports afterwards, not the request.
  EXPECT_EQ(r.data()["param"]["paramConf"]["mailTo"], "admin@site");
  // Keys already in the file keep their place and new ones follow in record order. The request
  // named only mailTo; the other values are those the scheduler reported, because the request is
  // merged into them before the files are written.
  EXPECT_EQ(fake->yamlFiles["params.yaml"],
            "general:\n  load_interval: 15\n  mailto: ops@site\n  memperiod: 3600\n"
            "  default_queue: normal\n  idle_action_trigger_duration: 300\n"
            "  gpu_share_spread: \"yes\"\n  max_vndata_num: 10\n");
  EXPECT_EQ(fake->yamlFiles["scale.yaml"], "scale:\n  scale_queues: q1\n");
  // The order matters: the administrator test, the current values, then each file read just before
  // it is written, and a last query for the answer.
  EXPECT_EQ(fake->CallLog(),
            (std::vector<std::string>{"1 VNIsAdmin bob", "2 GetVnParamConf",
                                      "0 ReadVnYamlConf params.yaml", "0 SetVnYamlConf params.yaml",
                                      "0 ReadVnYamlConf power.yaml", "0 SetVnYamlConf power.yaml",
                                      "0 ReadVnYamlConf scale.yaml", "0 SetVnYamlConf scale.yaml",
                                      "3 GetVnParamConf"}));
}

TEST_F(Params, ChangesRefusedWithTheirStatus) {
  ownMode();
  startWith();
  fake->cluster.Admins = {"carol"};
  // The administrator test comes before the body is read.
  auto refused = post("/param/modify", "{not json");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.msg(), "permission denied");
  fake->cluster.Admins = {"bob"};
  auto bad = post("/param/modify", R"({"paramConf":{"idleActionTriggerDuration":"soon"}})");
  EXPECT_EQ(bad.status, 400);
  // The message names the field and quotes the value as it was sent.
  EXPECT_EQ(bad.msg(), "field \"idleActionTriggerDuration\" is no decimal integer: \"soon\"");
  EXPECT_EQ(post("/param/modify", R"({"paramConf":{"memPeriod":"x"}})").status, 400);
  // None of the refused requests may have reached a file.
  EXPECT_TRUE(fake->yamlFiles.empty());
  fake->yamlFiles["power.yaml"] = "power: [1, 2]\n";
  // An empty object is a valid change. It sets nothing, yet the files are still processed with the
  // scheduler's values, which is how the damaged section is met.
  auto damaged = post("/param/modify", "{}");
  EXPECT_EQ(damaged.status, 500);
  EXPECT_EQ(damaged.msg(), "power.yaml: the section power holds no mapping");
  // params.yaml was written and taken up before: the writes are no transaction.
  EXPECT_EQ(fake->yamlFiles.count("params.yaml"), 1u);
  EXPECT_EQ(fake->yamlFiles.count("scale.yaml"), 0u);
  fake->yamlFiles.clear();
  fake->failures["SetVnYamlConf"] = "vsadmin: the file has errors";
  auto failed = post("/param/modify", "{}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.msg(), "vsadmin: the file has errors");
  // When the administrator test itself fails the answer is 500, not 403, since nothing is known
  // about the user's rights.
  fake->failures = {{"VNIsAdmin", "Cannot connect to the master"}};
  EXPECT_EQ(post("/param/modify", "{}").status, 500);
}

TEST_F(Params, RealFilesKeepTheirOtherKeysHistoryAndVsadmin) {
  ownMode();
  vorntest::installStub(ownTop + "/bin", "vsadmin");
  vorntest::ScopedEnv vslog("VSADMIN_LOG", top.path() + "/vsadmin.log");
  top.write("own/etc/params.yaml", "usage_output_period: 30\ngeneral:\n  load_interval: 15\n"
                                   "  paramconf: keep\n  mailto: old\n");
  top.write("own/etc/power.yaml", "power:\n  power_sched_interval: 9\n");
  fake->realFiles = true;
  startWith();
  auto r = post("/param/modify", R"({"paramConf":{"mailTo":"ops@site"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  YAML::Node params = YAML::LoadFile(ownTop + "/etc/params.yaml");
  EXPECT_EQ(params["usage_output_period"].as<int>(), 30);
  EXPECT_EQ(params["general"]["load_interval"].as<int>(), 15);
  EXPECT_EQ(params["general"]["paramconf"].as<std::string>(), "keep");
  EXPECT_EQ(params["general"]["mailto"].as<std::string>(), "ops@site");
  EXPECT_EQ(params["general"]["memperiod"].as<int>(), 3600);
  YAML::Node power = YAML::LoadFile(ownTop + "/etc/power.yaml");
  // The file's 9 stays although the scheduler's record says 7, since this key is outside the REST
  // record.
  EXPECT_EQ(power["power"]["power_sched_interval"].as<int>(), 9);
  EXPECT_EQ(power["power"]["idle_time"].as<int>(), 60);
  // There was no scale.yaml and there are no scale values, so the file is created with an empty
  // section.
  EXPECT_EQ(vorntest::readFile(ownTop + "/etc/scale.yaml"), "scale: {}\n");
  // The two files that were there are kept in the history directory.
  int kept = 0;
  // The names are compared by prefix only, so whatever follows the file name in a history entry
  // does not matter.
  for (const auto &e : std::filesystem::directory_iterator(ownTop + "/etc/history")) {
    std::string name = e.path().filename().string();
    kept += name.rfind("params.yaml", 0) == 0 || name.rfind("power.yaml", 0) == 0;
  }
  // Two and not three: scale.yaml had no earlier version to keep.
  EXPECT_EQ(kept, 2);
  // One vsadmin command for each file, in the order of the writes.
  EXPECT_EQ(vorntest::readFile(top.path() + "/vsadmin.log"),
            "args: updatepar\ny\ny\ny\nargs: updatepower\ny\ny\ny\nargs: updatescale\ny\ny\ny\n");
}

TEST_F(Params, LsfModeReadsBparams) {
  lsfMode();
  startWith();
  auto r = get("/params");
  ASSERT_EQ(r.status, 200) << r.body;
  // No idleActionTriggerDuration appears here, unlike in own mode, where even 0 is shown.
  EXPECT_EQ(r.data().dump(),
            R"({"param":{"paramConf":{"defaultQueue":"normal","schedInteral":5,)"
            R"("maxArraySize":1000},"powerConf":{"powerDownCmd":"/opt/power/off"},)"
            R"("scaleConf":{}}})");
  EXPECT_EQ(lsfCalls(), "bparams -l\n");
  lsfOutput("bparams", "bparams: cannot reach the master\n", 255);
  auto failed = get("/params");
  EXPECT_EQ(failed.status, 500);
  // The caller gets only the exit status; what the command printed goes to the log, checked next.
  EXPECT_EQ(failed.msg(), "exit status 255");
  EXPECT_NE(log->Text().find("exec cmd=bparams -l output=bparams: cannot reach the master"),
            std::string::npos);
}

} // namespace
