// vmgroup: options, the group query, and the group, slot and custom listings of host
// groups (vmgroup, bmgroup) or user groups (vugroup, bugroup).
#include "vmgroup.h"

#include "cmd.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

namespace {

// Query option bits.
constexpr int GRP_USER = 0x1, GRP_HOST = 0x2, GRP_RECURSIVE = 0x8, GRP_ALL = 0x10, GRP_AVAIL = 0x80;
// The scheduler's implicit group of all hosts, which the listings leave out.
constexpr const char *ALL_HOSTS_GROUP = "_allhosts";
// Host groups with more members than this are shown as the scheduler sent them.
constexpr int MAX_CONDENSED_MEMBERS = 50000;

enum class Kind { HostGroups, UserGroups, Neither };

// One run's settings, filled by nameKind and parseOptions and then adjusted by run. The option
// word starts with GRP_ALL, which run clears once group names are given.
struct Options {
  const char *cmd = "vmgroup";
  Kind kind = Kind::HostGroups;
  bool snapshotName = false; // bmgroup: prefers the scheduler's snapshot files
  bool slots = false, noHeader = false;
  char *format = nullptr;
  int options = GRP_ALL;
};

// Turns a null string field into an empty one, so strcmp can take it.
const char *text(const char *s) {
  return s ? s : "";
}

std::string shown(const char *s) {
  return termText(s);
}

void usage(const Options &o) {
  if (o.kind == Kind::UserGroups)
    fprintf(stderr, "Usage: %s [-h] [-V] [-r] [group_name ...]\n", o.cmd);
  else
    fprintf(stderr, "Usage: %s [-h] [-V] [-r] [-s] [[-o format [-a]] [group_name ...]\n", o.cmd);
}

// Looks only at what follows the last slash, so a directory called vugroup does not decide the
// kind. A substring is enough: /opt/bin/my-vugroup lists user groups. Of the four names only
// bmgroup sets snapshotName.
void nameKind(Options &o) {
  const char *slash = strrchr(o.cmd, '/');
  const char *base = slash ? slash + 1 : o.cmd;
  o.snapshotName = strstr(base, "bmgroup") != nullptr;
  if (strstr(base, "vugroup") || strstr(base, "bugroup"))
    o.kind = Kind::UserGroups;
  else if (strstr(base, "vmgroup") || o.snapshotName)
    o.kind = Kind::HostGroups;
  else
    o.kind = Kind::Neither;
}

// Reads the options; -1 to go on, else the exit status.
int parseOptions(int argc, char **argv, Options &o) {
  // getopt's own messages are switched off because usage and noHeaderOption write the refusals.
  // optind goes back to 1 since the command can run in-process, where an earlier scan would have
  // left it further on.
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "rso:an:fVh")) != -1) {
    switch (c) {
    case 'r':
      o.options |= GRP_RECURSIVE;
      break;
    case 's':
      // This relies on nameKind having run first. Host kinds pass, and so does Neither, which run
      // turns away later.
      if (o.kind == Kind::UserGroups) {
        fprintf(stderr, "%s: -s option applies only to vmgroup\n", o.cmd);
        return 255;
      }
      o.slots = true;
      break;
    case 'o':
      o.format = optarg;
      o.options |= GRP_RECURSIVE;
      break;
    case 'a':
      o.options |= GRP_AVAIL;
      break;
    case 'n':
      // getopt reads -noheader as -n with the argument "oheader", so the rest of the word is
      // checked here. With -nx the argument is "x", which is refused.
      if (!noHeaderOption(optarg, stderr)) return 255;
      o.noHeader = true;
      break;
    case 'f':
      o.options |= VN_SNAPSHOT_BIT;
      break;
    case 'V':
      printVersion(argv[0]);
      return 255;
    // Reached by -h, by an unknown letter and by -o without its argument, so help also ends with
    // 255.
    default:
      usage(o);
      return 255;
    }
  }
  return -1;
}

// ---- listings -----------------------------------------------------------------------------

bool isAllHosts(const groupInfoEnt &g) {
  return strcmp(text(g.group), ALL_HOSTS_GROUP) == 0;
}

