// The configuration store's part in the library environment: server hosts, overrides of
// vn.conf keys, control-group switches, the floating client name and caller defaults.
#include "lib.h"
#include "testenv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using vorntest::CaptureFd;
using vorntest::FakeClock;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// Keeps an unset parameter (nullopt) apart from one set to the empty string, a difference the
// server hosts tests depend on.
std::optional<std::string> gen(int index) {
  const char *v = genParams_[index].paramValue;
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A vn.yaml whose cluster and general sections the test fills in.
std::string store(const std::string &cluster, const std::string &general = "") {
  // The cluster text is pasted between fixed lines, so each fragment needs its own two-space
  // indent and a closing newline; the general text follows default_queue in the same way.
  return "cluster:\n" + cluster + "  administrators: [vnadmin]\n" +
         "queues: [{name: q, priority: 1}]\ngeneral:\n  default_queue: q\n" + general;
}

const char *oneHost = "  hosts: [{name: hosta}]\n";

// The parameter table, the cached store record, the host functions and myIPHostname outlive a
// single test, so the fixture resets them on the way in or out. Tests that load twice with a
// different store call initenvReset_ and forgetStore themselves.
class StoreEnv : public ::testing::Test {
protected:
  StoreEnv() : clock_(1700000000) {
    initenvReset_();
    // Values from the environment win over both files, so a variable left in the tester's shell
    // would change the results. The guards stay in envs_ until the fixture goes.
    for (int i = 0; i < VN_GEN_PARAM_COUNT; i++) unset(genParams_[i].paramName);
    unset("VN_CONFDIR");
    setEnv("VN_ENVDIR", dir_.path());
    forgetStore();
    free(myIPHostname);
    myIPHostname = nullptr;
  }
  ~StoreEnv() override {
    initenvReset_();
    forgetStore();
    // Null members select the system's host name and resolver functions again, so a fake does not
    // reach the next test.
    vnSetEnvHostFns_({nullptr, nullptr});
    free(myIPHostname);
    myIPHostname = nullptr;
  }
  // A reload from a directory without vn.yaml leaves the store with no cached record.
  void forgetStore() {
    CaptureFd quiet;
    vn_conf(empty_.path().c_str(), 0, nullptr);
  }
  void setEnv(const std::string &name, const std::string &value) {
    envs_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  void unset(const std::string &name) {
    envs_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  // Loads the environment with a caller list; returns what was logged.
  std::string load(const std::string &vnconf, const std::string &vnyaml,
                   config_param *list = nullptr) {
    dir_.write("vn.conf", vnconf);
    // An empty text writes no file, which is how a test gets a site without vn.yaml.
    if (!vnyaml.empty()) dir_.write("vn.yaml", vnyaml);
    clock_.advance(1000); // no repeat suppression between tests' messages
    // Capturing starts only here, so the returned text holds what initenv_ logged and nothing from
    // the setup.
    CaptureFd capture;
    EXPECT_EQ(initenv_(list, nullptr), 0);
    return capture.take();
  }
  TempDir dir_, empty_;
  FakeClock clock_;

private:
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

TEST_F(StoreEnv, NoVnYamlGivesEmptyServerHostsAndNoOverride) {
  EXPECT_EQ(load("VN_PORTS=1000-2000\n", ""), "") << "a site without vn.yaml logs nothing";
  // The hosts are filled even without a store, from an empty list, so the value is "" and not
  // unset.
  EXPECT_EQ(gen(VN_SERVER_HOSTS), "");
  EXPECT_EQ(gen(VN_PORTS), "1000-2000");
  EXPECT_EQ(gen(VN_NORESREQ_CHECK), std::nullopt);
  EXPECT_EQ(gen(VN_ENV_PREFIX), std::nullopt);
}

TEST_F(StoreEnv, ServerHostsAreTheFirstThreeServerCandidatesLastFirst) {
  // a and b are taken, default is skipped by name and c by its attr, and d is the third. The
  // search stops there, before e, and joining from the last found gives "d b a".
  load("", store("  hosts:\n"
                 "    - {name: a, attr: server}\n"
                 "    - {name: b}\n"
                 "    - {name: default}\n"
                 "    - {name: c, attr: client}\n"
                 "    - {name: d}\n"
                 "    - {name: e, attr: SERVER}\n"));
  EXPECT_EQ(gen(VN_SERVER_HOSTS), "d b a");
}

TEST_F(StoreEnv, ServerHostsOfVnConfAreKept) {
  // Server hosts only fill an unset parameter, unlike the cluster keys below, which replace what
  // vn.conf gave.
  load("VN_SERVER_HOSTS=\"x y\"\n", store(oneHost));
  EXPECT_EQ(gen(VN_SERVER_HOSTS), "x y");
}

TEST_F(StoreEnv, ClusterKeysReplaceVnConfValues) {
  load("VN_PORTS=1-2\nVN_LOGDIR=/conf/log\nVN_ENV_PREFIX=XX\n",
       store(std::string(oneHost) + "  additional_ports: 30000-30100\n"
                                    "  no_resreq_check: whatever\n"
                                    "  logdir: /var/log/vorn\n"
                                    "  env_prefix: ZZ\n"));
  EXPECT_EQ(gen(VN_PORTS), "30000-30100");
  EXPECT_EQ(gen(VN_NORESREQ_CHECK), "y");
  EXPECT_EQ(gen(VN_LOGDIR), "/var/log/vorn");
  EXPECT_EQ(gen(VN_ENV_PREFIX), "ZZ");
}

TEST_F(StoreEnv, RelativeLogdirLeavesTheVnConfValueOrTheDefault) {
  load("VN_LOGDIR=/conf/log\n", store(std::string(oneHost) + "  logdir: log\n"));
  EXPECT_EQ(gen(VN_LOGDIR), "/conf/log");
  // Without the reset, /conf/log from the first load could still be in the table and hide the
  // default.
  initenvReset_();
  load("", store(std::string(oneHost) + "  logdir: log\n"));
  // The default is a log directory beside the environment directory: for /tmp/x it is /tmp/log.
  std::string top = dir_.path().substr(0, dir_.path().rfind('/'));
  EXPECT_EQ(gen(VN_LOGDIR), top + "/log");
}

TEST_F(StoreEnv, EnvironmentStillWinsAtTheFirstLoad) {
  // The store replaces VN_PORTS unconditionally, so 9-10 can only survive if the environment is
  // applied after the store's step.
  setEnv("VN_PORTS", "9-10");
  load("", store(std::string(oneHost) + "  additional_ports: 30000-30100\n"));
  EXPECT_EQ(gen(VN_PORTS), "9-10");
}

TEST_F(StoreEnv, CgroupWordsSetTheirSwitchesAndUnknownTextIsLogged) {
  struct Case {
    const char *cgroup;
    std::vector<int> set;
    bool logged;
  };
  // One known word is enough to keep the log quiet, so "mem bogus" logs nothing. The blank text is
  // quoted to reach setCgroup as a non-empty string: it passes the emptiness check there, yields
  // no word and is logged.
  const Case cases[] = {
      {"\"mem bogus\"", {CGROUP_MEM}, false},
      {"\"CPU  Acct gpu\"", {CGROUP_CPU, CGROUP_ACCT, CGROUP_GPU}, false},
      {"bogus", {}, true},
      {"\"   \"", {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cgroup);
    // Switches are only ever set, so those of the previous case would remain, and the cached
    // record would hide the new cgroup text.
    initenvReset_();
    forgetStore();
    std::string log = load("", store(oneHost, std::string("  cgroup: ") + c.cgroup + "\n"));
    for (int index : {CGROUP_MEM, CGROUP_CPU, CGROUP_GPU, CGROUP_ACCT}) {
      bool want = std::find(c.set.begin(), c.set.end(), index) != c.set.end();
      EXPECT_EQ(gen(index), want ? std::optional<std::string>("y") : std::nullopt)
          << genParams_[index].paramName;
    }
    EXPECT_EQ(log.find("setCgroup: Invalid cgroup configuration: ") != std::string::npos, c.logged)
        << log;
  }
}

TEST_F(StoreEnv, CgroupSwitchOnceSetIsNotCleared) {
  // A cgroup list names what to switch on; leaving cpu out of it does not undo the vn.conf value.
  load("CGROUP_CPU=y\n", store(oneHost, "  cgroup: mem\n"));
  EXPECT_EQ(gen(CGROUP_CPU), "y");
  EXPECT_EQ(gen(CGROUP_MEM), "y");
}

TEST_F(StoreEnv, CallerListGetsTheStoresDefaults) {
  // The entry with a null name ends the list. VN_SCHED_PORT has no default in the store, so its
  // value shows that vn.conf still serves the list.
  config_param list[] = {{"VN_LOGDIR", nullptr},
                         {"VNLS_ACCEPT_FLOAT_CLIENT", nullptr},
                         {"VN_PORTS", nullptr},
                         {"VN_SCHED_PORT", nullptr},
                         {nullptr, nullptr}};
  load("VN_SCHED_PORT=7\n",
       store(std::string(oneHost) + "  clients: Yes\n  logdir: /l\n  additional_ports: 5-6\n"),
       list);
  EXPECT_STREQ(list[0].paramValue, "/l");
  // The store fills in the literal "yes", not the file's spelling "Yes".
  EXPECT_STREQ(list[1].paramValue, "yes");
  EXPECT_STREQ(list[2].paramValue, "5-6");
  EXPECT_STREQ(list[3].paramValue, "7");
  // The filled values are heap copies that belong to the caller.
  for (config_param *p = list; p->paramName; p++) free(p->paramValue);
}

TEST_F(StoreEnv, CallerListWithoutStoreValuesIsNotFilledByTheStore) {
  config_param list[] = {
      {"VNLS_ACCEPT_FLOAT_CLIENT", nullptr}, {"VN_PORTS", nullptr}, {nullptr, nullptr}};
  load("", store(std::string(oneHost) + "  clients: no\n"), list);
  EXPECT_EQ(list[0].paramValue, nullptr);
  EXPECT_EQ(list[1].paramValue, nullptr);
}

TEST_F(StoreEnv, RootcanrunNoAsksTheDefaultsStepToLeaveVnRootRexUnset) {
  load("", store(oneHost, "  rootcanrun: NO\n"));
  EXPECT_TRUE(initenvStoreSkipsDefault_("VN_ROOT_REX"));
  // Any key but VN_ROOT_REX is answered before the store is looked at.
  EXPECT_FALSE(initenvStoreSkipsDefault_("VN_LOGDIR"));
  initenvReset_();
  forgetStore();
  load("", store(oneHost, "  rootcanrun: yes\n"));
  EXPECT_FALSE(initenvStoreSkipsDefault_("VN_ROOT_REX"));
}

TEST_F(StoreEnv, RootcanrunNoLeavesTheCallersVnRootRexUnset) {
  // VN_MAILTO is the control: its built-in "!U" proves that the defaults step ran, so the null
  // beside it comes from the skip.
  config_param list[] = {{"VN_ROOT_REX", nullptr}, {"VN_MAILTO", nullptr}, {nullptr, nullptr}};
  load("", store(oneHost, "  rootcanrun: no\n"), list);
  EXPECT_EQ(list[0].paramValue, nullptr);
  EXPECT_STREQ(list[1].paramValue, "!U");
  free(list[1].paramValue);
}

TEST_F(StoreEnv, VnYamlThatDoesNotLoadIsStillReported) {
  // The file exists, so the quiet path for a missing one is not taken and vn_conf gets to report
  // the error.
  std::string log = load("", "cluster: [not, a, mapping]\n");
  EXPECT_NE(log.find("vn_conf: "), std::string::npos) << log;
}

// The name carries a domain while resolve answers only to "mybox", so an address comes back only
// if the caller cut the name at its first dot. The resolves flag is shared by the tests, so each
// sets it before loading.
struct FakeHost {
  static inline const char *name = "mybox.example.com";
  static inline bool resolves = true;
  static int hostName(char *buf, size_t len) {
    snprintf(buf, len, "%s", name);
    return 0;
  }
  static bool resolve(const char *n, unsigned char a[4]) {
    if (!resolves || strcmp(n, "mybox") != 0) return false;
    const unsigned char ip[4] = {10, 1, 2, 3};
    memcpy(a, ip, 4);
    return true;
  }
};

TEST_F(StoreEnv, FloatingClientIsNamedByItsAddress) {
  vnSetEnvHostFns_({FakeHost::hostName, FakeHost::resolve});
  FakeHost::resolves = true;
  load("", store(std::string(oneHost) + "  clients: YES\n"));
  ASSERT_NE(myIPHostname, nullptr);
  EXPECT_STREQ(myIPHostname, "ip-10-1-2-3");
}

TEST_F(StoreEnv, FloatingClientNameIsNotMadeForAClusterHostOrAnUnresolvedName) {
  vnSetEnvHostFns_({FakeHost::hostName, FakeHost::resolve});
  FakeHost::resolves = true;
  // The short name mybox matches a cluster host, so the search ends before any lookup.
  load("", store("  hosts: [{name: hosta}, {name: mybox}]\n  clients: yes\n"));
  EXPECT_EQ(myIPHostname, nullptr);
  initenvReset_();
  forgetStore();
  FakeHost::resolves = false;
  load("", store(std::string(oneHost) + "  clients: yes\n"));
  EXPECT_EQ(myIPHostname, nullptr);
  initenvReset_();
  forgetStore();
  // Resolving works again here, leaving the clients value as the only reason for no name.
  FakeHost::resolves = true;
  load("", store(std::string(oneHost) + "  clients: maybe\n"));
  EXPECT_EQ(myIPHostname, nullptr);
}

} // namespace
