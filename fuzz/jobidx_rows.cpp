// Fuzz target: bytes read as a job-id index (header and rows walked for a few jobs) and
// as an event file whose job numbers become a row that must read back the same.
#include "libs.events.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One scratch file, rewritten for every input: the readers take paths.
const std::string &scratch() {
  static std::string path = [] {
    char tmpl[] = "/tmp/fuzz_jobidx.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) abort();
    close(fd);
    static std::string keep = tmpl;
    atexit([] { unlink(keep.c_str()); });
    return std::string(tmpl);
  }();
  return path;
}

void put(const std::string &path, const uint8_t *data, size_t size) {
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) abort();
  if (size && fwrite(data, 1, size, fp) != size) abort();
  fclose(fp);
}

// The row walk gives file numbers that only go down, each a row of the index.
void walkRows(const std::string &path) {
  jobIdIndexS idx;
  if (vnOpenJobIdIndex(path.c_str(), &idx) != 0) return;
  int64_t ids[] = {1, 7, 42, (int64_t(3) << 32) | 9, -1};
  int previous = idx.totalRows + 1;
  for (;;) {
    int n = getNextFileNumFromIndexS(&idx, 5, ids);
    if (n <= 0) break;
    if (n >= previous || n > idx.totalRows) abort();
    previous = n;
  }
  vnCloseJobIdIndex(&idx);
}

// The job numbers of the bytes as an event file, written as a row and read back.
void rowRoundTrip(const std::string &path) {
  sortIntList *list = initSortIntList(0);
  if (!list) abort();
  time_t stamp = 0;
  if (getJobIdIndexFromEventFile(path.c_str(), list, &stamp) != 0) {
    freeSortIntList(list);
    return;
  }
  std::vector<int> nums;
  int value = 0;
  for (sortIntList *at = list; (at = getNextSortIntList(list, at, &value));) nums.push_back(value);
  for (size_t i = 1; i < nums.size(); i++)
    if (nums[i] >= nums[i - 1]) abort();
  std::string index = path + ".idx";
  FILE *fp = fopen(index.c_str(), "w");
  if (!fp) abort();
  std::string head = "#VN_JOBID_INDEX_FILE 10260 1 0";
  head.resize(79, ' ');
  fprintf(fp, "%s\n", head.c_str());
  if (writeJobIdIndexToIndexFile(fp, list, stamp) != 0) abort();
  freeSortIntList(list);
  fclose(fp);
  jobIdIndexS idx;
  if (vnOpenJobIdIndex(index.c_str(), &idx) != 0) abort();
  std::vector<int64_t> ids(nums.begin(), nums.end());
  const int found = getNextFileNumFromIndexS(&idx, int(ids.size()), ids.data());
  if (found != (nums.empty() ? 0 : 1)) abort();
  if (found && (idx.totalJobIds != int(nums.size()) || idx.timeStamp != int(stamp) ||
                memcmp(idx.jobIds, nums.data(), nums.size() * sizeof(int)) != 0))
    abort();
  vnCloseJobIdIndex(&idx);
  unlink(index.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = scratch();
  put(path, data, size);
  walkRows(path);
  rowRoundTrip(path);
  return 0;
}
