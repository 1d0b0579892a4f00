// Tests of the server's records: the references that keep a task record, what ending a
// client does to its tasks, the tables' order, the kept processes and the effective user.
#include "vnexe.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

using vorntest::CaptureFd;
using vorntest::ScopedUser;

namespace {

using Clock = std::chrono::steady_clock;

// Each test gets its own empty task table and reset counts, and works on the same global tables
// the server code uses. Records still left at the end go through the server's own delete
// functions, and the processes in started are killed and reaped afterwards.
class Records : public ::testing::Test {
protected:
  void SetUp() override {
    vnOpenLog("exetest", nullptr, 1, "LOG_DEBUG");
    childSlots = 64;
    children = static_cast<child **>(calloc(size_t(childSlots), sizeof(child *)));
    childCnt = 0;
    clientCnt = 0;
    allow_accept = 1;
  }
  // Tasks go before clients: delete_client would run kill_child on a task without a terminal, with
  // its one-second sleep, while delete_child signals no process group itself.
  void TearDown() override {
    while (childCnt > 0) delete_child(children[0]);
    while (clientCnt > 0) delete_client(clients[0]);
    free(children);
    // childIndex and addChild test this pointer, so a null table makes them return -1 instead of
    // reading freed memory.
    children = nullptr;
    // Entries set to -1 were already reaped by their test. Without the check, kill(-pid) would
    // signal process 1 and waitpid(-1) would wait for any child.
    for (pid_t pid : started)
      if (pid > 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
  }

  // The record comes from calloc because delete_child releases it with free. A pid of 0 stands for
  // no process: kill_child and exeSweepLater both return at once for it.
  child *newChild(int pid, int refcnt, client *owner) {
    child *ch = static_cast<child *>(calloc(1, sizeof(child)));
    ch->pid = pid;
    ch->refcnt = refcnt;
    ch->backClnPtr = owner;
    // Zero is a valid descriptor, so zeroed memory is not enough: delete_child and forgetTasksOf
    // close whatever is 0 or above and would close standard input.
    ch->info = ch->stdio = ch->std_out.fd = ch->std_err.fd = ch->remsock.fd = -1;
    ch->running = 1;
    EXPECT_EQ(addChild(ch), 0);
    return ch;
  }
  client *newClient() {
    client *cl = static_cast<client *>(calloc(1, sizeof(client)));
    // Keeps delete_client from closing descriptor 0.
    cl->client_sock = -1;
    clients[clientCnt++] = cl;
    return cl;
  }
  // A process group whose leader ignores SIGTERM, as a task that will not end politely.
  pid_t stubbornTask() {
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      signal(SIGTERM, SIG_IGN);
      for (;;) pause();
    }
    // Parent and child both set the group, so it exists whichever runs first; kill_child signals
    // the group, not the single process.
    setpgid(pid, pid);
    started.push_back(pid);
    // The leader must have its disposition in place before the test signals it.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      std::string st = vorntest::readFile("/proc/" + std::to_string(pid) + "/status");
      size_t at = st.find("SigIgn:");
      // The mask is hexadecimal and signal n is bit n - 1: SIGTERM is 15, so bit 14, 0x4000. The 7
      // skips the length of "SigIgn:".
      if (at != std::string::npos && (std::stoull(st.substr(at + 7), nullptr, 16) & (1ull << 14)))
        break;
      usleep(5000);
    }
    return pid;
  }
  // A process of its own group that waits to be killed.
  pid_t strayProcess() {
    // A failed fork is returned as is and not recorded, so callers check for a pid above 0.
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      for (;;) pause();
    }
    if (pid > 0) {
      setpgid(pid, pid);
      started.push_back(pid);
    }
    return pid;
  }
  // Processes that TearDown must kill and reap. A test that reaps one itself clears the list or
  // sets the entry to -1, as the pid may be reused.
  std::vector<pid_t> started;
};

