// The Elasticsearch client against the stand-in: rotation over servers that refuse, the
// time limit of a tool, reply buffers, authentication, error replies and the saved body,
// index creation, bulk loading, the result window and the clean-up of old bodies.
#include "monitor.h"
#include "esstub.h"
#include "monitor.program.h"
#include "testenv.h"
#include "vorn.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using vorntest::CaptureFd;
using vorntest::EsStub;
using vorntest::logLines;
using vorntest::readFile;
using vorntest::TempDir;

namespace {

// Kept at namespace scope because monSleepFn is a plain function pointer and a hook cannot capture
// state. SetUp empties it, so each test sees only its own pauses.
std::vector<unsigned> sleeps;
void recordSleep(unsigned s) {
  sleeps.push_back(s);
}
time_t fakeNow = 0;
time_t fakeClock() {
  return fakeNow;
}

// A tool whose saved bodies go to a fresh current directory, talking to the given servers.
class EsClient : public ::testing::Test {
protected:
  // Does by hand the part of initialization the client needs. The change of directory comes first
  // because a tool saves putbody.log in the current directory. monReset_ runs before the calloc
  // because it frees esurl, and the block must come from the malloc family because it is released
  // with free.
  void SetUp() override {
    ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    log_ = dir_.path() + "/requests.log";
    monReset_();
    esurl = static_cast<esURL *>(calloc(1, sizeof(esURL)));
    log_mode = 1;
    tool_tries = 2;
    tool_timeout = 5;
    es_error_log = 1;
    sleeps.clear();
    monSetSleep_(recordSleep);
    vnOpenLog("statwatch", nullptr, 1, "LOG_INFO");
  }
  // monReset_ releases the server list and any credentials a test has set. The seams and log_mode
  // are process-wide, so they go back to their defaults here, and the old directory is restored
  // before dir_ is destroyed.
  void TearDown() override {
    monReset_();
    monSetSleep_(nullptr);
    monSetClock_(nullptr);
    log_mode = 0;
    EXPECT_EQ(chdir(oldCwd_), 0);
  }
  // The addresses are copied with strdup because fail() frees each one. There is no bounds check,
  // so a test may add at most MAX_ES_SERVERS (3) addresses to one list.
  void servers(const std::vector<std::string> &hostPorts) {
    for (const auto &hp : hostPorts) esurl->url[esurl->num++] = strdup(("http://" + hp).c_str());
  }
  // The stubs are held by pointer, so a reference returned here stays valid when a later call
  // makes the vector grow.
  EsStub &stub(const std::string &name, std::vector<std::string> options = {}) {
    stubs_.push_back(std::make_unique<EsStub>(name, log_, std::move(options)));
    return *stubs_.back();
  }
  std::vector<std::string> lines(const std::string &text = "") { return logLines(log_, text); }

