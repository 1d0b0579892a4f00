// Value parsers of the batch files: CPU and run limits with their host specs, processor
// limits, default/maximum pairs, yes-or-no attributes, job control actions, slot
// reservation, ownership, host group slots and the default host and user configuration.
#include "lib.host.h"
#include "libs.confrec.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Turns the text of queue, group, host and user settings into numbers, flags and strings in the
// configuration records. Bad values are mostly logged and flagged through vnserrno while reading
// goes on, and INT_MAX stands for a limit that isn't set. The longest path is parseCpuAndRunLimit:
// it reads minutes into seconds, looks for a CPU factor through a chain of host specs, then scales
// the limits by it. maxFactor and maxHName cache the fastest host for the last step of that chain
// and must be cleared together, since either one being set stops a new search.
float maxFactor = 0.0f;
char *maxHName = nullptr;

namespace {

// The bound itself is refused: 35791394 minutes are 2147483640 seconds and fit in an int, while
// 35791395 minutes would be 2147483700 and would not.
constexpr int LIMIT_BOUND = 35791395; // minutes that still fit in seconds
constexpr float FLOAT_NOT_SET = 2147483648.0f;
// These three are indexes into the sigMap of a queue, one for each word terminateWhen accepts.
constexpr int SIGMAP_SUSP_USER = 4;
constexpr int SIGMAP_SUSP_LOAD = 5;
constexpr int SIGMAP_SUSP_WINDOW = 6;
constexpr int TERMINATE_MARK = -10;

// Only records that something was ignored; the caller decides whether to go on or return.
void warn() {
  vnserrno = VNSE_CONF_WARNING;
}

void skipBlanks(const char **p) {
  while (**p == ' ' || **p == '\t') (*p)++;
}

// The list ends at the first null key, and the first match wins. The result still belongs to the
// list, and is null both for an absent key and for a key without a value.
const char *keyValue(keymap *keylist, const char *name) {
  for (keymap *k = keylist; k && k->key; k++)
    if (strcmp(k->key, name) == 0) return k->val;
  return nullptr;
}

// Takes ownership of text, which must be heap memory or null, and must not be the old value of the
// field, since that is freed first.
void replaceText(char **field, char *text) {
  free(*field);
  *field = text;
}

// One of CPULIMIT and RUNLIMIT: one word is the maximum, two are default and maximum.
void parseOneLimit(const char *value, const char *key, int slot, queueInfoEnt *qp, char **spec,
                   const char *fname, int lineNum, const char *pname) {
  // A missing key leaves the limits as the caller set them.
  if (!value) return;
  std::string copy(value);
  char *sp = copy.data();
  char *first = getNextWord_(&sp);
  if (!first) return;
  // The first word is copied before the second is fetched, so it doesn't depend on what the next
  // call does to the buffer.
  std::string firstWord(first);
  char *second = getNextWord_(&sp);
  // Both CPULIMIT and RUNLIMIT share one spec, and the first one found is retained. With "60/hostA
  // 120/hostB" the limits become 3600 and 7200 seconds, hostB is reported and dropped, and hostA
  // stays.
  auto parseInto = [&](char *word, int *field) {
    int limit = -1;
    char *found = nullptr;
    parseLimitAndSpec(word, &limit, &found, *spec, key, qp, fname, lineNum);
    // A refused word leaves limit at -1, so the field keeps its earlier value.
    if (limit >= 0) *field = limit;
    if (found && !*spec)
      *spec = found;
    else
      free(found);
  };
  if (second) {
    parseInto(firstWord.data(), &qp->defLimits[slot]);
    parseInto(second, &qp->rLimits[slot]);
  } else {
    parseInto(firstWord.data(), &qp->rLimits[slot]);
  }
  const char *rest = sp;
  skipBlanks(&rest);
  if (*rest) {
    vnSysLog(
        LOG_ERR,
        "%s: File %s in section Queue ending at line %d: %s for queue has extra parameters: %s; "
        "These parameters will be ignored.",
        pname, fname, lineNum, key, rest);
    warn();
  }
}

void defaultNotAboveMax(queueInfoEnt *qp, int slot, const char *key, const char *fname, int lineNum,
                        const char *pname) {
  int &def = qp->defLimits[slot];
  int max = qp->rLimits[slot];
  // INT_MAX on either side means not set, so there is nothing to compare. A default of 7200 with a
  // maximum of 3600 is lowered to 3600.
  if (def == INT_MAX || max == INT_MAX || def <= max) return;
  vnSysLog(LOG_ERR,
           "%s: File %s in section Queue at line %d: The default %s %d should not be greater than "
           "the max %s %d; ignoring the default %s and using max %s also as default %s",
           pname, fname, lineNum, key, def, key, max, key, key, key);
  def = max;
}

// The first host with the strictly greatest CPU factor, kept until the queue reader
// clears the cache.
void findFastestHost() {
  if (maxHName || maxFactor > 0.0f || !hConf) return;
  for (int i = 0; i < hConf->numHosts; i++) {
    // Starting from 0 with a strict comparison, a tie goes to the earlier host and a host without
    // a positive factor is never picked.
    if (hConf->hosts[i].cpuFactor > maxFactor) {
      maxFactor = hConf->hosts[i].cpuFactor;
      // This borrows the name from hConf, so the cache must be cleared before those host records
      // are freed.
      maxHName = hConf->hosts[i].host;
    }
  }
}

int scaleLimit(int value, float factor) {
  float product = float(value) * factor;
  // A limit that was set must not shrink to 0, so the smallest result is 1 second.
  if (product < 1.0f) return 1;
  // A product past the integer range keeps the largest limit that means "set".
  if (product + 0.5f >= 2147483647.0f) return INT_MAX - 1;
  // Adding a half before the cut rounds to the nearest second: 5 at factor 0.5 is 2.5 and becomes
  // 3.
  return int(product + 0.5f);
}

} // namespace