// unlink_child returns 2 only when the count reaches 0 and both buffers are empty. With one
// reference and 10 buffered bytes the count drops to 0, yet the result is 0 and the record stays.
TEST_F(Records, TaskRecordStaysWhileReferencesOrOutputRemain) {
  client *owner = newClient();
  const struct {
    const char *name;
    int refcnt;
    int outBytes, errBytes;
    int result;
  } cases[] = {
      {"references left", 2, 0, 0, 0},
      {"last reference", 1, 0, 0, 2},
      {"output still buffered", 1, 10, 0, 0},
      {"error output still buffered", 1, 0, 3, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    child *ch = newChild(0, c.refcnt, owner);
    for (auto [channel, bytes] :
         {std::pair{&ch->std_out, c.outBytes}, {&ch->std_err, c.errBytes}}) {
      channel->buffer = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
      channel->buffer->bcount = bytes;
    }
    EXPECT_EQ(unlink_child(ch), c.result);
    // After a result of 2 the record is freed, so only the table count may be looked at; otherwise
    // ch is still valid and the test deletes it.
    if (c.result == 2) {
      EXPECT_EQ(childCnt, 0);
    } else {
      ASSERT_EQ(childCnt, 1);
      EXPECT_EQ(ch->refcnt, c.refcnt - 1);
      delete_child(ch);
    }
  }
}

// With info at -1 no reference is dropped, so the record outlives its client with its count
// untouched; the missing remsock descriptor alone makes forgetTasksOf call kill_child.
TEST_F(Records, ClientGoneWithoutTaskTerminalEndsItsTasksHard) {
  client *cl = newClient();
  const pid_t pid = stubbornTask();
  child *ch = newChild(pid, 2, cl);
  const auto begun = Clock::now();
  delete_client(cl);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  started.clear();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // SIGTERM first, and SIGKILL only after a second's grace.
  EXPECT_GE(Clock::now() - begun, std::chrono::milliseconds(900));
  EXPECT_EQ(clientCnt, 0);
  ASSERT_EQ(childCnt, 1);
  EXPECT_EQ(ch->backClnPtr, nullptr);
}

// The open remsock descriptor is what spares the task: backClnPtr is already null when
// unlink_child runs, so that test alone would not. Closing info takes the count from 3 to 2.
TEST_F(Records, ClientGoneWithTaskTerminalLeavesTasksRunning) {
  client *cl = newClient();
  const pid_t pid = stubbornTask();
  int link[2], info[2];
  ASSERT_EQ(pipe(link), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, info), 0);
  child *ch = newChild(pid, 3, cl);
  ch->remsock.fd = link[0];
  ch->info = info[0];
  delete_client(cl);
  usleep(100000);
  EXPECT_EQ(kill(pid, 0), 0) << "the task was ended";
  ASSERT_EQ(childCnt, 1);
  EXPECT_EQ(ch->backClnPtr, nullptr);
  EXPECT_EQ(ch->info, -1);
  EXPECT_EQ(ch->refcnt, 2); // the information socket's reference went with it
  // The server's end of the information socket is closed: its peer sees end of file.
  char c;
  EXPECT_EQ(read(info[1], &c, 1), 0);
  close(link[0]);
  close(link[1]);
  close(info[1]);
}

// Deleting the middle record moves c from slot 2 to slot 1 and nulls the slot it left.
TEST_F(Records, TablesStayDenseInCreationOrder) {
  client *owner = newClient();
  child *a = newChild(0, 1, owner), *b = newChild(0, 1, owner), *c = newChild(0, 1, owner);
  delete_child(b);
  ASSERT_EQ(childCnt, 2);
  EXPECT_EQ(children[0], a);
  EXPECT_EQ(children[1], c);
  EXPECT_EQ(children[2], nullptr);
}

