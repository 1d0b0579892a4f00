// The submission option language: the words of a job command line (or of an option file
// or profile) applied to a submit record, the small value languages the options carry,
// and the usage texts of the commands that share the parser. Where the commands used to
// end the process (usage, version, a bad environment word) the parser returns -1 and
// leaves the status in optionExitStatus, so that a library call never exits.
#include "libs.subopt.h"
#include "lib.host.h"
#include "libs.confrec.h"
#include "libs.submit.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Shared state that a parse leaves for its caller. When -O names an option file, the parser only
// sets optionFlag to 1 and copies the name into optionFileName; it does not open the file itself.
// Nothing here clears these two again, so they keep their values across later calls of setOption_.
int optionFlag = 0;
char optionFileName[VN_OPTION_FILE_LEN] = "";
// Heap copy of the latest -a argument, owned by this variable. The next -a frees it and puts a new
// copy in its place, so a pointer kept from before that is dangling.
char *additionEsubInfo = nullptr;
// Tells a plain error from an end of the command. setOption_ puts it back to -1 on entry; -V
// leaves 0, while usage and a bad environment word leave 255. After a return of -1, a value of 0
// or more is the status to exit with.
int optionExitStatus = -1;

namespace {

// Longest accepted length, tested with >, so 4095 characters still pass; MAX_RESREQ works the same
// way. MAX_PROJECT and MAX_MAIL_USER are tested with >=, so the longest project name is 59
// characters and the longest mail destination 63.
constexpr size_t MAX_FILE_NAME = 4095;
constexpr size_t MAX_RESREQ = 5119;
constexpr size_t MAX_PROJECT = 60;
constexpr size_t MAX_MAIL_USER = 64;
constexpr size_t QPARAM_BUF = 4096;
// The value of my_atoi that processQparam takes to mean the word is not a usable number. It equals
// ALL_PROCS only by value; the two are never compared with each other.
constexpr int NOT_A_NUMBER = 0x7fffffff;
// Stands for "no upper count given" when parse_num_slots finds no comma, and is also what -nn
// stores in both processor counts as its reset mark.
constexpr int ALL_PROCS = 0x7fffffff;
constexpr int XF_STEP = 10;

// addProxy stores or merges exactly this text, and addResReq searches for the same text to decide
// whether a failed merge deserves the hint about -proxy. Change the spelling in this one place
// only.
constexpr const char *kProxy = "rusage[proxy=1]";
constexpr const char *kModifyDefault = "You cannot modify and set default at the same time";
constexpr const char *kModifyDefaultLimit = "You cannot modify and set default at the same  time";

// Where the messages of one parse go: the caller's buffer when it gave one, else stderr.
struct Sink {
  // May be null, or point to a null pointer; both send the text to stderr. A buffer given here
  // must hold at least VN_SUBOPT_MSG_LEN bytes, because that is the size every write to it
  // assumes.
  char **errMsg;

