// The monitored log files against the Elasticsearch stand-in: index names, the files named
// by LOGFILES, and the scan of the log directory with its skip rules.
#include "monitor.h"
#include "esstub.h"
#include "minicluster.h"
#include "monitor.program.h"
#include "testenv.h"
#include "vorn.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using vorntest::CaptureFd;
using vorntest::EsStub;
using vorntest::logLines;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// Calls the log file functions in the test process itself, with an EsStub taking the place of
// Elasticsearch and writing its requests to requests.log. A test creates files through logFile(),
// runs init_logfiles(), add_log_file() or scan_logfiles(), then compares the library's list and
// the PUT requests with what it expects. The list is a global, so SetUp and TearDown both reset
// the library. listed() gives "path index" strings as a set, which makes the order of entries
// irrelevant, and an empty set when no list exists yet.
std::set<std::string> listed() {
  std::set<std::string> out;
  if (!logfile_list) return out;
  dlist_tr walk;
  dlist_start_walk(logfile_list, &walk);
  while (dlist *node = dlist_walk_fw(&walk)) {
    auto *f = static_cast<logfile *>(node->data);
    out.insert(std::string(f->filename) + " " + f->indexname);
  }
  return out;
}

class LogFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // Must come before the assignments below, as it clears the library's globals that they fill.
    monReset_();
    log_mode = 1;
    tool_tries = 1;
    esurl = static_cast<esURL *>(calloc(1, sizeof(esURL)));
    stub_ = std::make_unique<EsStub>("es", dir_.path() + "/requests.log");
    // initialization() is not run here, so the server list is filled by hand; num must grow with
    // each url stored.
    esurl->url[esurl->num++] = strdup(("http://" + stub_->hostPort()).c_str());
    logs_ = dir_.path() + "/log";
    // Only the name is set. The directory comes into being with the first logFile() call, which
    // the test of a missing directory relies on.
    snprintf(log_dir, sizeof log_dir, "%s", logs_.c_str());
    vnOpenLog("statwatch", nullptr, 1, "LOG_INFO");
  }
  void TearDown() override {
    monReset_();
    log_mode = 0;
  }
  std::string logFile(const std::string &name) { return dir_.write("log/" + name, "line\n"); }
  // Counts index creations only: other kinds of request in the stub's log do not match "es PUT /".
  std::vector<std::string> created() { return logLines(dir_.path() + "/requests.log", "es PUT /"); }

  TempDir dir_;
  std::string logs_;
  std::unique_ptr<EsStub> stub_;
};

TEST(IndexName, TakesTheFileNameWithDotsAsDashesWithinItsField) {
  char name[INDEX_NAME_LEN];
  get_index_name(name, "/var/log/vorn/vnexe.host1.log");
  EXPECT_STREQ(name, "vnexe-host1-log");
  get_index_name(name, "plain.log");
  EXPECT_STREQ(name, "plain-log");
  // The name has 304 characters and the field keeps 127 of them, so the cut falls inside the x's
  // and the ".log" is lost.
  std::string longPath = "/d/" + std::string(300, 'x') + ".log";
  get_index_name(name, longPath.c_str());
  EXPECT_EQ(std::string(name), std::string(127, 'x'));
}

TEST_F(LogFiles, NamedFilesAreIndexedWithTheClusterKeywordAndMissingOnesIgnored) {
  std::string a = logFile("app.log");
  CaptureFd err;
  // Comma and blank together separate two names and give no empty one between them.
  init_logfiles("app.log, gone.log");
  std::string logged = err.take();
  EXPECT_EQ(listed(), std::set<std::string>{a + " app-log"});
  EXPECT_NE(logged.find("init_logfiles: the log file <" + logs_ +
                        "/gone.log> does not exist or is not a regular file. Ignored"),
            std::string::npos)
      << logged;
  auto puts = created();
  ASSERT_EQ(puts.size(), 1u);
  // len=104 is the length of the JSON body that follows, so a change to LOGFILE_MAPPING must
  // change both here.
  EXPECT_NE(puts[0].find("PUT /app-log auth=- len=104 body={\"settings\":{\"index\":{\"number_of_"
                         "replicas\":0}},\"mappings\":{\"properties\":{\"cluster\":{\"type\":"
                         "\"keyword\"}}}}"),
            std::string::npos)
      << puts[0];
  // An empty list adds nothing and also removes nothing: the entry from the first call stays.
  init_logfiles("");
  EXPECT_EQ(listed().size(), 1u);
}

