// vorn.env.h: the library environment: vn.conf parameters and their reader.
#pragma once

#include "lib.export.h"

// One entry of a parameter list; a list ends with an entry whose paramName is null.
struct config_param {
  const char *paramName; // the key; not owned by the list
  char *paramValue;      // heap copy owned by the list, or null when unset
};

// Fills a caller list (all values unset) from vn.conf of confPath (null: the directory
// named by VN_ENVDIR, else /vorntop/etc), then fills its defaults; environment variables
// are not applied. Always 0. The library environment is loaded first if it was not.
VN_EXPORT int vnReadConfEnv(config_param *paramList, const char *confPath);

// The temporary directory: VN_TMPDIR, else $TMPDIR, else /tmp, the first that names an
// existing directory. Chosen once per process and not checked again.
VN_EXPORT char *getTempDir_();

// Bits of enabledServices(), from the switches of jobwatchd.yaml in VN_ENVDIR.
enum vnEnabledService {
  VN_ENABLED_JOBWATCHD = 1,
  VN_ENABLED_VNCROND = 2,
  VN_ENABLED_ZELRESTD = 4,
};
VN_EXPORT int enabledServices();

// Why this process has no configuration to work from, as a message to print ("no
// configuration: set VN_ENVDIR or create /vorntop/etc/vn.conf"), or null when vn.conf of the
// configuration directory (VN_ENVDIR, else VN_CONFDIR, else /vorntop/etc) can be read. Reads
// only that file and asks no daemon, so a command can say it before any network wait.
VN_EXPORT const char *vnNoConfiguration();

// Writes the version banner (product.<command> in VN_ENVDIR, else the built-in one) to
// stderr.
VN_EXPORT void printVersion(const char *argv0);

// The current directory in path (at least 4096 bytes), as PWD (or CWD) spells it when
// that names the same directory; null with vnerrno VNE_GETWD when it cannot be found.
VN_EXPORT char *mygetwd_(char *path);
