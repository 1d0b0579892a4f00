// vhosts: options, the host query, and the views: short and wide listings, closed and
// unavailable hosts, counts per status, custom columns and the scheduler's shared
// resources. The long description is in vhosts.long.cpp.
#include "vhosts.h"
#include "vhosts.views.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace vhosts {

// Gives the word for a status, first match first. The power bits 0x400 and 0x800 cancel "unavail",
// and 0x1000, 0x2000 and 0x4000 cancel "unreach". So 0x440 is not "unavail": it gives "closed", or
// "ok_Power" when detailed. The mask 0x7f9f leaves out 0x20 and 0x40, which the first two tests
// deal with.
const char *statusWord(int st, bool detailed) {
  if ((st & 0x40) && !(st & (0x400 | 0x800))) return "unavail";
  if ((st & 0x20) && !(st & (0x1000 | 0x2000 | 0x4000))) return "unreach";
  if (!(st & 0x7f9f)) return "ok";
  if (!detailed) return "closed";
  // The order is the priority when several bits are set: 0x12 gives closed_Wind, since 0x2 stands
  // before 0x10. A bit added to the mask above needs a row here, or it ends as "unknown".
  static const struct {
    int bit;
    const char *word;
  } closedWords[] = {
      {0x4, "closed_Adm"},     {0x100, "closed_Excl"}, {0x8, "closed_Lock"},
      {0x200, "closed_LockM"}, {0x80, "closed_LS"},    {0x2, "closed_Wind"},
      {0x10, "closed_Full"},   {0x1, "closed_Busy"},   {0x1000, "resuming"},
      {0x2000, "suspending"},  {0x4000, "restarting"}, {0x400, "ok_Power"},
      {0x800, "closed_Power"},
  };
  for (const auto &w : closedWords)
    if (st & w.bit) return w.word;
  return "unknown";
}

// Returns a string by value. Callers keep it in a local while they use its c_str().
std::string shown(const char *text) {
  return termText(text);
}

// Strips spaces only, not tabs, at both ends: "  12 " becomes "12". Null and all-blank texts give
// an empty string; the npos test is needed because substr would throw on that position.
std::string trimmed(const char *text) {
  std::string s = text ? text : "";
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

} // namespace vhosts

