// The site's submission hook: the parameter file that describes the submission in
// KEY=VALUE lines a shell hook can source, the run of VN_SERVERDIR's esub with the file's
// name in its environment, and the names of the modification files it may write.
#include "libs.esub.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decides how esubParamText_ writes a row: String as a quoted member of submit, Flag as the bare
// letter Y, Number as a decimal obtained through a function.
enum class Kind { String, Flag, Number };

// One line of the parameter file that an option bit governs.
struct Row {
  const char *key;
  Kind kind;
  int bit;
  bool second; // the bit lives in options2 / delOptions2
  // Set for String rows only. A null member in the submission counts as not given, even when the
  // option bit is on.
  char *submit::*text = nullptr;
  // Must be set on every Number row, because esubParamText_ calls it without a check. It is a
  // function rather than a member pointer so that fields of different types can share one
  // signature.
  long (*number)(const submit &) = nullptr;
};

long chkpntPeriod(const submit &s) {
  return long(s.chkpntPeriod);
}
long userPriority(const submit &s) {
  return s.userPriority;
}

// Rows are written in this order. The bool must agree with the word that holds the bit:
// VN_SUB_HOLD carries a SUB2 bit and so says true despite its key. Two rows may read the same
// member, as the two input file keys do with inFile, and their bits decide which key appears.
const Row kRows[] = {
    {"VN_SUB_JOB_NAME", Kind::String, SUB_JOB_NAME, false, &submit::jobName},
    {"VN_SUB_QUEUE", Kind::String, SUB_QUEUE, false, &submit::queue},
    {"VN_SUB_IN_FILE", Kind::String, SUB_IN_FILE, false, &submit::inFile},
    {"VN_SUB_OUT_FILE", Kind::String, SUB_OUT_FILE, false, &submit::outFile},
    {"VN_SUB_ERR_FILE", Kind::String, SUB_ERR_FILE, false, &submit::errFile},
    {"VN_SUB_EXCLUSIVE", Kind::Flag, SUB_EXCLUSIVE, false},
    {"VN_SUB_NOTIFY_END", Kind::Flag, SUB_NOTIFY_END, false},
    {"VN_SUB_NOTIFY_BEGIN", Kind::Flag, SUB_NOTIFY_BEGIN, false},
    {"VN_SUB_CHKPNT_PERIOD", Kind::Number, SUB_CHKPNT_PERIOD, false, nullptr, chkpntPeriod},
    {"VN_SUB_CHKPNT_DIR", Kind::String, SUB_CHKPNT_DIR, false, &submit::chkpntDir},
    {"VN_SUB_RESTART_FORCE", Kind::Flag, SUB_RESTART_FORCE, false},
    {"VN_SUB_RESTART", Kind::Flag, SUB_RESTART, false},
    {"VN_SUB_RERUNNABLE", Kind::Flag, SUB_RERUNNABLE, false},
    {"VN_SUB_WINDOW_SIG", Kind::Flag, SUB_WINDOW_SIG, false},
    {"VN_SUB_HOST_SPEC", Kind::String, SUB_HOST_SPEC, false, &submit::hostSpec},
    {"VN_SUB_DEPEND_COND", Kind::String, SUB_DEPEND_COND, false, &submit::dependCond},
    {"VN_SUB_RES_REQ", Kind::String, SUB_RES_REQ, false, &submit::resReq},
    {"VN_SUB_PRE_EXEC", Kind::String, SUB_PRE_EXEC, false, &submit::preExecCmd},
    {"VN_SUB_POST_EXEC", Kind::String, SUB_POST_EXEC, false, &submit::postExecCmd},
    {"VN_SUB_LOGIN_SHELL", Kind::String, SUB_LOGIN_SHELL, false, &submit::loginShell},
    {"VN_SUB_MAIL_USER", Kind::String, SUB_MAIL_USER, false, &submit::mailUser},
    {"VN_SUB_MODIFY", Kind::Flag, SUB_MODIFY, false},
    {"VN_SUB_MODIFY_ONCE", Kind::Flag, SUB_MODIFY_ONCE, false},
    {"VN_SUB_PROJECT_NAME", Kind::String, SUB_PROJECT_NAME, false, &submit::projectName},
    {"VN_SUB_INTERACTIVE", Kind::Flag, SUB_INTERACTIVE, false},
    {"VN_SUB_PTY", Kind::Flag, SUB_PTY, false},
    {"VN_SUB_PTY_SHELL", Kind::Flag, SUB_PTY_SHELL, false},
    {"VN_SUB_HOLD", Kind::Flag, SUB2_HOLD, true},
    {"VN_SUB2_JOB_PRIORITY", Kind::Number, SUB2_JOB_PRIORITY, true, nullptr, userPriority},
    {"VN_SUB2_IN_FILE_SPOOL", Kind::String, SUB2_IN_FILE_SPOOL, true, &submit::inFile},
    {"VN_SUB2_JOB_CMD_SPOOL", Kind::Flag, SUB2_JOB_CMD_SPOOL, true},
    {"VN_SUB_USER_GROUP", Kind::String, SUB_USER_GROUP, false, &submit::userGroup},
    {"VN_SUB2_JOB_DESC", Kind::String, SUB2_JOB_DESC, true, &submit::job_description},
    {"VN_SUB2_CWD", Kind::String, SUB2_CWD, true, &submit::cwd},
    {"VN_SUB2_APP", Kind::String, SUB2_APP, true, &submit::app},
    {"VN_SUB2_JOB_GROUP", Kind::String, SUB2_JOB_GROUP, true, &submit::job_group},
    {"VN_SUB2_EL_NOTIFY_CMD", Kind::String, SUB2_EL_NOTIFY_CMD, true, &submit::elNotifyCmd},
    {"VN_SUB2_RERUNEXIT", Kind::String, SUB2_RERUNEXIT, true, &submit::rerunExit},
};

