// Tests of the task table (keys, updates, status reasons) and of the process usage table
// and its purge into the "all.0" summary, over update times chosen by the test.
#include "tasktab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Drives both tables through their public functions, using small builders that fill structs with
// fixed defaults. Strings in a built task point at literals or the caller's text, so the tests
// rely on the tables copying text rather than changing or freeing it. Record addresses are
// compared as well as values, because refreshing in place and replacing look alike from values
// alone. The usage tests pass invented update times, so the purge results do not depend on the
// clock.
taskInfo task(int pid, int tid, const char *uuid, int status, const char *reason) {
  taskInfo t{};
  t.jobId = 42;
  t.pid = pid;
  t.tid = tid;
  t.tUUID = const_cast<char *>(uuid);
  t.command = const_cast<char *>("a.out");
  t.execHost = const_cast<char *>("hostA");
  t.status = status;
  t.statusReason = const_cast<char *>(reason);
  return t;
}

TEST(TaskTab, KeysAndUpdatesOneRecord) {
  hTab *tab = nullptr;
  taskInfo t = task(100, 7, "", 1, "running");
  taskInfo *rec = updateTaskInfo(&tab, &t);
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(tab, nullptr);
  // The empty uuid counts as none, so the key falls back to pid and tid.
  EXPECT_NE(h_getEnt_(tab, "100.7"), nullptr);
  EXPECT_NE(rec->command, t.command); // the table's own copy
  EXPECT_STREQ(rec->command, "a.out");

  const char *keptReason = rec->statusReason;
  t.status = 2;
  t.exitStatus = 3;
  // An update must return the same address; a replaced record would leave rec dangling for the
  // checks that follow.
  EXPECT_EQ(updateTaskInfo(&tab, &t), rec);
  EXPECT_EQ(tab->numEnts, 1);
  EXPECT_EQ(rec->status, 2);
  EXPECT_EQ(rec->exitStatus, 3);
  EXPECT_EQ(rec->statusReason, keptReason); // same text: the old copy stays

  t.statusReason = const_cast<char *>("done");
  updateTaskInfo(&tab, &t);
  EXPECT_STREQ(rec->statusReason, "done");
  // A report without a reason clears the stored one instead of keeping "done".
  t.statusReason = nullptr;
  updateTaskInfo(&tab, &t);
  EXPECT_EQ(rec->statusReason, nullptr);

  // Same pid and tid as before, but the uuid changes the key, so this becomes a second record
  // beside "100.7".
  taskInfo u = task(100, 7, "abc-uuid", 1, nullptr);
  ASSERT_NE(updateTaskInfo(&tab, &u), nullptr);
  EXPECT_NE(h_getEnt_(tab, "abc-uuid.100"), nullptr);
  EXPECT_EQ(getTaskInfo(tab, &u)->tUUID == u.tUUID, false);
  EXPECT_EQ(tab->numEnts, 2);

  updateAllTaskStat(tab, 9, "killed");
  EXPECT_EQ(getTaskInfo(tab, &t)->status, 9);
  EXPECT_STREQ(getTaskInfo(tab, &u)->statusReason, "killed");
  // A null reason changes the status only, so "killed" has to survive.
  updateAllTaskStat(tab, 10, nullptr);
  EXPECT_STREQ(getTaskInfo(tab, &u)->statusReason, "killed");
  EXPECT_EQ(getTaskInfo(tab, &u)->status, 10);

  freeTaskInfoTab(&tab);
  EXPECT_EQ(tab, nullptr);
  EXPECT_EQ(updateTaskInfo(nullptr, &t), nullptr);
  EXPECT_EQ(addTaskInfo(nullptr, &t), nullptr);
}