// Reads [hours:]minutes[/host_spec] into seconds: "1:30/hostA" gives (1 * 60 + 30) * 60 = 5400 and
// the spec hostA. Only a null word returns -1; a bad number returns 0 with *limit still -1, so
// callers must test the limit and not the result. The caller owns the spec that comes back.
int parseLimitAndSpec(char *word, int *limit, char **spec, const char *hostSpec, const char *param,
                      queueInfoEnt *, const char *fname, int lineNum) {
  static const char fn[] = "parseLimitAndSpec";
  static const char bad[] = "%s: File %s in section Queue at line %d: Value <%s> of %s isn't a "
                            "positive integer between 0 and %d; ignored.";
  *limit = -1;
  // The old spec is freed, so *spec must be null or heap memory on entry, and hostSpec must not
  // point to the same string.
  free(*spec);
  *spec = nullptr;
  if (!word) return -1;
  std::string text(word);
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    *spec = putstr_(text.c_str() + slash + 1);
    text.resize(slash);
    // A spec that repeats the earlier one is no conflict and is returned as a second copy, which
    // parseOneLimit frees.
    if (*spec && hostSpec && strcmp(*spec, hostSpec) != 0) {
      vnSysLog(LOG_ERR,
               "%s: File %s in section Queue at line %d: host_spec for %s is multiply defined; "
               "ignoring <%s> and retaining last host_spec <%s>",
               fn, fname, lineNum, param, *spec, hostSpec);
      warn();
      free(*spec);
      *spec = nullptr;
    }
  }
  size_t colon = text.find(':');
  std::string minutes = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (colon != std::string::npos) text.resize(colon);
  int first = my_atoi(text.data(), LIMIT_BOUND, -1);
  if (first == INT_MAX) {
    vnSysLog(LOG_ERR, bad, fn, fname, lineNum, text.c_str(), param, LIMIT_BOUND - 1);
    warn();
    return 0;
  }
  // Without a colon the number is minutes, and LIMIT_BOUND already keeps the product within an
  // int.
  if (colon == std::string::npos) {
    *limit = first * 60;
    return 0;
  }
  int second = my_atoi(minutes.data(), LIMIT_BOUND, -1);
  // Hours near the bound give about 128 billion seconds, so the sum needs 64 bits. Minutes may
  // exceed 59: "1:90" is 150 minutes, or 9000 seconds.
  long long seconds = (static_cast<long long>(first) * 60 + second) * 60;
  // The largest result is INT_MAX - 1, because INT_MAX itself would read as not set.
  if (second == INT_MAX || seconds > INT_MAX - 1) {
    // Hours and minutes past the integer range are refused like a bad minutes part.
    vnSysLog(LOG_ERR, bad, fn, fname, lineNum, minutes.c_str(), param, LIMIT_BOUND - 1);
    warn();
    return 0;
  }
  *limit = int(seconds);
  return 0;
}

