// The API description of the command, user, parameter and file endpoints: every key a fully
// filled reply carries is a documented property of its record with the documented type, every
// documented property can be answered, and the request records list the keys the handlers bind.
#include "docs/docs.h"
#include "handler/params/params.h"
#include "handler/users/users.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace zel;
using Doc = nlohmann::ordered_json;

// Walks a value along its schema and collects the differences in problems instead of stopping at
// the first, so one run shows them all.
struct Checker {
  Doc defs;
  std::vector<std::string> problems;

  void check(const std::string &where, const Doc &schema, const Doc &value) {
    if (schema.contains("$ref")) {
      // Cuts the fixed prefix, so "#/definitions/user.UserRes" becomes "user.UserRes", the key in
      // defs.
      std::string name =
          schema["$ref"].get<std::string>().substr(std::string("#/definitions/").size());
      if (!defs.contains(name)) return problems.push_back(where + ": no definition " + name);
      // The name joins the path in angle brackets, so a message shows which record the faulty key
      // belongs to. Only properties present in the value are followed, so a record that refers to
      // itself through a property ends where the value does.
      return check(where + "<" + name + ">", defs[name], value);
    }
    // A schema without a type yields an empty string here and ends in the last branch as a
    // problem.
    std::string type = schema.value("type", "");
    if (type == "object") {
      if (!value.is_object()) return problems.push_back(where + ": not an object");
      const Doc &props = schema["properties"];
      std::set<std::string> seen;
      // The keys are compared in both directions: this loop finds answered keys that lack a
      // description, and the next one finds described keys that the value lacks.
      for (const auto &[k, v] : value.items()) {
        seen.insert(k);
        if (!props.contains(k))
          problems.push_back(where + "." + k + ": not documented");
        else
          check(where + "." + k, props[k], v);
      }
      for (const auto &[k, v] : props.items())
        if (!seen.count(k)) problems.push_back(where + "." + k + ": documented, never answered");
    } else if (type == "array") {
      if (!value.is_array()) return problems.push_back(where + ": not a list");
      // An empty list leaves the item schema unchecked, so the values passed in need at least one
      // entry in each list.
      for (const auto &item : value) check(where + "[]", schema["items"], item);
    } else if (type == "string") {
      if (!value.is_string()) problems.push_back(where + ": not a string");
    } else if (type == "integer") {
      if (!value.is_number_integer()) problems.push_back(where + ": not an integer");
    } else {
      // Types without a branch above, such as boolean or number, are reported too, so a
      // description that starts to use one needs a new branch here.
      problems.push_back(where + ": type " + type);
    }
  }
};

// Goes through the serialized text, so that the checker sees the types a client would receive.
Doc parsed(const json::Json &j) {
  return Doc::parse(json::Dump(j));
}