// Both records live on the stack, so the table lookup must refuse them before anything is freed. A
// null client returns without a message.
TEST_F(Records, UnknownRecordsAreLoggedAndLeftAlone) {
  client stranger{};
  child orphan{};
  client *owner = newClient();
  newChild(0, 1, owner);
  CaptureFd err;
  delete_client(&stranger);
  delete_child(&orphan);
  delete_client(nullptr);
  const std::string log = err.take();
  EXPECT_NE(log.find("delete_client: Deleting nonexistent client"), std::string::npos) << log;
  EXPECT_NE(log.find("delete_child: Deleting nonexistent child"), std::string::npos) << log;
  EXPECT_EQ(clientCnt, 1);
  EXPECT_EQ(childCnt, 1);
}

// With exeKeepPid at 0 the clean-up returns before touching the list, so process and list both
// remain; with 1 it kills the process, frees the list and nulls the pointer.
TEST_F(Records, KeptProcessesAreKilledOnlyWhenAskedToKeepThem) {
  for (int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    const pid_t pid = stubbornTask();
    exeKeepPid = keep;
    // Kept as the usage request keeps them: with the start time that the clean-up checks.
    exeKeepPidOf(pid, getuid());
    cleanUpKeptPids();
    usleep(100000);
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (keep) {
      EXPECT_EQ(got, pid);
      EXPECT_EQ(exeKeptPids, nullptr);
    } else {
      EXPECT_EQ(got, 0);
      EXPECT_NE(exeKeptPids, nullptr);
      // Nothing else frees the list in this case, and the next pass must start without the old
      // entry.
      listSetFree(exeKeptPids);
      exeKeptPids = nullptr;
    }
  }
  exeKeepPid = 0;
}

TEST(RecordHelpers, CopyArrayIsDeepAndFreeblkTakesNull) {
  char one[] = "A=1", two[] = "B=2";
  char *from[] = {one, two, nullptr};
  char **copy = copyArray(from);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy[0], "A=1");
  EXPECT_STREQ(copy[1], "B=2");
  EXPECT_EQ(copy[2], nullptr);
  EXPECT_NE(copy[0], one);
  freeblk(copy);
  freeblk(nullptr);
  // A null source still gives an allocated array holding just the terminator, which the caller has
  // to free.
  char **empty = copyArray(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], nullptr);
  freeblk(empty);
}

TEST(EffectiveUser, SwitchesThroughRootAndKeepsErrno) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  ScopedUser a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  vorntest::ChildChecks checks;
  // User ids belong to the whole process, so the switches happen in a forked child and the test
  // program stays root.
  auto run = vorntest::runInChild([&]() {
    debug = 0;
    errno = EAGAIN;
    VORN_CHILD_CHECK(checks, setEUid(a.uid()) == 0);
    VORN_CHILD_CHECK(checks, geteuid() == a.uid() && getuid() == 0);
    VORN_CHILD_CHECK(checks, errno == EAGAIN);
    // One ordinary user cannot switch straight to another, so setEUid goes through root first.
    // That works because seteuid left the real id at 0. The return value is the previous effective
    // id.
    VORN_CHILD_CHECK(checks, setEUid(b.uid()) == a.uid());
    VORN_CHILD_CHECK(checks, geteuid() == b.uid());
    VORN_CHILD_CHECK(checks, setEUid(0) == b.uid());
    VORN_CHILD_CHECK(checks, geteuid() == 0 && getuid() == 0);
    // In debug mode nothing changes.
    debug = 1;
    VORN_CHILD_CHECK(checks, setEUid(a.uid()) == 0 && geteuid() == 0);
    return checks.failures();
  });
  EXPECT_EQ(run.status, 0) << run.err;
}

