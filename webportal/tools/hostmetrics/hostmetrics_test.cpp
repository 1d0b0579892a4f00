// hostmetrics: its argument check, the text search of a reply with each of its quirks, and
// whole runs against the minicluster and the Elasticsearch stand-in, answering empty on
// every failure.
#include "cmdtest.h"
#include "esstub.h"
#include "hostmetrics.h"
#include "minicluster.h"
#include "monitor.h"
#include "monitor.program.h"
#include "testenv.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

using vorntest::ChildRun;
using vorntest::EsStub;
using vorntest::logLines;
using vorntest::MiniCluster;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// One line each for ut, memUt, io and slotUt, in that order.
const char *const EMPTY = "[]\n[]\n[]\n[]\n";
const char *const USAGE =
    "Usage: hostmetrics hostname [num_of_data]\nSet environment ES_DEBUG to output esdata.json\n";
// The stand-in's clock: 2023-11-14T22:13:20Z.
const char *const STUB_NOW = "1700000000";

// The arguments are checked before the cluster or Elasticsearch is asked for anything, so these
// runs need neither. The count 0 fails the lower bound of 1; "-3", "x", "5x" and the empty string
// fail because a count may consist of digits only.
TEST(HostmetricsArgs, MissingHostOrABadCountPrintsTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"hostmetrics"},           {"hostmetrics", "h", "0"},  {"hostmetrics", "h", "-3"},
      {"hostmetrics", "h", "x"}, {"hostmetrics", "h", "5x"}, {"hostmetrics", "h", ""},
  };
  for (const auto &words : cases) {
    ChildRun r = vorntest::runCommand(hostmetricsMain, words);
    EXPECT_EQ(r.status, 1) << words.size();
    EXPECT_EQ(r.err, USAGE);
    EXPECT_EQ(r.out, "");
  }
}

TEST(HostmetricsQuery, NamesEnterTheBodyAsJsonStrings) {
  EXPECT_EQ(hostQueryBody("h\"1\\", "c"),
            "{\"query\":{\"bool\":{\"must\":[{\"match\":{\"name\":{\"query\":\"h\\\"1\\\\\","
            "\"operator\":\"and\"}}},{\"match\":{\"cluster\":\"c\"}},{\"range\":{\"@timestamp\":"
            "{\"gt\":\"now-1h\"}}}]}}}");
}

// Builds just the parts the text search looks at. Replies are made by joining such documents
// without commas or brackets, which is enough because the reply is not parsed as JSON.
std::string doc(const std::string &time, const std::string &rest) {
  return "{\"_source\":{\"@timestamp\":\"" + time + "\"," + rest + "}}";
}

// Chains the two steps as a whole run does, with the word "malformed" in place of the empty
// answer.
std::string parsed(const std::string &reply) {
  std::vector<dataS> s;
  if (!samplesFromReply(reply.c_str(), s)) return "malformed";
  return formatSamples(s);
}

TEST(HostmetricsSearch, SamplesPrintInTimeOrderWhateverTheOrderOfTheDocuments) {
  std::string reply = doc("2023-11-14T22:10:00.000Z",
                          "\"r15s\":1,\"ut\":0.5,\"memUt\":0.25,\"io\":7,\"slotUt\":0.125") +
                      doc("2023-11-14T22:00:00.000Z",
                          "\"r15s\":2,\"ut\":1.5,\"memUt\":0.75,\"io\":3.5,\"slotUt\":1");
  EXPECT_EQ(parsed(reply), "[[1699999200000,1.5000],[1699999800000,0.5000]]\n"
                           "[[1699999200000,0.7500],[1699999800000,0.2500]]\n"
                           "[[1699999200000,3.5000],[1699999800000,7.0000]]\n"
                           "[[1699999200000,1.0000],[1699999800000,0.1250]]\n");
}

