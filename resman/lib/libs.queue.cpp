// The batch queues reader: each Queue section gives one queue its priority, users and
// hosts, job and resource limits, windows, load thresholds, scripts and policies.
#include "libs.confrec.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Reads the Queue sections of an open configuration into the global qConf. vnReadQueue empties the
// old result and the work table, then hands each section to do_Queues, which reads it into a key
// table, checks its name, applies the steps to a local record and adds that to the work table;
// copyOutQueues finally copies the table to qConf. A step returns true to go on, even after
// refusing a value with a message, and false to drop the queue. vnserrno tells a warning from
// exhausted memory, which ends the read. State is static and unlocked, so reads must not overlap.
constexpr char FN[] = "do_Queues";
// Takes FN, the file and the line; keyMessage appends the rest of the message and its arguments.
constexpr char HEAD[] = "%s: File %s in section Queue ending at line %d: ";
constexpr char MEM_FAIL[] = "%s: %s(%d) failed, %m.";
constexpr char LIST_SECTION[] = " in section  Queue ending";
constexpr char ACTION_SECTION[] = "in section Queue ending";
// The upper bounds given to my_atoi are exclusive, so INT_MAX - 1 is the largest number taken and
// the one the messages show.
constexpr int BOUND = INT_MAX - 1;
// 2 to the power 31, which a float holds exactly, so comparing with == is sound. my_atof returns
// it for a text it refuses.
constexpr float FLOAT_NOT_SET = 2147483648.0f;
constexpr size_t DESCRIPTION_MAX = 40960;
constexpr size_t COMMAND_MAX = 4096; // PRE_EXEC and the like must be shorter
// Nine digits reach 999999999 at most, which fits an int.
constexpr size_t PERIOD_WORD_MAX = 9;

// The queue keys in the order of the key table, after the load indices.
enum QKey {
  // The value of a key is its index both in a section's keys and in queueKeys. A new key must go
  // to the same place in both lists.
  K_QUEUE_NAME,
  K_PRIORITY,
  K_NICE,
  K_UJOB_LIMIT,
  K_PJOB_LIMIT,
  K_RUN_WINDOW,
  K_CPULIMIT,
  K_FILELIMIT,
  K_DATALIMIT,
  K_STACKLIMIT,
  K_CORELIMIT,
  K_MEMLIMIT,
  K_RUNLIMIT,
  K_USERS,
  K_HOSTS,
  K_EXCLUSIVE,
  K_DESCRIPTION,
  K_MIG,
  K_QJOB_LIMIT,
  K_POLICIES,
  K_DISPATCH_WINDOW,
  K_USER_SHARES,
  K_DEFAULT_HOST_SPEC,
  K_PROCLIMIT,
  K_ADMINISTRATORS,
  K_PRE_EXEC,
  K_POST_EXEC,
  K_REQUEUE_EXIT_VALUES,
  K_HJOB_LIMIT,
  K_RES_REQ,
  K_SLOT_RESERVE,
  K_RESUME_COND,
  K_STOP_COND,
  K_JOB_STARTER,
  K_SWAPLIMIT,
  K_PROCESSLIMIT,
  K_JOB_CONTROLS,
  K_TERMINATE_WHEN,
  K_NEW_JOB_SCHED_DELAY,
  K_INTERACTIVE,
  K_JOB_ACCEPT_INTERVAL,
  K_BACKFILL,
  K_IGNORE_DEADLINE,
  K_CHKPNT,
  K_RERUNNABLE,
  K_ENQUE_INTERACTIVE_AHEAD,
  K_ROUND_ROBIN_POLICY,
  K_PRE_POST_EXEC_USER,
  K_FAIRSHARE,
  K_PREEMPTION,
  K_OWNERSHIP,
  K_SLOT_MEMORY_RESERVE,
  K_HOSTS_SHARES,
  K_SHARE_ENFORCE,
  K_JOB_SIZE_LIST,
  NUM_QUEUE_KEYS
};

constexpr confKey_ queueKeys[] = {
    {"QUEUE_NAME"},
    {"PRIORITY"},
    {"NICE"},
    {"UJOB_LIMIT"},
    {"PJOB_LIMIT"},
    {"RUN_WINDOW"},
    {"CPULIMIT"},
    {"FILELIMIT"},
    {"DATALIMIT"},
    {"STACKLIMIT"},
    {"CORELIMIT"},
    {"MEMLIMIT"},
    {"RUNLIMIT"},
    {"USERS"},
    {"HOSTS"},
    {"EXCLUSIVE"},
    {"DESCRIPTION"},
    {"MIG"},
    {"QJOB_LIMIT"},
    {"POLICIES"},
    {"DISPATCH_WINDOW"},
    {"USER_SHARES"},
    {"DEFAULT_HOST_SPEC"},
    {"PROCLIMIT"},
    {"ADMINISTRATORS"},
    {"PRE_EXEC"},
    {"POST_EXEC"},
    {"REQUEUE_EXIT_VALUES"},
    {"HJOB_LIMIT"},
    {"RES_REQ"},
    {"SLOT_RESERVE"},
    {"RESUME_COND"},
    {"STOP_COND"},
    {"JOB_STARTER"},
    {"SWAPLIMIT"},
    {"PROCESSLIMIT"},
    {"JOB_CONTROLS"},
    {"TERMINATE_WHEN"},
    {"NEW_JOB_SCHED_DELAY"},
    {"INTERACTIVE"},
    {"JOB_ACCEPT_INTERVAL"},
    {"BACKFILL"},
    {"IGNORE_DEADLINE"},
    {"CHKPNT"},
    {"RERUNNABLE"},
    {"ENQUE_INTERACTIVE_AHEAD"},
    {"ROUND_ROBIN_POLICY"},
    {"PRE_POST_EXEC_USER"},
    {"FAIRSHARE"},
    {"PREEMPTION"},
    {"OWNERSHIP"},
    {"SLOT_MEMORY_RESERVE"},
    {"HOSTS_SHARES"},
    {"SHARE_ENFORCE"},
    {"JOB_SIZE_LIST"},
};
// Compares the counts alone: two names in swapped order would still build, and each value would go
// to the wrong step.
static_assert(sizeof queueKeys / sizeof queueKeys[0] == NUM_QUEUE_KEYS);
static_assert(NUM_QUEUE_KEYS == 55);

