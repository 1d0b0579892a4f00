// The general usage vector: conversions from and to struct rusage, addition, its text
// form, and two host utilities of the same module (a short time text, the CPU list).
#include "lib.h"
#include "lib.numtext.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace {

// The fields in table order, so that addition, cleaning and the text form walk one list.
constexpr double vnRusage::*ruFields[] = {
    &vnRusage::ru_utime,  &vnRusage::ru_stime,  &vnRusage::ru_maxrss,  &vnRusage::ru_ixrss,
    &vnRusage::ru_ismrss, &vnRusage::ru_idrss,  &vnRusage::ru_isrss,   &vnRusage::ru_minflt,
    &vnRusage::ru_majflt, &vnRusage::ru_nswap,  &vnRusage::ru_inblock, &vnRusage::ru_oublock,
    &vnRusage::ru_ioch,   &vnRusage::ru_msgsnd, &vnRusage::ru_msgrcv,  &vnRusage::ru_nsignals,
    &vnRusage::ru_nvcsw,  &vnRusage::ru_nivcsw, &vnRusage::ru_exutime,
};
// A field left out of the table fails to compile here; the order is not checked. vnRu2Str relies
// on the two times coming first.
static_assert(sizeof(ruFields) / sizeof(ruFields[0]) == VN_RUSAGE_NFIELDS);

// A double cut to a long: NaN counts as not measured, and values outside the range
// of long saturate instead of being undefined.
long toLong(double v) {
  // NaN has to be caught first, since both range comparisons below are false for it and the cast
  // would be undefined.
  if (std::isnan(v)) return -1;
  // As a double this literal is 2^63, one above LONG_MAX, so >= also stops the first value that
  // does not fit.
  if (v >= 9223372036854775807.0) return LONG_MAX;
  if (v <= -9223372036854775808.0) return LONG_MIN;
  return static_cast<long>(v);
}

double fromTimeval(const timeval &tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Both parts are cut toward zero and carry the sign of v: 1.5 gives 1 and 500000, -1.5 gives -1
// and -500000.
timeval toTimeval(double v) {
  timeval tv{};
  tv.tv_sec = toLong(v);
  // NaN becomes -1 seconds with 0 microseconds. Doubles of this size have no fraction left, so
  // nothing is lost by skipping the split.
  if (!std::isnan(v) && std::fabs(v) < 9.2e18) {
    double frac = v - std::trunc(v);
    tv.tv_usec = static_cast<suseconds_t>(frac * 1000000.0);
  }
  return tv;
}

// One buffer serves all calls of vnTime: the next call overwrites the text, and callers must not
// free it.
char timeText[32];

// The module owns the list last returned. Callers must not free it, and the next call that opens
// its file releases it.
int *cpuList = nullptr;
int cpuCount = 0;

} // namespace

void vnRuUnix2Vn(const struct rusage *ru, vnRusage *vr) {
  vr->ru_utime = fromTimeval(ru->ru_utime);
  vr->ru_stime = fromTimeval(ru->ru_stime);
  vr->ru_maxrss = static_cast<double>(ru->ru_maxrss);
  vr->ru_ixrss = static_cast<double>(ru->ru_ixrss);
  // struct rusage has no counterpart for ru_ismrss, ru_ioch and ru_exutime, so they are marked -1,
  // not measured, instead of a misleading 0.
  vr->ru_ismrss = -1;
  vr->ru_idrss = static_cast<double>(ru->ru_idrss);
  vr->ru_isrss = static_cast<double>(ru->ru_isrss);
  vr->ru_minflt = static_cast<double>(ru->ru_minflt);
  vr->ru_majflt = static_cast<double>(ru->ru_majflt);
  vr->ru_nswap = static_cast<double>(ru->ru_nswap);
  vr->ru_inblock = static_cast<double>(ru->ru_inblock);
  vr->ru_oublock = static_cast<double>(ru->ru_oublock);
  vr->ru_ioch = -1;
  vr->ru_msgsnd = static_cast<double>(ru->ru_msgsnd);
  vr->ru_msgrcv = static_cast<double>(ru->ru_msgrcv);
  vr->ru_nsignals = static_cast<double>(ru->ru_nsignals);
  vr->ru_nvcsw = static_cast<double>(ru->ru_nvcsw);
  vr->ru_nivcsw = static_cast<double>(ru->ru_nivcsw);
  vr->ru_exutime = -1;
}

