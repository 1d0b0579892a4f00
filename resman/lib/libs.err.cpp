// The batch library's error number, its message table and the printers that turn the
// number into text.
#include "lib.h"
#include "vnsched.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// Looks up the number in vnserrno and hands back or prints its text. vnSSysMsg holds the lookup,
// and sub_perror, vnSPerror and vnSperror each call it, so a number reads the same whichever way
// it is reported. Most numbers map straight to a table entry; a failed library or system call gets
// the lower layer's reason appended in a shared static buffer. The functions here read vnserrno
// and leave it as it is, so the code that detects a failure must set it before asking for text,
// and a value stays in place until something else overwrites it.
int vnserrno = VNSE_NO_ERROR;

// Indexed by error number, so an entry's position is its meaning and the trailing comments only
// help to count. Inserting, removing or reordering a text changes what every later number reports.
// Entries 126 and 149 are each two adjacent literals that the compiler joins; a comma between the
// halves would make two entries and push the rest down by one. Entry 169 keeps its slot filled so
// that 170 onwards stay aligned, and its wording equals what vnSSysMsg composes for a number
// outside the table. The closing null lets a reader walk the table without knowing its length.
const char *const vnSErrMsg[] = {
    "No error",                                                            // 0
    "Cannot find the matching job",                                        // 1
    "Job has not started yet",                                             // 2
    "Job has already started",                                             // 3
    "Job has already finished",                                            // 4
    "Error 5",                                                             // 5
    "Dependency condition syntax error",                                   // 6
    "Queue does not accept exclusive jobs",                                // 7
    "Job submission by root user is disabled",                             // 8
    "Job is already being migrated",                                       // 9
    "Job is not checkpointable",                                           // 10
    "There has been no output so far",                                     // 11
    "No job Id can be used now",                                           // 12
    "Queue only accepts interactive jobs",                                 // 13
    "Queue does not accept interactive jobs",                              // 14
    "No user is defined in the system",                                    // 15
    "User is unknown",                                                     // 16
    "User permission denied",                                              // 17
    "No such queue",                                                       // 18
    "Queue name must be specified",                                        // 19
    "Queue has been closed",                                               // 20
    "Not activated because queue windows are closed",                      // 21
    "User cannot use the queue",                                           // 22
    "Invalid host name, host group name or cluster name",                  // 23
    "Too many processors are requested",                                   // 24
    "Reserved for future use",                                             // 25
    "Reserved for future use",                                             // 26
    "No user or host group are defined in the system",                     // 27
    "No such user group or host group",                                    // 28
    "Host or host group is not used by the queue",                         // 29
    "Queue does not have enough per-user job slots",                       // 30
    "No execution host is found",                                          // 31
    "Checkpoint log is not found or is corrupted",                         // 32
    "Queue does not have enough per-processor job slots",                  // 33
    "Requests from non ZEL host are rejected",                             // 34
    "Invalid argument",                                                    // 35
    "Invalid time specification",                                          // 36
    "Job start time is later than termination time",                       // 37
    "Invalid CPU limit specification",                                     // 38
    "Cannot exceed queue's hard limit(s)",                                 // 39
    "Job is empty",                                                        // 40
    "Signal not supported",                                                // 41
    "Invalid job name",                                                    // 42
    "The destination queue has reached its job limit",                     // 43
    "Unknown event",                                                       // 44
    "Invalid event format",                                                // 45
    "End of file",                                                         // 46
    "VNSCHED internal error",                                              // 47
    "VNJM internal error",                                                 // 48
    "ZEL library internal error",                                          // 49
    "Failed in an ZEL library call",                                       // 50
    "Failed in a system call",                                             // 51
    "Failed to allocate memory",                                           // 52
    "ZEL service not registered",                                          // 53
    "VN_SHAREDIR not defined",                                             // 54
    "Checkpoint system call failed",                                       // 55
    "Failed to fork",                                                      // 56
    "Protocol error",                                                      // 57
    "RPC encode or decode error",                                          // 58
    "Fail to bind to port number",                                         // 59
    "Contacting ZEL daemon: Communication timeout",                        // 60
    "Timeout on connect call to server",                                   // 61
    "Connection refused by server",                                        // 62
    "Server connection already exists",                                    // 63
    "Server is not connected",                                             // 64
    "Unable to contact execution host",                                    // 65
    "Operation is in progress",                                            // 66
    "User or one of user's groups does not have enough job slots",         // 67
    "Job parameters cannot be changed now; non-repetitive job is running", // 68
    "Modified parameters have not been used",                              // 69
    "Job cannot be run more than once",                                    // 70
    "Unknown cluster name or cluster master",                              // 71
    "Modified parameters are being used",                                  // 72
    "Queue does not have enough per-host job slots",                       // 73
    "VNSCHED could not find the message that VNJM mentions about",         // 74
    "Invalid resource spec syntax",                                        // 75
    "Cannot find enough eligible hosts",                                   // 76
    "Configuration fatal error",                                           // 77
    "Configuration warning",                                               // 78
    "No resource defined",                                                 // 79
    "Invalid resource name",                                               // 80
    "Interactive job cannot be rerunnable",                                // 81
    "Input file is not allowed with pseudo-terminal",                      // 82
    "Cannot find job's submission host and host type",                     // 83
    "Job is locked",                                                       // 84
    "User is not in the specified user group",                             // 85
    "Cannot exceed queue's resource reservation",                          // 86
    "Invalid host specification",                                          // 87
    "Invalid user group name",                                             // 88
    "Request is aborted by esub",                                          // 89
    "Invalid or invalid action specification",                             // 90
    "Has dependent jobs",                                                  // 91
    "Job group does not exist",                                            // 92
    "Invalid or empty job group name",                                     // 93
    "Cannot operate on job array",                                         // 94
    "Operation not supported for a stopped job",                           // 95
    "Operation not supported for a forwarded job",                         // 96
    "Job array index error",                                               // 97
    "Job array index too large",                                           // 98
    "Job array does not exist",                                            // 99
    "Job already exists",                                                  // 100
    "Cannot operate on a job element",                                     // 101
    "Invalid job Id",                                                      // 102
    "Change job name is not allowed for job array",                        // 103
    "Child process has died",                                              // 104
    "Invoker is not in specified project group",                           // 105
    "No host group is defined in the system",                              // 106
    "No user group is defined in the system",                              // 107
    "Invalid job Id index file format",                                    // 108
    "Source file for spooling does not exist",                             // 109
    "Max number of failed spool hosts has been reached",                   // 110
    "Spool copy failed for this host",                                     // 111
    "Fork for spooling failed",                                            // 112
    "Status of spool child is not available",                              // 113
    "Spool child has exited with failure",                                 // 114
    "Failed to find a host for spooling",                                  // 115
    "Cannot get $JOB_SPOOL_DIR for this host",                             // 116
    "Cannot delete spool file for this host",                              // 117
    "Invalid user priority",                                               // 118
    "Job priority control is undefined",                                   // 119
    "Job has already been requeued",                                       // 120
    "Multiple first execution hosts are specified",                        // 121
    "Host group is specified as first execution host",                     // 122
    "Host partition is specified as first execution host",                 // 123
    "\"Others\" is specified as first execution host",                     // 124
    "Too few processors are requested",                                    // 125
    "Only the following parameters can be used to modify a running job: -c, -M, -W, -o, -e, -r, "
    "-Jd",                                                                                    // 126
    "VN_JOB_CPULIMIT must be set in the system to modify the CPU limit of a running job",     // 127
    "VN_JOB_MEMLIMIT must be set in the system to modify the memory limit of a running job",  // 128
    "Cannot change error file name because no error file is specified for the job",           // 129
    "The host is locked by master VNLS",                                                      // 130
    "Dependent arrays do not have the same size",                                             // 131
    "Job group already exits",                                                                // 132
    "Job has no dependencies",                                                                // 133
    "The job group is not empty",                                                             // 134
    "Invalid job group limit",                                                                // 135
    "Requested number of slot cannot be equal or increased for a running job",                // 136
    "Number of requested job slots not allowed in this queue",                                // 137
    "Invalid minimum and maximum slot requested",                                             // 138
    "Cannot view output of an unfinished interactive job that has no output files specified", // 139
    "Job output has been redirected to /dev/null",                                            // 140
    "The group already exists",                                                               // 141
    "Job has no resize notification defined",                                                 // 142
    "The job or part of the job has not started yet",                                         // 143
    "Single slot job cannot be reduced",                                                      // 144
    "Invalid slot spec for job reduce",                                                       // 145
    "No power policy is configured",                                                          // 146
    "Power action not allowed by configuration",                                              // 147
    "Power cycling too often",                                                                // 148
    "Single host job with slot resource reservation can't define minimum and maximum slot "
    "requirements",                                                                    // 149
    "Group has pending or running jobs",                                               // 150
    "Operation not supported for remote host",                                         // 151
    "User has active jobs. Cannot be removed from the group",                          // 152
    "User password not in the scheduler database",                                     // 153
    "Error saving password to the scheduler database",                                 // 154
    "Group exists in queue configuration",                                             // 155
    "Host group does not exist",                                                       // 156
    "No configuration file found, or configuration parameter invalid",                 // 157
    "Group exists in limit configuration",                                             // 158
    "Queue exists in the system",                                                      // 159
    "Queue has active jobs",                                                           // 160
    "Queue exists in limit configuration",                                             // 161
    "Cannot delete default queue",                                                     // 162
    "User has active jobs",                                                            // 163
    "Feature not supported",                                                           // 164
    "User has too many pending jobs",                                                  // 165
    "Group members are from the system and cannot be changed",                         // 166
    "Dedicated queue hostlist error, either missing or overlapping with other queues", // 167
    "Host has active jobs",                                                            // 168
    "Unknown batch system error number 169",                                           // 169
    "Cannot exceed \"default\" user limit",                                            // 170
    "Resource requirement conflicts with the value configured in the queue",           // 171
    "Jobwatchd is busy serving bjobs",                                                 // 172
    "Limit name does not exist or invalid",                                            // 173
    "Limit not configured, so value not modified",                                     // 174
    "Limit with time windows cannot be modified by command",                           // 175
    "Removing limit is not supported",                                                 // 176
    "Invalid rerun exit values",                                                       // 177
    nullptr,
};
// Adding a number without its text, or a text without its number, stops the build here. The table
// holds texts 0 to 177 and the null, 179 elements, so VNSE_NERR has to be 178. Only the count is
// checked: two swapped texts still compile, which is why the unit test also compares selected
// entries by position.
static_assert(std::size(vnSErrMsg) == VNSE_NERR + 1, "one text per batch error number, then null");

