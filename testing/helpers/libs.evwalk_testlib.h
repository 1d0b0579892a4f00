// libs.evwalk_testlib.h: helpers of the event file walk and index tests and benchmark:
// event lines of a few job and cluster events, and switched and current event files.
#pragma once

#include "libs.events.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace evwalktest {

// The line the writer makes of a record.
inline std::string written(eventRec &rec) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *fp = open_memstream(&buf, &len);
  if (!fp) abort();
  int rc = vnPutEventRec(fp, &rec);
  fclose(fp);
  std::string line = rc == 0 ? std::string(buf, len) : std::string();
  free(buf);
  return line;
}

inline eventRec record(int type, time_t when) {
  eventRec rec{};
  rec.type = type;
  snprintf(rec.version, sizeof rec.version, "10260");
  rec.eventTime = when;
  return rec;
}

// "JCLEAN": the job number is the first integer.
inline std::string cleanLine(int jobId, time_t when) {
  eventRec rec = record(EVENT_JOB_CLEAN, when);
  rec.eventLog.jobCleanLog.jobId = jobId;
  return written(rec);
}

// "JNEW" of a job.
inline std::string newLine(int jobId, time_t when) {
  static eventRec rec;
  rec = record(EVENT_JOB_NEW, when);
  rec.eventLog.jobNewLog.jobId = jobId;
  return written(rec);
}

// "JSWITCH": the job number is the second integer, after the user id.
inline std::string switchLine(int jobId, time_t when, int userId = 1001) {
  eventRec rec = record(EVENT_JOB_SWITCH, when);
  rec.eventLog.jobSwitchLog.userId = userId;
  rec.eventLog.jobSwitchLog.jobId = jobId;
  return written(rec);
}

// "JMOD2": the job is named by its text ("42" or "42[3]").
inline std::string mod2Line(const char *jobText, time_t when) {
  static eventRec rec;
  rec = record(EVENT_JOB_MODIFY2, when);
  rec.eventLog.jobModLog.jobIdStr = const_cast<char *>(jobText);
  return written(rec);
}

// "SCHED_START": a cluster event that names no job.
inline std::string schedStartLine(time_t when) {
  eventRec rec = record(EVENT_SCHED_START, when);
  snprintf(rec.eventLog.schedStartLog.master, sizeof rec.eventLog.schedStartLog.master, "m1");
  return written(rec);
}

inline void writeFile(const std::string &path, const std::string &content) {
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) abort();
  if (!content.empty() && fwrite(content.data(), 1, content.size(), fp) != content.size()) abort();
  fclose(fp);
}

// A switched file "vn.data.<stamp>" whose first line gives headerTime.
inline std::string writeSwitched(const std::string &dir, long stamp, long headerTime,
                                 const std::string &body) {
  std::string path = dir + "/vn.data." + std::to_string(stamp);
  writeFile(path, "#" + std::to_string(headerTime) + "\n" + body);
  return path;
}

// The current file: its header names the byte offset of fresh, so old is passed over.
inline std::string writeCurrent(const std::string &dir, const std::string &old,
                                const std::string &fresh) {
  std::string head = "#" + std::to_string(17 + old.size());
  head.resize(16, ' ');
  head += "\n";
  std::string path = dir + "/vn.data";
  writeFile(path, head + old + fresh);
  return path;
}

} // namespace evwalktest
