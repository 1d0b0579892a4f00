// libs.evstart.cpp: the job start and allocation events: dispatch, pre-execution start,
// acceptance, execution, elastic slot ranges and placement, expansion and reduction.
#include "libs.events.h"

#include "lib.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int FMT = VNSE_EVENT_FORMAT;

// Allocates at least one element even when n is 0 or less, so a null return means that memory ran
// out. Callers rely on the zeros, because digitList and numberList may stop early and leave the
// rest of an array as it was.
template <typename T> T *zeroed(int n) {
  return static_cast<T *>(calloc(size_t(n > 0 ? n : 1), sizeof(T)));
}

// Every host starts as EV_NUMA_NONE, so a host whose id the line does not give is not mistaken for
// one with id 0. n must not be negative, since memset takes it as a size_t.
uint8_t *noNuma(int n) {
  uint8_t *ids = zeroed<uint8_t>(n);
  if (ids) memset(ids, EV_NUMA_NONE, size_t(n));
  return ids;
}

// The execution hosts of a start line: a count above 0, then that many texts.
int readExecHosts(char **line, int *numExHosts, char ***execHosts) {
  // The count comes from the line, so it is checked against the remaining text before anything is
  // sized by it. Setting it to 0 on refusal keeps the free functions from walking a list that was
  // not read.
  if (!evCountFits_(*line, *numExHosts)) {
    *numExHosts = 0;
    return FMT;
  }
  return evGetTextList_(line, numExHosts, execHosts, VN_EV_PATH_LEN - 1);
}

// The effective requirements: a count, then that many texts (no array for 0 or less).
int readEffectRes(char **line, int *nEffectRes, char ***effectRes) {
  if (!evGetInt_(line, nEffectRes)) return FMT;
  // A count of 0 or less is valid and keeps its value, which is why the writers test for a count
  // above 0 before they write any texts.
  if (*nEffectRes <= 0) return 0;
  return evGetTextList_(line, nEffectRes, effectRes, LONG_MAX);
}

// Lists of unsigned digits end at the first entry that does not begin with a digit.
template <typename T> void digitList(char **line, T *out, int n) {
  // A negative entry ends the list. With n = 2 and the text 4 -1, out[0] becomes 4 and out[1]
  // keeps its preset value.
  for (int i = 0, v; i < n && getInteger(line, &v); i++) out[i] = T(v);
}

// Lists of signed numbers end at the first value that is missing or not a number.
template <typename T> void numberList(char **line, T *out, int n) {
  // Here -1 is an ordinary value. T(v) narrows to the element type, so 70000 read into a uint16_t
  // array is stored as 4464.
  for (int i = 0, v; i < n && evGetInt_(line, &v); i++) out[i] = T(v);
}

// All indexes come first and all ports after them, the order in which the readers take them. A
// null array is written as zeros, so each list still has n entries.
void writeHostLists(evOut_ &out, int n, const int *erIdx, const uint16_t *ports) {
  for (int i = 0; i < n; i++) out.num(erIdx ? erIdx[i] : 0);
  for (int i = 0; i < n; i++) out.fmt(" %i", ports ? int(ports[i]) : 0);
}

// A null array is written as EV_NUMA_NONE for each host, the value that noNuma presets.
void writeNuma(evOut_ &out, int n, const uint8_t *ids) {
  for (int i = 0; i < n; i++) out.fmt(" %u", ids ? unsigned(ids[i]) : unsigned(EV_NUMA_NONE));
}

} // namespace

// ---- JSTART and PREEXEC_START ----------------------------------------------------------------

