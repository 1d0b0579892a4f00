// vnsched.evwalk.h: the event file walk and the job-id index.
#pragma once

#include "lib.export.h"
#include "vnsched.events.h"
#include "vorn.h"

// The switched event files of a directory are "vn.data.<time stamp>"; file number 0 is the
// current file "vn.data", file number i (1 = newest) the i-th newest switched file.
inline constexpr int VN_MAX_EVENT_FILES = 10240;

// The period a walk is asked for.
struct eventLogFile {
  char eventDir[VN_EV_PATH_LEN];
  time_t beginTime;
  time_t endTime;
};

// A walk in progress; library-owned, see vnOpenELog.
struct eventLogHandle {
  FILE *fp;                           // the open file, or null
  char openEventFile[VN_EV_PATH_LEN]; // its path
  int curOpenFile;                    // its file number
  int lastOpenFile;                   // the last file the walk needs; -1 when none is set
};

// A reader's handle on a job-id index file (see vnOpenJobIdIndex).
struct jobIdIndexS {
  char fileName[VN_EV_PATH_LEN];
  FILE *fp; // positioned at the next row; null once the rows are exhausted
  float version;
  int totalRows; // the header's row count
  time_t lastUpdate;
  int curRow; // rows consumed, 0 before the first
  // The row read last.
  time_t timeStamp;
  int64_t minJobId;
  int64_t maxJobId;
  int totalJobIds;
  int *jobIds; // decreasing
};

// Opens the walk of the files that hold the period, positioned at the oldest of them (the
// current file at its header offset); *lineNum counts the lines read. The handle belongs
// to the library and stays valid for the life of the process; null on failure.
VN_EXPORT struct eventLogHandle *vnOpenELog(struct eventLogFile *ePtr, int *lineNum);
// The next event of the period walk, or null at its end or on a failure (vnserrno set by
// the reader). Library storage valid until the next read, as vnGetEventRec.
VN_EXPORT struct eventRec *vnGetELogRec(struct eventLogHandle *ePtr, int *lineNum);
// Closes the handle's file; the handle itself stays with the library.
VN_EXPORT void vnCloseELog(struct eventLogHandle *ePtr);
// The next event of the listed jobs (all job events when numJobIds is 0; every "JNEW"
// line whatever its job) across the files from the handle's towards the current one,
// or null. With an index handle, switched files that hold none of the jobs are skipped.
VN_EXPORT struct eventRec *vnGetNextJobEvent(struct eventLogHandle *ePtr, int *lineNum,
                                             int numJobIds, int64_t *jobIds,
                                             struct jobIdIndexS *indexS);
// The next event of the listed jobs in one open file, or null with vnserrno 46 at its end
// (45 for a bad line, 52 without memory). Its own record, released by the next call.
VN_EXPORT struct eventRec *vnGetNextJobRecFromFile(FILE *fp, int *lineNum, int numJobIds,
                                                   int64_t *jobIds);
// The event time of the file's first event, the modification time of an empty file, or -1.
VN_EXPORT time_t vnGetAcctFileTime(char *fileName);
// The time stamp of switched file number fileIndex (1 to 10240) of the directory, 0 when
// the directory has fewer switched files, -1 for a null directory, a number out of range
// or a directory that cannot be read. The list of a directory is read once per process
// (at the first call that finds a switched file); sortEventFiles reads it again.
VN_EXPORT time_t getEventFileByIndex(const char *eventDir, int fileIndex);
// Reads the directory's switched files into its list: 0, or -1 when it cannot be opened.
VN_EXPORT int sortEventFiles(const char *eventDir);

// Creates the index file of the totalEventFile switched files of eventDir (whose paths
// are eventFile "." time stamp), or appends the row of the newest one when the index holds
// all the others. 0, or -1 with vnserrno set (108: the file was not an index and is
// removed).
VN_EXPORT int updateJobIdIndexFile(char *indexFile, char *eventFile, char *eventDir,
                                   int totalEventFile);
// Opens an index file and reads its header into a fresh handle (curRow 0): 0, or -1 with
// vnserrno 51 (cannot open) or 108 (not an index file).
VN_EXPORT int vnOpenJobIdIndex(const char *indexFile, struct jobIdIndexS *indexS);
// Closes the handle's file and releases its row.
VN_EXPORT void vnCloseJobIdIndex(struct jobIdIndexS *indexS);
// The file number of the next row that holds one of the jobs; 0 when no further row holds
// one (the index file is then closed), -1 with vnserrno 51 or 52.
VN_EXPORT int getNextFileNumFromIndexS(struct jobIdIndexS *indexS, int numJobIds, int64_t *jobIds);