// The three fields without a counterpart are dropped. An unmeasured time of -1 becomes -1 seconds
// and 0 microseconds, unlike cleanRusage, which sets both parts to -1.
void vnRuVn2Unix(const vnRusage *vr, struct rusage *ru) {
  ru->ru_utime = toTimeval(vr->ru_utime);
  ru->ru_stime = toTimeval(vr->ru_stime);
  ru->ru_maxrss = toLong(vr->ru_maxrss);
  ru->ru_ixrss = toLong(vr->ru_ixrss);
  ru->ru_idrss = toLong(vr->ru_idrss);
  ru->ru_isrss = toLong(vr->ru_isrss);
  ru->ru_minflt = toLong(vr->ru_minflt);
  ru->ru_majflt = toLong(vr->ru_majflt);
  ru->ru_nswap = toLong(vr->ru_nswap);
  ru->ru_inblock = toLong(vr->ru_inblock);
  ru->ru_oublock = toLong(vr->ru_oublock);
  ru->ru_msgsnd = toLong(vr->ru_msgsnd);
  ru->ru_msgrcv = toLong(vr->ru_msgrcv);
  ru->ru_nsignals = toLong(vr->ru_nsignals);
  ru->ru_nvcsw = toLong(vr->ru_nvcsw);
  ru->ru_nivcsw = toLong(vr->ru_nivcsw);
}

// Any negative value counts as unmeasured, and then the larger operand wins: -1 and 5 give 5, -3
// and -1 give -1, while 2 and 3 add up to 5.
void vnRusageAdd_(vnRusage *target, const vnRusage *addend) {
  for (auto field : ruFields) {
    double a = target->*field;
    double b = addend->*field;
    // An unmeasured value must not pull a measured one down, nor be summed into it.
    target->*field = (a < 0 || b < 0) ? std::max(a, b) : a + b;
  }
}

void cleanVNRusage(vnRusage *vr) {
  for (auto field : ruFields) vr->*field = -1;
}

// Converted by vnRuUnix2Vn, these times become -1.000001, which is still negative and so still
// unmeasured for vnRusageAdd_.
void cleanRusage(struct rusage *ru) {
  ru->ru_utime.tv_sec = -1;
  ru->ru_utime.tv_usec = -1;
  ru->ru_stime.tv_sec = -1;
  ru->ru_stime.tv_usec = -1;
  ru->ru_maxrss = -1;
  ru->ru_ixrss = -1;
  ru->ru_idrss = -1;
  ru->ru_isrss = -1;
  ru->ru_minflt = -1;
  ru->ru_majflt = -1;
  ru->ru_nswap = -1;
  ru->ru_inblock = -1;
  ru->ru_oublock = -1;
  ru->ru_msgsnd = -1;
  ru->ru_msgrcv = -1;
  ru->ru_nsignals = -1;
  ru->ru_nvcsw = -1;
  ru->ru_nivcsw = -1;
}

// Returns the number of characters written, or the negative result of the first fprintf that
// fails. Each value has a blank before it, so the text can follow other fields on a line.
int vnRu2Str(FILE *fp, const vnRusage *vr) {
  int total = fprintf(fp, " %1.6f %1.6f", vr->ru_utime, vr->ru_stime);
  if (total < 0) return total;
  // From the third field on values are written whole, rounded and not cut: 2.6 is written as 3.
  for (size_t i = 2; i < VN_RUSAGE_NFIELDS; i++) {
    int n = fprintf(fp, " %1.0f", vr->*ruFields[i]);
    if (n < 0) return n;
    total += n;
  }
  return total;
}

