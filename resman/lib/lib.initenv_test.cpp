// The vn.conf grammar, the order of precedence of the library environment (file,
// defaults, environment, later loads), and the start-up services that read it.
#include "lib.h"
#include "testenv.h"

#include <climits>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using vorntest::CaptureFd;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// A caller parameter list that frees its values.
class List {
public:
  // Entries start with a null value, which is what readconfenv_ demands of its lists, and a null
  // key closes the list. The keys are stored as pointers and not copied, so pass string literals
  // or strings that outlive the list.
  List(std::initializer_list<const char *> keys) {
    for (const char *k : keys) entries_.push_back({k, nullptr});
    entries_.push_back({nullptr, nullptr});
  }
  // Values are released with free, so whatever fills the list has to store memory from malloc or
  // strdup.
  ~List() {
    for (auto &e : entries_) free(e.paramValue);
  }
  config_param *get() { return entries_.data(); }
  void set(const char *key, const char *value) {
    for (auto &e : entries_)
      if (e.paramName && strcmp(e.paramName, key) == 0) e.paramValue = strdup(value);
  }
  // Tells unset (nullopt) from set to the empty string, a difference many tests rest on. With a
  // repeated key it returns the first entry that has a value, so tests of duplicates must look at
  // the raw entries through get().
  std::optional<std::string> operator[](const char *key) const {
    for (const auto &e : entries_)
      if (e.paramName && strcmp(e.paramName, key) == 0 && e.paramValue) return e.paramValue;
    return std::nullopt;
  }

private:
  std::vector<config_param> entries_;
};