  // Formats first into a local buffer, so an overlong message is cut instead of overrunning. A
  // newline is added only on stderr and only if the text lacks one, which is why some messages may
  // end in \n and others not. With always set, the caller's buffer is ignored.
  void vput(bool always, const char *fmt, va_list ap) const {
    char text[VN_SUBOPT_MSG_LEN];
    vsnprintf(text, sizeof text, fmt, ap);
    if (!always && errMsg && *errMsg) {
      snprintf(*errMsg, VN_SUBOPT_MSG_LEN, "%s", text);
      return;
    }
    size_t len = strlen(text);
    fprintf(stderr, "%s%s", text, len && text[len - 1] == '\n' ? "" : "\n");
  }
  // Returns -1 so that a check can report and leave in one statement, as in return out.fail(...).
  // The format attribute counts the hidden this argument as 1, so the format string is argument 2.
  [[gnu::format(printf, 2, 3)]] int fail(const char *fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    vput(false, fmt, ap);
    va_end(ap);
    return -1;
  }
  // Like fail, but writes to stderr even when the caller supplied a buffer. The resource
  // requirement messages use it, so after such a failure the caller's buffer is left as it was.
  [[gnu::format(printf, 2, 3)]] int failStderr(const char *fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    vput(true, fmt, ap);
    va_end(ap);
    return -1;
  }
};

// Replaces a record's text with a copy of value: 0, or -1 with vnserrno when memory is short.
int setText(char *&field, const char *value) {
  // The copy is made before the old text is freed, so value may point into field itself, and a
  // failed allocation leaves the record as it was. A null value is stored as an empty string. The
  // field must be null or heap memory, since it is passed to free.
  char *copy = strdup(value ? value : "");
  if (!copy) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  free(field);
  field = copy;
  return 0;
}

char *cleaned(char *s) {
  return s ? strReplaceReturn(s) : s;
}

bool hasBit(int word, int bit) {
  return (word & bit) != 0;
}

// ---- environment selection --------------------------------------------------------

void addEnvValue(const std::string &name, const std::string &value) {
  // Keeps one entry per name: a later value for the same name overwrites the earlier one in place,
  // so for A=1,A=2 the list holds only A with 2.
  for (auto &[n, v] : subAddEnv_())
    if (n == name) {
      v = value;
      return;
    }
  subAddEnv_().emplace_back(name, value);
}

// Adds a name once and ignores repeats. The name may also be the word all, which processEnv adds
// for "none".
void addRmEnv(const std::string &name) {
  for (const auto &n : subRmEnv_())
    if (n == name) return;
  subRmEnv_().push_back(name);
}

// ---- checkpoint -------------------------------------------------------------------

int parseChkpnt(submit *req, char *arg, const Sink &out) {
  // Reads "dir [period] [method=name]", the words after the directory in either order. For "/ckpt
  // 30 method=foo" the directory becomes /ckpt, the period 30 * 60 = 1800 seconds, and foo goes
  // into VN_ECHKPNT_METHOD. A second period or a second method is refused.
  char *dir = arg;
  while (*dir == ' ' || *dir == '\t') dir++;
  char *end = dir;
  while (*end && *end != ' ' && *end != '\t') end++;
  // The remainder is copied before the terminator is written at end; done the other way round, the
  // copy would be empty and the period and method would be lost. The cut is made in the caller's
  // argument text.
  std::string rest = end;
  *end = '\0';
  bool havePeriod = false;
  std::string method;
  bool haveMethod = false;
  char *p = rest.data();
  while (char *word = getNextWord_(&p)) {
    if (isdigit(static_cast<unsigned char>(word[0]))) {
      if (havePeriod || !isint_(word) || atoi(word) < 1)
        return out.fail("%s: Invalid checkpoint period value", word);
      havePeriod = true;
      // The option counts minutes and the record holds seconds. The product is computed as time_t,
      // so a large minute count is not multiplied as a plain int.
      req->chkpntPeriod = time_t(atoi(word)) * 60;
      req->options |= SUB_CHKPNT_PERIOD;
      continue;
    }
    if (strncmp(word, "method=", 7) != 0)
      return out.fail("%s: Syntax error. Correct syntax is vsub -k \"chkpnt_dir [period] "
                      "[method=checkpoint method]\"",
                      word);
    if (haveMethod || !word[7])
      return out.fail("%s: Syntax error. Correct syntax is method=name of your checkpoint method",
                      word);
    haveMethod = true;
    method = word + 7;
  }
  // Exported only after all words have been accepted, so a syntax error further along does not
  // leave a new method in the environment.
  if (haveMethod) putVNEnv("VN_ECHKPNT_METHOD", method.c_str());
  if (setText(req->chkpntDir, cleaned(dir)) < 0) return -1;
  req->options |= SUB_CHKPNT_DIR;
  return 0;
}

// ---- resource requirement ---------------------------------------------------------

int addResReq(submit *req, const char *arg, const Sink &out) {
  while (*arg == ' ') arg++;
  // The first requirement is stored as it stands, and each later -R or -proxy is merged into it.
  // The length test covers only this first text; for the later ones the result of mergeResreq
  // decides.
  if (!req->resReq || !req->resReq[0]) {
    if (strlen(arg) > MAX_RESREQ) return out.failStderr("Resource requirements too long");
    if (setText(req->resReq, arg) < 0) return out.failStderr("Resource requirements too long");
  } else {
    // Looked up before the merge, because mergeResreq is handed the address of the text and may
    // change it. The answer only chooses the wording of the error.
    bool proxy = strstr(req->resReq, kProxy) != nullptr;
    if (mergeResreq(&req->resReq, arg) != 0)
      return out.failStderr("Resource requirements too long or invalid.%s",
                            proxy ? " If using -R '{}{}', please specify -R "
                                    "'{rusage[proxy=1]} {}'"
                                  : "");
  }
  // Runs on the combined text, not just on the new part, since two requirements that are valid
  // alone may not be valid together. SUB_RES_REQ is set only once this has passed.
  if (checkInvalidResreqMulti(req->resReq)) return out.failStderr("Invalid resource requirements");
  req->options |= SUB_RES_REQ;
  strip_invalidspan(req->resReq);
  return 0;
}

// Does for -proxy what addResReq does for -R: the fixed text becomes the whole requirement if
// there is none yet, and is merged otherwise. This lets -proxy stand before or after -R on the
// command line.
int addProxy(submit *req, const Sink &out) {
  int rc = (!req->resReq || !req->resReq[0]) ? setText(req->resReq, kProxy)
                                             : mergeResreq(&req->resReq, kProxy);
  if (rc != 0)
    return out.failStderr("Resource requirements invalid. If using -R '{}{}', please specify -R "
                          "'{rusage[proxy=1]} {}'.");
  req->options |= SUB_RES_REQ;
  return 0;
}

// ---- hosts ------------------------------------------------------------------------

int setHosts(submit *req, const char *arg, const Sink &out) {
  req->options |= SUB_HOST;
  char *copy = strdup(arg);
  if (!copy) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  char *expanded = expandCompactHostStr(copy);
  char **list = nullptr;
  int count = 0, badIdx = 0;
  int rc = expanded ? getAskedHosts_(expanded, &list, &count, &badIdx, 0) : -1;
  // The expanded text is the library's buffer.
  if (rc < 0) {
    if (vnerrno == VNE_BAD_HOST) return -1;
    vnserrno = VNSE_LIB_CALL;
    return out.fail("%s", vnSysMsg());
  }
  if (count <= 0) return -1;
  // The record gets its own array and its own copy of each name, because list came from the
  // library call. The new array is complete before the old one is released below, so running out
  // of memory here keeps the previous hosts.
  auto **hosts = static_cast<char **>(calloc(size_t(count), sizeof(char *)));
  if (!hosts) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  for (int i = 0; i < count; i++)
    if (!(hosts[i] = strdup(list[i]))) {
      // Only the names copied so far, 0 to i - 1, exist at this point; they are released together
      // with the array before giving up.
      for (int j = 0; j < i; j++) free(hosts[j]);
      free(hosts);
      vnserrno = VNSE_NO_MEM;
      return -1;
    }
  // Releases an earlier host list, so a repeated -m replaces the hosts and does not add to them.
  // The test on askedHosts covers a record that has a count but no array.
  for (int i = 0; req->askedHosts && i < req->numAskedHosts; i++) free(req->askedHosts[i]);
  free(req->askedHosts);
  req->askedHosts = hosts;
  req->numAskedHosts = count;
  return 0;
}

// ---- limits -----------------------------------------------------------------------

// memLimitConvert on a copy, with numbers too large for any result refused before its
// scaling could overflow.
int sizeValue(const char *arg) {
  std::string copy = arg;
  // Must come before the last character is examined, since back() on an empty string is undefined.
  // The -1 is below the least value each caller accepts, so an empty argument ends as an error
  // message.
  if (copy.empty()) return -1;
  const bool unit = !isdigit(static_cast<unsigned char>(copy.back()));
  const std::string number = unit ? copy.substr(0, copy.size() - 1) : copy;
  errno = 0;
  const long long n = strtoll(number.c_str(), nullptr, 10);
  // With a trailing unit character a larger number may still scale down to fit, so the bound is
  // 1024 times wider than for a bare number. This step only screens the magnitude: text without
  // digits reads as 0 here and passes on, leaving the syntax to memLimitConvert.
  const long long bound = unit ? VN_INT_MAX * 1024 : VN_INT_MAX;
  if (errno == ERANGE || n > bound || n < -bound) return -1;
  return memLimitConvert(copy.data());
}

// A size limit into its entry, once; below `least` the named message.
int sizeLimit(submit *req, int index, const char *arg, int least, const char *what,
              const Sink &out) {
  // An entry of -1 means not set yet. Any other value stays, and the new argument is skipped
  // without being checked, so the first source to set a limit wins: with -M 100 -M 200 the limit
  // comes from 100. The -2 of a reset also counts as set.
  if (req->rLimits[index] != -1) return 0;
  int value = sizeValue(arg);
  if (value < least)
    return out.fail(index == 8 ? "%s: %s value should be a positive integer\n"
                               : "%s: %s value should be a positive integer",
                    arg, what);
  req->rLimits[index] = value;
  return 0;
}

// -c and -W: [hours:]minutes[/host_spec] into seconds, once.
int timeLimit(submit *req, int index, const char *arg, const char *what, bool runLimit,
              const Sink &out) {
  // As in sizeLimit, the first value given wins and a later one is accepted without being looked
  // at.
  if (req->rLimits[index] != -1) return 0;
  if (strlen(arg) > MAX_FILE_NAME) return out.fail("%s: Invalid %s specification", arg, what);
  std::string copy = arg;
  if (size_t slash = copy.find('/'); slash != std::string::npos) {
    std::string spec = copy.substr(slash + 1);
    // Both options share one hostSpec, so they must agree: -c 10/hostA with -W 20/hostB is
    // refused. For -W a slash with nothing after it still stores an empty specification, while for
    // -c it is ignored.
    if (runLimit || !spec.empty()) {
      if (req->hostSpec && strcmp(req->hostSpec, spec.c_str()) != 0)
        return out.fail("More than one host_spec is specified: <%s> and <%s>", req->hostSpec,
                        spec.c_str());
      if (setText(req->hostSpec, spec.c_str()) < 0) return -1;
      req->options |= SUB_HOST_SPEC;
    }
    copy.resize(slash);
  }
  std::string hours, minutes = copy;
  if (size_t colon = copy.find(':'); colon != std::string::npos) {
    hours = copy.substr(0, colon);
    minutes = copy.substr(colon + 1);
  }
  // The colon is looked for again so that text with a colon but nothing before it still has its
  // hours part tested, instead of passing as plain minutes.
  if ((!hours.empty() || copy.find(':') != std::string::npos) &&
      (!isint_(hours.c_str()) || atoi(hours.c_str()) < 0))
    return out.fail("%s: Invalid %s specification", arg, what);
  if (!isint_(minutes.c_str()) || atoi(minutes.c_str()) < 0)
    return out.fail("%s: Invalid %s specification", arg, what);
  // Worked in 64 bits, in minutes. For 2:30 this is 2 * 60 + 30 = 150, stored below as 150 * 60 =
  // 9000 seconds. The range is tested before the narrowing to int, and checkLimit makes sure that
  // the final multiplication by 60 fits.
  long long total = (hours.empty() ? 0LL : atoll(hours.c_str()) * 60) + atoll(minutes.c_str());
  if (total < 0) return out.fail("%s: %s value should be a positive integer", arg, what);
  if (total > VN_INT_MAX || !checkLimit(int(total), 60))
    return out.fail("%s: %s value is too big", minutes.c_str(), what);
  req->rLimits[index] = int(total * 60);
  return 0;
}

// ---- times and counts -------------------------------------------------------------

int setTime(time_t &field, char *arg, const Sink &out) {
  // 0 means no time given yet. A time already present is kept and the new text is not parsed, so
  // an earlier -b or -t takes precedence over a later one.
  if (field != 0) return 0;
  time_t t = 0;
  if (gettimefor(arg, &t) < 0) {
    vnserrno = VNSE_BAD_TIME;
    if (out.errMsg && *out.errMsg)
      snprintf(*out.errMsg, VN_SUBOPT_MSG_LEN, "%s:%s", arg, vnSSysMsg());
    else
      sub_perror(arg);
    return -1;
  }
  field = t;
  return 0;
}

// The two messages of -n go to stderr and, when the caller gave a buffer, into it too.
int slotsFail(const Sink &out, const char *text) {
  fprintf(stderr, "%s\n", text);
  if (out.errMsg && *out.errMsg) snprintf(*out.errMsg, VN_SUBOPT_MSG_LEN, "%s", text);
  return -1;
}

int setSlots(submit *req, const char *arg, const Sink &out) {
  // A count of 0 means not given; otherwise the earlier -n stands. Examples: "4" gives 4 for both
  // counts, "4,8" gives 4 and 8, "4," fails because the empty second part reads as 0, and "8,4"
  // fails the order test at the end.
  if (req->numProcessors != 0) return 0;
  int x = 0, y = 0;
  parse_num_slots(arg, &x, &y);
  if (x < 1 || y < 1) return slotsFail(out, "The number of processors must be a positive integer");
  req->numProcessors = req->maxNumProcessors = x;
  if (y != ALL_PROCS) {
    req->maxNumProcessors = y;
    if (x == ALL_PROCS) req->numProcessors = 1;
  }
  if (req->maxNumProcessors < req->numProcessors)
    return slotsFail(out, "Invalid argument for option -n");
  return 0;
}

// ---- reset forms of a modification ------------------------------------------------

int resetBit(submit *req, int bit, bool second) {
  // Asking for a new value and for the default in one modification is a contradiction, so a reset
  // is refused once the set bit is there. The reset itself is recorded in the matching del word;
  // the stored text is not touched.
  if (hasBit(second ? req->options2 : req->options, bit)) {
    fprintf(stderr, "%s\n", kModifyDefault);
    return -1;
  }
  (second ? req->delOptions2 : req->delOptions) |= bit;
  return 0;
}

int resetLimit(submit *req, int index) {
  // -2 is the mark for "back to the default", distinct from the -1 of an untouched entry.
  // Repeating a reset is harmless, but a real value already in the entry is a conflict.
  if (req->rLimits[index] != -1 && req->rLimits[index] != -2) {
    fprintf(stderr, "%s\n", kModifyDefaultLimit);
    return -1;
  }
  req->rLimits[index] = -2;
  return 0;
}

int resetTime(time_t &field, const Sink &out) {
  // Uses the same marks as resetTime's limit counterpart, except that the untouched value of a
  // time is 0: a second reset passes and a real time is refused.
  if (field != 0 && field != -2) return out.fail("%s", kModifyDefault);
  field = -2;
  return 0;
}

struct ResetRow {
  const char *name;
  int bit;        // 0: not a bit
  bool second;    // the bit is of options2
  int limit;      // rLimits index or -1
  int runPending; // SUB2_RUNNING_PARAM, SUB2_PENDING_PARAM or 0
};

// Marks added to options2 beside an option's own bit. Short names keep the table below readable.
constexpr int RUN = SUB2_RUNNING_PARAM;
constexpr int PEND = SUB2_PENDING_PARAM;

// Each row is either a bit or a limit: limit rows carry bit 0 and an rLimits index, bit rows carry
// limit -1. The index must be the one the setting option fills in Parse::one, for example 4 for -C
// and Cn, or 9 for -W and Wn, or the reset would hit another limit.
constexpr ResetRow kResets[] = {
    {"Bn", SUB_NOTIFY_BEGIN, false, -1, PEND},
    {"Cn", 0, false, 4, PEND},
    {"cn", 0, false, 0, RUN},
    {"Dn", 0, false, 2, PEND},
    {"En", SUB_PRE_EXEC, false, -1, PEND},
    {"Epn", SUB_POST_EXEC, false, -1, PEND},
    {"en", SUB_ERR_FILE, false, -1, RUN},
    {"Fn", 0, false, 1, PEND},
    {"fn", SUB_OTHER_FILES, false, -1, PEND},
    {"Gn", SUB_USER_GROUP, false, -1, 0},
    {"Hn", SUB2_HOLD, true, -1, 0},
    {"in", SUB_IN_FILE, false, -1, PEND},
    {"isn", SUB2_IN_FILE_SPOOL, true, -1, PEND},
    {"Jn", SUB_JOB_NAME, false, -1, RUN},
    {"Jdn", SUB2_JOB_DESC, true, -1, RUN},
    {"Ln", SUB_LOGIN_SHELL, false, -1, PEND},
    {"Mn", 0, false, 5, RUN},
    {"mn", SUB_HOST, false, -1, PEND},
    {"Nn", SUB_NOTIFY_END, false, -1, PEND},
    {"on", SUB_OUT_FILE, false, -1, RUN},
    {"Pn", SUB_PROJECT_NAME, false, -1, PEND},
    {"pn", 0, false, 10, 0},
    {"ptln", 0, false, 7, PEND},
    {"Qn", SUB2_RERUNEXIT, true, -1, RUN},
    {"qn", SUB_QUEUE, false, -1, PEND},
    {"Rn", SUB_RES_REQ, false, -1, 0},
    {"rn", SUB_RERUNNABLE, false, -1, RUN},
    {"rncn", SUB2_EL_NOTIFY_CMD, true, -1, RUN},
    {"Sn", 0, false, 3, PEND},
    {"sn", SUB_WINDOW_SIG, false, -1, PEND},
    {"spn", SUB2_JOB_PRIORITY, true, -1, PEND},
    {"un", SUB_MAIL_USER, false, -1, PEND},
    {"vn", 0, false, 8, 0},
    {"Wn", 0, false, 9, RUN},
    {"wn", SUB_DEPEND_COND, false, -1, PEND},
    {"xn", SUB_EXCLUSIVE, false, -1, PEND},
    {"Zsn", SUB2_JOB_CMD_SPOOL, true, -1, 0},
};

// -bn, -tn, -nn and -kn reset more than one bit or a non-bit field.
int applyReset(submit *req, std::string_view name, const Sink &out, bool &handled) {
  // Set to false again only when no name matches. Parse::one asks isResetName first, so it does
  // not look at this result.
  handled = true;
  if (name == "bn") {
    req->options2 |= PEND;
    return resetTime(req->beginTime, out);
  }
  if (name == "tn") {
    req->options2 |= PEND;
    return resetTime(req->termTime, out);
  }
  if (name == "nn") {
    req->options2 |= RUN;
    if (req->numProcessors != 0) return out.fail("%s", kModifyDefault);
    // Both counts get the reset mark. The test above refuses this once a count is present, since
    // the mark would overwrite it.
    req->numProcessors = req->maxNumProcessors = ALL_PROCS;
    return 0;
  }
  if (name == "kn") {
    req->options2 |= PEND;
    if (hasBit(req->options, SUB_CHKPNT_DIR)) {
      fprintf(stderr, "%s\n", kModifyDefault);
      return -1;
    }
    // One -k can set both the directory and the period, so its reset withdraws both.
    req->delOptions |= SUB_CHKPNT_DIR | SUB_CHKPNT_PERIOD;
    return 0;
  }
  for (const ResetRow &row : kResets) {
    if (name != row.name) continue;
    req->options2 |= row.runPending;
    // -i and -is store into the same inFile, so setting or resetting one excludes the other. The
    // test on second is needed because bits of options and options2 are separate numberings, and
    // equal values there do not mean the same option.
    if (row.bit == SUB_IN_FILE && !row.second &&
        (hasBit(req->options2, SUB2_IN_FILE_SPOOL) || hasBit(req->delOptions2, SUB2_IN_FILE_SPOOL)))
      return out.fail("%s options are exclusive", "isn|is|in|i");
    if (row.bit == SUB2_IN_FILE_SPOOL && row.second &&
        (hasBit(req->options, SUB_IN_FILE) || hasBit(req->delOptions, SUB_IN_FILE)))
      return out.fail("%s options are exclusive", "isn|is|in|i");
    if (row.bit == SUB2_JOB_CMD_SPOOL && row.second && hasBit(req->options2, SUB2_MODIFY_CMD))
      return out.fail("%s options are exclusive", "Zsn|Zs|Z");
    // Reached by the first matching row only. A limit index of 0 is valid (it is the one of cn),
    // hence the test for >= 0 and not for non-zero.
    return row.limit >= 0 ? resetLimit(req, row.limit) : resetBit(req, row.bit, row.second);
  }
  handled = false;
  return 0;
}

// Has to recognise the same names as applyReset: the four handled by hand there and the rows of
// kResets. A name added to only one of them would be treated as an ordinary option or not be
// applied at all.
bool isResetName(std::string_view name) {
  if (name == "bn" || name == "tn" || name == "nn" || name == "kn") return true;
  for (const ResetRow &row : kResets)
    if (name == row.name) return true;
  return false;
}

// ---- file transfers ---------------------------------------------------------------

void trimInPlace(std::string &s) {
  // Text consisting only of blanks becomes empty, which parseXF relies on to detect a missing file
  // name.
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) {
    s.clear();
    return;
  }
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  s = s.substr(b, e - b + 1);
}

