// Value parsers of the batch files: CPU and run limits with host specs and the option bits,
// processor limits, default/maximum pairs, yes-or-no attributes, job control actions,
// slot reservation, ownership, group slots and the default host and user configuration.
#include "libs.confrec_fixture.h"

#include <climits>

using namespace confrectest;
using vorntest::CaptureFd;

namespace {

// Google Test owns the environment once it is registered. Registration happens during static
// initialisation, so World is set up before the first test runs, and the pointer itself is not
// used again.
const auto *world = ::testing::AddGlobalTestEnvironment(new World);

constexpr int ALL_CHECKS = CONF_CHECK | CONF_FASTEST_HOST;

// Fixture for the value parsers. Each test starts with an empty work table, a fresh queue and two
// host models whose factors make scaling visible: 1.5 lengthens a limit, and 0.01 pushes one
// minute below a second.
class Parsers : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    initQueueInfo(&q_);
    info_ = vnInfo{};
    info_.nModels = 2;
    snprintf(info_.hostModels[0], sizeof info_.hostModels[0], "modelA");
    info_.cpuFactor[0] = 1.5f;
    snprintf(info_.hostModels[1], sizeof info_.hostModels[1], "tiny");
    info_.cpuFactor[1] = 0.01f;
    initParameterInfo(&param_);
    param_.run_abs_limit = 0; // scale run limits unless a test says otherwise
    pc_.param = &param_;
    // The global points into this fixture object, so TearDown has to clear it before the object
    // goes away.
    pConf = &pc_;
    // The search for the fastest host leaves its result in these globals. Without the reset a test
    // could pick up the host found by an earlier one.
    maxFactor = 0;
    maxHName = nullptr;
    vnserrno = 0;
  }
  void TearDown() override {
    freeQueueInfo(&q_);
    freeParameterInfo(&param_);
    pConf = nullptr;
    clearWork();
  }
  // Limits as the queue reader hands them over; the log of the call.
  std::string limits(const char *cpu, const char *run, int options) {
    // The order of the keys matters: CPULIMIT comes first, RUNLIMIT second, and an entry with a
    // null key ends the table. A null value stands for an attribute that was not given.
    keymap keys[] = {{"CPULIMIT", const_cast<char *>(cpu), -1},
                     {"RUNLIMIT", const_cast<char *>(run), -1},
                     {nullptr, nullptr, -1}};
    CaptureFd err;
    // The parser is expected to return 1 even for refused words. Tests of bad input therefore look
    // at the queue fields, the log and vnserrno, not at the return value.
    EXPECT_EQ(parseCpuAndRunLimit(keys, &q_, "lsb.queues", 12, "do_Queues", &info_, options), 1);
    return err.take();
  }
  queueInfoEnt q_;
  vnInfo info_;
  parameterInfo param_;
  paramConf pc_;
  Cluster cluster_;
};

// Limits are written in minutes or hours:minutes and stored in seconds, multiplied by the host's
// factor when CONF_CHECK is set. So 10 on modelA is 10 * 60 * 1.5 = 900, while 2:30 with
// CONF_NO_EXPAND_LIMITS is 150 * 60 = 9000 unscaled. A single value sets the maximum only, and the
// default stays at INT_MAX.
TEST_F(Parsers, CpuAndRunLimitsAreNormalisedByTheHostSpec) {
  struct Case {
    const char *cpu, *run;
    int options;
    int defCpu, maxCpu, defRun, maxRun;
    const char *spec;
  } cases[] = {
      {"10/modelA 20", nullptr, CONF_CHECK, 900, 1800, INT_MAX, INT_MAX, "modelA"},
      {"2:30/modelA", nullptr, CONF_NO_EXPAND_LIMITS, INT_MAX, 9000, INT_MAX, INT_MAX, "modelA"},
      {"1/tiny", "1/tiny", CONF_CHECK, INT_MAX, 1, INT_MAX, 1, "tiny"}, // 0.6 rounds up to 1
      {"0/modelA", nullptr, CONF_CHECK, INT_MAX, 0, INT_MAX, INT_MAX, "modelA"},
      {"10/modelA", "10", 0, INT_MAX, INT_MAX, INT_MAX, INT_MAX, "modelA"}, // no checks: no limits
      {"10/modelA", "10", CONF_FASTEST_HOST, INT_MAX, 600, INT_MAX, 600,
       "modelA"}, // found, not scaled
      {"10", nullptr, CONF_CHECK, INT_MAX, INT_MAX, INT_MAX, INT_MAX,
       nullptr}, // no spec, no fallback
  };
  for (const Case &c : cases) {
    // The host spec and limits of the previous case would otherwise remain in the queue and count
    // as already defined.
    freeQueueInfo(&q_);
    initQueueInfo(&q_);
    limits(c.cpu, c.run, c.options);
    SCOPED_TRACE(std::string(c.cpu) + " options " + std::to_string(c.options));
    EXPECT_EQ(q_.defLimits[VN_RLIMIT_CPU], c.defCpu);
    EXPECT_EQ(q_.rLimits[VN_RLIMIT_CPU], c.maxCpu);
    EXPECT_EQ(q_.defLimits[VN_RLIMIT_RUN], c.defRun);
    EXPECT_EQ(q_.rLimits[VN_RLIMIT_RUN], c.maxRun);
    EXPECT_EQ(text(q_.hostSpec), text(c.spec));
  }
}

