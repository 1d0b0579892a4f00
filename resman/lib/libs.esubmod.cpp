// The submission hook's modification files: KEY=VALUE lines that set or reset fields of
// the submission record, NAME=VALUE lines that set variables of the submitting process,
// and the wrapping of a multi-line command into a one-command script.
#include "libs.esub.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The function name put in front of the log messages. The helpers log under the name of the public
// entry point, not their own.
constexpr const char *kFn = "modifyJobInformation";
// The characters that end a key or a variable name.
constexpr const char *kNameEnd = " \t=!@#$%^&*()";

// Value types of the key table.
enum ParmType {
  NUMBER_OPTION = 1, // number field under an options bit
  STRING_OPTION,     // string field under an options bit
  NUMBER_RESET,      // number field whose reset stores a fixed value
  FLAG_OPTION,       // options bit
  NUMBER_OPTION2,    // number field under an options2 bit
  STRING_OPTION2,    // string field under an options2 bit
  FLAG_OPTION2,      // options2 bit
  RESOURCE_LIMIT,    // an rLimits entry
  HOST_LIST,         // askedHosts
};

// One key: its field (a string member, or a number through its setter, or for limits
// the rLimits index) and its option bit (for NUMBER_RESET the reset value).
struct jobSubReqParam {
  // A null name marks the end of the table, which is what findParam stops at.
  const char *parmName;
  ParmType parmType;
  // Null for keys that are not strings. It also serves as identity: comparing it with
  // &submit::command is how the command line gets its special treatment.
  char *submit::*text;
  void (*set)(submit &, long);
  int fieldOffset;
  int subOption;
};

// The number fields differ in type, so a single member pointer cannot reach them all. Each setter
// converts the long itself; numberValue has already limited file values to the int range, so the
// conversion to int loses nothing.
void setChkpntPeriod(submit &s, long v) {
  s.chkpntPeriod = time_t(v);
}
void setUserPriority(submit &s, long v) {
  s.userPriority = int(v);
}
void setNumProcessors(submit &s, long v) {
  s.numProcessors = int(v);
}
void setMaxNumProcessors(submit &s, long v) {
  s.maxNumProcessors = int(v);
}
void setBeginTime(submit &s, long v) {
  s.beginTime = time_t(v);
}
void setTermTime(submit &s, long v) {
  s.termTime = time_t(v);
}

// Resetting the processor count stores 2147483646. As applyParam then raises a smaller maximum to
// the count, a maximum of 4 becomes 2147483646 as well.
constexpr int kProcsReset = 0x7ffffffe;
// Cannot be mistaken for a limit from the file, since numberValue accepts no minus sign.
constexpr int kLimitReset = -2;

// These macros fill the columns that a kind of key does not use with null or 0. The type must fit
// the macro: applyParam calls the setter or follows the member pointer without testing it.
#define STR(key, field, type, bit)                                                                 \
  { key, type, &submit::field, nullptr, 0, bit }
#define FLAG(key, type, bit)                                                                       \
  { key, type, nullptr, nullptr, 0, bit }
#define NUM(key, setter, type, bitOrReset)                                                         \
  { key, type, nullptr, setter, 0, bitOrReset }
#define LIMIT(key, index)                                                                          \
  { key, RESOURCE_LIMIT, nullptr, nullptr, index, 0 }

