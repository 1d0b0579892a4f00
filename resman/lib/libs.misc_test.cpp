// Batch utility routines: member tables, sorted integer lists, job ids, usage and task
// copies, limit units, name lists, spool directories, job-name patterns, the job-file
// sender and port substitution.
#include "lib.h"
#include "testenv.h"
#include "vnsched.h"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using vorntest::CaptureFd;

namespace {

TEST(MemberTable, AddsOnceRemovesWithoutFreeingDataAndFindsByText) {
  hTab tab;
  initTab(&tab);
  EXPECT_GE(tab.size, 10891); // the table rounds its bucket count up
  // The id is 3 * 2^32 + 7 = 12884901895, and its decimal text is the key, so the numeric and the
  // text calls reach the same entries.
  hEnt *e = addMemb(&tab, 0x300000007LL);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->keyname, "12884901895");
  int data = 0;
  e->hData = &data; // not the table's to free
  // A second add of a present key gives null, not the old entry, so null covers a duplicate as
  // well as bad arguments.
  EXPECT_EQ(addMemb(&tab, 0x300000007LL), nullptr);
  EXPECT_EQ(chekMembStr(&tab, "12884901895"), e);
  EXPECT_NE(addMembStr(&tab, "hostA"), nullptr);
  EXPECT_EQ(addMembStr(&tab, nullptr), nullptr);
  EXPECT_EQ(addMembStr(nullptr, "x"), nullptr);
  // Removal reports 1 for an entry taken out and 0 when the key is absent. The entry still points
  // at a stack variable, which removal must not free.
  EXPECT_EQ(remvMemb(&tab, 0x300000007LL), 1);
  EXPECT_EQ(remvMemb(&tab, 0x300000007LL), 0);
  EXPECT_EQ(chekMemb(&tab, 0x300000007LL), nullptr);
  EXPECT_EQ(remvMembStr(&tab, "hostA"), 1);
  h_freeTab_(&tab, nullptr);
  initTab(nullptr);
}

// Collects the values in list order. The head serves both as the list and as the starting cursor,
// so the first step already yields the first value, and a null cursor ends the walk.
std::vector<int> values(sortIntList *h) {
  std::vector<int> out;
  int v;
  for (sortIntList *at = h; (at = getNextSortIntList(h, at, &v));) out.push_back(v);
  return out;
}

TEST(SortIntList, KeepsOrderAndUniqueValuesInBothDirections) {
  sortIntList *up = initSortIntList(1);
  // The second 5 is reported as success but not stored: five inserts leave four values.
  for (int v : {1, 5, 3, 5, -2}) EXPECT_EQ(insertSortIntList(up, v), 0);
  EXPECT_EQ(values(up), (std::vector<int>{-2, 1, 3, 5}));
  EXPECT_EQ(getTotalSortIntList(up), 4);
  int v = 0;
  EXPECT_EQ(getMinSortIntList(up, &v), 0);
  EXPECT_EQ(v, -2);
  EXPECT_EQ(getMaxSortIntList(up, &v), 0);
  EXPECT_EQ(v, 5);
  freeSortIntList(up);

  sortIntList *down = initSortIntList(0);
  EXPECT_EQ(getMinSortIntList(down, &v), -1);
  EXPECT_EQ(getMaxSortIntList(down, &v), -1);
  for (int x : {4, 9, 6}) insertSortIntList(down, x);
  EXPECT_EQ(values(down), (std::vector<int>{9, 6, 4}));
  // The smallest value is asked for, not the first: in descending order 4 stands last and is still
  // the minimum.
  EXPECT_EQ(getMinSortIntList(down, &v), 0);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(getMaxSortIntList(down, &v), 0);
  EXPECT_EQ(v, 9);
  freeSortIntList(down);
}

TEST(JobIds, SplitAndJoinKeepNumberAndIndexAndMinusOne) {
  // The low 32 bits hold the job number and the bits above them the array index, so 7 | 3 << 32
  // splits into 7 and 3. The id -1 is a case of its own: its index comes out as 0, and joining -1
  // and 0 gives -1 again.
  const struct {
    VN_LONG_INT id;
    int job, idx;
  } cases[] = {{-1, -1, 0},
               {7 | (3LL << 32), 7, 3},
               {0x7fffffff, 0x7fffffff, 0},
               {VN_LONG_INT(0x3fffffffULL << 32) | 5, 5, 0x3fffffff}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    int job = 0, idx = 0;
    jobId64To32(c.id, &job, &idx);
    EXPECT_EQ(job, c.job);
    EXPECT_EQ(idx, c.idx);
    VN_LONG_INT back = 0;
    jobId32To64(&back, job, idx);
    EXPECT_EQ(back, c.id);
  }
  // Bits above the index are not part of it.
  int job, idx;
  // The index has 30 bits: 0xc0000001 without its two top bits is 1.
  jobId64To32(VN_LONG_INT(0xc0000001ULL << 32) | 2, &job, &idx);
  EXPECT_EQ(idx, 1);
}

