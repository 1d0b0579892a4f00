// The API description against the replies: for each family of the seam, every key that a fully
// filled reply carries is a property of its documented record, with the documented JSON type,
// and every documented property is one that the reply can carry.
#include "docs/docs.h"
#include "handler/cluster/cluster.h"
#include "handler/hgroup/hgroup.h"
#include "handler/limit/limit.h"
#include "handler/queue/queue.h"
#include "handler/res/res.h"
#include "handler/ugroup/ugroup.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace zel;
using Doc = nlohmann::ordered_json;
using namespace vornclient;

// Holds the handlers' JSON against the API description in both directions. The first test fills
// the vornclient records, turns them into JSON with the handlers' own converters, and lets Checker
// walk each value beside its schema; mismatches gather in problems and are reported together at
// the end. The second test needs no reply: it compares the request records' property and required
// lists with a table written out in the test.
struct Checker {
  Doc defs;
  std::vector<std::string> problems;

  // Recurses through schema and value together. The where text grows on the way, by "<name>" at a
  // reference, ".key" at a property and "[]" at a list item, so that a problem names its exact
  // place.
  void check(const std::string &where, const Doc &schema, const Doc &value) {
    if (schema.contains("$ref")) {
      // Cuts the 14 characters of the prefix: "#/definitions/queue.QueueConf" becomes
      // "queue.QueueConf". References of another form are not handled.
      std::string name =
          schema["$ref"].get<std::string>().substr(std::string("#/definitions/").size());
      // Tested before defs[name], which would otherwise add a null entry for an unknown name.
      if (!defs.contains(name)) return problems.push_back(where + ": no definition " + name);
      return check(where + "<" + name + ">", defs[name], value);
    }
    // A schema without a type gives the empty string and ends in the last branch, as does a type
    // name not handled here.
    std::string type = schema.value("type", "");
    if (type == "object") {
      if (!value.is_object()) return problems.push_back(where + ": not an object");
      // An object schema has to list its properties, because looking up an absent key in a const
      // Doc is not allowed.
      const Doc &props = schema["properties"];
      std::set<std::string> seen;
      for (const auto &[k, v] : value.items()) {
        seen.insert(k);
        if (!props.contains(k))
          problems.push_back(where + "." + k + ": not documented");
        else
          check(where + "." + k, props[k], v);
      }
      // The reverse direction. With a and b documented and a and c answered, the loop above
      // reports c as not documented and this one reports b as never answered. A reply therefore
      // has to be fully filled to pass.
      for (const auto &[k, v] : props.items())
        if (!seen.count(k)) problems.push_back(where + "." + k + ": documented, never answered");
    } else if (type == "array") {
      // Null is accepted in place of a list, but for no other type.
      if (value.is_null()) return;
      if (!value.is_array()) return problems.push_back(where + ": not a list");
      // An empty list passes without its item schema being looked at, so the test data needs at
      // least one item per list.
      for (const auto &item : value) check(where + "[]", schema["items"], item);
    } else if (type == "string") {
      if (!value.is_string()) problems.push_back(where + ": not a string");
    } else if (type == "integer") {
      // Stricter than the number branch: 1 passes both, 0.5 passes only as a number.
      if (!value.is_number_integer()) problems.push_back(where + ": not an integer");
    } else if (type == "number") {
      if (!value.is_number()) problems.push_back(where + ": not a number");
    } else if (type == "boolean") {
      if (!value.is_boolean()) problems.push_back(where + ": not a boolean");
    } else {
      problems.push_back(where + ": no type");
    }
  }
};

// Goes through the serialized text, so the check sees the types a client would parse, and converts
// the handlers' JSON type into the ordered one used here.
Doc parsed(const json::Json &j) {
  return Doc::parse(json::Dump(j));
}