TEST(HostmetricsSearch, EachQuirkOfTheTextSearch) {
  const std::string t = "2023-11-14T22:00:00.000Z";
  // Numbers are read from the character right after the colon, so a blank, a minus or a quote
  // there gives 0. 1.5e3 stops at the "e" and gives 1.5, while 1.2.3 is copied whole and strtof
  // takes 1.2 from it. A key that is not found leaves its field at 0. The error reply has no
  // "slotUt", so there are no samples and no time to reject: the result is four empty arrays and
  // not "malformed".
  struct Case {
    const char *what;
    std::string reply;
    std::string out;
  } cases[] = {
      {"a blank after the colon reads 0", doc(t, "\"slotUt\": 0.5,\"memUt\":-1,\"io\":\"2\""),
       "[[1699999200000,0.0000]]\n[[1699999200000,0.0000]]\n[[1699999200000,0.0000]]\n"
       "[[1699999200000,0.0000]]\n"},
      {"the ut after r15s counts, not the one before",
       doc(t, "\"ut\":0.9,\"r15s\":0.1,\"x\":{\"ut\":0.3},\"slotUt\":1"),
       "[[1699999200000,0.3000]]\n[[1699999200000,0.0000]]\n[[1699999200000,0.0000]]\n"
       "[[1699999200000,1.0000]]\n"},
      {"digits and dots only", doc(t, "\"io\":1.5e3,\"memUt\":1.2.3,\"slotUt\":2"),
       "[[1699999200000,0.0000]]\n[[1699999200000,1.2000]]\n[[1699999200000,1.5000]]\n"
       "[[1699999200000,2.0000]]\n"},
      {"slotUt alone counts the samples", doc(t, "\"io\":1") + doc(t, "\"io\":2,\"slotUt\":3"),
       "[[1699999200000,0.0000]]\n[[1699999200000,0.0000]]\n[[1699999200000,1.0000]]\n"
       "[[1699999200000,3.0000]]\n"},
      {"milliseconds other than 000 spoil the answer",
       doc("2023-11-14T22:00:00.123Z", "\"slotUt\":1"), "malformed"},
      {"a time without its zone spoils the answer", doc("2023-11-14T22:00:00", "\"slotUt\":1"),
       "malformed"},
      {"an error reply has no samples",
       "{\"error\":{\"type\":\"index_not_found_exception\"},\"status\":404}", "[]\n[]\n[]\n[]\n"},
  };
  // In the case with two documents and one "slotUt" there is one sample. It takes the first
  // occurrence of each key, so io 1 comes from the first document and slotUt 3 from the second.
  for (const auto &c : cases) EXPECT_EQ(parsed(c.reply), c.out) << c.what;
}

// The account running the tests is entered as the cluster's administrator; "root" is used when it
// has no password entry.
std::string me() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

// A global, because inRunDir must have the signature of a main function and cannot be handed the
// directory. SetUp has to fill it before the first run.
std::string runDir;
// The alarm ends a run that hangs. The change of directory decides where esdata.json is written,
// as hostmetrics uses a bare file name. Status 99 cannot be confused with hostmetrics' own, which
// are 0 and 1. The empty sleep function keeps pauses from costing time.
int inRunDir(int argc, char **argv) {
  alarm(vorntest::kRunDeadlineSeconds);
  if (chdir(runDir.c_str()) != 0) return 99;
  monSetSleep_([](unsigned) {});
  return hostmetricsMain(argc, argv);
}