// The result points to a static that the next successful call overwrites, so copy the value if it
// must last. Null means that the model isn't in info.
float *getModelFactor(const char *hostModel, vnInfo *info) {
  static float cpuFactor;
  if (!hostModel || !info) return nullptr;
  for (int i = 0; i < info->nModels; i++) {
    if (strcmp(hostModel, info->hostModels[i]) == 0) {
      cpuFactor = info->cpuFactor[i];
      return &cpuFactor;
    }
  }
  return nullptr;
}

// Resolves the name first, so that an alias can match the configured host. The static result is
// separate from the one in getModelFactor, and is likewise overwritten by the next match.
float *getHostFactor(const char *host) {
  static float cpuFactor;
  if (!host || !hConf || hConf->numHosts <= 0) return nullptr;
  hostent *hp = Gethostbyname_(host);
  if (!hp) return nullptr;
  for (int i = 0; i < hConf->numHosts; i++) {
    if (hConf->hosts[i].host && equalHost_(hConf->hosts[i].host, hp->h_name)) {
      cpuFactor = hConf->hosts[i].cpuFactor;
      return &cpuFactor;
    }
  }
  return nullptr;
}

// Tries the spec as a host model and then as a host name. A spec that is neither is reported,
// freed and set to null, which lets parseCpuAndRunLimit move on to its next source. Nothing
// happens if a factor is already known or options is 0.
void checkCpuLimit(char **hostSpec, float **cpuFactor, int useSysDefault, const char *fname,
                   int lineNum, const char *pname, vnInfo *info, int options) {
  if (!*hostSpec || *cpuFactor || options == 0) return;
  float *f = getModelFactor(*hostSpec, info);
  if (!f) f = getHostFactor(*hostSpec);
  if (f) {
    *cpuFactor = f;
    return;
  }
  if (useSysDefault) {
    vnSysLog(LOG_ERR,
             "%s: File %s in section Queue end at line %d: Invalid DEFAULT_HOST_SPEC <%s>; ignored",
             pname, fname, lineNum, *hostSpec);
    // Dropping the system default here keeps later queues from trying and reporting the same bad
    // spec. The caller passes its own copy in hostSpec, so that string survives this.
    if (pConf && pConf->param) replaceText(&pConf->param->defaultHostSpec, nullptr);
  } else {
    vnSysLog(LOG_ERR,
             "%s: File %s in section Queue end at line %d: Invalid host_spec <%s>; ignored", pname,
             fname, lineNum, *hostSpec);
  }
  warn();
  replaceText(hostSpec, nullptr);
}