int readJobStart(char *line, jobStartLog *log) {
  // eventLineVersion_ must already hold this line's version, because the gates below decide which
  // fields are present. A failure returns at once and leaves what was read so far in log, for
  // freeJobStart_ to release.
  if (!evGetInts_(&line, {&log->jobId, &log->jStatus, &log->jobPid, &log->jobPGid}) ||
      !evGetFloat_(&line, &log->hostFactor) || !evGetInt_(&line, &log->numExHosts))
    return FMT;
  if (log->numExHosts <= 0) {
    vnSysLog(LOG_ERR, "%s: The number of execution hosts is zero for job <%d>", __func__,
             log->jobId);
    // A negative count must not stay in the record, because freeJobStart_ hands it to
    // evFreeTexts_.
    log->numExHosts = 0;
    return FMT;
  }
  if (int rc = readExecHosts(&line, &log->numExHosts, &log->execHosts)) return rc;
  if (int rc = evGetText_(&line, &log->queuePreCmd)) return rc;
  if (int rc = evGetText_(&line, &log->queuePostCmd)) return rc;
  if (!evGetInts_(&line, {&log->jFlags, &log->idx})) return FMT;
  // On a line below EV_VER_USER_GROUP the field becomes an empty text, not null.
  int rc = evTextIf_(&line, eventLineVersion_ >= EV_VER_USER_GROUP, &log->userGroup);
  if (rc) return rc;
  const int n = log->numExHosts;
  // One gate covers the requirements, the indexes, the ports and assignedRes. On older lines these
  // pointers are left alone, and writeHostLists accepts the null arrays.
  if (eventLineVersion_ >= EV_VER_EFFECT_RES) {
    if ((rc = readEffectRes(&line, &log->nEffectRes, &log->effectRes))) return rc;
    log->execHostsERIdx = zeroed<int>(n);
    log->ports = zeroed<uint16_t>(n);
    if (!log->execHostsERIdx || !log->ports) return VNSE_NO_MEM;
    digitList(&line, log->execHostsERIdx, n);
    digitList(&line, log->ports, n);
    if ((rc = evGetText_(&line, &log->assignedRes))) return rc;
  }
  if ((rc = evTextIf_(&line, eventLineVersion_ >= EV_VER_MAPPED_USER, &log->mappedUser))) return rc;
  // Allocated for every version, so a successful read leaves one id per host. Lines below
  // EV_VER_NUMA_IDS keep EV_NUMA_NONE throughout.
  if (!(log->numa_ids = noNuma(n))) return VNSE_NO_MEM;
  if (eventLineVersion_ >= EV_VER_NUMA_IDS) digitList(&line, log->numa_ids, n);
  return 0;
}

int writeJobStart(FILE *fp, jobStartLog *log) {
  // The writer has no version gates and puts out the newest layout, so the line's version must be
  // at least EV_VER_NUMA_IDS for readJobStart to take all of it back.
  evOut_ out{fp};
  for (int v : {log->jobId, log->jStatus, log->jobPid, log->jobPGid}) out.num(v);
  // Only one decimal survives a round trip: 2.37 is written as 2.4.
  out.fmt(" %3.1f", double(log->hostFactor));
  out.num(log->numExHosts);
  out.texts(log->execHosts, log->numExHosts);
  out.text(log->queuePreCmd);
  out.text(log->queuePostCmd);
  out.num(log->jFlags);
  out.num(log->idx);
  out.text(log->userGroup);
  out.num(log->nEffectRes);
  // Mirrors readEffectRes, which expects no texts after a count of 0 or less.
  if (log->nEffectRes > 0) out.texts(log->effectRes, log->nEffectRes);
  writeHostLists(out, log->numExHosts, log->execHostsERIdx, log->ports);
  out.text(log->assignedRes);
  out.text(log->mappedUser);
  writeNuma(out, log->numExHosts, log->numa_ids);
  out.end();
  return out.result();
}

// Releases what the record points to, not the record itself. Fields that were not read must be
// null, and the counts must match their lists. The pointers are not reset, so the record has to be
// cleared before it is used again.
void freeJobStart_(jobStartLog *log) {
  evFreeTexts_(log->execHosts, log->numExHosts);
  free(log->queuePreCmd);
  free(log->queuePostCmd);
  free(log->userGroup);
  evFreeTexts_(log->effectRes, log->nEffectRes);
  free(log->execHostsERIdx);
  free(log->ports);
  free(log->assignedRes);
  free(log->mappedUser);
  free(log->numa_ids);
}