// A cluster named "portal" with statwatch.conf naming the stand-ins given.
class Hostmetrics : public ::testing::Test {
protected:
  void SetUp() override {
    // Set before the cluster is created, so that whatever it places under TMPDIR goes into this
    // test's own directory.
    tmp_ = std::make_unique<ScopedEnv>("TMPDIR", top_.path());
    cluster_ =
        std::make_unique<MiniCluster>("cluster: portal\nmaster: hosta\nadmins: [" + me() +
                                      "]\nconf: {VN_SHAREDIR: /nonexistent/share}\nhosts:\n"
                                      "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                                      "vnsched:\n  parameters: {localdir: /var/vorn/work}\n");
    runDir = work_.path();
    log_ = work_.path() + "/requests.log";
  }
  void TearDown() override {
    stubs_.clear();
    cluster_.reset();
    tmp_.reset();
  }
  EsStub &stub(const std::string &name, std::vector<std::string> options = {}) {
    // The fixed clock makes "now-1h" select the same documents on each run. The path of the
    // documents is relative, so the tests depend on the directory they are started in.
    options.insert(options.end(), {"--docs", "testdata/hosts-time.docs", "--now", STUB_NOW});
    stubs_.push_back(std::make_unique<EsStub>(name, log_, options));
    return *stubs_.back();
  }
  // Returns void because ASSERT_NE needs that. A failed assertion leaves this helper only, and the
  // calling test goes on.
  void conf(const std::string &text) {
    FILE *fp = fopen((cluster_->confDir() + "/statwatch.conf").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs(text.c_str(), fp);
    fclose(fp);
  }
  ChildRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "hostmetrics");
    return vorntest::runOn(*cluster_, inRunDir, args);
  }

  TempDir top_, work_;
  std::unique_ptr<ScopedEnv> tmp_;
  std::unique_ptr<MiniCluster> cluster_;
  std::vector<std::unique_ptr<EsStub>> stubs_;
  std::string log_;
};

TEST_F(Hostmetrics, HostOfTheLastHourPrintsFourArraysInTimeOrder) {
  EsStub &es = stub("es");
  conf("HOSTMETRICSS=" + es.hostPort() + "\n");
  ChildRun r = run({"hostA", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[[1699998600000,0.1250],[1699999200000,0.5000],[1699999800000,0.7500]]\n"
                   "[[1699998600000,0.2000],[1699999200000,0.3000],[1699999800000,0.2500]]\n"
                   "[[1699998600000,3.0000],[1699999200000,0.0000],[1699999800000,12.5000]]\n"
                   "[[1699998600000,0.2500],[1699999200000,1.0000],[1699999800000,0.5000]]\n")
      << r.err;
  // The blank after size=3 is part of the search text, so that a size such as 30 would not match.
  auto sent = logLines(log_, "POST /hosts-time/_search?size=3 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("{\"match\":{\"cluster\":\"portal\"}}"), std::string::npos) << sent[0];
  // A result other than 0 means that the file does not exist.
  EXPECT_NE(access((work_.path() + "/esdata.json").c_str(), F_OK), 0) << "only with ES_DEBUG";
}

TEST_F(Hostmetrics, CountLimitsTheSamplesAndNamesAreEscaped) {
  EsStub &es = stub("es");
  conf("HOSTMETRICSS=" + es.hostPort() + "\n");
  // With a count of 1 only the newest document comes back. Words after the count are not looked
  // at.
  ChildRun r = run({"hostA", "1", "ignored"});
  EXPECT_EQ(r.out, "[[1699999800000,0.7500]]\n[[1699999800000,0.2500]]\n[[1699999800000,12.5000]]\n"
                   "[[1699999800000,0.5000]]\n");
  // The quote in the name finds its document only if the body carries it escaped. No count is
  // given, so the request asks for 500.
  r = run({"host\"q"});
  EXPECT_EQ(r.out, "[[1699999560000,0.5000]]\n[[1699999560000,0.3000]]\n[[1699999560000,0.0000]]\n"
                   "[[1699999560000,0.7500]]\n")
      << r.err;
  EXPECT_EQ(logLines(log_, "size=500 ").size(), 1u) << "the default count";
}

TEST_F(Hostmetrics, RequestMovesToTheSecondServerWhenTheFirstRefuses) {
  EsStub &a = stub("a", {"--refuse"});
  EsStub &b = stub("b");
  conf("HOSTMETRICSS=" + a.hostPort() + "," + b.hostPort() + "\n");
  ChildRun r = run({"hostA", "3"});
  // Each of the four arrays opens one bracket for itself and one for each of its 3 pairs, 16 in
  // all, so a complete answer is recognised without repeating its values.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '['), 4 + 4 * 3) << r.out << r.err;
  // A single refusal in the log shows that the request went on to the second server without trying
  // the first one again.
  EXPECT_EQ(logLines(log_, "a refused").size(), 1u);
  EXPECT_EQ(logLines(log_, "b POST /hosts-time/_search").size(), 1u);
}

TEST_F(Hostmetrics, EveryFailureAfterTheArgumentsGivesTheEmptyAnswer) {
  EsStub &es = stub("es");
  EsStub &down = stub("down", {"--refuse"});
  // The delay has to outlast the limit set through STATWATCH_TOOL_TIMEOUT below; whoever raises
  // the one must keep it below the other.
  EsStub &slow = stub("slow", {"--delay-ms", "3000"});
  // A case that names no fault gets a null pointer and runs against an undisturbed cluster.
  struct Case {
    const char *what;
    std::string conf; // empty: no statwatch.conf
    std::string host;
    const char *fault = nullptr;
  } cases[] = {
      {"no statwatch.conf", "", "hostA"},
      {"no server", "LOGFILES=all\n", "hostA"},
      {"no document in the last hour", "HOSTMETRICSS=" + es.hostPort() + "\n", "hostZ"},
      {"a time with milliseconds", "HOSTMETRICSS=" + es.hostPort() + "\n", "hostC"},
      {"no server answers", "HOSTMETRICSS=" + down.hostPort() + "\n", "hostA"},
      {"a server too slow", "HOSTMETRICSS=" + slow.hostPort() + "\n", "hostA"},
      {"no cluster name", "HOSTMETRICSS=" + es.hostPort() + "\n", "hostA", "fault * * drop x* udp"},
      // Last: its port stays closed.
      {"the scheduler down", "HOSTMETRICSS=" + es.hostPort() + "\n", "hostA",
       "refuse hosta VNSCHED"},
  };
  ScopedEnv tries("STATWATCH_TOOL_TRIES", "2");
  ScopedEnv limit("STATWATCH_TOOL_TIMEOUT", "1");
  for (const auto &c : cases) {
    // Both the configuration file and the fault of the previous case are removed first, so that
    // each case fails for its own reason.
    unlink((cluster_->confDir() + "/statwatch.conf").c_str());
    if (!c.conf.empty()) conf(c.conf);
    cluster_->command("clear");
    if (c.fault) cluster_->command(c.fault);
    ChildRun r = run({c.host});
    // A failure after the argument check still ends with status 0; the four empty arrays are the
    // only sign of it on standard output.
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, EMPTY) << c.what << "\n" << r.err;
  }
}

