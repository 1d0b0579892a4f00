// Queue administration against the minicluster's scheduler: defaults of a new record,
// local refusals that send nothing, and queues created, updated and deleted as a later
// queue query shows.
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "minicluster.h"
#include "testenv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using batchtest::BatchCluster;
using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// The hosts node01 and node02 are the ones that the compact list node[01-02] of fastQueue names,
// and the queue normal exists from the start, so the last two tests can name a real queue to
// delete.
const char *const fixture = "cluster: mini\n"
                            "manager: vnadmin\n"
                            "admins: [vnadmin]\n"
                            "master: hosta\n"
                            "hosts:\n"
                            "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                            "  - {name: node01, addr: 127.0.0.2}\n"
                            "  - {name: node02, addr: 127.0.0.3}\n"
                            "vnsched:\n"
                            "  queues:\n"
                            "    - {name: normal, priority: 30, description: the default}\n";

// The queue of that name as the scheduler reports it, or null.
const queueInfoEnt *queue(const char *name) {
  // The query takes its names as writable char pointers, hence the local copy, which cuts a name
  // after 63 characters. The record returned lives in the reply's memory, so a pointer from one
  // call must not be used after the next.
  char q[64];
  snprintf(q, sizeof q, "%s", name);
  char *one[] = {q};
  int n = 1;
  queueInfoEnt *e = vnQueueInfo(one, &n, nullptr, nullptr, 0);
  return e && n == 1 ? e : nullptr;
}

// A new record of queue "fast", priority 50, on the hosts node[01-02]; the caller frees it.
queueInfoEnt fastQueue() {
  queueInfoEnt q;
  vnInitQueueInfoEnt(&q);
  q.queue = strdup("fast");
  q.priority = 50;
  // The initializer filled this field with a heap copy of an empty text, which would leak if it
  // were simply overwritten. The queue name starts out null and needs no such step.
  free(q.hostList);
  q.hostList = strdup("node[01-02]");
  return q;
}

TEST(QueueRecord, DefaultsAreEmptyTextsAndNoRunLimit) {
  queueInfoEnt q;
  vnInitQueueInfoEnt(&q);
  // The name gets no empty text, unlike the fields checked below, so a new record is refused until
  // the caller sets one.
  EXPECT_EQ(q.queue, nullptr);
  for (char *t : {q.description, q.userList, q.hostList, q.windows, q.hostSpec, q.admins, q.resReq,
                  q.memlimitActCmd, q.chkpntDir, q.idle_action, q.ownership_hosts}) {
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
  }
  EXPECT_EQ(q.rLimits[VN_RLIMIT_RUN], -1);
  vnFreeQueueInfoEnt(&q);
}

TEST(QueueAdmin, CreateUpdateDeleteShowInTheQuery) {
  BatchCluster c(fixture);
  queueInfoEnt q = fastQueue();
  free(q.description);
  q.description = strdup("quick jobs");
  EXPECT_EQ(vnQueueCreate(&q), 0) << vnserrno;
  // The caller owns this record, so configQueue handed its old host text to the expansion and
  // stored the expanded list in its place.
  EXPECT_STREQ(q.hostList, "node01 node02");
  auto lines = c.sent(115);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" queue=fast priority=50 users= hosts=node01 node02 description=quick "
                          "jobs reply=0"),
            std::string::npos)
      << lines[0];
  // The request carries no credential of the caller.
  EXPECT_EQ(lines[0].find(" uid="), std::string::npos) << lines[0];
  const queueInfoEnt *got = queue("fast");
  ASSERT_NE(got, nullptr) << vnserrno;
  EXPECT_EQ(got->priority, 50);
  EXPECT_STREQ(got->hostList, "node01 node02");
  // The scheduler gives this answer, not a local check: configQueue returns the reply's code and
  // stores the same value in vnserrno.
  EXPECT_EQ(vnQueueCreate(&q), VNSE_QUEUE_EXIST);
  EXPECT_EQ(vnserrno, VNSE_QUEUE_EXIST);

  free(q.description);
  q.description = strdup("now slower");
  q.priority = 5;
  EXPECT_EQ(vnQueueUpdate(&q), 0) << vnserrno;
  EXPECT_EQ(c.sent(117).size(), 1u);
  // The update does not touch the record fetched earlier, so the new values show only after
  // another query.
  got = queue("fast");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->description, "now slower");
  EXPECT_EQ(got->priority, 5);
  vnFreeQueueInfoEnt(&q);

  char fast[] = "fast";
  EXPECT_EQ(vnQueueDelete(fast), 0) << vnserrno;
  EXPECT_NE(c.sent(116).at(0).find(" queue=fast "), std::string::npos);
  EXPECT_EQ(queue("fast"), nullptr);
  // A name that is not empty passes the local check, so this refusal comes from the scheduler.
  EXPECT_EQ(vnQueueDelete(fast), VNSE_BAD_QUEUE);
}

