// jobwatchd.sync.cpp: the comparison of the job table with the scheduler's own job list
// (or its jobs snapshot file): missing jobs added, vanished unfinished jobs marked done,
// known jobs refreshed, and the stream reopened when jobs keep going missing.
#include "jobwatchd.h"

#include <cstring>
#include <string>
#include <vector>

int missed_times = 0;
syncStats_ lastSyncStats_{};
int syncRetryPauseMs_ = 500;

namespace {

const char fn[] = "syncJobInfo";
constexpr int INFO_TRIES = 10;
constexpr int ALL_JOBS_OPTIONS = 0x501;
constexpr int SNAPSHOT_OPTIONS = 0x10000501;
// A job whose last event is this close to the snapshot may be newer than the snapshot.
constexpr time_t SNAPSHOT_SLACK = 30;

// The host names of the last reply, owned here; the pointers serve the reply encoder.
std::vector<std::string> hostTexts;
std::vector<char *> hostPointers;

void keepHosts(const jobInfoHead *head) {
  hostTexts.clear();
  hostPointers.clear();
  for (int i = 0; i < head->numHosts && head->hostNames; i++)
    hostTexts.emplace_back(head->hostNames[i] ? head->hostNames[i] : "");
  for (std::string &h : hostTexts) hostPointers.push_back(h.data());
}

bool useEstream() {
  const jobwatchdConf *conf = jobwatchdSettings_();
  return conf && conf->use_estream && conf->use_estream[0];
}

int missThreshold() {
  const jobwatchdConf *conf = jobwatchdSettings_();
  return conf && conf->miss_vnstream_threshold > 0 ? conf->miss_vnstream_threshold
                                                   : JW_MIN_MISS_STREAM;
}

std::string calendar(time_t t) {
  char buf[64];
  struct tm tm {};
  localtime_r(&t, &tm);
  if (!strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm)) return "";
  return buf;
}

bool fetchClusterInfo() {
  for (int attempt = 0; attempt < INFO_TRIES; attempt++) {
    if (vnInfo *info = vnGetInfo()) {
      jobwatchdLsInfo_ = info;
      return true;
    }
    if (attempt + 1 < INFO_TRIES) millisleep_(syncRetryPauseMs_);
  }
  return false;
}

// Refreshes a held job from the scheduler's record; an array head keeps its element list,
// which only the events build.
void refresh(jobInfoEnt *held, const jobInfoEnt *rec, bool estream, time_t snapTime) {
  dlist *elements = jobArrayList_(held);
  held->array = nullptr;
  freeJobContents_(held);
  *held = jobInfoEnt{};
  if (copyJobInfo(held, rec) != 0) vnSysLog(LOG_ERR, "%s: no memory to refresh a job", fn);
  held->array = elements;
  if (estream) held->event_update_time = snapTime;
}

// Reads the reply's records into the table and the set of reported ids. The number read.
int readReply(int announced, nHtable *reported, bool estream, time_t snapTime) {
  int read = 0;
  for (int i = 0; i < announced; i++) {
    jobInfoEnt *rec = vnReadJobInfo(nullptr);
    if (!rec) {
      vnSysLog(LOG_ERR, "%s: vnReadJobInfo failed at %d of %d, %s", fn, i + 1, announced,
               vnSSysMsg());
      break;
    }
    read++;
    rec->array = nullptr;
    nht_set(reported, uint64_t(rec->jobId), rec);
    if (jobInfoEnt *held = getJobInfoEnt(rec->jobId)) {
      if (estream && snapTime <= held->event_update_time + 1) continue;
      if (estream) {
        const time_t old = held->event_update_time;
        vnSysLog(LOG_DEBUG, "%s: job <%s> update time %ld: %s", fn, vnJobId2Str(rec->jobId),
                 long(old), calendar(old).c_str());
      }
      refresh(held, rec, estream, snapTime);
      continue;
    }
    jobInfoEnt *added = addUpdateNewJob(rec);
    if (!added) {
      vnSysLog(LOG_ERR, "%s: no memory to add a job", fn);
      continue;
    }
    if (estream) added->event_update_time = snapTime;
    lastSyncStats_.added++;
  }
  return read;
}