// Looks for a CPU factor in a fixed order: the spec written with the limits, the default of the
// queue, the system default, and last the fastest host. The later sources need CONF_CHECK, and the
// fastest host also CONF_FASTEST_HOST. The result is 1 in every case; problems show up only in the
// log and vnserrno.
int parseCpuAndRunLimit(keymap *keylist, queueInfoEnt *qp, const char *fname, int lineNum,
                        const char *pname, vnInfo *info, int options) {
  char *spec = nullptr;
  // CPULIMIT is read first, so its host spec wins over a different one in RUNLIMIT.
  parseOneLimit(keyValue(keylist, "CPULIMIT"), "CPULIMIT", VN_RLIMIT_CPU, qp, &spec, fname, lineNum,
                pname);
  parseOneLimit(keyValue(keylist, "RUNLIMIT"), "RUNLIMIT", VN_RLIMIT_RUN, qp, &spec, fname, lineNum,
                pname);
  // Default and maximum are compared before scaling, while both are still plain seconds.
  defaultNotAboveMax(qp, VN_RLIMIT_CPU, "CPULIMIT", fname, lineNum, pname);
  defaultNotAboveMax(qp, VN_RLIMIT_RUN, "RUNLIMIT", fname, lineNum, pname);

  float *factor = nullptr;
  checkCpuLimit(&spec, &factor, 0, fname, lineNum, pname, info, options);
  if (!factor && (options & CONF_CHECK) && qp->defaultHostSpec && *qp->defaultHostSpec) {
    replaceText(&spec, putstr_(qp->defaultHostSpec));
    checkCpuLimit(&spec, &factor, 0, fname, lineNum, pname, info, options);
  }
  parameterInfo *param = pConf ? pConf->param : nullptr;
  if (!factor && (options & CONF_CHECK) && param && param->defaultHostSpec &&
      *param->defaultHostSpec) {
    replaceText(&spec, putstr_(param->defaultHostSpec));
    checkCpuLimit(&spec, &factor, 1, fname, lineNum, pname, info, options);
  }
  // A null spec means that no source gave one or that each one tried was refused and cleared.
  if (!spec && (options & CONF_CHECK) && (options & CONF_FASTEST_HOST)) {
    findFastestHost();
    if (maxHName) {
      factor = &maxFactor;
      spec = putstr_(maxHName);
    }
  }
  if (spec) {
    // The queue gets its own copy because the local spec is freed at the end.
    char *copy = putstr_(spec);
    if (copy) {
      replaceText(&qp->hostSpec, copy);
    } else {
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", pname, "malloc", int(strlen(spec) + 1));
      vnserrno = VNSE_NO_MEM;
      // Without a stored host spec the scaled numbers would have no reference, so the limits are
      // dropped below as if no factor had been found.
      factor = nullptr;
    }
  }
  if (!(options & CONF_NO_EXPAND_LIMITS)) {
    // The order matters: indexes 2 and 3 must be the run limits, as the scaling test below relies
    // on it.
    int *values[] = {&qp->rLimits[VN_RLIMIT_CPU], &qp->defLimits[VN_RLIMIT_CPU],
                     &qp->rLimits[VN_RLIMIT_RUN], &qp->defLimits[VN_RLIMIT_RUN]};
    bool runAbsolute = param && param->run_abs_limit == 1;
    for (int i = 0; i < 4; i++) {
      int &v = *values[i];
      // With no factor the limits can't be related to any host, so all four become unset.
      if (!factor) {
        v = INT_MAX;
      } else if (v > 0 && v != INT_MAX && (options & CONF_CHECK)) {
        // RUNLIMIT 60 is 3600 seconds and becomes 7200 at factor 2. With run_abs_limit at 1 it
        // stays 3600, while a CPU limit is still scaled.
        v = scaleLimit(v, i >= 2 && runAbsolute ? 1.0f : *factor);
      }
    }
  }
  free(spec);
  return 1;
}