TEST(RestDocs, EveryReplyKeyIsDocumentedWithItsType) {
  auto text = docs::ReadDoc();
  ASSERT_TRUE(text) << text.error();
  Doc doc = Doc::parse(*text);
  Checker c{doc["definitions"], {}};

  vornclient::VnParams p;
  // Every field the REST record shows, set.
  auto &g = p.param;
  // The checker reports every documented property that the value lacks. Values other than zero and
  // empty keep a field distinct from an unset one.
  g.Memperiod = g.Idle_action_trigger_duration = g.Sched_interval = g.Jm_interval =
      g.Max_array_size = g.Job_accept_interval = g.Job_terminate_interval = g.Mailsize_limit =
          g.Max_vndata_num = g.Max_vnacct_num = g.Max_stream_records = g.Max_vndata_job_num =
              g.Egroup_update_interval = 1;
  g.Default_queue = g.Cgroup = g.Rootcanrun = g.Elastic_job = g.Gpu_share_spread =
      g.Windows_mapping_account = g.Job_fail_close_host = g.Preemptable_resources =
          g.Preemption_suspend = g.Mailprog = g.Mailserver = g.Mailto = g.Mailonmaster = "x";
  auto &w = p.power;
  // Idle_time is the one power field set as a number; the others are text and take their value
  // from the chain below.
  w.Idle_time = 1;
  w.Cycle_time = w.Pend_time = w.Suspend_rate = w.Resume_rate = w.Exclude_hosts = w.Power_down_cmd =
      w.Power_up_cmd = w.Power_restart_cmd = w.Power_up_filter = w.Power_down_filter = "x";
  auto &s = p.scale;
  s.Scale_pend_time = s.Scale_idle_time = s.Scale_max_slots = s.Scale_up_buffer =
      s.Scale_down_buffer = s.Scale_sched_interval = 1;
  s.Scale_up_action = s.Scale_down_action = s.Scale_queues = "x";
  Doc params = Doc::object();
  params["param"] = parsed(param::convertVornParams(p));
  c.check("params", doc["definitions"]["param.ParamResp"], params);

  user::UserInfo u{"n", "l", "d", "h", "s", {"g"}};
  Doc one = Doc::object();
  // The outer keys "user", "users" and "total" are written by hand, and only the inner record
  // comes from the handler's conversion. A change of the outer keys in the handler has to be
  // repeated here.
  one["user"] = parsed(user::convertUserInfo(u));
  c.check("user", doc["definitions"]["user.UserRes"], one);
  Doc list = Doc::object();
  list["users"] = Doc::array({parsed(user::convertUserInfo(u))});
  list["total"] = 1;
  c.check("users", doc["definitions"]["user.UserListRes"], list);
  // These two replies are literals and run no handler code, so they compare the description with
  // the keys written here.
  c.check("cmd", doc["definitions"]["cmd.RunCommandResponse"], Doc{{"Output", "x"}});
  c.check("file", doc["definitions"]["file.FileResp"], Doc{{"file", {{"path", "/d"}}}});
  for (const auto &problem : c.problems) ADD_FAILURE() << problem;

  // The routes name the records they answer.
  auto answered = [&](const char *path, const char *method) {
    // A path, method or reference missing from the description ends as a null in this chain, and
    // get throws on it instead of returning an empty name.
    return doc["paths"][path][method]["responses"]["200"]["schema"]["$ref"].get<std::string>();
  };
  EXPECT_EQ(answered("/users", "get"), "#/definitions/user.UserListRes");
  EXPECT_EQ(answered("/params", "get"), "#/definitions/param.ParamResp");
  EXPECT_EQ(answered("/param/modify", "post"), "#/definitions/param.ParamResp");
}

TEST(RestDocs, RequestRecordsListTheirKeys) {
  Doc defs = Doc::parse(*docs::ReadDoc())["definitions"];
  struct Row {
    const char *name;
    std::vector<std::string> properties, required;
  } rows[] = {
      {"cmd.CmdRun", {"command", "envs", "cwd"}, {"command"}},
      {"user.UserCreateReq",
       {"username", "password", "home_dir", "login_shell"},
       {"password", "username"}},
      {"user.UserModifyReq", {"home_dir", "username"}, {"home_dir", "username"}},
      {"param.ParameterInfo", {"paramConf", "powerConf", "scaleConf"}, {}},
  };
  for (const auto &row : rows) {
    std::vector<std::string> props;
    // The document type keeps the order of the text and vectors compare in order, so moving a
    // property in the description fails this test as well.
    for (const auto &[k, v] : defs[row.name]["properties"].items()) props.push_back(k);
    EXPECT_EQ(props, row.properties) << row.name;
    // A record without a "required" list counts as requiring nothing, as param.ParameterInfo does.
    // Order matters here too: user.UserCreateReq has password before username, the reverse of its
    // properties.
    auto required = defs[row.name].value("required", std::vector<std::string>{});
    EXPECT_EQ(required, row.required) << row.name;
  }
}

} // namespace