// The second word still counts as a limit although its host is refused: 20 becomes 20 * 60 = 1200
// seconds, unscaled because of CONF_NO_EXPAND_LIMITS.
TEST_F(Parsers, SecondHostSpecIsReportedAndTheFirstKept) {
  std::string log = limits("10/modelA 20/hostB", nullptr, CONF_NO_EXPAND_LIMITS | CONF_CHECK);
  EXPECT_EQ(q_.defLimits[VN_RLIMIT_CPU], 600);
  EXPECT_EQ(q_.rLimits[VN_RLIMIT_CPU], 1200);
  EXPECT_STREQ(q_.hostSpec, "modelA");
  EXPECT_NE(
      log.find(
          "parseLimitAndSpec: File lsb.queues in section Queue at line 12: host_spec for "
          "CPULIMIT is multiply defined; ignoring <hostB> and retaining last host_spec <modelA>"),
      std::string::npos)
      << log;
  EXPECT_EQ(vnserrno, VNSE_CONF_WARNING);
}

// The bound is INT_MAX / 60 = 35791394, the largest number of minutes whose seconds fit an int.
// The refused first word keeps its place as the default, so 1 is read as the maximum (60 seconds)
// and 2 is the extra word.
TEST_F(Parsers, BadLimitWordsAreRefusedWithTheirBound) {
  std::string log = limits("35791395/modelA 1 2", "5:x", CONF_NO_EXPAND_LIMITS | CONF_CHECK);
  EXPECT_NE(
      log.find(
          "Value <35791395> of CPULIMIT isn't a positive integer between 0 and 35791394; ignored."),
      std::string::npos)
      << log;
  EXPECT_NE(
      log.find("Value <x> of RUNLIMIT isn't a positive integer between 0 and 35791394; ignored."),
      std::string::npos)
      << log;
  EXPECT_NE(
      log.find(
          "do_Queues: File lsb.queues in section Queue ending at line 12: CPULIMIT for queue has "
          "extra parameters: 2; These parameters will be ignored."),
      std::string::npos)
      << log;
  EXPECT_EQ(q_.defLimits[VN_RLIMIT_CPU], INT_MAX);
  EXPECT_EQ(q_.rLimits[VN_RLIMIT_CPU], 60);
  EXPECT_EQ(q_.rLimits[VN_RLIMIT_RUN], INT_MAX);
  // Hours and minutes that overflow the seconds are refused rather than wrapped.
  freeQueueInfo(&q_);
  initQueueInfo(&q_);
  // The hour part alone is within the bound, but 35791394 * 60 + 59 = 2147483699 minutes is
  // already more than an int can hold, before any conversion to seconds.
  limits("35791394:59/modelA", nullptr, CONF_NO_EXPAND_LIMITS | CONF_CHECK);
  EXPECT_EQ(q_.rLimits[VN_RLIMIT_CPU], INT_MAX);
}