// Accepts "maximum", "minimum maximum" or "minimum default maximum". Returns 1 when the text is
// accepted, even if it holds no numbers, 0 when it is refused and -1 for null. The queue is
// changed only after all values pass, so a refused line leaves its old limits whole.
int parseProcLimit(const char *text, queueInfoEnt *qp, const char *fname, int lineNum,
                   const char *pname) {
  static const char head[] = "%s: File %s in section Queue ending at line %d: ";
  if (!text) return -1;
  std::string copy(text);
  if (size_t hash = copy.find('#'); hash != std::string::npos) copy.resize(hash);
  char *sp = copy.data();
  int v[3];
  int n = 0;
  while (char *w = getNextWord_(&sp)) {
    // A fourth word is refused before anything is stored, which keeps n within the three elements
    // of v.
    if (n == 3) {
      vnSysLog(LOG_ERR,
               (std::string(head) + "PROCLIMIT has too many parameters; ignored. "
                                    "PROCLIMIT=[minimum [default]] maximum")
                   .c_str(),
               pname, fname, lineNum);
      return 0;
    }
    std::string word(w);
    if ((v[n] = my_atoi(w, INT_MAX, 0)) == INT_MAX) {
      vnSysLog(
          LOG_ERR,
          (std::string(head) + "PROCLIMIT value <%s> isn't a positive integer; ignored").c_str(),
          pname, fname, lineNum, word.c_str());
      return 0;
    }
    n++;
  }
  // A single number is the maximum: "4" gives minimum 1, default 1 and maximum 4.
  if (n == 1) {
    qp->procLimit = v[0];
    qp->minProcLimit = qp->defProcLimit = 1;
  } else if (n == 2) {
    if (v[0] > v[1]) {
      vnSysLog(LOG_ERR,
               (std::string(head) +
                "PROCLIMIT values <%d %d> are not valid; ignored. PROCLIMIT "
                "values must satisfy the following condition: 1 <= minimum <= maximum")
                   .c_str(),
               pname, fname, lineNum, v[0], v[1]);
      return 0;
    }
    // With two numbers the default follows the minimum: "2 8" gives 2, 2 and 8.
    qp->minProcLimit = qp->defProcLimit = v[0];
    qp->procLimit = v[1];
  } else if (n == 3) {
    if (v[0] > v[1] || v[1] > v[2]) {
      vnSysLog(LOG_ERR,
               (std::string(head) + "PROCLIMIT value <%d %d %d> is not valid; ignored. PROCLIMIT "
                                    "values must satisfy the following condition: 1 <= minimum <= "
                                    "default <= maximum")
                   .c_str(),
               pname, fname, lineNum, v[0], v[1], v[2]);
      return 0;
    }
    qp->minProcLimit = v[0];
    qp->defProcLimit = v[1];
    qp->procLimit = v[2];
  }
  return 1;
}

// Reads plain integers with no unit or host spec. Unlike parseOneLimit, a refused word overwrites
// its target with INT_MAX, so the limit ends up unset. The result is 0 in every case.
int parseDefAndMaxLimits(keymap key, int *defaultLimit, int *maxLimit, const char *fname,
                         int lineNum, const char *pname) {
  if (!key.val) return 0;
  std::string copy(key.val);
  char *sp = copy.data();
  char *first = getNextWord_(&sp);
  if (!first) return 0;
  std::string firstWord(first);
  char *second = getNextWord_(&sp);
  auto readInto = [&](char *word, int *out, const char *what) {
    // The word is saved for the message before my_atoi gets the writable buffer.
    std::string shown(word);
    *out = my_atoi(word, INT_MAX, 0);
    if (*out != INT_MAX) return;
    vnSysLog(LOG_ERR,
             (std::string("%s: File %s in section Queue at line %d: ") + what +
              " value <%s> of %s isn't a positive integer between 0 and %d; ignored.")
                 .c_str(),
             pname, fname, lineNum, shown.c_str(), key.key, INT_MAX);
    warn();
  };
  if (second) {
    readInto(firstWord.data(), defaultLimit, "Default");
    readInto(second, maxLimit, "Maximum");
  } else {
    readInto(firstWord.data(), maxLimit, "Maximum");
  }
  // Only a default from this same line is checked: "10 5" ends with both at 5, while a lone
  // maximum never touches the default.
  if (second && *defaultLimit != INT_MAX && *maxLimit != INT_MAX && *defaultLimit > *maxLimit) {
    vnSysLog(LOG_ERR,
             "%s: File %s in section Queue at line %d: The default %s %d should not be greater "
             "than the max %d; ignoring the default and using max value also as default %s",
             pname, fname, lineNum, key.key, *defaultLimit, *maxLimit, key.key);
    *defaultLimit = *maxLimit;
  }
  return 0;
}