// INT_MAX stands for no limit and is shown as a dash.
void printLimit(int value) {
  if (value == INT_MAX)
    printf("\t-");
  else
    printf("\t%d", value);
}

// The member names of a host group condensed into ranges.
std::string hostMembers(const char *list) {
  if (!list || !*list) return "";
  int count = 0;
  for (const char *p = list; *p;) {
    while (*p == ' ') p++;
    // Blanks at the end of the list stop here and are not counted as one more member: "node1
    // node2 " gives 2.
    if (!*p) break;
    count++;
    while (*p && *p != ' ') p++;
  }
  // A list of exactly 50000 members is still condensed; from 50001 on it is printed as it came.
  if (count > MAX_CONDENSED_MEMBERS) return shown(list);
  return shown(condenseHostListStr(list));
}

void groupListing(const Options &o, const groupInfoEnt *groups, int n) {
  const bool users = o.kind == Kind::UserGroups;
  bool first = true;
  for (int i = 0; i < n; i++) {
    const groupInfoEnt &g = groups[i];
    if (isAllHosts(g)) continue;
    // The header waits for the first group that is really shown, so a reply holding only the
    // implicit group prints nothing at all.
    if (first) {
      if (users)
        printf("%-12.12s ADMIN  %s\t\t\tGROUP_LIMIT\tUSER_LIMIT\n", "GROUP_NAME", "USERS");
      else
        printf("%-12.12s  %s\n", "GROUP_NAME", "HOSTS");
      first = false;
    }
    // The name is padded to 12 but not cut, so a longer one pushes its row to the right.
    printf("%-12s ", shown(g.group).c_str());
    // The blank after the administrator keeps it apart from the first member, under the
    // header's USERS column.
    if (users) printf("%-6.6s ", shown(g.admin).c_str());
    // Only a member list that is exactly "all" becomes the phrase. The row ends there, without the
    // two limits for a user group.
    if (strcmp(text(g.memberList), "all") == 0) {
      printf("%s\n", users ? "all users " : "all hosts used by the batch system");
      continue;
    }
    if (users) {
      printf("%s", shown(g.memberList).c_str());
      printLimit(g.max_slots);
      printLimit(g.ujob_limit);
    } else {
      printf("%s", hostMembers(g.memberList).c_str());
    }
    printf("\n");
  }
}

void slotListing(const groupInfoEnt *groups, int n) {
  for (int i = 0; i < n; i++) {
    const groupInfoEnt &g = groups[i];
    if (isAllHosts(g)) continue;
    printf("%-12s %s\n", "GROUP_NAME", shown(g.group).c_str());
    printf("%-12s %s\n", "HOSTS", shown(g.memberList).c_str());
    // The slot limit is shown only along with a slot string; a group without one gets just its
    // name and hosts.
    if (g.group_slots && g.group_slots[0]) {
      printf("%-12s %s\n", "GROUP_SLOT", shown(g.group_slots).c_str());
      printf("%-12s %d\n", "MAX_SLOTS", g.max_slots);
    }
  }
}

// Unlike the other two listings this one keeps the implicit all-hosts group. A format that
// printCustomFormat refuses with -1 ends the run with 255.
int customListing(const Options &o, const groupInfoEnt *groups, int n) {
  for (int i = 0; i < n; i++) {
    const groupInfoEnt &g = groups[i];
    // The field table holds pointers into these strings, so they must live until printCustomFormat
    // has returned.
    const std::string name = shown(g.group), members = shown(g.memberList);
    const customF fields[] = {
        {"group_name:name:hgroup", "%s", name.c_str()}, {"members", "%s", members.c_str()},
        {"maxavail_slots", "%d", &g.maxAvailSlots},     {"used_slots", "%d", &g.usedSlots},
        {"maxavail_memgb", "%f", &g.maxAvailMemGB},     {"used_memgb", "%f", &g.usedMemGB},
        {"weighted_ut:ut", "%f", &g.weighted_ut},       {nullptr, nullptr, nullptr},
    };
    if (printCustomFormat(fields, o.format, o.noHeader) == -1) return 255;
  }
  return 0;
}