// The comparison is made in seconds: 30 minutes give 1800 against a maximum of 1200, and 9 minutes
// give 540 against 180. RUNLIMIT names no host of its own here and is still accepted next to the
// spec in CPULIMIT.
TEST_F(Parsers, DefaultAboveMaximumBecomesTheMaximum) {
  std::string log = limits("30/modelA 20", "9 3", CONF_NO_EXPAND_LIMITS | CONF_CHECK);
  EXPECT_EQ(q_.defLimits[VN_RLIMIT_CPU], 1200);
  EXPECT_EQ(q_.defLimits[VN_RLIMIT_RUN], 180);
  EXPECT_NE(log.find("The default CPULIMIT 1800 should not be greater than the max CPULIMIT 1200; "
                     "ignoring the "
                     "default CPULIMIT and using max CPULIMIT also as default CPULIMIT"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("The default RUNLIMIT 540 should not be greater than the max RUNLIMIT 180"),
            std::string::npos);
}

// Both limits are 60 minutes on the same host. CPU time is scaled to 3600 * 1.5 = 5400, while the
// run limit stays at 3600 wall-clock seconds once run_abs_limit is set.
TEST_F(Parsers, AbsoluteRunLimitIsNotScaled) {
  param_.run_abs_limit = 1;
  limits("60/modelA", "60/modelA", CONF_CHECK);
  EXPECT_EQ(q_.rLimits[VN_RLIMIT_CPU], 5400);
  EXPECT_EQ(q_.rLimits[VN_RLIMIT_RUN], 3600);
}

TEST_F(Parsers, HostSpecFallsBackToQueueThenSystemDefaultThenFastestHost) {
  addBatchHost("h1", 2);
  addBatchHost("fast", 4);
  hConf = static_cast<hostConf *>(calloc(1, sizeof(hostConf)));
  hConf->numHosts = numofhosts;
  hConf->hosts = static_cast<hostInfoEnt *>(calloc(size_t(numofhosts), sizeof(hostInfoEnt)));
  // These are plain struct copies whose strings still belong to the work table. That is why the
  // test ends by freeing only the array and its holder, and leaves the entries' contents to
  // clearWork.
  for (int i = 0; i < numofhosts; i++) hConf->hosts[i] = *hosts[i];

  // First step of the fallback: the queue's own default host. h1 has factor 2, so one minute
  // becomes 120 seconds.
  q_.defaultHostSpec = putstr_("h1");
  limits("1", nullptr, ALL_CHECKS);
  EXPECT_STREQ(q_.hostSpec, "h1");
  EXPECT_EQ(q_.rLimits[VN_RLIMIT_CPU], 120);

  // A fresh queue is needed here, because the default host set above would answer again and the
  // system default would never be tried.
  freeQueueInfo(&q_);
  initQueueInfo(&q_);
  // Second step: a system default that names no known host or model is reported and dropped, and
  // the search goes on to the fastest host. With factor 4 one minute becomes 240 seconds.
  param_.defaultHostSpec = putstr_("nomodel.invalid");
  std::string log = limits("1", nullptr, ALL_CHECKS);
  EXPECT_NE(
      log.find(
          "do_Queues: File lsb.queues in section Queue end at line 12: Invalid DEFAULT_HOST_SPEC "
          "<nomodel.invalid>; ignored"),
      std::string::npos)
      << log;
  EXPECT_EQ(param_.defaultHostSpec, nullptr); // later queues do not try it again
  EXPECT_STREQ(q_.hostSpec, "fast");
  EXPECT_EQ(q_.rLimits[VN_RLIMIT_CPU], 240);
  EXPECT_STREQ(maxHName, "fast");

  free(hConf->hosts);
  free(hConf);
  hConf = nullptr;
}

// One number is the maximum, two are minimum and maximum, three are minimum, default and maximum.
// A missing default takes the minimum, so "2 5" gives 2, 2, 5, and a missing minimum is 1. Values
// out of order, such as a default of 3 above a maximum of 2, leave all three fields at INT_MAX.
TEST_F(Parsers, ProcessorLimitForms) {
  struct Case {
    const char *text;
    int rc, min, def, max;
    const char *msg;
  } cases[] = {
      {"2 4 8", 1, 2, 4, 8, nullptr},
      {"3", 1, 1, 1, 3, nullptr},
      {"2 5", 1, 2, 2, 5, nullptr},
      {"4 # comment", 1, 1, 1, 4, nullptr},
      {"", 1, INT_MAX, INT_MAX, INT_MAX, nullptr},
      {"4 2", 0, INT_MAX, INT_MAX, INT_MAX, "PROCLIMIT values <4 2> are not valid; ignored."},
      {"1 3 2", 0, INT_MAX, INT_MAX, INT_MAX, "PROCLIMIT value <1 3 2> is not valid; ignored."},
      {"1 2 3 4", 0, INT_MAX, INT_MAX, INT_MAX,
       "PROCLIMIT has too many parameters; ignored. PROCLIMIT=[minimum [default]] maximum"},
      {"0", 0, INT_MAX, INT_MAX, INT_MAX, "PROCLIMIT value <0> isn't a positive integer; ignored"},
  };
  for (const Case &c : cases) {
    initQueueInfo(&q_);
    CaptureFd err;
    EXPECT_EQ(parseProcLimit(c.text, &q_, "lsb.queues", 3, "do_Queues"), c.rc) << c.text;
    std::string log = err.take();
    EXPECT_EQ(q_.minProcLimit, c.min) << c.text;
    EXPECT_EQ(q_.defProcLimit, c.def) << c.text;
    EXPECT_EQ(q_.procLimit, c.max) << c.text;
    if (c.msg) {
      EXPECT_NE(
          log.find(std::string("do_Queues: File lsb.queues in section Queue ending at line 3: ") +
                   c.msg),
          std::string::npos)
          << log;
    }
  }
  // A null text has a result of its own: -1, as against 0 for a refused value and 1 for an
  // accepted one, which includes the empty text.
  EXPECT_EQ(parseProcLimit(nullptr, &q_, "f", 1, "p"), -1);
}

// A lone value is the maximum. Each half of a pair is judged by itself, so "x 100" loses only its
// default and "100 y" only its maximum, and the function returns 0 in every case. The numbers are
// stored as written, with no conversion.
TEST_F(Parsers, DefaultAndMaximumPairs) {
  struct Case {
    const char *value;
    int def, max;
    const char *msg;
  } cases[] = {
      {"500 100", 100, 100,
       "The default MEMLIMIT 500 should not be greater than the max 100; ignoring the default and "
       "using max "
       "value also as default MEMLIMIT"},
      {"100", INT_MAX, 100, nullptr},
      {"x 100", INT_MAX, 100,
       "Default value <x> of MEMLIMIT isn't a positive integer between 0 and 2147483647"},
      {"100 y", 100, INT_MAX,
       "Maximum value <y> of MEMLIMIT isn't a positive integer between 0 and 2147483647"},
  };
  for (const Case &c : cases) {
    int def = INT_MAX;
    int max = INT_MAX;
    keymap key{"MEMLIMIT", const_cast<char *>(c.value), 0};
    CaptureFd err;
    EXPECT_EQ(parseDefAndMaxLimits(key, &def, &max, "lsb.queues", 7, "do_Queues"), 0);
    std::string log = err.take();
    EXPECT_EQ(def, c.def) << c.value;
    EXPECT_EQ(max, c.max) << c.value;
    expectLogged(log, c.msg, c.value);
  }
}

// Only the attribute's own bit may change: "no" turns 0x81 into 0x1. An unknown word clears the
// bit and warns, whereas an empty value leaves the bit as it was.
TEST_F(Parsers, YesOrNoAttributes) {
  struct Case {
    const char *value;
    int start, after;
    bool warned;
  } cases[] = {{"YES", 0, 0x80, false},
               {"y", 0, 0x80, false},
               {"no", 0x81, 0x1, false},
               {"maybe", 0x80, 0, true},
               {"", 0x80, 0x80, false}};
  for (const Case &c : cases) {
    q_.qAttrib = c.start;
    // The warning from the "maybe" case would otherwise still be set when the empty value after it
    // is checked.
    vnserrno = 0;
    keymap key{"BACKFILL", const_cast<char *>(c.value), 0};
    CaptureFd err;
    addBinaryAttributes("lsb.queues", 5, &q_, &key, Q_ATTRIB_BACKFILL, "BACKFILL");
    std::string log = err.take();
    EXPECT_EQ(q_.qAttrib, c.after) << c.value;
    EXPECT_EQ(vnserrno == VNSE_CONF_WARNING, c.warned) << c.value;
    expectLogged(log, c.warned ? "BACKFILL value <maybe> isn't one of 'Y', 'y', 'n' or 'N'; ignored"
                               : nullptr);
  }
}

// Blanks before the bracket and at the start of the command are dropped, but those before the
// closing bracket are kept, hence "stop now ". A repeated keyword replaces the earlier command.
// CHKPNT is turned into SIG_CHKPNT for SUSPEND and refused for RESUME. Actions read before a bad
// word stay in the queue, as "SUSPEND[a] [b]" shows.
TEST_F(Parsers, JobControlActionForms) {
  struct Case {
    const char *value;
    int rc;
    const char *suspend, *resume, *terminate;
  } cases[] = {
      {"SUSPEND[CHKPNT] RESUME[kill -CONT]", 0, "SIG_CHKPNT", "kill -CONT", nullptr},
      {" TERMINATE [ stop now ]  ", 0, nullptr, nullptr, "stop now "},
      {"SUSPEND[a] SUSPEND[b]", 0, "b", nullptr, nullptr},
      {"RESUME[CHKPNT]", -7, nullptr, nullptr, nullptr},
      {"STOP[x]", -2, nullptr, nullptr, nullptr},
      {"SUSPEND[cmd", -5, nullptr, nullptr, nullptr},
      {"SUSPEND cmd]", -3, nullptr, nullptr, nullptr},
      {"SUSPEND[a] [b]", -1, "a", nullptr, nullptr},
      {"", -1, nullptr, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    freeQueueInfo(&q_);
    initQueueInfo(&q_);
    CaptureFd err;
    EXPECT_EQ(parseSigActCmd(&q_, c.value, "lsb.queues", 9, "in section Queue ending"), c.rc)
        << c.value;
    err.take();
    EXPECT_EQ(text(q_.suspendActCmd), text(c.suspend)) << c.value;
    EXPECT_EQ(text(q_.resumeActCmd), text(c.resume)) << c.value;
    EXPECT_EQ(text(q_.terminateActCmd), text(c.terminate)) << c.value;
  }
  CaptureFd err;
  parseSigActCmd(&q_, "STOP[x]", "lsb.queues", 9, "in section Queue ending");
  EXPECT_NE(err.take().find(
                "parseSigActCmd:File lsb.queues in section Queue ending at line 9: wrong KEYWORD"),
            std::string::npos);
}

// WINDOW and USER mark entries 4 and 6 of the signal map, and LOAD marks entry 5. The words are
// case-sensitive: "load" is refused right after "LOAD" was accepted.
TEST_F(Parsers, TerminateWhenMarksTheSignalMap) {
  EXPECT_EQ(terminateWhen(&q_, "WINDOW USER", "lsb.queues", 2, "in section Queue ending"), 0);
  EXPECT_EQ(q_.sigMap[4], -10);
  EXPECT_EQ(q_.sigMap[5], 0);
  EXPECT_EQ(q_.sigMap[6], -10);
  CaptureFd err;
  EXPECT_EQ(terminateWhen(&q_, "LOAD load", "lsb.queues", 2, "in section Queue ending"), -1);
  EXPECT_NE(err.take().find("terminateWhen:File lsb.queues in section Queue ending at line 2: LOAD "
                            "or WINDOW is missing"),
            std::string::npos);
  EXPECT_EQ(q_.sigMap[5], -10); // marks made before the bad word stay
}

// A blank is allowed before the opening bracket and after the number, but not between the bracket
// and the number. BACKFILL counts only together with a reservation time, and a refused value
// leaves the hold time at INT_MAX and the backfill bit unset.
TEST_F(Parsers, SlotReservationForms) {
  struct Case {
    const char *value;
    int rc, hold;
    bool backfill;
    const char *msg;
  } cases[] = {
      {"MAX_RESERVE_TIME[10 ] BACKFILL", 0, 10, true, nullptr},
      {"MAX_RESERVE_TIME [20]", 0, 20, false, nullptr},
      {"MAX_RESERVE_TIME[ 10]", -1, INT_MAX, false,
       "MAX_RESERV_TIME is specified without ']';ignoring SLOT_RESERVE"},
      {"BACKFILL", -1, INT_MAX, false,
       "BACKFILL is specified without MAX_RESERV_TIME for SLOT_RESERVE; ignoring"},
      {"MAX_RESERVE_TIME", -1, INT_MAX, false,
       "MAX_RESERVE_TIME is specified without period time; ignoring"},
      {"MAX_RESERVE_TIME 5", -1, INT_MAX, false,
       "MAX_RESERVE_TIME <MAX_RESERVE_TIME 5> is specified without '['"},
      {"MAX_RESERVE_TIME[5x]", -1, INT_MAX, false,
       "MAX_RESERVE_TIME is specified without ']'; ignoring"},
      {"MAX_RESERVE_TIME[]", -1, INT_MAX, false,
       "Value <> of MAX_RESERV_TIME for queue <night> isn't an integer between 1 and 2147483647; "
       "ignored."},
  };
  for (const Case &c : cases) {
    freeQueueInfo(&q_);
    initQueueInfo(&q_);
    // The range message names the queue, so the last case needs this name to match its expected
    // text.
    q_.queue = putstr_("night");
    CaptureFd err;
    EXPECT_EQ(getReserve(c.value, &q_, "lsb.queues", 4), c.rc) << c.value;
    std::string log = err.take();
    EXPECT_EQ(q_.slotHoldTime, c.hold) << c.value;
    EXPECT_EQ((q_.qAttrib & Q_ATTRIB_BACKFILL) != 0, c.backfill) << c.value;
    expectLogged(log, c.msg, c.value);
  }
}

// The owner text is everything in front of the keyword, including the blank that separates them. A
// malformed duration returns -1 and leaves the earlier owners in place, while a good value
// replaces them.
TEST_F(Parsers, OwnershipWithLoanDuration) {
  EXPECT_EQ(parse_ownership(&q_, "g1 g2 LOAN_DURATION[30]"), 0);
  EXPECT_STREQ(q_.ownership, "g1 g2 ");
  EXPECT_EQ(q_.loan_duration, 30);
  EXPECT_EQ(parse_ownership(&q_, "g1 LOAN_DURATION30"), -1);
  EXPECT_STREQ(q_.ownership, "g1 g2 ");
  EXPECT_EQ(parse_ownership(&q_, "g3"), 0);
  EXPECT_STREQ(q_.ownership, "g3");
}

TEST_F(Parsers, GroupSlotsAndAttachmentDirectory) {
  groupInfoEnt g;
  initGroupInfo(&g);
  EXPECT_EQ(set_group_slots(&g, "slots"), 0);
  EXPECT_STREQ(g.group_slots, "slots");
  struct Case {
    const char *value;
    int slots;
    bool logged;
  } cases[] = {
      {"12", 12, false}, {"0", INT_MAX, true}, {"abc", INT_MAX, true}, {"", INT_MAX, false}};
  // The same group is used throughout, so the "0" case also shows that a refused number resets the
  // limit to INT_MAX and does not keep the 12 set before it.
  for (const Case &c : cases) {
    CaptureFd err;
    EXPECT_EQ(set_group_max_slots(&g, c.value), 0);
    std::string log = err.take();
    EXPECT_EQ(g.max_slots, c.slots) << c.value;
    EXPECT_EQ(log.find("invalid max_group_slot") != std::string::npos, c.logged) << c.value << log;
  }
  EXPECT_EQ(set_group_max_slots(nullptr, "1"), -1);
  freeGroupInfo(&g); // releases the slot name too
  EXPECT_EQ(g.group_slots, nullptr);
  vorntest::TempDir dir;
  std::string path = dir.path() + "/";
  // The directory name is edited in place, so it has to be a writable buffer. The string object
  // does not notice the shortening, which is why the check below still finds the old slash
  // position at size() - 1.
  EXPECT_EQ(checkJobAttaDir(path.data()), 1);
  EXPECT_EQ(path.c_str()[path.size() - 1], '\0'); // the trailing separator is gone
  std::string missing = dir.path() + "/none";
  EXPECT_EQ(checkJobAttaDir(missing.data()), 0);
}

TEST_F(Parsers, DefaultHostAndUserConfigurations) {
  ASSERT_EQ(setDefaultHost(&info_), 0);
  EXPECT_EQ(numofhosts, 7);
  // The default hosts go into the work table only, and the configuration holder stays empty.
  EXPECT_EQ(hConf->numHosts, 0);
  ASSERT_NE(getHostData("nosrv"), nullptr);
  ASSERT_EQ(setDefaultUser(), 0);
  ASSERT_EQ(uConf->numUsers, 1);
  EXPECT_STREQ(uConf->users[0].user, "default");
  EXPECT_EQ(uConf->users[0].maxPEND, INT_MAX);
  // The unlimited value INT_MAX, 2147483647, has no exact float. The nearest one is 2147483648.
  EXPECT_EQ(uConf->users[0].procJobLimit, 2147483648.0f);
  // A second round releases the first one's result; then the holders go.
  ASSERT_EQ(setDefaultUser(), 0);
  ASSERT_EQ(handleUserMem(), 0);
  freeHConf(hConf, 1); // the default hosts stay the work table's, which the tear-down empties
  free(uConf);
  free(hConf);
  uConf = nullptr;
  hConf = nullptr;
}

} // namespace