// Builds a usage record with one or two entries in each list. The arrays and the strings come from
// the heap because freeJUsage and copyResUsage release them, and each count must match its array.
jRusage sampleUsage() {
  jRusage ru{};
  ru.mem = 10;
  ru.swap = 20;
  ru.utime = 3;
  ru.stime = 4;
  ru.npids = 2;
  ru.pidInfo = static_cast<pidInfo *>(calloc(2, sizeof(pidInfo)));
  ru.pidInfo[0] = {100, 1, 100, 7};
  ru.pidInfo[1] = {101, 100, 100, 7};
  ru.npgids = 1;
  ru.pgid = static_cast<int *>(calloc(1, sizeof(int)));
  ru.pgid[0] = 100;
  ru.ncontainers = 1;
  ru.containers = static_cast<boxgauge *>(calloc(1, sizeof(boxgauge)));
  ru.containers[0].id = strdup("box1");
  ru.nHosts = 1;
  ru.pidHostExt = static_cast<pidHostExt *>(calloc(1, sizeof(pidHostExt)));
  ru.pidHostExt[0].hostname = strdup("hostA");
  ru.pidHostExt[0].nPids = 1;
  ru.pidHostExt[0].pidExt = static_cast<pidExt *>(calloc(1, sizeof(pidExt)));
  ru.pidHostExt[0].pidExt[0].pid = 100;
  strcpy(ru.pidHostExt[0].pidExt[0].cmd, "sleep");
  ru.pidHostExt[0].ngpus = 1;
  ru.pidHostExt[0].gpuUsage = static_cast<gpuUsage *>(calloc(1, sizeof(gpuUsage)));
  ru.pidHostExt[0].gpuUsage[0] = {2, 50, 60};
  return ru;
}

TEST(UsageCopies, DeepCopyOwnsItsArraysAndReplacesTheTargets) {
  jRusage from = sampleUsage();
  jRusage to = sampleUsage(); // old arrays, freed by the copy
  // Makes the target's count differ from the source's, so the 2 expected below can only come from
  // the copy.
  to.npids = 1;
  copyResUsage(&to, &from);
  EXPECT_EQ(to.mem, 10);
  ASSERT_EQ(to.npids, 2);
  EXPECT_NE(to.pidInfo, from.pidInfo);
  EXPECT_EQ(to.pidInfo[1].ppid, 100);
  ASSERT_EQ(to.ncontainers, 1);
  EXPECT_STREQ(to.containers[0].id, "box1");
  EXPECT_NE(to.containers[0].id, from.containers[0].id);
  ASSERT_EQ(to.nHosts, 1);
  EXPECT_STREQ(to.pidHostExt[0].hostname, "hostA");
  EXPECT_STREQ(to.pidHostExt[0].pidExt[0].cmd, "sleep");
  EXPECT_EQ(to.pidHostExt[0].gpuUsage[0].gmaccess, 60);
  freeJUsage(&from);
  // An empty source empties the target's lists.
  jRusage empty{};
  copyResUsage(&to, &empty);
  EXPECT_EQ(to.npids, 0);
  EXPECT_EQ(to.pidInfo, nullptr);
  EXPECT_EQ(to.pgid, nullptr);
  EXPECT_EQ(to.nHosts, 0);
  freeJUsage(&to);
}

TEST(UsageCopies, ResourceAssignmentsCopyEntriesAndKeepNullEntries) {
  jRessUsage a{1, strdup("hostA"), nullptr, 2, strdup("gpu"), 1.5f};
  // The null entry must keep its place, so that positions in the copy match those in the source.
  jRessUsage *src[] = {&a, nullptr};
  jRessUsage **dest = nullptr;
  int n = 0;
  copyRessUsage(&dest, src, &n, 2);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(dest[0]->host, "hostA");
  EXPECT_NE(dest[0]->host, a.host);
  EXPECT_EQ(dest[0]->device, nullptr);
  EXPECT_EQ(dest[0]->index, 2);
  EXPECT_EQ(dest[0]->value, 1.5f);
  EXPECT_EQ(dest[1], nullptr);
  copyRessUsage(&dest, src, &n, 1); // the old array is released first
  EXPECT_EQ(n, 1);
  freeRessUsage(&dest, &n);
  EXPECT_EQ(dest, nullptr);
  EXPECT_EQ(n, 0);
  free(a.host);
  free(a.resource);
}