// sConf goes on pointing here after vnReadQueue has returned, so this cannot be a local.
sharedConf sharedCopy{};

// The names of the queues a read has added to the work table, which it emptied first: the
// duplicate test of a name asks them instead of going through the table. Null outside a
// read, and once a name could not be kept (the table is asked then).
NameSet_ *namesRead = nullptr;

bool knownQueue(const char *name) {
  // Inside a read the set holds the names added so far; without a set the work table gives the
  // same answer at the cost of a search.
  return namesRead ? namesRead->has(name) : getQueueData(name) != nullptr;
}

void queueAdded(const char *name) {
  if (namesRead && !namesRead->add(name)) namesRead = nullptr;
}

// Keeps the names of one read, on the room the last read's names took.
struct NamesOfRead {
  SizedNameSet_ names;
  explicit NamesOfRead(SizedNameSet_::Room &room) : names(room) { namesRead = &names; }
  ~NamesOfRead() { namesRead = nullptr; }
  // namesRead holds the address of this object's member, which a copy would not carry over.
  NamesOfRead(const NamesOfRead &) = delete;
  NamesOfRead &operator=(const NamesOfRead &) = delete;
};

// One Queue section being applied to its record; keys are the queue keys, after the load
// index keys that the threshold reader takes.
struct Section : confSection_ {
  // The start of the whole table, while the inherited keys begin numIndx entries later. With 11
  // load indices, PRIORITY is keys[1] and loads[12].
  keymap *loads;
  queueInfoEnt *qp;
  vnInfo *info;
  int options;

  // Never null, so messages can print it with %s even before the name is stored.
  const char *queue() const { return qp->queue ? qp->queue : ""; }
};

void warn() {
  // Overwrites whatever was there. Do not call it after memory ran out: vnReadQueue ends the read
  // on VNSE_NO_MEM, and a warning in its place would let the read go on.
  vnserrno = VNSE_CONF_WARNING;
}

// A message of the key steps: the common beginning, then what.
template <class... Args> void keyMessage(const Section &s, const char *what, Args... args) {
  // what becomes part of the format, so it must be text from this code; words from the
  // configuration belong in args.
  vnSysLog(LOG_ERR, (std::string(HEAD) + what).c_str(), FN, s.file, s.line, args...);
}

// Replaces *field with a copy of text; false (vnserrno 52) when memory ran out.
bool storeCopy(char **field, const char *text, size_t len) {
  // The copy is made before the old text is freed, so a failure leaves the field as it was. len
  // may be shorter than the text, which is how a description is truncated.
  auto *copy = static_cast<char *>(malloc(len + 1));
  if (!copy) {
    vnSysLog(LOG_ERR, MEM_FAIL, FN, "malloc", int(len + 1));
    vnserrno = VNSE_NO_MEM;
    return false;
  }
  memcpy(copy, text, len);
  copy[len] = '\0';
  free(*field);
  *field = copy;
  return true;
}

bool storeCopy(char **field, const char *text) {
  return storeCopy(field, text, strlen(text));
}

// ---- bounded numbers ----------------------------------------------------------------------

struct Bounded {
  QKey key;
  int upper, lower; // both exclusive
  const char *message;
  // Goes to the %d of the message. Messages without one get 0, which printf ignores as a surplus
  // argument.
  int printed;
  int *(*field)(queueInfoEnt *);
};

// member and limit turn a field, or an entry of rLimits, into plain functions of one type, so that
// a single table can hold both.
template <int queueInfoEnt::*F> int *member(queueInfoEnt *qp) {
  return &(qp->*F);
}
template <int Kind> int *limit(queueInfoEnt *qp) {
  return &qp->rLimits[Kind];
}

// The lower bound decides about zero: PRIORITY with 0 takes 1 and up, UJOB_LIMIT with -1 takes 0
// as well.
constexpr Bounded boundedKeys[] = {
    {K_PRIORITY, INT_MAX, 0,
     "Priority value <%s> isn't a positive integer between 1 and %d; ignored", BOUND,
     member<&queueInfoEnt::priority>},
    {K_UJOB_LIMIT, INT_MAX, -1,
     "UJOB_LIMIT value <%s> isn't a non-negative integer between 0 and %d; ignored", BOUND,
     member<&queueInfoEnt::userJobLimit>},
    {K_QJOB_LIMIT, INT_MAX, -1,
     "QJOB_LIMIT value <%s> isn't a non-negative integer between 0 and %d; ignored", BOUND,
     member<&queueInfoEnt::maxJobs>},
    {K_HJOB_LIMIT, INT_MAX, -1,
     "HJOB_LIMIT value <%s> isn't a non-negative integer between 0 and %d; ignored", BOUND,
     member<&queueInfoEnt::hostJobLimit>},
    {K_FILELIMIT, INT_MAX, 0,
     "FILELIMIT value <%s> isn't a positive integer between 0 and %d; ignored", INT_MAX,
     limit<VN_RLIMIT_FSIZE>},
    {K_STACKLIMIT, INT_MAX, 0,
     "STACKLIMIT value <%s> isn't a positive integer between 0 and %d; ignored", INT_MAX,
     limit<VN_RLIMIT_STACK>},
    {K_CORELIMIT, INT_MAX, -1,
     "CORELIMIT value <%s> isn't a non-negative integer between -1 and %d; ignored", INT_MAX,
     limit<VN_RLIMIT_CORE>},
    {K_SWAPLIMIT, INT_MAX, 0,
     "SWAPLIMIT value <%s> isn't a positive integer between 0 and %d; ignored", INT_MAX,
     limit<VN_RLIMIT_SWAP>},
    {K_JOB_ACCEPT_INTERVAL, INT_MAX, -1,
     "JOB_ACCEPT_INTERVAL value <%s> isn't an integer greater than -1; ignored", 0,
     member<&queueInfoEnt::acceptIntvl>},
    {K_NEW_JOB_SCHED_DELAY, INT_MAX, -1,
     "NEW_JOB_SCHED_DELAY value <%s> isn't an integer greater than -1; ignored", 0,
     member<&queueInfoEnt::schedDelay>},
    {K_MIG, 35791394, -1, "Invalid value <%s> for MIG; no MIG threshold is assumed", 0,
     member<&queueInfoEnt::mig>},
};