// "vnexe" has no ".log" in it, so it is taken as a daemon: VN_LOGDIR gives the directory and the
// cluster client makes hosta the local host, which leads to vnexe.hosta.log.
TEST_F(LogFiles, DaemonNameNamesItsFileInTheBaseLogDirectoryForThisHost) {
  vorntest::MiniCluster cluster("cluster: c\nmaster: hosta\nhosts:\n"
                                "  - {name: hosta, addr: 127.0.0.1, server: true}\n");
  vorntest::ClusterClient client(cluster);
  TempDir daemons;
  std::string file = daemons.write("vnexe.hosta.log", "x\n");
  ScopedEnv logdir("VN_LOGDIR", daemons.path());
  init_logfiles("vnexe");
  EXPECT_EQ(listed(), std::set<std::string>{file + " vnexe-hosta-log"});
}

TEST_F(LogFiles, FileWhoseIndexCannotBeMadeIsNotAdded) {
  // The file does exist, so the -1 below can only come from the index that the stub refuses to
  // make.
  logFile("app.log");
  stub_->mode("refuse");
  CaptureFd err;
  EXPECT_EQ(add_log_file((logs_ + "/app.log").c_str(), "app-log"), -1);
  EXPECT_NE(err.take().find("add_log_file: Failed to create index: app-log"), std::string::npos);
  EXPECT_TRUE(listed().empty());
}

TEST_F(LogFiles, ScanSkipsCopiesAndOtherServicesAndFollowsTheDirectory) {
  // Eight files, of which two are taken. "vnps.h1.log.0" is one of them because a suffix of 0 does
  // not mark a numbered copy, while ".log.1" does.
  for (const char *name : {"vnexe.h1.log", "vnexe.h1.log.1", "vnexe.h1.log.old", "vncrond.h1.log",
                           "zelrestd.log", ".hidden.log", "notes.txt", "vnps.h1.log.0"})
    logFile(name);
  scan_logfiles();
  EXPECT_EQ(listed(), (std::set<std::string>{logs_ + "/vnexe.h1.log vnexe-h1-log",
                                             logs_ + "/vnps.h1.log.0 vnps-h1-log-0"}));
  // A deleted file leaves the list at the next scan, a new one joins it once its index exists.
  unlink((logs_ + "/vnexe.h1.log").c_str());
  logFile("jobwatchd.h1.log");
  // Taken after the first scan, so the one PUT more that is expected below belongs to the new file
  // alone, not to vnps.h1.log.0, which was listed already.
  size_t before = created().size();
  scan_logfiles();
  EXPECT_EQ(listed(), (std::set<std::string>{logs_ + "/jobwatchd.h1.log jobwatchd-h1-log",
                                             logs_ + "/vnps.h1.log.0 vnps-h1-log-0"}));
  auto puts = created();
  ASSERT_EQ(puts.size(), before + 1);
  EXPECT_NE(puts.back().find("PUT /jobwatchd-h1-log "), std::string::npos);
  // A file already listed is not indexed again.
  scan_logfiles();
  EXPECT_EQ(created().size(), before + 1);
}

// No logFile() call comes first, so log_dir names a directory that does not exist.
TEST_F(LogFiles, ScanOfAMissingDirectoryIsLogged) {
  CaptureFd err;
  scan_logfiles();
  EXPECT_NE(err.take().find("scan_logfiles: cannot open and access log directory <" + logs_ + ">"),
            std::string::npos);
}

} // namespace
