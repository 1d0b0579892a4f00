// libs.spool.h: spooling of a job's input and command files into the cluster's spool
// directory, their removal, and the spool host list.
#pragma once

#include "lib.rexec.h"
#include "vnsched.h"

#include <ctime>

enum spoolOptions { SPOOL_INPUT_FILE = 0, SPOOL_COMMAND = 1 };
enum spoolCopyStatus {
  SPOOL_COPY_SUCCESS = 0,
  SPOOL_COPY_EXISTS = 1,
  SPOOL_COPY_FAILURE = -1,
  SPOOL_COPY_INITREX_FAILED = -2
};

struct vnSpoolInfo {
  char srcFile[4096];
  char spoolFile[4096];
};
static_assert(sizeof(vnSpoolInfo) == 8192);

struct listElement {
  char *elementName;
  listElement *nextElement;
};
struct listHeader {
  time_t creationTime;
  listElement *firstElement;
  listElement *bestElement;
};

// Copies and removals in a child with the real user id; null or -1 with vnserrno 51.
vnSpoolInfo *chUserCopySpoolFile(const char *srcFile, spoolOptions option);
int chUserRemoveSpoolFile(const char *hostName, const char *spoolFile);
vnSpoolInfo *copySpoolFile(const char *srcFile, spoolOptions option);
// Removes a spool file or a per-submission spool directory; anything else is refused.
int removeSpoolFile(const char *hostName, const char *spoolFile);
// The same for a privileged caller acting for the job's owner (a user name): the removal,
// on this host or through the other host's file server or remote shell, runs in a child
// that has taken the owner's identity. A caller without privilege removes with its own
// rights. 0, or -1 with vnserrno (35 without an owner, 117 for an unknown one).
int removeSpoolFileAs(const char *hostName, const char *spoolFile, const char *owner);
char *getSpoolHostBySpoolFile(const char *spoolFile);
char *getDefaultSpoolDir();
char *findSpoolDir(const char *hostName);
spoolCopyStatus copyFileToHost(const char *srcFile, const char *host, const char *dir,
                               const char *name);
spoolCopyStatus cpLocalFiles(const char *srcFile, const char *target);
spoolCopyStatus cpRemoteFiles(const char *srcFile, const char *host, const char *dir,
                              const char *target);
char *getLocalHostOfficialName();
char *getTrimmedString(char *s);

listHeader *createSpoolHostsList();
listHeader *getSpoolHostsList();
listHeader *updateSpoolHostsListIfOld(listHeader *list, int seconds);
listHeader *createOrUpdateSpoolHostsList(int seconds);

listHeader *createListHeader();
int deleteListHeader(listHeader *list);
void deleteList(listHeader *list);
listElement *createListElement(const char *name);
void deleteListElement(listElement *e);
void addElementToList(listElement *e, listHeader *list);
void removeElementFromList(listElement *e, listHeader *list);
void setBestListElement(listElement *e, listHeader *list);
listElement *getBestListElement(listHeader *list);

// For tests: forgets the host list, the names and the spool directory answers.
void spoolReset_();