bool bounded(Section &s, QKey k) {
  // A section without PRIORITY gets 1; the step then returns, as there is no text to check.
  if (k == K_PRIORITY && !s.given(k)) s.qp->priority = 1;
  if (!s.given(k)) return true;
  // my_atoi leaves the text as it is: the message shows it as given.
  for (const Bounded &b : boundedKeys) {
    if (b.key != k) continue;
    int value = my_atoi(s.value(k), b.upper, b.lower);
    *b.field(s.qp) = value;
    // INT_MAX cannot be a valid value, as the bound is exclusive, so it marks a refusal. It has
    // been stored by then: the field holds INT_MAX after a refused text, not its earlier value.
    if (value == INT_MAX) {
      keyMessage(s, b.message, s.value(k), b.printed);
      warn();
    }
    break;
  }
  return true;
}

bool niceValue(Section &s, QKey k) {
  if (!s.given(k)) return true;
  // Takes -32766 to 32766, which fits the short below. Unlike in bounded, a refused value leaves
  // the field alone.
  int value = my_atoi(s.value(k), 32767, -32767);
  if (value == INT_MAX) {
    keyMessage(s, "Nice value <%s> must be an integer; ignored", s.value(k));
    warn();
  } else {
    s.qp->nice = short(value);
  }
  return true;
}

bool pjobLimit(Section &s, QKey k) {
  if (!s.given(k)) return true;
  // Copied beforehand so that the message shows the text as given, whatever my_atof does to it.
  std::string shown(s.value(k));
  s.qp->procJobLimit = my_atof(s.value(k), FLOAT_NOT_SET, -1.0f);
  if (s.qp->procJobLimit == FLOAT_NOT_SET) {
    keyMessage(s, "PJOB_LIMIT value <%s> isn't a non-negative integer between 0 and %f; ignored",
               shown.c_str(), double(FLOAT_NOT_SET));
    warn();
  }
  return true;
}

// ---- windows and texts ---------------------------------------------------------------------

// The windows of the last text of a key that read without a message: sites give many
// queues the same windows, which then cost a copy.
struct LastWindows {
  // One pair per key, kept across sections and reads. It depends on the text alone, so it need not
  // be reset for a new file.
  std::string text, windows;
  bool valid = false;
} lastRunWindows, lastDispatchWindows;

bool window(Section &s, QKey k) {
  if (!s.given(k)) return true;
  char **field = k == K_RUN_WINDOW ? &s.qp->windows : &s.qp->windowsD;
  LastWindows &last = k == K_RUN_WINDOW ? lastRunWindows : lastDispatchWindows;
  const char *text = s.value(k);
  if (last.valid && last.text == text) {
    free(*field);
    *field = strdup(last.windows.c_str()); // null when memory ran out, as parsewindow gives
    return true;
  }
  const int before = vnerrno;
  // Cleared so that a syntax error seen after the call can only come from this text; the earlier
  // value is put back when there was none.
  vnerrno = VNE_NONE;
  char *windows = parsewindow(text, s.file, s.line, "Queue");
  free(*field);
  *field = windows;
  // Such a text is not remembered, so the next queue that has it is parsed again and gets its own
  // message with its own line.
  if (vnerrno == VNE_CONF_SYNTAX) {
    vnerrno = VNE_NONE;
    warn();
    return true;
  }
  vnerrno = before;
  // Without a message every window was taken: the same text gives the same windows.
  last.valid = false;
  if (windows) {
    // Remembering is just a shortcut. If a copy fails, valid is still false and the half-made pair
    // is not used, while the queue keeps its windows.
    try {
      last.text = text;
      last.windows = windows;
      last.valid = true;
    } catch (const std::bad_alloc &) {
    }
  }
  return true;
}

char **textField(queueInfoEnt *qp, QKey k) {
  // A key that steps gives to plainText or command needs a case here, because storeCopy
  // dereferences the result and the default is null.
  switch (k) {
  case K_ADMINISTRATORS:
    return &qp->admins;
  case K_RES_REQ:
    return &qp->resReq;
  case K_RESUME_COND:
    return &qp->resumeCond;
  case K_STOP_COND:
    return &qp->stopCond;
  case K_JOB_STARTER:
    return &qp->jobStarter;
  case K_HOSTS_SHARES:
    return &qp->hostshare;
  case K_PRE_EXEC:
    return &qp->preCmd;
  case K_POST_EXEC:
    return &qp->postCmd;
  case K_PRE_POST_EXEC_USER:
    return &qp->prepostUsername;
  default:
    return nullptr;
  }
}

bool plainText(Section &s, QKey k) {
  return !s.given(k) || storeCopy(textField(s.qp, k), s.value(k));
}

bool command(Section &s, QKey k) {
  if (!s.given(k)) return true;
  // At most 4095 characters are taken. A longer text is reported and left out, and the queue is
  // kept without it.
  if (strlen(s.value(k)) < COMMAND_MAX) return storeCopy(textField(s.qp, k), s.value(k));
  if (k == K_PRE_POST_EXEC_USER)
    vnSysLog(LOG_ERR,
             "%s: User name %s in section Queue ending at line %d: PRE_POST_EXEC_USER of the "
             "queue <%s> is too long <%s>; ignoring",
             FN, s.file, s.line, s.queue(), s.value(k));
  else
    keyMessage(s, "%s of the queue <%s> is too long <%s>; ignoring",
               k == K_PRE_EXEC ? "PRE_EXEC" : "POST_EXEC", s.queue(), s.value(k));
  warn();
  return true;
}

bool description(Section &s, QKey k) {
  if (!s.value(k)) return true;
  size_t len = strlen(s.value(k));
  if (len > DESCRIPTION_MAX) {
    keyMessage(s, "Too many characters in DESCRIPTION of the queue; truncated");
    warn();
    len = DESCRIPTION_MAX - 1;
  }
  return storeCopy(&s.qp->description, s.value(k), len);
}