namespace {
// Room for a composed message including its terminating null, so at most 511 characters survive.
// snprintf cuts anything longer and still terminates it. The fixed table texts never pass through
// this buffer on their own, so the limit touches only messages built from a text plus a reason or
// a number.
constexpr size_t kMsgBufSize = 512;
// One buffer serves every composed message, and it is shared by all callers in the process. A
// pointer returned by vnSSysMsg may point here, so its content lasts only until the next call that
// composes a message; a caller who needs the text for longer must copy it, as vnSperror does.
char msgBuf[kMsgBufSize];
} // namespace

// Returns text the caller must not free or modify: either a table entry, which lives as long as
// the program, or msgBuf, which a later call can overwrite. The result is never null, because the
// range check keeps the closing null of the table out of reach. The checks run in a fixed order:
// range first, since the later branches index the table with the number, then the two numbers that
// need a reason appended, then the plain lookup.
const char *vnSSysMsg() {
  // Taken before anything else in this function runs, because errno is a global that almost any
  // library call may change. Only the system call branch uses it; for the other numbers the copy
  // is simply ignored.
  int savedErrno = errno;
  // One local copy is used for the check, the comparisons and the index, so the value that passed
  // the range check is the same value that indexes the table.
  int num = vnserrno;
  // The upper bound is exclusive: 177 is the last number with a text, while 178 would select the
  // null that ends the table. Negative numbers are caught as well, since they would index in front
  // of it.
  if (num < 0 || num >= VNSE_NERR) {
    // The number itself goes into the message so that an unexpected value can be traced. For 1000
    // the result is "Unknown batch system error number 1000". Even the longest int, with its sign,
    // gives 45 characters, far below the size of the buffer.
    snprintf(msgBuf, sizeof msgBuf, "Unknown batch system error number %d", num);
    return msgBuf;
  }
  // This number says only that a call into the base library failed; the reason is in that
  // library's own number, vnerrno, whose text vnSysMsg supplies. With vnerrno at VNE_BAD_ENV the
  // result is "Failed in an ZEL library call: Invalid configuration environment". Code that sets
  // VNSE_LIB_CALL must therefore leave vnerrno describing the same failure.
  if (num == VNSE_LIB_CALL) {
    snprintf(msgBuf, sizeof msgBuf, "%s: %s", vnSErrMsg[num], vnSysMsg());
    return msgBuf;
  }
  // Here the reason is errno, so whoever sets VNSE_SYS_CALL must do it while errno still belongs
  // to the failed call. Cleanup placed between the failure and the report can replace the reason
  // with an unrelated one.
  if (num == VNSE_SYS_CALL) {
    // Only positive values are errno codes. Zero would make strerror describe success, which
    // contradicts the first half of the message, so zero and negative values are printed as
    // numbers: ENOENT gives "Failed in a system call: No such file or directory", and 0 gives
    // "Failed in a system call: unknown error 0".
    if (savedErrno > 0)
      snprintf(msgBuf, sizeof msgBuf, "%s: %s", vnSErrMsg[num], strerror(savedErrno));
    else
      snprintf(msgBuf, sizeof msgBuf, "%s: unknown error %d", vnSErrMsg[num], savedErrno);
    return msgBuf;
  }
  // The plain case returns the table's own string without copying, so msgBuf is left alone and an
  // earlier composed message in it stays readable.
  return vnSErrMsg[num];
}