void addBinaryAttributes(const char *fname, int lineNum, queueInfoEnt *qp, keymap *key,
                         unsigned int attrib, const char *attribName) {
  if (!key || !key->val || !*key->val) return;
  // The bit is cleared first, so an unknown word ends up as no. An absent or empty value returned
  // above and leaves the bit as it was.
  qp->qAttrib &= ~int(attrib);
  if (strcasecmp(key->val, "y") == 0 || strcasecmp(key->val, "yes") == 0) {
    qp->qAttrib |= int(attrib);
  } else if (strcasecmp(key->val, "n") != 0 && strcasecmp(key->val, "no") != 0) {
    vnSysLog(LOG_ERR,
             "%s: File %s in section Queue ending at line %d: %s value <%s> isn't one of 'Y', 'y', "
             "'n' or 'N'; ignored",
             "addBinaryAttributes", fname, lineNum, attribName, key->val);
    warn();
  }
}

// Reads one or more ACTION[command] items. "SUSPEND[CHKPNT] RESUME[SIGCONT]" stores SIG_CHKPNT as
// the suspend command and SIGCONT as the resume command. Each kind of error has its own negative
// code, and items stored before the error stay in the queue.
int parseSigActCmd(queueInfoEnt *qp, const char *linep, const char *fname, int lineNum,
                   const char *section) {
  static const char fn[] = "parseSigActCmd";
  if (!section) section = "";
  auto fail = [&](const char *what, int code) {
    // A null fname silences the log, but vnserrno is still set.
    if (fname)
      vnSysLog(LOG_ERR, (std::string("%s:File %s %s at line %d: ") + what).c_str(), fn, fname,
               section, lineNum);
    warn();
    return code;
  };
  const char *p = linep ? linep : "";
  // The body runs at least once, so an empty line is reported as a missing keyword instead of
  // passing.
  do {
    skipBlanks(&p);
    const char *start = p;
    while (*p && !strchr(" \t,[]", *p)) p++;
    std::string action(start, p);
    if (action.empty()) return fail("SUSPEND, RESUME or TERMINATE is missing", -1);
    if (action != "SUSPEND" && action != "RESUME" && action != "TERMINATE")
      return fail("wrong KEYWORD", -2);
    skipBlanks(&p);
    if (*p != '[') return fail("'[' is missing", -3);
    p++;
    skipBlanks(&p);
    // The command runs to the first closing bracket and so can't contain one itself.
    const char *close = strchr(p, ']');
    if (!close) return fail("']' is missing", -5);
    std::string cmd(p, close);
    p = close + 1;
    if (action == "RESUME" && cmd == "CHKPNT") {
      if (fname)
        vnSysLog(LOG_ERR, "%s: File %s %s at line %d: 'CHKPNT' is not valid in RESUME", fn, fname,
                 section, lineNum);
      return -7;
    }
    if (cmd == "CHKPNT") cmd = "SIG_CHKPNT";
    char *copy = putstr_(cmd.c_str());
    if (!copy) {
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", int(cmd.size() + 1));
      vnserrno = VNSE_NO_MEM;
      return -1;
    }
    // An action given twice keeps the last command, and the earlier one is freed.
    replaceText(action == "SUSPEND"  ? &qp->suspendActCmd
                : action == "RESUME" ? &qp->resumeActCmd
                                     : &qp->terminateActCmd,
                copy);
    skipBlanks(&p);
  } while (*p);
  return 0;
}