bool ignored(Section &, QKey) {
  // For keys that have a place in the table, so that a section may hold them, but no effect on the
  // queue.
  return true;
}

// ---- yes or no, and choices -----------------------------------------------------------------

constexpr struct {
  QKey key;
  unsigned bit;
} binaryKeys[] = {{K_EXCLUSIVE, Q_ATTRIB_EXCLUSIVE},
                  {K_BACKFILL, Q_ATTRIB_BACKFILL},
                  {K_IGNORE_DEADLINE, Q_ATTRIB_IGNORE_DEADLINE},
                  {K_ROUND_ROBIN_POLICY, Q_ATTRIB_ROUND_ROBIN}};

bool yesNo(Section &s, QKey k) {
  for (const auto &b : binaryKeys)
    if (b.key == k) addBinaryAttributes(s.file, s.line, s.qp, &s.keys[k], b.bit, queueKeys[k].name);
  return true;
}

bool isYes(const char *v) {
  return strcasecmp(v, "y") == 0 || strcasecmp(v, "yes") == 0;
}
bool isNo(const char *v) {
  return strcasecmp(v, "n") == 0 || strcasecmp(v, "no") == 0;
}

bool rerunnable(Section &s, QKey k) {
  if (!s.value(k)) return true;
  if (isYes(s.value(k))) {
    s.qp->qAttrib |= Q_ATTRIB_RERUNNABLE;
    return true;
  }
  // Anything that is not yes clears the bit, so an unknown word counts as no, with a warning on
  // top.
  s.qp->qAttrib &= ~Q_ATTRIB_RERUNNABLE;
  if (!isNo(s.value(k))) {
    keyMessage(s, " options for RERUNNABLE of the queue <%s> is not y|yes|n|no; ignoring",
               s.queue());
    warn();
  }
  return true;
}

bool interactive(Section &s, QKey k) {
  if (!s.value(k)) return true;
  const char *v = s.value(k);
  // A yes sets nothing: a queue that takes both kinds of jobs is one with neither bit.
  if (isNo(v)) {
    s.qp->qAttrib |= Q_ATTRIB_NO_INTERACTIVE;
  } else if (strcasecmp(v, "only") == 0) {
    s.qp->qAttrib |= Q_ATTRIB_ONLY_INTERACTIVE;
  } else if (!isYes(v)) {
    keyMessage(s, "INTERACTIVE value <%s> isn't one of 'Y', 'y', 'N', 'n' or 'ONLY'; ignored", v);
    warn();
  }
  return true;
}

bool policies(Section &s, QKey k) {
  if (!s.value(k)) return true;
  // The words are taken from a copy through a writable cursor, so the section's own value stays
  // whole.
  std::string copy(s.value(k));
  char *cursor = copy.data();
  while (const char *w = getNextWord_(&cursor)) {
    if (strcasecmp(w, "EXCLUSIVE") == 0) {
      // This step comes after the one for the EXCLUSIVE key, so naming it here sets the bit
      // whatever that key said.
      s.qp->qAttrib |= Q_ATTRIB_EXCLUSIVE;
    } else {
      keyMessage(s, "POLICIES value <%s> unrecognizable; ignored", w);
      warn();
    }
  }
  return true;
}

// ---- limits -----------------------------------------------------------------------------------

bool defaultHostSpec(Section &s, QKey k) {
  if (!s.given(k)) return true;
  // With options 0 the value is stored unchecked. Otherwise it must have a factor as a host model
  // or as a host; if not, it is left out and the queue is kept.
  if (s.options && !getModelFactor(s.value(k), s.info) && !getHostFactor(s.value(k))) {
    keyMessage(s, "Invalid value <%s> for %s; ignored", s.value(k), "DEFAULT_HOST_SPEC");
    warn();
    return true;
  }
  return storeCopy(&s.qp->defaultHostSpec, s.value(k));
}

bool cpuAndRunLimits(Section &s, QKey) {
  // One step serves both keys, because the parser gets the whole key table and reads them
  // together. It therefore runs when either is given.
  if (!s.given(K_CPULIMIT) && !s.given(K_RUNLIMIT)) return true;
  parseCpuAndRunLimit(s.keys, s.qp, s.file, s.line, FN, s.info, s.options);
  return vnserrno != VNSE_NO_MEM;
}

bool defAndMax(Section &s, QKey k) {
  if (!s.given(k)) return true;
  // Whatever is neither DATALIMIT nor MEMLIMIT counts as PROCESSLIMIT, so another key sent here
  // needs its own branch.
  const int kind = k == K_DATALIMIT  ? VN_RLIMIT_DATA
                   : k == K_MEMLIMIT ? VN_RLIMIT_RSS
                                     : VN_RLIMIT_PROCESS;
  parseDefAndMaxLimits(s.keys[k], &s.qp->defLimits[kind], &s.qp->rLimits[kind], s.file, s.line, FN);
  return true;
}

bool procLimit(Section &s, QKey k) {
  if (s.given(k) && parseProcLimit(s.value(k), s.qp, s.file, s.line, FN) == 0) warn();
  return true;
}

// ---- users and hosts --------------------------------------------------------------------------

bool listFailed() {
  // The result is false either way, which drops the queue. Keeping VNSE_NO_MEM instead of warning
  // is what makes vnReadQueue stop altogether.
  if (vnserrno == VNSE_NO_MEM) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", FN, "parseGroups");
    return false;
  }
  warn();
  return false;
}

bool usersKey(Section &s, QKey k) {
  // A list naming "all" lets every user in (searchAll's test, on the words in place).
  if (!s.given(k) || isInList(s.value(k), "all")) return true;
  // parseGroups takes the line by pointer; a copy keeps s.line as it is for later messages.
  int line = s.line;
  s.qp->userList = parseGroups(s.value(k), s.file, &line, LIST_SECTION, USER_GRP, s.options);
  if (s.qp->userList) return true;
  if (vnserrno != VNSE_NO_MEM) {
    // Tells a list without valid names from a full group table, since both come back as null.
    if (numofugroups < MAX_GROUPS)
      keyMessage(s, "No valid user or user group specified in USERS for <%s>; ignoring the queue",
                 s.queue());
    else
      keyMessage(s,
                 " Number of user group <%d> is equal to or greater than MAX_GROUPS <%d>; "
                 "ignoring the queue for <%s>; ignoring the queue",
                 numofugroups, MAX_GROUPS, s.queue());
  }
  return listFailed();
}

