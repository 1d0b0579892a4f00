// The resume-by-load decision for jobs suspended for host load, the evaluator's resource
// description, limit scaling, and the copy and free routines of the records involved.
#include "loadresume.h"

#include "daemon.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Read by the threshold check, the condition parser and both resource map builders. While it is
// null, siteFailure treats site indices as decreasing, and checkThresholdCond and getTclVnInfo
// return null.
vnInfo *clusterVnInfo_ = nullptr;
int pgSuspIdleT_ = 180;

namespace {

constexpr float THRESHOLD_UNSET = 2147483648.0f;

// Positions in the li and threshold arrays, also reported as *subreasons, so the order must match
// the cluster's resource table. Site indices start at 11.
enum { R15S, R1M, R15M, UT, PG, IO, LS, IT, TMP, SWP, MEM, FIRST_SITE_INDEX };

constexpr int HOST_UNAVAIL = 0x10000;
constexpr int HOST_LOCKED = 0x20000;
constexpr int HOST_LOCKED_MASTER = 0x200000;

tclVnInfo *tclInfo_ = nullptr;

// Both bounds are exclusive: 2147483648.0 and -2147483648.0 themselves count as not set.
bool isSet(float value) {
  return value < THRESHOLD_UNSET && value > -THRESHOLD_UNSET;
}

bool logOn() {
  return (logclass & (LC_SCHED | LC_EXEC)) != 0;
}

// The first built-in index over (or, for the decreasing ones, under) its threshold, or -1.
int builtinFailure(const float *li, const float *thr) {
  // The list order decides which index is reported: with r15m and r1m both over, the result is
  // R15M (2). No isSet test is made, as an unset threshold lies at the far end of the range.
  for (int i : {R15M, R1M, R15S, UT, PG, IO, LS})
    if (li[i] > thr[i]) return i;
  for (int i : {IT, MEM, TMP, SWP})
    if (li[i] < thr[i]) return i;
  return -1;
}

// Compares indices from 11 up to the smaller of nIdx and the table's numIndx, so neither array is
// read past what both sides know.
int siteFailure(const float *li, const float *thr, int nIdx) {
  int last = nIdx;
  if (clusterVnInfo_ && clusterVnInfo_->numIndx < last) last = clusterVnInfo_->numIndx;
  for (int i = FIRST_SITE_INDEX; i < last; i++) {
    // An unknown load or an unset threshold on either side leaves the index out of the decision.
    if (!isSet(li[i]) || !isSet(thr[i])) continue;
    const bool increasing =
        clusterVnInfo_ && i < clusterVnInfo_->nRes && clusterVnInfo_->resTable[i].orderType == INCR;
    if (increasing ? li[i] > thr[i] : li[i] < thr[i]) return i;
  }
  return -1;
}

} // namespace

// Walks the hosts in order. Paging, unavailability and locks refuse at once; a resume condition,
// if given, then settles the matter on the first host with load data; otherwise thresholds are
// compared and the walk goes on, so a later host can replace the reason.
int checkResumeByLoad(VN_LONG_INT jobId, int num, struct thresholds thresholds,
                      struct hostLoad *loads, int *reason, int *subreasons, int jAttrib,
                      struct resVal *resumeCond, struct tclHostData *tclHostData) {
  static const char fname[] = "checkResumeByLoad";
  // Kept because the branches below overwrite *reason, while SUSP_MBD_LOCK must be put back from
  // the incoming value.
  const int saved = *reason;
  if (logOn())
    vnSysLog(LOG_DEBUG3, "%s: reason=%x, subreasons=%d, numHosts=%d", fname, *reason, *subreasons,
             thresholds.nThresholds);
  if (num <= 0 || !loads) return FALSE;

  int resume = TRUE;
  for (int j = 0; j < num; j++) {
    const float *li = loads[j].li;
    if (!li) continue;
    // A host beyond the threshold table has none set.
    const float *thr =
        j < thresholds.nThresholds && thresholds.loadSched ? thresholds.loadSched[j] : nullptr;
    const int status = loads[j].status ? loads[j].status[0] : 0;

    bool blocked = true;
    // Idle time is compared in whole minutes by integer division: 180 seconds gives 3, so an idle
    // time of 2 blocks and 3 does not. The rule needs a pg threshold on this host. The order of
    // the chain matters: a host both unavailable and locked reports SUSP_LOAD_UNAVAIL, and bit 1
    // of jAttrib excuses HOST_LOCKED but not HOST_LOCKED_MASTER.
    if (((*reason & SUSP_PG_IT) || ((*reason & SUSP_LOAD_REASON) && *subreasons == PG)) &&
        li[IT] < float(pgSuspIdleT_ / 60) && thr && isSet(thr[PG])) {
      *reason = SUSP_PG_IT;
      *subreasons = 0;
    } else if (status & HOST_UNAVAIL) {
      *reason = SUSP_LOAD_UNAVAIL;
    } else if ((status & HOST_LOCKED) && !(jAttrib & 1)) {
      *reason = SUSP_HOST_LOCK;
    } else if (status & HOST_LOCKED_MASTER) {
      *reason = SUSP_HOST_LOCK_MASTER;
    } else {
      blocked = false;
    }
    if (blocked) {
      if (logOn())
        vnSysLog(LOG_DEBUG2, "%s: Can't resume job %s; *reason=%x", fname, vnJobId2Str(jobId),
                 *reason);
      *reason |= saved & SUSP_MBD_LOCK;
      return FALSE;
    }

    if (resumeCond) {
      // Only a result of exactly 1 lets the job resume; other results, or missing host data,
      // refuse it.
      if (tclHostData && evalResReq(resumeCond->selectStr, &tclHostData[j], 1) == 1) {
        resume = TRUE;
        break;
      }
      *reason = SUSP_QUE_RESUME_COND;
      if (logOn())
        vnSysLog(LOG_DEBUG2, "%s: Can't resume job %s; reason=%x", fname, vnJobId2Str(jobId),
                 *reason);
      *reason |= saved & SUSP_MBD_LOCK;
      return FALSE;
    }

    if (!thr) continue;
    int failed = builtinFailure(li, thr);
    // Site indices are compared only while no host has failed yet, so they never replace an
    // earlier reason.
    if (failed < 0 && resume) failed = siteFailure(li, thr, thresholds.nIdx);
    if (failed >= 0) {
      *reason = SUSP_LOAD_REASON;
      *subreasons = failed;
      // No return here: the remaining hosts are still checked, and the last failure is the one
      // reported.
      resume = FALSE;
    }
  }

  *reason |= saved & SUSP_MBD_LOCK;
  if (logOn() && !resume)
    vnSysLog(LOG_DEBUG2, "%s: Can't resume job %s; reason=%x, subreasons=%d", fname,
             vnJobId2Str(jobId), *reason, *subreasons);
  return resume;
}