// Position i names the limit held in rLimits[i], so the order has to follow that array. A surplus
// key fails to compile, but a missing one would leave a null pointer at the end.
const char *const kLimitKeys[VN_EV_NLIMITS] = {
    "VN_SUB_RLIMIT_CPU",  "VN_SUB_RLIMIT_FSIZE", "VN_SUB_RLIMIT_DATA",   "VN_SUB_RLIMIT_STACK",
    "VN_SUB_RLIMIT_CORE", "VN_SUB_RLIMIT_RSS",   "VN_SUB_RLIMIT_NOFILE", "VN_SUB_RLIMIT_PTIME",
    "VN_SUB_RLIMIT_SWAP", "VN_SUB_RLIMIT_RUN",   "VN_SUB_RLIMIT_PROCESS"};

// A limit of -1 writes no line, -2 writes SUB_RESET, and other values are written as numbers.
constexpr int kLimitUnset = -1, kLimitReset = -2;
// The two largest int values are reserved as marks: 0x7ffffffe writes no line, just as 0 does, and
// 0x7fffffff writes SUB_RESET.
constexpr int kProcsDefault = 0x7ffffffe, kProcsReset = 0x7fffffff;
constexpr time_t kTimeReset = -2;

// Writes the value exactly as given. Text that came from the user has to go through esubQuoted_
// first, or a shell sourcing the file would interpret it.
void line(std::string &out, const char *key, const std::string &value) {
  out += key;
  out += '=';
  out += value;
  out += '\n';
}
void reset(std::string &out, const char *key) {
  line(out, key, "SUB_RESET");
}
void number(std::string &out, const char *key, long v) {
  line(out, key, std::to_string(int(v)));
}

// The configuration asks for the command's name and line when its key begins with "y".
bool commandNameWanted() {
  config_param list[] = {{"VN_SUB_COMMANDNAME", nullptr}, {nullptr, nullptr}};
  vnReadConfEnv(list, nullptr);
  const bool wanted = list[0].paramValue && list[0].paramValue[0] == 'y';
  // The value read from the configuration is released here, after the first letter has been
  // tested. Freeing null when the key is not set does nothing.
  free(list[0].paramValue);
  return wanted;
}