void noValidHosts(const Section &s) {
  keyMessage(s, "No valid hosts or host group specified in HOSTS for <%s>; ignoring the queue",
             s.queue());
  warn();
}

// Replaces the negations of a HOSTS value by the hosts they leave; false rejects the queue.
bool resolveNegations(const Section &s, std::string *value) {
  vnSysLog(LOG_DEBUG, "resolveBatchNegHosts: for do_Queues the string is '%s'", value->c_str());
  char *out = nullptr;
  // A positive result means the text was replaced, 0 that no host was found to exclude, -1 that
  // memory ran out; other negative results leave no usable list, with -3 for a list that excludes
  // every host.
  int result = resolveBatchNegHosts(value->c_str(), &out, 1);
  // Takes the text over at once, so it is freed on every way out.
  std::unique_ptr<char, decltype(&free)> owned(out, free);
  if (result > 0) {
    vnSysLog(LOG_DEBUG, "resolveBatchNegHosts: for do_Queues the string is replaced with '%s'",
             out ? out : "");
  } else if (result == 0) {
    vnSysLog(LOG_WARNING,
             "%s: File %s at line %d: there are no hosts found to exclude, replaced with '%s'", FN,
             s.file, s.line, out ? out : "");
  } else if (result == -1) {
    // The host resolver fails with -1 only when memory ran out.
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", FN, "resolveBatchNegHosts");
    vnserrno = VNSE_NO_MEM;
    return false;
  } else {
    if (result == -3)
      vnSysLog(LOG_WARNING, "%s: '%s' The result is that all the hosts are to be excluded.", FN,
               value->c_str());
    noValidHosts(s);
    return false;
  }
  *value = out ? out : "";
  return true;
}

bool hostsKey(Section &s, QKey k) {
  if (!s.given(k)) return true;
  std::string value(s.value(k));
  // Matches when "none" is the entire value, and drops the queue.
  if (value == "none") {
    vnSysLog(LOG_ERR, "%s: File %s in section Queue at line %d: \"none\" specified , queue ignored",
             FN, s.file, s.line);
    warn();
    return false;
  }
  // Negations are worked out first, so that parseGroups sees the remaining hosts. With
  // CONF_NO_EXPAND_LIMITS the text goes on with its ~ in place.
  if (value.find('~') != std::string::npos && !(s.options & CONF_NO_EXPAND_LIMITS) &&
      !resolveNegations(s, &value))
    return false;
  int line = s.line;
  s.qp->hostList = parseGroups(value.c_str(), s.file, &line, LIST_SECTION, HOST_GRP, s.options);
  if (s.qp->hostList) return true;
  if (vnserrno != VNSE_NO_MEM) noValidHosts(s);
  return listFailed();
}

// ---- special keys -----------------------------------------------------------------------------

// The leading decimal number of a word, as far as it goes; false when it does not fit.
bool leadingNumber(const char *word, long *value) {
  // strtol sets errno on a range error but does not clear it, so an old ERANGE would look like a
  // failure of this word.
  errno = 0;
  char *end = nullptr;
  long v = strtol(word, &end, 10);
  // "12abc" gives 12, and a word without a leading digit gives 0 and still succeeds, so callers
  // must decide whether 0 suits them. 99999999999 does not fit an int and fails.
  if (end == word) v = 0;
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
  *value = v;
  return true;
}

bool chkpnt(Section &s, QKey k) {
  if (!s.given(k)) return true;
  const char *v = s.value(k);
  if (strlen(v) >= COMMAND_MAX) {
    keyMessage(s, "CHKPNT of the queue <%s> is too long <%s>; ignoring", s.queue(), v);
    warn();
    return true;
  }
  std::string copy(v);
  char *cursor = copy.data();
  const char *first = getNextWord_(&cursor);
  if (!first) return true;
  // Copied before the next getNextWord_ call, so it does not depend on how long the returned word
  // lasts.
  std::string dir(first);
  const char *periodWord = getNextWord_(&cursor);
  long period = 0;
  // A period that does not fit its word or its field is refused like a negative one.
  bool valid = !periodWord || (strlen(periodWord) <= PERIOD_WORD_MAX &&
                               leadingNumber(periodWord, &period) && period <= INT_MAX / 60);
  // A bad period drops the whole queue, while an overlong value above merely loses the key.
  if (!valid || period < 0) {
    keyMessage(s, " options for CHKPNT of the queue <%s> is invalid ; ignoring", s.queue());
    vnSysLog(LOG_ERR, "%s: invalid checkpoint period", FN);
    warn();
    return false;
  }
  if (!storeCopy(&s.qp->chkpntDir, dir.c_str())) return false;
  s.qp->qAttrib |= Q_ATTRIB_CHKPNT;
  // A period of 30 is stored as 1800. The test against INT_MAX / 60 above keeps this product
  // within an int; without a second word the period is 0.
  s.qp->chkpntPeriod = int(period) * 60;
  return true;
}

bool requeueValues(Section &s, QKey k) {
  if (!s.given(k)) return true;
  if (strlen(s.value(k)) >= COMMAND_MAX) {
    keyMessage(s, "REQUEUE_EXIT_VALUES  of the queue <%s> is too long <%s>; ignoring", s.queue(),
               s.value(k));
    warn();
    return true;
  }
  int line = s.line;
  // Bad exit values leave the queue in place; exhausted memory alone drops it.
  return checkRequeEValues(s.qp, s.value(k), s.file, &line) || vnserrno != VNSE_NO_MEM;
}

void reserveConflict(const Section &s) {
  vnSysLog(LOG_ERR,
           " %s: File %s in section Queue ending at line %d: SLOT_RESERVE cannot be specified "
           "with SLOT_MEMORY_RESERVE for queue <%s>;ignoring",
           FN, s.file, s.line, s.queue());
  warn();
}