namespace {

using namespace vhosts;

void usage(const char *cmd) {
  fprintf(stderr, "Usage");
  fprintf(stderr,
          ":\n%s [-h] [-V] [-R res_req] [-w | -l | -c | -S | -E] [-j] [-noheader] "
          "[-o custom_format] [host_name ... | cluster_name]\n",
          cmd);
  fprintf(stderr, "or");
  fprintf(stderr, "\n%s [-h] [-V] -s [-noheader] [ resource_name ] \n", cmd);
}

// Reads the options; -1 to go on, else the exit status.
int parseOptions(int argc, char **argv, Options &o) {
  // Mutes getopt's own messages, since usage() reports the error. Resetting optind lets the
  // command run more than once in a process, as getopt otherwise goes on from where the last run
  // stopped.
  opterr = 0;
  optind = 1;
  int c;
  // -noheader is read as -n with the argument "oheader", which noHeaderOption checks. -h has no
  // case of its own and ends in the default, with the usage text and 255. optarg points into argv,
  // so resReq and format stay valid only as long as argv does.
  while ((c = getopt(argc, argv, "lwcSEsR:jo:n:Vfh")) != -1) {
    switch (c) {
    case 'l':
      o.longView = true;
      break;
    case 'w':
      o.wide = true;
      break;
    case 'c':
      o.closed = true;
      break;
    case 'S':
      o.summary = true;
      break;
    case 'E':
      o.unavail = true;
      break;
    case 's':
      o.shared = true;
      break;
    case 'R':
      o.resReq = optarg;
      break;
    case 'j':
      o.jobs = true;
      break;
    case 'o':
      o.format = optarg;
      break;
    case 'n':
      if (!noHeaderOption(optarg, stderr)) return 255;
      o.noHeader = true;
      break;
    case 'V':
      printVersion(argv[0]);
      return 0;
    case 'f':
      o.options |= VN_SNAPSHOT_BIT;
      break;
    default:
      usage(o.cmd);
      return 255;
    }
  }
  // Each flag counts as 0 or 1, so -l -w gives 2 and is refused. -j and -o are not views here and
  // can go with one; -s also excludes -R.
  const int views = o.longView + o.wide + o.closed + o.summary + o.unavail + o.shared;
  if (views > 1 || (o.shared && o.resReq)) {
    usage(o.cmd);
    return 255;
  }
  return -1;
}

// The result indexes the hosts' load arrays, so the search stays within the load indices as well
// as within the table. -1 means that no such index exists.
int findGpuIndex(const vnInfo *info) {
  for (int i = 0; i < info->numIndx && i < info->nRes; i++)
    if (strcmp(info->resTable[i].name, "gpu") == 0) return i;
  return -1;
}

// The pointer refers into info's own table; the caller does not own it. Null when no row has that
// name.
const resItem *resourceRow(const vnInfo *info, const char *name) {
  for (int i = 0; i < info->nRes; i++)
    if (strcmp(info->resTable[i].name, name) == 0) return &info->resTable[i];
  return nullptr;
}

// ---- shared resources (-s) --------------------------------------------------------------

void printInstanceHosts(vnSchedSharedResourceInstance &inst) {
  const char *condensed =
      inst.nHosts > 0 && inst.hostList ? condenseHostList(inst.hostList, inst.nHosts) : "";
  const std::string hosts = shown(condensed);
  // The caller has already printed 20 + 10 + 15 + 7 = 52 characters. A first name of 28 characters
  // still fits (80), one of 29 moves to a new line indented by 52.
  int column = 52;
  size_t at = 0;
  while (at < hosts.size()) {
    size_t end = hosts.find(' ', at);
    if (end == std::string::npos) end = hosts.size();
    // Two blanks in a row make an empty word, which is skipped.
    if (end > at) {
      const int len = (int)(end - at);
      if (column + len > 80) {
        printf("\n%52s", "");
        column = 52;
      }
      printf("%.*s ", len, hosts.c_str() + at);
      column += len + 1;
    }
    at = end + 1;
  }
  printf("\n");
}

void printReservedUnits(const vnSchedSharedResourceInstance &inst) {
  printf("  Reserved Units: ");
  int shownUnits = 0;
  for (int p = 0; p < inst.nUnits; p++) {
    // A unit's amount is held in 128ths: 64 prints as 0.500. The cast keeps amounts from 128 up
    // from turning negative where the element is a signed char.
    const unsigned char units = (unsigned char)inst.allocation[p];
    if (units == 0) continue;
    printf("#%d:%.3f ", p, units / 128.0);
    // Breaks the line after every eighth printed unit, not every eighth position. The 18 blanks
    // match the width of the "Reserved Units" label.
    if (++shownUnits % 8 == 0) printf("\n%18s", "");
  }
  printf("\n");
}

int sharedListing(int argc, char **argv, const Options &o) {
  // Holds at least one slot, so data() is a usable pointer even when no name was given.
  std::vector<char *> names(argc > optind ? argc - optind : 1);
  const int n = getResourceNames(argc, argv, optind, names.data());
  int count = n;
  vnSchedSharedResourceInfo *res;
  {
    // The timer lives only in this block, so it spans the query and not the printing.
    QueryTimer timer("vnGetSchedSharedResourceInfo");
    // Cleared first, so that a null reply with vnserrno still 0 means no resources rather than a
    // failure. That case goes on and prints just the header.
    vnserrno = 0;
    res = vnGetSchedSharedResourceInfo(n > 0 ? names.data() : nullptr, &count, nullptr,
                                       o.options & VN_SNAPSHOT_BIT);
  }
  if (!res && vnserrno != 0) {
    vnSPerror(n > 0 && vnserrno == VNSE_BAD_RESOURCE ? nullptr : "vnGetSchedSharedResourceInfo");
    return 255;
  }
  vnInfo *info = vnGetInfo();
  if (!info) {
    vnPerror("vnInfo");
    return 246;
  }
  if (!o.noHeader) printf("%-20s%10s%15s%15s\n", "RESOURCE", "USABLE", "RESERVED", "LOCALE  ");
  for (int r = 0; res && r < count; r++) {
    vnSchedSharedResourceInfo &resource = res[r];
    const char *name = resource.resourceName ? resource.resourceName : "";
    const resItem *row = resourceRow(info, name);
    // Resources that the info table doesn't list, or whose valueType lacks bit 1, are left out.
    if (!row || !(row->valueType & 1)) continue;
    const std::string shownName = shown(name);
    for (int k = 0; k < resource.nInstances; k++) {
      vnSchedSharedResourceInstance &inst = resource.instances[k];
      printf("%-20s%10s%15s       ", shownName.c_str(),
             shown(trimmed(inst.totalValue).c_str()).c_str(),
             shown(trimmed(inst.rsvValue).c_str()).c_str());
      printInstanceHosts(inst);
      // Units are printed neither for resources whose name starts with "gpu" nor when the command
      // runs under the bhosts name.
      if (inst.nUnits > 0 && inst.allocation && strncmp(name, "gpu", 3) != 0 && !o.lsf)
        printReservedUnits(inst);
    }
  }
  return 0;
}

// ---- host listings ----------------------------------------------------------------------

// The hosts in listing order: sorted by name unless a requirement ordered them.
std::vector<hostInfoEnt *> ordered(hostInfoEnt *hosts, int n, const Options &o) {
  std::vector<hostInfoEnt *> list;
  list.reserve(n);
  // The list holds pointers into the reply, so the reply must outlive it.
  for (int i = 0; i < n; i++) list.push_back(&hosts[i]);
  // With -R the reply's order is kept. Otherwise the sort is stable, so records with equal names
  // stay in reply order and the first of them is the one that Repeats lets through.
  if (n > 1 && !o.resReq)
    std::stable_sort(list.begin(), list.end(), [](const hostInfoEnt *a, const hostInfoEnt *b) {
      return strcmp(a->host ? a->host : "", b->host ? b->host : "") < 0;
    });
  return list;
}

// Tells which hosts repeat a name shown before, when the reply is small enough to check.
class Repeats {
public:
  // Above MAX_DUP_CHECK hosts nothing is recorded and seen() answers false for each host, so
  // repeats are shown.
  explicit Repeats(int n) : check_(n <= MAX_DUP_CHECK) {}
  // Asking also records the name: the first call for a name gives false, later ones true. Call it
  // once per host in a listing. A null name counts as an empty one.
  bool seen(const hostInfoEnt &h) { return check_ && !names_.insert(h.host ? h.host : "").second; }

private:
  bool check_;
  std::unordered_set<std::string> names_;
};

// INFINIT_INT and above stand for no limit and show as a dash. The cell is returned as a string of
// its own, so it can be kept while another is made.
std::string limitCell(int width, int value) {
  return value >= INFINIT_INT ? prtDash(width) : prtValue(width, value);
}

// Gives 0 when there is no gpu index, when the host's record is too short to hold it, or when the
// load is unknown.
double gpuLoad(const Options &o, const hostInfoEnt &h) {
  if (o.gpuIndex < 0 || o.gpuIndex >= h.nIdx || !h.load) return 0;
  const double v = h.load[o.gpuIndex];
  return v >= INFINIT_LOAD ? 0 : v;
}

// Widths and columns must match printShortLine: -j drops JL/U and puts JOBS in place of the
// counters, -w widens STATUS from 11 to 14.
void printShortHeader(const Options &o) {
  prtWord(18, "HOST_NAME", 0);
  prtWord(o.wide ? 14 : 11, "STATUS", 0);
  if (!o.jobs) prtWord(5, "JL/U", -1);
  prtWord(6, "MAX", -1);
  if (o.jobs) {
    prtWord(6, "JOBS", -1);
  } else {
    for (const char *w : {"NJOBS", "RUN", "SSUSP", "USUSP", "RSV", "gpu"}) prtWord(6, w, -1);
  }
  printf("\n");
}

void printShortLine(const Options &o, const hostInfoEnt &h) {
  const std::string name = shown(h.host);
  if (o.wide)
    prtWordL(18, name.c_str());
  else
    prtWord(18, name.c_str(), 0);
  // Only -w gives the reason for a closed host: 0x4 shows as "closed" in the short form and as
  // "closed_Adm" in the wide one.
  prtWordL(o.wide ? 14 : 11, statusWord(h.hStatus, o.wide));
  const std::string maxCell = limitCell(6, h.maxJobs);
  if (o.jobs) {
    printf("%s", maxCell.c_str());
    for (int k = 0; k < h.njobs && h.jobs; k++) printf(" %s", vnJobId2Str(h.jobs[k].jobId));
    printf("\n");
    return;
  }
  printf("%s", limitCell(5, h.userJobLimit).c_str());
  printf("%s%6d %6d %6d %6d %6d %6.3f\n", maxCell.c_str(), h.numJobs, h.numRUN, h.numSSUSP,
         h.numUSUSP, h.numRESERVE, gpuLoad(o, h));
}

void shortListing(const Options &o, const std::vector<hostInfoEnt *> &hosts) {
  Repeats repeats((int)hosts.size());
  bool first = true;
  for (hostInfoEnt *h : hosts) {
    if (repeats.seen(*h)) continue;
    // The header waits for the first host that is printed, so an empty reply prints nothing at
    // all.
    if (first && !o.noHeader) printShortHeader(o);
    first = false;
    printShortLine(o, *h);
  }
}

void closedListing(const Options &o, const std::vector<hostInfoEnt *> &hosts) {
  if (hosts.empty()) return;
  prtWord(18, "HOST_NAME", 0);
  prtWord(6, "RUN", -1);
  printf("%s\n", " COMMENT");
  Repeats repeats((int)hosts.size());
  for (hostInfoEnt *h : hosts) {
    // seen() comes first, so a host without bit 0x4 is recorded too and a later record of the same
    // name is dropped even if it has the bit.
    if (repeats.seen(*h) || !(h->hStatus & 0x4)) continue;
    const std::string name = shown(h->host);
    if (o.wide)
      prtWordL(18, name.c_str());
    else
      prtWord(18, name.c_str(), 0);
    printf("%6d ", h->numRUN);
    if (h->hCtrlMsg && h->hCtrlMsg[0]) printf(" %s", shown(h->hCtrlMsg).c_str());
    printf("\n");
  }
}

// Must agree with the "unavail" test in statusWord. A status of 0x60 passes both this test and
// isUnreach; summaryListing asks this one first and so counts the host as unavailable.
bool isUnavail(int st) {
  return (st & 0x40) && !(st & (0x400 | 0x800));
}
bool isUnreach(int st) {
  return (st & 0x20) && !(st & (0x1000 | 0x2000 | 0x4000));
}

void printNamesFiveALine(const std::vector<hostInfoEnt *> &hosts, bool (*pick)(int)) {
  int count = 0;
  for (hostInfoEnt *h : hosts) {
    if (!pick(h->hStatus)) continue;
    printf("%s", shown(h->host).c_str());
    // Five names a line, with tabs between them: seven hosts give a line of five and a line of
    // two. The last line may stay open, which is why the caller prints newlines next.
    putchar(++count % 5 == 0 ? '\n' : '\t');
  }
}

void unavailListing(const std::vector<hostInfoEnt *> &hosts) {
  printf("%s\n", "Unavailable Hosts (Unable to connect):");
  printNamesFiveALine(hosts, isUnavail);
  printf("\n\n%s\n", "Unreachable Hosts (Job management down):");
  printNamesFiveALine(hosts, isUnreach);
  printf("\n");
}

void summaryListing(const std::vector<hostInfoEnt *> &hosts) {
  // The values index both lines and counts, so a new class needs its text at the same position in
  // lines. CLASSES stays last because it is the array size.
  enum {
    OK,
    UNAVAIL,
    UNREACH,
    ADM,
    EXCL,
    WIND,
    FULL,
    BUSY,
    RESUMING,
    SUSPENDING,
    OKPOWER,
    CLOSEDPOWER,
    OTHER,
    CLASSES
  };
  static const char *const lines[CLASSES] = {
      "OK           %d\n", "Unavail      %d\n", "Unreach      %d\n", "Closed_Adm   %d\n",
      "Closed_Excl  %d\n", "Closed_Wind  %d\n", "Closed_Full  %d\n", "Closed_Busy  %d\n",
      "Resuming     %d\n", "Suspending   %d\n", "Ok_Power     %d\n", "Closed_Power %d\n",
      "Other        %d\n"};
  // The first matching bit decides, so each host is counted once: 0x14 counts as Closed_Adm, not
  // Closed_Full. Statuses with none of these bits, such as 0x8 alone, stay in Other.
  static const struct {
    int bit, cls;
  } closed[] = {{0x4, ADM},           {0x100, EXCL},    {0x2, WIND},
                {0x10, FULL},         {0x1, BUSY},      {0x1000, RESUMING},
                {0x2000, SUSPENDING}, {0x400, OKPOWER}, {0x800, CLOSEDPOWER}};
  int counts[CLASSES] = {};
  for (hostInfoEnt *h : hosts) {
    const int st = h->hStatus;
    int cls = OTHER;
    if (isUnavail(st)) {
      cls = UNAVAIL;
    } else if (isUnreach(st)) {
      cls = UNREACH;
    } else if (!(st & 0x7f9f)) {
      cls = OK;
    } else {
      for (const auto &c : closed)
        if (st & c.bit) {
          cls = c.cls;
          break;
        }
    }
    counts[cls]++;
  }
  printf("STATUS       NHOSTS\n");
  for (int c = 0; c < CLASSES; c++)
    if (counts[c] > 0) printf(lines[c], counts[c]);
}

int customListing(const Options &o, const std::vector<hostInfoEnt *> &hosts) {
  for (hostInfoEnt *h : hosts) {
    // These strings must live until printCustomFormat returns, because fields holds only pointers
    // to their text and to the host's counters.
    const std::string name = shown(h->host), hgroups = shown(h->hgroups), queues = shown(h->queues);
    const customF fields[] = {
        {"host_name", "%s", name.c_str()},  {"status", "%s", statusWord(h->hStatus, o.wide)},
        {"max", "%d", &h->maxJobs},         {"njobs", "%d", &h->numJobs},
        {"run", "%d", &h->numRUN},          {"ssusp", "%d", &h->numSSUSP},
        {"ususp", "%d", &h->numUSUSP},      {"rsv", "%d", &h->numRESERVE},
        {"hgroups", "%s", hgroups.c_str()}, {"queues", "%s", queues.c_str()},
        {nullptr, nullptr, nullptr},
    };
    // A result of -1 ends the listing at this host with status 255.
    if (printCustomFormat(fields, o.format, o.noHeader) == -1) return 255;
  }
  return 0;
}

int longListing(const Options &o, const std::vector<hostInfoEnt *> &hosts, int nThresholds) {
  Repeats repeats((int)hosts.size());
  for (hostInfoEnt *h : hosts) {
    if (repeats.seen(*h)) continue;
    if (printLong(o, *h, nThresholds) != 0) return 255;
  }
  return 0;
}

} // namespace