// ---- JSTART_ACPT and JEXEC -------------------------------------------------------------------

int readJobStartAccept(char *line, jobStartAcceptLog *log) {
  if (!evGetInts_(&line, {&log->jobId, &log->jobPid, &log->jobPGid, &log->idx})) return FMT;
  // From this version on jflags is required, and a line without it fails. On an older line,
  // whatever follows idx is ignored and jflags is left alone.
  if (eventLineVersion_ >= EV_VER_START_ACPT_FLAGS && !evGetInt_(&line, &log->jflags)) return FMT;
  return 0;
}

int writeJobStartAccept(FILE *fp, jobStartAcceptLog *log) {
  evOut_ out{fp};
  for (int v : {log->jobId, log->jobPid, log->jobPGid, log->idx, log->jflags}) out.num(v);
  out.end();
  return out.result();
}

int readJobExecute(char *line, jobExecuteLog *log) {
  if (!evGetInts_(&line, {&log->jobId, &log->execUid, &log->jobPGid})) return FMT;
  // The three texts sit between the first numbers and the last two. An error code from evGetText_
  // is passed on unchanged.
  for (char **t : {&log->execCwd, &log->execHome, &log->execUsername})
    if (int rc = evGetText_(&line, t)) return rc;
  return evGetInts_(&line, {&log->jobPid, &log->idx}) ? 0 : FMT;
}

int writeJobExecute(FILE *fp, jobExecuteLog *log) {
  evOut_ out{fp};
  for (int v : {log->jobId, log->execUid, log->jobPGid}) out.num(v);
  out.text(log->execCwd);
  out.text(log->execHome);
  out.text(log->execUsername);
  out.num(log->jobPid);
  out.num(log->idx);
  out.end();
  return out.result();
}

// ---- elastic jobs ----------------------------------------------------------------------------

int readElJobNew(char *line, elJobNewLog *log) {
  // The count is checked against the remaining text before it sizes the arrays. A refused line
  // leaves numResReqs at 0, so the record does not claim ranges it has no arrays for.
  if (!evGetInts_(&line, {&log->jobId, &log->idx, &log->numResReqs}) || log->numResReqs <= 0 ||
      !evCountFits_(line, log->numResReqs)) {
    log->numResReqs = 0;
    return FMT;
  }
  log->minSlots = zeroed<int>(log->numResReqs);
  log->maxSlots = zeroed<int>(log->numResReqs);
  if (!log->minSlots || !log->maxSlots) return VNSE_NO_MEM;
  // The numbers are interleaved: 1 2 3 4 gives minSlots {1, 3} and maxSlots {2, 4}. Two ranges
  // with only 1 2 3 fail the whole line.
  for (int i = 0; i < log->numResReqs; i++)
    if (!evGetInts_(&line, {&log->minSlots[i], &log->maxSlots[i]})) return FMT;
  return 0;
}

int writeElJobNew(FILE *fp, elJobNewLog *log) {
  evOut_ out{fp};
  out.num(log->jobId);
  out.num(log->idx);
  out.num(log->numResReqs);
  // Both arrays must hold numResReqs entries here, as they do after a successful readElJobNew.
  for (int i = 0; i < log->numResReqs; i++) {
    out.num(log->minSlots[i]);
    out.num(log->maxSlots[i]);
  }
  out.end();
  return out.result();
}

