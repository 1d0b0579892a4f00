// jobwatchd.event.cpp: replaying the event files into the job table at start-up and
// following the live stream file afterwards, across the scheduler's stream switches.
#include "jobwatchd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

eventReadStats_ lastReplayStats_{};

namespace {

constexpr int PROGRESS_LINES = 131072;
constexpr size_t PATH_BYTES = 4096;
constexpr size_t REPLAY_BUFFER = size_t(1) << 16;

char dataDir[PATH_BYTES];
char streamPath0[PATH_BYTES];
char streamPath1[PATH_BYTES];
FILE *stream = nullptr;
ino_t streamIno = 0;
// Lines read from the open stream, and those that could not be read: logged once per
// file, then only counted.
int streamLines = 0;
long streamSkipped = 0;

bool followed(int type) {
  switch (type) {
  case EVENT_JOB_NEW:
  case EVENT_JOB_START:
  case EVENT_JOB_STATUS:
  case EVENT_JOB_SWITCH:
  case EVENT_JOB_EXECUTE:
  case EVENT_JOB_MSG:
  case EVENT_JOB_REQUEUE:
  case EVENT_JOB_START_ACCEPT:
  case EVENT_JOB_MODIFY2:
    return true;
  default:
    return false;
  }
}

// The data directory from VN_ENVDIR, logged when it cannot be had.
bool workOutDataDir(const char *fn) {
  const char *envDir = getenv("VN_ENVDIR");
  if (!envDir) {
    vnSysLog(LOG_ERR, "%s: Not an ZEL environment", fn);
    return false;
  }
  if (!dataDirFromEnvDir_(envDir, dataDir, sizeof dataDir)) {
    vnSysLog(LOG_ERR, "%s: Invalid VN_ENVDIR <%s>", fn, envDir);
    dataDir[0] = '\0';
    return false;
  }
  return true;
}

bool workOutStreamPaths(const char *fn) {
  if (!workOutDataDir(fn)) return false;
  const int n0 = snprintf(streamPath0, sizeof streamPath0, "%s/stream/vn.stream.0", dataDir);
  const int n1 = snprintf(streamPath1, sizeof streamPath1, "%s/stream/vn.stream.1", dataDir);
  return n0 > 0 && size_t(n0) < sizeof streamPath0 && n1 > 0 && size_t(n1) < sizeof streamPath1;
}

void noteSkipped(const char *fn, const char *file, int line, long &skipped) {
  // One line per file: a damaged file must not flood the log, and the count is kept.
  if (skipped++ == 0)
    vnSysLog(LOG_WARNING, "%s: skipping unreadable event line %d of %s: %s", fn, line, file,
             vnSSysMsg());
}

} // namespace

bool dataDirFromEnvDir_(const char *envDir, char *out, size_t size) {
  const char *slash = envDir ? strrchr(envDir, '/') : nullptr;
  if (!slash) return false;
  const int n = snprintf(out, size, "%.*s%s", int(slash - envDir + 1), envDir, "work/data");
  return n > 0 && size_t(n) < size;
}

const char *jobwatchdDataDir_() {
  return dataDir;
}

int readVnDataFile(const char *fileName) {
  static const char fn[] = "readVnDataFile";
  lastReplayStats_ = eventReadStats_{};
  if (!workOutDataDir(fn)) return -1;
  char path[PATH_BYTES];
  snprintf(path, sizeof path, "%s/%s", dataDir, fileName);
  FILE *fp = fopen(path, "r");
  if (!fp) {
    vnSysLog(LOG_WARNING, "%s: Cannot read data file <%s>: %m", fn, path);
    return -1;
  }
  // A replay reads the whole file front to back: in large reads rather than one per page.
  setvbuf(fp, nullptr, _IOFBF, REPLAY_BUFFER);
  eventReadStats_ &st = lastReplayStats_;
  int firstBad = 0;
  for (;;) {
    eventRec *rec = vnGetEventRec(fp, &st.lines);
    if (!rec) {
      if (vnserrno == VNSE_EOF) {
        st.lines--; // the call that found the end read no line
        break;
      }
      if (vnserrno == VNSE_NO_MEM) {
        vnSysLog(LOG_ERR, "%s: out of memory at line %d of %s", fn, st.lines, path);
        break;
      }
      if (st.skipped++ == 0) firstBad = st.lines;
    } else if (followed(rec->type)) {
      if (applyEvent_(rec) != 0) {
        vnSysLog(LOG_ERR, "%s: out of memory at line %d of %s", fn, st.lines, path);
        break;
      }
      st.applied++;
    }
    if (st.lines % PROGRESS_LINES == 0) vnSysLog(LOG_INFO, "%s: processed %d lines", fn, st.lines);
  }
  if (st.skipped > 0)
    vnSysLog(LOG_WARNING, "%s: skipped %ld unreadable event lines of %s, the first at line %d", fn,
             st.skipped, path, firstBad);
  vnSysLog(LOG_INFO, "%s: processed %d lines from %s", fn, st.lines, fileName);
  fclose(fp);
  return 0;
}

