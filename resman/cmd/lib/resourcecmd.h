// Shared resource tables: the static or dynamic shared resources of the cluster as a
// table of values and locations, and for one host the values of the resources that
// cover it.
#pragma once

#include "vorn.h"

// The cluster's resource table, fetched on the first call that succeeds and shared by every
// later one of the run; null when it cannot be had.
vnInfo *resourceTable();

// Stores the distinct arguments from first on in names (room for argc - first entries),
// in order, and returns their number.
int getResourceNames(int argc, char **argv, int first, char **names);

// The kinds of shared resource a table shows.
enum { SHARE_DYNAMIC = 0, SHARE_STATIC = 1 };

// Prints the table of the shared resources of the kind (SHARE_STATIC, else dynamic),
// limited to the resource names argv[first..argc) when there are any; rows flagged for
// the extended view appear only when extView is set. Ends the process with 246 when the
// resource table cannot be fetched and 255 when the report cannot be; otherwise returns.
void displayShareResource(int argc, char **argv, int first, int kind, int extView);

// The table's header line.
void prtTableHeader();
// One line of the table: the resource, the instance's value and its hosts condensed
// into ranges, folded at column 80.
void prtOneInstance(const char *resName, lsSharedResourceInstance *instance);

// The columns of the host: the name, the value (the host's instance's, "-" when none
// covers it) and the printf format of each shared resource of the kind. The arrays are
// the module's, valid until the next call. Returns the number of columns, or -1 (the
// outputs untouched) when the report or the tables cannot be had.
int makeShareField(const char *hostName, int kind, char ***names, char ***values, char ***formats);
int makeShare(const char *hostName, char ***names, char ***values, char ***formats,
              int (*select)(const resItem *));

// 1 when any of the hosts has a shared resource (a row flagged RESF_SHARED) among its resources;
// 0 otherwise, also when the resource table cannot be had.
int hostsReportSharedResources(const hostInfo *hosts, int count);

int isStaticSharedResource(const resItem *row);
int isDynamicSharedResource(const resItem *row);