int readElJobSched(char *line, elJobSchedLog *log) {
  if (!evGetInts_(&line, {&log->jobId, &log->idx, &log->numExHosts})) return FMT;
  if (log->numExHosts <= 0) {
    log->numExHosts = 0;
    return FMT;
  }
  if (int rc = readExecHosts(&line, &log->numExHosts, &log->execHosts)) return rc;
  // Unlike in readJobStart, the requirements, indexes, ports and assignedRes are read for every
  // version; only the NUMA ids are gated.
  if (int rc = readEffectRes(&line, &log->nEffectRes, &log->effectRes)) return rc;
  const int n = log->numExHosts;
  log->execHostsERIdx = zeroed<int>(n);
  log->ports = zeroed<uint16_t>(n);
  log->numa_ids = noNuma(n);
  if (!log->execHostsERIdx || !log->ports || !log->numa_ids) return VNSE_NO_MEM;
  // With two hosts, -1 2 70000 5 gives the indexes {-1, 2} and the ports {4464, 5}. digitList
  // would have stopped at the -1.
  numberList(&line, log->execHostsERIdx, n);
  numberList(&line, log->ports, n);
  if (int rc = evGetText_(&line, &log->assignedRes)) return rc;
  if (eventLineVersion_ >= EV_VER_NUMA_IDS) numberList(&line, log->numa_ids, n);
  return 0;
}

int writeElJobSched(FILE *fp, elJobSchedLog *log) {
  evOut_ out{fp};
  out.num(log->jobId);
  out.num(log->idx);
  out.num(log->numExHosts);
  out.texts(log->execHosts, log->numExHosts);
  out.num(log->nEffectRes);
  if (log->nEffectRes > 0) out.texts(log->effectRes, log->nEffectRes);
  writeHostLists(out, log->numExHosts, log->execHostsERIdx, log->ports);
  out.text(log->assignedRes);
  writeNuma(out, log->numExHosts, log->numa_ids);
  out.end();
  return out.result();
}

// The same conditions hold as for freeJobStart_: unread fields are null and the counts match their
// lists.
void freeElJobSched_(elJobSchedLog *log) {
  evFreeTexts_(log->execHosts, log->numExHosts);
  evFreeTexts_(log->effectRes, log->nEffectRes);
  free(log->execHostsERIdx);
  free(log->ports);
  free(log->assignedRes);
  free(log->numa_ids);
}

// ---- expansion and reduction -----------------------------------------------------------------

int readJobExpand(char *line, jobExpandLog *log) {
  if (!evGetInts_(&line, {&log->jobId, &log->idx})) return FMT;
  if (int rc = evGetText_(&line, &log->resReq)) return rc;
  // A name too long for the field leaves it empty instead of cut, and the event is still accepted.
  copyQStr(&line, VN_EV_NAME_LEN, 1, log->userName);
  return 0;
}

int writeJobExpand(FILE *fp, jobExpandLog *log) {
  evOut_ out{fp};
  out.num(log->jobId);
  out.num(log->idx);
  out.text(log->resReq);
  out.text(log->userName);
  out.end();
  return out.result();
}

namespace {

// The reduce line is read word by word: each number is one blank-separated word.
struct words {
  char *p;
  // Skips blanks only, not tabs, and tells whether any text is left.
  bool next() {
    p += strspn(p, " ");
    return *p != '\0';
  }
  // Takes the leading digits and drops the rest of the word, so 12ab gives 12 and moves past ab. A
  // word that does not begin with a number, such as x, fails and p stays on it.
  bool number(int *v) {
    if (!next()) return false;
    char *end;
    long n = strtol(p, &end, 10);
    if (end == p) return false;
    *v = int(n);
    p = end + strcspn(end, " ");
    return true;
  }
};

} // namespace

