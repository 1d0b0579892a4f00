// The load-threshold table of the long host listing and the resource-limit printers of
// the long job description.
#include "cmdout.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// A value of this magnitude or more has no number (the library's "not set").
constexpr double INFINIT_LOAD = 2147483648.0;
// Each write to a cell is bounded by this size and not by the real buffer, so arrays handed to
// fillDefal and fill_load must have cells at least this large.
constexpr int CELL_SIZE = 1024;
// Must agree with the rows of cellFormats and with the column titles that printThresholds prints.
constexpr int BUILTIN_INDICES = 11;

bool unavailable(double value) {
  // Written as a negated range so that NaN, for which both comparisons are false, counts as
  // unavailable too.
  return !(value > -INFINIT_LOAD && value < INFINIT_LOAD);
}

// The formats of the built-in indices, then the one every further index shares.
struct CellFormat {
  // The printf format of a value that is set and not busy.
  const char *normal;
  // For the built-in indices the star takes one column from the number, so a busy cell is as wide
  // as a normal one.
  const char *busy;
  // Printed as plain text for an unset value, padded to line up with the column.
  const char *dash;
};
const CellFormat cellFormats[BUILTIN_INDICES + 1] = {
    {"%5.1f ", "*%4.1f ", "   -  "},    {"%5.1f ", "*%4.1f ", "   -  "},
    {"%5.1f ", "*%4.1f ", "   -  "},    {" %3.1f ", "*%2.1f ", "   - "},
    {"%7.1f ", "*%6.1f ", "      - "},  {"%5.0f ", "*%4.0f ", "    - "},
    {" %3.0f ", "* %2.0f ", "   - "},   {"%5.0f ", "*%4.0f ", "    - "},
    {"%5.0fM ", "*%4.0fM ", "    -  "}, {"%5.0fM ", "*%4.0fM ", "    -  "},
    {"%5.0fM ", "*%4.0fM ", "    -  "}, {"%6.1f", "*%6.1f", "     - "},
};

const CellFormat &formatOf(int index) {
  return cellFormats[index < BUILTIN_INDICES ? index : BUILTIN_INDICES];
}

// One bit per index, 32 to a word: index 37 is bit 5 of word 1. The array must cover the highest
// index asked for; a null array means nothing is busy.
bool busyBit(const int *busy, int index) {
  return busy && (busy[index / 32] & (1 << (index % 32)));
}

// A busy cell's star moves right over the blanks after it, to stand before the number.
void moveStar(char *cell) {
  if (cell[0] != '*') return;
  int i = 0;
  // Formatting 1.5 as busy gives "* 1.5 ", which becomes " *1.5 ". The loop also ends at the
  // terminating zero, so a cell of blanks is not overrun.
  while (cell[i + 1] == ' ') {
    cell[i] = ' ';
    i++;
  }
  cell[i] = '*';
}

// The two arrays of threshold cells, kept between calls.
struct Cells {
  char **sched = nullptr;
  char **stop = nullptr;
  // The length of both arrays; it is set only once both exist, and releaseCells relies on it.
  int count = 0;
};
Cells cells;

void releaseCells() {
  for (char **array : {cells.sched, cells.stop}) {
    if (!array) continue;
    for (int i = 0; i < cells.count; i++) free(array[i]);
    free(array);
  }
  cells = Cells{};
}

// Gives either a complete array or null, having freed whatever it had allocated so far.
char **newCellArray(int n) {
  char **array = static_cast<char **>(calloc(n, sizeof(char *)));
  if (!array) return nullptr;
  for (int i = 0; i < n; i++) {
    array[i] = static_cast<char *>(calloc(1, CELL_SIZE));
    if (!array[i]) {
      for (int k = 0; k < i; k++) free(array[k]);
      free(array);
      return nullptr;
    }
  }
  return array;
}

bool ensureCells(int n) {
  // The arrays only grow: a larger set from an earlier call serves a smaller table, and the extra
  // cells are ignored.
  if (cells.count >= n && cells.sched) return true;
  releaseCells();
  cells.sched = newCellArray(n);
  cells.stop = cells.sched ? newCellArray(n) : nullptr;
  if (!cells.stop) {
    if (cells.sched) {
      // cells.count is still 0 at this point, so releaseCells would miss the cells of the first
      // array; they are freed here by hand.
      for (int i = 0; i < n; i++) free(cells.sched[i]);
      free(cells.sched);
    }
    cells = Cells{};
    return false;
  }
  cells.count = n;
  return true;
}

