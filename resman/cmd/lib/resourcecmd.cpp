// Shared resource tables: the -s listing of the cluster's shared resources and the
// per-host shared resource columns of the long host description.
#include "resourcecmd.h"

#include "cmd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

vnInfo *resourceTable() {
  // The table does not change within a run; every later caller shares the first answer.
  static vnInfo *table = nullptr;
  if (!table) table = vnGetInfo();
  return table;
}

int isStaticSharedResource(const resItem *row) {
  return !(row->flags & RESF_DYNAMIC) && row->valueType >= 1 && row->valueType <= 3;
}

int isDynamicSharedResource(const resItem *row) {
  return (row->flags & RESF_DYNAMIC) != 0;
}

int hostsReportSharedResources(const hostInfo *hosts, int count) {
  if (count <= 0) return 0;
  vnInfo *info = resourceTable();
  if (!info) return 0;
  auto isShared = [info](const char *name) {
    for (int k = 0; name && k < info->nRes; k++)
      if (strcmp(info->resTable[k].name, name) == 0)
        return (info->resTable[k].flags & RESF_SHARED) != 0;
    return false;
  };
  for (int i = 0; i < count; i++) {
    for (int r = 0; r < hosts[i].nRes; r++)
      if (isShared(hosts[i].resources[r])) return 1;
    for (int r = 0; r < hosts[i].nDRes; r++)
      if (isShared(hosts[i].DResources[r])) return 1;
  }
  return 0;
}

int getResourceNames(int argc, char **argv, int first, char **names) {
  int n = 0;
  for (int i = first; i < argc; i++) {
    bool repeated = false;
    for (int j = 0; j < n && !repeated; j++) repeated = strcmp(names[j], argv[i]) == 0;
    if (!repeated) names[n++] = argv[i];
  }
  return n;
}

void prtTableHeader() {
  char *titles[3] = {putstr_("RESOURCE"), putstr_("VALUE"), putstr_("LOCATION")};
  if (!titles[0] || !titles[1] || !titles[2])
    fprintf(stderr, "%s: %s() failed, %s.\n", "prtTableHeader", "putstr_", strerror(errno));
  else
    printf("%-25s%20s%15s\n", titles[0], titles[1], titles[2]);
  for (char *t : titles) free(t);
}

void prtOneInstance(const char *resName, lsSharedResourceInstance *instance) {
  const char *value = instance->value ? instance->value : "";
  const int valueLen = (int)strlen(value);
  int column;
  if (valueLen <= 20) {
    printf("%-25s%20s       ", resName, value);
    column = 52;
  } else {
    printf("%-25s%20s  ", resName, value);
    column = valueLen + 27;
  }
  const char *hosts =
      instance->nHosts > 0 ? condenseHostList(instance->hostList, instance->nHosts) : "";
  std::string list = hosts ? hosts : "";
  char *save = nullptr;
  for (char *word = strtok_r(list.data(), " ", &save); word; word = strtok_r(nullptr, " ", &save)) {
    const int len = (int)strlen(word);
    if (column + len > 80) {
      printf("\n%52s", "");
      column = 52;
    }
    printf("%s ", word);
    column += len + 1;
  }
  putchar('\n');
}

// A report of no resources may come without an array; only an error number says failure.
static bool emptyReport(int count) {
  return vnerrno == VNE_NONE && count == 0;
}

