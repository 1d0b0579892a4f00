// A resource table shaped like a cluster's, shared by the requirement tests: the built-in
// resources in their fixed order, then a boolean, a string, a shared numeric and an
// external resource of the site.
#pragma once

#include "vorn.h"

#include <cstring>
#include <vector>

namespace resreqtest {

struct Res {
  const char *name;
  int valueType;
  int orderType;
  int flags;
};

inline const std::vector<Res> &resources() {
  static const std::vector<Res> table = {
      {"r15s", LS_NUMERIC, INCR, 2},    {"r1m", LS_NUMERIC, INCR, 2},
      {"r15m", LS_NUMERIC, INCR, 2},    {"ut", LS_NUMERIC, INCR, 2},
      {"pg", LS_NUMERIC, INCR, 2},      {"io", LS_NUMERIC, INCR, 2},
      {"up", LS_NUMERIC, INCR, 2},      {"it", LS_NUMERIC, DECR, 2},
      {"tmp", LS_NUMERIC, DECR, 2},     {"swp", LS_NUMERIC, DECR, 2},
      {"mem", LS_NUMERIC, DECR, 2},     {"ncpus", LS_NUMERIC, DECR, 0},
      {"ndisks", LS_NUMERIC, DECR, 0},  {"maxmem", LS_NUMERIC, DECR, 0},
      {"maxswp", LS_NUMERIC, DECR, 0},  {"maxtmp", LS_NUMERIC, DECR, 0},
      {"cpuf", LS_NUMERIC, DECR, 0},    {"type", LS_STRING, NA, 0},
      {"model", LS_STRING, NA, 0},      {"status", LS_STRING, NA, 0},
      {"rexpri", LS_NUMERIC, NA, 0},    {"server", LS_BOOLEAN, NA, 0},
      {"ngpus", LS_NUMERIC, DECR, 0},   {"hname", LS_STRING, NA, 0},
      {"slots", LS_NUMERIC, DECR, 0},   {"maxslots", LS_NUMERIC, DECR, 0},
      {"cs", LS_BOOLEAN, NA, 0},        {"site", LS_STRING, NA, 0},
      {"lic", LS_NUMERIC, DECR, 2 | 8}, {"scratch", LS_EXTERNAL, NA, 0},
  };
  return table;
}

// Indices into the table above.
enum {
  R15S = 0,
  UT = 3,
  IT = 7,
  SWP = 9,
  MEM = 10,
  NCPUS = 11,
  TYPE = 17,
  CS = 26,
  SITE = 27,
  LIC = 28
};

// The table as the parser sees it; host types linux and aix, model x86_64.
inline vnInfo *info() {
  static vnInfo v;
  static std::vector<resItem> items;
  if (items.empty()) {
    for (const Res &r : resources()) {
      resItem it{};
      strcpy(it.name, r.name);
      it.valueType = r.valueType;
      it.orderType = r.orderType;
      it.flags = r.flags;
      items.push_back(it);
    }
    v.nRes = int(items.size());
    v.resTable = items.data();
    v.nTypes = 2;
    strcpy(v.hostTypes[0], "linux");
    strcpy(v.hostTypes[1], "aix");
    v.nModels = 1;
    strcpy(v.hostModels[0], "x86_64");
    v.numIndx = 11;
  }
  return &v;
}

} // namespace resreqtest