// Keeps unset apart from empty in the library table, as List does for caller lists: a null value
// becomes nullopt, while "" stays a string.
std::optional<std::string> gen(int index) {
  const char *v = genParams_[index].paramValue;
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Keys that the tests put in caller lists or look up in the environment but that genParams_ lacks.
// SetUp clears them, so a test that reads a further key from the environment should add it here,
// or a variable of the developer's shell could change the result.
const char *const callerKeys[] = {
    "VN_BINDIR",
    "VN_ENVDIR",
    "VN_LIBDIR",
    "VN_SCHED_PORT",
    "VN_JM_PORT",
    "VN_SERVICE_PORT",
    "VN_MAILTO",
    "VN_SHORT_HOSTLIST",
    "VN_JM_CONNTIMEOUT",
    "VN_SCHED_CONNTIMEOUT",
    "VN_ROOT_REX",
    "ENABLE_CONTAINER_RUSAGE",
    "VN_MOD_ALL_JOBS",
    "VN_JOB_MEMLIMIT",
    "VN_SUB_COMMANDNAME",
    "TMPDIR",
    "A",
    "B",
};

// Every test starts from an unloaded environment and no variable of any key it reads.
class Env : public ::testing::Test {
protected:
  // The reset clears the once flag, so the next initenv_ is a first load again. It leaves the key
  // names of genParams_ in place, and the loop after it relies on that.
  void SetUp() override {
    initenvReset_();
    for (int i = 0; i < VN_GEN_PARAM_COUNT; i++) unset(genParams_[i].paramName);
    for (const char *k : callerKeys) unset(k);
  }
  // Guards go newest first. A variable that was cleared in SetUp and set later by the test has two
  // guards, and the older one must act last for the variable to get back the value it had before
  // the test.
  void TearDown() override {
    initenvReset_();
    while (!envs_.empty()) envs_.pop_back();
  }
  void setEnv(const std::string &name, const std::string &value) {
    envs_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  void unset(const std::string &name) {
    envs_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  // A configuration directory <tmp>/etc holding vn.conf, named by VN_ENVDIR.
  std::string confDir(const std::string &vnconf) {
    // The library takes its default directories from the parent of the configuration directory, so
    // with <tmp>/etc the defaults become <tmp>/sbin, <tmp>/log and so on. That is why the file
    // goes into a subdirectory and not straight into dir_.
    dir_.write("etc/vn.conf", vnconf);
    setEnv("VN_ENVDIR", dir_.path() + "/etc");
    return dir_.path() + "/etc";
  }
  TempDir dir_;

private:
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

TEST_F(Env, TableHoldsTheThirtyTwoKeysInIndexOrder) {
  const char *names[] = {
      "VN_CONFDIR",
      "VN_SERVERDIR",
      "VN_LS_DEBUG",
      "VN_EXE_DEBUG",
      "VN_STRIP_DOMAIN",
      "VN_LS_PORT",
      "VN_EXE_PORT",
      "VN_LOG_MASK",
      "VN_SERVER_HOSTS",
      "VN_AUTH",
      "VN_USE_HOSTEQUIV",
      "VN_ID_PORT",
      "VN_EXE_TIMEOUT",
      "VN_API_CONNTIMEOUT",
      "VN_API_RECVTIMEOUT",
      "VN_AM_OPTIONS",
      "VN_TMPDIR",
      "VN_LOGDIR",
      "VN_INTERACTIVE_STDERR",
      "HOSTS_FILE",
      "VN_SHAREDIR",
      "CGROUP_ROOT",
      "CGROUP_CPU",
      "CGROUP_MEM",
      "CGROUP_GPU",
      "VNTT_RWAIT_SELECT",
      "VN_NORESREQ_CHECK",
      "VN_ENV_PREFIX",
      "VN_PORTS",
      "CGROUP_ACCT",
      "VN_LIMIT_VIEW",
      "VN_SIMULATE_NUMA",
  };
  // Adding an enumerator without a name here stops the build. The count is itself the last
  // enumerator, so it equals the number of keys, 32, and is also the index of the end entry
  // checked below.
  static_assert(std::size(names) == VN_GEN_PARAM_COUNT);
  for (int i = 0; i < VN_GEN_PARAM_COUNT; i++) EXPECT_STREQ(genParams_[i].paramName, names[i]) << i;
  EXPECT_EQ(genParams_[VN_GEN_PARAM_COUNT].paramName, nullptr);
  // These two enumerators are spelled differently from their keys, so a table filled from the
  // enumerator names would be wrong here.
  EXPECT_STREQ(genParams_[NO_HOSTS_FILE].paramName, "HOSTS_FILE");
  EXPECT_STREQ(genParams_[TT_RWAIT_SELECT].paramName, "VNTT_RWAIT_SELECT");
}

TEST_F(Env, GrammarOfVnConfLines) {
  // In a and b, {} means the key must stay unset, and errLine 0 means no malformed line. The
  // length cases sit on both sides of the limit: "A=" with 32764 letters is 32766 characters and
  // passes, while one letter more makes 32767, which is refused with VNE_BAD_ENV although B on the
  // next line is still read. The NUL case gives its length, 10, because a plain literal would end
  // at the NUL.
  const struct {
    const char *name;
    std::string file;
    std::optional<std::string> a, b;
    int errLine, err;
  } cases[] = {
      {"plain value", "A=1\n", "1", {}, 0, 0},
      {"empty value", "A=\nB=x\n", "", "x", 0, 0},
      {"blanks around the equals sign", "A = 1\nB=2\n", {}, "2", 1, VNE_CONF_SYNTAX},
      {"blank right after the equals sign", "A= 1\n", {}, {}, 1, VNE_CONF_SYNTAX},
      {"tab right after the equals sign", "B=ok\nA=\t1\n", {}, "ok", 2, VNE_CONF_SYNTAX},
      {"second word after the value", "A=1 2\n", {}, {}, 1, VNE_CONF_SYNTAX},
      {"no equals sign", "noequals\nA=1\n", "1", {}, 1, VNE_CONF_SYNTAX},
      {"quoted value joins words with single blanks", "A=\"x   y\"\n", "x y", {}, 0, 0},
      {"quoted value with blanks inside the quotes", "A=\" x y \"\n", "x y", {}, 0, 0},
      {"empty quoted value", "A=\"\"\n", "", {}, 0, 0},
      {"quote never closed", "A=\"x y\nB=1\n", {}, "1", 1, VNE_CONF_SYNTAX},
      {"text after the closing quote", "A=\"x\"y\n", {}, {}, 1, VNE_CONF_SYNTAX},
      {"word after the closing quote", "A=\"x\" y\n", {}, {}, 1, VNE_CONF_SYNTAX},
      {"comment after the value", "A=1 # the one\n", "1", {}, 0, 0},
      {"hash inside quotes", "A=\"#1\"\n", "#1", {}, 0, 0},
      {"last occurrence wins", "A=1\nA=2\n", "2", {}, 0, 0},
      {"continuation inside quotes", "A=\"x \\\n y\"\n", "x y", {}, 0, 0},
      {"continued bad line is reported by its first line",
       "\nA=1 \\\n2\nB=1\n",
       {},
       "1",
       2,
       VNE_CONF_SYNTAX},
      {"trailing white space dropped", "A=1\t \r\n", "1", {}, 0, 0},
      {"stray quote in an unquoted value is kept", "A=a\"b\n", "a\"b", {}, 0, 0},
      {"unknown keys are ignored", "Z=1\nA=2\n", "2", {}, 0, 0},
      {"no final newline", "B=1\nA=2", "2", "1", 0, 0},
      {"bad unterminated first line", "bad", {}, {}, 1, VNE_CONF_SYNTAX},
      {"only the first of two bad lines", "B=1\nx\nA=1 2\n", {}, "1", 2, VNE_CONF_SYNTAX},
      {"NUL byte inside a line", std::string("A=1\0x\nB=2\n", 10), {}, "2", 1, VNE_CONF_SYNTAX},
      {"longest line",
       "A=" + std::string(VN_CONF_MAX_LINE - 3, 'v') + "\n",
       std::string(VN_CONF_MAX_LINE - 3, 'v'),
       {},
       0,
       0},
      {"over-long line",
       "A=" + std::string(VN_CONF_MAX_LINE - 2, 'v') + "\nB=1\n",
       {},
       "1",
       1,
       VNE_BAD_ENV},
      {"word longer than the word buffer is kept whole",
       "A=" + std::string(20000, 'w') + "\n",
       std::string(20000, 'w'),
       {},
       0,
       0},
  };
  for (const auto &c : cases) {
    // Each case needs its own list, because the reader refuses one that already holds values.
    TempDir d;
    d.write("vn.conf", c.file);
    List list{"A", "B"};
    // A value that no case expects, so an error code left by the case before cannot pass for this
    // one's.
    vnerrno = -1;
    int rc = readconfenv_(list.get(), nullptr, d.path().c_str());
    EXPECT_EQ(list["A"], c.a) << c.name;
    EXPECT_EQ(list["B"], c.b) << c.name;
    EXPECT_EQ(errLineNum_, c.errLine) << c.name;
    // A malformed line makes the call return -1 even though the values of the good lines were
    // stored, so both results are checked for each case.
    EXPECT_EQ(rc, c.err ? -1 : 0) << c.name;
    if (c.err) {
      EXPECT_EQ(vnerrno, c.err) << c.name;
    }
  }
}

TEST_F(Env, ReaderFillsEveryEntryOfBothListsWithTheKey) {
  TempDir d;
  d.write("vn.conf", "A=1\nB=2\n");
  List one{"A", "A"}, two{"B", "A"};
  ASSERT_EQ(readconfenv_(one.get(), two.get(), d.path().c_str()), 0);
  // Looks at the entries directly, since operator[] stops at the first match and would not show
  // whether the second A was filled.
  const config_param *e = one.get();
  EXPECT_STREQ(e[0].paramValue, "1");
  EXPECT_STREQ(e[1].paramValue, "1");
  EXPECT_EQ(two["A"], "1");
  EXPECT_EQ(two["B"], "2");
}

TEST_F(Env, ReaderRefusesAListWithValuesAndReadsNothing) {
  TempDir d;
  d.write("vn.conf", "A=1\nB=2\n");
  // The list with a value is passed second, so the test also shows that both lists are checked
  // before the first is written: B stays unset although the file has B=2.
  List set{"A"}, clean{"B"};
  set.set("A", "old");
  EXPECT_EQ(readconfenv_(clean.get(), set.get(), d.path().c_str()), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  EXPECT_EQ(set["A"], "old");
  EXPECT_EQ(clean["B"], std::nullopt);
}

TEST_F(Env, ReaderFailsQuietlyWithoutAFileOrWithAnOverlongDirectory) {
  List list{"A"};
  vnerrno = -1;
  EXPECT_EQ(readconfenv_(list.get(), nullptr, dir_.path().c_str()), -1);
  EXPECT_EQ(vnerrno, 0);
  // 5000 characters is beyond the 4096 of PATH_MAX on Linux. The result is the same as for a
  // missing file: -1 with vnerrno 0, so callers can go on with defaults.
  std::string longDir(5000, 'd');
  vnerrno = -1;
  EXPECT_EQ(readconfenv_(list.get(), nullptr, longDir.c_str()), -1);
  EXPECT_EQ(vnerrno, 0);
}

// A vn.conf that is a device would be read for ever, one that is a FIFO would block the
// open until a writer comes: both are files that cannot be read, as is a directory. The
// reader runs in a child so that a reader that hangs is killed and reported.
TEST_F(Env, ReaderRefusesAConfigurationThatIsNoRegularFileWithoutBlocking) {
  struct Case {
    const char *what;
    std::function<void(const std::string &)> make;
  };
  const Case cases[] = {
      {"link to /dev/zero", [](const std::string &p) { symlink("/dev/zero", p.c_str()); }},
      {"FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0600); }},
      {"directory", [](const std::string &p) { mkdir(p.c_str(), 0700); }},
  };
  for (const auto &c : cases) {
    TempDir dir;
    c.make(dir.path() + "/vn.conf");
    const std::string confPath = dir.path();
    // The child's return value becomes run.status, with 0 for the expected refusal. The list and
    // vnerrno are set up inside the child because changes made there do not reach the parent.
    auto run = vorntest::runInChild([&] {
      List list{"A"};
      vnerrno = -1;
      int rc = readconfenv_(list.get(), nullptr, confPath.c_str());
      return rc == -1 && vnerrno == VNE_NONE ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
  }
}

// A time-out far above what milliseconds in an int can hold is taken as the largest one,
// so that turning it into milliseconds never overflows; values in range read as atoi does.
TEST(TimeoutValues, OutOfRangeTimeOutIsBoundedToTheLargestSupported) {
  struct Case {
    const char *value;
    int seconds;
  };
  // The bound is where milliseconds stop fitting: 2147483 s is 2147483000 ms, below INT_MAX
  // (2147483647), while 2147484 s would be 2147484000 ms. Negative values pass through unchanged
  // down to INT_MIN, so callers still have to deal with them.
  const Case cases[] = {
      {"2147483", 2147483},
      {"2147484", VN_MAX_TIMEOUT_SECONDS},
      {"99999999999999999999", VN_MAX_TIMEOUT_SECONDS},
      {" 12abc", 12},
      {"-5", -5},
      {"x", 0},
      {"-99999999999999", INT_MIN},
  };
  for (const auto &c : cases)
    EXPECT_EQ(timeoutSeconds_("VN_API_RECVTIMEOUT", c.value), c.seconds) << c.value;
  // Widened to 64 bits first, so that the check itself cannot overflow if the constant is raised
  // too far.
  EXPECT_LE(int64_t(VN_MAX_TIMEOUT_SECONDS) * 1000, int64_t(INT_MAX));
}

TEST_F(Env, ReaderWithoutDirectoryUsesVnEnvdir) {
  confDir("A=from-envdir\n");
  List list{"A"};
  ASSERT_EQ(readconfenv_(list.get(), nullptr, nullptr), 0);
  EXPECT_EQ(list["A"], "from-envdir");
}

TEST_F(Env, NothingConfiguredGivesTheBuiltInDefaults) {
  // With neither directory variable nor a caller's directory the library falls back to
  // /vorntop/etc, so a real vn.conf there would replace the defaults expected below.
  if (access("/vorntop/etc/vn.conf", F_OK) == 0) GTEST_SKIP() << "this machine has a vn.conf";
  ASSERT_EQ(initenv_(nullptr, nullptr), 0);
  // Keys missing from this map are expected to be unset. VN_SERVER_HOSTS is listed because its
  // default is the empty string, which is not the same as unset.
  const std::map<int, std::optional<std::string>> want = {
      {VN_CONFDIR, "/vorntop/etc"},
      {VN_SERVERDIR, "/vorntop/sbin"},
      {VN_LOGDIR, "/vorntop/log"},
      {VN_SHAREDIR, "/vorntop/work"},
      {VN_LS_PORT, "16322"},
      {VN_EXE_PORT, "16323"},
      {VN_AUTH, "vnauth"},
      {VN_LOG_MASK, "LOG_WARNING"},
      {CGROUP_ROOT, "/sys/fs/cgroup"},
      {VN_SERVER_HOSTS, ""},
  };
  for (int i = 0; i < VN_GEN_PARAM_COUNT; i++) {
    auto it = want.find(i);
    EXPECT_EQ(gen(i), it == want.end() ? std::nullopt : it->second) << genParams_[i].paramName;
  }
}

TEST_F(Env, CallersDirectoryCountsOnlyWithoutEnvironmentDirectories) {
  dir_.write("cfg/vn.conf", "VN_LS_PORT=1\n");
  std::string cfg = dir_.path() + "/cfg";
  ASSERT_EQ(initenv_(nullptr, cfg.c_str()), 0);
  EXPECT_EQ(gen(VN_CONFDIR), cfg);
  EXPECT_EQ(gen(VN_LS_PORT), "1");
  // The default follows the directory in use: its last component is replaced, so <tmp>/cfg gives
  // <tmp>/sbin.
  EXPECT_EQ(gen(VN_SERVERDIR), dir_.path() + "/sbin");

  initenvReset_();
  // This directory has no vn.conf, so the built-in port 16322 shows that the search did not go on
  // to the caller's directory, whose file says 1.
  setEnv("VN_CONFDIR", dir_.path() + "/other");
  ASSERT_EQ(initenv_(nullptr, cfg.c_str()), 0);
  EXPECT_EQ(gen(VN_LS_PORT), "16322") << "VN_CONFDIR wins over the caller's directory";
}

TEST_F(Env, EnvdirIsReadButTheEnvironmentsConfdirIsKept) {
  confDir("VN_LS_PORT=7\n");
  // The two variables play different parts when both are set: VN_ENVDIR decides which file is read
  // and where the defaults lie, while VN_CONFDIR just becomes the value of its key.
  setEnv("VN_CONFDIR", "/elsewhere/conf");
  ASSERT_EQ(initenv_(nullptr, nullptr), 0);
  EXPECT_EQ(gen(VN_LS_PORT), "7");
  EXPECT_EQ(gen(VN_SERVERDIR), dir_.path() + "/sbin") << "defaults come from VN_ENVDIR's parent";
  EXPECT_EQ(gen(VN_CONFDIR), "/elsewhere/conf");
}

TEST_F(Env, PrecedenceDefaultsThenFileThenCgroupRootThenEnvironment) {
  // Each key stops at a different step: VN_LS_PORT keeps the file's value, VN_AUTH is overridden
  // by the environment, VN_SHAREDIR is absent and gets its default, and CGROUP_ROOT is reset after
  // the file has been read.
  confDir("VN_LS_PORT=1\nVN_AUTH=file\nCGROUP_ROOT=/file/cg\nVN_LOGDIR=/file/log\n"
          "VN_EXE_PORT=2\nVN_TMPDIR=/nonexistent\n");
  setEnv("VN_AUTH", "env");
  setEnv("VN_EXE_PORT", "");
  ASSERT_EQ(initenv_(nullptr, nullptr), 0);
  EXPECT_EQ(gen(VN_LS_PORT), "1");
  EXPECT_EQ(gen(VN_AUTH), "env");
  EXPECT_EQ(gen(VN_EXE_PORT), "") << "an empty variable still overrides";
  EXPECT_EQ(gen(VN_LOGDIR), "/file/log");
  EXPECT_EQ(gen(CGROUP_ROOT), "/sys/fs/cgroup") << "vn.conf cannot move the cgroup root";
  EXPECT_EQ(gen(VN_SHAREDIR), dir_.path() + "/work");

  // The reset forgets the loaded values but not the variables or the file, so this load differs
  // from the first by CGROUP_ROOT alone. The environment is applied after the reset of that key
  // and can therefore move it.
  initenvReset_();
  setEnv("CGROUP_ROOT", "/env/cg");
  ASSERT_EQ(initenv_(nullptr, nullptr), 0);
  EXPECT_EQ(gen(CGROUP_ROOT), "/env/cg");
}

TEST_F(Env, DefaultsBelowTopComeFromTheDirectoryBeforeTheEnvironment) {
  confDir("");
  // If the environment were applied before the defaults were worked out, VN_BINDIR would come out
  // as /env/bin.
  setEnv("VN_CONFDIR", "/env/etc");
  List list{"VN_BINDIR"};
  ASSERT_EQ(initenv_(list.get(), nullptr), 0);
  EXPECT_EQ(list["VN_BINDIR"], dir_.path() + "/bin");
}

TEST_F(Env, MalformedFileStillLoadsItsGoodLines) {
  std::string etc = confDir("VN_CONFDIR=/from/file\nVN_LOG_MASK = LOG_DEBUG\nVN_LS_PORT=5\n");
  ASSERT_EQ(initenv_(nullptr, nullptr), 0);
  EXPECT_EQ(errLineNum_, 2);
  EXPECT_EQ(gen(VN_LOG_MASK), "LOG_WARNING");
  EXPECT_EQ(gen(VN_LS_PORT), "5");
  EXPECT_EQ(gen(VN_CONFDIR), etc) << "a failed read sets the searched directory";
}

TEST_F(Env, ServerHostsQuotesBecomeBlanks) {
  // The two quotes reach the library differently. In the first line the reader removes the
  // enclosing quotes and joins the words itself; in the second it keeps the stray quote, and the
  // load then turns it into a blank.
  const struct {
    const char *line, *want;
  } cases[] = {
      {"VN_SERVER_HOSTS=\"h1   h2\"\n", "h1 h2"},
      {"VN_SERVER_HOSTS=a\"b\n", "a b"},
  };
  for (const auto &c : cases) {
    // Without the reset the second case would still see the table loaded by the first.
    initenvReset_();
    confDir(c.line);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0);
    EXPECT_EQ(gen(VN_SERVER_HOSTS), c.want) << c.line;
  }
}

TEST_F(Env, EmptyServerDirectoryIsAnInvalidEnvironment) {
  confDir("");
  // An empty variable overrides the default, and an empty server directory then makes the whole
  // load fail.
  setEnv("VN_SERVERDIR", "");
  EXPECT_EQ(initenv_(nullptr, nullptr), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ENV);
}

TEST_F(Env, FirstLoadFillsTheCallerListFromFileDefaultsAndEnvironment) {
  confDir("VN_LS_PORT=1\nVN_SCHED_PORT=9\n");
  setEnv("VN_JM_PORT", "env");
  // The keys cover each source in turn: the file for the two ports 1 and 9, the environment for
  // VN_JM_PORT, the defaults for VN_MAILTO and VN_LIBDIR. A key that no source knows stays null
  // and is no error.
  List list{"VN_LS_PORT", "VN_SCHED_PORT", "VN_JM_PORT", "VN_MAILTO",
            "VN_ENVDIR",  "VN_LIBDIR",     "UNKNOWN"};
  ASSERT_EQ(initenv_(list.get(), nullptr), 0);
  EXPECT_EQ(list["VN_LS_PORT"], "1");
  EXPECT_EQ(gen(VN_LS_PORT), "1");
  EXPECT_EQ(list["VN_SCHED_PORT"], "9");
  EXPECT_EQ(list["VN_JM_PORT"], "env");
  EXPECT_EQ(list["VN_MAILTO"], "!U");
  EXPECT_EQ(list["VN_ENVDIR"], dir_.path() + "/etc");
  EXPECT_EQ(list["VN_LIBDIR"], dir_.path() + "/lib");
  EXPECT_EQ(list["UNKNOWN"], std::nullopt);
}

TEST_F(Env, FirstLoadWithAPresetListStillReadsVnConfForTheLibrary) {
  confDir("VN_LS_PORT=1\nVN_SCHED_PORT=9\n");
  List list{"VN_SCHED_PORT", "VN_MAILTO"};
  // One value is enough for the whole list to be left out of the file reading, so VN_SCHED_PORT
  // gets the default 16324 and not the file's 9. The library's own table must still be read from
  // the file.
  list.set("VN_MAILTO", "me");
  ASSERT_EQ(initenv_(list.get(), nullptr), 0);
  EXPECT_EQ(gen(VN_LS_PORT), "1");
  EXPECT_EQ(list["VN_SCHED_PORT"], "16324") << "the preset list reads nothing";
  EXPECT_EQ(list["VN_MAILTO"], "me");
}

TEST_F(Env, LaterLoadsNeverUndoTheEnvironmentOrTheCgroupRoot) {
  confDir("VN_AUTH=file\nVN_SCHED_PORT=9\nCGROUP_ROOT=/file/cg\n");
  setEnv("VN_AUTH", "env");
  setEnv("CGROUP_ROOT", "/env/cg");
  setEnv("VN_CONFDIR", "/env/etc");
  ASSERT_EQ(initenv_(nullptr, nullptr), 0);

  // Set after the first load, to show that the environment is looked up again for each caller list
  // while the library table keeps what it has.
  setEnv("VN_JM_PORT", "later-env");
  List later{"VN_SCHED_PORT", "VN_JM_PORT", "VN_MAILTO"};
  ASSERT_EQ(initenv_(later.get(), nullptr), 0);
  EXPECT_EQ(later["VN_SCHED_PORT"], "9");
  EXPECT_EQ(later["VN_JM_PORT"], "later-env");
  EXPECT_EQ(later["VN_MAILTO"], "!U");
  EXPECT_EQ(gen(VN_AUTH), "env");
  EXPECT_EQ(gen(CGROUP_ROOT), "/env/cg");
  EXPECT_EQ(gen(VN_CONFDIR), "/env/etc");

  // The file is skipped for a list with a value on later loads too, and the values already in it
  // are kept.
  List preset{"VN_SCHED_PORT", "VN_MAILTO"};
  preset.set("VN_MAILTO", "me");
  ASSERT_EQ(initenv_(preset.get(), nullptr), 0);
  EXPECT_EQ(preset["VN_SCHED_PORT"], "16324") << "a preset list is completed from defaults only";
  EXPECT_EQ(preset["VN_MAILTO"], "me");
  EXPECT_EQ(gen(VN_CONFDIR), "/env/etc") << "still the environment's directory";

  EXPECT_EQ(initenv_(nullptr, nullptr), 0);
  EXPECT_EQ(gen(CGROUP_ROOT), "/env/cg");
}

TEST_F(Env, LaterLoadReadsVnConfButNotTheNewEnvironmentIntoTheLibraryTable) {
  confDir("VN_LS_PORT=1\n");
  ASSERT_EQ(initenv_(nullptr, nullptr), 0);
  setEnv("VN_LS_PORT", "2");
  List list{"VN_LS_PORT"};
  ASSERT_EQ(initenv_(list.get(), nullptr), 0);
  // The caller list and the library table may disagree after a later load: the list takes the new
  // variable, 2, and the table keeps 1 from the first load.
  EXPECT_EQ(list["VN_LS_PORT"], "2");
  EXPECT_EQ(gen(VN_LS_PORT), "1") << "the library table is loaded once";
}

TEST_F(Env, ReadConfEnvFillsFileThenDefaultsWithoutTheEnvironment) {
  const struct {
    const char *file;
    const char *want;
  } cases[] = {{"VN_SUB_COMMANDNAME=n\n", "n"}, {"OTHER=1\n", "yes"}};
  for (const auto &c : cases) {
    TempDir d;
    d.write("vn.conf", c.file);
    // Would win under initenv_; here it must have no effect in either case.
    setEnv("VN_SUB_COMMANDNAME", "env");
    List list{"VN_SUB_COMMANDNAME"};
    EXPECT_EQ(vnReadConfEnv(list.get(), d.path().c_str()), 0);
    EXPECT_EQ(list["VN_SUB_COMMANDNAME"], c.want) << c.file;
  }
  List none{"VN_SUB_COMMANDNAME"};
  // A directory that cannot be read is no error for this call: it returns 0 and the list gets its
  // defaults.
  EXPECT_EQ(vnReadConfEnv(none.get(), "/nonexistent/dir"), 0);
  EXPECT_EQ(none["VN_SUB_COMMANDNAME"], "yes");
}

TEST_F(Env, ReadConfEnvBeforeAnyLoadLeavesTheLibraryTableItsVnConf) {
  confDir("VN_LS_PORT=3\nVN_SUB_COMMANDNAME=n\n");
  List list{"VN_SUB_COMMANDNAME"};
  // Reading for a caller must not count as the first load. If it did, the initenv_ below would
  // skip vn.conf and VN_LS_PORT would not be 3.
  EXPECT_EQ(vnReadConfEnv(list.get(), nullptr), 0);
  EXPECT_EQ(list["VN_SUB_COMMANDNAME"], "n");
  ASSERT_EQ(initenv_(nullptr, nullptr), 0);
  EXPECT_EQ(gen(VN_LS_PORT), "3");
}

TEST_F(Env, TempDirPrefersVnTmpdirThenTmpdirThenSlashTmp) {
  std::string vnTmp = dir_.path() + "/vntmp", envTmp = dir_.path() + "/envtmp";
  mkdir(vnTmp.c_str(), 0700);
  mkdir(envTmp.c_str(), 0700);
  // A directory that does not exist is passed over for the next candidate: a missing VN_TMPDIR
  // gives way to TMPDIR, and a missing TMPDIR to /tmp.
  const struct {
    std::string vnTmpdir, tmpdir, want;
  } cases[] = {
      {vnTmp, envTmp, vnTmp},
      {dir_.path() + "/missing", envTmp, envTmp},
      {"", dir_.path() + "/missing", "/tmp"},
  };
  for (const auto &c : cases) {
    initenvReset_();
    confDir(c.vnTmpdir.empty() ? "" : "VN_TMPDIR=" + c.vnTmpdir + "\n");
    setEnv("TMPDIR", c.tmpdir);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0);
    EXPECT_STREQ(getTempDir_(), c.want.c_str());
    // Compares pointers, not text: the function hands out the library's own string, so callers
    // must not free it.
    EXPECT_EQ(vnTmpDir_, getTempDir_());
  }
}

TEST_F(Env, TempDirIsNotCheckedAgainWhenItDisappears) {
  std::string tmp = dir_.path() + "/gone";
  mkdir(tmp.c_str(), 0700);
  setEnv("TMPDIR", tmp);
  confDir("");
  EXPECT_EQ(std::string(getTempDir_()), tmp) << "asking first loads the environment";
  // The directory is chosen once and remembered. After its removal the same path comes back, so
  // callers must be ready for a failure when they create files there.
  rmdir(tmp.c_str());
  EXPECT_EQ(std::string(getTempDir_()), tmp);
}

TEST_F(Env, EnabledServicesReadsOnlySwitchLinesThatStartALine) {
  // The result is a bit mask that starts at 2, the vncrond bit. jobwatchd adds 1 and zelrestd adds
  // 4, so "rest daemon" gives 2 + 4 = 6, and "yes and no" sets 1 and clears 2. In the long comment
  // the key begins after 1023 characters, where a reader taking 1024-byte pieces would see it as
  // the start of a line.
  const struct {
    const char *name;
    std::string yaml;
    int want;
  } cases[] = {
      {"yes and no", "jobwatchd_enabled: yes\nvncrond_enabled: no\n", 1},
      {"behind a hash or blanks", "#jobwatchd_enabled: y\n  jobwatchd_enabled: y\n", 2},
      {"rest daemon", "zelrestd_enabled: y\n", 6},
      {"later lines win", "jobwatchd_enabled: y\njobwatchd_enabled: n\n", 2},
      {"other values leave the bit", "vncrond_enabled: maybe\n", 2},
      {"tail of a long comment", "#" + std::string(1022, 'c') + "jobwatchd_enabled: y\n", 2},
      {"after a long line", std::string(2000, 'x') + "\njobwatchd_enabled: y\n", 3},
  };
  unset("VN_ENVDIR");
  EXPECT_EQ(enabledServices(), 2) << "no VN_ENVDIR";
  for (const auto &c : cases) {
    TempDir d;
    d.write("jobwatchd.yaml", c.yaml);
    setEnv("VN_ENVDIR", d.path());
    EXPECT_EQ(enabledServices(), c.want) << c.name;
  }
  setEnv("VN_ENVDIR", dir_.path());
  EXPECT_EQ(enabledServices(), 2) << "no file";
}

TEST_F(Env, VersionBannerFromTheProductFileCopiedAsItStands) {
  {
    CaptureFd err;
    printVersion("/usr/bin/vhosts");
    EXPECT_EQ(err.take(), "TrevaneZEL 10.25.0.260, Jun 28 2026\n");
  }
  // The file name ends in the last component of the program path. Its text holds %s and %n to show
  // that it is written as data and not used as a format, and vparams, which has no such file, gets
  // the built-in banner.
  dir_.write("product.vhosts", "Site build %s %n\nline two\n");
  setEnv("VN_ENVDIR", dir_.path());
  CaptureFd err;
  printVersion("/usr/bin/vhosts");
  EXPECT_EQ(err.take(), "Site build %s %n\nline two\n");
  CaptureFd err2;
  printVersion("vparams");
  EXPECT_EQ(err2.take(), "TrevaneZEL 10.25.0.260, Jun 28 2026\n");
}

// Runs a check in another working directory and returns there.
struct InDir {
  // Initialised before the constructor body runs, so it holds the directory that was current
  // before the change.
  std::string old = std::filesystem::current_path();
  explicit InDir(const std::string &dir) { std::filesystem::current_path(dir); }
  ~InDir() { std::filesystem::current_path(old); }
};

TEST_F(Env, WorkingDirectoryKeepsTheUsersSpellingOnlyWhenItIsTheSameDirectory) {
  // Made canonical because the temporary directory may itself lie behind a symbolic link, and the
  // fallback result is the resolved path.
  std::string real = std::filesystem::canonical(dir_.path()).string() + "/real";
  mkdir(real.c_str(), 0700);
  std::string link = dir_.path() + "/link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  // Destroyed at the end of the test body, so the process has left the directory before the
  // fixture's dir_ goes away.
  InDir here(real);
  // PWD or CWD is used when it is an absolute path to the current directory. <tmp> is another
  // directory and "." is not absolute, so both give the real path.
  const struct {
    std::optional<std::string> pwd, cwd;
    std::string want;
  } cases[] = {
      {link, {}, link}, {{}, link, link}, {dir_.path(), {}, real}, {".", {}, real}, {{}, {}, real},
  };
  for (const auto &c : cases) {
    ScopedEnv pwd("PWD", c.pwd), cwd("CWD", c.cwd);
    char buf[4096];
    ASSERT_EQ(mygetwd_(buf), buf);
    EXPECT_EQ(std::string(buf), c.want) << c.pwd.value_or("-") << " " << c.cwd.value_or("-");
  }
}

TEST_F(Env, ExampleConfigurationHasNoMalformedLine) {
  const char *src = getenv("VORN_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "VORN_SOURCE_DIR is not set";
  std::string dir = std::string(src) + "/examples/conf";
  List list{"VN_LS_PORT", "VN_SHAREDIR", "VN_SCHED_PORT"};
  // A return of 0 already means that the file was opened and had no malformed line; the values
  // below show that it was really this file that was read.
  ASSERT_EQ(readconfenv_(list.get(), nullptr, dir.c_str()), 0) << "line " << errLineNum_;
  EXPECT_EQ(list["VN_LS_PORT"], "16322");
  EXPECT_TRUE(list["VN_SHAREDIR"].has_value());
  EXPECT_EQ(list["VN_SCHED_PORT"], "16324");
}

} // namespace

namespace {

// Whether there is a configuration is known from the file alone, before any daemon is asked.
TEST(NoConfiguration, SaysWhatToSetUnlessVnConfCanBeRead) {
  // This test does not use the Env fixture, so it has to clear the directory variables itself.
  ScopedEnv noConfDir("VN_CONFDIR", std::nullopt);
  {
    ScopedEnv noEnvDir("VN_ENVDIR", std::nullopt);
    // The skip leaves the whole test, including the part below that uses its own directory.
    if (access("/vorntop/etc/vn.conf", F_OK) == 0) GTEST_SKIP() << "/vorntop/etc/vn.conf exists";
    ASSERT_NE(vnNoConfiguration(), nullptr);
    EXPECT_STREQ(vnNoConfiguration(),
                 "no configuration: set VN_ENVDIR or create /vorntop/etc/vn.conf");
  }
  TempDir dir;
  ScopedEnv envDir("VN_ENVDIR", dir.path());
  // Stops here on null, because building a std::string from a null pointer below would be
  // undefined.
  ASSERT_NE(vnNoConfiguration(), nullptr);
  EXPECT_EQ(std::string(vnNoConfiguration()),
            "no configuration: " + dir.path() +
                "/vn.conf: No such file or directory (set VN_ENVDIR to the directory of vn.conf)");
  dir.write("vn.conf", "VN_SERVER_HOSTS=hosta\n");
  // Null means that a configuration can be read. The answer changes as soon as the file exists, so
  // it is worked out on each call and not remembered from the first.
  EXPECT_EQ(vnNoConfiguration(), nullptr);
}

} // namespace