// ---- the suffix forms -------------------------------------------------------------

// Option forms spelled as a one-letter option and a suffix, and whether the value is the
// word after them.
struct SuffixForm {
  const char *form;
  bool takesValue;
};
constexpr SuffixForm kSuffixForms[] = {
    {"app", true}, {"ENV", true}, {"env", true}, {"cwd", true},   {"cwdc", true}, {"di", true},
    {"do", true},  {"dl", false}, {"Si", true},  {"So", true},    {"Sb", true},   {"Lp", false},
    {"eo", true},  {"oo", true},  {"XF", false}, {"proxy", false}};

const SuffixForm *suffixForm(std::string_view form) {
  for (const SuffixForm &f : kSuffixForms)
    if (form == f.form) return &f;
  return nullptr;
}

// The state of one call of the parser.
struct Parse {
  int argc;
  char **argv;
  const char *tmpl;
  submit *req;
  int mask, mask2;
  Sink out;
  bool modify;
  // Start out false for each call of setOption_. iGiven and kGiven make a second -I or -K, or one
  // of each, end in the usage text; outSet and errSet say that this very call stored a file name.
  bool iGiven = false, kGiven = false, outSet = false, errSet = false;

  // Prints the text for the command the record belongs to and keeps its status of 255, then
  // returns -1 so that the parse stops without exiting the process.
  int usage() {
    optionExitStatus = bsub_usage(req->options);
    return -1;
  }
  // A clear bit in the mask makes the option a successful no-op: its argument is consumed but the
  // record stays unchanged. A caller can thereby protect fields already filled from a stronger
  // source. Options that do not ask the mask, such as the limits and times, instead keep the first
  // value given.
  bool masked(int bit) const { return hasBit(mask, bit); }
  bool masked2(int bit) const { return hasBit(mask2, bit); }