// The last column means a bit of options or options2 according to the type, but for NUMBER_RESET
// it is the value to store. VN_SUB_COMMAND_LINE has bit 0, so setBit changes nothing for it and
// the string itself is the whole effect. VN_SUB_OTHER_FILES is absent because applyParamFile
// handles those keys before the lookup.
const jobSubReqParam jobSubReqParams[] = {
    STR("VN_SUB_JOB_NAME", jobName, STRING_OPTION, SUB_JOB_NAME),
    STR("VN_SUB_QUEUE", queue, STRING_OPTION, SUB_QUEUE),
    STR("VN_SUB_IN_FILE", inFile, STRING_OPTION, SUB_IN_FILE),
    STR("VN_SUB_OUT_FILE", outFile, STRING_OPTION, SUB_OUT_FILE),
    STR("VN_SUB_ERR_FILE", errFile, STRING_OPTION, SUB_ERR_FILE),
    FLAG("VN_SUB_EXCLUSIVE", FLAG_OPTION, SUB_EXCLUSIVE),
    FLAG("VN_SUB_NOTIFY_END", FLAG_OPTION, SUB_NOTIFY_END),
    FLAG("VN_SUB_OUT_NOTIFY_BEGIN", FLAG_OPTION, SUB_NOTIFY_BEGIN),
    NUM("VN_SUB_CHKPNT_PERIOD", setChkpntPeriod, NUMBER_OPTION, SUB_CHKPNT_PERIOD),
    STR("VN_SUB_CHKPNT_DIR", chkpntDir, STRING_OPTION, SUB_CHKPNT_DIR),
    FLAG("VN_SUB_RESTART_FORCE", FLAG_OPTION, SUB_RESTART_FORCE),
    FLAG("VN_SUB_RESTART", FLAG_OPTION, SUB_RESTART),
    FLAG("VN_SUB_RERUNNABLE", FLAG_OPTION, SUB_RERUNNABLE),
    FLAG("VN_SUB_WINDOW_SIG", FLAG_OPTION, SUB_WINDOW_SIG),
    STR("VN_SUB_HOST_SPEC", hostSpec, STRING_OPTION, SUB_HOST_SPEC),
    STR("VN_SUB_DEPEND_COND", dependCond, STRING_OPTION, SUB_DEPEND_COND),
    STR("VN_SUB_RES_REQ", resReq, STRING_OPTION, SUB_RES_REQ),
    STR("VN_SUB_PRE_EXEC", preExecCmd, STRING_OPTION, SUB_PRE_EXEC),
    STR("VN_SUB_POST_EXEC", postExecCmd, STRING_OPTION, SUB_POST_EXEC),
    STR("VN_SUB_LOGIN_SHELL", loginShell, STRING_OPTION, SUB_LOGIN_SHELL),
    STR("VN_SUB_MAIL_USER", mailUser, STRING_OPTION, SUB_MAIL_USER),
    FLAG("VN_SUB_MODIFY", FLAG_OPTION, SUB_MODIFY),
    FLAG("VN_SUB_MODIFY_ONCE", FLAG_OPTION, SUB_MODIFY_ONCE),
    STR("VN_SUB_PROJECT_NAME", projectName, STRING_OPTION, SUB_PROJECT_NAME),
    FLAG("VN_SUB_INTERACTIVE", FLAG_OPTION, SUB_INTERACTIVE),
    FLAG("VN_SUB_PTY", FLAG_OPTION, SUB_PTY),
    FLAG("VN_SUB_PTY_SHELL", FLAG_OPTION, SUB_PTY_SHELL),
    {"VN_SUB_HOSTS", HOST_LIST, nullptr, nullptr, 0, 0},
    FLAG("VN_SUB_HOLD", FLAG_OPTION2, SUB2_HOLD),
    NUM("VN_SUB2_JOB_PRIORITY", setUserPriority, NUMBER_OPTION2, SUB2_JOB_PRIORITY),
    LIMIT("VN_SUB_RLIMIT_CPU", 0),
    LIMIT("VN_SUB_RLIMIT_FSIZE", 1),
    LIMIT("VN_SUB_RLIMIT_DATA", 2),
    LIMIT("VN_SUB_RLIMIT_STACK", 3),
    LIMIT("VN_SUB_RLIMIT_CORE", 4),
    LIMIT("VN_SUB_RLIMIT_RSS", 5),
    LIMIT("VN_SUB_RLIMIT_NOFILE", 6),
    LIMIT("VN_SUB_RLIMIT_PTIME", 7),
    LIMIT("VN_SUB_RLIMIT_SWAP", 8),
    LIMIT("VN_SUB_RLIMIT_RUN", 9),
    LIMIT("VN_SUB_RLIMIT_PROCESS", 10),
    NUM("VN_SUB_NUM_PROCESSORS", setNumProcessors, NUMBER_RESET, kProcsReset),
    NUM("VN_SUB_MAX_NUM_PROCESSORS", setMaxNumProcessors, NUMBER_RESET, kProcsReset),
    NUM("VN_SUB_BEGIN_TIME", setBeginTime, NUMBER_RESET, 0),
    NUM("VN_SUB_TERM_TIME", setTermTime, NUMBER_RESET, 0),
    STR("VN_SUB_COMMAND_LINE", command, STRING_OPTION, 0),
    STR("VN_SUB_USER_GROUP", userGroup, STRING_OPTION, SUB_USER_GROUP),
    STR("VN_SUB2_JOB_DESC", job_description, STRING_OPTION2, SUB2_JOB_DESC),
    STR("VN_SUB2_CWD", cwd, STRING_OPTION2, SUB2_CWD),
    STR("VN_SUB2_APP", app, STRING_OPTION2, SUB2_APP),
    STR("VN_SUB2_JOB_GROUP", job_group, STRING_OPTION2, SUB2_JOB_GROUP),
    STR("VN_SUB2_EL_NOTIFY_CMD", elNotifyCmd, STRING_OPTION2, SUB2_EL_NOTIFY_CMD),
    STR("VN_SUB2_RERUNEXIT", rerunExit, STRING_OPTION2, SUB2_RERUNEXIT),
    {nullptr, ParmType(0), nullptr, nullptr, 0, 0},
};
// Counts the keys plus the ending row; a key added or removed must be matched here or the build
// stops.
static_assert(std::size(jobSubReqParams) == 53 + 1);

