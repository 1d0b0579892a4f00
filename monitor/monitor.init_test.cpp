// The monitor library's start-up against the minicluster and a statwatch.conf: what a
// success sets, what makes it fail and start over, the bounded waits of a tool on a cluster
// or scheduler that is down, and the event directory.
#include "monitor.h"
#include "minicluster.h"
#include "monitor.program.h"
#include "testenv.h"
#include "vnsched.h"
#include "vorn.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using vorntest::ChildRun;
using vorntest::ClusterClient;
using vorntest::MiniCluster;
using vorntest::runInChild;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// Runs initialization() in child processes, because the library keeps its state in globals and a
// start-up must begin from nothing. A test writes statwatch.conf into the MiniCluster's
// configuration directory, may set a fault on the cluster, and hands run() a body for the child.
// There the waits are recorded instead of slept, and when the body ends the globals are printed as
// text. The parent sees no library state of its own: it judges by the exit status, the printed
// state in r.out and the log in r.err.
std::string me() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

// The success test expects the event directory to be this localdir followed by /data, so the two
// must change together.
std::string fixture(const std::string &admins) {
  return "cluster: moncluster\n"
         "master: hosta\n"
         "admins: [" +
         admins +
         "]\n"
         "conf: {VN_SHAREDIR: /nonexistent/share}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "vnsched:\n"
         "  parameters:\n"
         "    defaultQueues: normal\n"
         "    localdir: /var/vorn/work\n";
}

// Stands in for real waiting, so a test can check how often and how long the library would have
// paused without taking that time.
std::vector<unsigned> sleeps;
void recordSleep(unsigned s) {
  sleeps.push_back(s);
}

// Prints the state a start-up left, one "key=value" per line.
std::string state() {
  std::string out = "esurl=";
  if (esurl)
    for (int i = 0; i < esurl->num; i++) out += std::string(i ? "," : "") + esurl->url[i];
  else
    out += "(none)";
  out += std::string("\ncluster=") + (cluster_name ? cluster_name : "(none)");
  out += std::string("\nlog_dir=") + log_dir + "\neventdir=" + eventdir;
  out += "\nuse_estream=" + std::to_string(use_estream);
  // Each wait is followed by a blank, the last one too: two waits of 5 print as "sleeps=5 5 " and
  // the line end. Tests that match up to the line end thereby check the number of waits as well.
  out += "\nsleeps=";
  for (unsigned s : sleeps) out += std::to_string(s) + " ";
  return out + "\n";
}

class Startup : public ::testing::Test {
protected:
  void SetUp() override {
    // The log directory is made beside the configuration directory: keep it in ours.
    tmp_ = std::make_unique<ScopedEnv>("TMPDIR", top_.path());
    cluster_ = std::make_unique<MiniCluster>(fixture(me()));
  }
  void TearDown() override {
    // The reverse of SetUp: the cluster goes while TMPDIR still has the value it was built under.
    cluster_.reset();
    tmp_.reset();
  }
  void conf(const std::string &text) { writeFile("statwatch.conf", text); }
  void writeFile(const std::string &name, const std::string &text) {
    FILE *fp = fopen((cluster_->confDir() + "/" + name).c_str(), "w");
    // In a helper an ASSERT returns from the helper only, so after a failure here the calling test
    // goes on without the file.
    ASSERT_NE(fp, nullptr);
    fputs(text.c_str(), fp);
    fclose(fp);
  }
  // Runs body in a child whose library talks to the cluster as a tool or the service.
  ChildRun run(int mode, const std::function<int()> &body) {
    // Made before the child starts and kept until its result is back, so the child runs wholly
    // within the client's lifetime.
    ClusterClient client(*cluster_);
    return runInChild([&] {
      log_mode = mode;
      sleeps.clear();
      // Installed before the body runs, so a body may put its own sleep function in place, as the
      // service test does.
      monSetSleep_(recordSleep);
      int rc = body();
      // Printed whether the body succeeded or not, so that failure tests can check what was left
      // unset. The body's result becomes the exit status.
      fputs(state().c_str(), stdout);
      return rc;
    });
  }

