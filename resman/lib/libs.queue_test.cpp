// Batch queues reader: what each key stores and reports, the keys that depend on each
// other, the queues a bad value refuses, the sections dropped whole, and the fatal paths.
#include "libs.confrec_fixture.h"

#include <climits>
#include <functional>

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

// The initializer exists for its side effect: it registers World during static initialization,
// before the tests run. GoogleTest takes ownership of the environment, so nothing here may delete
// it.
const auto *world = ::testing::AddGlobalTestEnvironment(new World);

// A resource table whose first row is no load index, so the reader must reorder it; the
// load indices r15s and r1m (increasing), it (decreasing) and ut (fourth, as the reader
// expects it); one host model "fastm".
struct Resources {
  // Owns the rows that info.resTable points at. Once the constructor is done nothing may be added,
  // because growth would move the rows. A copy of the struct would still point into the original,
  // here and through shared.vnInfo.
  std::vector<resItem> items;
  vnInfo info{};
  sharedConf shared{};
  Resources() {
    const struct {
      const char *name;
      int order, flags;
    } rows[] = {{"swp", DECR, 0},
                {"r15s", INCR, RESF_LOAD_INDEX},
                {"it", DECR, RESF_LOAD_INDEX},
                {"r1m", INCR, RESF_LOAD_INDEX},
                {"ut", INCR, RESF_LOAD_INDEX}};
    for (const auto &row : rows) {
      resItem r{};
      snprintf(r.name, sizeof r.name, "%s", row.name);
      r.orderType = row.order;
      r.flags = row.flags;
      items.push_back(r);
    }
    // The row count is 5 and includes swp, while numIndx is 4, the rows flagged RESF_LOAD_INDEX; a
    // row added above has to be counted here if it carries that flag. The address is taken after
    // the last push_back, since an earlier one could dangle.
    info.nRes = int(items.size());
    info.numIndx = 4;
    info.resTable = items.data();
    info.nModels = 1;
    snprintf(info.hostModels[0], sizeof info.hostModels[0], "fastm");
    // The factor shows up in the CPU limit case: CPULIMIT = 10 with fastm is expected as 10 * 60 *
    // 2.0 = 1200.
    info.cpuFactor[0] = 2.0f;
    shared.vnInfo = &info;
    // The cast is needed because the field takes a plain char pointer. It points to a string
    // literal, which must be neither written to nor freed.
    shared.clusterName = const_cast<char *>("c1");
  }
};

// What one read left behind. Nothing here frees result, so pointers obtained through it must be
// used before resetQueues runs or another read replaces the queues. The initial err of -1 keeps a
// read that never took place from passing as a clean one, which has 0.
struct Read {
  queueConf *result = nullptr;
  int err = -1;
  std::string log;
  // Finds a queue by exact name. A null result ends the loop at once, so the caller gets null both
  // for a failed read and for a queue that was refused.
  const queueInfoEnt *queue(const char *name) const {
    for (int i = 0; result && i < result->numQueues; i++)
      if (strcmp(result->queues[i].queue, name) == 0) return &result->queues[i];
    return nullptr;
  }
};

// The result owns the strings that the work table shares with it: they go once, through it.
void resetQueues() {
  // The check is needed because SetUp calls this before any read. It also runs after a table case
  // and again in TearDown, so a repeated call with nothing read in between has to be harmless.
  if (qConf) freeQConf(qConf, 1);
  freeWorkQueue(0);
  clearWork();
}

// Removes each occurrence of dir, resuming the search where the last one was cut: with dir
// "/t/x/", "File /t/x/lsb.queues at" becomes "File lsb.queues at". The directory must not be
// empty, because an empty match would be found again forever; read() passes a path with a slash
// added.
std::string withoutDir(std::string log, const std::string &dir) {
  for (size_t at = log.find(dir); at != std::string::npos; at = log.find(dir, at))
    log.erase(at, dir.size());
  return log;
}

// The reader works through globals such as qConf, numofqueues and vnserrno, so the fixture empties
// the queue tables on both sides of each test. Tests that change other globals have to put them in
// order themselves.
class QueuesReader : public ::testing::Test {
protected:
  void SetUp() override {
    resetQueues();
    vnserrno = 0;
  }
  void TearDown() override { resetQueues(); }

  // Writes body to a file, parses it and runs the reader over it, collecting result, error and
  // log. Line numbers in expected messages count from the first line of body.
  Read read(const std::string &body, int options, bool withShared = true) {
    Read r;
    lsConf *conf = vnGetConf(dir_.write("lsb.queues", body).c_str());
    EXPECT_NE(conf, nullptr);
    // An EXPECT with an explicit return is used because the fatal ASSERT macros work only in
    // functions returning void. The caller then sees a null result and err -1.
    if (!conf) return r;
    // Distinct lines around the read keep the logger from folding its messages into
    // those of the previous read, and make it write out the repeats it folded.
    static int reads = 0;
    // Declared after vnGetConf, so the log holds what is written around the queue reader and not
    // what parsing the file may have written.
    CaptureFd err;
    vnSysLog(LOG_DEBUG, "queues test read %d", ++reads);
    r.result = vnReadQueue(conf, &res_.info, options, withShared ? &res_.shared : nullptr);
    // Copied right after the reader returns, before the logging and freeing below have a chance to
    // change the global.
    r.err = vnserrno;
    vnSysLog(LOG_DEBUG, "queues test read %d done", reads);
    // The temporary directory differs from run to run; with it cut out, expected texts can name
    // the file simply as lsb.queues.
    r.log = withoutDir(err.take(), dir_.path() + "/");
    // The parsed file is gone before the caller looks at the result, so the queues must not keep
    // pointers into it.
    vnFreeConf(conf);
    return r;
  }
  // One queue q1 with the given KEY=VALUE lines.
  Read readQueue(const std::string &lines, int options = 0) {
    return read("Begin Queue\nQUEUE_NAME = q1\n" + lines + "End Queue\n", options);
  }