// The name a bad-name answer points at, when the position is one of the names asked.
const char *namedAt(char **names, int asked, int position) {
  return names && position >= 0 && position < asked ? names[position] : nullptr;
}

// Picks the message by vnserrno and returns 255 in every case. The position is the count the query
// left behind, which for a bad name is its index among the names asked. Errors that fit neither
// test get the general line.
int reportFailure(const Options &o, char **names, int asked, int position) {
  const bool users = o.kind == Kind::UserGroups;
  if ((vnserrno == VNSE_NO_HOST_GROUP || vnserrno == VNSE_NO_USER_GROUP) &&
      o.kind != Kind::Neither) {
    vnSPerror(users ? "user group" : "host group");
  } else if (vnserrno == VNSE_BAD_GROUP && namedAt(names, asked, position)) {
    vnSPerror(shown(namedAt(names, asked, position)).c_str());
  } else {
    fprintf(stderr, "No matching group found\n");
  }
  return 255;
}

// The steps depend on their order: the kind must be known before the options are parsed, and the
// options before the names are taken from optind on. Every refusal comes before the query.
int run(int argc, char **argv, Options &o) {
  o.cmd = argc > 0 ? argv[0] : "vmgroup";
  nameKind(o);
  warnMissingEnvDir(o.cmd);
  if (vnInit(o.cmd) < 0) {
    vnSPerror("vnInit");
    return 255;
  }
  if (int status = parseOptions(argc, argv, o); status >= 0) return status;
  // Asked only after parsing, so -h and -V have already returned and do not need a configuration.
  if (saysNoConfiguration(o.cmd)) return 255;
  char **names = nullptr;
  int flag = 0;
  const int asked = getNames(argc, argv, optind, &names, &flag, "group");
  if (asked > 0) {
    // The custom form and -a go with a query for all groups only, so naming a group beside either
    // is refused.
    if (o.format || (o.options & GRP_AVAIL)) {
      fprintf(stderr, "Option not supported when specifying group name(s)\n");
      return 255;
    }
    o.options &= ~GRP_ALL;
  }
  if (o.snapshotName) o.options = useEstream(o.options);
  if (o.kind == Kind::Neither) {
    fprintf(stderr, "No matching group found\n");
    return 255;
  }
  // Goes in as the number of names and comes back as the number of groups, or as the index of the
  // name that was not known.
  int count = asked;
  groupInfoEnt *groups;
  {
    // The block ends the timer's life before any listing is printed.
    QueryTimer timer(o.kind == Kind::UserGroups ? "vnUserGrpInfo" : "vnHostGrpInfo");
    // Cleared so that the tests below see this query's error and not one left by an earlier call.
    vnserrno = 0;
    char **list = asked > 0 ? names : nullptr;
    groups = o.kind == Kind::UserGroups ? vnUserGrpInfo(list, &count, o.options | GRP_USER)
                                        : vnHostGrpInfo(list, &count, o.options | GRP_HOST);
  }
  // A query that found nothing is answered as one that failed: no group matches.
  if (!groups || count <= 0) return reportFailure(o, asked > 0 ? names : nullptr, asked, count);
  // Groups may come back even though a name was bad. For "computes nosuch" asked is 2 and a count
  // of 1 points at names[1], "nosuch". A differing count without VNSE_BAD_GROUP is accepted.
  if (asked > 0 && count != asked && vnserrno == VNSE_BAD_GROUP) {
    const char *bad = namedAt(names, asked, count);
    vnSPerror(bad ? shown(bad).c_str() : nullptr);
    return 255;
  }
  // Comes before the next test, so a cluster with only the implicit group still gets its custom
  // listing.
  if (o.format) return customListing(o, groups, count);
  if (count == 1 && isAllHosts(groups[0])) {
    fprintf(stderr, "host group: No host group is defined in the system\n");
    return 255;
  }
  if (o.slots)
    slotListing(groups, count);
  else
    groupListing(o, groups, count);
  return 0;
}

} // namespace

int vmgroupMain(int argc, char **argv) {
  Options o;
  return runTellingNoMemory([&] { return run(argc, argv, o); });
}
