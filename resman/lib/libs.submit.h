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
// Restarts a job from the checkpoint directory named by the record's command (the common
// step done): the new job id, or -1 with vnserrno.
VN_LONG_INT subRestart(submit *jobSubReq, submitReq *submitReq, submitReply *submitRep,
                       vnAuth *auth);
// The checkpoint directory of a restart argument into chkDir (4096 bytes): the argument
// itself when its last component is a job number, else the one job directory it holds
// (the highest number of several). 0, or -1.
int getChkDir(const char *arg, char *chkDir);
// Submits one job over a channel from vnSchedConnect, which stays open: the job id, or -1
// with vnserrno, or 0 with vnserrno 57 for an accepted request without a job id.
VN_LONG_INT vnPackSubmit(int chfd, submit *jobSubReq, submitReply *submitRep);
// Sends one prepared request with its job script over the channel: results as above.
VN_LONG_INT send_batch_chan(int chfd, submitReq *submitReq, lenData *jf, submitReply *submitRep,
                            vnAuth *auth);
// Sends the request with the job script behind it: the job id, 0 or -1.
VN_LONG_INT send_batch(submitReq *submitReqPtr, lenData *jf, submitReply *submitRep, vnAuth *auth);
// A cleared request whose optional texts are empty.
void subInitReq_(submitReq *req);
// The request message (header with the given reserved field, credential, request) in a
// heap buffer of the caller's, its length in *len; null with vnserrno 52 or 58.
char *subEncodeReq_(submitReq *req, vnAuth *auth, uint16_t reserved, int *len);
// Decodes the scheduler's reply body into answer (library storage, valid until the next
// decode); false with vnserrno 58.
bool subDecodeReply_(char *buf, int len, VNHeader *hdr, submitSchedReply *answer);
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
// The stream from the submission's children to the parent: a status block of four
// host-order words (failed, errno, vnerrno, vnserrno), then length words and bytes.
struct subStatus_ {
  int32_t failed, err, vnerr, vnserr;
};
bool subWriteAll_(int fd, const void *p, size_t n);
bool subReadAll_(int fd, void *p, size_t n);
// The child's side; a write that fails ends the child at once.
void subSendStatus_(int fd, bool failed);
void subSendBlock_(int fd, const char *data, int32_t len);
// The parent's side: a status block (adopting a failed child's numbers) and, for
// subReceive_, the length word. False with vnserrno set (51 for a short read).
bool subReceiveStatus_(int fd, int &savedErrno);
bool subReceive_(int fd, int32_t &len, int &savedErrno);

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