  int one(std::string_view name, char *arg);
  int fileOption(char *&field, int bit, char *arg, int bit2, bool isOut);
};

// Shared by -o, -oo, -e and -eo. bit2 is the overwrite bit of the doubled forms, or 0. Noting
// which file was set lets setOption_ compare the two names once the loop is done, whatever order
// they came in.
int Parse::fileOption(char *&field, int bit, char *arg, int bit2, bool isOut) {
  if (!masked(bit)) return 0;
  req->options2 |= RUN;
  cleaned(arg);
  if (strlen(arg) > MAX_FILE_NAME) return out.fail("%s: File name too long", arg);
  if (setText(field, arg) < 0) return -1;
  req->options |= bit;
  req->options2 |= bit2;
  (isOut ? outSet : errSet) = true;
  return 0;
}

// Applies one option to the record. It returns 0 when the option was applied or deliberately
// skipped, and -1 to stop the parse. Within a letter, the longer forms are tested first and what
// remains is the one-letter option.
int Parse::one(std::string_view name, char *arg) {
  // A one-letter option whose argument completes one of the suffix forms: the real value
  // is the next word.
  std::string form(name);
  char *value = arg;
  if (name.size() == 1 && arg) {
    // A template that knows only the letter a delivers "-app web" as option a with argument "pp".
    // Joined, they give app, so the real value is the next word, web. Advancing optind takes that
    // word away from my_getopt, which would otherwise meet it as the next word itself.
    std::string joined = form + arg;
    if (const SuffixForm *f = suffixForm(joined)) {
      form = joined;
      value = nullptr;
      if (f->takesValue) {
        if (optind >= argc || !argv[optind])
          return out.fail("%s: option requires an argument -- %s\n", argv[0] ? argv[0] : "",
                          form.c_str());
        value = argv[optind++];
      }
    }
  }
  if (isResetName(form)) {
    // Outside a modification there is nothing to reset, so words such as -qn are accepted and have
    // no effect.
    if (!modify) return 0;
    bool handled = false;
    return applyReset(req, form, out, handled);
  }
  // From here on a missing argument only comes from a template that lists an argument
  // option without one; treat it as an empty text.
  static char empty[] = "";
  // The four forms excluded here never read value. All other branches may then pass value to
  // string functions without a null test.
  if (!value && !(form == "dl" || form == "Lp" || form == "XF" || form == "proxy")) value = empty;

  switch (form[0]) {
  case 'a':
    if (form == "app") {
      if (setText(req->app, cleaned(value)) < 0) return -1;
      req->options2 |= SUB2_APP;
      if (setappOptions(req, tmpl, mask, mask2, out.errMsg) != 0) {
        // A status already set means that usage, version or a bad environment word has decided how
        // the command ends, so no message about the application name is added.
        if (optionExitStatus >= 0) return -1;
        return out.fail("%s: Invalid application name", req->app);
      }
      return 0;
    }
    {
      char *copy = strdup(cleaned(value));
      if (!copy) {
        vnserrno = VNSE_NO_MEM;
        return -1;
      }
      free(additionEsubInfo);
      additionEsubInfo = copy;
    }
    return 0;
  case 'A':
    if (setText(req->app, cleaned(value)) < 0) return -1;
    req->options2 |= SUB2_APP;
    return 0;
  case 'B':
    req->options |= SUB_NOTIFY_BEGIN;
    req->options2 |= PEND;
    return 0;
  case 'b':
    req->options2 |= PEND;
    return setTime(req->beginTime, value, out);
  case 'C':
    req->options2 |= PEND;
    if (req->rLimits[4] != -1) return 0;
    {
      int v = sizeValue(value);
      // Zero is allowed here, unlike the limits that go through sizeLimit with a least value of 1.
      if (v < 0) return out.fail("%s: CORELIMIT value should be a positive integer", value);
      req->rLimits[4] = v;
    }
    return 0;
  case 'c':
    if (form == "cwd" || form == "cwdc") {
      if (setText(req->cwd, cleaned(value)) < 0) return -1;
      req->options2 |= SUB2_CWD | (form == "cwdc" ? SUB2_CWDC : 0);
      return 0;
    }
    req->options2 |= RUN;
    return timeLimit(req, 0, value, "CPULIMIT", false, out);
  case 'D':
    req->options2 |= PEND;
    return sizeLimit(req, 2, value, 1, "DATALIMIT", out);
  case 'd':
    if (form == "di") {
      // Docker and Apptainer images exclude each other; whichever option comes first stays and the
      // second is refused. The -Si branch holds the opposite test. The image name itself travels
      // in the process environment, and the record only gets the bit.
      if (hasBit(req->options2, SUB2_SINGULARITY))
        return out.fail("The option -d%s cannot be used while Apptainer job is enabled", "i");
      setenv("VN_DOCKER_IMAGE", value, 1);
      req->options2 |= SUB2_DOCKER;
      return 0;
    }
    if (form == "do") {
      setenv("VN_DOCKER_OPTIONS", value, 1);
      return 0;
    }
    if (form == "dl") {
      req->options2 |= SUB2_REGISTRY_LOGIN;
      return 0;
    }
    return out.fail("The option -d%s is invalid", name.size() > 1 ? form.c_str() + 1 : value);
  case 'E':
    if (form == "ENV") {
      if (processEnv(value, &req->options2) < 0) {
        // Ends the command with status 255; processEnv has already written its message to stderr.
        optionExitStatus = 255;
        return -1;
      }
      return 0;
    }
    if (form == "Ep") {
      if (!masked(SUB_POST_EXEC)) return 0;
      req->options2 |= PEND;
      if (setText(req->postExecCmd, value) < 0) return -1;
      req->options |= SUB_POST_EXEC;
      return 0;
    }
    if (!masked(SUB_PRE_EXEC)) return 0;
    req->options2 |= PEND;
    if (setText(req->preExecCmd, value) < 0) return -1;
    req->options |= SUB_PRE_EXEC;
    return 0;
  case 'e':
    if (form == "env") {
      if (processEnv(value, &req->options2) < 0) {
        optionExitStatus = 255;
        return -1;
      }
      return 0;
    }
    return fileOption(req->errFile, SUB_ERR_FILE, value, form == "eo" ? SUB2_ERR_OVERWRITE : 0,
                      false);
  case 'F':
    req->options2 |= PEND;
    return sizeLimit(req, 1, value, 1, "FILELIMIT", out);
  case 'f':
    // On a restart record, -f means force and takes no file specification. Otherwise each -f
    // appends one transfer to the list, so the option can be repeated.
    if (hasBit(req->options, SUB_RESTART)) {
      req->options |= SUB_RESTART_FORCE;
      return 0;
    }
    if (!masked(SUB_OTHER_FILES)) return 0;
    req->options2 |= PEND;
    if (parseXF(req, value, out.errMsg) < 0) return -1;
    req->options |= SUB_OTHER_FILES;
    return 0;
  case 'G':
    if (!masked(SUB_USER_GROUP)) return 0;
    if (setText(req->userGroup, cleaned(value)) < 0) return -1;
    req->options |= SUB_USER_GROUP;
    return 0;
  case 'g':
    if (setText(req->job_group, cleaned(value)) < 0) return -1;
    req->options2 |= SUB2_JOB_GROUP;
    return 0;
  case 'H':
    req->options2 |= SUB2_HOLD;
    return 0;
  case 'h':
    return usage();
  case 'I':
    if (iGiven || kGiven) return usage();
    iGiven = true;
    req->options |= SUB_INTERACTIVE;
    if (form == "Ip") req->options |= SUB_PTY;
    if (form == "Is") req->options |= SUB_PTY | SUB_PTY_SHELL;
    return 0;
  case 'i':
    if (form == "is") {
      if (!masked2(SUB2_IN_FILE_SPOOL)) return 0;
      req->options2 |= PEND;
      cleaned(value);
      if (strlen(value) > MAX_FILE_NAME) return out.fail("%s: File name too long", value);
      // Checks both the set and the reset bits of -i, since the name would go into the same inFile
      // and the record could not tell which option it came from.
      if (hasBit(req->options, SUB_IN_FILE) || hasBit(req->delOptions, SUB_IN_FILE))
        return out.fail("%s options are exclusive", "isn|is|in|i");
      if (setText(req->inFile, value) < 0) return -1;
      req->options2 |= SUB2_IN_FILE_SPOOL;
      return 0;
    }
    if (!masked(SUB_IN_FILE)) return 0;
    req->options2 |= PEND;
    cleaned(value);
    if (strlen(value) > MAX_FILE_NAME) return out.fail("%s: File name too long", value);
    if (hasBit(req->options2, SUB2_IN_FILE_SPOOL) || hasBit(req->delOptions2, SUB2_IN_FILE_SPOOL))
      return out.fail("%s options are exclusive", "isn|is|in|i");
    if (setText(req->inFile, value) < 0) return -1;
    req->options |= SUB_IN_FILE;
    return 0;
  case 'J':
    if (form == "Jd") {
      if (!masked2(SUB2_JOB_DESC)) return 0;
      req->options2 |= RUN;
      if (setText(req->job_description, cleaned(value)) < 0) return -1;
      req->options2 |= SUB2_JOB_DESC;
      return 0;
    }
    if (!masked(SUB_JOB_NAME)) return 0;
    req->options2 |= RUN;
    if (setText(req->jobName, cleaned(value)) < 0) return -1;
    req->options |= SUB_JOB_NAME;
    return 0;
  case 'K':
    if (iGiven || kGiven) return usage();
    kGiven = true;
    req->options2 |= SUB2_BLOCK;
    return 0;
  case 'k':
    if (!masked(SUB_CHKPNT_DIR)) return 0;
    req->options2 |= PEND;
    return parseChkpnt(req, value, out);
  case 'L':
    if (form == "Lp") {
      req->options2 |= SUB2_PORT_RANGE;
      return 0;
    }
    if (!masked(SUB_LOGIN_SHELL)) return 0;
    req->options2 |= PEND;
    if (setText(req->loginShell, cleaned(value)) < 0) return -1;
    req->options |= SUB_LOGIN_SHELL;
    return 0;
  case 'M':
    req->options2 |= RUN;
    return sizeLimit(req, 5, value, 1, "MEMLIMT", out);
  case 'm':
    if (!masked(SUB_HOST)) return 0;
    req->options2 |= PEND;
    return setHosts(req, value, out);
  case 'N':
    req->options |= SUB_NOTIFY_END;
    req->options2 |= PEND;
    return 0;
  case 'n':
    req->options2 |= RUN;
    return setSlots(req, value, out);
  case 'O':
    // With no bit set yet, -O names an option file for the caller to read. A modification record
    // already carries SUB_MODIFY, so there -O always takes the other branch and sets
    // SUB_MODIFY_ONCE.
    if (req->options == 0) {
      cleaned(value);
      if (strlen(value) >= sizeof optionFileName) return out.fail("%s: File name too long", value);
      optionFlag = 1;
      snprintf(optionFileName, sizeof optionFileName, "%s", value);
    } else {
      req->options |= SUB_MODIFY_ONCE;
    }
    return 0;
  case 'o':
    return fileOption(req->outFile, SUB_OUT_FILE, value, form == "oo" ? SUB2_OUT_OVERWRITE : 0,
                      true);
  case 'P':
    if (!masked(SUB_PROJECT_NAME)) return 0;
    req->options2 |= PEND;
    cleaned(value);
    if (strlen(value) >= MAX_PROJECT) return out.fail("%s:  project name too long", value);
    if (setText(req->projectName, value) < 0) return -1;
    req->options |= SUB_PROJECT_NAME;
    return 0;
  case 'p':
    if (form == "proxy") return addProxy(req, out);
    if (form == "ptl") {
      req->options2 |= PEND;
      if (req->rLimits[7] != -1) return 0;
      // convertHourMin gives -1 for zero or negative input, so "0" and "0:0" are refused here. The
      // result is in minutes: "1:30" gives 90 and is stored as 5400 seconds.
      int minutes = convertHourMin(value);
      if (minutes < 1)
        return out.fail("%s, Pending time limit value should be in a format of [hour:]minut and "
                        "cannot be 0\n",
                        value);
      if (!checkLimit(minutes, 60))
        return out.fail("%s: Pending time limit value is too big\n", value);
      req->rLimits[7] = minutes * 60;
      return 0;
    }
    if (req->rLimits[10] != -1) return 0;
    if (!isint_(value) || atoi(value) < 1)
      return out.fail("%s: PROCESSLIMIT value should be a positive integer\n", value);
    if (!checkLimit(atoi(value), 1)) return out.fail("%s: PROCESSLIMIT value is too big\n", value);
    req->rLimits[10] = atoi(value);
    return 0;
  case 'Q': {
    req->options2 |= RUN;
    // The result lies in a static buffer that the next processQparam call overwrites, so it is
    // copied into the record right away.
    const char *exits = processQparam(value);
    if (!exits) return -1;
    if (setText(req->rerunExit, exits) < 0) return -1;
    req->options2 |= SUB2_RERUNEXIT;
    return 0;
  }
  case 'q':
    if (!masked(SUB_QUEUE)) return 0;
    req->options2 |= PEND;
    if (setText(req->queue, value) < 0) return -1;
    req->options |= SUB_QUEUE;
    return 0;
  case 'R':
    if (!masked(SUB_RES_REQ)) return 0;
    return addResReq(req, value, out);
  case 'r':
    if (form == "r") {
      req->options |= SUB_RERUNNABLE;
      req->options2 |= RUN;
      return 0;
    }
    if (form == "rnc") {
      req->options2 |= RUN;
      if (setText(req->elNotifyCmd, value) < 0) return -1;
      req->options2 |= SUB2_EL_NOTIFY_CMD;
      return 0;
    }
    return usage();
  case 'S':
    if (form == "Si") {
      if (hasBit(req->options2, SUB2_DOCKER))
        return out.fail("-S%s: Cannot run Apptainer job while Docker job is enabled", "i");
      setenv("VN_SINGULARITY_IMAGE", value, 1);
      req->options2 |= SUB2_SINGULARITY;
      return 0;
    }
    if (form == "So") {
      setenv("VN_SINGULARITY_OPTIONS", value, 1);
      return 0;
    }
    if (form == "Sb") {
      setenv("APPTAINER_BIND", value, 1);
      setenv("SINGULARITY_BIND", value, 1);
      return 0;
    }
    req->options2 |= PEND;
    return sizeLimit(req, 3, value, 1, "STACKLIMIT", out);
  case 's':
    if (form == "sp") {
      if (!masked2(SUB2_JOB_PRIORITY)) return 0;
      req->options2 |= PEND;
      if (!isint_(value) || atoi(value) < 1) return out.fail("%s: Illegal job priority", value);
      req->userPriority = atoi(value);
      req->options2 |= SUB2_JOB_PRIORITY;
      return 0;
    }
    if (!masked(SUB_WINDOW_SIG)) return 0;
    req->options2 |= PEND;
    fputs("-s option is set\n", stdout);
    req->sigValue = getSigVal(value);
    if (req->sigValue < 0) return out.fail("%s: Illegal signal value", value);
    req->options |= SUB_WINDOW_SIG;
    return 0;
  case 't':
    req->options2 |= PEND;
    return setTime(req->termTime, value, out);
  case 'U':
    setenv("VN_MESSAGE_TEMPLATE", value, 1);
    req->options2 |= SUB2_MSG_TEMPLATE;
    return 0;
  case 'u':
    if (!masked(SUB_MAIL_USER)) return 0;
    req->options2 |= PEND;
    cleaned(value);
    if (strlen(value) >= MAX_MAIL_USER)
      return out.fail("%s: Mail destination name too long", value);
    if (setText(req->mailUser, value) < 0) return -1;
    req->options |= SUB_MAIL_USER;
    return 0;
  case 'V':
    printVersion(argv[0]);
    optionExitStatus = 0;
    return -1;
  case 'v':
    return sizeLimit(req, 8, value, 1, "SWAPLIMIT", out);
  case 'W':
    req->options2 |= RUN;
    return timeLimit(req, 9, value, "RUNLIMIT", true, out);
  case 'w':
    if (!masked(SUB_DEPEND_COND)) return 0;
    req->options2 |= PEND;
    if (setText(req->dependCond, cleaned(value)) < 0) return -1;
    req->options |= SUB_DEPEND_COND;
    return 0;
  case 'X':
    if (form == "XF") {
      req->options2 |= SUB2_XF;
      return 0;
    }
    return out.fail("The option -X%s is invalid", name.size() > 1 ? form.c_str() + 1 : value);
  case 'x':
    req->options |= SUB_EXCLUSIVE;
    req->options2 |= PEND;
    return 0;
  case 'Z':
    if (form == "Zs") {
      if (!masked2(SUB2_JOB_CMD_SPOOL)) return 0;
      req->options2 |= PEND;
      // In a modification -Zs sets both bits itself. The second half of the test keeps a repeated
      // -Zs from clashing with its own earlier bits, so only a preceding plain -Z is refused.
      if (hasBit(req->options2, SUB2_MODIFY_CMD) && !hasBit(req->options2, SUB2_JOB_CMD_SPOOL))
        return out.fail("%s options are exclusive", "Zsn|Zs|Z");
      // Only a modification carries the new command in the option's value. For a submission the
      // bit alone is recorded.
      if (modify && value[0]) {
        if (strlen(value) > MAX_FILE_NAME) return out.fail("%s: File name too long", value);
        if (setText(req->newCommand, value) < 0) return -1;
        req->options2 |= SUB2_MODIFY_CMD;
      }
      req->options2 |= SUB2_JOB_CMD_SPOOL;
      return 0;
    }
    if (hasBit(req->options2, SUB2_JOB_CMD_SPOOL) || hasBit(req->delOptions2, SUB2_JOB_CMD_SPOOL))
      return out.fail("%s options are exclusive", "Zsn|Zs|Z");
    if (strlen(value) > MAX_FILE_NAME) return out.fail("%s: File name too long", value);
    if (setText(req->newCommand, value) < 0) return -1;
    req->options2 |= SUB2_MODIFY_CMD;
    return 0;
  default:
    return -1;
  }
}

