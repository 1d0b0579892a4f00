// The batch parameter query against the minicluster's scheduler: whole and reduced records,
// reply codes, version-gated fields and request records that must hold long names.
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

using batchtest::BatchCluster;
using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// Queries a mini cluster's scheduler with vnParameterInfo and checks the record that comes back.
// cluster() writes the configuration; listing me(), the name of the real user, as administrator
// gives the whole record, and any other name the reduced one. The reduced case runs in a child
// process, since it gives up root. Results point into static storage of the library, so a test
// reads them before the next call.
std::string me() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

// extra is appended as it stands, and its indentation decides where it belongs: four blanks add a
// parameter, two a key of vnsched, none a key at the top level.
std::string cluster(const std::string &admins, const std::string &extra = "") {
  return "cluster: mini\n"
         "manager: vnadmin\n"
         "admins: [" +
         admins +
         "]\n"
         "master: hosta\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "vnsched:\n"
         "  parameters:\n"
         "    defaultQueues: normal\n"
         "    defaultHostSpec: hosta\n"
         "    schedInterval: 15\n"
         "    cleanPeriod: 3600\n"
         "    defaultProject: proj\n"
         "    maxJobArraySize: 1000\n"
         "    maxUserPriority: 100\n"
         "    run_time_factor: 0.5\n"
         "    mailto: admin@example.invalid\n"
         "    estream_dir: /var/estream\n"
         "    max_jobclean: 7\n" +
         extra;
}

TEST(ParamQuery, AdministratorGetsTheWholeRecordRefilledByEachCall) {
  BatchCluster mc(cluster(me()));
  parameterInfo *p = vnParameterInfo(nullptr, nullptr, 0);
  ASSERT_NE(p, nullptr) << vnserrno;
  EXPECT_EQ(vnserrno, 0);
  EXPECT_STREQ(p->defaultQueues, "normal");
  EXPECT_EQ(p->schedInterval, 15);
  EXPECT_EQ(p->maxJobArraySize, 1000);
  EXPECT_DOUBLE_EQ(p->run_time_factor, 0.5);
  EXPECT_STREQ(p->mailto, "admin@example.invalid");
  EXPECT_STREQ(p->estream_dir, "/var/estream");
  EXPECT_EQ(p->max_jobclean, 7);
  // The address is the same because the record is static; the two logged requests show that the
  // second call asked the scheduler again.
  EXPECT_EQ(vnParameterInfo(nullptr, nullptr, 0), p);
  EXPECT_EQ(mc.requestsWith("VNSCHED hosta code=20").size(), 2u);
}

TEST(ParamQuery, OlderSchedulerLeavesOutTheFieldsItDoesNotKnow) {
  BatchCluster mc(cluster(me(), "version: 10249\n"));
  parameterInfo *p = vnParameterInfo(nullptr, nullptr, 0);
  ASSERT_NE(p, nullptr) << vnserrno;
  // The fields missing from the reply read null and 0, while mailto, which version 10249 does
  // send, is there.
  EXPECT_EQ(p->estream_dir, nullptr);
  EXPECT_EQ(p->max_jobclean, 0);
  EXPECT_STREQ(p->mailto, "admin@example.invalid");
}

TEST(ParamQuery, ReplyCodesDecideBetweenRecordAndFailure) {
  struct Case {
    int code;
    // Code 16 still brings the record, 5 and 53 do not; vnserrno carries the scheduler's code in
    // all three cases.
    bool record;
  } cases[] = {{16, true}, {5, false}, {53, false}};
  for (const auto &c : cases) {
    const std::string code = std::to_string(c.code);
    BatchCluster mc(cluster(me(), "  answers: [{code: 20, reply: " + code + "}]\n"));
    parameterInfo *p = vnParameterInfo(nullptr, nullptr, 0);
    EXPECT_EQ(p != nullptr, c.record) << c.code;
    EXPECT_EQ(vnserrno, c.code);
    if (p) {
      EXPECT_STREQ(p->defaultQueues, "normal");
    }
  }
}

