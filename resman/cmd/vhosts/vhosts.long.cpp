// vhosts -l: the long description of a host: counters, the load table with reserved
// amounts, the host's shared resources, thresholds, NUMA layout, memberships, ports,
// GPU reservations and jobs.
#include "vhosts.views.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vhosts {

namespace {

// How a load index is shown in the long listing's load table.
struct LoadRow {
  const char *name;
  // The printed width of the cell, to which header and values are right-aligned.
  int column;
  // Both prefixes are the start of a printf format without its conversion letter. cellText appends
  // normalEnd or longEnd: "%5.3" and "f" make "%5.3f".
  const char *busyPrefix;
  const char *normalPrefix;
  // Multiplies the value before printing: a ut of 0.25 is shown as 25%.
  double scale;
  // The longest text allowed before cellText tries the long form. It is also the width counted
  // when columns are split into lines.
  int dispLen;
  const char *normalEnd;
  const char *longEnd;
  bool perKilo; // the long form shows the value in units of 1024 (G)
};

const LoadRow loadRows[] = {
    {"r15s", 6, "*%4.2", "%5.3", 1, 6, "f", "g", false},
    {"r1m", 6, "*%4.2", "%5.3", 1, 6, "f", "g", false},
    {"r15m", 6, "*%4.2", "%5.3", 1, 6, "f", "g", false},
    {"ut", 6, "*%4.0", "%6.0", 100, 6, "f%%", "g%%", false},
    {"pg", 6, "*%4.1", "%5.1", 1, 6, "f", "g", false},
    {"io", 6, "*%4.0", "%4.0", 1, 4, "f", "g", false},
    {"up", 6, "*%2.0", "%3.0", 1, 3, "f", "g", false},
    {"it", 6, "*%4.0", "%5.0", 1, 5, "f", "g", false},
    {"tmp", 6, "*%3.0", "%4.0", 1, 5, "fM", "fG", true},
    {"swp", 6, "*%3.0", "%4.0", 1, 5, "fM", "fG", true},
    {"mem", 6, "*%4.0", "%5.0", 1, 5, "fM", "fG", true},
};
// Used for each index that loadRows doesn't name. isLongDefault knows it by its address, so pass
// it on by reference and don't copy it.
const LoadRow defaultRow = {"dflt", 7, "*%6.1", "%6.1", 1, 7, "f", "g", false};

const LoadRow &rowOf(const char *name) {
  // These two names are other spellings of rows in the table.
  if (strcmp(name, "swap") == 0) name = "swp";
  if (strcmp(name, "idle") == 0) name = "it";
  for (const LoadRow &r : loadRows)
    if (strcmp(r.name, name) == 0) return r;
  return defaultRow;
}

// True for an index outside the table whose name has more than 6 characters. Its column is then as
// wide as the name plus one blank, instead of the row's fixed width.
bool isLongDefault(const LoadRow &row, const char *name) {
  return &row == &defaultRow && strlen(name) > 6;
}

bool bitSet(const int *bits, int index) {
  // Each int holds 32 flags: index 35 is bit 3 of bits[1]. A null array means that no flag is set.
  return bits && (bits[index / 32] & (1 << (index % 32)));
}

// The value printed with the format, without surrounding blanks and with a busy star
// directly before the number.
std::string formatted(const std::string &format, double value) {
  char text[128];
  snprintf(text, sizeof text, format.c_str(), value);
  std::string out = trimmed(text);
  if (!out.empty() && out[0] == '*') {
    // Closes the gap that the field width leaves after the star: "*%4.0f" with 3 gives "*   3",
    // and erasing three characters from position 1 leaves "*3".
    const size_t digits = out.find_first_not_of(' ', 1);
    out.erase(1, (digits == std::string::npos ? out.size() : digits) - 1);
  }
  return out;
}

// The text of one cell, before alignment.
std::string cellText(const LoadRow &row, double value, bool busy) {
  // Written as a negated "less than" so that a NaN shows as a dash too, like an unknown load.
  if (!(value < INFINIT_LOAD)) return "- ";
  const std::string prefix = busy ? row.busyPrefix : row.normalPrefix;
  std::string text = formatted(prefix + row.normalEnd, value * row.scale);
  // A mem of 2048 gives "2048M", five characters, and stays. 20480 gives "20480M", which is too
  // long, so it is divided by 1024 and shown as "20G". Rows without perKilo change to the g form
  // instead: an io of 12345 becomes "1e+04".
  if ((int)text.size() > row.dispLen && value > 1024)
    text = row.perKilo ? formatted(prefix + row.longEnd, value / 1024)
                       : formatted(prefix + row.longEnd, value * row.scale);
  return text;
}

// Pads a cell to the same width as its header in printLoadTable; the two must change together.
std::string aligned(const LoadRow &row, const char *name, const std::string &text) {
  char cell[256];
  if (isLongDefault(row, name))
    snprintf(cell, sizeof cell, " %*s", (int)strlen(name), text.c_str());
  else
    snprintf(cell, sizeof cell, "%*s", row.column, text.c_str());
  return cell;
}

// Splits columns into groups that fit a line: from a start width, each column adds its
// width; a group ends before the column that brings the width to 80 or more.
std::vector<std::pair<int, int>> groups(const std::vector<int> &widths) {
  std::vector<std::pair<int, int>> out;
  int first = 0;
  const int n = (int)widths.size();
  while (first < n) {
    // With columns of width 10, six fit (11 + 60 = 71) and the seventh would reach 81, so it
    // starts the next group.
    int width = 11, end = first;
    while (end < n && width + widths[end] < 80) width += widths[end++];
    // A column of 69 or more fits on no line (11 + 69 = 80), so the grouping ends there. Without
    // this break the outer loop would never move on.
    if (end == first) break;
    out.emplace_back(first, end);
    first = end;
  }
  return out;
}

void printLoadTable(const Options &o, const hostInfoEnt &h) {
  // The index is used on the host's load array and on the info table, so it must stay below each
  // of their counts.
  const int n = std::min(h.nIdx, std::min(o.info->numIndx, o.info->nRes));
  if (n <= 0 || !h.load) return;
  std::vector<std::string> headers, totals, reserved;
  std::vector<int> widths;
  for (int i = 0; i < n; i++) {
    const char *name = o.info->resTable[i].name;
    const LoadRow &row = rowOf(name);
    // The per-index bits count only while the host's status has the busy bit 0x1.
    const bool busy = (h.hStatus & 0x1) && (bitSet(h.busySched, i) || bitSet(h.busyStop, i));
    const double load = h.load[i];
    const bool realKnown = h.realLoad && h.realLoad[i] < INFINIT_LOAD && load < INFINIT_LOAD;
    // The reserved amount is the distance between the scheduling load and the real load: 3.5
    // against 2.0 gives 1.5. If either is unknown, INFINIT_LOAD makes cellText print a dash.
    const double rsv = realKnown ? std::fabs(load - h.realLoad[i]) : INFINIT_LOAD;
    const std::string shownName = shown(name);
    char header[256];
    if (isLongDefault(row, name))
      snprintf(header, sizeof header, " %s", shownName.c_str());
    else
      snprintf(header, sizeof header, "%*s", row.column, shownName.c_str());
    headers.emplace_back(header);
    totals.push_back(aligned(row, name, cellText(row, load, busy)));
    reserved.push_back(aligned(row, name, cellText(row, rsv, false)));
    widths.push_back(strlen(name) > 6 ? (int)strlen(name) + 1 : row.dispLen);
  }
  // Each group prints its own header, Total and Reserved lines. The row labels take 12 characters,
  // a blank and 11 more, to match the header's indent.
  for (const auto &[first, end] : groups(widths)) {
    printf("%12s", "");
    for (int i = first; i < end; i++) printf("%s", headers[i].c_str());
    printf("\n %-11.11s", "Total");
    for (int i = first; i < end; i++) printf("%s", totals[i].c_str());
    printf("\n %-11.11s", "Reserved");
    for (int i = first; i < end; i++) printf("%s", reserved[i].c_str());
    printf("\n\n");
  }
  printf("\n");
}

// The scheduler's shared resources, asked for once per run.
struct SharedReply {
  // Kept apart from resources so that a null reply is remembered too and the query isn't repeated
  // for every host.
  bool asked = false;
  vnSchedSharedResourceInfo *resources = nullptr;
  int count = 0;
};
SharedReply sharedReply;

// An instance covers a host only if its list has exactly that name; null lists and null entries
// are passed over.
bool hostCovered(const vnSchedSharedResourceInstance &inst, const char *host) {
  for (int k = 0; k < inst.nHosts; k++)
    if (inst.hostList && inst.hostList[k] && strcmp(inst.hostList[k], host) == 0) return true;
  return false;
}

// Leading blanks stay; only those at the end are removed. Null gives an empty string.
std::string withoutTrailingBlanks(const char *text) {
  std::string s = text ? text : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void printHostShared(const Options &o, const hostInfoEnt &h) {
  if (!sharedReply.asked) {
    sharedReply.asked = true;
    QueryTimer timer("vnGetSchedSharedResourceInfo");
    int count = 0;
    sharedReply.resources = vnGetSchedSharedResourceInfo(nullptr, &count, nullptr, 0);
    // The count is set to 0 for a null reply, so the loops below need no further test.
    sharedReply.count = sharedReply.resources ? count : 0;
  }
  std::vector<std::string> names, totals, reserved;
  for (int r = 0; r < sharedReply.count; r++) {
    const vnSchedSharedResourceInfo &res = sharedReply.resources[r];
    if (!res.resourceName) continue;
    const resItem *row = nullptr;
    for (int i = 0; i < o.info->nRes && !row; i++)
      if (strcmp(o.info->resTable[i].name, res.resourceName) == 0) row = &o.info->resTable[i];
    // Takes only resources that the info table lists as shared and whose valueType has bit 1.
    if (!row || !(row->flags & RESF_SHARED) || !(row->valueType & 1)) continue;
    // The dashes stay when no instance covers this host. If several do, the first one gives the
    // amounts.
    std::string total = "-", rsv = "-";
    for (int k = 0; k < res.nInstances; k++)
      if (hostCovered(res.instances[k], h.host ? h.host : "")) {
        total = withoutTrailingBlanks(res.instances[k].totalValue);
        rsv = withoutTrailingBlanks(res.instances[k].rsvValue);
        break;
      }
    names.push_back(shown(res.resourceName));
    totals.push_back(shown(total.c_str()));
    reserved.push_back(shown(rsv.c_str()));
  }
  if (names.empty()) return;
  std::vector<int> widths;
  // One blank plus the longest of name, total and reserved: "licA", "10" and "2" give a width of
  // 5.
  for (size_t i = 0; i < names.size(); i++)
    widths.push_back(
        1 + (int)std::max({trimmed(names[i].c_str()).size(), trimmed(totals[i].c_str()).size(),
                           trimmed(reserved[i].c_str()).size()}));
  for (const auto &[first, end] : groups(widths)) {
    printf("%12s", "");
    for (int i = first; i < end; i++) printf("%*s", widths[i], names[i].c_str());
    printf("\n %-11.11s", "Total");
    for (int i = first; i < end; i++) printf("%*s", widths[i], totals[i].c_str());
    printf("\n %-11.11s", "Reserved");
    for (int i = first; i < end; i++) printf("%*s", widths[i], reserved[i].c_str());
    printf("\n\n");
  }
  printf("\n");
}

void printCounters(const hostInfoEnt &h) {
  prtWord(14, "STATUS", 0);
  prtWord(6, "CPUF", -1);
  prtWord(5, "JL/U", -1);
  for (const char *w : {"MAX", "NJOBS", "RUN", "SSUSP", "USUSP", "RSV"}) prtWord(6, w, -1);
  printf("DISPATCH_WINDOW\n");
  prtWordL(14, statusWord(h.hStatus, true));
  printf("%6.2f %s", (double)h.cpuFactor,
         h.userJobLimit >= INFINIT_INT ? prtDash(5) : prtValue(5, h.userJobLimit));
  printf("%s%6d %6d %6d %6d %6d ", h.maxJobs >= INFINIT_INT ? prtDash(6) : prtValue(6, h.maxJobs),
         h.numJobs, h.numRUN, h.numSSUSP, h.numUSUSP, h.numRESERVE);
  printf("%s\n\n", h.windows && h.windows[0] ? shown(h.windows).c_str() : "     -");
}

void printNuma(const hostInfoEnt &h) {
  // Hosts without a NUMA layout print nothing here, not even the header.
  if (!h.numa || h.numa->nNumas <= 0 || !h.numa->numas) return;
  printf("\n%-5s %-8s %-10s %-5s %-8s\n", "NUMA", "Cores", "FreeCores", "GPUs", "FreeGPUs");
  printf("%s\n", std::string(70, '-').c_str());
  for (int i = 0; i < h.numa->nNumas; i++) {
    const numaStruct &node = h.numa->numas[i];
    // The free columns are worked out here as total less used; the record holds only totals and
    // used amounts.
    printf("%-5d %-8d %-10d %-5d %-8.1f\n", i, node.totalPUs, node.totalPUs - node.usedPUs,
           node.nGpus, (double)(node.nGpus - node.usedGPUs));
  }
  printf("\n");
}

void printNotes(const hostInfoEnt &h) {
  if (h.affinity) printf("%s\n", "Job CPU binding is set");
  if (h.attr & 0x2) printf("%s\n", "Remote Host without ZEL Service Running");
  if (h.hgroups && h.hgroups[0]) printf("Member of host groups: %s\n", shown(h.hgroups).c_str());
  if (h.queues && h.queues[0]) printf("Member of queues: %s\n", shown(h.queues).c_str());
  // INFINIT_INT and above mean that no migration threshold is set, so the line is left out.
  if (h.mig < INFINIT_INT) printf("\nMigration threshold is %d min \n", h.mig);
  if (h.hCtrlMsg && h.hCtrlMsg[0])
    printf("\nADMIN ACTION MESSAGE: %s\n", shown(h.hCtrlMsg).c_str());
  printf("\n");
}

void printJobs(const Options &o, const hostInfoEnt &h) {
  // A host without jobs gets one blank line in place of the ports, GPU and job sections.
  if (h.numJobs == 0) {
    printf("\n");
    return;
  }
  printf("JOB ALLOCATED PORTS:");
  bool first = true;
  // One bit per port, 32 to a word: p = 33 is bit 1 of ports[1] and prints as 16364. The scan
  // stops at the host's job limit or at 1024, whichever is lower.
  for (int p = 0; p < h.maxJobs && p < 1024; p++) {
    if (!(h.ports[p / 32] & (1u << (p % 32)))) continue;
    if (first) printf("\n");
    first = false;
    printf("%d ", 16331 + p);
  }
  printf("\n");
  const int g = o.gpuIndex;
  // The section appears only when the gpu index's load and real load differ, and only if the
  // host's record reaches that index.
  if (g >= 0 && g < h.nIdx && h.load && h.realLoad && h.load[g] != h.realLoad[g]) {
    printf("\n%s\n", "GPU RESERVED BY JOBS:");
    const double real = h.realLoad[g];
    // Clamped to 0..128 before the conversion, because turning an out-of-range double into an int
    // is undefined. The result limits how many entries of gpuAllocation are read.
    const int gpus = real >= 128 ? 128 : real > 0 ? (int)real : 0;
    for (int pos = 0; pos < gpus; pos++) {
      // Amounts are 128ths of a GPU: 32 prints as 0.250. Unreserved GPUs are skipped but keep
      // their number in the count.
      const unsigned char units = (unsigned char)h.gpuAllocation[pos];
      if (units != 0) printf("gpu#%d:%.3f ", pos, units / 128.0);
    }
  }
  if (h.njobs > 0 && h.jobs) {
    printf("\n%s\n", "JOBS:");
    for (int k = 0; k < h.njobs; k++)
      printf("%s:%s(%d) ", vnJobId2Str(h.jobs[k].jobId), jobStatusWord(h.jobs[k].jStatus, 0),
             h.jobs[k].nslots);
  }
  printf("\n\n\n");
}

} // namespace

int printLong(const Options &o, const hostInfoEnt &h, int nThresholds) {
  printf("%s  %s\n", "HOST", shown(h.host).c_str());
  printCounters(h);
  // An unavailable or unreachable host (0x40 or 0x20) skips the load and shared-resource tables,
  // while thresholds, notes and jobs are still printed.
  if (!(h.hStatus & (0x20 | 0x40))) {
    printf(" %s:\n", "CURRENT LOAD USED FOR SCHEDULING");
    printLoadTable(o, h);
    if (schedSharedResConfigured) printHostShared(o, h);
  }
  printf(" %s:\n", "LOAD THRESHOLD USED FOR SCHEDULING");
  // A host record shorter than the first one is read only as far as it goes.
  const int n = std::min(nThresholds, h.nIdx);
  // If printThresholds fails, the rest of this host's description is dropped. The result is still
  // 0, so longListing goes on with the next host.
  if (h.loadSched && n > 0 &&
      printThresholds(h.loadSched, h.loadStop, h.busySched, h.busyStop, n, o.info) != 0)
    return 0;
  printf("\n");
  printNuma(h);
  printNotes(h);
  printJobs(o, h);
  return 0;
}

} // namespace vhosts