void displayShareResource(int argc, char **argv, int first, int kind, int extView) {
  vnInfo *info = resourceTable();
  if (!info) {
    vnPerror("vnInfo");
    exit(246);
  }
  std::vector<char *> names;
  int numNames = 0;
  if (argc > first) {
    try {
      names.resize(argc - first);
    } catch (const std::bad_alloc &) {
      vnerrno = VNE_NO_MEM;
      vnPerror("vhinfo");
      exit(255);
    }
    numNames = getResourceNames(argc, argv, first, names.data());
  }
  vnSharedResourceInfo *report;
  {
    QueryTimer timer("vnGetSharedResourceInfo");
    vnerrno = VNE_NONE;
    report = vnGetSharedResourceInfo(numNames ? names.data() : nullptr, &numNames, nullptr, 0);
  }
  if (!report && !emptyReport(numNames)) {
    vnPerror("vnGetSharedResourceInfo");
    exit(255);
  }
  bool printed = false;
  for (int r = 0; report && r < numNames; r++) {
    for (int i = 0; i < report[r].nInstances; i++) {
      for (int k = 0; k < info->nRes; k++) {
        const resItem &row = info->resTable[k];
        if (strcmp(row.name, report[r].resourceName) != 0) continue;
        if ((row.flags & RESF_EXTENDED) && !extView) continue;
        const bool wanted =
            kind == SHARE_STATIC ? !isDynamicSharedResource(&row) : isDynamicSharedResource(&row);
        if (!wanted) continue;
        if (!printed) prtTableHeader();
        printed = true;
        prtOneInstance(report[r].resourceName, &report[r].instances[i]);
      }
    }
  }
  if (!printed)
    printf(kind == SHARE_STATIC ? "No static shared resources defined \n"
                                : "No dynamic shared resources defined \n");
}

namespace {

// What makeShare keeps from its first call: copies of the resource rows and of the report,
// so that later queries replacing the library's storage cannot pull them away.
struct SharedRow {
  std::string name;
  resItem row;
};
// Host names to the first instance that lists them, in one block of text and one table of
// slots: a long listing looks each host up once per resource, and a large cluster's
// resources name thousands of hosts.
class HostIndex {
public:
  void build(const lsSharedResourceInstance *instances, int count) {
    size_t listed = 0, bytes = 0;
    for (int i = 0; i < count; i++)
      for (int h = 0; h < instances[i].nHosts; h++) {
        listed++;
        bytes += nameOf(instances[i].hostList[h]).size();
      }
    size_t size = 16;
    while (size < 2 * listed) size *= 2;
    names_.reserve(bytes);
    entries_.reserve(listed);
    slots_.assign(size, 0);
    for (int i = 0; i < count; i++)
      for (int h = 0; h < instances[i].nHosts; h++) {
        const std::string_view name = nameOf(instances[i].hostList[h]);
        uint32_t &slot = slots_[slotAt(name)];
        if (slot) continue; // a later instance naming the host again does not count
        entries_.push_back({uint32_t(names_.size()), uint32_t(name.size()), uint32_t(i)});
        names_.append(name);
        slot = uint32_t(entries_.size());
      }
  }
  // The instance that lists the host first, or -1.
  long find(const char *hostName) const {
    if (slots_.empty()) return -1;
    const uint32_t slot = slots_[slotAt(nameOf(hostName))];
    return slot ? long(entries_[slot - 1].instance) : -1;
  }

private:
  struct Entry {
    uint32_t at, len, instance;
  };
  static std::string_view nameOf(const char *s) { return s ? s : ""; }
  // The slot holding the name, or the empty one where it would go.
  size_t slotAt(std::string_view name) const {
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    const size_t mask = slots_.size() - 1;
    for (size_t k = size_t(hash) & mask;; k = (k + 1) & mask) {
      const uint32_t slot = slots_[k];
      if (!slot) return k;
      const Entry &e = entries_[slot - 1];
      if (std::string_view(names_.data() + e.at, e.len) == name) return k;
    }
  }
  std::string names_;           // every distinct name, one after the other
  std::vector<Entry> entries_;  // one per distinct name
  std::vector<uint32_t> slots_; // entry number + 1, 0 when free; a power of two, half free
};

struct SharedResource {
  std::string name;
  std::vector<std::string> values; // of each instance
  HostIndex instanceOf;
};

struct ShareTables {
  bool loaded = false;
  std::vector<SharedRow> rows;
  std::vector<SharedResource> report;
  std::vector<char *> names, values, formats;
  std::vector<std::string> formatTexts;
  std::vector<const SharedResource *> chosen;   // the report's resources shown as columns
  int (*columnsFor)(const resItem *) = nullptr; // the kind the columns were made for
};

ShareTables share;

bool loadShareTables() {
  vnInfo *info = resourceTable();
  if (!info) return false;
  vnSharedResourceInfo *report;
  int count = 0;
  {
    QueryTimer timer("vnGetSharedResourceInfo");
    vnerrno = VNE_NONE;
    report = vnGetSharedResourceInfo(nullptr, &count, nullptr, 0);
  }
  if (!report && !emptyReport(count)) return false;
  if (!report) count = 0;
  try {
    ShareTables fresh;
    for (int k = 0; k < info->nRes; k++)
      fresh.rows.push_back({info->resTable[k].name, info->resTable[k]});
    for (int r = 0; r < count; r++) {
      SharedResource res{report[r].resourceName ? report[r].resourceName : "", {}, {}};
      res.values.reserve(size_t(std::max(report[r].nInstances, 0)));
      for (int i = 0; i < report[r].nInstances; i++)
        res.values.emplace_back(report[r].instances[i].value ? report[r].instances[i].value : "");
      res.instanceOf.build(report[r].instances, report[r].nInstances);
      fresh.report.push_back(std::move(res));
    }
    fresh.names.reserve(count);
    fresh.values.reserve(count);
    fresh.formats.reserve(count);
    fresh.formatTexts.reserve(count);
    fresh.loaded = true;
    share = std::move(fresh);
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return false;
  }
  return true;
}

const resItem *firstRow(const std::string &name) {
  for (const SharedRow &r : share.rows)
    if (r.name == name) return &r.row;
  return nullptr;
}

const char *valueOn(const SharedResource &res, const char *hostName) {
  const long at = res.instanceOf.find(hostName);
  return at < 0 ? "-" : res.values[size_t(at)].c_str();
}

} // namespace