TEST_F(Hostmetrics, DebugCopyOfTheReplyReplacesTheFileButNotThroughALink) {
  EsStub &es = stub("es");
  conf("HOSTMETRICSS=" + es.hostPort() + "\n");
  // Only the presence of the variable counts, so an empty value switches the copy on too.
  ScopedEnv debug("ES_DEBUG", "");
  std::string copy = work_.path() + "/esdata.json";
  // Longer than the reply that replaces it. If the file were not cut to length 0 before writing,
  // its tail would still be a run of "o" and the check of the last character would fail.
  work_.write("esdata.json", std::string(100000, 'o'));
  ChildRun r = run({"hostA", "3"});
  EXPECT_EQ(r.status, 0);
  std::string written = readFile(copy);
  EXPECT_EQ(written.rfind("{\"took\":1,", 0), 0u) << written.substr(0, 80);
  EXPECT_EQ(written.back(), '}') << "the old longer content is gone";
  // symlink fails when the name exists, so the copy of the first run has to go.
  unlink(copy.c_str());
  std::string victim = work_.write("victim", "untouched");
  ASSERT_EQ(symlink(victim.c_str(), copy.c_str()), 0);
  // O_NOFOLLOW makes the open fail on a link. The program logs that and carries on, so the target
  // keeps its contents and the arrays are printed all the same.
  r = run({"hostA", "3"});
  EXPECT_EQ(readFile(victim), "untouched");
  EXPECT_NE(r.out, EMPTY) << "the answer does not depend on the copy";
}

} // namespace