// Reads values until one does not parse or the table is full, and returns how many it stored.
// Fields beyond that count keep their old contents, so callers clean the record first if they need
// a marker there.
int str2vnRu(const char *text, vnRusage *vr, int *consumed) {
  int count = 0;
  int pos = 0;
  for (auto field : ruFields) {
    double value;
    int used = 0;
    const char *end;
    // Numbers that plainReal_ declines go to sscanf. Either way used includes the blanks before
    // the number, so pos lands directly behind it.
    if (plainReal_(text + pos, &value, &end))
      used = int(end - (text + pos));
    else if (sscanf(text + pos, "%lf%n", &value, &used) != 1)
      break;
    vr->*field = value;
    pos += used;
    count++;
  }
  if (consumed) *consumed = pos;
  return count;
}

char *vnTime(time_t t) {
  char buf[64];
  if (!ctime_r(&t, buf)) {
    timeText[0] = '\0';
    return timeText;
  }
  // ctime_r gives "Thu Jan  1 00:00:00 1970": skipping 4 characters drops the weekday, and 15 more
  // end before the year.
  snprintf(timeText, sizeof(timeText), "%.15s ", buf + 4);
  return timeText;
}

// Returns the processor numbers in file order. On a null return *count is set to 0 only if the
// file was read and held no processor; after a failed open or allocation it is left alone.
int *vnGetNumCPUsFrom_(const char *path, int hyperthreads, int *count) {
  FILE *fp = fopen(path, "r");
  if (!fp) {
    perror("Error opening /proc/cpuinfo");
    return nullptr;
  }
  // Done only after the file has opened, so a failed open leaves the earlier list valid. From here
  // on pointers returned before are dead.
  free(cpuList);
  cpuList = nullptr;
  cpuCount = 0;
  int capacity = 16;
  int n = 0;
  int *list = static_cast<int *>(malloc(capacity * sizeof(int)));
  bool failed = list == nullptr;

  // Core ids repeat in each physical package, so only the pair identifies a core.
  std::set<std::pair<int, int>> seenCores;
  int processor = -1;
  int physicalId = -1;
  int coreId = -1;
  char line[256];

  // With hyperthreads set or an id absent, the block is added without consulting the set.
  // Otherwise insert reports whether the pair is new, so a second thread of core (0, 0) is left
  // out. Returns false only when memory runs out.
  auto closeBlock = [&]() -> bool {
    bool add = hyperthreads || physicalId < 0 || coreId < 0 ||
               seenCores.insert({physicalId, coreId}).second;
    if (add) {
      if (n == capacity) {
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated, and the cleanup below still has to free it.
        int *grown = static_cast<int *>(realloc(list, 2 * capacity * sizeof(int)));
        if (!grown) return false;
        list = grown;
        capacity *= 2;
      }
      list[n++] = processor;
    }
    // Marks the block as closed, so a further blank line or the check after the loop does not add
    // it twice.
    processor = -1;
    return true;
  };

  while (!failed && fgets(line, sizeof(line), fp)) {
    const char *colon = strchr(line, ':');
    if (strncmp(line, "processor", 9) == 0 && colon) {
      processor = atoi(colon + 1);
      // Without this reset a block lacking ids would inherit those of the block before it and
      // could be dropped as a sibling.
      physicalId = -1;
      coreId = -1;
    } else if (strncmp(line, "physical id", 11) == 0 && colon) {
      physicalId = atoi(colon + 1);
    } else if (strncmp(line, "core id", 7) == 0 && colon) {
      coreId = atoi(colon + 1);
    } else if (strlen(line) <= 1 && processor >= 0) {
      failed = !closeBlock();
    }
  }
  // A file cut after its last block still counts that block.
  if (!failed && processor >= 0) failed = !closeBlock();
  fclose(fp);

  if (failed) {
    free(list);
    return nullptr;
  }
  if (n == 0) {
    free(list);
    *count = 0;
    return nullptr;
  }
  // n is above zero here. If shrinking fails, the larger block is still valid and is kept.
  int *shrunk = static_cast<int *>(realloc(list, n * sizeof(int)));
  cpuList = shrunk ? shrunk : list;
  cpuCount = n;
  *count = cpuCount;
  return cpuList;
}

int *vnGetNumCPUs(int hyperthreads, int *count) {
  return vnGetNumCPUsFrom_("/proc/cpuinfo", hyperthreads, count);
}
