// The process scan over a made-up process directory: stat lines read by position, units,
// skipped processes, storage rates between scans, GPU groups and the file written safely.
#include "vnps.h"
#include "testenv.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vorntest::FakeClock;
using vorntest::readFile;
using vorntest::TempDir;

namespace {

// The defaults are picked so that every conversion shows: 250, 199, 1000 and 99 ticks divide by
// 100 to 2, 1, 10 and 0, 10 << 20 bytes become 10240 KiB, and the two stack addresses lie 0x10000
// = 65536 bytes apart.
struct StatFields {
  int pid = 100;
  const char *comm = "(job)";
  char state = 'S';
  int ppid = 1, pgid = 100;
  long utime = 250, stime = 199, cutime = 1000, cstime = 99;
  int nthreads = 3;
  unsigned long long vsize = 10ull << 20, rss = 50;
  unsigned long long startStack = 0x7ffe0000, stackPointer = 0x7ffd0000;
};

// A stat line in the kernel's layout: 52 fields, the ones the scan uses at their places.
std::string statLine(const StatFields &f) {
  // The literal runs fill exactly the places parse_stat skips: eight after the process group, two
  // before and two after the thread count, three after the resident size. The twenty-digit value
  // overflows a signed 64-bit number, which does no harm because skipFields only needs the digits
  // consumed.
  std::ostringstream s;
  s << f.pid << ' ' << f.comm << ' ' << f.state << ' ' << f.ppid << ' ' << f.pgid
    << " 7 0 -1 4194560 11 0 0 0 " << f.utime << ' ' << f.stime << ' ' << f.cutime << ' '
    << f.cstime << " 20 0 " << f.nthreads << " 0 12345 " << f.vsize << ' ' << f.rss
    << " 18446744073709551615 1 1 " << f.startStack << ' ' << f.stackPointer
    << " 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 1 2 3 4 5 6 0\n";
  return s.str();
}

// getpsio matches these labels in this order and needs both byte counts, so the first four lines
// must be present even though their values are ignored.
std::string ioText(unsigned long rd, unsigned long wr) {
  return "rchar: 9\nwchar: 9\nsyscr: 1\nsyscw: 1\nread_bytes: " + std::to_string(rd) +
         "\nwrite_bytes: " + std::to_string(wr) + "\ncancelled_write_bytes: 0\n";
}

std::vector<std::string> fileLines(const std::string &path) {
  std::vector<std::string> out;
  std::istringstream in(readFile(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A process line without GPUs gives 17 words, 16 numbers and the command, because parse_stat has
// already turned blanks inside the command into "_".
std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The line of one process, or "".
std::string lineOf(const std::vector<std::string> &lines, int pid) {
  // The blank after the number keeps process 10 from matching the line of process 100, and
  // searching at position 0 only keeps a number in a later column from matching.
  for (const std::string &l : lines)
    if (l.rfind(std::to_string(pid) + " ", 0) == 0) return l;
  return "";
}

// The scan keeps its table, counters and times in file-wide variables, so the fixture resets them
// on both sides of each test. Sampling is off, so the GPU cache holds just what a test writes.
class VnpsScan : public ::testing::Test {
protected:
  // This has to stay the first member: the two paths below are built from it during construction.
  TempDir dir;
  std::string proc = dir.path() + "/proc";
  std::string info = dir.path() + "/vnps.info.h1";
  // Any start above 0 works: the reset sets the previous scan time to 0, and getpsio reads
  // counters only when the clock is past that time.
  FakeClock clock{1000000};

  void SetUp() override {
    fs::create_directories(proc);
    psScanReset_();
    psSettings = vnpsSettings{};
    psSettings.procDir = proc;
    psSettings.infoFile = info;
    psSettings.gpuCache = dir.path() + "/gpucache";
    psSettings.gpuSampling = false;
    psPort_ = 4711;
  }
  void TearDown() override { psScanReset_(); }

  // An empty io text creates no io file at all, which makes getpsio's open fail.
  void addProcess(const StatFields &f, const std::string &io = ioText(0, 0)) {
    dir.write("proc/" + std::to_string(f.pid) + "/stat", statLine(f));
    if (!io.empty()) dir.write("proc/" + std::to_string(f.pid) + "/io", io);
  }
  void setIo(int pid, unsigned long rd, unsigned long wr) {
    dir.write("proc/" + std::to_string(pid) + "/io", ioText(rd, wr));
  }
};

TEST(VnpsParseStat, FieldsAreTakenByPositionWhateverTheCommandHolds) {
  struct Case {
    const char *comm;
    const char *want;
  } cases[] = {
      {"(bash)", "(bash)"},
      {"(my prog)", "(my_prog)"},
      {"(a) b) S 9 9)", "(a)_b)_S_9_9)"},
      {"(tab\there)", "(tab_here)"},
      {"(new\nline)", "(new_line)"},
      {"(()", "(()"},
  };
  // The fields after the command are checked for each case too, since closing the command at a
  // wrong ")" would shift them all. Times are still raw ticks here; fillEntry converts them later.
  for (const Case &c : cases) {
    StatFields f;
    f.comm = c.comm;
    psStat st;
    ASSERT_EQ(parse_stat(statLine(f).c_str(), &st), 0) << c.comm;
    EXPECT_STREQ(st.command, c.want);
    EXPECT_EQ(st.pid, 100) << c.comm;
    EXPECT_EQ(st.state, 'S') << c.comm;
    EXPECT_EQ(st.ppid, 1) << c.comm;
    EXPECT_EQ(st.pgid, 100) << c.comm;
    EXPECT_EQ(st.utime, 250) << c.comm;
    EXPECT_EQ(st.cstime, 99) << c.comm;
    EXPECT_EQ(st.nthreads, 3) << c.comm;
    EXPECT_EQ(st.vsize, 10ull << 20) << c.comm;
    EXPECT_EQ(st.rss, 50) << c.comm;
    EXPECT_EQ(st.startStack, 0x7ffe0000u) << c.comm;
    EXPECT_EQ(st.stackPointer, 0x7ffd0000u) << c.comm;
  }
}

TEST(VnpsParseStat, LinesCutShortAndProcessZeroAreRefused) {
  StatFields f;
  std::string whole = statLine(f);
  psStat st;
  // Cut right after the stack pointer's field: still whole; one field earlier: short.
  size_t sp = whole.find(" 2147287040 ");
  ASSERT_NE(sp, std::string::npos);
  // The blank and ten digits make 11 characters, so this cut ends on the last digit. The next one
  // ends after the stack start, and nextField meets the end of the string where the stack pointer
  // should be.
  EXPECT_EQ(parse_stat(whole.substr(0, sp + 11).c_str(), &st), 0);
  EXPECT_EQ(parse_stat(whole.substr(0, sp).c_str(), &st), -1);
  EXPECT_EQ(parse_stat("100 (job)", &st), -1);
  EXPECT_EQ(parse_stat("100 job S 1 100", &st), -1);
  EXPECT_EQ(parse_stat("", &st), -1);
  f.pid = 0;
  EXPECT_EQ(parse_stat(statLine(f).c_str(), &st), -1);
}

TEST(VnpsParseStat, StateLettersGiveTheFileStatus) {
  struct Case {
    char state;
    lsPStatType want;
  } cases[] = {{'R', LS_PSTAT_RUNNING}, {'S', LS_PSTAT_SLEEP},   {'D', LS_PSTAT_SLEEP},
               {'T', LS_PSTAT_STOPPED}, {'W', LS_PSTAT_SWAPPED}, {'Z', LS_PSTAT_ZOMBI},
               {'I', LS_PSTAT_RUNNING}, {'t', LS_PSTAT_RUNNING}, {'X', LS_PSTAT_RUNNING}};
  // Letters without a case of their own count as running, and the match is case-sensitive: "T" is
  // stopped while "t" is running.
  for (const Case &c : cases) EXPECT_EQ(psStatus(c.state), c.want) << c.state;
}

TEST_F(VnpsScan, LineCarriesConvertedUnitsAndSkipsGroupOne) {
  StatFields a;
  a.comm = "(odd name) x)";
  addProcess(a);
  StatFields negative;
  negative.pid = 101;
  // 0x1000 - 0x2000 wraps as unsigned and becomes -4096 when read as a signed 32-bit number, which
  // fillEntry raises to 0.
  negative.startStack = 0x1000;
  negative.stackPointer = 0x2000;
  addProcess(negative);
  StatFields init;
  init.pid = 102;
  init.pgid = 1;
  addProcess(init);
  dir.write("proc/self/stat", statLine(a)); // not a process number
  fs::create_directories(proc + "/103");    // vanished before its stat was read
  scan_procs();

  std::vector<std::string> lines = fileLines(info);
  ASSERT_EQ(lines.size(), 3u) << readFile(info);
  EXPECT_EQ(lines[0], "4711");
  const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
  // The fourth column is a constant 0 and the resident size depends on the machine's page size,
  // hence the computed 50 pages.
  EXPECT_EQ(lineOf(lines, 100), "100 1 100 0 2 1 10 0 10240 " + std::to_string(50 * pageKiB) +
                                    " 65536 6 3 0 0 0 (odd_name)_x)");
  std::vector<std::string> f101 = words(lineOf(lines, 101));
  ASSERT_EQ(f101.size(), 17u);
  EXPECT_EQ(f101[10], "0") << "a stack pointer above the stack start gives 0";
  EXPECT_EQ(lineOf(lines, 102), "") << "process group 1 is never listed";
  // mkstemp creates its file for the owner alone; the fchmod in logProcessInfo is what lets other
  // users read the published file.
  struct stat sb;
  ASSERT_EQ(stat(info.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
}

TEST_F(VnpsScan, RatesComeFromTheSecondSightOverTheTimeBetweenScans) {
  StatFields a;
  addProcess(a, ioText(1000, 5000));
  scan_procs();
  EXPECT_EQ(psProcs_()[0].diskread, 0) << "first sight";

  clock.advance(2);
  setIo(100, 3000, 9000);
  scan_procs();
  // (3000 - 1000) / 2 s = 1000 and (9000 - 5000) / 2 s = 2000.
  EXPECT_EQ(psProcs_()[0].diskread, 1000);
  EXPECT_EQ(psProcs_()[0].diskwrite, 2000);
  EXPECT_NE(lineOf(fileLines(info), 100).find(" 6 3 1000 2000 0 "), std::string::npos);

  // Within the same second the counters are not read: the next scan measures over 3 s.
  setIo(100, 6000, 9000);
  scan_procs();
  EXPECT_EQ(psProcs_()[0].diskread, 0);
  clock.advance(3);
  setIo(100, 12000, 9000);
  scan_procs();
  // The stored counter is still 3000, so the rate is (12000 - 3000) / 3 s = 3000. Had the scan in
  // between stored 6000, it would be 2000.
  EXPECT_EQ(psProcs_()[0].diskread, 3000);

  // A reused process id whose counters start lower starts a new baseline.
  clock.advance(1);
  setIo(100, 10, 10);
  scan_procs();
  EXPECT_EQ(psProcs_()[0].diskread, 0);
  EXPECT_EQ(psProcs_()[0].diskwrite, 0);
}

TEST_F(VnpsScan, ProcessThatLeftAScanStartsAgainAtZero) {
  StatFields a;
  addProcess(a, ioText(1000, 0));
  scan_procs();
  fs::remove_all(proc + "/100");
  clock.advance(1);
  scan_procs();
  addProcess(a, ioText(5000, 0));
  clock.advance(1);
  // With the old record kept, this scan would report (5000 - 1000) / 1 s = 4000 for what may be
  // another process; forgetEnded removed it in the scan that missed the process.
  scan_procs();
  ASSERT_EQ(psNumProcs_(), 1);
  EXPECT_EQ(psProcs_()[0].diskread, 0) << "the counters of a process that dropped out are gone";
}

TEST_F(VnpsScan, UnreadableIoGivesZeroRates) {
  StatFields a;
  addProcess(a, "");
  StatFields b;
  b.pid = 101;
  addProcess(b, "rchar: 1\nwchar: 2\n");
  scan_procs();
  clock.advance(1);
  // A first sight gives 0 in any case, so only this second scan shows that neither process ever
  // got a counter record.
  scan_procs();
  ASSERT_EQ(psNumProcs_(), 2);
  for (int i = 0; i < 2; i++) EXPECT_EQ(psProcs_()[i].diskread, 0);
}

TEST_F(VnpsScan, GpuGroupsFollowTheCacheOrder) {
  StatFields a;
  addProcess(a);
  StatFields b;
  b.pid = 101;
  addProcess(b);
  // Process 100 appears under GPUs 0 and 1 and so gets two groups; 999 has no process directory
  // and drops out, and GPU 2 lists nobody.
  dir.write("gpucache", "0, 1000, 40, 5, 7, C:100:300:50:10:300 \n"
                        "1, 2000, 41, 6, 8, G:100:200:20:5:200 C:999:1:1:1:1 \n"
                        "2, 2000, 41, 6, 8, \n");
  scan_procs();
  std::vector<std::string> lines = fileLines(info);
  // The comparison starts at the status column to leave out the resident size, which varies with
  // the page size.
  EXPECT_EQ(lineOf(lines, 100).substr(lineOf(lines, 100).find(" 6 3 0 0 ")),
            " 6 3 0 0 2 0 300 50 10 300 1 200 20 5 200 (job)");
  EXPECT_NE(lineOf(lines, 101).find(" 6 3 0 0 0 (job)"), std::string::npos) << "no GPU usage";
}

TEST_F(VnpsScan, MissingProcessDirectoryLeavesTheFileAlone) {
  dir.write("vnps.info.h1", "1\n");
  psSettings.procDir = dir.path() + "/none";
  // scan_procs returns before logProcessInfo when the directory cannot be opened, so readers keep
  // the last good table.
  scan_procs();
  EXPECT_EQ(readFile(info), "1\n");
}

TEST_F(VnpsScan, PlantedLinksAreNeverFollowed) {
  std::string victim = dir.write("victim", "precious\n");
  // This name lacks the random suffix mkstemp adds, so the link is neither opened nor replaced.
  // The one at the published name is replaced by the rename, which acts on the link and not on its
  // target.
  fs::create_symlink(victim, info + "." + std::to_string(getpid()));
  fs::create_symlink(victim, info);
  StatFields a;
  addProcess(a);
  scan_procs();
  EXPECT_EQ(readFile(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(info)) << "the link at the published name was replaced";
  EXPECT_EQ(fileLines(info).size(), 2u);
  EXPECT_TRUE(fs::is_symlink(info + "." + std::to_string(getpid())));
  int left = 0;
  // The trailing dot in the prefix leaves out the published file; the one match allowed is the
  // planted link.
  for (const auto &e : fs::directory_iterator(dir.path()))
    left += e.path().filename().string().rfind("vnps.info.h1.", 0) == 0;
  EXPECT_EQ(left, 1) << "no temporary file stays behind";
}

TEST_F(VnpsScan, FileThatCannotBeCreatedIsNotPublished) {
  psSettings.infoFile = dir.path() + "/gone/vnps.info.h1";
  StatFields a;
  addProcess(a);
  scan_procs();
  EXPECT_FALSE(fs::exists(psSettings.infoFile));
  // The table is filled before the file is written, so a failed write does not empty it.
  EXPECT_EQ(psNumProcs_(), 1);
}

TEST_F(VnpsScan, TableStopsAtItsLimit) {
  // One process directory under many names: the scan reads every entry as its own process.
  const int n = PS_MAX_PROCS + 2;
  StatFields f;
  // The name starts with a letter, so the scan passes over the directory itself and counts just
  // the numbered links to it.
  dir.write("proc/one/stat", statLine(f));
  for (int i = 1; i <= n; i++)
    ASSERT_EQ(symlink("one", (proc + "/" + std::to_string(i)).c_str()), 0);
  vorntest::CaptureFd err;
  vnOpenLog("vnps", nullptr, 1, "LOG_INFO");
  scan_procs();
  std::string log = err.take();
  EXPECT_EQ(psNumProcs_(), PS_MAX_PROCS);
  EXPECT_EQ(fileLines(info).size(), size_t(PS_MAX_PROCS) + 1);
  size_t first = log.find("scan_procs: maximum number of processes 65535 reached.");
  ASSERT_NE(first, std::string::npos) << log;
  // The phrase begins 12 characters into the first match, so searching from 20 cannot find the
  // same one again.
  EXPECT_EQ(log.find("maximum number", first + 20), std::string::npos) << "logged once";
}

} // namespace