TEST(TaskTab, AddReplacesAndCopiesUsage) {
  hTab *tab = nullptr;
  taskInfo t = task(5, 1, nullptr, 1, nullptr);
  // The array lives on the stack, so the record must hold its own copy; the pointer comparison
  // below proves it does.
  pidInfo pids[2] = {{5, 1, 5, 42}, {6, 5, 5, 42}};
  t.taskRusage.npids = 2;
  t.taskRusage.pidInfo = pids;
  t.taskRusage.mem = 1234;
  ASSERT_NE(updateTaskInfo(&tab, &t), nullptr);
  taskInfo *rec = getTaskInfo(tab, &t);
  ASSERT_EQ(rec->taskRusage.npids, 2);
  EXPECT_NE(rec->taskRusage.pidInfo, pids);
  EXPECT_EQ(rec->taskRusage.pidInfo[1].pid, 6);
  // Shrinking from two processes to one shows that the old usage is replaced, not merged.
  t.taskRusage.npids = 1;
  t.taskRusage.mem = 99;
  updateTaskInfo(&tab, &t);
  EXPECT_EQ(rec->taskRusage.npids, 1);
  EXPECT_EQ(rec->taskRusage.mem, 99);
  // Set only in the source, to show that addTaskInfo builds its record from zeroed memory and does
  // not carry this field over.
  t.exitCode = 77;
  // Frees the record that rec points to, so only again may be used from here on.
  taskInfo *again = addTaskInfo(tab, &t);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(tab->numEnts, 1);
  EXPECT_EQ(getTaskInfo(tab, &t), again);
  EXPECT_EQ(again->exitCode, 0); // not kept
  freeTaskInfoTab(&tab);
}

TEST(TaskTab, Validate) {
  // Each row after the first two spoils one field of a valid task; the second row fixes job id 0
  // as acceptable.
  struct Case {
    VN_LONG_INT jobId;
    int pid;
    const char *command;
    const char *host;
    int want;
  } cases[] = {
      {1, 10, "cmd", "h", TRUE}, {0, 1, "cmd", "h", TRUE},     {-1, 10, "cmd", "h", FALSE},
      {1, 0, "cmd", "h", FALSE}, {1, 10, nullptr, "h", FALSE}, {1, 10, "cmd", nullptr, FALSE},
  };
  for (const auto &c : cases) {
    taskInfo t{};
    t.jobId = c.jobId;
    t.pid = c.pid;
    t.command = const_cast<char *>(c.command);
    t.execHost = const_cast<char *>(c.host);
    EXPECT_EQ(validateTaskInfo(&t), c.want) << c.jobId << " " << c.pid;
  }
}

// The memory figure is deliberately non-zero, so that a summary showing 0 proves memory is not
// folded in.
pRusage proc(const char *host, int pid, int cpu, int utime, int stime) {
  pRusage p{};
  snprintf(p.hostname, sizeof p.hostname, "%s", host);
  p.pid = pid;
  p.pidExt.pid = pid;
  p.pidExt.cputime = cpu;
  p.pidExt.utime = utime;
  p.pidExt.stime = stime;
  p.pidExt.mem = 10;
  snprintf(p.pidExt.cmd, sizeof p.pidExt.cmd, "%s", "sleep");
  return p;
}

TEST(ProcRusage, UpdateKeepsOneRecordPerHostAndPid) {
  hTab *tab = nullptr;
  pRusage p = proc("hostA", 11, 5, 3, 2);
  pRusage *rec = updateProcRusage(&tab, &p, 1000);
  ASSERT_NE(rec, nullptr);
  EXPECT_NE(h_getEnt_(tab, "hostA.11"), nullptr);
  EXPECT_EQ(rec->update_time, 1000);
  p.pidExt.cputime = 8;
  p.pidExt.gmem = 4;
  // A changed command under the same host and pid must not reach the stored record.
  snprintf(p.pidExt.cmd, sizeof p.pidExt.cmd, "%s", "other");
  EXPECT_EQ(updateProcRusage(&tab, &p, 1010), rec);
  EXPECT_EQ(rec->pidExt.cputime, 8);
  EXPECT_EQ(rec->pidExt.gmem, 4);
  EXPECT_STREQ(rec->pidExt.cmd, "sleep"); // only the figures follow
  EXPECT_EQ(rec->update_time, 1010);
  // Pid 11 exists on hostA only, so the host has to be part of the key.
  EXPECT_EQ(getProcRusage(tab, "hostB", 11), nullptr);
  EXPECT_EQ(updateProcRusage(&tab, nullptr, 1), nullptr);
  freeProcRusageTab(&tab);
  EXPECT_EQ(tab, nullptr);
}