// The first word of the command, or of the wrapped script's first line that is neither
// blank nor a comment.
std::string commandName(const std::string &cmd) {
  size_t at = 0;
  if (cmd.find("_USER_\\SCRIPT_") != std::string::npos) {
    const size_t nl = cmd.find('\n');
    at = nl == std::string::npos ? cmd.size() : nl + 1;
    while (at < cmd.size()) {
      // The last line may lack a newline; find then returns npos, and the minimum turns that into
      // the end of the string.
      const size_t end = std::min(cmd.find('\n', at), cmd.size());
      const std::string l = cmd.substr(at, end - at);
      if (l.find_first_not_of(' ') != std::string::npos && l[0] != '#') {
        // Reaching the closing marker before any command line means the script holds only blanks
        // and comments, so there is no name to report.
        if (l.find("_USER_SCRIPT_") != std::string::npos) return "";
        break;
      }
      at = end + 1;
    }
  }
  if (at >= cmd.size()) return "";
  const size_t end = cmd.find_first_of(" \n", at);
  return cmd.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string transferText(const xFile &xf) {
  std::string t = xf.subFn;
  t += ' ';
  // The append bit is tested before the plain one, so a transfer with both set gets the doubled
  // sign only. A plain copy to the execution host reads like "in.dat > out.dat".
  if (xf.options & XF_TO_EXEC_APPEND)
    t += ">>";
  else if (xf.options & XF_TO_EXEC)
    t += '>';
  if (xf.options & XF_FROM_EXEC_APPEND)
    t += "<<";
  else if (xf.options & XF_FROM_EXEC)
    t += '<';
  t += ' ';
  t += xf.execFn;
  return t;
}

void unlinkNamedBy(const char *var) {
  if (const char *file = getenv(var); file && *file) unlink(file);
}

// A fresh file of the caller's alone: an entry left under the name goes first, and the
// name is never followed to where a link points.
int createParmFile(const std::string &path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    vnSysLog(LOG_DEBUG, "%s: unlink(%s) failed: %m", "runBatchEsub", path.c_str());
  // O_EXCL makes the open fail if an entry reappears under the name after the unlink, instead of
  // writing into it.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  // The process umask can take bits away from the mode given to open, so the mode is set again to
  // exactly read and write for the owner.
  if (fd >= 0) fchmod(fd, S_IRUSR | S_IWUSR);
  return fd;
}

// The characters a shell still reads inside double quotes, each behind a backslash.
std::string escaped(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

// write may accept only part of the text, so the loop advances by what was taken. An interrupted
// call is repeated; any other error or a zero count gives up. Empty text succeeds without a write.
bool writeAll(int fd, const std::string &text) {
  const char *p = text.data();
  size_t n = text.size();
  while (n) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

} // namespace

bool esubInstalled_() {
  const char *dir = genParams_[VN_SERVERDIR].paramValue;
  if (!dir || !*dir) return false;
  struct stat st;
  return stat((std::string(dir) + "/esub").c_str(), &st) == 0;
}

// Null is written as an empty pair of quotes. For example a"b$c becomes "a\"b\$c", which a shell
// reads back as the original text.
std::string esubQuoted_(const char *text) {
  return '"' + escaped(text ? text : "") + '"';
}

std::string esubParmFile_(pid_t pid) {
  return std::string(getTempDir_()) + "/.vnparm." + std::to_string(pid);
}
std::string esubModifyFile_() {
  return std::string(getTempDir_()) + "/.vndeltaparm." + std::to_string(getpid()) + "." +
         std::to_string(getuid());
}
std::string esubModifyEnvFile_() {
  return std::string(getTempDir_()) + "/.vndeltaenv." + std::to_string(getpid()) + "." +
         std::to_string(getuid());
}

// Returns a pointer into a static string that the next call replaces, so the caller neither frees
// it nor keeps it. The text between the two marker lines is taken, its newlines become semicolons,
// and shell characters are escaped: a script of the lines ls and pwd yields ls;pwd. Without a
// marker the whole command is treated the same way.
char *unwrapCommandLine(const char *commandLine) {
  static std::string result;
  try {
    std::string().swap(result);
    std::string cmd = commandLine ? commandLine : "";
    static const std::string marker = "SCRIPT_\n";
    if (const size_t first = cmd.find(marker); first != std::string::npos) {
      cmd.erase(0, first + marker.size());
      if (const size_t second = cmd.find(marker); second != std::string::npos) {
        // Goes back to the newline before the closing marker, so the whole marker line is dropped.
        // If there is none, the marker line follows the opening one directly and the script is
        // empty.
        const size_t nl = cmd.rfind('\n', second);
        cmd.resize(nl == std::string::npos ? 0 : nl);
        // The wrapper puts its own line ends after the script.
        while (!cmd.empty() && cmd.back() == '\n') cmd.pop_back();
      }
    }
    for (char &c : cmd)
      if (c == '\n') c = ';';
    result = escaped(cmd);
    return result.data();
  } catch (const std::bad_alloc &) {
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
}

std::string esubParamText_(const submit *s) {
  std::string out;
  for (const Row &r : kRows) {
    const int options = r.second ? s->options2 : s->options;
    const int del = r.second ? s->delOptions2 : s->delOptions;
    const char *text = r.text ? s->*r.text : nullptr;
    // A row that is given wins over its delete bit; SUB_RESET is written only when the value is
    // not given. With neither, the key is left out.
    const bool given = (options & r.bit) && (r.kind != Kind::String || text);
    if (!given) {
      if (del & r.bit) reset(out, r.key);
      continue;
    }
    if (r.kind == Kind::String)
      line(out, r.key, esubQuoted_(text));
    else if (r.kind == Kind::Flag)
      line(out, r.key, "Y");
    else
      number(out, r.key, r.number(*s));
  }

  if (s->command && commandNameWanted()) {
    line(out, "VN_SUB_COMMANDNAME", esubQuoted_(commandName(s->command).c_str()));
    const char *oneLine = unwrapCommandLine(s->command);
    // Null here means memory ran out, and the exception carries that to the handler in
    // runBatchEsub.
    if (!oneLine) throw std::bad_alloc();
    // The text is already escaped, so only the quotes are added; esubQuoted_ would escape it a
    // second time.
    line(out, "VN_SUB_COMMAND_LINE", std::string("\"") + oneLine + "\"");
  }

  // Host lists and transfers are written whole: a cut list would show the hook less than
  // the user asked for.
  if (s->options & SUB_HOST) {
    std::string hosts;
    for (int i = 0; s->askedHosts && i < s->numAskedHosts; i++)
      if (s->askedHosts[i]) hosts += std::string(s->askedHosts[i]) + " ";
    if (!hosts.empty()) line(out, "VN_SUB_HOSTS", esubQuoted_(hosts.c_str()));
  } else if (s->delOptions & SUB_HOST) {
    reset(out, "VN_SUB_HOSTS");
  }

  for (int i = 0; i < VN_EV_NLIMITS; i++) {
    if (s->rLimits[i] == kLimitReset)
      reset(out, kLimitKeys[i]);
    else if (s->rLimits[i] != kLimitUnset)
      number(out, kLimitKeys[i], s->rLimits[i]);
  }
  const std::pair<const char *, int> procs[] = {{"VN_SUB_NUM_PROCESSORS", s->numProcessors},
                                                {"VN_SUB_MAX_NUM_PROCESSORS", s->maxNumProcessors}};
  for (const auto &[key, n] : procs) {
    if (n == kProcsReset)
      reset(out, key);
    else if (n != 0 && n != kProcsDefault)
      number(out, key, n);
  }
  const std::pair<const char *, time_t> times[] = {{"VN_SUB_BEGIN_TIME", s->beginTime},
                                                   {"VN_SUB_TERM_TIME", s->termTime}};
  for (const auto &[key, t] : times) {
    if (t == kTimeReset)
      reset(out, key);
    else if (t != 0)
      number(out, key, long(t));
  }

  // Unlike the rows above, deletion is tested first here and wins when both bits are set.
  if (s->delOptions & SUB_OTHER_FILES) {
    reset(out, "VN_SUB_OTHER_FILES");
  } else if (s->options & SUB_OTHER_FILES) {
    // A missing list or a negative count is written as 0, so the hook still sees the key. Two
    // transfers give the count 2 and the keys ending in _0 and _1.
    const int n = s->xf ? std::max(s->nxf, 0) : 0;
    number(out, "VN_SUB_OTHER_FILES", n);
    for (int i = 0; i < n; i++) {
      const std::string key = "VN_SUB_OTHER_FILES_" + std::to_string(i);
      line(out, key.c_str(), esubQuoted_(transferText(s->xf[i]).c_str()));
    }
  }
  if (additionEsubInfo) line(out, "VN_SUB_ADDITIONAL", esubQuoted_(additionEsubInfo));
  return out;
}

// Returns 0 when no hook is installed or the hook did not abort, and -1 with vnserrno set when the
// parameter file could not be made or the hook refused the submission. The file must be complete
// and closed before its name enters the environment and the hook runs.
int runBatchEsub(lenData *ed, submit *s) {
  if (!esubInstalled_()) return 0;
  const std::string parm = esubParmFile_(getpid());
  std::string text;
  try {
    text = esubParamText_(s);
  } catch (const std::bad_alloc &) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  const int fd = createParmFile(parm);
  if (fd < 0) {
    vnSysLog(LOG_ERR, "%s: open(%s) failed: %m", "runBatchEsub", parm.c_str());
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  const bool written = writeAll(fd, text);
  // close comes first in the condition so that the descriptor is released even after a failed
  // write, and an error it reports counts as a failed write too.
  if (close(fd) != 0 || !written) {
    unlink(parm.c_str());
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  const std::string abortValue = std::to_string(VN_ESUB_ABORT_VALUE);
  putEnv("VN_SUB_ABORT_VALUE", abortValue.c_str());
  // The hook runner reads the abort value under the environment prefix.
  if (strcmp(chEnvPre("VN_SUB_ABORT_VALUE"), "VN_SUB_ABORT_VALUE") != 0)
    putVNEnv("VN_SUB_ABORT_VALUE", abortValue.c_str());
  putEnv("VN_SUB_PARM_FILE", parm.c_str());

  const int cc = runEsub_(ed, nullptr);
  if (cc < 0 && (logclass & LC_TRACE))
    vnSysLog(LOG_DEBUG, "%s: runEsub_() failed %d: %M", "runBatchEsub", cc);
  unlink(parm.c_str());
  // Only -2 rejects the submission; other negative results are at most logged and the call still
  // returns 0. On rejection the data in ed is freed and cleared, leaving the caller no dangling
  // pointer, and the modification files named in the environment are removed.
  if (cc == -2) {
    free(ed->data);
    *ed = lenData{};
    unlinkNamedBy("VN_SUB_MODIFY_FILE");
    unlinkNamedBy("VN_SUB_MODIFY_ENVFILE");
    vnserrno = VNSE_ESUB_ABORT;
    return -1;
  }
  return 0;
}

// Has to run before the hook: it removes leftovers under names that a reused process id could
// repeat, then publishes those names. The abort path of runBatchEsub finds the files through the
// same two variables.
void makeCleanToRunEsub() {
  const std::string parm = esubModifyFile_(), env = esubModifyEnvFile_();
  unlink(parm.c_str());
  unlink(env.c_str());
  putEnv("VN_SUB_MODIFY_FILE", parm.c_str());
  putEnv("VN_SUB_MODIFY_ENVFILE", env.c_str());
}