// Marks each named suspend reason so that its sigMap entry means terminate. Words are applied as
// they are read, so those ahead of an unknown word stay marked although -1 is returned. Null or
// empty text marks nothing and returns 0.
int terminateWhen(queueInfoEnt *qp, const char *linep, const char *fname, int lineNum,
                  const char *section) {
  std::string copy(linep ? linep : "");
  char *sp = copy.data();
  while (const char *w = getNextWord_(&sp)) {
    int index = strcmp(w, "USER") == 0     ? SIGMAP_SUSP_USER
                : strcmp(w, "LOAD") == 0   ? SIGMAP_SUSP_LOAD
                : strcmp(w, "WINDOW") == 0 ? SIGMAP_SUSP_WINDOW
                                           : -1;
    if (index < 0) {
      if (fname)
        vnSysLog(LOG_ERR, "%s:File %s %s at line %d: LOAD or WINDOW is missing", "terminateWhen",
                 fname, section ? section : "", lineNum);
      warn();
      return -1;
    }
    qp->sigMap[index] = TERMINATE_MARK;
  }
  return 0;
}

// Finds its two keywords anywhere in the text. "MAX_RESERVE_TIME[5] BACKFILL" sets slotHoldTime to
// 5 and the backfill attribute. Text with neither keyword changes nothing and returns 0.
int getReserve(const char *reserve, queueInfoEnt *qp, const char *fname, int lineNum) {
  static const char fn[] = "getReserve";
  auto fail = [&](const char *what, auto... args) {
    vnSysLog(LOG_ERR,
             (std::string("%s: File %s in section Queue ending at line %d: ") + what).c_str(), fn,
             fname, lineNum, args...);
    warn();
    return -1;
  };
  if (!reserve) return -1;
  if (const char *p = strstr(reserve, "MAX_RESERVE_TIME")) {
    p += strlen("MAX_RESERVE_TIME");
    skipBlanks(&p);
    if (!*p)
      return fail("MAX_RESERVE_TIME is specified without period time; ignoring SLOT_RESERVE");
    if (*p != '[')
      return fail("MAX_RESERVE_TIME <%s> is specified without '['; ignoring SLOT_RESERVE", reserve);
    const char *start = ++p;
    while (isdigit(static_cast<unsigned char>(*p))) p++;
    // Blanks may stand between the digits and the closing bracket; any other character ends the
    // parse here.
    if (*p != ']' && *p != ' ')
      return fail("MAX_RESERVE_TIME is specified without ']'; ignoring SLOT_RESERVE");
    std::string digits(start, p);
    skipBlanks(&p);
    if (*p != ']') return fail("MAX_RESERV_TIME is specified without ']';ignoring SLOT_RESERVE");
    qp->slotHoldTime = my_atoi(digits.data(), INT_MAX, 0);
    if (qp->slotHoldTime == INT_MAX)
      return fail("Value <%s> of MAX_RESERV_TIME for queue <%s> isn't an integer between 1 and %d; "
                  "ignored.",
                  digits.c_str(), qp->queue ? qp->queue : "", INT_MAX);
  }
  if (strstr(reserve, "BACKFILL")) {
    // The time must be read before this test, because backfill is accepted only with a hold time.
    // One already set in the queue counts too.
    if (qp->slotHoldTime == INT_MAX)
      return fail("BACKFILL is specified without MAX_RESERV_TIME for SLOT_RESERVE; ignoring");
    qp->qAttrib |= Q_ATTRIB_BACKFILL;
  }
  return 0;
}

// Splits the loan period off the ownership text: from "USERS[a] LOAN_DURATION[14]" the queue keeps
// the part before LOAN_DURATION and a loan_duration of 14. A missing bracket returns -1 with the
// queue unchanged.
int parse_ownership(queueInfoEnt *qp, const char *text) {
  if (!qp || !text) return -1;
  char *copy = putstr_(text);
  if (!copy) return -1;
  if (char *word = strstr(copy, "LOAN_DURATION")) {
    const char *open = word + strlen("LOAN_DURATION");
    // The opening bracket must follow the keyword directly, with no blank between.
    const char *close = *open == '[' ? strchr(open, ']') : nullptr;
    if (!close) {
      free(copy);
      return -1;
    }
    int days = 0;
    // Stopping at INT_MAX / 10 keeps the next multiplication and addition within an int. Digits
    // past that point are ignored, and no digits at all give 0.
    for (const char *d = open + 1; isdigit(static_cast<unsigned char>(*d)) && days < INT_MAX / 10;
         d++)
      days = days * 10 + (*d - '0');
    qp->loan_duration = days;
    *word = '\0';
  }
  replaceText(&qp->ownership, copy);
  return 0;
}