  Resources res_;
  TempDir dir_;
  Cluster cluster_;
};

using Check = std::function<void(const queueInfoEnt &)>;

// One row of the key table. The msg is a fragment of the expected text, so it can stop before a
// long value or a part that does not matter.
struct KeyCase {
  std::string lines;
  const char *msg; // null: nothing is logged and the read is clean
  Check check;
  // With 0 names are stored untested, with 1 they are checked: DEFAULT_HOST_SPEC = slowm is kept
  // in the first case and refused in the second, as the only model is fastm. It comes last so that
  // most rows can omit it.
  int options = 0;
};

const Check none = [](const queueInfoEnt &) {};

// Each row is read as a queue q1 of its own. A bad value in this table costs the key but not the
// queue: q1 must still be there, with the field at its unset value or at whatever part of the
// value was usable.
TEST_F(QueuesReader, KeysStoreTheirValuesAndReportBadOnes) {
  // One character over what is kept whole. All 40961 are cut to 40959 with a warning, while
  // substr(1) gives 40960, which is stored in full and silently.
  const std::string longText(40961, 'd');
  // Many rows come in pairs around a limit. MIG accepts 35791393 and refuses 35791394, which is
  // INT_MAX / 60 in integer division; PRE_EXEC accepts 4095 characters and refuses 4096. Units are
  // converted as well: FILELIMIT = 10M is stored as 10 * 1024 = 10240.
  const KeyCase cases[] = {
      {"", nullptr,
       [](const queueInfoEnt &q) {
         // The priority of a queue without the key is 1, whereas a refused PRIORITY leaves
         // INT_MAX. The two cases can therefore be told apart in the result.
         EXPECT_EQ(q.priority, 1);
         // 32767 is what an unset nice value looks like, and the same number given as NICE is
         // refused with a warning.
         EXPECT_EQ(q.nice, 32767);
         EXPECT_EQ(q.userList, nullptr);
         EXPECT_EQ(q.hostList, nullptr);
         EXPECT_EQ(q.description, nullptr);
       }},
      {"PRIORITY = 0\n", "Priority value <0> isn't a positive integer between 1 and 2147483646",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.priority, INT_MAX); }},
      {"PRIORITY = 2147483646\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(q.priority, 2147483646); }},
      {"NICE = -5\n", nullptr, [](const queueInfoEnt &q) { EXPECT_EQ(q.nice, -5); }},
      {"NICE = 32767\n", "Nice value <32767> must be an integer; ignored",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.nice, 32767); }},
      {"UJOB_LIMIT = -1\n",
       "UJOB_LIMIT value <-1> isn't a non-negative integer between 0 and 2147483646",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.userJobLimit, INT_MAX); }},
      {"UJOB_LIMIT = 0\nQJOB_LIMIT = 7\nHJOB_LIMIT = 2\n", nullptr,
       [](const queueInfoEnt &q) {
         EXPECT_EQ(q.userJobLimit, 0);
         EXPECT_EQ(q.maxJobs, 7);
         EXPECT_EQ(q.hostJobLimit, 2);
       }},
      {"PJOB_LIMIT = 1.5\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_FLOAT_EQ(q.procJobLimit, 1.5f); }},
      {"PJOB_LIMIT = x\n",
       "PJOB_LIMIT value <x> isn't a non-negative integer between 0 and 2147483648.000000",
       [](const queueInfoEnt &q) { EXPECT_FLOAT_EQ(q.procJobLimit, 2147483648.0f); }},
      {"MIG = 35791393\n", nullptr, [](const queueInfoEnt &q) { EXPECT_EQ(q.mig, 35791393); }},
      {"MIG = 35791394\n", "Invalid value <35791394> for MIG; no MIG threshold is assumed",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.mig, INT_MAX); }},
      {"FILELIMIT = 10M\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(q.rLimits[VN_RLIMIT_FSIZE], 10240); }},
      {"STACKLIMIT = 0\n",
       "STACKLIMIT value <0> isn't a positive integer between 0 and 2147483647; ignored",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.rLimits[VN_RLIMIT_STACK], INT_MAX); }},
      {"CORELIMIT = 0\nSWAPLIMIT = 5\n", nullptr,
       [](const queueInfoEnt &q) {
         // Zero is a valid core limit and is stored as such, whereas STACKLIMIT = 0 above is
         // refused and leaves INT_MAX.
         EXPECT_EQ(q.rLimits[VN_RLIMIT_CORE], 0);
         EXPECT_EQ(q.rLimits[VN_RLIMIT_SWAP], 5);
       }},
      {"JOB_ACCEPT_INTERVAL = -1\n",
       "JOB_ACCEPT_INTERVAL value <-1> isn't an integer greater than -1; ignored",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.acceptIntvl, INT_MAX); }},
      {"NEW_JOB_SCHED_DELAY = 0\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(q.schedDelay, 0); }},
      {"DATALIMIT = 10 20\nMEMLIMIT = 30\nPROCESSLIMIT = 4\n", nullptr,
       [](const queueInfoEnt &q) {
         // With two numbers the first is the default limit and the second the maximum. MEMLIMIT
         // has one number, so it sets the maximum in the RSS slot and leaves the default there at
         // INT_MAX.
         EXPECT_EQ(q.defLimits[VN_RLIMIT_DATA], 10);
         EXPECT_EQ(q.rLimits[VN_RLIMIT_DATA], 20);
         EXPECT_EQ(q.rLimits[VN_RLIMIT_RSS], 30);
         EXPECT_EQ(q.defLimits[VN_RLIMIT_RSS], INT_MAX);
         EXPECT_EQ(q.rLimits[VN_RLIMIT_PROCESS], 4);
       }},
      {"PROCLIMIT = 2 4 8\n", nullptr,
       [](const queueInfoEnt &q) {
         // Three numbers are minimum, default and maximum in that order. The next row, 8 4, runs
         // downwards and is refused as a whole.
         EXPECT_EQ(q.minProcLimit, 2);
         EXPECT_EQ(q.defProcLimit, 4);
         EXPECT_EQ(q.procLimit, 8);
       }},
      {"PROCLIMIT = 8 4\n", "PROCLIMIT values <8 4> are not valid",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.procLimit, INT_MAX); }},
      {"RUN_WINDOW = 8:00-18:00 bad\nDISPATCH_WINDOW = 1:0-2:0\n", "Invalid time expression <bad>",
       [](const queueInfoEnt &q) {
         // Just the malformed window is dropped; the valid one before it in the same value stays,
         // and DISPATCH_WINDOW is not affected.
         EXPECT_EQ(text(q.windows), "8:00-18:00");
         EXPECT_EQ(text(q.windowsD), "1:0-2:0");
       }},
      {"DESCRIPTION = -\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(text(q.description), ""); }},
      {"DESCRIPTION = " + longText + "\n",
       "Too many characters in DESCRIPTION of the queue; truncated",
       [](const queueInfoEnt &q) { EXPECT_EQ(strlen(q.description), 40959u); }},
      {"DESCRIPTION = " + longText.substr(1) + "\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(strlen(q.description), 40960u); }},
      {"PRE_EXEC = " + std::string(4095, 'p') + "\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(strlen(q.preCmd), 4095u); }},
      {"PRE_EXEC = " + std::string(4096, 'p') + "\n", "PRE_EXEC of the queue <q1> is too long <",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.preCmd, nullptr); }},
      {"PRE_POST_EXEC_USER = " + std::string(4096, 'u') + "\n",
       "PRE_POST_EXEC_USER of the queue <q1> is too long <",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.prepostUsername, nullptr); }},
      {"POST_EXEC = /bin/post -x\nPRE_POST_EXEC_USER = acct\nADMINISTRATORS = u1 u2\n"
       "RES_REQ = select[ut<0.5]\nRESUME_COND = ut<0.2\nSTOP_COND = ut>0.9\n"
       "JOB_STARTER = /bin/start\nHOSTS_SHARES = h1 h2\n",
       nullptr,
       [](const queueInfoEnt &q) {
         // The resource and threshold expressions are compared in the exact form they were
         // written, which pins that the reader stores them without rewriting them.
         EXPECT_EQ(text(q.postCmd), "/bin/post -x");
         EXPECT_EQ(text(q.prepostUsername), "acct");
         EXPECT_EQ(text(q.admins), "u1 u2");
         EXPECT_EQ(text(q.resReq), "select[ut<0.5]");
         EXPECT_EQ(text(q.resumeCond), "ut<0.2");
         EXPECT_EQ(text(q.stopCond), "ut>0.9");
         EXPECT_EQ(text(q.jobStarter), "/bin/start");
         EXPECT_EQ(text(q.hostshare), "h1 h2");
       }},
      {"CHKPNT = /ckpt 10\n", nullptr,
       [](const queueInfoEnt &q) {
         EXPECT_EQ(text(q.chkpntDir), "/ckpt");
         // The period is multiplied by 60 when stored: 10 becomes 600. Without a period, as in the
         // next row, it is 0 and the queue still gets the checkpoint attribute.
         EXPECT_EQ(q.chkpntPeriod, 600);
         EXPECT_TRUE(q.qAttrib & Q_ATTRIB_CHKPNT);
       }},
      {"CHKPNT = /ckpt\n", nullptr,
       [](const queueInfoEnt &q) {
         EXPECT_EQ(q.chkpntPeriod, 0);
         EXPECT_TRUE(q.qAttrib & Q_ATTRIB_CHKPNT);
       }},
      {"CHKPNT = /" + std::string(4096, 'c') + "\n", "CHKPNT of the queue <q1> is too long <",
       [](const queueInfoEnt &q) {
         // An overlong value must leave neither half behind: an attribute without a directory
         // would describe a queue that checkpoints to nowhere.
         EXPECT_EQ(q.chkpntDir, nullptr);
         EXPECT_FALSE(q.qAttrib & Q_ATTRIB_CHKPNT);
       }},
      {"RERUNNABLE = maybe\n",
       "options for RERUNNABLE of the queue <q1> is not y|yes|n|no; ignoring",
       [](const queueInfoEnt &q) { EXPECT_FALSE(q.qAttrib & Q_ATTRIB_RERUNNABLE); }},
      {"RERUNNABLE = YES\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_TRUE(q.qAttrib & Q_ATTRIB_RERUNNABLE); }},
      {"INTERACTIVE = Only\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(q.qAttrib, Q_ATTRIB_ONLY_INTERACTIVE); }},
      {"INTERACTIVE = no\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(q.qAttrib, Q_ATTRIB_NO_INTERACTIVE); }},
      {"INTERACTIVE = sometimes\n", "INTERACTIVE value <sometimes> isn't one of",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.qAttrib, 0); }},
      {"POLICIES = EXCLUSIVE FOO\n", "POLICIES value <FOO> unrecognizable; ignored",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.qAttrib, Q_ATTRIB_EXCLUSIVE); }},
      {"EXCLUSIVE = n\nPOLICIES = exclusive\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(q.qAttrib, Q_ATTRIB_EXCLUSIVE); }},
      {"BACKFILL = y\nIGNORE_DEADLINE = yes\nROUND_ROBIN_POLICY = Y\n", nullptr,
       [](const queueInfoEnt &q) {
         // Comparing the whole word, not single bits, also fails if a key sets an attribute it
         // should not.
         EXPECT_EQ(q.qAttrib, Q_ATTRIB_BACKFILL | Q_ATTRIB_IGNORE_DEADLINE | Q_ATTRIB_ROUND_ROBIN);
       }},
      {"BACKFILL = n\nSLOT_RESERVE = MAX_RESERVE_TIME[5] BACKFILL\n", nullptr,
       [](const queueInfoEnt &q) {
         // BACKFILL = n does not cancel the BACKFILL word inside SLOT_RESERVE. The exact match
         // shows too that SLOT_RESERVE adds no bit of its own, while SLOT_MEMORY_RESERVE below
         // sets Q_ATTRIB_MEM_RESERVE.
         EXPECT_EQ(q.slotHoldTime, 5);
         EXPECT_EQ(q.qAttrib, Q_ATTRIB_BACKFILL);
       }},
      {"SLOT_MEMORY_RESERVE = MAX_RESERVE_TIME[3]\n", nullptr,
       [](const queueInfoEnt &q) {
         EXPECT_EQ(q.slotHoldTime, 3);
         EXPECT_EQ(q.qAttrib, Q_ATTRIB_MEM_RESERVE);
       }},
      {"REQUEUE_EXIT_VALUES = 1 2 EXCLUDE(3 4)\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(text(q.requeueEValues), "1 2 EXCLUDE( 3 4 ) "); }},
      {"REQUEUE_EXIT_VALUES = abc\n", "No valid requeue exit values <abc> for queue <q1>",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.requeueEValues, nullptr); }},
      {"REQUEUE_EXIT_VALUES = " + std::string(4096, '1') + "\n",
       "REQUEUE_EXIT_VALUES  of the queue <q1> is too long <",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.requeueEValues, nullptr); }},
      {"JOB_CONTROLS = SUSPEND[kill -STOP] TERMINATE[CHKPNT]\nTERMINATE_WHEN = LOAD WINDOW\n",
       nullptr,
       [](const queueInfoEnt &q) {
         EXPECT_EQ(text(q.suspendActCmd), "kill -STOP");
         // A command in brackets is stored as written, but the action word CHKPNT is stored with a
         // SIG_ prefix.
         EXPECT_EQ(text(q.terminateActCmd), "SIG_CHKPNT");
         EXPECT_NE(q.sigMap[5], 0);
         EXPECT_NE(q.sigMap[6], 0);
         // Entry 4 has to stay zero, so code that simply marked the whole map for TERMINATE_WHEN
         // would fail here.
         EXPECT_EQ(q.sigMap[4], 0);
       }},
      {"FAIRSHARE = USER_SHARES[[default,1]]\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(text(q.fairshare), "USER_SHARES[[default,1]]"); }},
      {"OWNERSHIP = USERS[[u1,2]] LOAN_DURATION[3]\n", nullptr,
       [](const queueInfoEnt &q) {
         EXPECT_NE(q.ownership, nullptr);
         EXPECT_EQ(q.loan_duration, 3);
       }},
      {"OWNERSHIP = SLOTS[2]\n", "unsupported OWNERSHIP SLOTS[2] key, file",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.ownership, nullptr); }},
      {"PREEMPTION = PREEMPTIVE[q2]\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(text(q.preemption), "PREEMPTIVE[q2]"); }},
      {"SHARE_ENFORCE = 3\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(q.share_enforce, 3); }},
      {"SHARE_ENFORCE = -1\n",
       "SHARE_ENFORCE value must be equal or greater than 0 for queue <q1>; ignoring",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.share_enforce, 0); }},
      {"JOB_SIZE_LIST = 1 2 x 4\n", "JOB_SIZE_LIST value must be space separated integers (>=1)",
       [](const queueInfoEnt &q) {
         // Parsing stops at the first bad word: 1 2 x 4 keeps 1 and 2 and never reaches 4. The
         // ASSERT protects the indexing below, but inside a lambda it leaves just the lambda, and
         // the table loop carries on.
         ASSERT_EQ(q.njsize, 2);
         EXPECT_EQ(q.jsizes[0], 1);
         EXPECT_EQ(q.jsizes[1], 2);
       }},
      {"JOB_SIZE_LIST = 0\n", "JOB_SIZE_LIST value must be space separated integers (>=1)",
       [](const queueInfoEnt &q) {
         EXPECT_EQ(q.njsize, 0);
         // With no valid size the array is null, so njsize has to be consulted before jsizes is
         // read.
         EXPECT_EQ(q.jsizes, nullptr);
       }},
      {"JOB_SIZE_LIST = 4 8 16\n", nullptr, [](const queueInfoEnt &q) { EXPECT_EQ(q.njsize, 3); }},
      {"USER_SHARES = [u1, 5]\nENQUE_INTERACTIVE_AHEAD = anything\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(q.qAttrib, 0); }},
      {"PRIORTY = 5\n", "invalid keyword PRIORTY",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.priority, 1); }},
      {"USERS = all u1\n", nullptr, [](const queueInfoEnt &q) { EXPECT_EQ(q.userList, nullptr); }},
      {"USERS = u1 u2\nHOSTS = h1+2 h2\n", nullptr,
       [](const queueInfoEnt &q) {
         EXPECT_EQ(text(q.userList), "u1 u2");
         // The host list carries a blank after each name, the last included, while the user list
         // does not. Code that compares or splits these strings has to allow for that.
         EXPECT_EQ(text(q.hostList), "h1+2 h2 ");
       }},
      {"HOSTS = h1 none\n", "should not be specified together with \"none\"",
       [](const queueInfoEnt &q) { EXPECT_EQ(text(q.hostList), "none"); }},
      {"DEFAULT_HOST_SPEC = slowm\n", "Invalid value <slowm> for DEFAULT_HOST_SPEC; ignored",
       [](const queueInfoEnt &q) { EXPECT_EQ(q.defaultHostSpec, nullptr); }, 1},
      {"DEFAULT_HOST_SPEC = slowm\n", nullptr,
       [](const queueInfoEnt &q) { EXPECT_EQ(text(q.defaultHostSpec), "slowm"); }},
      // The default host spec is stored before the CPU limit is normalised with it.
      {"DEFAULT_HOST_SPEC = fastm\nCPULIMIT = 10\n", nullptr,
       [](const queueInfoEnt &q) {
         // 10 * 60 * 2.0, the last being the factor of fastm. If the limit were normalised before
         // the host spec was known, that factor could not be applied.
         EXPECT_EQ(q.rLimits[VN_RLIMIT_CPU], 1200);
         EXPECT_EQ(text(q.hostSpec), "fastm");
       },
       CONF_CHECK},
  };
  for (const KeyCase &c : cases) {
    // Cut to 80 characters because some rows hold values of thousands of characters.
    SCOPED_TRACE(c.lines.substr(0, 80));
    Read r = readQueue(c.lines, c.options);
    // Leaves the whole test, as later lines would dereference null; the remaining rows are then
    // not run, but TearDown still cleans up.
    ASSERT_NE(r.result, nullptr) << r.log;
    const queueInfoEnt *q = r.queue("q1");
    ASSERT_NE(q, nullptr) << r.log;
    c.check(*q);
    if (c.msg) {
      EXPECT_EQ(loggedTimes(r.log, c.msg), 1u) << r.log;
      EXPECT_EQ(r.err, VNSE_CONF_WARNING);
    } else {
      // The log cannot be required to be empty, since read() logs lines of its own around the
      // reader. The absence of the do_Queues prefix stands for silence instead.
      EXPECT_EQ(r.log.find("do_Queues"), std::string::npos) << r.log.substr(0, 400);
      EXPECT_EQ(r.err, 0) << r.log.substr(0, 400);
    }
    resetQueues();
  }
}

