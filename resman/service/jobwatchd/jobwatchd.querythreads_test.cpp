// Job queries of one batch running at once, as the service's threads run them: sixteen
// queries of every kind (all jobs, one user's, ids, array summaries) on one table. The
// same file is built alone under ThreadSanitizer, which fails the run on any data race
// between the threads.
#include "jobwatchd_testlib.h"
#include "libs.xdr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace jwtest;

constexpr time_t T0 = 1700000000;
constexpr int CLIENTS = 16;

std::string encode(jobInfoReq2 req) {
  std::vector<char> buf(1 << 16);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  VNHeader hdr;
  initVNHeader_(&hdr);
  const bool ok = xdr_jobInfoReq2(&x, &req, &hdr);
  const size_t len = xdr_getpos(&x);
  xdr_destroy(&x);
  return ok ? std::string(buf.data(), len) : std::string();
}

struct Query {
  int options;
  std::string user;
  std::vector<VN_LONG_INT> ids;
  std::string body;
  size_t expected = 0;
};

TEST(QueryThreads, SixteenQueriesAtOnceOnOneTable) {
  TableReset reset;
  vornConf conf{};
  char yes[] = "y";
  conf.params.user_view_alljobs = yes;
  jobwatchdVornConf_ = &conf;
  vnOpenLog("jobwatchd", nullptr, 1, "LOG_DEBUG");
  // 400 jobs of four users and 20 arrays of ten elements, half of them running.
  const char *users[] = {"alice", "bob", "carol", "dave"};
  for (int k = 1; k <= 420; k++) {
    const std::string name = k > 400 ? "sweep[1-10]" : "job" + std::to_string(k);
    auto rec = newJobRec(k, name, T0 + k, users[k % 4]);
    ASSERT_EQ(applyEvent_(rec.get()), 0);
    if (k % 2 == 0) {
      auto st = startRec(k, k > 400 ? 3 : 0, T0 + k + 1);
      ASSERT_EQ(applyEvent_(st.get()), 0);
    }
  }
  std::vector<Query> queries;
  for (int c = 0; c < CLIENTS; c++) {
    Query q;
    switch (c % 4) {
    case 0:
      q.options = 0x1;
      q.user = "all";
      break;
    case 1:
      q.options = 0x1;
      q.user = users[c / 4];
      break;
    case 2:
      q.options = JW_OPT_SUMMARY;
      q.user = "all";
      break;
    default:
      q.options = 0x40;
      q.user = "all";
      q.ids = {7, 8, 402, 410, 9999};
    }
    jobInfoReq2 req{};
    req.options = q.options;
    req.userName = q.user.data();
    req.projectName = req.jobName = req.queue = req.host = req.auth_user = S("");
    req.njobids = int(q.ids.size());
    req.jobIds = q.ids.empty() ? nullptr : q.ids.data();
    q.body = encode(req);
    jwResult_ r;
    getJobList(&req, "alice", r);
    q.expected = r.size();
    queries.push_back(q);
  }
  std::vector<int> serverEnd(CLIENTS), clientEnd(CLIENTS);
  for (int c = 0; c < CLIENTS; c++) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    serverEnd[size_t(c)] = sv[0];
    clientEnd[size_t(c)] = sv[1];
  }
  // As a batch does: the queries decoded by the dispatching thread, answered at once.
  std::vector<jobInfoReq2> decoded(CLIENTS);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = 2;
  for (int c = 0; c < CLIENTS; c++) {
    std::string &body = queries[size_t(c)].body;
    XDR x;
    xdrmem_create(&x, body.data(), u_int(body.size()), XDR_DECODE);
    ASSERT_EQ(decodeJobInfoReq_(&x, serverEnd[size_t(c)], &hdr, &decoded[size_t(c)]), 0);
    xdr_destroy(&x);
  }
  std::vector<Counted> got(CLIENTS);
  std::vector<std::thread> threads;
  for (int c = 0; c < CLIENTS; c++) {
    threads.emplace_back(
        [&, c] { answerJobInfoReq_(&decoded[size_t(c)], serverEnd[size_t(c)], &hdr, "alice"); });
    threads.emplace_back([&, c] { got[size_t(c)] = countReply(clientEnd[size_t(c)]); });
  }
  for (auto &t : threads) t.join();
  for (int c = 0; c < CLIENTS; c++) {
    close(serverEnd[size_t(c)]);
    close(clientEnd[size_t(c)]);
    EXPECT_EQ(got[size_t(c)].head, 0) << c;
    EXPECT_EQ(size_t(got[size_t(c)].jobs), queries[size_t(c)].expected) << c;
    EXPECT_TRUE(got[size_t(c)].countdown) << c;
  }
  jobwatchdVornConf_ = nullptr;
}

} // namespace