// Returns 1 for a usable directory and 0 for everything else, null included. The path must be
// writable, because one trailing slash or backslash is cut off in the caller's own buffer.
int checkJobAttaDir(char *path) {
  if (!path || checkSpoolDir(path) != 0) return 0;
  size_t n = strlen(path);
  if (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = '\0';
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int set_group_slots(groupInfoEnt *gp, const char *slotName) {
  if (!gp || !slotName) return -1;
  // The copy is made before the old value is freed, so slotName may even be the current field.
  replaceText(&gp->group_slots, putstr_(slotName));
  return 0;
}

// Empty text means no limit. A number that is zero, negative or too large is logged and also
// becomes INT_MAX, with 0 still returned, so the result tells only whether the arguments were
// null.
int set_group_max_slots(groupInfoEnt *gp, const char *text) {
  if (!gp || !text) return -1;
  if (!*text) {
    gp->max_slots = INT_MAX;
    return 0;
  }
  // strtol stops at the first character that isn't a digit, so "12x" counts as 12.
  long v = strtol(text, nullptr, 10);
  if (v <= 0 || v > INT_MAX) {
    vnSysLog(LOG_ERR, "%s: invalid max_group_slot %s assuming INT32_MAX", "set_group_max_slots",
             text);
    gp->max_slots = INT_MAX;
  } else {
    gp->max_slots = int(v);
  }
  return 0;
}

// Rebuilds the host configuration with one entry for each host in cConf. Without cConf it adds
// nothing and succeeds; if addHost fails, hosts added before stay in place.
int setDefaultHost(vnInfo *info) {
  static const char fn[] = "setDefaultHost";
  if (handleHostMem() < 0) return -1;
  for (int i = 0; cConf && i < cConf->numHosts; i++) {
    hostInfo &ch = cConf->hosts[i];
    hostInfoEnt h;
    initHostInfo(&h);
    // The name is borrowed from cConf and not copied, so h must not be used to free it.
    h.host = ch.hostName;
    for (int m = 0; info && ch.hostModel && m < info->nModels; m++)
      if (strcmp(ch.hostModel, info->hostModels[m]) == 0) h.cpuFactor = info->cpuFactor[m];
    if (!addHost(&h, &ch, 1)) {
      vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "addHost");
      return -1;
    }
  }
  return 0;
}

// Sets up a user configuration with the single user "default" and no limits. The entry goes into
// the working table users first and is then copied to uConf, so handleUserMem has to run before
// addUser.
int setDefaultUser() {
  static const char fn[] = "setDefaultUser";
  if (handleUserMem() < 0) return -1;
  if (!addUser("default", INT_MAX, FLOAT_NOT_SET, fn, 1, INT_MAX)) return -1;
  size_t size = size_t(numofusers) * sizeof(userInfoEnt);
  if (!(uConf->users = static_cast<userInfoEnt *>(malloc(size)))) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", int(size));
    // The error is fatal here and not a warning, since no user configuration is left to go on
    // with.
    vnserrno = VNSE_CONF_FATAL;
    freeWorkUser(1);
    freeUConf(uConf, 0);
    return -1;
  }
  // Assignment copies pointers and not what they point to, so the two tables share that data from
  // here on.
  for (int i = 0; i < numofusers; i++) uConf->users[i] = *users[i];
  uConf->numUsers = numofusers;
  return 0;
}