#undef STR
#undef FLAG
#undef NUM
#undef LIMIT

// The whole name must match, case included, so VN_SUB_RESTART does not catch VN_SUB_RESTART_FORCE.
// Null means an unknown key.
const jobSubReqParam *findParam(const char *key) {
  for (const jobSubReqParam *p = jobSubReqParams; p->parmName; p++)
    if (strcmp(p->parmName, key) == 0) return p;
  return nullptr;
}

void invalidNumber(const char *value, const char *key) {
  vnSysLog(LOG_WARNING,
           "%s: Invalid value(%s) read from $VN_SUB_MODIFY_FILE for parameter %s, the setting "
           "will be ignored. The value of this parameter can only be SUB_RESET or an integer.",
           kFn, value, key);
}
void invalidFlag(const char *value, const char *key) {
  vnSysLog(LOG_WARNING,
           "%s: Invalid value(%s) read from $VN_SUB_MODIFY_FILE for parameter %s, the setting "
           "will be ignored. The value of this parameter can only be SUB_RESET or 'Y'.",
           kFn, value, key);
}
void invalidString(const char *value, const char *key) {
  vnSysLog(LOG_WARNING,
           "%s: Invalid value(%s) read from $VN_SUB_MODIFY_FILE for parameter %s, the setting "
           "will be ignored.",
           kFn, value, key);
}
void emptyValue(const char *key) {
  vnSysLog(LOG_WARNING, "%s: The value of parameter %s is empty, the setting will be ignored.", kFn,
           key);
}

// The number form within the 32-bit range, or false.
bool numberValue(const char *value, long *out) {
  // Signs and leading zeros are refused before strtol sees the text, so "-5" and "010" fail.
  if (!stringIsDigitNumber(value)) return false;
  // strtol reports overflow through errno alone and does not clear it on success, hence the reset.
  // 2147483647 is accepted and 2147483648 refused, also where long has 64 bits.
  errno = 0;
  const long v = strtol(value, nullptr, 10);
  if (errno || v > INT_MAX) return false;
  *out = v;
  return true;
}