TEST(ProcRusage, PurgeFoldsQuietProcessesIntoSummary) {
  hTab *tab = nullptr;
  purgeProcRusage(tab); // nothing to do, no crash
  pRusage a = proc("hostA", 1, 10, 6, 4), b = proc("hostA", 2, 20, 15, 5);
  pRusage c = proc("hostB", 3, 1, 1, 0);
  updateProcRusage(&tab, &a, 1000);
  updateProcRusage(&tab, &b, 1200);
  // The newest time is now 1299, which puts a 299 seconds behind and b 99, both short of the 300
  // second limit.
  updateProcRusage(&tab, &c, 1299);

  purgeProcRusage(tab); // all within 300 s of the latest
  EXPECT_EQ(tab->numEnts, 3);
  EXPECT_EQ(getProcRusage(tab, "all", 0), nullptr);

  // Refreshing c moves the newest time to 1300 and so ages a without touching it; b, at 100
  // seconds, stays.
  updateProcRusage(&tab, &c, 1300); // a is now exactly 300 s behind
  purgeProcRusage(tab);
  EXPECT_EQ(getProcRusage(tab, "hostA", 1), nullptr);
  pRusage *sum = getProcRusage(tab, "all", 0);
  ASSERT_NE(sum, nullptr);
  EXPECT_NE(h_getEnt_(tab, "all.0"), nullptr);
  EXPECT_STREQ(sum->hostname, "all");
  EXPECT_STREQ(sum->pidExt.cmd, "finished_processes");
  // The first summary holds a's figures alone: 10, 6 and 4.
  EXPECT_EQ(sum->pidExt.cputime, 10);
  EXPECT_EQ(sum->pidExt.utime, 6);
  EXPECT_EQ(sum->pidExt.stime, 4);
  EXPECT_EQ(sum->pidExt.mem, 0);

  updateProcRusage(&tab, &c, 1600); // b is 400 s behind; the summary never ages out
  purgeProcRusage(tab);
  // What remains is c and the summary.
  EXPECT_EQ(tab->numEnts, 2);
  // The summary is updated in place, so sum can be read again without a new look-up.
  EXPECT_EQ(getProcRusage(tab, "all", 0), sum);
  // The totals accumulate across purges: 10 + 20 = 30, and below 6 + 15 = 21 and 4 + 5 = 9.
  EXPECT_EQ(sum->pidExt.cputime, 30);
  EXPECT_EQ(sum->pidExt.utime, 21);
  EXPECT_EQ(sum->pidExt.stime, 9);
  freeProcRusageTab(&tab);
}

TEST(ProcRusage, PurgeOfIdleProcessesMakesNoSummary) {
  hTab *tab = nullptr;
  // At 900 seconds behind, the idle process is removed, but its zero CPU time gives no reason to
  // create "all.0", which leaves the live one alone in the table.
  pRusage idle = proc("hostA", 1, 0, 0, 0), live = proc("hostA", 2, 5, 5, 0);
  updateProcRusage(&tab, &idle, 100);
  updateProcRusage(&tab, &live, 1000);
  purgeProcRusage(tab);
  EXPECT_EQ(getProcRusage(tab, "hostA", 1), nullptr);
  EXPECT_EQ(getProcRusage(tab, "all", 0), nullptr);
  EXPECT_EQ(tab->numEnts, 1);
  freeProcRusageTab(&tab);
}

} // namespace