// Marks the unfinished jobs that the scheduler no longer lists as done.
int markVanished(nHtable *reported, bool estream, time_t snapTime, time_t now) {
  int corrected = 0;
  if (!joblist) return 0;
  for (jobData *node = joblist->forw; node != joblist; node = node->forw) {
    jobInfoEnt *job = node->job;
    if (job->status & JOB_STAT_FINISHED) continue;
    if (estream && job->event_update_time >= snapTime - SNAPSHOT_SLACK) continue;
    if (nht_get(reported, uint64_t(job->jobId))) continue;
    job->status = JOB_STAT_DONE;
    job->endTime = now;
    corrected++;
  }
  return corrected;
}

} // namespace

int jobwatchdSyncHosts_(char ***names) {
  *names = hostPointers.empty() ? nullptr : hostPointers.data();
  return int(hostPointers.size());
}

int syncJobInfo(time_t now) {
  lastSyncStats_ = syncStats_{};
  const bool estream = useEstream();
  time_t snapTime = 0;
  if (estream) {
    snapTime = estreamJobTime();
    if (snapTime == 0) return JW_SYNC_OK;
    vnSysLog(LOG_DEBUG, "%s: estream time %ld: %s", fn, long(snapTime), calendar(snapTime).c_str());
  }
  if (!fetchClusterInfo()) {
    vnSysLog(LOG_ERR, "%s: can't talk to master VNLS in vnGetInfo(), existing", fn);
    return JW_EXIT_NO_VNLS;
  }
  jobInfoHead *head = vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr,
                                     estream ? SNAPSHOT_OPTIONS : ALL_JOBS_OPTIONS);
  if ((!head || head->numJobs == 0) && vnserrno != VNSE_NO_ERROR && vnserrno != VNSE_NO_JOB) {
    vnSysLog(LOG_ERR, "%s: call vnsched failed %s", fn, vnSSysMsg());
    return JW_SYNC_OK;
  }
  if (!head) {
    vnCloseJobInfo();
    return JW_SYNC_OK;
  }
  keepHosts(head);
  const int announced = head->numJobs;
  lastSyncStats_.reported = announced;
  nHtable *reported = nht_create(JOB_TAB_BUCKETS);
  if (!reported) {
    vnSysLog(LOG_ERR, "%s: no memory for the set of reported jobs", fn);
    vnCloseJobInfo();
    return JW_SYNC_OK;
  }
  initDataStruct();
  const int read = readReply(announced, reported, estream, snapTime);
  lastSyncStats_.read = read;
  // The ids after a record that could not be read are unknown: marking from a partial
  // list would end jobs that are still running.
  if (read == announced) {
    lastSyncStats_.marked = true;
    lastSyncStats_.corrected = markVanished(reported, estream, snapTime, now);
  } else {
    vnSysLog(LOG_WARNING, "%s: read %d of %d jobs, no job marked done in this pass", fn, read,
             announced);
  }
  nht_destroy(reported, nullptr);
  if (lastSyncStats_.corrected > 0)
    vnSysLog(LOG_DEBUG, "%s: Sync'd with the scheduler for %d jobs, with %d jobs corrected", fn,
             announced, lastSyncStats_.corrected);
  vnCloseJobInfo();

  if (lastSyncStats_.added > 0) {
    vnSysLog(LOG_WARNING, "%s: %d job(s) missed from reading vn.stream.0", fn,
             lastSyncStats_.added);
    missed_times++;
  } else {
    missed_times = 0;
  }
  if (missed_times >= missThreshold()) {
    vnSysLog(LOG_ERR,
             "%s: vn.stream.0 reading miss exceeds the threshold of %d times, rereading "
             "vn.stream.0",
             fn, missThreshold());
    reopen_streamf();
    missed_times = 0;
  }
  return JW_SYNC_OK;
}