// Whether the cluster lets a Docker job choose the user it runs as.
bool dockerUserAllowed() {
  // Permission is the default: it holds with no configuration directory, no vn.yaml or a
  // configuration that cannot be loaded. The file is looked for first, so vn_conf is called only
  // when it exists.
  const char *dir = genParams_[VN_CONFDIR].paramValue;
  struct stat st;
  if (!dir || stat((std::string(dir) + "/vn.yaml").c_str(), &st) != 0) return true;
  vornConf *conf = vn_conf(dir, 1, nullptr);
  if (!conf) return true;
  const char *allow = conf->cluster.allow_docker_run_change_user;
  if (allow && allow[0] == 'y') return true;
  // -do stores its text in this variable, so the check has to run after the whole command line was
  // parsed. It is a plain substring search, so any text containing -u counts as choosing a user.
  const char *opts = getenv("VN_DOCKER_OPTIONS");
  return !opts || (!strstr(opts, "--user") && !strstr(opts, "-u"));
}

} // namespace

int setOption_(int argc, char **argv, const char *tmpl, submit *req, int mask, int mask2,
               char **errMsg) {
  optionExitStatus = -1;
  if (!argv || !tmpl || !req) return -1;
  // modify is read from the record, so a caller that wants the reset forms to work must set
  // SUB_MODIFY before the call.
  Parse p{argc, argv, tmpl, req, mask, mask2, Sink{errMsg}, hasBit(req->options, SUB_MODIFY)};
  while (char *name = my_getopt(argc, argv, tmpl, errMsg)) {
    // A name beginning with a colon is my_getopt's sign of an error and ends the parse, unlike a
    // null name, which ends the loop normally.
    if (name[0] == ':') return -1;
    if (p.one(name, optarg) < 0) return -1;
  }
  // When this call names one file for both outputs, the separate error file is dropped: -o log -e
  // log leaves outFile as log, errFile empty and SUB_ERR_FILE clear. Names differing only in
  // spelling of the path are not recognised as equal.
  if (p.outSet && p.errSet && req->outFile && req->errFile &&
      strcmp(req->outFile, req->errFile) == 0) {
    req->options &= ~SUB_ERR_FILE;
    if (setText(req->errFile, "") < 0) return -1;
  }
  // A bracket in the job name, as in "sim[1-10]", marks a job array. This and the checks below
  // wait until the loop is over because the options they combine may come in any order, and the
  // name may have been in the record before this call.
  const bool arrayName =
      hasBit(req->options, SUB_JOB_NAME) && req->jobName && strchr(req->jobName, '[');
  if (hasBit(req->options, SUB_INTERACTIVE) && arrayName)
    return p.out.fail("Interactive job not supported for job arrays");
  if (hasBit(req->options2, SUB2_BLOCK) && arrayName)
    return p.out.fail("Job array doesn't support -K option");
  // SUB2_DOCKER can come from -di or from VN_DOCKER_IMAGE in the environment option, so a login
  // with either one is accepted.
  if (hasBit(req->options2, SUB2_REGISTRY_LOGIN) && !hasBit(req->options2, SUB2_DOCKER))
    return p.out.fail(
        "Container registration login option specified without specifying container image");
  if (hasBit(req->options2, SUB2_DOCKER) && !dockerUserAllowed())
    return p.out.fail("Specifying Docker run user is not allowed");
  return 0;
}