TEST(TaskCopies, DeepCopyOwnsItsTextsShallowCopySharesThem) {
  taskInfo src{};
  src.jobId = 5 | (VN_LONG_INT(9) << 32);
  src.tid = 9;
  src.command = strdup("a.out");
  src.execHost = strdup("hostB");
  src.taskRusage = sampleUsage();
  src.vnRusage.ru_utime = 1.25;
  taskInfo link{};
  // A list link to tell the two copies apart: the deep one must drop it, the shallow one keeps it.
  src.forw = &link;
  // Allocated on the heap because freeTaskInfoList releases the task itself at the end of the
  // test.
  taskInfo *deep = static_cast<taskInfo *>(calloc(1, sizeof(taskInfo)));
  copyTaskInfo(deep, &src, 1);
  EXPECT_EQ(deep->jobId, 5 | (VN_LONG_INT(9) << 32)) << "the array element survives the copy";
  EXPECT_EQ(deep->tid, 9);
  EXPECT_STREQ(deep->command, "a.out");
  EXPECT_NE(deep->command, src.command);
  EXPECT_EQ(deep->tUUID, nullptr);
  EXPECT_EQ(deep->forw, nullptr);
  EXPECT_EQ(deep->vnRusage.ru_utime, 1.25);
  EXPECT_NE(deep->taskRusage.pidInfo, src.taskRusage.pidInfo);
  // Shares its command text with src, so it must not be released on its own.
  taskInfo shallow{};
  copyTaskInfo(&shallow, &src, 0);
  EXPECT_EQ(shallow.command, src.command);
  EXPECT_EQ(shallow.forw, &link);

  hTab tab;
  h_initTab_(&tab, 11);
  int isNew;
  h_addEnt_(&tab, "1", &isNew)->hData = reinterpret_cast<int *>(&src);
  h_addEnt_(&tab, "2", &isNew)->hData = reinterpret_cast<int *>(deep);
  taskInfo **list = nullptr;
  int n = fillTaskInfoList(&list, &tab);
  ASSERT_EQ(n, 2);
  // Both tasks carry the same job id, so this holds whichever of them the table yields first.
  EXPECT_EQ(list[0]->jobId, src.jobId);
  // With 0 just the pointer array goes; src and deep are still needed below.
  freeTaskInfoList(&list, &n, 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, 0);
  h_freeTab_(&tab, [](void *) {}); // the tasks are not the table's
  hTab none;
  h_initTab_(&none, 3);
  EXPECT_EQ(fillTaskInfoList(&list, &none), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(fillTaskInfoList(&list, nullptr), 0);
  h_freeTab_(&none, nullptr);

  auto **owned = static_cast<taskInfo **>(calloc(1, sizeof(taskInfo *)));
  owned[0] = deep;
  int one = 1;
  // With 1 the task and what it owns go along with the array.
  freeTaskInfoList(&owned, &one, 1);
  free(src.command);
  free(src.execHost);
  freeJUsage(&src.taskRusage);
}

TEST(TaskCopies, ProcessUsageCopyCutsTheHostNameAndSkipsTheUpdateTime) {
  pRusage src{};
  memset(src.hostname, 'h', sizeof src.hostname - 1);
  src.pid = 3;
  src.tid = 4;
  src.pidExt.mem = 77;
  src.update_time = 99;
  pRusage dest{};
  copyPRusage(&dest, &src);
  EXPECT_EQ(strlen(dest.hostname), 63u);
  EXPECT_EQ(dest.pid, 3);
  EXPECT_EQ(dest.pidExt.mem, 77);
  EXPECT_EQ(dest.update_time, 0);
  copyPRusage(nullptr, &src);
}

TEST(Limits, SizeLimitsConvertAndUnlimitedOnesStay) {
  // Entries 1, 4, 5 and 8 behave as sizes here, while 0 and 6 pass through unchanged. With 1 the
  // sizes are divided by 1024, with 0 multiplied, and -1 stays as the mark for unlimited.
  int limits[11] = {5, 2048, -1, 0, 4096, 1024, 7, 9, INT_MAX, 10, 11};
  convertRLimit(limits, 1);
  EXPECT_EQ(limits[0], 5);
  EXPECT_EQ(limits[1], 2);
  EXPECT_EQ(limits[2], -1);
  EXPECT_EQ(limits[3], 0);
  EXPECT_EQ(limits[4], 4);
  EXPECT_EQ(limits[5], 1);
  EXPECT_EQ(limits[6], 7);
  EXPECT_EQ(limits[8], INT_MAX / 1024);
  convertRLimit(limits, 0);
  EXPECT_EQ(limits[1], 2048);
  EXPECT_EQ(limits[2], -1);
  int big[11] = {0, 3000000, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  convertRLimit(big, 0);
  EXPECT_EQ(big[1], INT_MAX); // saturated, not wrapped
  // 0x1fffff is the largest size that still fits an int after multiplying by 1024: 2097151 * 1024
  // = 2147482624, while 0x200000 gives 2^31. Entry 6 is no size, so its 99999999 passes.
  int ok[11] = {0, 0x1fffff, -1, 0, 0, 0, 99999999, 0, 0, 0, 0};
  EXPECT_EQ(limitIsOk_(ok), 1);
  ok[8] = 0x200000;
  EXPECT_EQ(limitIsOk_(ok), 0);
}

TEST(Limits, MemoryTextsConvertToKilobytesAndBadOrHugeOnesAreRefused) {
  // A bare number is already in kilobytes, so 5M is 5 * 1024 = 5120. 1T is 2^30 and fits an int,
  // 2T is 2^31 and does not. 4294967296 would wrap to 0 if it were cut to 32 bits. Negative
  // numbers pass, so -5 stays -5.
  const struct {
    const char *text;
    int want;
  } cases[] = {{"512", 512},
               {"2G", 2 * 1048576},
               {"2g", 2 * 1048576},
               {"4096B", 4},
               {"3k", 3},
               {"5M", 5120},
               {"1T", 1 << 30},
               {"2T", -1},
               {"3000G", -1},
               {"10X", -1},
               {"", -1},
               {"99999999999999999999G", -1},
               {"9999999999999T", -1},
               {"4294967296", -1},
               {"-5", -5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(memLimitConvert(text.data()), c.want);
  }
  std::string cut = "5M";
  memLimitConvert(cut.data());
  // The suffix is cut off in the caller's own text, so converting the same text again would read 5
  // kilobytes.
  EXPECT_STREQ(cut.c_str(), "5");
}

TEST(NameLists, SplitCompressPrintAndParseTheCountedForms) {
  vnOpenLog("misctest", nullptr, 1, "LOG_DEBUG");
  int n = 0;
  char w1[] = "4*hostA", w2[] = "hostA", w3[] = "0*hostA", w4[] = "hostA*";
  EXPECT_STREQ(vnSplitName(w1, &n), "hostA");
  EXPECT_EQ(n, 4);
  EXPECT_STREQ(vnSplitName(w2, &n), "hostA");
  EXPECT_EQ(n, 1);
  CaptureFd err;
  EXPECT_STREQ(vnSplitName(w3, &n), "hostA");
  EXPECT_EQ(n, 1);
  EXPECT_EQ(vnSplitName(nullptr, &n), nullptr);
  std::string log = err.take();
  EXPECT_NE(log.find("vnSplitName: invalid input format.  Assuming 1 host."), std::string::npos);
  EXPECT_NE(log.find("vnSplitName: invalid input."), std::string::npos);
  EXPECT_STREQ(vnSplitName(w4, &n), "hostA*");
  EXPECT_EQ(n, 1);

  char a[] = "a", b[] = "b";
  // Only neighbours are merged and the null is skipped without ending a run: three a, one b, one
  // a.
  char *list[] = {a, a, nullptr, a, b, a};
  nameList *c = vnCompressStrList(list, 6);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->listSize, 3);
  EXPECT_STREQ(c->names[0], "a");
  EXPECT_EQ(c->counter[0], 3);
  EXPECT_EQ(c->counter[1], 1);
  EXPECT_STREQ(vnPrintNameList(c, 1), "3*a 1*b 1*a ");
  EXPECT_STREQ(vnPrintNameList(c, 4), "a 3 b 1 a 1 ");
  EXPECT_STREQ(vnPrintNameList(c, 0), "a a a b a ");
  EXPECT_EQ(vnCompressStrList(nullptr, 2), nullptr);
  ASSERT_NE(vnCompressStrList(list, 0), nullptr);
  EXPECT_EQ(vnCompressStrList(list, 0)->listSize, 0);

  char longForm[] = "h1 h1 h2 h1";
  nameList *l = vnParseLongStr(longForm);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->listSize, 3);
  EXPECT_EQ(l->counter[0], 2);
  EXPECT_STREQ(l->names[2], "h1");
  char emptyText[] = "";
  ASSERT_NE(vnParseLongStr(emptyText), nullptr);
  EXPECT_EQ(vnParseLongStr(emptyText)->listSize, 0);

  char shortForm[] = "2*h1 h2 3*h1";
  nameList *s = vnParseShortStr(shortForm, 1);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->listSize, 3);
  EXPECT_EQ(s->counter[0], 2);
  EXPECT_STREQ(s->names[1], "h2");
  EXPECT_EQ(s->counter[2], 3);
  // Form 4 is a name followed by its count, so a word left without a count, as in odd below,
  // spoils the whole text.
  char pairs[] = "h1 2 h2 5";
  s = vnParseShortStr(pairs, 4);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->listSize, 2);
  EXPECT_EQ(s->counter[1], 5);
  char odd[] = "h1 2 h2";
  EXPECT_EQ(vnParseShortStr(odd, 4), nullptr);
  // The short form refuses an empty text, which the long form turns into an empty list.
  EXPECT_EQ(vnParseShortStr(emptyText, 1), nullptr);
}