// Each key here is accepted when it stands alone, as the table above shows; it is the combination
// that voids both. The queue itself survives.
TEST_F(QueuesReader, KeysThatExcludeEachOtherApplyNeither) {
  struct Case {
    const char *lines;
    const char *msg;
    Check check;
  };
  const Case cases[] = {
      {"FAIRSHARE = USER_SHARES[[default,1]]\nOWNERSHIP = USERS[[u1,2]]\n",
       "FAIRSHARE and OWNERSHIP cannot be specified together in",
       [](const queueInfoEnt &q) {
         EXPECT_EQ(q.fairshare, nullptr);
         EXPECT_EQ(q.ownership, nullptr);
       }},
      {"SLOT_RESERVE = MAX_RESERVE_TIME[5]\nSLOT_MEMORY_RESERVE = MAX_RESERVE_TIME[6]\n",
       "SLOT_RESERVE cannot be specified with SLOT_MEMORY_RESERVE for queue <q1>;ignoring",
       [](const queueInfoEnt &q) {
         // Neither 5 nor 6 is kept, so the result does not depend on which key comes first.
         EXPECT_EQ(q.slotHoldTime, INT_MAX);
         EXPECT_EQ(q.qAttrib, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    Read r = readQueue(c.lines);
    const queueInfoEnt *q = r.queue("q1");
    ASSERT_NE(q, nullptr) << r.log;
    c.check(*q);
    // Unlike in the other tables the message is expected twice in one read; a change that reports
    // the pair once has to update this count.
    EXPECT_EQ(loggedTimes(r.log, c.msg), 2u) << r.log;
    EXPECT_EQ(r.err, VNSE_CONF_WARNING);
    resetQueues();
  }
}

// These values cost the queue, not just the key. The border can run within one key: an overlong
// CHKPNT keeps the queue without checkpointing, but a bad checkpoint period refuses it.
TEST_F(QueuesReader, BadValuesOfSomeKeysRefuseTheQueueAndTheNextIsRead) {
  struct Case {
    const char *lines;
    // A list, because one bad value may be reported at two levels, as CHKPNT = /ckpt -1 is.
    std::vector<const char *> msgs;
  };
  const Case cases[] = {
      {"HOSTS = none\n", {"in section Queue at line 4: \"none\" specified , queue ignored"}},
      {"HOSTS = others\n", {"No valid hosts or host group specified in HOSTS for <q1>"}},
      {"CHKPNT = /ckpt -1\n",
       {"options for CHKPNT of the queue <q1> is invalid ; ignoring",
        "do_Queues: invalid checkpoint period"}},
      {"CHKPNT = /ckpt 1234567890\n", {"options for CHKPNT of the queue <q1> is invalid"}},
      {"FAIRSHARE = ROUND_ROBIN\n", {"unsupported FAIRSHARE ROUND_ROBIN key, ignored"}},
      {"PREEMPTION = FOO\n", {"do_Queues: unsupported PREEMPTION FOO key, queue q1 ignored"}},
      {"JOB_CONTROLS = STOP[kill]\n", {"wrong KEYWORD"}},
      {"TERMINATE_WHEN = NEVER\n", {"LOAD or WINDOW is missing"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    // The second section proves that the reader goes on after refusing q1 and that nothing of q1
    // spills into the count.
    Read r = read(std::string("Begin Queue\nQUEUE_NAME = q1\n") + c.lines +
                      "End Queue\nBegin Queue\nQUEUE_NAME = q2\nEnd Queue\n",
                  0);
    ASSERT_NE(r.result, nullptr) << r.log;
    EXPECT_EQ(r.queue("q1"), nullptr) << r.log;
    EXPECT_NE(r.queue("q2"), nullptr) << r.log;
    EXPECT_EQ(r.result->numQueues, 1);
    for (const char *m : c.msgs) EXPECT_EQ(loggedTimes(r.log, m), 1u) << m << "\n" << r.log;
    EXPECT_EQ(r.err, VNSE_CONF_WARNING);
    resetQueues();
  }
}

// Contrast with PREEMPTION = FOO, which refuses the queue. The old keyword is logged but must
// leave the error at 0, so a logged line alone does not mean a warning status.
TEST_F(QueuesReader, LegacyPreemptableKeepsTheQueueWithoutWarning) {
  Read r = readQueue("PREEMPTION = PREEMPTABLE[q1]\n");
  const queueInfoEnt *q = r.queue("q1");
  ASSERT_NE(q, nullptr) << r.log;
  EXPECT_EQ(q->preemption, nullptr);
  expectLogged(r.log, "unsupported legacy PREEMPTABLE key ignored in queue q1");
  EXPECT_EQ(r.err, 0);
}

TEST_F(QueuesReader, SectionsDroppedWholeWithTheirMessages) {
  struct Case {
    std::string body;
    const char *msg;
    // Empty for the bodies in which no usable section remains.
    std::vector<std::string> queues; // in result order
  };
  const Case cases[] = {
      {"Begin Queue\nQUEUE_NAME = a\nPRIORITY = 3\nEnd Queue\n"
       "Begin Queue\nQUEUE_NAME = a\nPRIORITY = 9\nEnd Queue\n",
       "File lsb.queues in section Queue ending at line 8: Duplicate queue name <a>; ignoring "
       "section",
       {"a"}},
      {"Begin Queue\nQUEUE_NAME = default\nEnd Queue\nBegin Queue\nQUEUE_NAME = b\nEnd Queue\n",
       "Queue name <default> is a reserved word; ignoring the queue section",
       {"b"}},
      {"Begin Queue\nPRIORITY = 3\nEnd Queue\nBegin Queue\nQUEUE_NAME = b\nEnd Queue\n",
       "File lsb.queues in section Queue ending at line 3: Queue name is not given; ignoring "
       "section",
       {"b"}},
      {"Begin Queue\nQUEUE_NAME PRIORITY\nq 1\nEnd Queue\nBegin Queue\nQUEUE_NAME = b\nEnd "
       "Queue\n",
       "Vertical Queue section not implented yet; use horizontal format; ignoring section",
       {"b"}},
      {"Begin Queue\nEnd Queue\nBegin Queue\nQUEUE_NAME = b\nEnd Queue\n",
       "File lsb.queues at line 2: Empty queue section",
       {"b"}},
      {"Begin Host\nHOST_NAME MXJ\nEnd Host\nBegin Queue\nQUEUE_NAME = b\nEnd Queue\n",
       "File lsb.queues at line 1: Invalid section name <Host>; ignoring section",
       {"b"}},
      {"Begin\nx = 1\nEnd\nBegin queue\nQUEUE_NAME = b\nEnd queue\n",
       "Section name expected after Begin; ignoring section",
       {"b"}},
      {"Begin Queue\nQUEUE_NAME = b\nEnd Queue\nBegin Queue\nQUEUE_NAME = c\n",
       "File lsb.queues at line 5: Incorrect section; ignoring this Queue section",
       {"b"}},
      {"Begin Queue\nQUEUE_NAME = b\nEnd Queue\nBegin Queue\n",
       "do_Queues: File lsb.queues at line 4, premature EOF",
       {"b"}},
      {"", "vnReadQueue: Queue section missing or invalid.", {}},
      {"Begin Queue\nQUEUE_NAME = default\nEnd Queue\n",
       "vnReadQueue: Queue section missing or invalid.",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    Read r = read(c.body, 0);
    // A file without a single usable queue is not fatal: the reader still returns a result, with
    // numQueues 0 and a warning status.
    ASSERT_NE(r.result, nullptr) << r.log;
    std::vector<std::string> names;
    for (int i = 0; i < r.result->numQueues; i++) names.push_back(r.result->queues[i].queue);
    // Comparing the whole vector checks count, names and order in one step.
    EXPECT_EQ(names, c.queues) << r.log;
    EXPECT_EQ(loggedTimes(r.log, c.msg), 1u) << r.log;
    EXPECT_EQ(r.err, VNSE_CONF_WARNING);
    resetQueues();
  }
}

TEST_F(QueuesReader, FirstOfTwoSectionsWithOneNameWins) {
  Read r = read("Begin Queue\nQUEUE_NAME = a\nPRIORITY = 3\nEnd Queue\n"
                "Begin Queue\nQUEUE_NAME = a\nPRIORITY = 9\nEnd Queue\n",
                0);
  ASSERT_NE(r.queue("a"), nullptr);
  // The later section must not overwrite single keys either: 3 stays, 9 is dropped with its
  // section.
  EXPECT_EQ(r.queue("a")->priority, 3);
}

// swp is the first row but no load index, so positions in the threshold arrays are r15s 0, it 1,
// r1m 2 and ut 3, not the row numbers of the table.
TEST_F(QueuesReader, ThresholdsFollowTheLoadIndicesNotTheCallersRowOrder) {
  Read r = readQueue("r15s = 2/1\nit = 5\nut = 80\n");
  const queueInfoEnt *q = r.queue("q1");
  ASSERT_NE(q, nullptr) << r.log;
  ASSERT_EQ(q->nIdx, 4);
  // r15s increases, so a scheduling value above the suspending one is exchanged; it
  // decreases, and ut is read as a percentage.
  EXPECT_FLOAT_EQ(q->loadSched[0], 1.0f);
  // r15s = 2/1 gives 2 for scheduling and 1 for suspending; after the exchange they are 1 and 2.
  EXPECT_FLOAT_EQ(q->loadStop[0], 2.0f);
  EXPECT_FLOAT_EQ(q->loadSched[1], 5.0f);
  // A threshold left out gets an extreme that depends on the direction of the index: negative for
  // the decreasing it, positive for increasing ones such as r1m, which is not given at all.
  EXPECT_FLOAT_EQ(q->loadStop[1], -2147483648.0f);
  EXPECT_FLOAT_EQ(q->loadSched[2], 2147483648.0f);
  // 80 is divided by 100 before it is stored.
  EXPECT_FLOAT_EQ(q->loadSched[3], 0.8f);
  EXPECT_FLOAT_EQ(q->loadStop[3], 2147483648.0f);
  expectLogged(r.log, "getThresh: File lsb.queues in section Queue ending at line 6");
  // The caller's table is left as it was.
  EXPECT_STREQ(res_.info.resTable[0].name, "swp");
  // Names of load indices are accepted as keys, so they must not fall through to the report for
  // unknown keywords.
  EXPECT_EQ(r.log.find("invalid keyword"), std::string::npos) << r.log;
}

TEST_F(QueuesReader, MissingArgumentsAreFatal) {
  lsConf *conf =
      vnGetConf(dir_.write("lsb.queues", "Begin Queue\nQUEUE_NAME = q\nEnd Queue\n").c_str());
  ASSERT_NE(conf, nullptr);
  struct Case {
    lsConf *conf;
    vnInfo *info;
    int options;
    sharedConf *shared;
    const char *msg;
  };
  const Case cases[] = {
      {conf, nullptr, 0, nullptr, "vnReadQueue: vnInfo is Null"},
      {conf, &res_.info, 1, nullptr, "vnReadQueue: sharedConf is Null"},
      {nullptr, &res_.info, 0, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    CaptureFd err;
    // A fatal call returns null, unlike an empty file. The same conf serves several calls, so the
    // reader must not free it.
    EXPECT_EQ(vnReadQueue(c.conf, c.info, c.options, c.shared), nullptr);
    std::string log = err.take();
    EXPECT_EQ(vnserrno, VNSE_CONF_FATAL);
    expectLogged(log, c.msg);
  }
  // Options 0 need no shared configuration and test no name.
  CaptureFd err;
  queueConf *result = vnReadQueue(conf, &res_.info, 0, nullptr);
  err.take();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->numQueues, 1);
  // The loop above left VNSE_CONF_FATAL in the global, so 0 here shows that a successful read
  // resets it by itself.
  EXPECT_EQ(vnserrno, 0);
  vnFreeConf(conf);
}

TEST_F(QueuesReader, MissingUserAndHostConfigurationsGetDefaults) {
  // Earlier tests may have left these globals set. The contents go first, then the struct, and the
  // pointer is nulled so that the reader finds no configuration and nothing is freed twice.
  if (uConf) {
    freeUConf(uConf, 0);
    free(uConf);
    uConf = nullptr;
  }
  if (hConf) {
    freeHConf(hConf, 0);
    free(hConf);
    hConf = nullptr;
  }
  // Options 1 makes the reader test names, which is what brings the user and host configurations
  // into play.
  Read r = readQueue("USERS = u1 nobody\nHOSTS = h1 nosrv\n", 1);
  const queueInfoEnt *q = r.queue("q1");
  ASSERT_NE(q, nullptr) << r.log;
  expectLogged(r.log, "vnReadQueue: uConf is Null");
  expectLogged(r.log, "vnReadQueue: hConf is Null");
  EXPECT_NE(uConf, nullptr);
  EXPECT_NE(hConf, nullptr);
  // The default hosts are the cluster's, so a host that is no server is refused.
  EXPECT_EQ(text(q->hostList), "h1 ");
  expectLogged(r.log, "Host <nosrv> is not a server; ignored");
  // Users are treated more leniently than hosts: the unknown name is reported but stays in the
  // list.
  EXPECT_EQ(text(q->userList), "u1 nobody");
  expectLogged(r.log, "Unknown user or user group <nobody>");
  EXPECT_EQ(r.err, VNSE_CONF_WARNING);
}

TEST_F(QueuesReader, NegatedHostsResolvedUnlessKept) {
  // With user and host configurations in place the reader keeps the batch hosts below.
  ASSERT_TRUE(uConf || setDefaultUser() == 0);
  ASSERT_TRUE(hConf || setDefaultHost(&res_.info) == 0);
  // Done after the defaults are in place, so that all means exactly the three hosts added below.
  clearWork();
  addBatchHost("h1", 1.0f);
  addBatchHost("h2", 1.0f);
  addBatchHost("h3", 1.0f);
  Read r = readQueue("HOSTS = all ~h2\n", 1);
  ASSERT_NE(r.queue("q1"), nullptr) << r.log;
  EXPECT_EQ(text(r.queue("q1")->hostList), "h1 h3 ");
  expectLogged(r.log, "resolveBatchNegHosts: for do_Queues the string is replaced with 'h1 h3'");

  // The negated name is kept as written under this option, with just the usual blank after each
  // name.
  r = readQueue("HOSTS = h1 ~h2\n", CONF_NO_EXPAND_LIMITS);
  ASSERT_NE(r.queue("q1"), nullptr) << r.log;
  EXPECT_EQ(text(r.queue("q1")->hostList), "h1 ~h2 ");
  EXPECT_EQ(r.log.find("resolveBatchNegHosts"), std::string::npos) << r.log;

  // Excluding all hosts leaves an empty list, which must refuse the queue rather than produce one
  // without a host restriction.
  r = readQueue("HOSTS = ~all\n", 1);
  EXPECT_EQ(r.queue("q1"), nullptr) << r.log;
  expectLogged(r.log, "The result is that all the hosts are to be excluded.");
  expectLogged(r.log,
               "No valid hosts or host group specified in HOSTS for <q1>; ignoring the queue");
}

// There is deliberately no resetQueues between the reads: replacing the earlier queues is the
// reader's own job. Pointers from the first result must not be used after the second read.
TEST_F(QueuesReader, ReadAgainReplacesTheQueues) {
  Read r =
      read("Begin Queue\nQUEUE_NAME = a\nEnd Queue\nBegin Queue\nQUEUE_NAME = b\nEnd Queue\n", 0);
  ASSERT_EQ(r.result->numQueues, 2);
  // The second read starts from an empty work table: a is no duplicate of the first.
  r = read("Begin Queue\nQUEUE_NAME = a\nPRIORITY = 4\nEnd Queue\n", 0);
  ASSERT_EQ(r.result->numQueues, 1);
  EXPECT_EQ(r.result->queues[0].priority, 4);
  EXPECT_EQ(r.err, 0) << r.log;
  // The global count has to agree with the result, 1 and not 3.
  EXPECT_EQ(numofqueues, 1);
}

TEST_F(QueuesReader, UsersRefusedByAFullGroupTableSayWhy) {
  const int saved = numofugroups;
  // Raising the count alone makes the table look full without creating 10240 groups.
  numofugroups = MAX_GROUPS;
  Read r = readQueue("USERS = u1\n");
  // Restored before the checks and before TearDown, so that no later code goes by a count the
  // table does not back up.
  numofugroups = saved;
  EXPECT_EQ(r.queue("q1"), nullptr) << r.log;
  expectLogged(r.log, "in section Queue ending at line 4:  Number of user group <10240> is equal "
                      "to or greater than MAX_GROUPS <10240>; ignoring the queue for <q1>; "
                      "ignoring the queue");
  // The specific reason replaces the general message; logging both would mislead about why the
  // queue was refused.
  EXPECT_EQ(r.log.find("No valid user or user group"), std::string::npos) << r.log;
  EXPECT_EQ(r.err, VNSE_CONF_WARNING);
}

} // namespace