// Writes the message without ending the line, so the caller can add more on the same line or end
// it. vnSPerror is this function plus the newline, and a change to the format here shows in both.
void sub_perror(const char *usrMsg) {
  // Only a null usrMsg drops the prefix. An empty string still counts as one and prints a bare ":
  // " before the text.
  if (usrMsg) fprintf(stderr, "%s: ", usrMsg);
  // fputs prints the text literally. Passing it to fprintf as the format would make a percent sign
  // inside a message act as a conversion.
  fputs(vnSSysMsg(), stderr);
}

// With vnserrno at VNSE_BAD_QUEUE and "vjobs" as usrMsg this prints "vjobs: No such queue" and
// ends the line; with null it prints the text alone, also ended by a newline.
void vnSPerror(const char *usrMsg) {
  sub_perror(usrMsg);
  fputc('\n', stderr);
}

// Sized to the text rather than cut at a fixed buffer: a long usrMsg loses nothing.
char *vnSperror(const char *usrMsg) {
  // Fetched once and used for both the measuring and the copying below. The pointer may lead into
  // msgBuf, so nothing that composes another message can be placed between here and the last
  // snprintf, or the text could outgrow the size computed for it.
  const char *text = vnSSysMsg();
  // The 2 stands for the colon and the space that the format puts between usrMsg and the text. It
  // must change together with that format, otherwise snprintf would cut the end of the message.
  size_t prefix = usrMsg ? strlen(usrMsg) + 2 : 0;
  // The final 1 is the terminating null. For "vjobs" and "No such queue" this gives 5 + 2 for the
  // prefix, 13 for the text and 1 more, 21 bytes for a string of 20 characters.
  size_t size = prefix + strlen(text) + 1;
  char *out = static_cast<char *>(malloc(size));
  if (!out) {
    // Running out of memory is reported through the base library's vnerrno, so vnserrno keeps the
    // number the caller was asking about. Callers have to test for null before they print the
    // result.
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  if (usrMsg)
    snprintf(out, size, "%s: %s", usrMsg, text);
  else
    snprintf(out, size, "%s", text);
  // Ownership passes to the caller, who releases the string with free. Being a separate copy, it
  // is unaffected by later calls that reuse msgBuf.
  return out;
}