static int fillColumns(const char *hostName, char ***names, char ***values, char ***formats,
                       int (*select)(const resItem *));

int makeShare(const char *hostName, char ***names, char ***values, char ***formats,
              int (*select)(const resItem *)) {
  if (!share.loaded && !loadShareTables()) return -1;
  try {
    return fillColumns(hostName, names, values, formats, select);
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
}

static int fillColumns(const char *hostName, char ***names, char ***values, char ***formats,
                       int (*select)(const resItem *)) {
  // The columns and their formats depend on the kind alone: a listing of many hosts makes
  // them once and only looks up each host's values.
  if (share.columnsFor != select) {
    share.columnsFor = nullptr;
    share.chosen.clear();
    share.names.clear();
    share.formats.clear();
    share.formatTexts.clear();
    for (const SharedResource &res : share.report) {
      const resItem *row = firstRow(res.name);
      if (!row || !select(row)) continue;
      const int len = (int)res.name.size();
      char format[64];
      snprintf(format, sizeof format, "%s%d.%d%s", "%", len + 2, len + 1, "s");
      share.formatTexts.emplace_back(format);
      share.names.push_back(const_cast<char *>(res.name.c_str()));
      share.chosen.push_back(&res);
    }
    for (std::string &f : share.formatTexts) share.formats.push_back(f.data());
    share.columnsFor = select;
  }
  share.values.clear();
  for (const SharedResource *res : share.chosen)
    share.values.push_back(const_cast<char *>(valueOn(*res, hostName)));
  *names = share.names.data();
  *values = share.values.data();
  *formats = share.formats.data();
  return (int)share.names.size();
}

int makeShareField(const char *hostName, int kind, char ***names, char ***values, char ***formats) {
  return makeShare(hostName, names, values, formats,
                   kind == SHARE_STATIC ? isStaticSharedResource : isDynamicSharedResource);
}