// ---- value languages --------------------------------------------------------------

int checkLimit(int limit, int factor) {
  // Single precision on purpose: the limits the scheduler accepts were always tested so.
  volatile float product = float(limit) * float(factor);
  // With factor 60 the largest accepted limit is 35791394, whose exact product 2147483640 still
  // fits an int. With factor 1, rounding makes the edge coarser: 2147483583 passes, but 2147483584
  // rounds up to 2147483648 and is refused, although it would fit. The volatile variable forces
  // the rounding to single precision.
  return product < 2147483648.0f;
}

int convertHourMin(const char *text) {
  if (!text) return -1;
  if (const char *colon = strchr(text, ':')) {
    long long hours = atoll(std::string(text, colon).c_str());
    long long minutes = atoll(colon + 1);
    if (hours < 0 || minutes < 0 || hours + minutes == 0) return -1;
    long long total = hours * 60 + minutes;
    // Clamped, not wrapped, so an oversized time stays large and the checkLimit call in the -ptl
    // branch refuses it.
    return total > VN_INT_MAX ? int(VN_INT_MAX) : int(total);
  }
  int n = atoi(text);
  return n < 1 ? -1 : n;
}

int parse_num_slots(const char *arg, int *x, int *y) {
  *x = atoi(arg ? arg : "");
  *y = ALL_PROCS;
  // Without a comma, y keeps ALL_PROCS. Text that is not a number reads as 0, which setSlots
  // refuses; this function itself reports no errors.
  if (const char *comma = arg ? strchr(arg, ',') : nullptr) *y = atoi(comma + 1);
  return 0;
}

char *processQparam(const char *in) {
  // Static, so a result is valid only until the next call, and two results cannot be held at once.
  // Each accepted word is followed by one blank, the last one included.
  static char result[QPARAM_BUF];
  result[0] = '\0';
  std::string text = in ? in : "";
  char *p = text.data();
  // One set covers the whole list, including numbers within EXCLUDE( ... ), so a value already
  // seen outside is dropped as a repeat inside.
  std::set<int> seen;
  bool exclude = false, any = false, tooLong = false;
  auto append = [&](const char *w) {
    if (vnStrcat(result, int(sizeof result), w) < 0 ||
        vnStrcat(result, int(sizeof result), " ") < 0)
      tooLong = true;
  };
  while (char *word = a_getNextWord_(&p)) {
    // "!0" is turned into the number -1 before the numeric test, so it is stored as -1 and takes
    // part in the repeat check like the other numbers.
    std::string num = strcmp(word, "!0") == 0 ? "-1" : word;
    const char *w = num.c_str();
    if (int n = my_atoi(num.data(), 256, -2); n != NOT_A_NUMBER) {
      if (!seen.insert(n).second) {
        fprintf(stderr, "requeue exit value <%s> is repeated; ignoring\n", w);
        continue;
      }
      append(std::to_string(n).c_str());
      any = true;
    } else if (strncasecmp(w, "EXCLUDE(", 8) == 0) {
      append(w);
      exclude = true;
    } else if (exclude && w[0] == ')') {
      append(w);
      exclude = false;
    } else {
      fprintf(stderr, "requeue exit values <%s> is not an interger between 0-255; ignored\n", w);
    }
  }
  // A bad word is only reported and skipped. The call as a whole fails if no number was accepted,
  // so an EXCLUDE group without numbers is not enough, or if the list outgrew the buffer.
  if (!any || tooLong) {
    fprintf(stderr, "Exit values invalid\n");
    return nullptr;
  }
  return result;
}

// Works like strtok: pass the text once, then null for each further field. The text is copied, but
// list, position and field are static, so two lists cannot be walked at the same time and a
// returned field lasts only until the next call.
char *envword(char *str, char delimiter) {
  static std::string list;
  static size_t pos = 0;
  static std::string field;
  if (str) {
    list = str;
    pos = 0;
  }
  // After the last field, pos is one past the size, which tells "finished" from "one empty field
  // left". For "a,b," the calls therefore give a, b, an empty field, and then null.
  if (pos > list.size()) return nullptr;
  while (pos < list.size() && (list[pos] == ' ' || list[pos] == '\t')) pos++;
  size_t start = pos;
  while (pos < list.size() && list[pos] != delimiter) {
    // A delimiter inside quotes does not split: "A='x,y', B=2" gives A='x,y' and B=2, with the
    // quotes still in the field. An unclosed quote takes in the rest of the text.
    if (list[pos] == '\'' || list[pos] == '"') {
      size_t close = list.find(list[pos], pos + 1);
      pos = close == std::string::npos ? list.size() : close + 1;
      continue;
    }
    pos++;
  }
  field = list.substr(start, pos - start);
  pos++; // past the delimiter; past the end after the last field
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
  return field.data();
}