struct resVal *checkThresholdCond(const char *resReq) {
  static const char fname[] = "checkThresholdCond";
  auto *rv = static_cast<resVal *>(calloc(1, sizeof(resVal)));
  if (!rv) return nullptr;
  // Initialized before parsing so that the failure path can hand the record to vnFreeResVal
  // whatever the parser filled in.
  initResVal(rv);
  if (!resReq || !clusterVnInfo_ ||
      parseResReq(resReq, rv, clusterVnInfo_, PR_SELECT) != PARSE_OK) {
    if ((logclass & LC_EXEC) && resReq)
      vnSysLog(LOG_DEBUG1, "%s: parseResReq(%s) failed", fname, resReq);
    vnFreeResVal(&rv);
    return nullptr;
  }
  return rv;
}

// Builds the description afresh, leaving out built-ins and resources that are both dynamic and
// global. The kept ones are renumbered from 0, and these new positions index both bit maps.
struct tclVnInfo *getTclVnInfo() {
  static const char fname[] = "getTclVnInfo";
  freeTclVnInfo(tclInfo_, 0); // the names belong to the resource table
  // Cleared before the early returns, so that getResMaps finds null and not a freed description.
  tclInfo_ = nullptr;
  const vnInfo *info = clusterVnInfo_;
  if (!info) return nullptr;
  // One bit per resource, with at least one word: 20 resources take 1 word, 32 take 2.
  const int words = info->nRes / 32 + 1;
  auto *t = static_cast<tclVnInfo *>(myCalloc(1, sizeof(tclVnInfo), fname));
  if (!t) return nullptr;
  t->indexNames = static_cast<char **>(myCalloc(size_t(info->numIndx) + 1, sizeof(char *), fname));
  t->resName = static_cast<char **>(myCalloc(size_t(info->nRes) + 1, sizeof(char *), fname));
  t->stringResBitMaps = static_cast<int *>(myCalloc(size_t(words), sizeof(int), fname));
  t->numericResBitMaps = static_cast<int *>(myCalloc(size_t(words), sizeof(int), fname));
  if (!t->indexNames || !t->resName || !t->stringResBitMaps || !t->numericResBitMaps) {
    freeTclVnInfo(t, 0);
    return nullptr;
  }
  t->numIndx = info->numIndx;
  for (int i = 0; i < info->numIndx && i < info->nRes; i++)
    t->indexNames[i] = info->resTable[i].name;
  for (int i = 0; i < info->nRes; i++) {
    const resItem &r = info->resTable[i];
    if ((r.flags & RESF_BUILTIN) ||
        (r.flags & (RESF_DYNAMIC | RESF_GLOBAL)) == (RESF_DYNAMIC | RESF_GLOBAL))
      continue;
    const int n = t->nRes++;
    t->resName[n] = const_cast<char *>(r.name);
    // The shift is done unsigned because position 31 would overflow a signed int.
    if (r.valueType == LS_STRING) t->stringResBitMaps[n / 32] |= int(1u << (n % 32));
    if (r.valueType == LS_NUMERIC) t->numericResBitMaps[n / 32] |= int(1u << (n % 32));
  }
  return tclInfo_ = t;
}

