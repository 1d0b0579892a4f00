// Queue lists: which USERS and HOSTS words a queue keeps (preference levels, first hosts,
// none and others, name tests by option), the requeue exit values and their word reader.
#include "libs.confrec_fixture.h"

using namespace confrectest;
using vorntest::CaptureFd;

namespace {

// Registered during static initialization, so the environment exists before the first test starts.
// GoogleTest takes ownership of the object, and the pointer is never released here.
const auto *world = ::testing::AddGlobalTestEnvironment(new World);

// The leading space matters: the messages print the section straight after the file name, with
// nothing between them.
constexpr char SECTION[] = " in section  Queue ending";

struct ListCase {
  const char *text;
  int options;
  const char *want; // null: no list
  const char *msg;  // null: nothing checked in the log
};

// The hosts differ so that each host check has a word that fails it: ghost is a batch host that
// the hosts lookup doesn't find, nosrv is no server, and h4 is left out of the batch hosts on
// purpose. groupAll stands for a group that holds every host, which conflicts with "others".
class QueueLists : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    for (const char *h : {"h1", "h2", "h3", "nosrv", "ghost"}) addBatchHost(h, 1.0f);
    groupInfoEnt *everything = addGroup(hostgroups, "groupAll", &numofhgroups, 0);
    everything->memberList = strdup("all");
    vnserrno = 0;
  }
  void TearDown() override { clearWork(); }

  void run(const ListCase &c, int groupType) {
    SCOPED_TRACE(c.text);
    int line = 7;
    vnserrno = 0;
    CaptureFd err;
    // A distinct line first: the logger folds a message that repeats the last one.
    vnSysLog(LOG_DEBUG, "list case %s", c.text);
    char *out = parseGroups(c.text, "lsb.queues", &line, SECTION, groupType, c.options);
    std::string log = err.take();
    EXPECT_EQ(text(out), text(c.want)) << log;
    expectLogged(log, c.msg);
    // A case without a message must leave no line under parseGroups' own name. The marker line
    // logged above doesn't contain that name, so it can't upset this search.
    if (!c.msg) {
      EXPECT_EQ(log.find("parseGroups"), std::string::npos) << log;
    }
    free(out);
  }

  Cluster cluster_;
};

TEST_F(QueueLists, HostWordsKeptAsWrittenWithTheirMarks) {
  // 64 characters is the shortest length refused, as a host word must stay below 64. The h1 after
  // it shows that the list goes on.
  const std::string longWord = std::string(64, 'h') + " h1";
  // Kept host words each end with a space, since the text is gathered word by word. In "h1 h1+2"
  // the repeat test looks for "h1+2" and finds nothing; only after the level is cut does the host
  // check meet h1 again, hence the different message from "h1 h1". "others" alone gives null
  // because it enters the text but never the member list, and that list decides whether there is a
  // result.
  const ListCase cases[] = {
      {"h1+2 h2", 1, "h1+2 h2 ", nullptr},
      {"h1++ h2+ h3+++12", 1, "h1++ h2+ h3+++12 ", nullptr},
      {"h1++2 h2", 1, "h2 ",
       "parseGroups: File lsb.queues in section  Queue ending at line 7: Host <h1++2> is "
       "specified with invalid host preference expression; ignored"},
      {"h1+2+ h2", 1, "h2 ", "Host <h1+2+> is specified with invalid host preference"},
      {"h1+a h2", 1, "h2 ", "Host <h1+a> is specified with invalid host preference"},
      {"h1 h1+2", 1, "h1 ", "Host name <h1> is multiply defined; ignored"},
      {"h1 h1", 1, "h1 ", "Host/Host group <h1> is multiply defined; ignored"},
      {"h1! h2!", 1, "h1! ", "Multiple first execution hosts specified:<h2>; ignored."},
      {"h1 none", 1, "none",
       "parseGroups: file <lsb.queues> line <7> host names <h1 > should not be specified "
       "together with \"none\", ignored"},
      {"none", 1, "none", nullptr},
      {"others", 1, nullptr, nullptr},
      {"others groupAll h1", 1, "others h1 ",
       "More than one host group with <all> as its members or <others> specified; <groupAll> "
       "is ignored"},
      {"others others h1", 1, "others h1 ",
       "More than one <others> or host group with <all> as its member specified; <others> is "
       "ignored"},
      {"ghost h1", 1, "h1 ", "Host name <ghost> cannot be found; ignored"},
      {"h4 h1", 1, "h1 ", "Host <h4> is not used by the batch system; ignored"},
      {"nosrv h1", 1, "h1 ", "Host <nosrv> is not a server; ignored"},
      {"all", 1, "all ", nullptr},
      {longWord.c_str(), 1, "h1 ", "is too long; ignored"},
      // Negations stay as written with option 8; options 0 test no names.
      {"~h2 h1", CONF_NO_EXPAND_LIMITS, "~h2 h1 ", nullptr},
      {"~h2+1 h1", CONF_NO_EXPAND_LIMITS, "~h2+1 h1 ", nullptr},
      {"h4 anything+1", 0, "h4 anything+1 ", nullptr},
  };
  for (const ListCase &c : cases) run(c, HOST_GRP);
}