// Keeps a bit out of one word when it enters the other, so a key is either asked for or reset.
// When a file names a key twice, the later line therefore undoes the earlier one completely.
void setBit(int &options, int &del, int bit, bool on) {
  if (on) {
    options |= bit;
    del &= ~bit;
  } else {
    options &= ~bit;
    del |= bit;
  }
}

// The strings this call put into the record. The values they replace may belong to the
// caller and are never freed here; a value the same file set before is.
struct Placed {
  // Plain pointers without a destructor that frees them: when the file is done the strings stay in
  // the record, and just the list of them goes away.
  std::vector<void *> ptrs;
  void add(void *p) { ptrs.push_back(p); }
  // Frees p when this call allocated it.
  void release(void *p) {
    for (void *&q : ptrs)
      if (p && q == p) {
        free(p);
        // The slot is emptied so that the same address, if malloc hands it out again, is not
        // matched through a stale entry.
        q = nullptr;
        break;
      }
  }
  // Emptied slots hold null, so a null argument has to be ruled out first or it would be found.
  bool has(void *p) const { return p && std::find(ptrs.begin(), ptrs.end(), p) != ptrs.end(); }
};

// An owned copy of the hosts of text; false (with the library's message logged) when
// the list cannot be split.
bool setAskedHosts(submit &s, const char *text, Placed &placed) {
  char **list = nullptr;
  int count = 0, bad = -1;
  if (getAskedHosts_(text, &list, &count, &bad, 0) < 0) {
    vnSysLog(LOG_WARNING, "%s: %s", kFn, vnSysMsg());
    return false;
  }
  // The extra entry leaves a null after the last host and keeps the request above zero bytes when
  // the list is empty.
  char **owned = static_cast<char **>(calloc(size_t(count) + 1, sizeof(char *)));
  if (!owned) return false;
  for (int i = 0; i < count; i++)
    if (!(owned[i] = strdup(list[i] ? list[i] : ""))) {
      // Nothing has been stored in the record yet, so undoing the copies made so far leaves the
      // previous host list intact.
      for (int j = 0; j < i; j++) free(owned[j]);
      free(owned);
      return false;
    }
  // Only the array is registered in placed, not its strings, so they are freed one by one here. It
  // has to happen before numAskedHosts changes, because that field still holds the length of the
  // old array. A list that came from the caller fails the test and is left alone.
  if (placed.has(s.askedHosts)) {
    for (int i = 0; i < s.numAskedHosts; i++) free(s.askedHosts[i]);
    placed.release(s.askedHosts);
  }
  placed.add(owned);
  s.askedHosts = owned;
  s.numAskedHosts = count;
  return true;
}

// A string field takes a copy of its own: the record's strings are freed with it.
void storeString(submit &s, const jobSubReqParam &p, const char *value, Placed &placed) {
  // The command needs two extra steps: wrapping when it spans lines, and a second copy when the
  // submission modifies a job.
  const bool command = p.text == &submit::command;
  const char *text = value;
  if (command && !(text = wrapCommandLine(value))) {
    invalidString(value, p.parmName);
    return;
  }
  // Both value and the wrapped text sit in static buffers that a later line of the file
  // overwrites, so the record cannot point at them.
  char *copy = strdup(text);
  if (!copy) return;
  // The bit is read as it stands at this line: VN_SUB_MODIFY=Y counts when it comes earlier in the
  // file than VN_SUB_COMMAND_LINE, not when it comes later.
  if (command && (s.options & SUB_MODIFY)) {
    // command and newCommand get separate copies so that releasing one does not leave the other
    // dangling. Both are allocated before the record is touched, so running out of memory changes
    // nothing.
    char *second = strdup(text);
    if (!second) {
      free(copy);
      return;
    }
    placed.release(s.newCommand);
    placed.add(second);
    s.newCommand = second;
    setBit(s.options2, s.delOptions2, SUB2_MODIFY_CMD, true);
  }
  placed.release(s.*p.text);
  placed.add(copy);
  s.*p.text = copy;
  if (p.parmType == STRING_OPTION2)
    setBit(s.options2, s.delOptions2, p.subOption, true);
  else
    setBit(s.options, s.delOptions, p.subOption, true);
}