bool slotReserve(Section &s, QKey k) {
  if (!s.given(k)) return true;
  // When both reserve keys are present, this step and slotMemoryReserve each report the conflict
  // and neither is applied.
  if (s.value(K_SLOT_MEMORY_RESERVE))
    reserveConflict(s);
  else
    getReserve(s.value(k), s.qp, s.file, s.line);
  return true;
}

bool slotMemoryReserve(Section &s, QKey k) {
  if (!s.value(k)) return true;
  if (s.value(K_SLOT_RESERVE)) {
    reserveConflict(s);
    return true;
  }
  getReserve(s.value(k), s.qp, s.file, s.line);
  // Both reserve keys are parsed by getReserve into the same record; this bit is what tells them
  // apart afterwards.
  s.qp->qAttrib |= Q_ATTRIB_MEM_RESERVE;
  return true;
}

bool actions(Section &s, QKey k) {
  if (!s.given(k)) return true;
  int r = k == K_JOB_CONTROLS ? parseSigActCmd(s.qp, s.value(k), s.file, s.line, ACTION_SECTION)
                              : terminateWhen(s.qp, s.value(k), s.file, s.line, ACTION_SECTION);
  // A negative result drops the queue. The warning is held back when memory ran out, so that
  // VNSE_NO_MEM reaches vnReadQueue.
  if (r >= 0) return true;
  if (vnserrno != VNSE_NO_MEM) warn();
  return false;
}

void fairshareConflict(const Section &s) {
  vnSysLog(LOG_ERR, "%s: FAIRSHARE and OWNERSHIP cannot be specified together in %s at line %d", FN,
           s.file, s.line);
  warn();
}

bool fairshare(Section &s, QKey k) {
  if (!s.value(k)) return true;
  // With both keys given, neither is stored and the queue is kept, in contrast to an unsupported
  // value below, which drops it.
  if (s.value(K_OWNERSHIP)) {
    fairshareConflict(s);
    return true;
  }
  if (!strcasestr(s.value(k), "USER_SHARES")) {
    vnSysLog(LOG_ERR, "%s: unsupported FAIRSHARE %s key, ignored", FN, s.value(k));
    warn();
    return false;
  }
  return storeCopy(&s.qp->fairshare, s.value(k));
}

bool preemption(Section &s, QKey k) {
  if (!s.value(k)) return true;
  // Looks for the word anywhere, in either case, and stores the value whole. PREEMPTABLE alone is
  // logged without a warning and the queue stays; any other value drops the queue.
  if (strcasestr(s.value(k), "PREEMPTIVE")) return storeCopy(&s.qp->preemption, s.value(k));
  if (strcasestr(s.value(k), "PREEMPTABLE")) {
    vnSysLog(LOG_ERR, "%s: unsupported legacy PREEMPTABLE key ignored in queue %s", FN, s.queue());
    return true;
  }
  vnSysLog(LOG_ERR, "%s: unsupported PREEMPTION %s key, queue %s ignored", FN, s.value(k),
           s.queue());
  warn();
  return false;
}

bool ownership(Section &s, QKey k) {
  if (!s.value(k)) return true;
  if (s.value(K_FAIRSHARE)) {
    fairshareConflict(s);
    return true;
  }
  if (!strcasestr(s.value(k), "USERS")) {
    vnSysLog(LOG_ERR, "%s: unsupported OWNERSHIP %s key, file %s at line %d inignored", FN,
             s.value(k), s.file, s.line);
    warn();
    return true;
  }
  if (parse_ownership(s.qp, s.value(k)) < 0) {
    vnSysLog(LOG_ERR, "%s: failed parsing %s file %s at line, ignoring the keyword", FN, s.value(k),
             s.file);
    // Whatever the failed parse left is removed, and the null keeps a later release of the record
    // from freeing it again.
    free(s.qp->ownership);
    s.qp->ownership = nullptr;
    warn();
  }
  return true;
}

bool shareEnforce(Section &s, QKey k) {
  if (!s.value(k)) return true;
  long value = 0;
  if (!leadingNumber(s.value(k), &value) || value < 0) {
    keyMessage(s, "SHARE_ENFORCE value must be equal or greater than 0 for queue <%s>; ignoring",
               s.queue());
    warn();
    return true;
  }
  s.qp->share_enforce = int(value);
  return true;
}

bool jobSizes(Section &s, QKey k) {
  if (!s.value(k)) return true;
  std::string copy(s.value(k));
  std::vector<int> sizes;
  char *cursor = copy.data();
  bool bad = true; // no word at all is as bad as a word below 1
  while (const char *w = getNextWord_(&cursor)) {
    long value = 0;
    // "1 2 x 4" stops at x, which reads as 0. The warning is given, and the sizes 1 and 2 read
    // before it are still stored.
    bad = !leadingNumber(w, &value) || value < 1;
    if (bad) break;
    sizes.push_back(int(value));
  }
  if (bad) {
    keyMessage(s,
               "JOB_SIZE_LIST value must be space separated integers (>=1) for queue <%s>; "
               "ignoring",
               s.queue());
    warn();
  }
  if (sizes.empty()) return true;
  // The record needs memory from malloc that outlives the vector; the old array is freed once the
  // new one exists.
  auto *out = static_cast<int *>(malloc(sizes.size() * sizeof(int)));
  if (!out) {
    vnSysLog(LOG_ERR, MEM_FAIL, FN, "malloc", int(sizes.size() * sizeof(int)));
    vnserrno = VNSE_NO_MEM;
    return false;
  }
  memcpy(out, sizes.data(), sizes.size() * sizeof(int));
  free(s.qp->jsizes);
  s.qp->jsizes = out;
  s.qp->njsize = int(sizes.size());
  return true;
}

bool thresholds(Section &s) {
  const int n = s.info->numIndx;
  if (n == 0) return true;
  // One entry per load index, starting at zero. When either allocation fails, the other stays in
  // the record, which do_Queues then releases.
  s.qp->loadSched = static_cast<float *>(calloc(size_t(n), sizeof(float)));
  s.qp->loadStop = static_cast<float *>(calloc(size_t(n), sizeof(float)));
  if (!s.qp->loadSched || !s.qp->loadStop) {
    vnserrno = VNSE_NO_MEM;
    return false;
  }
  // The threshold reader takes a value only from a key whose column was found; in a
  // horizontal section every key with a value is present.
  for (int i = 0; i < n; i++)
    if (s.loads[i].val) s.loads[i].position = i;
  int line = s.line;
  getThresh(s.info, s.loads, s.qp->loadSched, s.qp->loadStop, s.file, &line,
            " in section Queue ending");
  // The length of both arrays, set once they are filled.
  s.qp->nIdx = n;
  return true;
}

