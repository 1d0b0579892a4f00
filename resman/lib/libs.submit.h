// libs.submit.h: the steps of a job submission that the restart and packed paths share,
// the job script, the user child, and the start of interactive and blocking jobs.
#pragma once

#include "libs.comm.h"

#include <string>
#include <vector>

// The paths of the files that one submission spooled (empty when none).
struct vnSubSpoolFile {
  char inFileSpool[4096];
  char commandSpool[4096];
};

// Checks the record's common fields and copies them into the request: 0, or -1 with
// vnserrno.
int getCommonParams(submit *jobSubReq, submitReq *submitReq, submitReply *submitRep);
// Checks and copies the other fields, resolves the home and working directories: 0 or -1.
int getOtherParams(submit *jobSubReq, submitReq *submitReq, submitReply *submitRep, vnAuth *auth,
                   vnSubSpoolFile *subSpoolFiles);
// The normal submission after the common checks: the job id, or -1 (0: see vnSubmit).
VN_LONG_INT subJob(submit *jobSubReq, submitReq *submitReq, submitReply *submitRep, vnAuth *auth);
// Sends the request with the job script behind it: the job id, 0 or -1.
VN_LONG_INT send_batch(submitReq *submitReqPtr, lenData *jf, submitReply *submitRep, vnAuth *auth);
// An upper bound of the request's encoded size in bytes (the header and the block apart).
size_t xdrSubReqSize(const submitReq *req);
// Every dependency expression is left to the scheduler: 0.
int dependCondSyntax(const char *dependCond);
// The "Job N has been submitted ..." message, and the begin and termination times.
void postSubMsg(submit *req, VN_LONG_INT jobId, submitReply *reply);
void prtBETime_(submit *req, const char *jobIdText);
// Alternative wording of the messages ("Job <N> is submitted to queue <q>."), for callers
// that speak as LSF's commands; the library never sets it.
extern bool bsub;

// The job script of the record into jf (its bytes the caller's): 0, or -1 with vnserrno 52.
int createJobInfoFile(submit *jobSubReq, lenData *jf);
// Appends the site hook's data block and sets jf's length.
int appendEData(lenData *jf, lenData *ed);

// Runs the user child: the working directory into req->cwd (4096 bytes), the site hook's
// data and the account map into process-wide storage. 0, or -1 with the child's numbers.
int getUserInfo(submitReq *req, submit *jobSubReq);
// The user's account map from ~/.vnhost (the caller's), or null: *fail set only when
// memory ran out (vnserrno 52).
char *acctMapGet(int *fail, const char *user);
// The site hook's data of the last submission, and the account map text (consumed by the
// next job script); process-wide.
lenData &subEsubData_();
std::string &subAcctMap_();
// Whether the last user child found an account map file (an empty map is still exported).
bool &subAcctMapFound_();

// The environment selection of the option parser: values the job must carry, and names it
// must not ("all": every one but PATH). Read and cleared by the next job script.
std::vector<std::pair<std::string, std::string>> &subAddEnv_();
std::vector<std::string> &subRmEnv_();
// Removes the variables a job sets for itself from the submitting process's environment.
void unsetZELEnv();

// Creates the listening socket of an interactive or blocking job and puts its port into
// req->ttPort: the descriptor, or -1 with vnserrno 50.
int createTtSock(submitReq *req);
// Turns the process into the task terminal program for the job; never returns.
[[noreturn]] void startTt(submitReq *req, int listenFd, VN_LONG_INT jobId);