  TempDir dir_;
  std::string log_;
  std::vector<std::unique_ptr<EsStub>> stubs_;
  char oldCwd_[PATH_MAX];
};

// Two requests leave four log lines: a is asked and refuses, b answers, and the second request
// goes straight to b because goodurl is now 1. Moving on within a pass costs no pause.
TEST_F(EsClient, RequestMovesToTheSecondServerWhenTheFirstRefusesAndStaysThere) {
  EsStub &a = stub("a", {"--refuse"});
  EsStub &b = stub("b");
  servers({a.hostPort(), b.hostPort()});
  const char *r = esget("", nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(strstr(r, "\"name\":\"b\""), nullptr) << r;
  EXPECT_EQ(goodurl, 1);
  esget("", nullptr, 0);
  auto all = lines();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].rfind("a GET / ", 0), 0u) << all[0];
  EXPECT_EQ(all[1], "a refused");
  EXPECT_EQ(all[2].rfind("b GET / ", 0), 0u) << all[2];
  EXPECT_EQ(all[3].rfind("b GET / ", 0), 0u) << "the next request starts at b: " << all[3];
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(EsClient, PassesStartAtTheLastServerThenWrapAroundWithAPauseAndAToolGivesUp) {
  EsStub &a = stub("a", {"--refuse"});
  EsStub &b = stub("b", {"--refuse"});
  EsStub &c = stub("c", {"--refuse"});
  servers({a.hostPort(), b.hostPort(), c.hostPort()});
  // With three servers and a start at index 1, the first pass asks b and c and does not go back to
  // a. After the pause the second pass begins at index 0 and asks a, b and c. That makes five
  // requests for tool_tries = 2.
  goodurl = 1;
  CaptureFd err;
  EXPECT_EQ(esget("jobs/_search", nullptr, 0), nullptr);
  std::string logged = err.take();
  std::vector<std::string> order;
  // The filter drops the "refused" lines, and the first character of each remaining line is the
  // name of the stub that was asked.
  for (const auto &l : lines("GET")) order.push_back(l.substr(0, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a", "b", "c"}));
  // One pause of 10 seconds for two passes: it falls between them, and none follows the last, when
  // the tool gives up.
  EXPECT_EQ(sleeps, std::vector<unsigned>{10});
  // The logger counts a repeated line instead of writing it again.
  EXPECT_NE(logged.find("get jobs/_search failed Server returned nothing"), std::string::npos)
      << logged;
}

TEST_F(EsClient, TheServiceKeepsPassingUntilAServerAnswers) {
  // Service mode ignores tool_tries. With the fixture's limit of 2 a tool would have given up
  // after the second refusal, while here the fourth pass gets the answer.
  log_mode = 0;
  EsStub &a = stub("a", {"--refuse"});
  servers({a.hostPort()});
  // The third pause lets the server answer again.
  static EsStub *server = &a;
  // The lambda must not capture anything to convert to monSleepFn, so it reaches the stub through
  // the static pointer above. Switching the stub inside the pause makes the recovery happen at a
  // known point, without real waiting.
  monSetSleep_([](unsigned s) {
    sleeps.push_back(s);
    if (sleeps.size() == 3) server->mode("answer");
  });
  EXPECT_NE(esget("", nullptr, 0), nullptr);
  EXPECT_EQ(sleeps, (std::vector<unsigned>{10, 10, 10}));
  EXPECT_EQ(lines("refused").size(), 3u);
}

TEST_F(EsClient, SlowServerHitsTheToolsTimeLimitAndTheNextServerAnswers) {
  // One second against a delay of four: the request to the first server times out well before its
  // reply, and the time limit counts as a failure that moves the request on.
  tool_timeout = 1;
  EsStub &slow = stub("slow", {"--delay-ms", "4000"});
  EsStub &fast = stub("fast");
  servers({slow.hostPort(), fast.hostPort()});
  const char *r = esget("", nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(strstr(r, "\"name\":\"fast\""), nullptr) << r;
  // Alone, the slow server leaves the tool without an answer.
  monReset_();
  // monReset_ has freed the server list and left esurl null, so a new one is needed before
  // servers() can fill it.
  esurl = static_cast<esURL *>(calloc(1, sizeof(esURL)));
  servers({slow.hostPort()});
  tool_tries = 1;
  CaptureFd err;
  EXPECT_EQ(esget("", nullptr, 0), nullptr);
  // The two spaces are intended: the suffix of this request is empty and stands between "get" and
  // "failed".
  EXPECT_NE(err.take().find("get  failed Timeout was reached"), std::string::npos);
}

TEST_F(EsClient, ReplyBufferDoublesFrom64KiBAndHoldsTheWholeReply) {
  EsStub &a = stub("a");
  servers({a.hostPort()});
  const char *r = esget("_stub/bytes/1000", nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(strlen(r), 1000u);
  // 1000 bytes fit into the first allocation, so the capacity is still the starting 64 KiB.
  EXPECT_EQ(esReplyCapacity_(), 65536u);
  r = esget("_stub/bytes/200000", nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(strlen(r), 200000u);
  EXPECT_EQ(std::string(r).substr(0, 8), "{\"pad\":\"");
  // 65536 doubles to 131072, which is too small for 200000 bytes, and then to 262144, which holds
  // them.
  EXPECT_EQ(esReplyCapacity_(), 262144u);
  // Each attempt starts empty: a short reply after a long one is not its tail.
  r = esget("_stub/bytes/20", nullptr, 0);
  EXPECT_EQ(strlen(r), 20u);
}

// The length decides the method: the second query passes a non-null but empty body with length 0
// and still goes out as a GET.
TEST_F(EsClient, QueriesWithABodyArePostsAndWithoutOneGets) {
  EsStub &a = stub("a");
  servers({a.hostPort()});
  const std::string body = "{\"query\":{\"match_all\":{}}}";
  ASSERT_NE(esget("x/_search", body.c_str(), body.size()), nullptr);
  ASSERT_NE(esget("x/_search", "", 0), nullptr);
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(
      all[0].find("a POST /x/_search auth=- len=" + std::to_string(body.size()) + " body=" + body),
      std::string::npos)
      << all[0];
  EXPECT_NE(all[1].find("a GET /x/_search auth=- len=0"), std::string::npos) << all[1];
}

TEST_F(EsClient, PasswordGivesBasicAuthenticationAndNoPasswordNone) {
  EsStub &a = stub("a");
  servers({a.hostPort()});
  // Both strings are allocated because monReset_ releases them with free; a literal here would
  // break TearDown.
  es_username = strdup("elastic");
  es_password = strdup("s3cret");
  esget("", nullptr, 0);
  // The pointer is cleared after the free because monReset_ frees it again in TearDown. The user
  // name stays set, which shows that the missing password alone turns authentication off.
  free(es_password);
  es_password = nullptr;
  esget("", nullptr, 0);
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  // base64 of "elastic:s3cret"
  EXPECT_NE(all[0].find("auth=Basic ZWxhc3RpYzpzM2NyZXQ="), std::string::npos) << all[0];
  EXPECT_NE(all[1].find("auth=- "), std::string::npos) << all[1];
}

TEST_F(EsClient, ErrorReplyIsLoggedInShortAndItsBodySavedWithoutFollowingALink) {
  EsStub &a = stub("a");
  servers({a.hostPort()});
  // A planted link must not carry the saved body elsewhere.
  std::string victim = dir_.write("victim", "untouched");
  // The link lies in the current directory under the very name the client saves to, so a write
  // that followed it would overwrite victim.
  ASSERT_EQ(symlink(victim.c_str(), "putbody.log"), 0);
  std::string body = "{\"query\":{\"match\":{\"name\":\"" + std::string(2000, 'h') + "\"}}}";
  CaptureFd err;
  const char *r = esget("missing/_search", body.c_str(), body.size());
  std::string logged = err.take();
  ASSERT_NE(r, nullptr);
  EXPECT_NE(strstr(r, "index_not_found_exception"), nullptr) << "the error reply is returned";
  EXPECT_EQ(readFile(victim), "untouched");
  // unlink removes the link itself, not its target. With the name free again, the next error can
  // save its body as an ordinary file, which the last check reads.
  ASSERT_EQ(unlink("putbody.log"), 0);

  // The reply names the index, so a long name makes a long error.
  const std::string suffix = std::string(800, 'm') + "/_search";
  CaptureFd err2;
  esget(suffix.c_str(), body.c_str(), body.size());
  logged = err2.take();
  size_t at = logged.find("get error: \"error\":{");
  ASSERT_NE(at, std::string::npos) << logged;
  // The 11 characters skipped are "get error: ", so the excerpt starts at the quoted word error
  // and runs to the end of the log line. The 800-letter index name makes the reply longer than the
  // 500 characters that are logged.
  std::string excerpt = logged.substr(at + 11, logged.find('\n', at) - at - 11);
  EXPECT_EQ(excerpt.size(), 500u) << excerpt;
  EXPECT_EQ(readFile("putbody.log"), body);
}

// Covers two separate reasons for silence. The first query fails while es_error_log is 0. The
// second runs with logging on again, but asks to update a document that does not exist, and that
// is not reported either.
TEST_F(EsClient, QuietQueriesAndMissingDocumentsLogAndSaveNothing) {
  EsStub &a = stub("a");
  servers({a.hostPort()});
  const std::string body = "{\"doc\":{\"x\":1}}";
  CaptureFd err;
  es_error_log = 0;
  esget("missing/_search", body.c_str(), body.size());
  es_error_log = 1;
  esget("jobs/_update/7", body.c_str(), body.size());
  std::string logged = err.take();
  EXPECT_EQ(logged.find("error:"), std::string::npos) << logged;
  EXPECT_NE(access("putbody.log", F_OK), 0);
}

TEST_F(EsClient, WriteErrorIsLoggedAndSavedAndAnEmptyWriteSendsNothing) {
  EsStub &a = stub("a");
  servers({a.hostPort()});
  // The length counts, not the text: with length 0 nothing is sent even though the body pointer
  // holds "{}", and the call reports success.
  EXPECT_EQ(esput("jobs/_doc/1", "{}", 0), 0);
  EXPECT_TRUE(lines().empty());
  const std::string bad = "{not json";
  CaptureFd err;
  // The result is 0 although the server rejected the document, because esput returns -1 only when
  // no server answered. A caller learns of a rejected write from the log and the saved body, not
  // from the result.
  EXPECT_EQ(esput("jobs/_doc/1", bad.c_str(), bad.size()), 0);
  std::string logged = err.take();
  EXPECT_NE(logged.find("put error: \"error\":{"), std::string::npos) << logged;
  EXPECT_NE(logged.find("mapper_parsing_exception"), std::string::npos) << logged;
  EXPECT_EQ(readFile("putbody.log"), bad);
  auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].find("a PUT /jobs/_doc/1 auth=- len=9 body={not json"), std::string::npos)
      << all[0];
}

TEST_F(EsClient, LargeWriteTravelsWhole) {
  EsStub &a = stub("a");
  servers({a.hostPort()});
  // 3 << 20 is 3145728 letters; with the 8 characters before them and the 2 after, the document
  // has 3145738 bytes, far more than one network write is likely to carry.
  std::string doc = "{\"pad\":\"" + std::string(3 << 20, 'p') + "\"}";
  EXPECT_EQ(esput("big/_doc/1", doc.c_str(), doc.size()), 0);
  auto all = lines("PUT /big/_doc/1");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].find("len=" + std::to_string(doc.size())), std::string::npos);
  // The log shows that the length arrived; the search shows that the stub also took the body as
  // one document.
  const char *r = esget("big/_search", nullptr, 0);
  EXPECT_NE(strstr(r, "\"total\":{\"value\":1"), nullptr);
}

// A single server has nowhere to put a replica, so the index is created with none. With two or
// three servers the settings are left empty and Elasticsearch applies its defaults. The first case
// also shows where the mappings go.
TEST_F(EsClient, IndexCreationBodyDependsOnTheNumberOfServers) {
  struct Case {
    int servers;
    const char *mappings;
    const char *body;
  } cases[] = {
      {1, LOGFILE_MAPPING,
       "{\"settings\":{\"index\":{\"number_of_replicas\":0}},\"mappings\":{\"properties\":"
       "{\"cluster\":{\"type\":\"keyword\"}}}}"},
      {2, nullptr, "{\"settings\":{}}"},
      {3, nullptr, "{\"settings\":{}}"},
  };
  EsStub &a = stub("a");
  for (const auto &c : cases) {
    monReset_();
    esurl = static_cast<esURL *>(calloc(1, sizeof(esURL)));
    // Every entry is the address of the same stub, since only the number of configured servers
    // matters here.
    servers(std::vector<std::string>(size_t(c.servers), a.hostPort()));
    std::string index = "idx" + std::to_string(c.servers);
    CaptureFd err;
    EXPECT_EQ(createIndex(index.c_str(), c.mappings), 0);
    EXPECT_EQ(err.take().find("error"), std::string::npos) << "the existence query is quiet";
    // The space after the name ends the path in the request line, so only the creation of this
    // very index is counted.
    auto puts = lines("PUT /" + index + " ");
    ASSERT_EQ(puts.size(), 1u) << c.servers;
    EXPECT_EQ(puts[0].substr(puts[0].find("body=") + 5), c.body);
    // Once it exists, it is only looked up.
    EXPECT_EQ(createIndex(index.c_str(), c.mappings), 0);
    EXPECT_EQ(lines("PUT /" + index + " ").size(), 1u);
  }
}

// If the existence query gets no answer, the index may well be there. createIndex therefore
// returns 1 and sends no PUT.
TEST_F(EsClient, IndexCreationWithoutAReplyReportsFailure) {
  EsStub &a = stub("a", {"--refuse"});
  servers({a.hostPort()});
  tool_tries = 1;
  EXPECT_EQ(createIndex("idx", nullptr), 1);
  EXPECT_TRUE(lines("PUT").empty());
}

TEST_F(EsClient, BulkIsSentWhenForcedOrFullAndEmptiedAfterwards) {
  EsStub &a = stub("a");
  servers({a.hostPort()});
  buffer b;
  new_buffer(&b, "hosts");
  ASSERT_EQ(b.jsonlenmax, ES_JSON_SIZE);
  ASSERT_EQ(b.bulklenmax, ES_BULK_SIZE);
  updatebulk(&b, nullptr, "\n", 1);
  EXPECT_TRUE(lines().empty()) << "nothing pending, nothing sent";
  const char *doc = "{\"name\":\"h1\"}";
  // The caller fills json and sets jsonlen itself. The copy leaves out the terminating null, so
  // updatebulk has to go by the length.
  b.jsonlen = int(strlen(doc));
  memcpy(b.json, doc, size_t(b.jsonlen));
  // The action line, the document and the newline are joined in this order, as the bulk format
  // wants one JSON object on each line.
  updatebulk(&b, "{\"index\":{\"_id\":\"1\"}}\n", "\n", 0);
  EXPECT_TRUE(lines().empty()) << "below the size, mode 0 keeps it";
  EXPECT_EQ(std::string(b.bulk), "{\"index\":{\"_id\":\"1\"}}\n{\"name\":\"h1\"}\n");
  // A null head appends nothing, so this call only sends what is pending. The document is still in
  // json, but the length check below shows that it is not added a second time.
  updatebulk(&b, nullptr, nullptr, 1);
  auto sent = lines("POST /hosts/_bulk");
  ASSERT_EQ(sent.size(), 1u);
  const std::string pending = "{\"index\":{\"_id\":\"1\"}}\n{\"name\":\"h1\"}\n";
  EXPECT_NE(sent[0].find("len=" + std::to_string(pending.size())), std::string::npos) << sent[0];
  EXPECT_EQ(b.bulklen, 0);
  EXPECT_STREQ(b.bulk, "");
  EXPECT_NE(strstr(esget("hosts/_search", nullptr, 0), "\"name\":\"h1\""), nullptr);
  destroy_buffer(&b);
  EXPECT_EQ(b.json, nullptr);
}

TEST_F(EsClient, BulkReachingItsSizeIsSentAndGrowsWhenADocumentDoesNotFit) {
  EsStub &a = stub("a");
  servers({a.hostPort()});
  buffer b;
  new_buffer(&b, "jobs");
  // The document has 10000110 bytes, which is more than either initial buffer holds: ES_JSON_SIZE
  // is 1000000 and ES_BULK_SIZE is 10000000.
  std::string doc = "{\"pad\":\"" + std::string(ES_BULK_SIZE + 100, 'q') + "\"}";
  b.jsonlen = int(doc.size());
  // jsonlen must be set before this call, because the new size is derived from it, and the copy
  // must come after, when there is room. The extra byte leaves space for a terminator.
  adjust_json(&b);
  EXPECT_EQ(b.jsonlenmax, b.jsonlen + 1);
  memcpy(b.json, doc.data(), doc.size());
  updatebulk(&b, "{\"index\":{\"_id\":\"1\"}}\n", "\n", 0);
  EXPECT_GT(b.bulklenmax, int(doc.size()));
  // The mode was 0, so the size alone caused the send.
  ASSERT_EQ(lines("POST /jobs/_bulk").size(), 1u);
  EXPECT_EQ(b.bulklen, 0);
  destroy_buffer(&b);
}

TEST_F(EsClient, ResultWindowIsWrittenToTheThreeIndexesInOrder) {
  EsStub &a = stub("a");
  servers({a.hostPort()});
  set_maxquery(1234);
  auto all = lines("PUT");
  ASSERT_EQ(all.size(), 3u);
  // The trailing space ends the path, and the loop pairs the requests with the names by position,
  // so a change of order fails the test.
  const char *suffixes[] = {"/jobs/_settings ", "/jobs-time/_settings ", "/hosts-time/_settings "};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_NE(all[i].find(suffixes[i]), std::string::npos) << all[i];
    EXPECT_NE(all[i].find("body={\"index\":{\"max_result_window\":\"1234\"}}"), std::string::npos);
  }
}

// Returns void because the ASSERT macros leave the function with a bare return. The time is set
// after the file is closed, so that nothing done to it afterwards changes it.
void plant(const std::string &path, time_t mtime) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  utimbuf t{mtime, mtime};
  ASSERT_EQ(utime(path.c_str(), &t), 0);
}

