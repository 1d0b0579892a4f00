// The job status words and the long job description: head, submission, files, details,
// start and reservation, the state section with tasks and usage, and the two entry points.
#include "cmd.h"
#include "cmdjob.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

// Prints the long description of one job record as a run of small text pieces on standard output.
// displayLong and displayUF both hand the record to displayJob, which calls the section printers
// in a fixed order: head, submission, files, details, reservation, start, state, thresholds and
// resource notes. Pieces go through put or emit, which consult uf_format: zero sends them to
// foldLine, non-zero writes them as they are. Record texts first pass through shown, shownN or
// shownLines, which escape what a terminal must not receive. Load index names and the resource
// table are fetched once and kept between jobs.
int uf_format = 0;

namespace {

// Bits of the submission's options and options2 that the description reads.
namespace opt {
// Each value is a mask tested with &. The two option words have separate namespaces because the
// same bit means different things in each: 0x80 is notifyEnd in options but inFileSpool in
// options2, so a mask must be paired with its own word.
constexpr int jobName = 0x1, inFile = 0x8, outFile = 0x10, errFile = 0x20, exclusive = 0x40,
              notifyEnd = 0x80, notifyBegin = 0x100, checkpoint = 0x800, restartForce = 0x1000,
              restart = 0x2000, rerunnable = 0x4000, signal = 0x8000, preExec = 0x100000,
              mailUser = 0x400000, interactive = 0x4000000, pty = 0x8000000, ptyShell = 0x10000000;
}
namespace opt2 {
constexpr int hold = 0x1, inFileSpool = 0x80, commandSpool = 0x100, userPriority = 0x200,
              jobGroup = 0x2000, jobDescription = 0x4000, outOverwrite = 0x10000,
              errOverwrite = 0x20000, x11 = 0x40000, app = 0x80000, container = 0x100000,
              notifyCmd = 0x200000, cwdCreate = 0x400000, remoteDesktop = 0x800000,
              slurm = 0x4000000;
}

// Job status bits.
constexpr int ST_PEND = 0x1, ST_PSUSP = 0x2, ST_EXIT = 0x20, ST_DONE = 0x40;

// The number in each name is its count of blanks. prtProcessGroup adds a literal 21 to its column
// after writing indent21, so the width and that number must change together.
const char indent21[] = "                     ";
const char indent23[] = "                       ";
const char indent25[] = "                         ";

// Tests bits rather than the exact value, so a pending job with further status bits set still
// counts, unlike the exact matches in jobStatusWord and prtJobFinish.
bool pending(const jobInfoEnt *job) {
  return job->status & (ST_PEND | ST_PSUSP);
}
bool finished(int status) {
  return status & (ST_DONE | ST_EXIT);
}
bool nonEmpty(const char *text) {
  return text && *text;
}

// ---- pieces and their texts

// Writes one piece in the current mode. Folded pieces are not flushed one by one: a
// description flushes once, when it is whole.
void emit(const char *text) {
  // The mode is read again for each piece, so uf_format has to be set before the first piece of a
  // description is written.
  if (uf_format)
    fputs(text, stdout);
  else
    foldLine(text);
}

// Formats one piece and writes it in the current mode. A piece too long for the working
// buffer is formatted again at its own size: a long name is never cut.
void put(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void put(const char *fmt, ...) {
  char buf[4096];
  va_list ap, again;
  va_start(ap, fmt);
  // The first vsnprintf uses up ap, so a second pass over the same arguments needs its own copy,
  // taken before that call.
  va_copy(again, ap);
  const int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text needs, without the terminator. A result of 4095
  // just fits the 4096 bytes, while 4096 means the text was cut and takes the second pass. A
  // negative result is a formatting error and writes nothing.
  if (n >= 0 && size_t(n) < sizeof buf) {
    emit(buf);
  } else if (n >= 0) {
    // The string holds n characters plus its own terminator, which is why the size passed on is
    // size() + 1; with size() alone the last character would be lost.
    std::string big(size_t(n), '\0');
    vsnprintf(big.data(), big.size() + 1, fmt, again);
    emit(big.c_str());
  }
  va_end(again);
}

// The escaped forms of record texts live in a few rotating buffers, so that one piece can
// show several of them; texts with nothing to escape (nearly all) are passed through.
std::string &nextSlot() {
  // A slot is reused after eight further requests, so a pointer from shown, shownN or shownLines
  // must be printed soon and not stored. One piece may hold at most eight escaped texts.
  static std::string slots[8];
  static unsigned next = 0;
  return slots[next++ % 8];
}

// Printable ASCII is the whole test: tabs, line ends and bytes from 0x7f up all fail it. Valid
// UTF-8 therefore fails too and is left to termText to judge.
bool plain(const char *text, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// A text of the record as the terminal may be given it; null shows as empty.
const char *shown(const char *text) {
  if (!text) return "";
  const size_t n = strlen(text);
  // The caller's own pointer is returned here, so the result lives as long as the record's text;
  // an escaped result lives until its slot is reused.
  if (plain(text, n)) return text;
  return (nextSlot() = termText(text)).c_str();
}

// The same of at most max bytes of a text (a fixed field, or the part that is shown).
const char *shownN(const char *text, size_t max) {
  if (!text) return "";
  // strnlen stops at max, so a fixed field that is filled to its end without a terminator is not
  // read past. The copy in the slot supplies the terminator, which is why even a plain text takes
  // a slot here.
  const size_t n = strnlen(text, max);
  std::string &slot = nextSlot();
  slot.assign(text, n);
  // The cut is made in bytes before escaping. If max falls inside a multi-byte character, the
  // bytes left of it are no longer valid UTF-8 and appear as \xHH.
  if (!plain(text, n)) slot = termText(slot.c_str());
  return slot.c_str();
}

// A text of several lines from the scheduler: each line escaped, the line ends kept.
const char *shownLines(const char *text) {
  if (!text) return "";
  // Without a line end there is nothing to split, so shown does the work. Giving shown a text with
  // line ends would turn each of them into an escape, hence the loop below.
  if (plain(text, strlen(text)) || !strchr(text, '\n')) return shown(text);
  std::string &slot = nextSlot();
  slot.clear();
  for (const char *p = text;;) {
    const char *end = strchr(p, '\n');
    const std::string line(p, end ? size_t(end - p) : strlen(p));
    slot += termText(line.c_str());
    // The loop ends after the piece behind the last line end, even an empty one, so "a\n" keeps
    // its final line end and no extra one is added.
    if (!end) break;
    slot += '\n';
    p = end + 1;
  }
  return slot.c_str();
}

// The weekday-to-seconds text of a time, held by the caller.
struct TimeText {
  char text[32];
};
// The text is copied into a struct returned by value, so it does not depend on later time
// conversions. Used as shortTime(t).text inside a call, the temporary lasts until that call has
// returned; a pointer to it kept beyond the statement would dangle.
TimeText shortTime(time_t t) {
  TimeText s;
  snprintf(s.text, sizeof s.text, "%s", _i18n_ctime(0, 3, &t));
  return s;
}

// Gives 0 for a job that is not an array element, which callers use as the test for one.
int arrayIndex(VN_LONG_INT jobId) {
  int num = 0, idx = 0;
  jobId64To32(jobId, &num, &idx);
  return idx;
}

// The execution hosts, as " <name>" each or, with the short host list, as runs of equal
// names " <count*name>".
void prtHostList(const jobInfoEnt *job) {
  const char *shortList = vnParams[VNB_SHORT_HOSTLIST].paramValue;
  // The short form needs the parameter to be exactly "1" and more than one host. Hosts a, a, b
  // then print as " <2*a> <1*b>", and as " <a> <a> <b>" otherwise.
  if (shortList && strcmp(shortList, "1") == 0 && job->numExHosts > 1) {
    nameList *runs = vnCompressStrList(job->exHosts, job->numExHosts);
    if (!runs) exit(99);
    for (int i = 0; i < runs->listSize; i++)
      put(" <%d*%s>", runs->counter[i], shown(runs->names[i]));
    return;
  }
  for (int i = 0; i < job->numExHosts; i++) put(" <%s>", shown(job->exHosts[i]));
}

} // namespace

// ---- status words

const char *jobStatusWord(int status, int reasons) {
  // Matches the whole status value, not single bits: 64 alone and 64 combined with 128, 256 or 512
  // are listed one by one as DONE. A combination that is not listed gives "ERROR".
  switch (status) {
  case 0:
    return "NULL";
  case 1:
    return "PEND";
  case 2:
    return "PSUSP";
  case 4:
    return "RUN";
  case 8:
    return "SSUSP";
  case 16:
    return "USUSP";
  case 32:
    // Bit 0x2 of reasons marks an exited job whose termination is still outstanding; prtFinished
    // tests the same bit to print its "Termination request issued" line.
    return reasons & 0x2 ? "ZOMBI" : "EXIT";
  case 64:
  case 192:
  case 320:
  case 576:
    return "DONE";
  case 516:
    return "WAIT";
  case 65536:
    return "UNKWN";
  default:
    return "ERROR";
  }
}

const char *get_status(const jobInfoEnt *job) {
  return jobStatusWord(job->status, job->reasons);
}

// These task codes are a numbering of their own, where 0 is running and 4 is done, and must not be
// passed to jobStatusWord, where 4 is running.
const char *get_task_status(const taskInfo *tInfo) {
  switch (tInfo->status) {
  case 0:
    return "RUN";
  case 1:
    return "SUSP";
  case 2:
    return "EXIT";
  case 4:
    return "DONE";
  case 16:
    return "UNKWN";
  default:
    return "ERROR";
  }
}

// ---- head, submission and files

namespace {

// An array element's name shows its own index in place of the index list it was
// submitted with.
void prtJobName(const jobInfoEnt *job) {
  const char *name = job->submit.jobName ? job->submit.jobName : "";
  const char *bracket = strchr(name, '[');
  const int idx = arrayIndex(job->jobId);
  // A name with a bracket is rewritten only for an element. Element 7 of "sim[1-100]" prints as
  // "sim[7]", while the array itself, with index 0, keeps "sim[1-100]".
  if (!bracket || idx == 0) {
    put(" Job Name <%s>,", shown(name));
    return;
  }
  const std::string part(name, size_t(bracket - name));
  put(" Job Name <%s[%d]>,", shown(part.c_str()), idx);
}

void prtModes(const submit &sub) {
  if (sub.options & opt::interactive) {
    std::string mode = " Interactive";
    // The pseudo-terminal and shell words are looked at only inside the interactive case, and
    // shell only with a pseudo-terminal, so the fullest form is " Interactive pseudo-terminal
    // shell mode,".
    if (sub.options & opt::pty) {
      mode += " pseudo-terminal";
      if (sub.options & opt::ptyShell) mode += " shell";
    }
    mode += " mode,";
    emit(mode.c_str());
  }
  if (sub.options2 & opt2::x11) put(" ssh X11 forwarding mode,");
}

} // namespace

void prtHeader(const jobInfoEnt *job, int prt_q, int tFormat) {
  const submit &sub = job->submit;
  // With tFormat 0 the head opens a new block with its own "Job <id>"; otherwise it continues a
  // line already begun, so it starts with a comma and leaves out the job id and name.
  if (tFormat == 0) {
    put("\nJob <%s>,", vnJobId2Str(job->jobId));
    if (sub.options & opt::jobName) prtJobName(job);
  } else {
    prtLine(",");
  }
  put(" User <%s>,", shown(job->user));
  put(" Project <%s>,", shown(sub.projectName));
  if (nonEmpty(sub.userGroup)) put(" User Group <%s>,", shown(sub.userGroup));
  if (sub.options & opt::mailUser) put(" Mail <%s>,", shown(sub.mailUser));
  if (prt_q) put(" Status <%s>, Queue <%s>,", get_status(job), shown(sub.queue));
  prtModes(sub);
  if (job->jobPriority > 0) put(" Job Priority <%d>,", job->jobPriority);
  if (sub.options2 & opt2::container) put(" Container Job,");
  if (sub.options2 & opt2::remoteDesktop) put(" Remote Desktop Job,");
  if (sub.options2 & opt2::slurm) put(" Slurm subcluster Job,");
  // Fields before the command end with a comma, and the command has none. The optional fields
  // after it therefore open with ", ", so the line closes without a stray comma whichever of them
  // are present.
  if (sub.options2 & opt2::commandSpool)
    put(" Command(Spooled) <%s>", shown(sub.command));
  else
    put(" Command <%s>", shown(sub.command));
  if ((sub.options2 & opt2::jobDescription) && nonEmpty(sub.job_description))
    put(", Job Description <%s>", shown(sub.job_description));
  if ((sub.options2 & opt2::app) && nonEmpty(sub.app)) put(", Profile <%s>", shown(sub.app));
  if (sub.options2 & opt2::jobGroup) put(", Job Group <%s>", shown(sub.job_group));
  put("\n");
}

void prtJobSubmit(const jobInfoEnt *job, int prt_q, int tFormat) {
  char insert[64];
  if (tFormat)
    snprintf(insert, sizeof insert, " Job <%s> s", vnJobId2Str(job->jobId));
  else
    snprintf(insert, sizeof insert, " S");
  // The "%s" in "%submitted" takes insert, which supplies the first letter of the word: " S" gives
  // ": Submitted from host", and " Job <5> s" gives ": Job <5> submitted from host". Both inserts
  // must end in that letter. The time is cut to 19 characters.
  put("%-12.19s:%submitted from host <%s>", shortTime(job->submitTime).text, insert,
      shown(job->fromHost));
  if (job->submit.options2 & opt2::hold) put(" on hold");
  if (prt_q) put(" to Queue <%s>", shown(job->submit.queue));
  // Declared after the submission line is written, so the timer covers the prtBTTime call and logs
  // when the function returns.
  QueryTimer timer("prtBTTime", 2);
  prtBTTime(job);
}

void prtBTTime(const jobInfoEnt *job) {
  const submit &sub = job->submit;
  if (sub.beginTime > 0) put(", Specified Start Time <%-12.19s>", shortTime(sub.beginTime).text);
  if (sub.termTime > 0)
    put(", Specified Termination Time <%-12.19s>", shortTime(sub.termTime).text);
  if (nonEmpty(sub.rerunExit)) put(", Requeue Exit Values <%s>", shown(sub.rerunExit));
  // The limit is held in seconds and whole minutes are shown: 7200 prints 120, and 90 prints 1.
  if (sub.rLimits[7] > 0) put(", Specified pending time limit <%d> minutes", sub.rLimits[7] / 60);
}

namespace {

void prtCwd(const jobInfoEnt *job) {
  const char *title = job->submit.options2 & opt2::cwdCreate ? "CWD(CREATE)" : "CWD";
  const char *cwd = job->cwd ? job->cwd : "";
  if (!*cwd)
    put(", %s <$HOME>", title);
  else if (cwd[0] == '/' || cwd[0] == '\\' || cwd[1] == ':')
    put(", %s <%s>", title, shown(cwd));
  else
    put(", %s <$HOME/%s>", title, shown(cwd));
}

} // namespace

void prtFileNames(const jobInfoEnt *job, int prtCwdFlag) {
  const submit &sub = job->submit;
  if (prtCwdFlag == 1) prtCwd(job);
  if (sub.options2 & opt2::inFileSpool) put(", Input File(Spooled) <%s>", shown(sub.inFile));
  if (sub.options & opt::inFile) put(", Input File <%s>", shown(sub.inFile));
  if (sub.options & opt::outFile) {
    if (sub.options2 & opt2::outOverwrite)
      put(", Output File (overwrite) <%s>", shown(sub.outFile));
    else
      put(", Output File <%s>", shown(sub.outFile));
  }
  if (sub.options & opt::errFile) {
    if (sub.options2 & opt2::errOverwrite)
      put(", Error File (overwrite) <%s>", shown(sub.errFile));
    else
      put(", Error File <%s>", shown(sub.errFile));
  }
  if (sub.nxf > 0 && sub.xf) {
    put(", Copy Files");
    for (int i = 0; i < sub.nxf; i++) {
      const xFile &f = sub.xf[i];
      // Both names are fixed arrays inside xFile, so their sizes bound the read. Each takes a slot
      // of its own, which lets the two stand in one piece.
      put(" \"%s %s %s\"", shownN(f.subFn, sizeof f.subFn), strXfOptions(f.options),
          shownN(f.execFn, sizeof f.execFn));
    }
  }
  if (sub.options2 & opt2::notifyCmd) put(", Notification command <%s>", shown(sub.elNotifyCmd));
}

const char *strXfOptions(int options) {
  // The result is static and overwritten by the next call, so it must be printed before another is
  // asked for. Four marks and the terminator fill the five bytes exactly; a further mark needs a
  // larger array.
  static char marks[5];
  char *p = marks;
  // The ">" marks are placed before the "<" marks whatever the bit order: options 0x5 gives ">>",
  // 0x3 gives "><" and 0xa gives "<<".
  if (options & 0x1) *p++ = '>';
  if (options & 0x4) *p++ = '>';
  if (options & 0x2) *p++ = '<';
  if (options & 0x8) *p++ = '<';
  *p = '\0';
  return marks;
}

// ---- submission details, start and reservation

namespace {

void prtNotifyAndRestart(int options) {
  const bool begins = options & opt::notifyBegin, ends = options & opt::notifyEnd;
  if (begins && ends)
    put(", Notify when job begins/ends");
  else if (begins)
    put(", Notify when job begins");
  else if (ends)
    put(", Notify when job ends");
  if (options & opt::exclusive) put(", Exclusive Execution");
  if (options & opt::rerunnable) put(", Re-runnable");
  // restartForce has an effect only together with restart; alone it prints nothing.
  if (options & opt::restart) put(options & opt::restartForce ? ", Restart force" : ", Restart");
}

void prtRequests(const submit &sub) {
  // A plain one-processor job prints nothing here. Equal bounds of 4 print "4 Processors
  // Requested", while 2 and 8 print "2-8 Processors Requested".
  if (sub.numProcessors > 1 || sub.maxNumProcessors > 1) {
    if (sub.numProcessors == sub.maxNumProcessors)
      put(", %d Processors Requested", sub.numProcessors);
    else
      put(", %d-%d Processors Requested", sub.numProcessors, sub.maxNumProcessors);
  }
  if (nonEmpty(sub.resReq)) put(", Requested Resources <%s>", shown(sub.resReq));
  if (nonEmpty(sub.dependCond)) put(", Dependency Condition <%s>", shown(sub.dependCond));
  if (nonEmpty(sub.loginShell)) put(", Login Shell <%s>", shown(sub.loginShell));
  if (nonEmpty(sub.preExecCmd)) put(", Pre-execute Command <%s>", shown(sub.preExecCmd));
  if (nonEmpty(sub.postExecCmd)) put(", Post-execute Command <%s>", shown(sub.postExecCmd));
  // A null askedHosts ends the loop before the count matters. The first host opens the field and
  // the others follow it as ", <name>".
  for (int i = 0; sub.askedHosts && i < sub.numAskedHosts; i++)
    put(i == 0 ? ", Specified Hosts <%s>" : ", <%s>", shown(sub.askedHosts[i]));
}

} // namespace

void prtSubDetails(const jobInfoEnt *job, const char *hostPtr, float hostFactor) {
  const submit &sub = job->submit;
  prtNotifyAndRestart(sub.options);
  if (sub.options & opt::checkpoint) {
    // The period is kept in seconds and shown in whole minutes. Zero means no period is given, and
    // the directory is printed alone.
    if (sub.chkpntPeriod != 0) put(", Checkpoint period %d min.", int(sub.chkpntPeriod / 60));
    put(", Checkpoint directory <%s>", shown(sub.chkpntDir));
  }
  prtRequests(sub);
  if (sub.options & opt::signal) put(", Signal Value <%d>", sig_decode(sub.sigValue));
  if ((sub.options2 & opt2::userPriority) && sub.userPriority > 0)
    put(", User Priority <%d>", sub.userPriority);
  // Ends the sentence that prtJobSubmit began and the file and detail printers continued with
  // leading commas; the limits must come after it to start on a line of their own.
  put(";\n");
  prtResourceLimit(sub.rLimits, hostPtr, nullptr, job, hostFactor);
}

namespace {

// What the start line says happened on the execution hosts.
void prtStartWords(const jobInfoEnt *job, int prtFlag, int jobPid, const char *insert,
                   const char *when) {
  // An empty insert means the words open the sentence and take a capital; after an array index or
  // job id they continue it in lower case.
  const bool bare = !*insert;
  // For a job with a pre-exec command, prtFlag 2 reports that command's start, 1 skips this case,
  // and any other value reports the batch command. displayJob passes 1, so its wording depends on
  // jobPid: above zero "Started on", otherwise "Dispatched to".
  if ((job->submit.options & opt::preExec) && prtFlag != 1) {
    const bool preExec = prtFlag == 2;
    if (bare)
      put("%s: %s", when,
          preExec ? "The pre-exec command is started on" : "The batch job command is started on");
    else
      put("%s: %s %s", when, insert,
          preExec ? "the pre-exec command is started on" : "the batch job command is started on");
  } else if (jobPid <= 0) {
    if (bare)
      put("%s: %s", when, "Dispatched to");
    else
      put("%s: %s %s", when, insert, "dispatched to");
  } else {
    if (bare)
      put("%s: %s", when, "Started on");
    else
      put("%s:%s %s", when, insert, "started on");
  }
}

} // namespace

void prtJobStart(const jobInfoEnt *job, int prtFlag, int jobPid, int tFormat) {
  char insert[64] = "";
  if (tFormat)
    snprintf(insert, sizeof insert, " %s <%s>", "Job", vnJobId2Str(job->jobId));
  else if (const int idx = arrayIndex(job->jobId))
    snprintf(insert, sizeof insert, " [%d]", idx);
  // A job without a start time or hosts prints nothing at all, not even the time.
  if (job->startTime == 0 || job->numExHosts <= 0 || !job->exHosts) return;
  // A start recorded before the submission comes from unsynchronised clocks.
  const time_t at = job->startTime < job->submitTime ? job->submitTime : job->startTime;
  prtStartWords(job, prtFlag, jobPid, insert, shortTime(at).text);
  if (job->numExHosts > 1) put(" %d %s", job->numExHosts, "Hosts/Processors");
  prtHostList(job);
  if (nonEmpty(job->execHome)) put(", %s <%s>", "Execution Home", shown(job->execHome));
  if (nonEmpty(job->execCwd)) put(", %s <%s>", "Execution CWD", shown(job->execCwd));
  // The execution user is worth a field only when it differs from the submitting user, or when the
  // record names no submitting user to compare with.
  if (nonEmpty(job->execUsername) && (!job->user || strcmp(job->execUsername, job->user) != 0))
    put(", %s <%s>", "Execution user name", shown(job->execUsername));
  put(";\n");
}

void prtJobReserv(const jobInfoEnt *job) {
  // Nothing is printed unless there are hosts and a reservation time. The line is left open after
  // the host list; displayJob closes it with ";\n".
  if (job->numExHosts <= 0 || !job->exHosts || job->reserveTime <= 0) return;
  if (job->numExHosts == 1)
    put("%s: Reserved <%d> job slot on host", shortTime(job->reserveTime).text, job->numExHosts);
  else
    put("%s: Reserved <%d> job slots on host(s)", shortTime(job->reserveTime).text,
        job->numExHosts);
  prtHostList(job);
}

void prtAcctFinish(const jobInfoEnt *job) {
  // Compares whole status values, so only a plain 64 or 32 gets its own words, and any combination
  // with other bits falls to the last text.
  const char *how = job->status == 64   ? "Completed <done>"
                    : job->status == 32 ? "Completed <exit>"
                                        : "jm unavail <zombi>";
  put("%s: %s.\n", shortTime(job->endTime).text, how);
}

// ---- load index names

namespace {

const char *const builtinIndexNames[] = {"r15s", "r1m", "r15m", "ut",  "pg", "io",
                                         "up",   "it",  "swp",  "mem", "tmp"};
constexpr int BUILTIN_INDEX_COUNT = sizeof builtinIndexNames / sizeof builtinIndexNames[0];
static_assert(BUILTIN_INDEX_COUNT == 11);

// The names of the last initLoadIndex: copies, so that a later resource table query
// cannot pull them away.
struct IndexNames {
  loadIndexLog log{};
  int room = 0;

  void clear() {
    // nIdx is the count of names owned at this moment, so exactly those are freed. The pointer
    // array and room are kept for the next fill.
    for (int i = 0; i < log.nIdx; i++) free(log.name[i]);
    log.nIdx = 0;
  }
  bool fill(int n, const char *(*nameOf)(const void *, int), const void *from) {
    clear();
    if (n > room) {
      // The array grows but does not shrink. If realloc fails, the old array is still held by
      // log.name and the log is left empty, so a later fill can start from it.
      char **grown = static_cast<char **>(realloc(log.name, sizeof(char *) * size_t(n)));
      if (!grown) return false;
      log.name = grown;
      room = n;
    }
    for (int i = 0; i < n; i++) {
      if (!(log.name[i] = strdup(nameOf(from, i)))) {
        log.nIdx = i;
        clear();
        return false;
      }
      // Counting each name once its copy exists keeps nIdx from covering an unset entry, so clear
      // can be called at any point of a half-finished fill.
      log.nIdx = i + 1;
    }
    return true;
  }
};
IndexNames indexNames;

const char *builtinName(const void *, int i) {
  return builtinIndexNames[i];
}
const char *tableName(const void *info, int i) {
  return static_cast<const vnInfo *>(info)->resTable[i].name;
}

} // namespace

// Without a usable resource table the built-in names stand in, so the caller gets null only when
// memory runs out. The result points at a shared object: the next call frees these names and fills
// it again, and the caller must not free it.
loadIndexLog *initLoadIndex() {
  vnInfo *info;
  {
    // The inner block ends the timer right after the query, so copying the names is not counted.
    QueryTimer timer("vnGetInfo", 1);
    info = vnGetInfo();
  }
  const bool ok = info && info->resTable && info->nRes >= 0
                      ? indexNames.fill(info->nRes, tableName, info)
                      : indexNames.fill(BUILTIN_INDEX_COUNT, builtinName, nullptr);
  if (!ok) {
    vnerrno = VNE_NO_MEM;
    vnPerror("initLoadIndex");
    return nullptr;
  }
  return &indexNames.log;
}

// ---- tasks

void freeTaskList(taskList *list) {
  if (!list) return;
  dlist_destroy(list->tasks);
  free(list->name);
  free(list);
}

namespace {

constexpr int COMPONENT_BUCKETS = 11;

void freeTaskListData(void *list) {
  freeTaskList(static_cast<taskList *>(list));
}

struct TableRelease {
  void operator()(hashtable *tab) const { ht_destroy(tab, freeTaskListData); }
};

// The job's tasks in per-component lists, record order kept within each. The table is
// released with its lists even when memory runs out half way.
class ComponentTable {
public:
  // tab_ is set up before the constructor's body runs, so when add throws, the unique_ptr still
  // destroys the table and the lists already in it. The lists hold the record's own taskInfo
  // pointers, so the record must outlive the table.
  explicit ComponentTable(const jobInfoEnt *job) : tab_(ht_create(COMPONENT_BUCKETS)) {
    if (!tab_) throw std::bad_alloc();
    for (int i = 0; i < job->numTaskInfo; i++)
      if (taskInfo *t = job->taskInfos[i]) add(t);
  }

  // Each component's list in the table's order.
  template <class Visit> void each(Visit visit) {
    hashtable_it it;
    ht_start_iterate(tab_.get(), &it);
    while (void *list = ht_iterate(&it, nullptr)) visit(*static_cast<taskList *>(list));
  }

private:
  void add(taskInfo *t) {
    // Tasks without a component name share the list named "", which prtJobTaskInfo prints as
    // "default".
    const char *name = t->componentName ? t->componentName : "";
    auto *list = static_cast<taskList *>(ht_get(tab_.get(), name));
    if (!list) {
      list = static_cast<taskList *>(calloc(1, sizeof(taskList)));
      if (list && (!(list->name = strdup(name)) || !(list->tasks = dlist_init()))) {
        freeTaskList(list);
        list = nullptr;
      }
      if (list) ht_set(tab_.get(), name, list);
      // Reading the entry back shows whether ht_set stored it. Until then the list belongs to this
      // function, which frees it and throws; once stored it belongs to the table, and freeing it
      // here would free it twice.
      if (!list || ht_get(tab_.get(), name) != list) {
        freeTaskList(list);
        throw std::bad_alloc();
      }
    }
    if (dlist_addlast(list->tasks, t) < 0) throw std::bad_alloc();
  }

  std::unique_ptr<hashtable, TableRelease> tab_;
};

void prtTask(const taskInfo *t, const jobInfoEnt *job) {
  const bool uf = uf_format;
  if (nonEmpty(t->tUUID))
    uf ? put(" Task: %s.%d.", shown(t->tUUID), t->pid)
       : put("%sTask: %s.%d\n", indent23, shown(t->tUUID), t->pid);
  else
    uf ? put(" Task: %d.%d.", t->pid, t->tid) : put("%sTask: %d.%d\n", indent23, t->pid, t->tid);
  if (uf) {
    put(" Command: %s.", shown(t->command));
    put(" Host: %s.", shown(t->execHost));
    put(" Status: %s.", get_task_status(t));
  } else {
    put("%sCommand: %s\n", indent25, shown(t->command));
    put("%sHost: %s\n", indent25, shown(t->execHost));
    put("%sStatus: %s\n", indent25, get_task_status(t));
  }
  // Both formats take the same arguments: the first %s is the indent when folded and an empty
  // string otherwise. A change to one format must keep its arguments in step with the other.
  if (t->startTime > 0)
    put(uf ? "%s Start time: %s" : "%sStart time: %s\n", uf ? "" : indent25,
        shortTime(t->startTime).text);
  if (t->endTime > 0)
    put(uf ? "%s End time: %s" : "%sEnd time: %s\n", uf ? "" : indent25,
        shortTime(t->endTime).text);
  // Status 0 is a running task: its current usage follows, and the reason and final CPU time below
  // are for tasks that have left that state.
  if (t->status == 0) {
    prtTaskRusage(t, job);
    return;
  }
  if (nonEmpty(t->statusReason))
    put(uf ? "%s Status reason: %s" : "%sStatus reason: %s\n", uf ? "" : indent25,
        shown(t->statusReason));
  // 0x6 covers codes 2 and 4, the exited and done tasks, so a suspended or unknown task shows no
  // CPU total.
  if (t->status & 0x6)
    put(uf ? "%s CPU time used: %1.1f seconds" : "%sCPU time used: %1.1f seconds\n",
        uf ? "" : indent25, t->vnRusage.ru_utime + t->vnRusage.ru_stime);
}

} // namespace

void prtJobTaskInfo(const jobInfoEnt *job) {
  if (job->numTaskInfo <= 0 || !job->taskInfos) return;
  // A finished job's tasks are dated by its end, any other job's by the last usage update.
  const time_t at = finished(job->status) ? job->endTime : job->jRusageUpdateTime;
  if (uf_format)
    put("%s: Task information.", shortTime(at).text);
  else
    put("%s: %s.\n", shortTime(at).text, "Task information");
  ComponentTable components(job);
  components.each([&](taskList &list) {
    const char *name = *list.name ? shown(list.name) : "default";
    uf_format ? put(" Component: %s.", name) : put("%sComponent: %s\n", indent21, name);
    dlist_tr tr;
    dlist_start_walk(list.tasks, &tr);
    while (dlist *node = dlist_walk_fw(&tr)) prtTask(static_cast<taskInfo *>(node->data), job);
  });
  if (uf_format) put("\n");
}

// ---- resource usage

namespace {

// Disk IO, GPU memory and threads do not count here, so a record holding nothing but those prints
// no usage section.
bool anyUsage(const jRusage &ru) {
  return ru.utime > 0 || ru.stime > 0 || ru.mem > 0 || ru.swap > 0 || ru.npgids > 0 || ru.npids > 0;
}

// A task's usage lines sit under its task, the job's under the section.
struct UsageLayout {
  bool job;
  const char *indent; // of the MEM, PGID and CONTAINERID lines when folded
};

// A size in kilobytes, in megabytes above 1024; lead opens it when folded.
void prtSize(const char *label, int kb, const char *lead) {
  // The limit is exclusive and the division drops the rest: 1024 prints as "1024 Kbytes", 1025 as
  // "1 Mbytes" and 3000 as "2 Mbytes". When folded no line end is written, which leaves room for
  // SWAP on the same line.
  const bool mb = kb > 1024;
  const int value = mb ? kb / 1024 : kb;
  if (uf_format)
    put(mb ? " %s: %d Mbytes;" : " %s: %d Kbytes;", label, value);
  else
    put(mb ? "%s%s: %d Mbytes" : "%s%s: %d Kbytes", lead, label, value);
}

void prtCpuAndMemory(const jRusage &ru, const UsageLayout &l) {
  const bool uf = uf_format;
  if (ru.utime > 0 || ru.stime > 0) {
    const int cpu = ru.utime + ru.stime;
    if (uf)
      put(" The CPU time used is %d seconds.", cpu);
    else if (l.job)
      put("%sThe CPU time used is %d seconds.\n", indent21, cpu);
    else
      put("%sCPU time: %d seconds.\n", indent25, cpu);
  }
  if (ru.mem > 0) prtSize("MEM", ru.mem, l.indent);
  // When MEM was printed, SWAP continues its line after ";  "; otherwise it has to bring the
  // indent of a new line itself.
  if (ru.swap > 0) prtSize("SWAP", ru.swap, ru.mem > 0 ? ";  " : indent21);
}

// Disk IO and GPU memory are written straight to standard output in both modes.
void prtIoAndThreads(const jRusage &ru, const UsageLayout &l) {
  const char *separator = ";\n                     ";
  if (ru.io > 0) {
    printf(";\n%sDISKIO: %d KB/s", indent21, ru.io / 1024);
    // Once the disk figure has opened a line, the GPU figure joins it; without one, the separator
    // starts the line itself.
    separator = ";  ";
  }
  if (ru.gmem > 0) printf("%sGPUMem: %d MB", separator, ru.gmem);
  const bool ioOrGpu = ru.io > 0 || ru.gmem > 0;
  if (!uf_format && ioOrGpu) printf(l.job ? ";\n%s" : "\n%s", indent21);
  if (ru.nthreads > 0) {
    if (uf_format)
      put(" NTHREAD: %d;", ru.nthreads);
    else
      put(ioOrGpu ? "NTHREAD: %d\n" : ";  NTHREAD: %d\n", ru.nthreads);
  } else if (!uf_format && (ru.swap > 0 || ru.mem > 0)) {
    put("\n");
  }
}

void prtProcessGroup(const jRusage &ru, int pgid, const UsageLayout &l) {
  char head[64];
  if (uf_format)
    snprintf(head, sizeof head, " PGID: %d; ", pgid);
  else
    snprintf(head, sizeof head, "%sPGID: %d;  ", l.indent, pgid);
  emit(head);
  put("PIDs: ");
  // Counts the columns already used: the head plus the six characters of "PIDs: ". For group 5 of
  // a job that is 21 + 10 + 6 = 37.
  int column = int(strlen(head)) + 6;
  for (int j = 0; ru.pidInfo && j < ru.npids; j++) {
    if (ru.pidInfo[j].pgid != pgid) continue;
    if (uf_format) {
      put("%d%s", ru.pidInfo[j].pid, j == ru.npids - 1 ? "" : " ");
      continue;
    }
    char text[32];
    const int len = snprintf(text, sizeof text, "%d ", ru.pidInfo[j].pid);
    column += len;
    // The width includes the blank after each number. From column 37, seven five-digit PIDs reach
    // 37 + 7 * 6 = 79 and stay; the eighth would make 85, so it moves to a new line and column
    // restarts at 6 + 21 = 27.
    if (column > 79) {
      put("\n%s", indent21);
      column = len + 21;
    }
    emit(text);
  }
  put(uf_format ? ";" : "\n");
}

void prtContainers(const jRusage &ru, const UsageLayout &l) {
  for (int i = 0; ru.containers && i < ru.ncontainers; i++) {
    // Twelve characters of the id are shown; shownN does the cutting on a copy, so the record
    // keeps the full id.
    const char *id = shownN(ru.containers[i].id, 12);
    if (uf_format) {
      put(" CONTAINERID: %s", id);
      put(";");
    } else {
      put("%sCONTAINERID: %s", l.indent, id);
      put("\n");
    }
  }
}

void prtUsage(const jRusage &ru, const UsageLayout &l) {
  prtCpuAndMemory(ru, l);
  prtIoAndThreads(ru, l);
  if (ru.npgids > 0 && ru.pgid)
    for (int i = 0; i < ru.npgids; i++) prtProcessGroup(ru, ru.pgid[i], l);
  // A job's containers are listed whether or not it has process groups, a task's only when it has
  // some.
  if (ru.npgids > 0 || l.job) prtContainers(ru, l);
}

} // namespace

void prtTaskRusage(const taskInfo *tInfo, const jobInfoEnt *) {
  if (!anyUsage(tInfo->taskRusage)) return;
  prtUsage(tInfo->taskRusage, UsageLayout{false, indent25});
}

void prtJobRusage(const jobInfoEnt *job) {
  const jRusage &ru = job->runRusage;
  // A finished job's totals come from prtCpuAndPeaks instead, so nothing is printed for it here.
  if (finished(job->status)) return;
  const TimeText at = shortTime(job->jRusageUpdateTime);
  // A job that is waiting can still have CPU time from earlier running. Only that total is shown,
  // and nothing when both parts are zero.
  if (job->status & (ST_PEND | ST_PSUSP)) {
    if (ru.utime == 0 && ru.stime == 0) return;
    if (uf_format) {
      put("%s: Total resource usage collected. The CPU time used is %d seconds.", at.text,
          ru.utime + ru.stime);
    } else {
      put("%s: %s.\n", at.text, "Total resource usage collected");
      put("%sThe CPU time used is %d seconds.\n", indent21, ru.utime + ru.stime);
    }
    return;
  }
  if (!anyUsage(ru)) return;
  if (uf_format)
    put("%s: Total resource usage collected.", at.text);
  else
    put("%s: %s.\n", at.text, "Total resource usage collected");
  prtUsage(ru, UsageLayout{true, indent21});
  put("\n");
}

// ---- state section

namespace {

void prtAmount(std::string &piece, int kb) {
  char text[64];
  if (kb > 1024)
    snprintf(text, sizeof text, "%d Mbytes.", kb / 1024);
  else
    snprintf(text, sizeof text, "%d Kbytes.", kb);
  piece += text;
}

void prtCpuAndPeaks(const jobInfoEnt *job) {
  // Without execution hosts there is no usage to tell, but the line left open by prtFinished still
  // has to be ended.
  if (job->numExHosts <= 0) {
    put("\n");
    return;
  }
  char text[128];
  // A negative CPU time stands for an unknown one, so it is put into words instead of being
  // printed as a number.
  if (job->cpuTime < 0)
    snprintf(text, sizeof text, " The CPU time used is unknown.");
  else
    snprintf(text, sizeof text, " The CPU time used is %1.1f seconds.", double(job->cpuTime));
  std::string piece = text;
  if (job->runRusage.mem > 0) {
    piece += " The maximum memory used is ";
    prtAmount(piece, job->runRusage.mem);
    if (job->avgRusage.mem > 0) {
      piece += " The average memory used is ";
      prtAmount(piece, job->avgRusage.mem);
    }
  }
  if (job->runRusage.io > 0) {
    snprintf(text, sizeof text, " The maximum disk IO is %d KB/s.", job->runRusage.io / 1024);
    piece += text;
  }
  if (job->runRusage.gmem > 0) {
    snprintf(text, sizeof text, " The maximum GPU memory used is %d MB.", job->runRusage.gmem);
    piece += text;
  }
  piece += "\n";
  emit(piece.c_str());
}

void prtEnding(const jobInfoEnt *job) {
  // Goes by the status word, so each value that jobStatusWord maps to DONE takes this branch, and
  // the other finished values go on to the exit status below.
  if (strcmp(get_status(job), "DONE") == 0) {
    put("Done successfully.");
    return;
  }
  // The record's reason fills its field; the full stop goes on a copy.
  std::string reason = shownN(job->endReason, sizeof job->endReason);
  if (!reason.empty()) reason += '.';
  // The exit code is in the second byte of a wait status and the signal in the low seven bits.
  // 0x0200 gives exit code 2; 0x0009 has code 0 and gives signal 9.
  const int code = (job->exitStatus >> 8) & 0xff;
  if (job->exitStatus == 0)
    put("Exited. %s", reason.c_str());
  else if (code == 0)
    put("Exited by signal %d. %s", job->exitStatus & 0x7f, reason.c_str());
  else if (code >= 129 && code <= 192)
    put("Exited by signal %d. %s", code - 128, reason.c_str());
  else
    put("Exited with exit code %d. %s", code, reason.c_str());
}

void prtFinished(const jobInfoEnt *job, time_t doneTime) {
  {
    QueryTimer timer("prtJobTaskInfo", 1);
    prtJobTaskInfo(job);
  }
  if (job->reasons & 0x2) {
    put("%s: ", shortTime(job->endTime).text);
    put("Termination request issued; the job will be killed once the host is ok;");
  } else {
    // prtEnding opens with no blank or indent of its own because the time and ": " are written
    // first; prtCpuAndPeaks then continues and ends the same line.
    put("%s: ", shortTime(doneTime).text);
    prtEnding(job);
  }
  prtCpuAndPeaks(job);
}

// A done job whose clocks disagreed is shown done when its CPU time says it could be.
time_t doneTimeOf(const jobInfoEnt *job) {
  const int cpu = job->cpuTime > 0.0001 ? int(job->cpuTime) : 0;
  // Applies only when the start is earlier than the submission. With submission at 1000, start at
  // 990, end at 1005 and 30 seconds of CPU time, the end is before 1030, so 1030 is shown; an end
  // at 1040 would be kept.
  if (job->startTime < job->submitTime && job->endTime < job->submitTime + cpu)
    return job->submitTime + cpu;
  return job->endTime;
}

void prtRunning(const jobInfoEnt *job) {
  {
    QueryTimer timer("prtJobTaskInfo", 1);
    prtJobTaskInfo(job);
  }
  QueryTimer timer("prtJobRusage", 1);
  prtJobRusage(job);
}

struct MemUnit {
  double value;
  char unit;
};
MemUnit memUnit(int kb) {
  // The limits are exclusive: 1048576 KB prints as 1024.0 M, and 1572864 KB as 1.5 G.
  if (kb > 1048576) return {kb / 1048576.0, 'G'};
  if (kb > 1024) return {kb / 1024.0, 'M'};
  return {double(kb), 'K'};
}

void prtMemorySummary(const jobInfoEnt *job) {
  if (job->avgRusage.swap <= 0 && job->avgRusage.mem <= 0) return;
  const MemUnit max = memUnit(job->avgRusage.swap), avg = memUnit(job->avgRusage.mem);
  put("\n MEMORY USAGE:\n MAX MEM: %.1f %cbytes;  AVG MEM: %.1f %cbytes\n", max.value, max.unit,
      avg.value, avg.unit);
}

} // namespace

void prtJobFinish(const jobInfoEnt *job, jobInfoHead *jInfoH) {
  static bool namesFetched = false;
  static loadIndexLog *names = nullptr;
  if (!namesFetched) {
    QueryTimer timer("initLoadIndex", 1);
    names = initLoadIndex();
    // Set even when initLoadIndex gave null, so a failed fetch is reported once and not tried
    // again for each job; the reason texts are then asked for without names.
    namesFetched = true;
  }
  // Matches whole values, as jobStatusWord does. Values not listed fall to the default, which
  // shows the task section alone before the memory summary.
  switch (job->status) {
  case 1:
  case 2:
    put(" PENDING REASONS:\n");
    put("%s", shownLines(vnPendReason(job->numReasons, job->reasonTb, jInfoH, names)));
    break;
  case 4:
    prtRunning(job);
    break;
  case 8:
  case 16:
    prtRunning(job);
    put(" SUSPENDING REASONS:\n");
    // The heading stays even when reasons is 0; only the text below it is left out.
    if (job->reasons) put("%s", shownLines(vnSuspReason(job->reasons, job->subreasons, names)));
    break;
  case 64:
  case 192:
  case 320:
    prtFinished(job, doneTimeOf(job));
    break;
  case 32:
  case 160:
  case 288:
    prtFinished(job, job->endTime);
    break;
  default: {
    QueryTimer timer("prtJobTaskInfo", 1);
    prtJobTaskInfo(job);
  }
  }
  prtMemorySummary(job);
}

// ---- entry points

namespace {

const char *baseErrorText() {
  // vnerrno is checked against the table's range and the entry against null before use, so an
  // unknown number gives an empty text.
  return vnerrno >= 0 && vnerrno < VNE_NERR && vnErrMsg[vnerrno] ? vnErrMsg[vnerrno] : "";
}

// The host and factor the limits are given for: the submission's host specification, or
// the first execution host when it is that host and its CPU factor is known.
struct LimitHost {
  const char *host;
  float factor;
};
LimitHost limitHost(const jobInfoEnt *job) {
  LimitHost l{job->submit.hostSpec, 1.0f};
  if (job->numExHosts <= 0 || !job->exHosts || !job->exHosts[0] || pending(job) ||
      strcmp(job->exHosts[0], "lost_and_found") == 0)
    return l;
  std::string first = job->exHosts[0];
  const size_t at = first.find('@');
  // The host comparison is made only for names of the form "name@rest", with the part before the
  // "@". Any other name keeps the submission's host specification and factor 1.
  if (at == std::string::npos) return l;
  first.resize(at);
  if (!job->submit.hostSpec || first != job->submit.hostSpec) return l;
  const float *factor = getCpuFactor(first.c_str(), 1);
  if (!factor) {
    if (uf_format)
      printf("\n");
    else
      put("\n");
    // Flushed before the message goes to standard error, so the part of the description already
    // written comes out ahead of it when both reach the same terminal.
    fflush(stdout);
    fprintf(stderr, "Cannot obtain execution host information: %s\n", baseErrorText());
    exit(255);
  }
  // Returns the record's own text, including the part from the "@" on, because the shortened copy
  // in first ends with this function.
  return {job->exHosts[0], *factor};
}

void prtCounters(const jobInfoEnt *job) {
  const int *c = job->counter;
  put("\n %s:\n", "COUNTERS");
  put(" NJOBS PEND DONE RUN EXIT SSUSP USUSP PSUSP\n");
  put(" %5d %4d %3d %4d %4d %5d %5d %5d\n", c[JGRP_COUNT_NJOBS], c[JGRP_COUNT_PEND],
      c[JGRP_COUNT_NDONE], c[JGRP_COUNT_NRUN], c[JGRP_COUNT_NEXIT], c[JGRP_COUNT_NSSUSP],
      c[JGRP_COUNT_NUSUSP], c[JGRP_COUNT_NPSUSP]);
}

void prtThresholdsOrExit(jobInfoEnt *job, vnInfo *info) {
  // A record without its threshold rows has nothing to fill the table with.
  const int nIdx = job->loadSched ? job->nIdx : 0;
  if (printThresholds(job->loadSched, job->loadStop, nullptr, nullptr, nIdx, info) < 0) exit(255);
}

void prtAllocation(const jobInfoEnt *job) {
  printf("\n RESOURCE ALLOCATION:\n%s\n", shownLines(job->allocation));
}

void prtLongTail(const jobInfoEnt *job) {
  prtAllocation(job);
  // A text of two characters or fewer is taken as having nothing to list, and the heading is left
  // out with it.
  if (job->unscheduled && strlen(job->unscheduled) > 2)
    printf("\n PENDING PART:\n%s\n", shownLines(job->unscheduled));
  if (job->gpu_reserved > 0 || job->max_ngpus > 0) {
    printf("\n GPU USAGE:\n");
    printf(" Num of concurrent GPUs reserved: %d, Num of concurrent GPUs used: %d\n",
           job->gpu_reserved, job->max_ngpus);
    // The utilization is kept as a fraction and cut to a whole percentage: 0.5 prints as 50%.
    printf(" GPU Utilization is: %d%%\n", int(100 * job->gpu_ut));
    if (job->gpu_idle_exception) printf(" DETECTED GPU IDLE:  Yes\n");
  }
  if (job->msgTime > 0) {
    printf("\n THE MOST RECENT MESSAGE:\n");
    printf(" Time: %-12.19s\n Content: %s\n", shortTime(job->msgTime).text, shown(job->msg));
  }
}

// The description of both entry points; unfolded selects the shorter one-line form.
void displayJob(jobInfoEnt *job, jobInfoHead *jInfoH, int bjobs, float cpuFactor, vnInfo *info,
                bool unfolded) {
  // The head is asked for status and queue with prt_q 1, so prtJobSubmit gets 0 and does not name
  // the queue again.
  prtHeader(job, 1, 0);
  prtJobSubmit(job, 0, 0);
  {
    QueryTimer timer("prtFileNames", 1);
    prtFileNames(job, 1);
  }
  // Worked out once for two uses, the limits printed by prtSubDetails and the CPU time scaling
  // below. It can end the process when the host's factor cannot be had.
  const LimitHost limits = limitHost(job);
  {
    QueryTimer timer("prtSubDetails", 1);
    prtSubDetails(job, limits.host, limits.factor);
  }
  if (job->numExHosts > 0 && job->reserveTime > 0) {
    {
      QueryTimer timer("prtJobReserv", 1);
      prtJobReserv(job);
    }
    // put returns void, so the printf result is cast to void to give both arms of the conditional
    // the same type.
    unfolded ? (void)printf(";\n") : put(";\n");
  }
  if (job->predictedStartTime != 0 && pending(job)) {
    const TimeText when = shortTime(job->predictedStartTime);
    unfolded ? (void)printf("%s: Will be started;\n", when.text)
             : put("%s: Will be started;\n", when.text);
  }
  if (job->startTime != 0 && !pending(job)) {
    QueryTimer timer("prtJobStart", 1);
    prtJobStart(job, 1, job->jobPid, 0);
  }
  // Scales the CPU time from one host factor to the other: 100 seconds with factors 2.0 and 4.0
  // become 50. It must come before prtJobFinish, which prints the value and uses it in doneTimeOf.
  // The record itself is changed, so showing it twice would scale it twice.
  if (cpuFactor > 0 && job->cpuTime > 0) job->cpuTime = job->cpuTime * limits.factor / cpuFactor;
  // A record of type 3 ends with its job counters; it gets no state section, thresholds or
  // resource details.
  if (job->jType == 3) {
    prtCounters(job);
    return;
  }
  {
    QueryTimer timer("prtJobFinish", 1);
    prtJobFinish(job, jInfoH);
  }
  unfolded ? (void)printf("\n %s:\n", "SCHEDULING PARAMETERS")
           : put("\n %s:\n", "SCHEDULING PARAMETERS");
  prtThresholdsOrExit(job, info);
  if (job->idle_exception) printf("\n DETECTED IDLE:  Yes\n");
  printf("\n RESOURCE REQUIREMENT DETAILS:\n");
  if (unfolded) {
    const char *resReq = shown(job->submit.resReq);
    printf(" Combined: %s\n Effective: %s\n", resReq, resReq);
    if (!bjobs) prtAllocation(job);
    return;
  }
  const char *combined = shown(job->combined_resreq);
  // While the job is pending, the effective line is printed with an empty value.
  printf(" Combined: %s\n Effective: %s\n", combined, pending(job) ? "" : combined);
  if (job->effective_ptime_limit > 0) {
    printf("\n PENDING TIME LIMIT DETAILS:\n");
    printf(" Effective pending time limit (minutes): %d\n", job->effective_ptime_limit / 60);
  }
  if (!bjobs) prtLongTail(job);
}

// The resource table, fetched on an entry point's first call and kept.
vnInfo *resourceTable(vnInfo *&kept) {
  // kept refers to the entry point's static pointer, so the assignment below is what makes later
  // calls return here without a query. A failed query ends the process, so callers need no null
  // check.
  if (kept) return kept;
  QueryTimer timer("vnGetInfo", 0);
  if (!(kept = vnGetInfo())) {
    vnPerror("vnGetInfo");
    exit(255);
  }
  return kept;
}

} // namespace

// The flush comes once, after the whole description, since neither put nor emit flushes.
void displayLong(jobInfoEnt *job, jobInfoHead *jInfoH, int bjobs, float cpuFactor) {
  static vnInfo *info = nullptr;
  displayJob(job, jInfoH, bjobs, cpuFactor, resourceTable(info), false);
  fflush(stdout);
}

void displayUF(jobInfoEnt *job, jobInfoHead *jInfoH, int bjobs, float cpuFactor) {
  static vnInfo *info = nullptr;
  // Set before displayJob because its first piece already depends on the mode. It is not set back
  // here, so later output of the process stays unfolded.
  uf_format = 1;
  displayJob(job, jInfoH, bjobs, cpuFactor, resourceTable(info), true);
  fflush(stdout);
}