// The caller frees the map. Names not found set no bit, and without a description the map is
// returned as allocated.
int *getResMaps(int nRes, char **resource) {
  if (nRes < 0) return nullptr;
  const int words = (clusterVnInfo_ ? clusterVnInfo_->nRes : 0) / 32 + 1;
  auto *map = static_cast<int *>(myCalloc(size_t(words), sizeof(int), "getResMaps"));
  if (!map || !tclInfo_) return map;
  for (int i = 0; resource && i < nRes; i++)
    for (int n = 0; resource[i] && n < tclInfo_->nRes && n / 32 < words; n++)
      if (strcmp(tclInfo_->resName[n], resource[i]) == 0) {
        map[n / 32] |= int(1u << (n % 32));
        break;
      }
  return map;
}

void scaleByFactor(int *h32, int *l32, float cpuFactor) {
  if (*h32 == 2147483647 && *l32 == -1) return;
  // A factor that is not a positive number cannot scale anything: the limit stays.
  if (!(cpuFactor > 0) || !std::isfinite(cpuFactor)) return;
  const double limit = double(*h32) * 4294967296.0 + double(uint32_t(*l32));
  // Adding 0.5 before truncating rounds halves up: 101 / 2 = 50.5 becomes 51.
  double scaled = std::trunc(limit / cpuFactor + 0.5);
  if (scaled < 1) scaled = 1;
  // This is the largest double below 2 to the power 63; anything higher would overflow the cast to
  // int64_t.
  if (scaled > 9223372036854774784.0) scaled = 9223372036854774784.0;
  const auto value = static_cast<int64_t>(scaled);
  *h32 = static_cast<int>(value / 4294967296LL);
  // The remainder keeps all 32 bits: above 2147483647 it reads back as unsigned.
  *l32 = static_cast<int>(static_cast<uint32_t>(value % 4294967296LL));
}

// Pointers already held by the target are overwritten without being freed, so pass a fresh or
// released record. Strings are duplicated and later released by freeVNHostInfo.
void copyVNHostInfo(struct hostInfo *to, const struct hostInfo *from) {
  if (!to || !from) return;
  snprintf(to->hostName, sizeof to->hostName, "%s", from->hostName);
  to->hostType = safeSave(from->hostType);
  to->hostModel = safeSave(from->hostModel);
  to->cpuFactor = from->cpuFactor;
  to->maxCpus = from->maxCpus;
  to->maxGpus = from->maxGpus;
  to->maxMem = from->maxMem;
  to->maxSwap = from->maxSwap;
  to->maxTmp = from->maxTmp;
  to->nDisks = from->nDisks;
  to->nRes = from->nRes;
  to->resources = nullptr;
  if (from->nRes > 0 && from->resources) {
    to->resources =
        static_cast<char **>(myCalloc(size_t(from->nRes), sizeof(char *), "copyVNHostInfo"));
    // A zero count keeps nRes in step with the missing array when allocation fails.
    if (!to->resources) to->nRes = 0;
    for (int i = 0; to->resources && i < from->nRes; i++)
      to->resources[i] = safeSave(from->resources[i]);
  }
  to->isServer = from->isServer;
  to->rexPriority = from->rexPriority;
}

// Releases what the records hold, not the record array itself, and nulls the pointers so that a
// repeated call finds nothing to free.
void freeVNHostInfo(struct hostInfo *hostInfo, int num) {
  if (!hostInfo || num < 0) return;
  for (int i = 0; i < num; i++) {
    for (int k = 0; hostInfo[i].resources && k < hostInfo[i].nRes; k++)
      free(hostInfo[i].resources[k]);
    free(hostInfo[i].resources);
    hostInfo[i].resources = nullptr;
    free(hostInfo[i].hostType);
    hostInfo[i].hostType = nullptr;
    free(hostInfo[i].hostModel);
    hostInfo[i].hostModel = nullptr;
  }
}

void freeTclHostData(struct tclHostData *data) {
  if (!data) return;
  free(data->resPairs);
  data->resPairs = nullptr;
  free(data->loadIndex);
  data->loadIndex = nullptr;
}

void vnFreeResVal(struct resVal **rv) {
  if (!rv || !*rv) return;
  freeResVal(*rv);
  free(*rv);
  *rv = nullptr;
}

// The resVal elements lie in one block, so each is emptied with freeResVal and the block is freed
// once afterwards.
void vnFreeResReqMulti(struct resReqMulti **multi) {
  if (!multi || !*multi) return;
  resReqMulti *m = *multi;
  free(m->min_slots);
  free(m->max_slots);
  for (int i = 0; m->resVal && i < m->nresVal; i++) freeResVal(&m->resVal[i]);
  for (int i = 0; m->resSpec && i < m->nresVal; i++) free(m->resSpec[i]);
  free(m->resVal);
  free(m->resSpec);
  free(m);
  *multi = nullptr;
}