int processEnv(const char *envStr, int *options2) {
  if (!envStr || !envStr[0]) return 0;
  std::string copy = envStr;
  // Each field adds or removes one variable: A=1 adds A, while ~A and A= both remove it. The walk
  // depends on envword's static state, so nothing in the loop body may start another envword list.
  // On an error, the fields before it have already taken effect.
  for (char *f = envword(copy.data(), ','); f; f = envword(nullptr, ',')) {
    std::string field = f;
    if (field.empty()) continue;
    if (field[0] == '~') {
      if (field.find('=') != std::string::npos) {
        fprintf(stderr, "ENV value invalid. Job not submitted.\n");
        return -1;
      }
      if (field.size() > 1) addRmEnv(field.substr(1));
      continue;
    }
    if (strcasecmp(field.c_str(), "none") == 0) {
      // "none" is recorded as the removal of all; the loop continues, so variables named after it
      // can still be added.
      addRmEnv("all");
      continue;
    }
    size_t eq = field.find('=');
    // A bare name without an equals sign changes nothing.
    if (eq == std::string::npos) continue;
    if (eq + 1 == field.size()) {
      if (eq > 0) addRmEnv(field.substr(0, eq));
      continue;
    }
    std::vector<std::string> pieces;
    for (size_t i = 0; i < field.size();) {
      size_t next = field.find('=', i);
      if (next == std::string::npos) next = field.size();
      if (next > i) pieces.push_back(field.substr(i, next - i));
      i = next + 1;
    }
    if (pieces.size() < 2) continue;
    addEnvValue(pieces[0], pieces[1]);
    // An image given as a variable marks the job exactly as -di or -Si would, which the checks at
    // the end of setOption_ rely on. options2 may be null when the caller has no record.
    if (options2 && pieces[0] == "VN_DOCKER_IMAGE") *options2 |= SUB2_DOCKER;
    if (options2 && pieces[0] == "VN_SINGULARITY_IMAGE") *options2 |= SUB2_SINGULARITY;
  }
  return 0;
}

// ---- file transfers ---------------------------------------------------------------

int parseXF(submit *req, const char *arg, char **errMsg) {
  const Sink out{errMsg};
  const std::string text = std::string(arg ? arg : "").substr(0, MAX_FILE_NAME);
  static constexpr struct {
    const char *op;
    int bits;
  } kOps[] = {{"<<", XF_FROM_EXEC | XF_FROM_EXEC_APPEND},
              {"><", XF_TO_EXEC | XF_FROM_EXEC},
              {"<>", XF_TO_EXEC | XF_FROM_EXEC},
              {">>", XF_TO_EXEC | XF_TO_EXEC_APPEND},
              {"<", XF_FROM_EXEC},
              {">", XF_TO_EXEC}};
  const char *bad = "Invalid file operation \"%s\" specification in -f \"%s\"";
  size_t at = std::string::npos;
  const char *op = "";
  int bits = 0;
  // The table is tried in order, so the two-character operators must stay ahead of the single
  // ones; otherwise "<<" would be found as "<".
  for (const auto &o : kOps)
    if ((at = text.find(o.op)) != std::string::npos) {
      op = o.op;
      bits = o.bits;
      break;
    }
  if (at == std::string::npos) return out.fail(bad, "", text.c_str());
  // Listed in the table only so that it is recognised and refused under its own name, instead of
  // being split at its first character.
  if (strcmp(op, ">>") == 0) return out.fail(bad, op, text.c_str());
  std::string local = text.substr(0, at);
  std::string remote = text.substr(at + strlen(op));
  // Refuses a second operator in either part, since the text could then be divided in more than
  // one way.
  if (local.find('>') != std::string::npos || remote.find('>') != std::string::npos ||
      remote.find('<') != std::string::npos)
    return out.fail(bad, op, text.c_str());
  if (local.empty()) return out.fail("Invalid local file specification in -f \"%s\"", text.c_str());
  // The operator must have a blank before it and, if a remote name follows, one after it. "a > b"
  // gives a and b, "a >" uses a for both, and "a>b" is refused.
  if (local.back() != ' ') return out.fail(bad, op, text.c_str());
  trimInPlace(local);
  if (local.empty()) return out.fail("Invalid local file specification in -f \"%s\"", text.c_str());
  if (remote.empty()) {
    remote = local;
  } else {
    if (remote.front() != ' ') return out.fail(bad, op, text.c_str());
    trimInPlace(remote);
    if (remote.empty()) remote = local;
  }
  if (req->nxf % XF_STEP == 0) {
    // Room is added ten entries at a time: at a count of 0 realloc acts as a first allocation, at
    // 10 it grows to 20. The result goes into a separate pointer so the old list is not lost if it
    // fails.
    auto *grown =
        static_cast<xFile *>(realloc(req->xf, (size_t(req->nxf) + XF_STEP) * sizeof(xFile)));
    if (!grown) return out.fail("Unable to allocate memory for -f option");
    req->xf = grown;
  }
  xFile &xf = req->xf[req->nxf];
  // Memory from realloc is not cleared, so the entry is zeroed first. The count goes up only at
  // the very end, when the entry is complete.
  memset(&xf, 0, sizeof xf);
  snprintf(xf.subFn, sizeof xf.subFn, "%s", local.c_str());
  snprintf(xf.execFn, sizeof xf.execFn, "%s", remote.c_str());
  xf.options = bits;
  req->nxf++;
  return 0;
}

void trimSpaces(char *str) {
  if (!str) return;
  std::string s = str;
  trimInPlace(s);
  // Trimming never lengthens the text, so the result with its terminator fits into the caller's
  // buffer.
  memcpy(str, s.c_str(), s.size() + 1);
}

void compactXFReq(submit *jobSubReq) {
  if (!jobSubReq || !jobSubReq->xf) return;
  int kept = 0;
  // Closes the gaps in place and keeps the order; kept never passes i, so no entry is overwritten
  // before it was read. Entries with options 0 are those processXFReq reserved but could not fill.
  // The memory is not shrunk, only the count.
  for (int i = 0; i < jobSubReq->nxf; i++)
    if (jobSubReq->xf[i].options != 0) jobSubReq->xf[kept++] = jobSubReq->xf[i];
  jobSubReq->nxf = kept;
}