TEST_F(QueueLists, UserWordsTestedByOption) {
  // User lists come from the group's member list, so they have no trailing space. An unknown name
  // is warned about yet kept with option 1, and taken untested with option 0. A Unix group without
  // valid users is dropped when groups are expanded.
  const ListCase cases[] = {
      {"u1 u1", 1, "u1", "Member <u1> is multiply defined in group <User/User>; ignored"},
      {"u1 nobody", 1, "u1 nobody",
       "parseGroups: File lsb.queues in section  Queue ending at line 7: Unknown user or user "
       "group <nobody>"},
      {"nobody", 0, "nobody", nullptr},
      {"nologins u2", CONF_EXPAND, "u2",
       "parseGroups: File lsb.queues at line 7: No valid users defined in Unix group <nologins>; "
       "ignoring"},
  };
  for (const ListCase &c : cases) run(c, USER_GRP);
}

TEST_F(QueueLists, UnixGroupBecomesUserGroupWithOptionTwo) {
  // The group must not exist yet, or the check below would prove nothing about the run creating
  // it.
  ASSERT_EQ(getUGrpData("ug"), nullptr);
  // The slash is stripped for the Unix lookup and for the new group's name, while the list keeps
  // the word as written.
  run({"ug/", CONF_EXPAND, "ug/", nullptr}, USER_GRP);
  groupInfoEnt *gp = getUGrpData("ug");
  ASSERT_NE(gp, nullptr);
  EXPECT_EQ(text(gp->memberList), "u1 u2 u3");
}

TEST_F(QueueLists, UsersRefusedWhenTheGroupTableIsFull) {
  // Only the counter is raised, as the limit is tested before any word is read. It must be put
  // back before TearDown clears the work tables.
  const int saved = numofugroups;
  numofugroups = MAX_GROUPS;
  run({"u1", 1, nullptr,
       "number of user group <10240> is equal to or greater than MAX_GROUPS <10240>; ignored "
       "the group <u1>"},
      USER_GRP);
  numofugroups = saved;
}

TEST(RequeueWords, SplitAtParentheses) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  };
  // An opening parenthesis ends its word and stays with it, while a closing one starts the next
  // word: "4)" gives "4", then ")". A parenthesis that already leads the word doesn't cut it, so
  // ")x" stays whole.
  const Case cases[] = {
      {"EXCLUDE(3 4)", {"EXCLUDE(", "3", "4", ")"}},
      {"1 2)x", {"1", "2", ")x"}},
      {")x (", {")x", "("}},
      {"  w  ", {"w"}},
      {"", {}},
  };
  for (const Case &c : cases) {
    std::string copy(c.text);
    char *cursor = copy.data();
    // Words are copied as they come because the reader reuses its buffer.
    std::vector<std::string> got;
    while (const char *w = a_getNextWord_(&cursor)) got.emplace_back(w);
    EXPECT_EQ(got, c.words) << c.text;
  }
}

TEST(RequeueValues, NormalisedTextAndMessages) {
  std::string many;
  // Code 1 is kept once and then skipped as a repeat, but each further round still adds "EXCLUDE(
  // " and ") ", 11 characters. 400 rounds make 4402, above the bound of 4095.
  for (int i = 0; i < 400; i++) many += "EXCLUDE(1) ";
  struct Case {
    std::string value;
    const char *fname;
    int result;
    const char *want;
    std::vector<const char *> msgs;
  };
  // "!0" is stored as -1 and shares its slot, so a later "-1" counts as a repeat.
  const Case cases[] = {
      {"1 2 EXCLUDE(3 4)", "lsb.queues", 1, "1 2 EXCLUDE( 3 4 ) ", {}},
      {"exclude(7)", "lsb.queues", 1, "exclude( 7 ) ", {}},
      {"1 1",
       "lsb.queues",
       1,
       "1 ",
       {"checkRequeEValues: File lsb.queues in section Queue ending at line 9: requeue exit value "
        "<1> for queue <q> is repeated; ignoring"}},
      {"!0 5 -1", "lsb.queues", 1, "-1 5 ", {"requeue exit value <-1> for queue <q> is repeated"}},
      {"256 abc 3",
       "lsb.queues",
       1,
       "3 ",
       {"requeue exit values <256> for queue <q> is not an interger between 0-255; ignored",
        "requeue exit values <abc> for queue <q> is not an interger between 0-255; ignored"}},
      {"abc",
       "lsb.queues",
       0,
       nullptr,
       {"checkRequeEValues: File lsb.queues in section Queue ending at line 9: No valid requeue "
        "exit values <abc> for queue <q>; ignoring"}},
      {"abc", nullptr, 0, nullptr, {}},
      // The text would outgrow its bound: refused whole, never cut.
      {many, "lsb.queues", 0, nullptr, {"are too long; ignoring"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value.substr(0, 40));
    queueInfoEnt q;
    // The queue must be initialized first, because a successful check frees the old requeue text
    // before storing the new one.
    initQueueInfo(&q);
    q.queue = strdup("q");
    int line = 9;
    vnserrno = 0;
    CaptureFd err;
    vnSysLog(LOG_DEBUG, "requeue case %s", c.value.c_str());
    int rc = checkRequeEValues(&q, c.value.c_str(), c.fname, &line);
    std::string log = err.take();
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(text(q.requeueEValues), text(c.want));
    for (const char *m : c.msgs) expectLogged(log, m);
    if (c.msgs.empty()) {
      EXPECT_EQ(log.find("checkRequeEValues"), std::string::npos) << log;
    }
    // Without a file name nothing is logged, but the warning code is still set. That is why the
    // result is tested along with the messages.
    EXPECT_EQ(vnserrno, c.msgs.empty() && c.result ? 0 : VNSE_CONF_WARNING);
    freeQueueInfo(&q);
  }
}

} // namespace