// Without a resource table, or past its end, the name is empty, and getPrtFmt then gives a column
// without padding.
const char *indexName(const vnInfo *info, int index) {
  return info && info->resTable && index < info->nRes ? info->resTable[index].name : "";
}

// The groups of extra indices, each a line of names and one of each kind of cell.
void printExtraIndices(bool withStop, int nIdx, const vnInfo *info) {
  for (int first = BUILTIN_INDICES; first < nIdx;) {
    const int end = getDispEnd(info, first, nIdx);
    // getDispEnd makes no progress when there is no info, or when a single name of 70 characters
    // or more exceeds the line (10 + 71 = 81). Stopping here prevents an endless loop.
    if (end <= first) break;
    printf("\n          ");
    // getPrtFmt returns a shared static buffer, so each format is used up before the next call.
    // Names and cells take their width from the same name, which keeps them in one column.
    for (int i = first; i < end; i++) printf(getPrtFmt(indexName(info, i)), indexName(info, i));
    printf("\n loadSched");
    for (int i = first; i < end; i++) printf(getPrtFmt(indexName(info, i)), cells.sched[i]);
    if (withStop) {
      printf("\n loadStop ");
      for (int i = first; i < end; i++) printf(getPrtFmt(indexName(info, i)), cells.stop[i]);
    }
    printf("\n");
    first = end;
  }
}

} // namespace

// The format is used only for a value that is set; the index serves to choose the matching dash.
void fillDefal(char *cell, const char *format, int index, float value) {
  if (unavailable(value))
    snprintf(cell, CELL_SIZE, "%s", formatOf(index).dash);
  else
    snprintf(cell, CELL_SIZE, format, (double)value);
}

void fill_load(const float *values, char **cellArray, const int *busy, int nIdx) {
  for (int i = 0; i < nIdx; i++) {
    const CellFormat &f = formatOf(i);
    // An unset value has no number to mark busy.
    if (busyBit(busy, i) && !unavailable(values[i]))
      snprintf(cellArray[i], CELL_SIZE, f.busy, (double)values[i]);
    else
      fillDefal(cellArray[i], f.normal, i, values[i]);
    // Safe to run on each cell, as one without a leading star is left alone.
    moveStar(cellArray[i]);
  }
}

int getDispEnd(const vnInfo *info, int first, int end) {
  if (!info) return first;
  // The 10 columns of the row label, such as " loadSched".
  int width = 10;
  int i = first;
  while (width <= 80) {
    if (i == end) return end;
    const size_t len = strlen(indexName(info, i));
    // The same widths as getPrtFmt: at least 7 characters and a blank.
    width += len < 7 ? 8 : (int)len + 1;
    i++;
  }
  // The name that overflowed has already been counted in i, so the group ends before it. Eight
  // short names reach 74; a name of 24 would make 99 and starts the next line.
  return i - 1;
}

char *getPrtFmt(const char *name) {
  static char format[32];
  if (!name || !*name) {
    snprintf(format, sizeof format, "%s", "%s ");
  } else {
    // Names shorter than 7 share a width of 7: gpu gives "%7s " and a 13-character name "%13s ".
    // The doubled percent sign writes a literal one.
    const size_t len = strlen(name);
    snprintf(format, sizeof format, "%%%ds ", len < 7 ? 7 : (int)len);
  }
  return format;
}

int printThresholds(float *loadSched, float *loadStop, int *busySched, int *busyStop, int nIdx,
                    vnInfo *info) {
  if (!ensureCells(nIdx)) {
    fprintf(stderr, "%s: %s() failed.", "printThresholds", "calloc");
    return -1;
  }
  printf("%s\n", "           r15s   r1m  r15m   ut      pg    io   up    it    tmp    swp    mem");
  const int shown = nIdx < BUILTIN_INDICES ? nIdx : BUILTIN_INDICES;
  // All nIdx cells are filled, not just the ones shown here, because printExtraIndices prints the
  // rest from the same arrays.
  fill_load(loadSched, cells.sched, busySched, nIdx);
  printf(" loadSched");
  for (int i = 0; i < shown; i++) printf("%s", cells.sched[i]);
  if (loadStop) {
    fill_load(loadStop, cells.stop, busyStop, nIdx);
    printf("\n loadStop ");
    for (int i = 0; i < shown; i++) printf("%s", cells.stop[i]);
  }
  printf("\n");
  if (nIdx > BUILTIN_INDICES) printExtraIndices(loadStop != nullptr, nIdx, info);
  return 0;
}