TEST_F(EsClient, CleanUpRemovesOnlySavedBodiesOfEightHoursAndMore) {
  fakeNow = 1700000000;
  monSetClock_(fakeClock);
  TempDir d;
  // The limit is inclusive: a file aged exactly 28800 seconds goes, and putbody.new with 28799
  // stays. other.log is ten times older than the limit but is spared because of its name.
  plant(d.path() + "/putbody.log", fakeNow - PUTBODY_MAX_AGE);
  plant(d.path() + "/putbody.old", fakeNow - PUTBODY_MAX_AGE - 100);
  plant(d.path() + "/putbody.new", fakeNow - PUTBODY_MAX_AGE + 1);
  plant(d.path() + "/other.log", fakeNow - 10 * PUTBODY_MAX_AGE);
  clean_put_body_now_(d.path().c_str());
  namespace fs = std::filesystem;
  EXPECT_FALSE(fs::exists(d.path() + "/putbody.log"));
  EXPECT_FALSE(fs::exists(d.path() + "/putbody.old"));
  EXPECT_TRUE(fs::exists(d.path() + "/putbody.new"));
  EXPECT_TRUE(fs::exists(d.path() + "/other.log"));
}

TEST_F(EsClient, CleanUpRunsInTheBackgroundAtTheFirstWrite) {
  fakeNow = time(nullptr) + PUTBODY_MAX_AGE;
  monSetClock_(fakeClock);
  plant("putbody.log", time(nullptr));
  EsStub &a = stub("a");
  servers({a.hostPort()});
  EXPECT_EQ(esput("x", "{}", 2), 0);
  bool gone = false;
  // The removal runs in a process of its own and esput does not wait for it, so the test polls: up
  // to 500 times with 10 ms between, about five seconds.
  for (int i = 0; i < 500 && !gone; i++) {
    gone = access("putbody.log", F_OK) != 0;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone) << "the cleaner of the current directory removed the old body";
}

} // namespace