int readJobReduce(char *line, jobReduceLog *log) {
  words w{line};
  int redTrail;
  if (!w.number(&log->jobId) || !w.number(&log->idx) || !w.number(&redTrail)) return FMT;
  // Stored in log before the sections are parsed, so a later failure leaves everything allocated
  // reachable from the record.
  if (!(log->req = zeroed<reduceReq>(1))) return VNSE_NO_MEM;
  reduceReq *req = log->req;
  req->redTrail = redTrail;
  // A nonzero redTrail is followed directly by the user name. With 0, a section count comes next,
  // then each section as its slot count and its slots.
  if (redTrail == 0) {
    int n;
    if (!w.number(&n) || n <= 0 || !evCountFits_(w.p, n)) return FMT;
    if (!(req->redSects = zeroed<redSect>(n))) return VNSE_NO_MEM;
    // Set only once the array exists, so the count does not describe sections that were not
    // allocated.
    req->nRedSects = n;
    for (int s = 0; s < n; s++) {
      redSect &sect = req->redSects[s];
      // A section holds at most VN_EV_MAX_SLOTS slots, so the count is checked before any slot is
      // stored and goes back to 0 when it is refused.
      if (!w.number(&sect.nSlots) || sect.nSlots <= 0 || sect.nSlots > VN_EV_MAX_SLOTS) {
        sect.nSlots = 0;
        return FMT;
      }
      for (int i = 0; i < sect.nSlots; i++)
        if (!w.number(&sect.slot[i])) return FMT;
    }
  }
  // The user name must be present: 101 0 0 1 2 1 2 is one section with slots 1 and 2, then
  // nothing, and is refused.
  if (!w.next()) return FMT;
  copyQStr(&w.p, VN_EV_NAME_LEN, 1, log->userName);
  return 0;
}

int writeJobReduce(FILE *fp, jobReduceLog *log) {
  evOut_ out{fp};
  // Takes the place of a missing request, which is then written as redTrail 0 with 0 sections.
  const reduceReq empty{};
  const reduceReq *req = log->req ? log->req : &empty;
  out.num(log->jobId);
  out.num(log->idx);
  out.num(req->redTrail);
  if (req->redTrail == 0) {
    out.num(req->nRedSects);
    for (int s = 0; s < req->nRedSects; s++) {
      const redSect &sect = req->redSects[s];
      out.num(sect.nSlots);
      for (int i = 0; i < sect.nSlots && i < VN_EV_MAX_SLOTS; i++) out.num(sect.slot[i]);
    }
  }
  out.text(log->userName);
  out.end();
  return out.result();
}

namespace {
constexpr size_t REDUCE_TEXT_SIZE = 16384;
// One buffer serves all calls of reduceReq2Str. Each call overwrites the previous text, so callers
// must copy what they want to keep, and calls must not overlap between threads.
char reduceText[REDUCE_TEXT_SIZE];
} // namespace

char *reduceReq2Str(reduceReq *req) {
  size_t len = 0;
  reduceText[0] = '\0';
  // Appends while there is room; a text that does not fit is cut at the storage's end.
  auto add = [&](const char *fmt, int v) {
    if (len >= REDUCE_TEXT_SIZE - 1) return;
    // snprintf returns the length it wanted, not the length it wrote, so len is capped at 16383,
    // the place of the terminator. Later calls then add nothing.
    int n = snprintf(reduceText + len, REDUCE_TEXT_SIZE - len, fmt, v);
    if (n > 0) len = std::min(len + size_t(n), REDUCE_TEXT_SIZE - 1);
  };
  if (!req) return reduceText;
  if (req->redTrail != 0) {
    add("Trail: %d", req->redTrail);
    return reduceText;
  }
  for (int s = 0; s < req->nRedSects; s++) {
    const redSect &sect = req->redSects[s];
    // The separator needs the same room check as add, and is terminated at once because add may
    // write nothing after it.
    if (s > 0 && len < REDUCE_TEXT_SIZE - 1) {
      reduceText[len++] = ';';
      reduceText[len] = '\0';
    }
    // readJobReduce does not set resreqId, so sections read from a line print as Sect 0, for
    // example Sect 0:1,2;Sect 0:4.
    add("Sect %d:", sect.resreqId);
    for (int i = 0; i < sect.nSlots && i < VN_EV_MAX_SLOTS; i++)
      add(i == 0 ? "%d" : ",%d", sect.slot[i]);
  }
  return reduceText;
}
