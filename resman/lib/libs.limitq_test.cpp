// Resource limit queries and changes against the minicluster's scheduler.
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <string>

using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// The text ends inside the vnsched section, so the argument must be indented by two spaces to
// belong to it; an empty argument leaves the section without limits.
std::string cluster(const std::string &limits) {
  return "cluster: mini\n"
         "manager: vnadmin\n"
         "admins: [vnadmin]\n"
         "master: hosta\n"
         "conf: {VN_AUTH: setuid}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "vnsched:\n" +
         limits;
}

// perUser has slots, jobs and a named resource, and is the one limit with usage. nightly has a
// single slot entry with a time window and no job entry, which the refused changes further down
// rely on.
const char *const twoLimits =
    "  limits:\n"
    "    - name: perUser\n"
    "      admin: daemon\n"
    "      consumers: [{type: 7, def: all, value: all}]\n"
    "      resources: [{type: 0, value: 10}, {type: 1, value: 4}, {type: 3, name: lic, value: 2}]\n"
    "      usage: [{user: root, slots: 3, maxSlots: 10, jobs: 1, maxJobs: 4,\n"
    "               resources: [{name: lic, limit: 2, value: 1}]}]\n"
    "    - name: nightly\n"
    "      resources: [{type: 0, value: 8, windows: '20:00-8:00'}]\n";

struct Cluster : batchtest::BatchCluster {
  explicit Cluster(const std::string &limits) : BatchCluster(cluster(limits)) {}
};

TEST(LimitQuery, NoLimitsGiveAnEmptyReply) {
  Cluster c("");
  resLimitReply *r = vnGetLimits();
  ASSERT_NE(r, nullptr) << vnserrno;
  EXPECT_EQ(r->numLimits, 0);
  EXPECT_EQ(r->numUsage, 0);
  // With no entries the arrays are null, so callers must loop by the counts and not test the first
  // element.
  EXPECT_EQ(r->limits, nullptr);
  EXPECT_EQ(r->usage, nullptr);
  freeResLimits(r);
  const auto lines = c.sent(42);
  ASSERT_EQ(lines.size(), 1u);
  // The header alone, no credential and no body.
  EXPECT_NE(lines[0].find(" version=10260 len=0 "), std::string::npos) << lines[0];
}

TEST(LimitQuery, LimitsWithTheirUsage) {
  Cluster c(twoLimits);
  resLimitReply *r = vnGetLimits();
  ASSERT_NE(r, nullptr) << vnserrno;
  ASSERT_EQ(r->numLimits, 2);
  EXPECT_STREQ(r->limits[0].name, "perUser");
  EXPECT_STREQ(r->limits[0].admin, "daemon");
  ASSERT_EQ(r->limits[0].nConsumer, 1);
  // The numeric consumer type 7 from the cluster text comes back as this constant.
  EXPECT_EQ(r->limits[0].consumers[0].consumer, LIMIT_CONSUMER_PER_USER);
  ASSERT_EQ(r->limits[0].nRes, 3);
  EXPECT_FLOAT_EQ(r->limits[0].res[0].value, 10);
  EXPECT_STREQ(r->limits[0].res[2].resName, "lic");
  EXPECT_STREQ(r->limits[1].res[0].windows, "20:00-8:00");
  ASSERT_EQ(r->numUsage, 1);
  EXPECT_STREQ(r->usage[0].limitName, "perUser");
  EXPECT_STREQ(r->usage[0].user, "root");
  EXPECT_FLOAT_EQ(r->usage[0].slots, 3);
  ASSERT_EQ(r->usage[0].nRes, 1);
  // resName and resValue run in parallel. The value 1 is the amount in use, not the limit of 2 set
  // beside it.
  EXPECT_STREQ(r->usage[0].resName[0], "lic");
  EXPECT_FLOAT_EQ(r->usage[0].resValue[0], 1);
  freeResLimits(r);
}

TEST(LimitChange, LocalRefusalsSendNothingAcceptedChangesShow) {
  Cluster c(twoLimits);
  // The names are arrays because the fields of resLimitMod are writable char pointers, which
  // string literals can't initialize.
  char name[] = "perUser", stranger[] = "no-such-user-here", empty[] = "", lic[] = "lic";
  // The limit name is valid here, so only the unknown admin can cause the refusal.
  resLimitMod m{name, stranger, -1, -1, empty, -1};
  EXPECT_EQ(vnModLimit(&m), VNSE_BAD_USER);
  EXPECT_EQ(vnserrno, VNSE_BAD_USER);
  // Without an admin the user lookup is skipped, and the check of the limit name is reached.
  m.admin = nullptr;
  m.limitName = empty;
  EXPECT_EQ(vnModLimit(&m), VNSE_BAD_LIMIT_NAME);
  m.limitName = nullptr;
  EXPECT_EQ(vnModLimit(&m), VNSE_BAD_LIMIT_NAME);
  // All three refusals above return before callSched, so no change request may be recorded.
  EXPECT_TRUE(c.sent(122).empty());

  // Slots go to 12 and lic to 3, while -1 leaves the job limit alone: the values read back are 12,
  // 4 and 3.
  resLimitMod change{name, nullptr, 12, -1, lic, 3};
  EXPECT_EQ(vnModLimit(&change), 0) << vnserrno;
  const auto lines = c.sent(122);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].find(" uid=0 user=root limit=perUser admin= slots=12 jobs=-1 res=lic value=3 "),
      std::string::npos)
      << lines[0];
  // Reading the limits again proves that the scheduler applied the change and did not merely
  // accept it.
  resLimitReply *r = vnGetLimits();
  ASSERT_NE(r, nullptr) << vnserrno;
  EXPECT_FLOAT_EQ(r->limits[0].res[0].value, 12);
  EXPECT_FLOAT_EQ(r->limits[0].res[1].value, 4);
  EXPECT_FLOAT_EQ(r->limits[0].res[2].value, 3);
  freeResLimits(r);

  char nightly[] = "nightly", nosuch[] = "nosuch";
  // These pass the local checks and are refused by the scheduler: a change to a limit with a time
  // window, a job value for a limit that has no job entry, and a name that isn't configured.
  struct Case {
    resLimitMod mod;
    int want;
  } refused[] = {
      {{nightly, nullptr, 4, -1, empty, -1}, VNSE_LIMIT_WINDOWS},
      {{nightly, nullptr, -1, 2, empty, -1}, VNSE_LIMIT_NOT_CONF},
      {{nosuch, nullptr, 1, -1, empty, -1}, VNSE_BAD_LIMIT_NAME},
  };
  for (auto &k : refused) {
    EXPECT_EQ(vnModLimit(&k.mod), k.want) << k.mod.limitName;
    // The scheduler's code must arrive both as the result and in vnserrno.
    EXPECT_EQ(vnserrno, k.want);
  }
}

TEST(LimitChange, UnreachableScheduler) {
  Cluster c(twoLimits);
  vorntest::ScopedEnv tries("VN_NTRIES", "1");
  commResetCaches_();
  char name[] = "perUser";
  resLimitMod m{name, nullptr, 1, -1, nullptr, -1};
  // The credential needs the master, so it is asked before the scheduler is cut off.
  c.command("refuse hosta VNSCHED");
  EXPECT_EQ(vnGetLimits(), nullptr);
  // vnGetLimits turns any failed call into this one code.
  EXPECT_EQ(vnserrno, VNSE_PROTOCOL);
  // A failed call gives -1, which sets it apart from the scheduler's own refusal codes.
  EXPECT_EQ(vnModLimit(&m), -1);
}

} // namespace
