// vhosts' views of a host reply, shared by the command's run and its long listing.
#pragma once

#include "cmd.h"

#include <climits>
#include <string>
#include <vector>

namespace vhosts {

// A load value or threshold of this magnitude or more is not set.
inline constexpr double INFINIT_LOAD = 2147483648.0;
// A job or migration limit with this value means "no limit".
inline constexpr int INFINIT_INT = INT_MAX;
// Up to this many hosts a reply is checked for hosts listed twice.
inline constexpr int MAX_DUP_CHECK = 1024;

struct Options {
  const char *cmd = "vhosts";
  bool lsf = false;
  bool longView = false, wide = false, closed = false, summary = false, unavail = false;
  bool shared = false, jobs = false, noHeader = false;
  char *resReq = nullptr;
  char *format = nullptr;
  int options = 0;
  int gpuIndex = -1; // position of the "gpu" load index, -1 when the cluster has none
  vnInfo *info = nullptr;
};

// The status word of a host; detailed gives the closed reason instead of "closed".
const char *statusWord(int hStatus, bool detailed);
// A text from the daemons, safe to print on a terminal.
std::string shown(const char *text);

// The text without its leading and trailing blanks; null gives "".
std::string trimmed(const char *text);

// Prints the one listing the options choose for the hosts of a reply; the exit status.
int listHosts(const Options &o, hostInfoEnt *reply, int n);

// The long description of one host; -1 when it cannot be built (after a message).
int printLong(const Options &o, const hostInfoEnt &host, int nThresholds);

} // namespace vhosts