void printLimit(int limitKB) {
  // Each unit is kept up to 65536 of it, and the shift drops the remainder: 65536 prints as 65536
  // K, 65537 as 64 M.
  if (limitKB <= 65536)
    printf(" %6d K ", limitKB);
  else if (limitKB <= 67108864)
    printf(" %6d M ", limitKB >> 10);
  else
    printf(" %6d G ", limitKB >> 20);
}

void prtLimit(int seconds, const char *hostSpec, float hostFactor) {
  // The factor only decides whether anything is printed; the minutes are not scaled by it.
  if (hostFactor == 0) return;
  char text[512];
  const double minutes = seconds / 60.0;
  if (hostSpec)
    snprintf(text, sizeof text, " %-.1f min of %s", minutes, hostSpec);
  else
    snprintf(text, sizeof text, " %-.1f min", minutes);
  // Pads and cuts to exactly 25 columns, the width of a header in printTimeLimits (a blank and 24
  // characters).
  printf("%-25.25s", text);
}

namespace {

// Zero, negative values and INT_MAX all stand for a limit that was not set.
bool realLimit(int value) {
  return value > 0 && value != INT_MAX;
}

void printTimeLimits(const int *rLimits, const int *procLimits, const jobInfoEnt *job) {
  // Zero counts as a limit here, and only a negative value hides the column. The headers and the
  // values below must test the same flags in the same order to stay aligned.
  const bool cpu = rLimits[0] >= 0, run = rLimits[9] >= 0;
  const bool actual = job && job->actual_runlimit > 0;
  const bool proc = procLimits && realLimit(procLimits[2]);
  if (!cpu && !run && !actual && !proc) return;
  printf("\n");
  if (cpu) printf(" %-24s", "CPULIMIT");
  if (run) printf(" %-24s", "RUNLIMIT");
  if (actual) printf(" %-24s", "ACTUAL_RUN_LIMIT");
  if (proc) printf(" %-24s", "PROCLIMIT");
  printf("\n");
  if (cpu) prtLimit(rLimits[0], nullptr, 1);
  if (run) prtLimit(rLimits[9], nullptr, 1);
  if (actual) prtLimit(job->actual_runlimit, nullptr, 1);
  if (procLimits) {
    // A range of 1, 1, 16 prints just 16, while 2, 4, 8 prints all three.
    if (procLimits[0] == 1 && procLimits[1] == 1 && procLimits[2] != INT_MAX) {
      printf(" %-d", procLimits[2]);
    } else {
      for (int i = 0; i < 3; i++)
        if (realLimit(procLimits[i])) printf(" %-d", procLimits[i]);
    }
  }
  printf("\n");
}

void printSizeLimits(const int *rLimits) {
  // The order of the rows is the order of the columns. zeroCounts marks the limit for which 0 is a
  // real setting and not an absent one.
  const struct {
    int index;
    const char *header;
    bool zeroCounts;
  } sizes[] = {{1, "FILELIMIT", false},    {2, "DATALIMIT", false}, {3, "STACKLIMIT", false},
               {4, "CORELIMIT", true},     {5, "MEMLIMIT", false},  {8, "SWAPLIMIT", false},
               {10, "PROCESSLIMIT", false}};
  auto present = [&](const auto &s) {
    return s.zeroCounts ? rLimits[s.index] >= 0 : rLimits[s.index] > 0;
  };
  bool any = false;
  for (const auto &s : sizes) any = any || present(s);
  if (!any) return;
  printf("\n");
  for (const auto &s : sizes)
    if (present(s)) printf(" %s", s.header);
  printf("\n");
  for (const auto &s : sizes) {
    if (!present(s)) continue;
    // This limit is a count and not a size, so it gets no unit and does not go through printLimit.
    if (s.index == 10)
      printf(" %6d      ", rLimits[s.index]);
    else
      printLimit(rLimits[s.index]);
  }
  printf("\n");
}

} // namespace

// rLimits is read up to index 10, so it needs at least 11 entries. procLimits needs three entries
// or may be null, and job may be null. Each block prints nothing when none of its limits is set.
void prtResourceLimit(const int *rLimits, const char *hostSpec, const int *procLimits,
                      const jobInfoEnt *job, float hostFactor) {
  (void)hostSpec;
  (void)hostFactor;
  printTimeLimits(rLimits, procLimits, job);
  printSizeLimits(rLimits);
}