// A record the query returned holds its texts in the reply's memory: updating the queue
// through it sends the expanded host list and frees none of the reply's texts, and the
// next query releases the reply as usual (the sanitizer build checks both).
TEST(QueueAdmin, UpdateThroughAQueriedRecordLeavesTheReplysTexts) {
  BatchCluster c(fixture);
  queueInfoEnt q = fastQueue();
  ASSERT_EQ(vnQueueCreate(&q), 0) << vnserrno;
  vnFreeQueueInfoEnt(&q);

  const queueInfoEnt *got = queue("fast");
  ASSERT_NE(got, nullptr) << vnserrno;
  queueInfoEnt *queried = const_cast<queueInfoEnt *>(got);
  // Kept to compare the pointer as well as the text: for a record the caller owns, the update
  // would have put a new buffer here.
  char *hostList = queried->hostList;
  queried->priority = 8;
  EXPECT_EQ(vnQueueUpdate(queried), 0) << vnserrno;
  EXPECT_EQ(queried->hostList, hostList);
  EXPECT_STREQ(hostList, "node01 node02");
  auto lines = c.sent(117);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" priority=8 users= hosts=node01 node02 "), std::string::npos)
      << lines[0];
  got = queue("fast");
  ASSERT_NE(got, nullptr) << vnserrno;
  EXPECT_EQ(got->priority, 8);
}

TEST(QueueAdmin, LocalRefusalsSendNothing) {
  BatchCluster c(fixture);
  // The name limit is 60 with the terminating null, so 60 characters are refused and 59 pass. The
  // 59-character name below thus leaves priority 0 as the only reason for refusal.
  std::string sixty(60, 'q'), fiftyNine(59, 'q');
  char empty[] = "";
  queueInfoEnt q;
  vnInitQueueInfoEnt(&q);
  q.priority = 10;
  EXPECT_EQ(vnQueueCreate(&q), VNSE_BAD_ARG); // no name
  q.queue = empty;
  EXPECT_EQ(vnQueueCreate(&q), VNSE_BAD_ARG);
  EXPECT_EQ(vnQueueUpdate(&q), VNSE_BAD_ARG);
  q.queue = sixty.data();
  EXPECT_EQ(vnQueueCreate(&q), VNSE_BAD_ARG);
  q.queue = fiftyNine.data();
  q.priority = 0;
  EXPECT_EQ(vnQueueCreate(&q), VNSE_BAD_ARG);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  EXPECT_EQ(vnQueueCreate(nullptr), VNSE_BAD_ARG);
  EXPECT_EQ(vnQueueUpdate(nullptr), VNSE_BAD_ARG);
  EXPECT_EQ(vnQueueDelete(empty), VNSE_BAD_ARG);
  EXPECT_EQ(vnQueueDelete(nullptr), VNSE_BAD_ARG);
  // The name pointed into a local string, not the heap, so it must be cleared before the record is
  // freed.
  q.queue = nullptr;
  vnFreeQueueInfoEnt(&q);
  for (int code = 115; code <= 117; code++) EXPECT_TRUE(c.sent(code).empty()) << code;

  // A caller who is no administrator.
  vorntest::ChildRun run = vorntest::runInChild([] {
    // Giving up root cannot be undone, so this runs in a child process. A failed change ends with
    // status 2, which the status check below catches.
    if (geteuid() == 0 && setuid(65534) != 0) return 2;
    queueInfoEnt rec;
    vnInitQueueInfoEnt(&rec);
    rec.queue = strdup("mine");
    rec.priority = 10;
    char normal[] = "normal";
    // All the arguments are valid, because the argument checks come before the administrator check
    // and would otherwise hide its result.
    const int created = vnQueueCreate(&rec), updated = vnQueueUpdate(&rec),
              deleted = vnQueueDelete(normal);
    printf("%d %d %d %d", created, updated, deleted, vnserrno);
    return 0;
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "17 17 17 17");
  for (int code = 115; code <= 117; code++) EXPECT_TRUE(c.sent(code).empty()) << code;
}

TEST(QueueAdmin, UnreachableSchedulerIsAnEncodingError) {
  BatchCluster c(fixture);
  vorntest::ScopedEnv tries("VN_NTRIES", "1");
  commResetCaches_();
  c.command("refuse hosta VNSCHED");
  char normal[] = "normal";
  // The request encodes well, but configQueue reports any failed call to the scheduler as
  // VNSE_XDR.
  EXPECT_EQ(vnQueueDelete(normal), VNSE_XDR);
  EXPECT_EQ(vnserrno, VNSE_XDR);
}

} // namespace
