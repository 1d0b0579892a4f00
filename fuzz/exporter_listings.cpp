// Fuzz target: the text listings a scrape reads, each from its own part of the input (parts
// separated by a NUL byte): LSF's three host listings, the host group listing with host
// ranges, the shared resource and file system listings, a job's GPU allocation, the daemon
// status file, and the job, queue and user group listings (in own mode, and the job and
// queue listings again in LSF mode).
#include "hostdata.h"
#include "log/logger.h"
#include "steps.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The readers log what they refuse; a line per input would only slow the search.
  static const bool quiet = (zel::logger::Stderr().SetLevel(zel::logger::Level::Warning), true);
  (void)quiet;
  static const std::string statusFile = [] {
    char tmpl[] = "/tmp/fuzz_exporter_status.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) abort();
    close(fd);
    return std::string(tmpl);
  }();
  std::string_view text(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t nul = text.find('\0', at);
    parts.push_back(text.substr(at, nul - at));
    if (nul == std::string_view::npos) break;
    at = nul + 1;
  }
  parts.resize(std::max<size_t>(parts.size(), 11));
  using namespace zel::exporter;
  auto hosts = foldLsfHosts(parts[0], parts[1], parts[2]);
  ScrapeState state;
  foldHosts(state, hosts);
  foldHostGroups(state, parts[3]);
  foldSharedResources(state, parts[4]);
  foldSharedFileSystems(state, parts[5]);
  GPUUsage u = GetGPUUsage(parts[6], state.hosts);
  state.product = "ZEL";
  foldJobs(state, parts[8]);
  foldQueues(state, parts[9]);
  foldUserGroups(state, parts[10]);
  for (const auto &[name, host] : state.hosts)
    if (host.ugroups.size() > state.ugroupArray.size() + parts[9].size()) abort();
  ScrapeState lsf;
  lsf.product = "LSF";
  foldJobs(lsf, parts[8]);
  foldQueues(lsf, parts[9]);
  if (!lsf.jobs.empty()) abort(); // job records are the own mode's alone
  (void)u;
  FILE *f = std::fopen(statusFile.c_str(), "w");
  if (!f) abort();
  if (!parts[7].empty()) std::fwrite(parts[7].data(), 1, parts[7].size(), f);
  std::fclose(f);
  auto issues = GetDaemonIssue(statusFile);
  if (issues.size() > parts[7].size()) abort();
  return 0;
}