// The keys after the name, in the order they are applied: later steps see what earlier
// ones stored (the default host spec before the limits, EXCLUSIVE before POLICIES,
// BACKFILL before SLOT_RESERVE).
struct Step {
  QKey key;
  bool (*apply)(Section &, QKey);
};

// The first step that returns false ends the walk: a queue refused for its USERS never has its
// HOSTS looked at, so their mistakes are not reported.
constexpr Step steps[] = {
    {K_PRIORITY, bounded},
    {K_NICE, niceValue},
    {K_UJOB_LIMIT, bounded},
    {K_PJOB_LIMIT, pjobLimit},
    {K_QJOB_LIMIT, bounded},
    {K_HJOB_LIMIT, bounded},
    {K_RUN_WINDOW, window},
    {K_DISPATCH_WINDOW, window},
    {K_DEFAULT_HOST_SPEC, defaultHostSpec},
    {K_CPULIMIT, cpuAndRunLimits},
    {K_FILELIMIT, bounded},
    {K_DATALIMIT, defAndMax},
    {K_STACKLIMIT, bounded},
    {K_CORELIMIT, bounded},
    {K_MEMLIMIT, defAndMax},
    {K_SWAPLIMIT, bounded},
    {K_PROCESSLIMIT, defAndMax},
    {K_PROCLIMIT, procLimit},
    {K_USERS, usersKey},
    {K_HOSTS, hostsKey},
    {K_CHKPNT, chkpnt},
    {K_RERUNNABLE, rerunnable},
    {K_EXCLUSIVE, yesNo},
    {K_BACKFILL, yesNo},
    {K_IGNORE_DEADLINE, yesNo},
    {K_ROUND_ROBIN_POLICY, yesNo},
    {K_INTERACTIVE, interactive},
    {K_JOB_ACCEPT_INTERVAL, bounded},
    {K_NEW_JOB_SCHED_DELAY, bounded},
    {K_POLICIES, policies},
    {K_DESCRIPTION, description},
    {K_MIG, bounded},
    {K_ADMINISTRATORS, plainText},
    {K_PRE_EXEC, command},
    {K_PRE_POST_EXEC_USER, command},
    {K_POST_EXEC, command},
    {K_REQUEUE_EXIT_VALUES, requeueValues},
    {K_RES_REQ, plainText},
    {K_SLOT_RESERVE, slotReserve},
    {K_RESUME_COND, plainText},
    {K_STOP_COND, plainText},
    {K_JOB_STARTER, plainText},
    {K_JOB_CONTROLS, actions},
    {K_TERMINATE_WHEN, actions},
    {K_FAIRSHARE, fairshare},
    {K_PREEMPTION, preemption},
    {K_OWNERSHIP, ownership},
    {K_SLOT_MEMORY_RESERVE, slotMemoryReserve},
    {K_HOSTS_SHARES, plainText},
    {K_SHARE_ENFORCE, shareEnforce},
    {K_JOB_SIZE_LIST, jobSizes},
    {K_USER_SHARES, ignored},
    {K_ENQUE_INTERACTIVE_AHEAD, ignored},
};
// Every key but the name and RUNLIMIT (applied with CPULIMIT) has its step.
static_assert(sizeof steps / sizeof steps[0] == NUM_QUEUE_KEYS - 2);

// ---- the section ------------------------------------------------------------------------------

// Builds the key table of one section: the load indices, then the queue keys; false when
// memory ran out.
bool buildKeyList(std::vector<keymap> &keylist, vnInfo *info) {
  // The extra entry stays blank and ends the list. With 11 load indices the table has 11 + 55 + 1
  // = 67 entries.
  const int n = info->numIndx + NUM_QUEUE_KEYS + 1;
  try {
    keylist.assign(size_t(n), keymap{nullptr, nullptr, -1});
  } catch (const std::bad_alloc &) {
    return false;
  }
  initkeylist(keylist.data(), info->numIndx, info->numIndx, info);
  // The queue keys start right behind the load indices, the same offset that do_Queues uses for
  // Section.keys.
  placeKeys_(keylist.data() + info->numIndx, queueKeys);
  return true;
}

// The name of the section; false when the section is dropped.
bool queueName(Section &s) {
  const char *name = s.value(K_QUEUE_NAME);
  const char *why = nullptr;
  if (!name || !*name)
    why = "%s: File %s in section Queue ending at line %d: Queue name is not given; ignoring "
          "section";
  else if (strcmp(name, "default") == 0)
    why = "%s: File %s in section Queue ending at line %d: Queue name <%s> is a reserved word; "
          "ignoring the queue section";
  else if (knownQueue(name))
    why = "%s: File %s in section Queue ending at line %d: Duplicate queue name <%s>; ignoring "
          "section";
  if (why) {
    // name may be null here, but then the chosen format has no place for it and printf ignores the
    // surplus argument.
    vnSysLog(LOG_ERR, why, FN, s.file, s.line, name);
    warn();
    return false;
  }
  return storeCopy(&s.qp->queue, name);
}

bool applyKeys(Section &s) {
  for (const Step &step : steps)
    if (!step.apply(s, step.key)) return false;
  // The load thresholds come last, after all the steps have accepted the section.
  return thresholds(s);
}

// ---- the whole read ----------------------------------------------------------------------------

queueConf *fail(const char *what) {
  // A null what means that the cause has been logged already.
  if (what) vnSysLog(LOG_ERR, "%s: %s is Null", "vnReadQueue", what);
  // Replaces any earlier code, VNSE_NO_MEM included, so callers see one value for every failed
  // read.
  vnserrno = VNSE_CONF_FATAL;
  return nullptr;
}

