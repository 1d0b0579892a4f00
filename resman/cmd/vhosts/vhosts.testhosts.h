// Host records and resource tables built in a test, with the arrays they point to: the
// records that vhosts' views and snapshot tests list.
#pragma once

#include "vhosts.views.h"

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace vhoststest {

using vhosts::INFINIT_INT;

inline constexpr float UNSET = 2147483648.0f;

inline const std::vector<std::string> builtinIndices = {"r15s", "r1m", "r15m", "ut",  "pg", "io",
                                                        "up",   "it",  "tmp",  "swp", "mem"};

// A resource table whose load indices are the given names.
struct Table {
  std::vector<resItem> rows;
  vnInfo info{};
  explicit Table(const std::vector<std::string> &names) : rows(names.size()) {
    for (size_t i = 0; i < names.size(); i++)
      snprintf(rows[i].name, sizeof rows[i].name, "%s", names[i].c_str());
    info.nRes = info.numIndx = (int)rows.size();
    info.resTable = rows.data();
  }
};

// Host records and the arrays they point to.
class Hosts {
public:
  explicit Hosts(int nIdx) : nIdx_(nIdx) {}
  hostInfoEnt &add(const char *name, int status = 0) {
    hostInfoEnt &h = hosts_.emplace_back();
    h.host = const_cast<char *>(keep(name));
    h.hStatus = status;
    h.nIdx = nIdx_;
    h.cpuFactor = 60;
    h.userJobLimit = h.maxJobs = h.mig = INFINIT_INT;
    h.windows = const_cast<char *>(keep(""));
    h.hCtrlMsg = h.hgroups = h.queues = const_cast<char *>(keep(""));
    h.load = floats(0);
    h.realLoad = floats(0);
    h.loadSched = floats(UNSET);
    h.loadStop = floats(UNSET);
    h.busySched = ints();
    h.busyStop = ints();
    return h;
  }
  const char *keep(const std::string &s) { return texts_.emplace_back(s).c_str(); }
  hostJob *jobs(std::vector<hostJob> list) { return jobs_.emplace_back(std::move(list)).data(); }
  numaInfo *numa(std::vector<numaStruct> nodes) {
    auto &n = numaNodes_.emplace_back(std::move(nodes));
    numaInfo &info = numas_.emplace_back();
    info.nNumas = (int)n.size();
    info.numas = n.data();
    return &info;
  }
  // Copies in reply order; the views keep pointers into it.
  std::vector<hostInfoEnt> reply() const { return {hosts_.begin(), hosts_.end()}; }

private:
  float *floats(float v) { return floats_.emplace_back(nIdx_, v).data(); }
  int *ints() { return ints_.emplace_back(nIdx_ / 32 + 1, 0).data(); }

  int nIdx_;
  std::deque<hostInfoEnt> hosts_;
  std::deque<std::string> texts_;
  std::deque<std::vector<float>> floats_;
  std::deque<std::vector<int>> ints_;
  std::deque<std::vector<hostJob>> jobs_;
  std::deque<std::vector<numaStruct>> numaNodes_;
  std::deque<numaInfo> numas_;
};

} // namespace vhoststest