FILE *openStreamFile(const char *path) {
  FILE *fp = fopen(path, "r");
  if (!fp) return nullptr;
  struct stat st;
  if (fstat(fileno(fp), &st) != 0) {
    fclose(fp);
    return nullptr;
  }
  streamIno = st.st_ino;
  streamLines = 0;
  streamSkipped = 0;
  return fp;
}

FILE *jobwatchdStream_() {
  return stream;
}

void close_streamf() {
  if (stream) fclose(stream);
  stream = nullptr;
}

int readStream() {
  static const char fn[] = "readStream";
  if (!stream) {
    if (!workOutStreamPaths(fn)) return -1;
    if (!(stream = openStreamFile(streamPath0))) {
      vnSysLog(LOG_ERR, "%s: open %s failed: %m", fn, streamPath0);
      return -1;
    }
    vnSysLog(LOG_INFO, "%s: open file %s to read", fn, streamPath0);
  }
  for (;;) {
    const off_t before = ftello(stream);
    eventRec *rec = vnGetEventRec(stream, &streamLines);
    if (feof(stream)) {
      streamLines--; // nothing whole was read
      // A last line without its newline is still being written: it is read again, whole,
      // on a later pass. Clearing the end state lets later appends be seen.
      if ((rec || vnserrno != VNSE_EOF) && before >= 0)
        fseeko(stream, before, SEEK_SET);
      else
        clearerr(stream);
      return 0;
    }
    if (!rec) {
      if (vnserrno == VNSE_NO_MEM) {
        vnSysLog(LOG_ERR, "%s: out of memory reading %s", fn, streamPath0);
        return 0;
      }
      noteSkipped(fn, streamPath0, streamLines, streamSkipped);
      continue;
    }
    if (rec->type == EVENT_STREAM_END) {
      close_streamf();
      vnSysLog(LOG_INFO, "%s: switching vn.stream", fn);
      return 0;
    }
    if (followed(rec->type) && applyEvent_(rec) != 0) {
      vnSysLog(LOG_ERR, "%s: out of memory applying an event of %s", fn, streamPath0);
      return 0;
    }
  }
}

void reopen_streamf() {
  static const char fn[] = "reopen_streamf";
  off_t pos = 0;
  const bool wasOpen = stream != nullptr;
  if (stream) {
    if ((pos = ftello(stream)) < 0) {
      vnSysLog(LOG_ERR, "%s: cannot determine vn.stream.0 reading position", fn);
      pos = -1;
    }
    close_streamf();
  }
  if (!workOutStreamPaths(fn)) return;
  struct stat st;
  if (stat(streamPath0, &st) != 0) {
    vnSysLog(LOG_ERR, "%s: cannot access file %s", fn, streamPath0);
    return;
  }
  // Without an open stream there is no position to carry over: the current file is read
  // from its start, as after a stream end, instead of reading the previous file again.
  if (wasOpen && (st.st_ino != streamIno || st.st_size < pos)) {
    vnSysLog(LOG_ERR, "%s: The stream file has been switched. Try to open vn.stream.1", fn);
    if (!(stream = openStreamFile(streamPath1))) {
      vnSysLog(LOG_ERR, "%s: open %s failed: %m", fn, streamPath1);
      return;
    }
    if (pos > 0) fseeko(stream, pos, SEEK_SET);
    return;
  }
  if (!(stream = openStreamFile(streamPath0))) {
    vnSysLog(LOG_ERR, "%s: open %s failed: %m", fn, streamPath0);
    return;
  }
  if (pos >= 0) fseeko(stream, pos, SEEK_SET);
}