void applyParam(submit &s, const jobSubReqParam &p, const char *value, Placed &placed) {
  const char *key = p.parmName;
  // The token counts only without quotes: "SUB_RESET" inside double quotes begins with a quote
  // character, does not match, and is stored by the string keys as ordinary text.
  const bool isReset = stringIsToken(value, "SUB_RESET");
  long n = 0;
  switch (p.parmType) {
  case NUMBER_OPTION:
  case NUMBER_OPTION2: {
    // References to the pair of words that the type selects, so one body serves the options and
    // the options2 keys.
    int &options = p.parmType == NUMBER_OPTION ? s.options : s.options2;
    int &del = p.parmType == NUMBER_OPTION ? s.delOptions : s.delOptions2;
    if (isReset) {
      // A reset moves the bit and leaves the number in its field; the bits tell whether the field
      // counts.
      setBit(options, del, p.subOption, false);
    } else if (numberValue(value, &n)) {
      p.set(s, n);
      setBit(options, del, p.subOption, true);
    } else {
      invalidNumber(value, key);
    }
    break;
  }
  case STRING_OPTION:
  case STRING_OPTION2: {
    int &options = p.parmType == STRING_OPTION ? s.options : s.options2;
    int &del = p.parmType == STRING_OPTION ? s.delOptions : s.delOptions2;
    // Empty here means nothing after the "=". A pair of quotes with nothing between them is not
    // empty in this sense and stores an empty string.
    if (checkEmptyString(value)) {
      emptyValue(key);
    } else if (p.text == &submit::command && (s.options & SUB_RESTART)) {
      // A restart runs what the checkpoint holds.
    } else if (isReset) {
      setBit(options, del, p.subOption, false);
    } else if (const char *text = extractStringValue(value)) {
      storeString(s, p, text, placed);
    } else {
      invalidString(value, key);
    }
    break;
  }
  case NUMBER_RESET:
    if (isReset)
      p.set(s, p.subOption);
    else if (numberValue(value, &n))
      p.set(s, n);
    else
      invalidNumber(value, key);
    // Keeps the maximum from falling below the count whichever of the two lines comes last. With a
    // count of 8 and a maximum of 4 the record ends at 8 and 8; a maximum given above the count
    // stays as it is.
    if (s.maxNumProcessors < s.numProcessors) s.maxNumProcessors = s.numProcessors;
    break;
  case FLAG_OPTION:
  case FLAG_OPTION2: {
    int &options = p.parmType == FLAG_OPTION ? s.options : s.options2;
    int &del = p.parmType == FLAG_OPTION ? s.delOptions : s.delOptions2;
    if (stringIsToken(value, "Y"))
      setBit(options, del, p.subOption, true);
    else if (isReset)
      setBit(options, del, p.subOption, false);
    else
      invalidFlag(value, key);
    break;
  }
  case RESOURCE_LIMIT:
    if (isReset)
      s.rLimits[p.fieldOffset] = kLimitReset;
    else if (numberValue(value, &n))
      s.rLimits[p.fieldOffset] = int(n);
    else
      invalidNumber(value, key);
    break;
  case HOST_LIST:
    if (checkEmptyString(value)) {
      emptyValue(key);
    } else if (const char *text = extractStringValue(value)) {
      // The option bit follows the outcome: a list that could not be copied clears SUB_HOST, while
      // the array already in the record is not replaced.
      if (setAskedHosts(s, text, placed))
        s.options |= SUB_HOST;
      else
        s.options &= ~SUB_HOST;
    } else {
      invalidString(value, key);
    }
    break;
  }
}

