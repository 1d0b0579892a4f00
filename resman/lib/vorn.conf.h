// vorn.conf.h: section files: keys, the shared and the cluster definitions.
#pragma once

#include "lib.export.h"
#include "vorn.load.h"

// One key of a section; a table of keys ends with a null key. val is a heap copy owned
// by the table until freekeyval; position is the column in a vertical section, or -1.
struct keymap {
  const char *key;
  char *val;
  int position;
};

// The shared definitions read from a file: the library-owned vnInfo (resources, host
// types and models) with the cluster's name and servers.
struct sharedConf {
  struct vnInfo *vnInfo;
  char *clusterName;
  char *servers; // may be null
};

// Reads the shared definition file; the library-owned result is emptied and refilled by
// each call. A missing file gives the built-in resources and the defaults. Null with
// vnerrno 78 (null name) or 23 (memory).
VN_EXPORT sharedConf *vnReadShared(const char *filename);
// Gives the record a new table of 1000 rows holding the built-in resources; 0 or -1.
VN_EXPORT int vnInitResTable(vnInfo *info);
// The row of the shared table named exactly name, or -1.
VN_EXPORT int resNameDefined(const char *name);

// The cluster definition read from a file: the administrators (in the library-owned
// clusterInfo), the hosts and the shared resources of the resource map.
struct clusterConf {
  clusterInfo *clinfo;
  int numHosts;
  hostInfo *hosts;
  int numShareRes;
  vnSharedResourceInfo *shareRes;
};

// Reads the cluster definition file with the load indices of info (which is not changed).
// The library-owned result is emptied and refilled by each call; null with vnerrno 78
// (null argument, cannot open) or 23 (memory), or when a section failed and hosts were
// read. lookupAdmins lets a group name in an administrator list stand for its members.
VN_EXPORT clusterConf *vnReadCluster_ex(const char *filename, vnInfo *info, int lookupAdmins);
VN_EXPORT clusterConf *vnReadCluster(const char *filename, vnInfo *info);
VN_EXPORT void initClusterInfo(clusterInfo *info);
VN_EXPORT void freeClusterInfo(clusterInfo *info);
VN_EXPORT void initHostInfo(hostInfo *host);
VN_EXPORT void freeHostInfo(hostInfo *host);
// Clears val and position of the first n keys and names the first m after the load
// indices of info (the built-in ones for null); keys no index reaches become "".
VN_EXPORT void initkeylist(keymap *keyList, int m, int n, vnInfo *info);
// The valid time windows of value joined by single blanks, newly allocated; null when none
// is valid. Invalid windows are logged with the file, line and section.
VN_EXPORT char *parsewindow(const char *value, const char *fname, int lineNum, const char *section);
// Replaces dst's GPUs by a deep copy of src's when src has any; 0, or -1 (dst unchanged)
// when memory runs out.
VN_EXPORT int copyGpuInfo(gpu_info *dst, const gpu_info *src);