// Installs the default user and host configurations where none has been read.
bool defaultsInstalled(vnInfo *info) {
  static const char fn[] = "vnReadQueue";
  // A missing user or host configuration is logged but is not fatal by itself; the read fails if
  // the default cannot be set up.
  if (!uConf) {
    vnSysLog(LOG_ERR, "%s: %s is Null", fn, "uConf");
    if (setDefaultUser() < 0) {
      vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "setDefaultUser");
      return false;
    }
  }
  if (!hConf) {
    vnSysLog(LOG_ERR, "%s: %s is Null", fn, "hConf");
    if (setDefaultHost(info) < 0) {
      vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "setDefaultHost");
      return false;
    }
  }
  return true;
}

// Empties the result and the work table for a new read; false when memory ran out.
bool prepareResult() {
  if (qConf) {
    // The structure itself is allocated once and emptied for later reads. A result the caller
    // still holds from an earlier read changes with it.
    freeQConf(qConf, 1);
  } else if (!(qConf = static_cast<queueConf *>(calloc(1, sizeof(queueConf))))) {
    vnSysLog(LOG_ERR, MEM_FAIL, "vnReadQueue", "malloc", int(sizeof(queueConf)));
    return false;
  }
  freeWorkQueue(0);
  queuesize = 0;
  maxFactor = 0.0f;
  maxHName = nullptr;
  return true;
}

bool copyOutQueues() {
  // Without queues qConf stays as prepareResult left it, and this is not a failure.
  if (numofqueues <= 0) return true;
  const size_t size = size_t(numofqueues) * sizeof(queueInfoEnt);
  auto *out = static_cast<queueInfoEnt *>(malloc(size));
  if (!out) {
    vnSysLog(LOG_ERR, MEM_FAIL, "vnReadQueue", "malloc", int(size));
    return false;
  }
  // The structures are copied flat, so table and result point to the same texts, which must be
  // freed once. Hence the flags differ: prepareResult passes 1 to freeQConf and 0 to
  // freeWorkQueue, a broken read the reverse.
  for (int i = 0; i < numofqueues; i++) out[i] = *queues[i];
  qConf->queues = out;
  qConf->numQueues = numofqueues;
  return true;
}

} // namespace

int do_Queues(lsConf *conf, const char *fname, int *LineNum, vnInfo *info, int options) {
  // Made again for every section, on the room of the last.
  static std::vector<keymap> keylist;
  if (!conf || !info || !buildKeyList(keylist, info)) return 0;
  // Built outside the table, so a section that fails halfway leaves no trace there.
  queueInfoEnt queue;
  initQueueInfo(&queue);
  char *linep = horizontalFirstLine_conf(conf, FN, fname, LineNum, "queue", "Queue");
  if (!linep) return 0;
  keymap *keys = keylist.data();
  // The values go at the end of the section whatever the outcome.
  SectionValues_ values{keys};
  if (values.read(linep, conf, fname, LineNum, 0, "Queue") < 0) {
    if (vnserrno != VNSE_NO_MEM) {
      vnSysLog(LOG_ERR, "%s: File %s at line %d: Incorrect section; ignoring this Queue section",
               FN, fname, *LineNum);
      warn();
    }
    return 0;
  }
  // Made after the values are read, when *LineNum stands at the end of the section; that is the
  // line the messages call "ending at".
  Section s{{fname, *LineNum, keys + info->numIndx}, keys, &queue, info, options};
  if (!queueName(s) || !applyKeys(s)) {
    freeQueueInfo(&queue);
    return 0;
  }
  // Once added, the record's memory belongs to the work table, so it is freed here on failure
  // alone.
  if (!addQueue(&queue, fname, *LineNum)) {
    freeQueueInfo(&queue);
    return 0;
  }
  // Noted after the queue is in the table: a section dropped earlier leaves its name free for a
  // later one.
  queueAdded(queue.queue);
  return 1;
}

queueConf *vnReadQueue(lsConf *conf, vnInfo *info, int options, sharedConf *shared) {
  static const char fn[] = "vnReadQueue";
  vnserrno = VNSE_NO_ERROR;
  if (!info) return fail("vnInfo");
  // With options 0 the shared configuration may be missing, and the default users and hosts are
  // not installed either.
  if (options && !shared) return fail("sharedConf");
  if (options && !defaultsInstalled(info)) return fail(nullptr);
  LoadFirstInfo own;
  if (!own.make(info, fn)) return fail(nullptr);
  if (shared) {
    sharedCopy.vnInfo = shared->vnInfo;
    sharedCopy.clusterName = shared->clusterName;
    sharedCopy.servers = shared->servers;
    sConf = &sharedCopy;
  }
  if (!conf || !conf->confhandle) return fail(nullptr);
  if (!prepareResult()) return fail(nullptr);
  static SizedNameSet_::Room room;
  // Must come after prepareResult: the set starts empty and has to agree with an empty table. Its
  // destructor resets namesRead on every way out.
  NamesOfRead names{room};
  const char *fname = conf->confhandle->fname;
  int lineNum = 0;
  bool any = false;
  bool whole =
      walkSections_conf(conf, fn, &lineNum, SectionNames::Bracketed, [&](const char *name) {
        if (strcasecmp(name, "queue") != 0) return SectionRead::Unknown;
        // do_Queues returns 0 for any dropped section, so vnserrno decides: exhausted memory ends
        // the walk, anything else becomes a warning and the next section is read.
        if (do_Queues(conf, fname, &lineNum, &own.info, options))
          any = true;
        else if (vnserrno == VNSE_NO_MEM)
          return SectionRead::Fatal;
        else
          warn();
        return SectionRead::Done;
      });
  if (!whole) {
    // No result has been copied out yet, so the table still owns the queues and their contents go
    // with it.
    freeWorkQueue(1);
    freeQConf(qConf, 0);
    return fail(nullptr);
  }
  // A file without a usable queue still returns qConf, with a warning in vnserrno.
  if (!any) {
    vnSysLog(LOG_ERR, "%s: Queue section missing or invalid.", fn);
    warn();
  }
  if (!copyOutQueues()) {
    freeWorkQueue(1);
    qConf->numQueues = 0;
    return fail(nullptr);
  }
  // A result does not mean a clean read: vnserrno is VNSE_CONF_WARNING when something was refused
  // on the way, so callers should look at both.
  return qConf;
}