// The file when the real user alone could have written it: a regular file (the last
// component no link), owned by the real user, not writable by group or others. Anything
// else under the name was planted and is left alone.
FILE *openOwnFile(const std::string &path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO, which the type
  // check below then refuses. O_NOFOLLOW makes the open itself fail on a link.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is the ordinary case of a hook that changes nothing, so it is not logged.
    if (errno != ENOENT) vnSysLog(LOG_WARNING, "%s: open(%s) failed: %m", kFn, path.c_str());
    return nullptr;
  }
  struct stat st;
  // Tests the open descriptor and not the path, so the file that is checked is the very one that
  // is read, even if the name is replaced in between.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH))) {
    vnSysLog(LOG_WARNING,
             "%s: %s is not a regular file of user %d that only its owner can write; ignored", kFn,
             path.c_str(), int(getuid()));
    close(fd);
    return nullptr;
  }
  FILE *fp = fdopen(fd, "r");
  // After a successful fdopen the stream owns the descriptor and fclose closes it; after a failed
  // one it is still ours to close.
  if (!fp) close(fd);
  return fp;
}

// The key or name of a line and the text after the "=" that follows it, blanks skipped;
// false for a line without one.
bool splitLine(char *line, std::string &key, char *&value) {
  char *p = line;
  const char *word = getNextWordSet(&p, kNameEnd);
  if (!word) return false;
  key = word;
  char *eq = strchr(p, '=');
  if (!eq) return false;
  value = eq + 1;
  while (*value == ' ' || *value == '\t') value++;
  return true;
}

void applyParamFile(submit &s, const std::string &path) {
  FILE *fp = openOwnFile(path);
  if (!fp) return;
  int lineNum = 0;
  std::string key;
  // Lives for one file, so a string set by an earlier line is freed when a later line replaces it,
  // while strings that were in the record before stay untouched.
  Placed placed;
  while (char *line = getNextLineC_(fp, &lineNum, 1)) {
    char *value = nullptr;
    if (!splitLine(line, key, value)) {
      vnSysLog(LOG_WARNING, "%s: line %d of %s has no value; ignored", kFn, lineNum, path.c_str());
      continue;
    }
    // Compared as a prefix because the transfers use numbered keys such as VN_SUB_OTHER_FILES_0
    // besides the plain name. This has to precede findParam, which would report them as unknown.
    if (key.rfind("VN_SUB_OTHER_FILES", 0) == 0) {
      processXFReq(key.c_str(), value, &s);
      continue;
    }
    const jobSubReqParam *p = findParam(key.c_str());
    if (!p) {
      vnSysLog(LOG_WARNING,
               "%s: Invalid parameter variable name(%s) read from $VN_SUB_MODIFY_FILE, the "
               "setting will be ignored.",
               kFn, key.c_str());
      continue;
    }
    applyParam(s, *p, value, placed);
  }
  fclose(fp);
  // Reached once the file has been opened and read to its end, whatever its lines were worth. A
  // file refused by openOwnFile returned earlier and stays in place.
  unlink(path.c_str());
}

void applyEnvFile(const std::string &path) {
  FILE *fp = openOwnFile(path);
  if (!fp) return;
  int lineNum = 0;
  std::string name;
  while (char *line = getNextLineC_(fp, &lineNum, 1)) {
    char *rest = nullptr;
    // Unlike in the parameter file, a line without "=" is passed over without a log message.
    if (!splitLine(line, name, rest)) continue;
    const char *value = getNextValueQ_(&rest, '"', '"');
    // A name with nothing after its "=" is set to the empty string, not removed from the
    // environment.
    putEnv(name.c_str(), value ? value : "");
  }
  fclose(fp);
  unlink(path.c_str());
}

} // namespace

// Null counts as empty. A blank is the space character here; a tab makes the text non-empty.
int checkEmptyString(const char *s) {
  if (!s) return 1;
  while (*s == ' ') s++;
  return *s == '\0';
}