TEST(ParamQuery, ReplyWithoutItsRecordIsADecodeError) {
  BatchCluster mc(cluster(me()));
  // The reply says success but has no body, so the failure comes from decoding.
  mc.command("fault * 20 code 0");
  EXPECT_EQ(vnParameterInfo(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_XDR);
}

TEST(ParamQuery, PowerBlockTravelsOnlyWhenAPowerSettingIsPositive) {
  struct Case {
    const char *version;
    const char *fields;
    const char *excHosts; // null: the block did not travel
  } cases[] = {
      {"10240", "    power_sched_interval: 5\n    pw_exc_hosts: h1\n", nullptr},
      {"10241", "    power_sched_interval: 5\n    pw_exc_hosts: h1\n", "h1"},
      {"10240", "    pw_idle_time: 3\n    pw_exc_hosts: h2\n", "h2"},
  };
  for (const auto &c : cases) {
    BatchCluster mc(cluster(me(), c.fields) + "version: " + c.version + "\n");
    parameterInfo *p = vnParameterInfo(nullptr, nullptr, 0);
    ASSERT_NE(p, nullptr) << vnserrno;
    if (c.excHosts)
      EXPECT_STREQ(p->pw_exc_hosts, c.excHosts) << c.version;
    else
      EXPECT_EQ(p->pw_exc_hosts, nullptr) << c.version;
    // mailto must come out right whether or not the block travelled, or the fields would have
    // shifted.
    EXPECT_STREQ(p->mailto, "admin@example.invalid") << c.version;
  }
}

TEST(ParamQuery, UnreachableSchedulerFailsWithTheTransportError) {
  BatchCluster mc(cluster(me()));
  mc.command("refuse hosta VNSCHED");
  EXPECT_EQ(vnParameterInfo(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_CONN_REFUSED);
}

TEST(ParamQuery, LongNamesFitTheRequest) {
  BatchCluster mc(cluster(me()));
  // The customary estimate for two names is 132 + 65 * 2 = 262 bytes, far below these 800
  // characters, so the buffer must be sized from the texts themselves.
  std::string a(300, 'a'), b(500, 'b');
  char *names[] = {a.data(), b.data()};
  int n = 2;
  ASSERT_NE(vnParameterInfo(names, &n, 0), nullptr) << vnserrno;
  EXPECT_EQ(mc.requestsWith("names=2").size(), 1u);
  // A null count sends no names, whatever the list holds.
  ASSERT_NE(vnParameterInfo(names, nullptr, 0), nullptr) << vnserrno;
  EXPECT_EQ(mc.requestsWith("names=0").size(), 1u);
}

// Run in a child that is neither root nor an administrator.
int reducedMain(int, char **) {
  // Root is given up for good, which is why this runs in a child. Status 2 means that step failed,
  // 3 that the query did.
  if (geteuid() == 0 && setuid(65534) != 0) return 2;
  parameterInfo *p = vnParameterInfo(nullptr, nullptr, 0);
  if (!p) return 3;
  // The six fields before the bar are the shared ones. Those after it are set in the scheduler,
  // schedInterval to 15 for one, and must still read 0 and null.
  printf("%s %s %d %s %d %d|%d %p %p\n", p->defaultQueues, p->defaultHostSpec, p->cleanPeriod,
         p->defaultProject, p->maxJobArraySize, p->maxUserPriority, p->schedInterval,
         static_cast<void *>(p->mailto), static_cast<void *>(p->estream_dir));
  return 0;
}

TEST(ParamQuery, OtherUsersGetOnlyTheSharedSixFields) {
  // The administrators name someone other than the child's user.
  BatchCluster mc(cluster("vnadmin"));
  vorntest::ChildRun run = vorntest::runCommand(reducedMain, {"reduced"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "normal hosta 3600 proj 1000 100|0 (nil) (nil)\n");
}

} // namespace
