// Tests of the cron child: the lines of cron.conf, the warnings of the lines it skips, and the
// child's life on a clock that jumps to each moment it waits for, so no minute is waited.
#include "cmd/execcmd.h"
#include "config.h"
#include "cron.h"
#include "exporter.testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zel::exporter;
using exportertest::ClusterEnv;
using vorntest::TempDir;

namespace {

using Steady = std::chrono::steady_clock;

using exportertest::readAll;

// Resumes the search one character after each match began, so overlapping matches count too: "aa"
// is found twice in "aaa". The parts passed in this program cannot overlap themselves, so their
// counts are plain occurrences.
size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Polls every 20 ms for up to 20 seconds of real time, whatever the child's stepping clock says.
// The last call after the deadline catches a condition that came true during the final sleep.
bool eventually(const std::function<bool()> &done) {
  for (auto end = Steady::now() + std::chrono::seconds(20); Steady::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Gives a moment on 20 December 2026 in the local zone: tm_year counts from 1900 and tm_mon from
// 0, so 11 is December. The -1 in tm_isdst leaves it to mktime to find whether summer time
// applies.
std::time_t localMinute(int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 20;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Moves at once to each moment the scheduler waits for, a given number of times; then stands
// still until the scheduler stops.
class SteppingClock : public zel::clock::Clock {
public:
  SteppingClock(std::time_t start, int steps) : now_(start), steps_(steps) {}
  std::time_t Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  // Returns true when the moment has come and false when the wait was stopped. A moment that is
  // not in the future is granted at once and costs no step. With three steps from 10:00:30, waits
  // for 10:01, 10:02 and 10:03 are granted and the wait for 10:04 blocks.
  bool WaitUntil(std::time_t when, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    if (when <= now_) return true;
    if (steps_ > 0) {
      --steps_;
      now_ = when;
      return true;
    }
    // The predicate is never true, so wakeups without cause go back to sleep and only a stop
    // request ends the wait. The false returned next tells the caller that the moment was not
    // reached.
    cv_.wait(lock, stop, [] { return false; });
    return false;
  }

private:
  std::mutex mu_;
  // The plain condition_variable has no wait that takes a stop_token; the _any variant does.
  std::condition_variable_any cv_;
  std::time_t now_;
  int steps_;
};

// runCron in a child process of the test, on a stepping clock, its output streams in files.
class CronProcess {
public:
  // The child gets a copy of the environment and memory as they are at the fork, so a test must
  // set its variables and write cron.conf before it builds this object.
  CronProcess(const std::string &dir, int steps)
      : out_(dir + "/cron.out"), err_(dir + "/cron.err") {
    pid_ = fork();
    if (pid_ == 0) {
      int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Status 120 sets a failed redirection apart from the statuses the tests expect of runCron.
      // The dup2 calls come before runCron, so its log and its commands' output land in the files.
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(120);
      // The clock is made after the fork, so its mutex and condition variable belong to the child
      // alone. Starting at second 30 puts the first due minute at 10:01.
      runCron(std::make_shared<SteppingClock>(localMinute(10, 0, 30), steps));
      // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
      // would otherwise act a second time in the child.
      _exit(0);
    }
  }
  // Kills and reaps a child that poll has not collected, so a test left early by a failed ASSERT
  // leaves neither a running scheduler nor a zombie behind.
  ~CronProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string err() const { return readAll(err_); }
  std::string out() const { return readAll(out_); }
  bool waitForLog(const std::string &text) const {
    return eventually([&] { return err().find(text) != std::string::npos; });
  }
  // Callers send their signal before poll or waitExit has collected the child, while pid_ still
  // names it.
  void signal(int sig) const { kill(pid_, sig); }
  // The exit status once ended, -1 while it runs.
  int poll() {
    int status = 0;
    // WNOHANG makes waitpid return 0 for a child that still runs, which differs from pid_ and so
    // gives -1.
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    // A reaped pid may be given to another process, so it is forgotten here and the destructor
    // leaves it alone. Later calls of poll return -1; the status stays in status_.
    pid_ = -1;
    // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL gives 137. It can thus
    // be confused neither with a clean 0 nor with the -1 of a running child.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  // Gives up after the 20 seconds of eventually and then returns -1, so a child that hangs fails
  // the comparison instead of blocking the test.
  int waitExit() {
    eventually([&] { return poll() >= 0; });
    return status_;
  }

private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_, err_;
};

// The first five fields, joined by single blanks, are the spec and the rest is the command. A #
// starts a comment only as the first character that is not blank; after five fields it belongs to
// the command. Lines that are no job leave spec and command empty.
TEST(CronLines, FieldsScheduleAndCommand) {
  struct Case {
    const char *line;
    CronLine::Kind kind;
    const char *spec, *command;
  };
  const Case cases[] = {
      {"*/5 * * * *   echo   a    b", CronLine::Job, "*/5 * * * *", "echo a b"},
      {"\t0  4 * *\tmon  /usr/bin/printf '%s\\n'  'x    y'  \r", CronLine::Job, "0 4 * * mon",
       "/usr/bin/printf '%s\\n' 'x y'"}, // blanks shrink inside quotes too
      {"* * * * *", CronLine::TooFewFields, "", ""},
      {"  * * * ", CronLine::TooFewFields, "", ""},
      {"", CronLine::Skipped, "", ""},
      {" \t  ", CronLine::Skipped, "", ""},
      {"# * * * * * echo no", CronLine::Skipped, "", ""},
      {"   #* * * * * echo no", CronLine::Skipped, "", ""},
      {"* * * * * #not a comment", CronLine::Job, "* * * * *", "#not a comment"},
  };
  for (const Case &c : cases) {
    CronLine got = parseCronLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.spec, c.spec) << c.line;
    EXPECT_EQ(got.command, c.command) << c.line;
  }
}

TEST(CronLoad, SkippedLinesAreWarnedWithTheirLineNumbers) {
  TempDir dir;
  std::string file = dir.write("cron.conf", "# periodic commands\n"      // 1
                                            "\n"                         // 2
                                            "    \t \n"                  // 3
                                            "* * * * *\n"                // 4
                                            "61 * * * * echo bad\n"      // 5
                                            "*/5 * * * *   echo   a b\n" // 6
                                            "0 4 * * * /bin/true\n"      // 7
                                            "0 0 * jan,foo * echo x");   // 8, no line end
  zel::cron::Scheduler sched;
  testing::internal::CaptureStderr();
  auto loaded = loadJobs(sched, file);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(sched.Jobs(), 2u);
  EXPECT_NE(
      err.find("level=warning msg=\"Skipping invalid line 4 in " + file + ": not enough fields\""),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("msg=\"Warning: Skipping invalid cron spec on line 5 ('61 * * * *'): "
                     "minute value 61 out of range 0-59\""),
            std::string::npos)
      << err;
  // The scheduler's message quotes the bad month, and the log line wraps the message in quotes of
  // its own, so the inner ones arrive with a backslash before them.
  EXPECT_NE(err.find("on line 8 ('0 0 * jan,foo *'): invalid month value \\\"foo\\\""),
            std::string::npos)
      << err;
  // Three line ends mean three log lines, which shows that the comment and the two blank lines
  // gave no warning.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST(CronLoad, UnreadableFilesAndOverlongLinesFail) {
  TempDir dir;
  zel::cron::Scheduler sched;
  auto missing = loadJobs(sched, dir.path() + "/cron.conf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + dir.path() + "/cron.conf: no such file or directory");

  // A line of exactly the bound is read; one byte more fails, naming the line.
  std::string longest = "# " + std::string(kCronLineMax - 2, 'x');
  std::string fits = dir.write("fits", longest + "\n* * * * * /bin/true\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(loadJobs(sched, fits));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(sched.Jobs(), 1u);
  std::string over = dir.write("over", "* * * * * /bin/true\n" + longest + "x\n");
  auto tooLong = loadJobs(sched, over);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error(), "read " + over + ": line 2: longer than 65536 bytes");

  // A directory can be opened for reading, but the read fails, so the error starts with "read" and
  // a line number, not with "open" as for the missing file.
  auto directory = loadJobs(sched, dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "read " + dir.path() + ": line 1: is a directory");
}

// Three clock steps make three due minutes, and each of the two jobs runs once in each. The second
// job always exits with 3, which shows that a failure is logged and does not keep the job from
// running in the next minute.
TEST(CronChild, EveryMinuteJobRunsAtEachMinuteAndFailuresAreLogged) {
  ClusterEnv env;
  TempDir dir;
  std::string marker = dir.path() + "/marker";
  env.writeCron("# every minute\n"
                "* * * * * echo run >>" +
                marker +
                "\n"
                "* * * * * echo to-stdout; exit 3\n");
  CronProcess cron(dir.path(), 3);
  // Only the first job is awaited here; the last runs of the second may still be going on when the
  // signal is sent, and the exact counts below rely on the stop waiting for them.
  ASSERT_TRUE(eventually([&] { return count(readAll(marker), "run\n") == 3; }))
      << readAll(marker) << cron.err();
  cron.signal(SIGTERM);
  EXPECT_EQ(cron.waitExit(), 0) << cron.err();
  // Stopping waited for every run, so all are accounted for, and no fourth minute came.
  std::string err = cron.err();
  EXPECT_EQ(readAll(marker), "run\nrun\nrun\n");
  EXPECT_EQ(count(err, "msg=\"Running command: echo run >>" + marker + "\""), 3u) << err;
  EXPECT_EQ(count(err, "level=error msg=\"Error running command 'echo to-stdout; exit 3': exit "
                       "status 3\""),
            3u)
      << err;
  // What a command prints reaches the child's own standard output. The other job redirects its
  // output to the marker, so nothing of it appears here.
  EXPECT_EQ(cron.out(), "to-stdout\nto-stdout\nto-stdout\n");
  size_t started = err.find("msg=\"Cron scheduler started\"");
  size_t shutting = err.find("msg=\"Shutting down scheduler...\"");
  size_t stopped = err.find("msg=\"Scheduler stopped gracefully.\"");
  ASSERT_NE(started, std::string::npos) << err;
  ASSERT_NE(shutting, std::string::npos) << err;
  ASSERT_NE(stopped, std::string::npos) << err;
  EXPECT_LT(started, shutting);
  EXPECT_LT(shutting, stopped);
}

// One step gives one run, which the test holds open through the file release. The started file
// proves that the run has begun before the signal is sent.
TEST(CronChild, StopSignalDuringARunWaitsForItAndEndsWithStatusZero) {
  ClusterEnv env;
  TempDir dir;
  const std::string &d = dir.path();
  // The run holds until the test lets it go (for at most 20 seconds).
  env.writeCron("* * * * * touch " + d + "/started; for i in $(seq 400); do [ -e " + d +
                "/release ] && break; sleep 0.05; done; touch " + d + "/finished\n");
  CronProcess cron(d, 1);
  ASSERT_TRUE(eventually([&] { return access((d + "/started").c_str(), F_OK) == 0; }))
      << cron.err();
  cron.signal(SIGTERM);
  ASSERT_TRUE(cron.waitForLog("Shutting down scheduler...")) << cron.err();
  // Once the shutdown is logged, this pause gives a child that does not wait for its run time to
  // end, so the poll after it would notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(cron.poll(), -1) << "the child ended while its run went on";
  EXPECT_EQ(cron.err().find("Scheduler stopped gracefully."), std::string::npos);
  dir.write("release", "");
  EXPECT_EQ(cron.waitExit(), 0) << cron.err();
  EXPECT_EQ(access((d + "/finished").c_str(), F_OK), 0) << "the run was cut short";
  EXPECT_NE(cron.err().find("msg=\"Scheduler stopped gracefully.\""), std::string::npos);
}

// Both cases wait until the stub has logged two queries to the cluster. For the host that is not
// master, an empty marker thus means that two due runs were refused, not that the test looked too
// early.
TEST(CronChild, OnlyTheActiveHostRunsTheCommands) {
  struct Case {
    const char *name;
    std::string master; // the master host the cluster reports
    bool runs;
  };
  const Case cases[] = {{"another host is master", "m1-elsewhere", false},
                        {"this host is master", exportertest::localShortName(), true}};
  for (const Case &c : cases) {
    ClusterEnv env;
    TempDir dir;
    std::string marker = dir.path() + "/marker", clusterLog = dir.path() + "/cluster.log";
    env.writeConf("master_only: true\n");
    env.clusterOutput(exportertest::clusterLine("c1", c.master));
    env.set("STUB_CLUSTER_LOG", clusterLog);
    env.writeCron("* * * * * echo run >>" + marker + "\n");
    CronProcess cron(dir.path(), 2);
    // Each due run asks the cluster first.
    ASSERT_TRUE(eventually([&] { return count(readAll(clusterLog), "vcluster\n") == 2; }))
        << c.name << ": " << cron.err();
    cron.signal(SIGTERM);
    EXPECT_EQ(cron.waitExit(), 0) << c.name;
    EXPECT_EQ(readAll(marker), c.runs ? "run\nrun\n" : "") << c.name;
    EXPECT_EQ(count(cron.err(), "Running command"), c.runs ? 2u : 0u) << c.name << cron.err();
  }
}

// Five steps are on offer, yet no job makes any minute due. The child must stay alive without
// jobs, and SIGINT must end it as cleanly as SIGTERM does in the other tests.
TEST(CronChild, CommentsOnlyRunNothingAndWaitForTheStopSignal) {
  ClusterEnv env;
  TempDir dir;
  env.writeCron("# nothing yet\n\n   # nor here\n");
  CronProcess cron(dir.path(), 5);
  ASSERT_TRUE(cron.waitForLog("Cron scheduler started")) << cron.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cron.poll(), -1);
  cron.signal(SIGINT);
  EXPECT_EQ(cron.waitExit(), 0);
  EXPECT_EQ(count(cron.err(), "\n"), 3u) << cron.err(); // started, shutting down, stopped
}

// Runs the exporter binary itself, with CRON_CHILD=1 in its environment, instead of forking
// runCron, so the way from program start to the exit status is covered too.
TEST(CronChild, MissingConfigurationEndsTheChildWithStatusOne) {
  struct Case {
    const char *name;
    bool envdir;   // a configuration directory is named
    bool cronConf; // it holds cron.conf
    std::string log;
  };
  TempDir dir;
  const Case cases[] = {
      {"no directory", false, false, "level=error msg=\"Failed to get environment. Cron exits\""},
      {"no cron.conf", true, false,
       "level=warning msg=\"open " + dir.path() +
           "/cron.conf: no such file or directory. Cron exits\""},
  };
  for (const Case &c : cases) {
    vorntest::ScopedEnv vn("VN_ENVDIR", c.envdir ? std::optional<std::string>(dir.path())
                                                 : std::optional<std::string>(""));
    // Removed so that a value set where the tests run cannot influence the result.
    vorntest::ScopedEnv lsf("LSF_ENVDIR", std::nullopt);
    zel::cmd::ExecOptions options;
    // Bounds the run, so a child that started its scheduler by mistake fails the test instead of
    // holding it up.
    options.timeout = std::chrono::seconds(30);
    auto r = zel::cmd::ExecCmd({"CRON_CHILD=1"}, EXPORTER_BIN, {}, std::nullopt, options);
    EXPECT_EQ(r.exitStatus, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.log), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("Cron scheduler started"), std::string::npos) << c.name;
  }
}

} // namespace