int stringIsToken(const char *s, const char *tok) {
  if (!s || !tok) return 0;
  while (*s == ' ') s++;
  const size_t n = strlen(tok);
  if (strncmp(s, tok, n) != 0) return 0;
  // The comparison covers just the length of tok, so the rest must be checked: "Y  " matches "Y",
  // but "Yes" does not.
  return checkEmptyString(s + n);
}

int stringIsDigitNumber(const char *s) {
  if (!s) return 0;
  while (*s == ' ') s++;
  const char *digits = s;
  while (*s >= '0' && *s <= '9') s++;
  const size_t n = size_t(s - digits);
  // No digits at all, or a leading zero before further digits: "0" and "10" pass, "" and "007" do
  // not.
  if (n == 0 || (n > 1 && digits[0] == '0')) return 0;
  return checkEmptyString(s);
}

char *extractStringValue(const char *line) {
  static char value[VN_ESUB_VALUE_MAX + 1];
  if (!line) return nullptr;
  while (*line == ' ') line++;
  if (*line != '"') return nullptr;
  // The value ends at the first double quote after the opening one, and anything but blanks behind
  // it makes the whole value invalid, so text is not cut short unnoticed.
  const char *close = strchr(line + 1, '"');
  // The length limit leaves one byte of the buffer for the terminating zero: 4095 characters fit,
  // 4096 are refused.
  if (!close || size_t(close - line - 1) > VN_ESUB_VALUE_MAX || !checkEmptyString(close + 1))
    return nullptr;
  memcpy(value, line + 1, size_t(close - line - 1));
  value[close - line - 1] = '\0';
  return value;
}

char *wrapCommandLine(const char *command) {
  static char buffer[VN_ESUB_WRAP_MAX + 1];
  // The backslash inside the delimiter quotes it, so the shell copies the body without expanding
  // variables or substitutions; these are left for the script's own run. The closing line in
  // trailer is written without the backslash, as the shell compares it after quote removal.
  static const char head[] = "(cat <<_USER_\\SCRIPT_\n";
  // saveExit carries the script's status past the rm, and the last line exits a subshell with it,
  // so the job ends with the status of the user's command and not that of the cleanup.
  static const char trailer[] = "\n_USER_SCRIPT_\n) > $VN_CHKFILENAME.shell\n"
                                "chmod u+x $VN_CHKFILENAME.shell\n"
                                "$VN_JOBFILENAME.shell\n"
                                "saveExit=$?\n"
                                "/bin/rm -f $VN_JOBFILENAME.shell\n"
                                "(exit $saveExit)\n";
  if (!command) return nullptr;
  const size_t len = strlen(command);
  // A cut command would run something else than what was asked; it is refused instead.
  if (!strchr(command, '\n')) {
    if (len > VN_ESUB_WRAP_MAX) return nullptr;
    memcpy(buffer, command, len + 1);
    return buffer;
  }
  // Head, added newline and trailer take 22 + 1 + 157 = 180 characters, so a command with a
  // newline may have up to 16203. Testing beforehand means that snprintf cannot truncate the
  // script.
  if (sizeof head - 1 + len + 1 + sizeof trailer - 1 > VN_ESUB_WRAP_MAX) return nullptr;
  // The format ends the command with a newline and trailer begins with one, so the closing
  // delimiter stands on a line of its own whether or not the command ends in a newline.
  snprintf(buffer, sizeof buffer, "%s%s\n%s", head, command, trailer);
  return buffer;
}

void modifyJobInformation(submit *jobSubReq) {
  // Without a record neither file is read or removed.
  if (!jobSubReq) return;
  applyParamFile(*jobSubReq, esubModifyFile_());
  // Runs after the whole parameter file has been applied, and also when there was none, as
  // applyParamFile reports no result.
  compactXFReq(jobSubReq);
  applyEnvFile(esubModifyEnvFile_());
}
