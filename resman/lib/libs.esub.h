// libs.esub.h: the site's submission hook: the parameter file that describes a submission
// to it, its run, and the two modification files through which it changes the submission.
#pragma once

#include "libs.comm.h"

#include <string>

// The exit value with which the hook rejects a submission (VN_SUB_ABORT_VALUE).
inline constexpr int VN_ESUB_ABORT_VALUE = 97;
// Longest string value of a modification file, and longest wrapped command.
inline constexpr size_t VN_ESUB_VALUE_MAX = 4095;
inline constexpr size_t VN_ESUB_WRAP_MAX = 16383;

// Whether VN_SERVERDIR holds an esub.
bool esubInstalled_();
// Runs VN_SERVERDIR's esub for the record: 0 when there is none, when it ran (its output
// in ed, the caller's) or when it could not be started; -1 with vnserrno 51 when the
// parameter file cannot be created, 52 when memory ran out, 89 when the hook rejected the
// submission (its modification files are then removed).
int runBatchEsub(lenData *ed, submit *jobSubReq);
// Removes the modification files of this process and names them in VN_SUB_MODIFY_FILE
// and VN_SUB_MODIFY_ENVFILE; called before the child that runs the hook is started.
void makeCleanToRunEsub();
// The one-line form of a job command for the parameter file, every backslash, double
// quote, dollar sign and backquote escaped; a process-wide buffer that the next call
// frees, or null with vnserrno 52.
char *unwrapCommandLine(const char *commandLine);

// The parameter file's lines for the record, in writing order.
std::string esubParamText_(const submit *jobSubReq);
// The text in double quotes with each backslash, double quote, dollar sign and backquote
// escaped, so that a shell sourcing the line sees it literally.
std::string esubQuoted_(const char *text);
// The file names: the parameter file of process pid, and the two modification files of
// this process and its real user.
std::string esubParmFile_(pid_t pid);
std::string esubModifyFile_();
std::string esubModifyEnvFile_();

// Applies the modification files of this process to the record and the environment and
// removes them, then drops cancelled file transfers. A file is read only when it is a
// regular file (no link followed) of the real user that group and others cannot write.
// Every problem is logged; the submission goes on.
void modifyJobInformation(submit *jobSubReq);
// The command wrapped into a one-command script when it holds a newline, else a copy: a
// process-wide buffer that the next call overwrites, or null when the result would be
// longer than VN_ESUB_WRAP_MAX.
char *wrapCommandLine(const char *command);
// 1 when s holds only blanks.
int checkEmptyString(const char *s);
// 1 when s is tok with nothing but blanks around it.
int stringIsToken(const char *s, const char *tok);
// 1 for "0" or digits not beginning with "0", followed by nothing but blanks.
int stringIsDigitNumber(const char *s);
// The text between the double quotes of the string form (blanks after the closing quote
// only), in a process-wide buffer of VN_ESUB_VALUE_MAX + 1 bytes; null otherwise.
char *extractStringValue(const char *line);

// Runs the hook for a submission that has no user child: in a child with the real user
// id when the process is privileged, else in the process. Results as runBatchEsub.
int runEsubAsUser_(lenData *ed, submit *jobSubReq);
