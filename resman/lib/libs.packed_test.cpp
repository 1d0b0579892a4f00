// Packed submission: jobs over one kept channel marked as packed, the scheduler's refusals
// with the channel still open, and the site's esub run for every packed job.
#include "libs.batchtest.h"
#include "libs.esub.h"
#include "libs.submit.h"
#include "libs.xdr.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

using batchtest::BatchCluster;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::ScopedParam;
using vorntest::TempDir;

namespace {

// Submits jobs with vnPackSubmit over one channel to a mini cluster's scheduler and checks both
// ends. PackCluster starts the cluster, opens the channel and closes it again; pack() makes one
// submission and gathers the id, error, printed text and reply. What the scheduler received is
// read from its log lines and from the .job and .req files it leaves in the cluster's directory.
// Tests that do not want the esub unset VN_SERVERDIR, while the last one points it at a stub hook.
struct PackCluster {
  // Declared before mc, whose configuration names this directory; it is also destroyed after mc.
  TempDir dir;
  BatchCluster mc;
  int ch = -1;
  // The text is pasted inside the submit mapping, so it must begin with a comma, as in ", reply:
  // 23". Job ids start at 41.
  explicit PackCluster(const std::string &submit = "")
      : mc("cluster: mini\nmaster: hosta\nconf: {VN_AUTH: setuid}\nhosts:\n"
           "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
           "vnsched:\n  submit: {dir: " +
           dir.path() + ", nextJobId: 41" + submit + "}\n") {
    ch = vnSchedConnect();
    EXPECT_GE(ch, 0) << vnserrno;
  }
  ~PackCluster() {
    // The destructor's body runs before the members go, so the channel is closed while the cluster
    // is still up.
    if (ch >= 0) vnSchedClose(ch);
  }
  std::string jobFile(int id) { return readFile(dir.path() + "/" + std::to_string(id) + ".job"); }
  // The queue of job id's request as the library's codec decodes it.
  std::string queueOf(int id) {
    std::string body = readFile(dir.path() + "/" + std::to_string(id) + ".req");
    XDR x;
    xdrmem_create(&x, body.data(), u_int(body.size()), XDR_DECODE);
    vnAuth auth{};
    VNHeader hdr{};
    // Decoding starts straight at the vnAuth, so there is no header to read and the version the
    // codecs look at is set by hand.
    hdr.version = VORN_XDR_VERSION;
    // The decoder writes these eleven texts into room the caller provides; the count must match
    // the list in fixed.
    std::vector<std::vector<char>> buffers(11, std::vector<char>(4097));
    submitReq r{};
    char **fixed[] = {&r.fromHost, &r.hostSpec,    &r.inFile,       &r.outFile,
                      &r.errFile,  &r.inFileSpool, &r.commandSpool, &r.chkpntDir,
                      &r.jobFile,  &r.subHomeDir,  &r.cwd};
    for (size_t i = 0; i < 11; i++) *fixed[i] = buffers[i].data();
    // A request that cannot be decoded gives "?", which differs from one with an empty queue.
    std::string queue = "?";
    if (xdr_vnAuth(&x, &auth, &hdr) && xdr_submitReq(&x, &r, &hdr)) {
      queue = r.queue ? r.queue : "";
      // Frees what the decoder allocated, so the queue name is copied out first.
      xdr_vnfree(xdr_submitReq, &r, nullptr);
    }
    xdr_destroy(&x);
    return queue;
  }
};

submit record(const char *command) {
  submit s{};
  for (int &l : s.rLimits) l = -1;
  // The command is a literal, so such a record must not be given to freeSubmit.
  s.command = const_cast<char *>(command);
  return s;
}

struct Packed {
  VN_LONG_INT id;
  int err;
  std::string out;
  submitReply reply;
};
Packed pack(int ch, submit &s) {
  // Text still buffered from before would otherwise land in the capture; the flush after the call
  // brings the job's own message in.
  fflush(stdout);
  testing::internal::CaptureStdout();
  Packed r{};
  r.id = vnPackSubmit(ch, &s, &r.reply);
  // Read at once, before another library call can change it.
  r.err = vnserrno;
  fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// The connection and reserved fields of the scheduler's submission log lines.
std::string connOf(const std::string &line) {
  const size_t at = line.find(" conn=");
  // For " conn=7 reserved=2" this gives " conn=7". When the field is the last one, the count is
  // too large and substr stops at the end of the line.
  return at == std::string::npos ? "" : line.substr(at, line.find(' ', at + 1) - at);
}

TEST(PackedSubmit, TwoJobsShareOneChannelMarkedAsPacked) {
  PackCluster c;
  ScopedParam noEsub(VN_SERVERDIR, std::nullopt);
  submit a = record("sleep 1"), b = record("sleep 2");
  const Packed first = pack(c.ch, a);
  const Packed second = pack(c.ch, b);
  EXPECT_EQ(first.id, 41) << first.err;
  EXPECT_EQ(second.id, 42) << second.err;
  EXPECT_EQ(first.out, "Job 41 has been submitted to the default queue [normal].\n");
  EXPECT_STREQ(second.reply.queue, "normal");
  EXPECT_EQ(second.reply.invalidJobId, 42);
  const auto lines = c.mc.sent(1);
  ASSERT_EQ(lines.size(), 2u);
  // Without this check two lines lacking the field would compare equal.
  EXPECT_NE(connOf(lines[0]), "");
  EXPECT_EQ(connOf(lines[0]), connOf(lines[1])) << lines[0] << "\n" << lines[1];
  for (const std::string &l : lines) EXPECT_NE(l.find(" reserved=2"), std::string::npos) << l;
  // vnPackSubmit reuses static buffers, so the second job file must show the second command.
  EXPECT_NE(c.jobFile(42).find("# VN: User input\nsleep 2\n"), std::string::npos);
}

TEST(PackedSubmit, RefusalFillsTheReplyAndLeavesTheChannelOpen) {
  PackCluster c(", reply: 23, invalidReqIndx: 1");
  ScopedParam noEsub(VN_SERVERDIR, std::nullopt);
  submit a = record("true");
  const Packed refused = pack(c.ch, a);
  EXPECT_EQ(refused.id, -1);
  EXPECT_EQ(refused.err, VNSE_BAD_HOST);
  EXPECT_EQ(refused.reply.invalidReqIndx, 1);
  EXPECT_STREQ(refused.reply.queue, "normal");
  // The submission message is printed for a positive job id, so a refusal prints nothing.
  EXPECT_EQ(refused.out, "");
  // The same channel carries the next request.
  submit b = record("true");
  EXPECT_EQ(pack(c.ch, b).err, VNSE_BAD_HOST);
  EXPECT_EQ(c.mc.sent(1).size(), 2u);
}

TEST(PackedSubmit, ReplyWithoutABodyIsAFailureWithEmptyTexts) {
  // Success code 0 with no body: send_batch_chan turns it into VNSE_PROTOCOL and points the texts
  // at an empty string, so they can be read without a null test.
  BatchCluster mc("cluster: mini\nmaster: hosta\nconf: {VN_AUTH: setuid}\nhosts:\n"
                  "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                  "vnsched:\n  answers:\n    - {code: 1, reply: 0}\n");
  ScopedParam noEsub(VN_SERVERDIR, std::nullopt);
  const int ch = vnSchedConnect();
  ASSERT_GE(ch, 0);
  submit a = record("true");
  const Packed r = pack(ch, a);
  vnSchedClose(ch);
  EXPECT_EQ(r.id, -1);
  EXPECT_EQ(r.err, VNSE_PROTOCOL);
  EXPECT_STREQ(r.reply.queue, "");
  EXPECT_STREQ(r.reply.invalidJobName, "");
  EXPECT_EQ(r.reply.invalidJobId, 0);
}

TEST(PackedSubmit, SiteEsubRunsForEveryPackedJob) {
  PackCluster c;
  TempDir hookDir;
  // The hook runs as the user, who must be able to enter its directory.
  chmod(hookDir.path().c_str(), 0755);
  vorntest::installStub(hookDir.path(), "esub");
  ScopedParam serverDir(VN_SERVERDIR, hookDir.path());
  ScopedEnv out("STUB_HOOK_OUTPUT", "checked");
  ScopedEnv noParm("STUB_HOOK_COPY_PARM", std::nullopt);
  ScopedEnv noEnv("STUB_HOOK_MODIFY_ENV", std::nullopt);
  submit a = record("true");
  {
    ScopedEnv m("STUB_HOOK_MODIFY", "VN_SUB_QUEUE=\"policy\"\n");
    ScopedEnv e("STUB_HOOK_EXIT", std::nullopt);
    const Packed r = pack(c.ch, a);
    ASSERT_EQ(r.id, 41) << r.err;
    EXPECT_EQ(c.queueOf(41), "policy");
    const std::string jf = c.jobFile(41);
    // 12 characters of heading, "7" and a newline, a null byte and the 7 of "checked" make 22.
    EXPECT_EQ(jf.substr(jf.size() - 22), "# VN: edata\n7\n" + std::string(1, '\0') + "checked");
    // The hook's modification stored an allocated queue name in the record, and nothing else frees
    // it here.
    free(a.queue);
  }
  {
    ScopedEnv m("STUB_HOOK_MODIFY", std::nullopt);
    ScopedEnv e("STUB_HOOK_EXIT", "97");
    submit b = record("true");
    const Packed r = pack(c.ch, b);
    EXPECT_EQ(r.id, -1);
    EXPECT_EQ(r.err, VNSE_ESUB_ABORT);
  }
  EXPECT_EQ(c.mc.sent(1).size(), 1u) << "the rejected job reached the scheduler";
  {
    // With the hook gone, no data of an earlier job travels with the next.
    ScopedParam none(VN_SERVERDIR, std::nullopt);
    submit d = record("true");
    // The rejected job was never sent, so it took no id. Its successor's job file ends with 12 + 2
    // + 1 = 15 characters and a data length of 0.
    ASSERT_EQ(pack(c.ch, d).id, 42);
    const std::string jf = c.jobFile(42);
    EXPECT_EQ(jf.substr(jf.size() - 15), "# VN: edata\n0\n" + std::string(1, '\0'));
  }
}

} // namespace