  TempDir top_;
  std::unique_ptr<ScopedEnv> tmp_;
  std::unique_ptr<MiniCluster> cluster_;
};

// es1 has no port and gets 9200, while es2:9201 keeps its own. The configuration directory lies
// directly in top_, so the log directory beside it is top_/log.
TEST_F(Startup, SuccessSetsServersClusterLogDirectoryAndEventDirectory) {
  conf("# monitor settings\nHOSTMETRICSS=es1,es2:9201\nUSE_ESTREAM=y\n");
  ChildRun r = run(1, [] { return initialization("hostmetrics"); });
  EXPECT_EQ(r.status, 0) << r.err;
  std::string logDir = top_.path() + "/log";
  EXPECT_EQ(r.out, "esurl=http://es1:9200,http://es2:9201\ncluster=moncluster\nlog_dir=" + logDir +
                       "\neventdir=/var/vorn/work/data\nuse_estream=1\nsleeps=\n");
  struct stat st;
  EXPECT_EQ(stat(logDir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_NE(r.err.find("hostmetrics started for ZEL"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("GB/memory unit=1048576.000000"), std::string::npos) << r.err;
}

TEST_F(Startup, SecondCallAfterSuccessReadsNothing) {
  conf("HOSTMETRICSS=es1\n");
  std::string path = cluster_->confDir() + "/statwatch.conf";
  // The file is rewritten between two calls in the same process. If the second call read it, esurl
  // would name "other" instead of es1.
  ChildRun r = run(1, [path] {
    if (initialization("t") != 0) return 1;
    FILE *fp = fopen(path.c_str(), "w");
    fputs("HOSTMETRICSS=other\n", fp);
    fclose(fp);
    return initialization("t");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("esurl=http://es1:9200\n"), std::string::npos) << r.out;
  EXPECT_EQ(cluster_->requestsWith("code=20 ").size(), 1u) << "the scheduler is asked once";
}

// Both calls of a case run in one child: the first must return 1 with esurl still null, and the
// second must succeed once the file is good. State left over from the failure would show in the
// second call.
TEST_F(Startup, FailuresLeaveTheLibraryUninitialisedAndALaterCallStartsOver) {
  struct Case {
    const char *conf; // null: no file
    const char *message;
  } cases[] = {
      {nullptr, "initialization: can't open statwatch.conf"},
      {"LOGFILES=x.log\n",
       "initialization: HOSTMETRICSS is not configured correctly in statwatch.conf"},
      {"HOSTMETRICSS=\n",
       "initialization: HOSTMETRICSS is not configured correctly in statwatch.conf"},
  };
  std::string path = cluster_->confDir() + "/statwatch.conf";
  for (const auto &c : cases) {
    // The child of the case before left a good file on disk, which outlives the child. Without
    // this the case would not start from its own configuration.
    unlink(path.c_str());
    if (c.conf) conf(c.conf);
    ChildRun r = run(1, [path] {
      // 2 marks a first call that did not fail as expected, apart from the 1 that initialization()
      // itself returns.
      if (initialization("t") != 1 || esurl) return 2;
      FILE *fp = fopen(path.c_str(), "w");
      fputs("HOSTMETRICSS=good\n", fp);
      fclose(fp);
      return initialization("t");
    });
    EXPECT_EQ(r.status, 0) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("esurl=http://good:9200\n"), std::string::npos) << r.out;
  }
}

TEST_F(Startup, MissingConfigurationDirectoryFails) {
  ChildRun r = run(1, [] {
    // Unset in the child only, so the environment of the tests that follow is untouched.
    unsetenv("VN_ENVDIR");
    return initialization("t");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("initialization: The scheduler ENVDIR is not set"), std::string::npos);
  EXPECT_NE(r.out.find("esurl=(none)"), std::string::npos);
}

// Two tries give one pause of 10 seconds: the wait lies between tries, and none follows the last.
// A pause after the second try would print "sleeps=10 10 " and fail the match.
TEST_F(Startup, ToolGivesUpOnAClusterThatDoesNotAnswerAfterItsTries) {
  conf("HOSTMETRICSS=es1\n");
  cluster_->command("fault * * drop x* udp");
  ScopedEnv tries("STATWATCH_TOOL_TRIES", "2");
  ChildRun r = run(1, [] { return initialization("t"); });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("sleeps=10 \n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("initialization: getclustername error: "), std::string::npos) << r.err;
}

TEST_F(Startup, ServiceWaitsForTheClusterNameEveryTenSeconds) {
  conf("HOSTMETRICSS=es1\n");
  cluster_->command("fault * * drop x* udp");
  // The cluster answers again during the first pause.
  static MiniCluster *cluster = cluster_.get();
  // Mode 0 is the service. The pause itself lifts the fault, so the start-up can succeed only if
  // it asks again after waiting.
  ChildRun r = run(0, [] {
    // The lambda captures nothing, which lets it serve as a plain function; that is why the
    // cluster is reached through a static pointer.
    monSetSleep_([](unsigned s) {
      sleeps.push_back(s);
      cluster->command("clear");
    });
    return initialization("statwatch");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("cluster=moncluster"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sleeps=10 "), std::string::npos) << r.out;
}

// Three tries give two pauses of 5 seconds, against 10 for the cluster name. The cluster still
// answers here, only the scheduler refuses.
TEST_F(Startup, ToolGivesUpOnASchedulerThatIsDownAndLogsItOnce) {
  conf("HOSTMETRICSS=es1\n");
  cluster_->command("refuse hosta VNSCHED");
  ScopedEnv tries("STATWATCH_TOOL_TRIES", "3");
  ChildRun r = run(1, [] {
    setenv("VN_NTRIES", "1", 1);
    return initialization("t");
  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("sleeps=5 5 \n"), std::string::npos) << r.out;
  size_t first = r.err.find("getEventDir: the scheduler is down. Trying...");
  ASSERT_NE(first, std::string::npos) << r.err;
  // "the scheduler is down" begins 13 characters into the message found above, so starting 30
  // further on passes it and finds only a second message.
  EXPECT_EQ(r.err.find("the scheduler is down", first + 30), std::string::npos) << "logged once\n"
                                                                                << r.err;
}

// Unlike a scheduler that is down, one whose answer can't be decoded doesn't fail the start-up:
// the result is 0 and the event directory is the built-in one.
TEST_F(Startup, UndecodableParametersGiveTheFixedWorkDirectory) {
  conf("HOSTMETRICSS=es1\n");
  cluster_->command("fault * 20 code 0 x*");
  ChildRun r = run(1, [] { return initialization("t"); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("eventdir=" MONITOR_WORK_DATA_DIR "\n"), std::string::npos) << r.out;
}

// statwatch.conf has no USE_ESTREAM here, so the value must come from jobwatchd.yaml, where "yes"
// counts as on.
TEST_F(Startup, EventStreamSwitchComesFromJobwatchdWhenTheFileDoesNotSetIt) {
  conf("HOSTMETRICSS=es1\n");
  writeFile("jobwatchd.yaml", "service: 1\nuse_estream: yes\n");
  ChildRun r = run(1, [] { return initialization("t"); });
  EXPECT_NE(r.out.find("use_estream=1"), std::string::npos) << r.out;
  writeFile("jobwatchd.yaml", "  use_estream: y\n");
  // Calls useStream() alone and makes its answer the exit status: 0 means the indented key was
  // passed over.
  r = run(1, [] { return useStream(); });
  EXPECT_EQ(r.status, 0) << "the line must begin with the key";
}

} // namespace