namespace vhosts {

// At most one view is set by the time this runs, because parseOptions refuses more. A format
// counts only when no view but -w was chosen; with -w it gets the detailed status words. The -l
// view reads o.info, so that must be set before.
int listHosts(const Options &o, hostInfoEnt *reply, int n) {
  const std::vector<hostInfoEnt *> hosts = ordered(reply, n, o);
  if (o.longView) {
    // The threshold count comes from the first record in reply order, not in sorted order, and is
    // capped by the info table. printLong lowers it again for a host with a shorter record.
    int nThresholds = n > 0 ? reply[0].nIdx : 0;
    nThresholds = std::min(nThresholds, o.info->numIndx);
    return longListing(o, hosts, nThresholds);
  }
  if (o.closed) {
    closedListing(o, hosts);
  } else if (o.unavail) {
    unavailListing(hosts);
  } else if (o.summary) {
    summaryListing(hosts);
  } else if (o.format) {
    return customListing(o, hosts);
  } else {
    shortListing(o, hosts);
  }
  return 0;
}

} // namespace vhosts

namespace {

int queryAndList(int argc, char **argv, Options &o) {
  char **names = nullptr;
  int local = 0;
  int numHosts = getNames(argc, argv, optind, &names, &local, "host");
  // Names are passed on only when some were given and they don't mean the local host. A local
  // request goes out as a null list with a count of 1.
  char **list = numHosts > 0 && !local ? names : nullptr;
  if (local) numHosts = 1;
  // Kept because the call writes to numHosts.
  const int asked = numHosts;
  hostInfoEnt *hosts;
  {
    QueryTimer timer("vnHostInfo");
    vnserrno = 0;
    hosts = vnHostInfoEx(list, &numHosts, o.resReq, o.options);
  }
  if (!hosts && vnserrno != 0) {
    // After VNSE_BAD_HOST numHosts is used as the position of the refused name: with three names
    // and 1 returned, the message names list[1]. The range test keeps the index inside the names
    // that were asked for.
    if (vnserrno == VNSE_BAD_HOST && list && numHosts >= 0 && numHosts < asked)
      vnSPerror(shown(list[numHosts]).c_str());
    else
      vnSPerror(nullptr);
    return 255;
  }
  // A null reply without an error is listed as zero hosts.
  return listHosts(o, hosts, hosts ? numHosts : 0);
}

int run(int argc, char **argv, Options &o) {
  o.cmd = argc > 0 ? argv[0] : "vhosts";
  // Only the last part of the path is searched, so /opt/bin/bhosts turns the bhosts behaviour on
  // and /opt/bhosts/vhosts does not.
  const char *slash = strrchr(o.cmd, '/');
  o.lsf = strstr(slash ? slash + 1 : o.cmd, "bhosts") != nullptr;
  _vnRecvTimeout = 30;
  _i18n_init(I18N_MOD_CMD);
  warnMissingEnvDir(o.cmd);
  // Help, version and usage errors need no cluster: the options are read before any call.
  if (int status = parseOptions(argc, argv, o); status >= 0) return status;
  if (saysNoConfiguration(o.cmd)) return 255;
  if (vnInit(o.cmd) < 0) {
    vnSPerror("vnInit");
    return 255;
  }
  o.info = vnGetInfo();
  if (!o.info) {
    vnPerror("vnGetInfo");
    return 255;
  }
  // Found once here; gpuLoad and printJobs read it for each host.
  o.gpuIndex = findGpuIndex(o.info);
  if (o.lsf) o.options = useEstream(o.options);
  if (o.shared) return sharedListing(argc, argv, o);
  // Must come before queryAndList, which hands the options to the host query.
  if (o.jobs) o.options |= 0x400;
  return queryAndList(argc, argv, o);
}

} // namespace

int vhostsMain(int argc, char **argv) {
  // New options for each call, so nothing set by an earlier run in the same process carries over.
  Options o;
  return runTellingNoMemory([&] { return run(argc, argv, o); });
}