TEST(FamilyDocs, EveryReplyKeyIsDocumentedWithItsType) {
  auto text = docs::ReadDoc();
  ASSERT_TRUE(text) << text.error();
  Doc doc = Doc::parse(*text);
  Checker c{doc["definitions"], {}};

  // The initialisers are positional and follow the records' field order, so a field added or moved
  // in the library's records has to be followed here.
  ClusterInfo info{"c", "m", {"a"}, 2, 1, {{"s", "/m", 1.5, 0.5}}};
  // The converter gives only the inner record, so the outer object is built by hand; its key is
  // the test's own and not taken from the handler.
  Doc cluster = Doc::object();
  cluster["cluster"] = parsed(cluster::ClusterInfoJson(info, "zel", "9.2", "Nov 1 2026"));
  c.check("cluster", doc["definitions"]["cluster.ClusterResp"], cluster);
  c.check("clusterRes", doc["definitions"]["cluster.ClusterResListResp"],
          parsed(cluster::ClusterResJson({{"lic", "10", "2", {"h"}, "c"}})));
  c.check("res", doc["definitions"]["res.ResConfListResp"],
          parsed(res::ResConfJson({{"lic", "d", "Number", "Increase", true, true}})));

  // Each nested list gets one entry, so that the item schemas below it are reached too.
  LimitInfo l{"L",
              {{"USERS", "all", "u1"}},
              {{"RESOURCE", "lic", 1, "8:00-18:00"}},
              {{"p", "u", "q", "h", "a", 1, 2, 3, 4, {{"lic", 1, 2}}}}};
  c.check("limits", doc["definitions"]["limit.LimitListResp"], parsed(limit::LimitListJson({l})));

  Doc hg = Doc::object();
  hg["host_groups"] = Doc::array({parsed(hgroup::HostGroupJson({"g", {"h"}}))});
  hg["total"] = 1;
  c.check("hgroups", doc["definitions"]["hgroup.HostGroupListRes"], hg);

  // One entry carries the definition and both sets of counters, so that keys depending on any of
  // them can appear in a single reply.
  UGInfo g;
  g.User = "u";
  g.Group = "g";
  g.Cluster = "c";
  g.Queue = "q";
  g.Spec = UGSpec{"g", {"u"}, "a", "zel", "u:1", 1, 2, 3, 4};
  g.UserStats = UserStats{1, 2, 3, 4, 5, 6};
  g.GroupStats = UGStats{1, 2, 3, 4, 5, 6, 7, 8};
  Doc ug = Doc::object();
  ug["user_groups"] = parsed(ugroup::convertVNUGInfo2UserGroupInfoResponse({g}));
  ug["total"] = 1;
  c.check("ugroups", doc["definitions"]["ugroup.UgInfoListRes"], ug);

  QueueInfo q;
  // Only presence and type are checked, so one placeholder text serves all these fields.
  q.Name = q.Status = q.MaxJ = q.AvailSlots = q.MaxAvailSlots = q.UserJLimit = q.ProcJLimit =
      q.HostJLimit = q.Users = q.Hosts = q.Description = q.JobStarter = q.JobIdleFactor =
          q.JobIdleAction = q.Preemption = q.Exclusive = q.ResReq = q.Pre_exec = q.Post_exec =
              q.Stop_action = q.Resume_action = q.Kill_action = q.Run_window = q.Dispatch_window =
                  "x";
  q.Priority = q.MaxAvailGPUs = q.NJobs = q.NPend = q.NRun = q.NStop = q.SlotReserveTime =
      q.JobIdleDetectAfter = q.Runlimit = 1;
  // Fractions, so that a property documented as an integer would be reported if the converter
  // passes the value on unchanged.
  q.AvailGPUs = q.AvailMemGB = q.MaxAvailMemGB = 0.5;
  q.GPU_enforce = true;
  q.Interactive = "yes";
  q.Fairshare = {1, 1, {{"g/", 1, 1, 1, 1}}};
  q.Jobsizes = {1};
  Doc queues = Doc::object();
  queues["queues"] = Doc::array({parsed(queue::convertQueueInfo(q))});
  queues["total"] = 1;
  c.check("queues", doc["definitions"]["queue.QueueListResp"], queues);

  // Failures are added without stopping, so one run shows every mismatch of all families.
  for (const auto &p : c.problems) ADD_FAILURE() << p;
}

// The request records name the keys the handlers bind, and those the handlers require.
TEST(FamilyDocs, RequestRecordsListTheirRequiredKeys) {
  Doc defs = Doc::parse(*docs::ReadDoc())["definitions"];
  struct Row {
    const char *name;
    std::vector<std::string> properties, required;
  } rows[] = {
      {"hgroup.HostGroupInfo", {"group", "members"}, {"group", "members"}},
      {"ugroup.UserGroupSpec",
       {"group", "members", "admin", "user_shares", "max_slots", "user_job_limit", "max_jobs",
        "max_gpus"},
       {"group", "members"}},
      {"ugroup.UgModifyMembersReq", {"group", "members"}, {"group", "members"}},
      {"ugroup.UgModifyGroupLimitReq", {"group", "group_limit"}, {"group", "group_limit"}},
      {"ugroup.UgModifyUserLimitReq", {"group", "user_limit"}, {"group", "user_limit"}},
      {"ugroup.UgModifyAdminReq", {"group", "admin"}, {"admin", "group"}},
      {"queue.QueueConf",
       {"name",         "description",     "priority",        "maxSlots",
        "fairshare",    "hosts",           "users",           "resReq",
        "userMaxSlots", "rerunOnHostFail", "rerunOnExitCode", "slotReserveTime",
        "jobStarter",   "jobIdle",         "exclusive",       "preemption",
        "runLimit",     "preExec",         "postExec",        "stopAction",
        "resumeAction", "killAction"},
       {"name", "priority"}},
  };
  // Both comparisons depend on order, and the ordered JSON type keeps the order of the
  // description. For ugroup.UgModifyAdminReq the properties are group, admin but the required keys
  // admin, group, so reordering the description fails the test.
  for (const auto &row : rows) {
    std::vector<std::string> props;
    // An unknown record name yields an empty list here, which differs from the expected one.
    for (const auto &[k, v] : defs[row.name]["properties"].items()) props.push_back(k);
    EXPECT_EQ(props, row.properties) << row.name;
    // Throws when the record has no required list, which ends the test at that row.
    EXPECT_EQ(defs[row.name]["required"].get<std::vector<std::string>>(), row.required) << row.name;
  }
}

} // namespace