// An ended task's control groups are swept a moment after its record goes, by the loop's
// timer and not in delete_child: a process still listed is killed when the sweep is due, and
// a group already empty needs no sweep.
TEST_F(Records, AnEndedTasksGroupIsSweptWhenItsMomentIsUp) {
  vorntest::TempDir conf;
  conf.write("vn.conf", "");
  vorntest::ScopedEnv envDir("VN_ENVDIR", conf.path());
  initenv_(nullptr, nullptr);
  vorntest::TempDir root;
  // Points the control group root at a temporary directory, where plain files play the part of
  // cgroup.procs.
  vorntest::ScopedParam rootParam(CGROUP_ROOT, root.path());
  vorntest::ScopedParam cpu(CGROUP_CPU, "y");
  auto alive = [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; };
  const struct {
    bool listed;
    size_t pending;
  } cases[] = {{true, 1}, {false, 0}};
  int taskPid = 424240;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.listed ? "a process listed" : "an empty group");
    const pid_t stray = strayProcess();
    ASSERT_GT(stray, 0);
    ++taskPid;
    root.write("cpu,cpuacct/vorn/vnexe/" + std::to_string(taskPid) + "/cgroup.procs",
               c.listed ? std::to_string(stray) + "\n" : "");
    child *ch = newChild(taskPid, 1, nullptr);
    ch->running = 0;
    // Any descriptor not below 0 keeps unlink_child from calling kill_child, which would signal a
    // group numbered taskPid that this test never created.
    ch->remsock.fd = 0;
    ASSERT_EQ(unlink_child(ch), 2);
    EXPECT_EQ(childCnt, 0);
    EXPECT_EQ(exeSweepsPending(), c.pending);
    EXPECT_TRUE(alive(stray)) << "swept inside delete_child";
    if (!c.pending) continue;

    const Clock::time_point t0 = Clock::now();
    // Queues the same group again, behind the entry delete_child made. Passing t0 in lets the test
    // move through time without sleeping.
    exeSweepLater(taskPid, t0);
    ASSERT_EQ(exeSweepsPending(), 2u);
    // The front entry was queued no later than t0, so the wait left is at most one full delay.
    const int wait = exeSweepWaitMs(t0);
    EXPECT_GE(wait, 0);
    EXPECT_LE(wait, int(kExeSweepDelay.count()));
    EXPECT_EQ(exeSweepWaitMs(t0 + kExeSweepDelay), 0);
    // Not yet due: the second stays, the stray lives on until a due sweep.
    exeSweepDue(t0 - std::chrono::milliseconds(1) - kExeSweepDelay);
    EXPECT_EQ(exeSweepsPending(), 2u);
    EXPECT_TRUE(alive(stray));
    // This is exactly the second entry's due time, and the comparison includes equality, so both
    // entries go in one call.
    exeSweepDue(t0 + kExeSweepDelay);
    EXPECT_EQ(exeSweepsPending(), 0u);
    // An empty list gives -1, not 0, which tells nothing pending from something already due.
    EXPECT_EQ(exeSweepWaitMs(t0), -1);
    int status = 0;
    pid_t got = 0;
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         got == 0 && Clock::now() < deadline;)
      if ((got = waitpid(stray, &status, WNOHANG)) == 0) usleep(10000);
    ASSERT_EQ(got, stray) << "the stray process was not killed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    started.back() = -1;
  }
  // What waits when the process ends is swept then.
  const pid_t last = strayProcess();
  ASSERT_GT(last, 0);
  // taskPid still names the group of the last pass, whose file was empty; listing a process makes
  // exeSweepLater queue it.
  root.write("cpu,cpuacct/vorn/vnexe/" + std::to_string(taskPid) + "/cgroup.procs",
             std::to_string(last) + "\n");
  exeSweepLater(taskPid, Clock::now());
  ASSERT_EQ(exeSweepsPending(), 1u);
  // Sleeps until the entry is due before sweeping, so the list is empty on return.
  exeSweepAll();
  EXPECT_EQ(exeSweepsPending(), 0u);
  int status = 0;
  ASSERT_EQ(waitpid(last, &status, 0), last);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  started.back() = -1;
}

} // namespace