int processXFReq(const char *key, const char *line, submit *jobSubReq) {
  static const char fn[] = "processXFReq";
  static const char kKey[] = "VN_SUB_OTHER_FILES";
  // Takes one key and value at a time. The plain key must come first: its number allocates the
  // list, or SUB_RESET clears it. Keys ending in _0, _1 and so on then each fill one entry, and an
  // index beyond the announced number is refused. compactXFReq afterwards drops what stayed empty.
  if (!key || !line || !jobSubReq) return -1;
  const size_t keyLen = sizeof kKey - 1;
  if (strcmp(key, kKey) == 0) {
    if (strcmp(line, "SUB_RESET") == 0) {
      free(jobSubReq->xf);
      jobSubReq->xf = nullptr;
      jobSubReq->nxf = 0;
      // The set bit is cleared as the delete bit is set, and the other way round in the count case
      // below, so the record never asks for both at once.
      jobSubReq->options &= ~SUB_OTHER_FILES;
      jobSubReq->delOptions |= SUB_OTHER_FILES;
      return 0;
    }
    if (!isint_(line) || atoi(line) < 0) {
      vnSysLog(LOG_WARNING,
               "%s: Invalid value(%s) read from $VN_SUB_MODIFY_FILE for parameter %s, the setting "
               "will be ignored. The value of this parameter can only be SUB_RESET or an integer.",
               fn, line, key);
      return -1;
    }
    const int n = atoi(line);
    // One entry more than asked for, so that a count of 0 still allocates something. calloc leaves
    // options at 0 in each entry, which marks it as unused until its own line arrives.
    auto *entries = static_cast<xFile *>(calloc(size_t(n) + 1, sizeof(xFile)));
    if (!entries) {
      vnSysLog(LOG_ERR, "%s: Memory allocate failed for file transfer request.", fn);
      return -1;
    }
    free(jobSubReq->xf);
    jobSubReq->xf = entries;
    jobSubReq->nxf = n;
    jobSubReq->options |= SUB_OTHER_FILES;
    jobSubReq->delOptions &= ~SUB_OTHER_FILES;
    return 0;
  }
  if (strncmp(key, kKey, keyLen) != 0 || key[keyLen] != '_') return -1;
  const char *index = key + keyLen + 1;
  if (strlen(index) > 30 || !isint_(index) || atoi(index) < 0) {
    vnSysLog(LOG_WARNING,
             "%s: Invalid parameter variable name(%s) read from $VN_SUB_MODIFY_FILE, the setting "
             "will be ignored.",
             fn, key);
    return -1;
  }
  auto invalid = [&] {
    vnSysLog(LOG_WARNING,
             "%s: Invalid value(%s) read from $VN_SUB_MODIFY_FILE for parameter %s, the setting "
             "will be ignored.",
             fn, line, key);
    return -1;
  };
  const int i = atoi(index);
  if (i >= jobSubReq->nxf || !jobSubReq->xf) return invalid();
  xFile &xf = jobSubReq->xf[i];
  // Cleared before the value is parsed, so every early return below leaves an entry that
  // compactXFReq will remove.
  xf.options = 0;
  const size_t len = strlen(line);
  // The value must stand in double quotes. The length test keeps a single quote character from
  // serving as both ends and len - 2 from wrapping round.
  if (len < 2 || line[0] != '"' || line[len - 1] != '"') return invalid();
  const std::string body(line + 1, len - 2);
  size_t at = body.find_first_not_of(' ');
  if (at == std::string::npos) return invalid();
  // For the value "in.dat > out.dat" in its quotes, the first name stops at the blank and is
  // in.dat, op becomes >, and the rest from the next non-blank is out.dat.
  const size_t end = body.find_first_of(" \t<>", at);
  const std::string sub = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (sub.empty()) return invalid();
  at = end == std::string::npos ? body.size() : body.find_first_not_of(' ', end);
  if (at == std::string::npos) at = body.size();
  std::string op;
  if (at < body.size()) {
    op = body.substr(at, 1);
    // The character after the first joins the operator unless it is a blank, which is how >> and
    // <> are read. The operator therefore needs a blank after it.
    if (at + 1 < body.size() && body[at + 1] != ' ') op += body[at + 1];
    at += op.size();
  }
  at = body.find_first_not_of(' ', at);
  const std::string exec = at == std::string::npos ? "" : body.substr(at);
  snprintf(xf.subFn, sizeof xf.subFn, "%s", sub.c_str());
  snprintf(xf.execFn, sizeof xf.execFn, "%s", exec.c_str());
  static constexpr struct {
    const char *op;
    int bits;
  } kOps[] = {{">", XF_TO_EXEC},
              {"<", XF_FROM_EXEC},
              {"<>", XF_TO_EXEC | XF_FROM_EXEC},
              {"><", XF_TO_EXEC | XF_FROM_EXEC},
              {">>", XF_TO_EXEC | XF_TO_EXEC_APPEND},
              {"<<", XF_FROM_EXEC | XF_FROM_EXEC_APPEND}};
  for (const auto &o : kOps)
    if (op == o.op) {
      xf.options = o.bits;
      return 0;
    }
  // An operator missing from the table is not a failure of the call: it returns 0 and the entry,
  // still at options 0, is left for compactXFReq to drop.
  vnSysLog(LOG_WARNING,
           "%s: unknown file transfer operator %s, this transfer request will be ignored.", fn,
           op.c_str());
  return 0;
}

// ---- usage texts ------------------------------------------------------------------

int bsub_usage(int options) {
  static constexpr const char *kModify[] = {
      "[-x | -xn]",
      "[-b begin_time | -bn]",
      "[-C core_limit | -Cn]",
      "[-c [hour:]minute[/host_name | /host_model] | -cn]",
      "[-D data_limit | -Dn]",
      "[-e err_file | -en]",
      "[-E \"pre_exec_command [argument ...]\" | -En]",
      "[-Ep \"post_exec_command [argument ...]\" | -Epn]",
      "[-f \"local_file op [remote_file]\" ... | -fn]",
      "[-F file_limit | -Fn]",
      "[-i input_file | -in | -is input_file | -isn]",
      "[-J job_name | -J \"%job_limit\" | -Jn]",
      "[-k checkpoint_dir | -k \"checkpoint_dir [checkpoint_period]\" | -kn]",
      "[-L login_shell | -Ln]",
      "[-m \"host_name[+[pref_level]] | host_group[+[pref_level]] ...\" | -mn]",
      "[-M mem_limit | -Mn]",
      "[-n num_processors | -nn ]",
      "[-o out_file | -on]",
      "[-P project_name | -Pn]",
      "[-ptl pend_time_limit | -ptln]",
      "[-p process_limit | -pn]",
      "[-q \"queue_name ...\" | -qn]",
      "[-Q exit_code | -Qn]",
      "[-R \"res_req\" | -Rn]",
      "[-sp priority | -spn]",
      "[-rnc resize_notify_command | -rncn]",
      "[-S stack_limit | -Sn]",
      "[-t term_time | -tn]",
      "[-u mail_user | -un]",
      "[-w \u2019dependency_expression\u2019 | -wn]",
      "[-W run_limit [/host_name | /host_model] | -Wn]",
      "[-Z \"new_command\" | -Zs \"new_command\" | -Zsn]",
      "[job_ID | \"job_ID[index]\"]",
  };
  static constexpr const char *kRestart[] = {
      "[-b begin_time]",
      "[-C core_limit]",
      "[-c [hour:]minute[/host_name | /host_model]]",
      "[-D data_limit]",
      "[-E \"pre_exec_command [argument ...]\" | -En]",
      "[-F file_limit]",
      "[-G user_group]",
      "[-m \"host_name[+[pref_level]] | host_group[+[pref_level]] ...\"]",
      "[-M mem_limit]",
      "[-q \"queue_name ...\"]",
      "[-S stack_limit]",
      "[-t term_time]",
      "[-w \u2019dependency_expression\u2019]",
      "[-W run_limit [/host_name | /host_model]]",
      "checkpoint_dir [job_ID | \"job_ID[index]\"]",
  };
  static constexpr const char *kSubmit[] = {
      "[-app|-A profile_name]",
      "[-B]",
      "[-b [[month:]day:]hour:minute]",
      "[-C core_limit]",
      "[-c [hour:]minute[/host_name | /host_model]]",
      "[-cwd job_current_work_dir]",
      "[-cwdc job_current_work_dir]",
      "[-D data_limit]",
      "[-di Docker_image_name] [-do Docker_run_options]",
      "[-e | -eo err_file]",
      "[-E \"pre_exec_command [argument ...]\"]",
      "[-Ep \"post_exec_command [argument ...]\"]",
      "[-ENV \"none\" | \"[~var_name[,~var_name]...][var_name=value[,var_name=value]...]\"]",
      "[-f \"local_file op [remote_file]\" ...]",
      "[-F file_limit]",
      "[-G user_group]",
      "[-g job_group]",
      "[-H]",
      "[-I | -Ip | -Is | -K]",
      "[-i input_file | -is input_file]",
      "[-J job_name | -J \"job_name[index_list]%job_limit\"",
      "[-Jd job_description",
      "[-k \"checkpoint_dir [checkpoint_period] [method=method_name]\"",
      "[-K]",
      "[-L login_shell]",
      "[-Lp]",
      "[-M mem_limit]",
      "[-m \"host_name[+[pref_level]] | host_group[+[pref_level]] ...\"]",
      "[-N]",
      "[-n min_processors[,max_processors]]",
      "[-o | -oo out_file]",
      "[-P project_name]",
      "[-p process_limit]",
      "[-pack job_submission_file]",
      "[-ptl pend_time_limit[hour:]minut]",
      "[-proxy]",
      "[-Q \"exit_code [EXCLIDE(exit_code)]\"]",
      "[-q \"queue_name ...\"]",
      "[-R \"res_req\"]",
      "[-r]",
      "[-rnc resize_notify_command]",
      "[-S stack_limit]",
      "[-Si Apptainer_image] [-So Apptainer_options ] [-Sb Apptainer_bind]",
      "[-sp user_priority]",
      "[-t [[month:]day:]hour:minut]",
      "[-u mail_user]",
      "[-U message_template]",
      "[-v swap_limit]",
      "[-W [hours:]minutes[/host_name | /host_model]]",
      "[-w \u2019dependency_expression\u2019]",
      "[-XF]",
      "[-x]",
      "[-Zs]",
  };
  std::string text = "Usage";
  auto lines = [&text](const char *lead, const auto &entries) {
    for (const char *e : entries) text.append(lead).append(e).append("\n");
  };
  if (options == SUB_MODIFY) {
    text += ": vmod [-h] [-V] [-B | -Bn] [-N | -Nn] [-r | -rn]\n";
    lines("\t    ", kModify);
  } else if (options == SUB_EXPAND) {
    text += ": vexpand  [-h] [-V] [-R \"res_req\"] jobId\n";
  } else if (options == SUB_RESTART) {
    text += ": vrestart [-h] [-V] [-B] [-f] [-N] [-x]\n";
    lines("\t\t", kRestart);
  } else {
    text += ": vsub [-h] [-V]\n       vsub [-a esub_parameters]\n";
    lines("\t    ", kSubmit);
  }
  // The whole text is built first and written in one go to stderr. The 255 returned is the exit
  // status that Parse::usage stores in optionExitStatus.
  fputs(text.c_str(), stderr);
  fflush(stderr);
  return 255;
}