TEST(NameLists, SplitNameCutsAWordLongerThanItsBuffer) {
  std::string word = "2*" + std::string(20000, 'x');
  int n = 0;
  char *name = vnSplitName(word.data(), &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(strlen(name), 16 * 1024 - 1u);
}

TEST(SpoolDirs, UnixPartIsCutAtTheBarWithoutItsBlanks) {
  // Null means no absolute path, an empty string a blank or empty part before the bar; vnPeekJob
  // tests for both.
  const struct {
    const char *text;
    const char *want; // null: none
  } cases[] = {{"/spool | \\\\srv\\spool", "/spool"},
               {"/spool", "/spool"},
               {"relative/dir", nullptr},
               {"   |x", ""},
               {"|x", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    char *got = getUnixSpoolDir(text.data());
    if (!c.want)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_STREQ(got, c.want);
  }
}

TEST(JobNamePattern, StarMustEndTheNameOrAPathPart) {
  // A star, or a run of stars, may be followed by a slash or the end, by nothing else.
  for (const char *ok : {"job*", "job*/x", "a**", "plain", ""})
    EXPECT_EQ(supportJobNamePattern(ok), 0) << ok;
  for (const char *bad : {"j*b", "*x", "a*/b*c"}) EXPECT_EQ(supportJobNamePattern(bad), -1) << bad;
}

TEST(JobFile, IsSentAsANetworkOrderLengthAndItsBytes) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  char body[] = "#!/bin/sh\necho hi\n";
  lenData jf{int(strlen(body)), body};
  ASSERT_EQ(sndJobFile_(sv[0], &jf), 0);
  // Without this close the read loop would never see the end of the stream and would block.
  close(sv[0]);
  std::string got;
  char buf[256];
  for (ssize_t r; (r = read(sv[1], buf, sizeof buf)) > 0;) got.append(buf, size_t(r));
  close(sv[1]);
  ASSERT_EQ(got.size(), 4 + strlen(body));
  uint32_t len;
  memcpy(&len, got.data(), 4);
  EXPECT_EQ(ntohl(len), strlen(body));
  EXPECT_EQ(got.substr(4), body);
  vnserrno = 0;
  EXPECT_EQ(sndJobFile_(-1, &jf), -1);
  EXPECT_EQ(vnserrno, VNSE_SYS_CALL);
}

TEST(OptionPort, PortMarksAreReplacedWithTheirOffsets) {
  // Offsets after the mark add up: VN_PORT+1-2x with port 100 gives 100 + 1 - 2 = 99 and keeps the
  // x. A doubled sign is swallowed with its number and changes nothing, and an empty port leaves
  // the text as it is.
  const struct {
    const char *option;
    const char *port;
    const char *want;
  } cases[] = {{"-p VN_PORT+1:22", "6000", "-p 6001:22"},
               {"-p VN_PORT-10 -q VN_PORT", "6000", "-p 5990 -q 6000"},
               {"VN_PORT+1-2x", "100", "99x"},
               {"VN_PORT++3", "100", "100"},
               {"no mark", "6000", "no mark"},
               {"VN_PORT", "", "VN_PORT"},
               {"", "6000", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option);
    std::string option = c.option, port = c.port;
    EXPECT_STREQ(changeUserOptionPort(option.data(), port.data()), c.want);
  }
  char mark[] = "VN_PORT";
  EXPECT_EQ(changeUserOptionPort(mark, nullptr), mark);
  EXPECT_STREQ(changeUserOptionPort(nullptr, mark), "");
  // 1000 times "65535 " would be 6000 characters; the result is cut to 4095.
  std::string huge;
  for (int i = 0; i < 1000; i++) huge += "VN_PORT ";
  char port[] = "65535";
  EXPECT_EQ(strlen(changeUserOptionPort(huge.data(), port)), 4095u);
}

} // namespace
