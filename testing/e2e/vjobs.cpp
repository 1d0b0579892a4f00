// vjobs: a stand-in of the product's job listing for the whole-system demo and its tests.
// It asks the job information service (jobwatchd) through the library's multi-job query and
// prints either a table or the "-o" columns the exporter reads, so the exporter's job
// metrics come from the same service the tour lists.
// Usage: vjobs [-a | -r | -p | -d] [-u user | -u all] [-o "field ... [delimiter='c']"]
//              [-noheader] [-f]
#include "cmdout.h"
#include "vnsched.h"
#include "vorn.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The query's status selections, as the job information service reads its options.
constexpr int ALL_JOBS = 0x1;
constexpr int DONE_JOBS = 0x2;
constexpr int PEND_JOBS = 0x4;
constexpr int UNFINISHED_JOBS = 0x10;
constexpr int RUN_JOBS = 0x40;

std::string orDash(const char *text) {
  return text && *text ? text : "-";
}

std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The service's run time, or the time since the start while it has none for a running job.
long runSeconds(const jobInfoEnt &j) {
  if (j.runTime > 0 || !(j.status & 0x04) || j.startTime <= 0) return j.runTime;
  const time_t now = time(nullptr);
  return now > j.startTime ? long(now - j.startTime) : 0;
}

using Column = std::function<std::string(const jobInfoEnt &)>;

// The "-o" fields this stand-in knows; any other prints "-".
const std::map<std::string, Column> &columns() {
  static const std::map<std::string, Column> table = {
      {"id", [](const jobInfoEnt &j) { return std::string(vnJobId2Str(j.jobId)); }},
      {"stat", [](const jobInfoEnt &j) { return std::string(get_status(&j)); }},
      {"user", [](const jobInfoEnt &j) { return orDash(j.user); }},
      {"ugroup", [](const jobInfoEnt &j) { return orDash(j.userGroup); }},
      {"queue", [](const jobInfoEnt &j) { return orDash(j.submit.queue); }},
      {"app", [](const jobInfoEnt &j) { return orDash(j.submit.app); }},
      {"run_time", [](const jobInfoEnt &j) { return std::to_string(runSeconds(j)); }},
      {"nalloc_slot", [](const jobInfoEnt &j) { return std::to_string(j.numExHosts); }},
      {"name", [](const jobInfoEnt &j) { return orDash(j.jName); }},
      {"description", [](const jobInfoEnt &j) { return orDash(j.submit.job_description); }},
      {"proj", [](const jobInfoEnt &j) { return orDash(j.submit.projectName); }},
      {"group", [](const jobInfoEnt &j) { return orDash(j.job_group); }},
      {"pend_reason", [](const jobInfoEnt &) { return std::string("-"); }},
      {"cpu_used", [](const jobInfoEnt &j) { return number(j.cpuTime); }},
      {"ut", [](const jobInfoEnt &j) { return number(j.last_cpu_ut); }},
      {"mem", [](const jobInfoEnt &j) { return std::to_string(j.runRusage.mem); }},
      {"swap", [](const jobInfoEnt &j) { return std::to_string(j.runRusage.swap); }},
      {"io", [](const jobInfoEnt &j) { return std::to_string(j.runRusage.io); }},
      {"nthread", [](const jobInfoEnt &j) { return std::to_string(j.runRusage.nthreads); }},
      {"reqmem", [](const jobInfoEnt &j) { return number(j.req_memgb); }},
      {"nreq_slot", [](const jobInfoEnt &j) { return std::to_string(j.submit.numProcessors); }},
      // The exporter reads the allocation as JSON: none is an empty list.
      {"allocation",
       [](const jobInfoEnt &j) {
         return j.allocation && *j.allocation ? std::string(j.allocation) : std::string("[]");
       }},
      {"req_gpus", [](const jobInfoEnt &j) { return number(j.req_gpus); }},
      {"exec_host",
       [](const jobInfoEnt &j) {
         return j.numExHosts > 0 && j.exHosts ? orDash(j.exHosts[0]) : std::string("-");
       }},
  };
  return table;
}

struct Format {
  std::vector<std::string> fields;
  std::string delimiter = " ";
};

Format parseFormat(const std::string &text) {
  Format f;
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    if (w.rfind("delimiter=", 0) == 0) {
      std::string d = w.substr(10);
      if (d.size() >= 2 && (d.front() == '\'' || d.front() == '"') && d.back() == d.front())
        d = d.substr(1, d.size() - 2);
      f.delimiter = d;
    } else {
      f.fields.push_back(w);
    }
  }
  return f;
}

int usage() {
  fprintf(stderr, "usage: vjobs [-a | -r | -p | -d] [-u user | -u all] [-o \"field ... "
                  "[delimiter='c']\"] [-noheader] [-f]\n");
  return 255;
}

} // namespace

int main(int argc, char **argv) {
  int options = UNFINISHED_JOBS;
  std::string user;
  const char *format = nullptr;
  bool header = true;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "-a") {
      options = ALL_JOBS;
    } else if (a == "-r") {
      options = RUN_JOBS;
    } else if (a == "-p") {
      options = PEND_JOBS;
    } else if (a == "-d") {
      options = DONE_JOBS;
    } else if (a == "-noheader") {
      header = false;
    } else if (a == "-f") {
      // The snapshot switch: the service's table is as fresh as a snapshot.
    } else if (a == "-u" && i + 1 < argc) {
      user = argv[++i];
    } else if (a == "-o" && i + 1 < argc) {
      format = argv[++i];
    } else {
      return usage();
    }
  }
  if (vnInit("vjobs") < 0) {
    vnSPerror("vjobs: vnInit");
    return 255;
  }
  jobInfos *head = vnJobInfos(0, nullptr, nullptr, user.empty() ? nullptr : user.c_str(), nullptr,
                              nullptr, nullptr, options);
  if (!head) {
    if (vnserrno == 1) {
      puts(options == UNFINISHED_JOBS ? "No unfinished job found" : "No job found");
      return 0;
    }
    vnSPerror("vjobs");
    return 255;
  }
  Format f = parseFormat(format ? format : "id user stat queue exec_host name");
  if (!format) {
    printf("%-10s %-8s %-6s %-8s %-12s %s\n", "JOBID", "USER", "STAT", "QUEUE", "EXEC_HOST",
           "JOB_NAME");
    header = false;
  }
  if (header) {
    for (size_t k = 0; k < f.fields.size(); k++)
      printf("%s%s", k ? f.delimiter.c_str() : "", f.fields[k].c_str());
    putchar('\n');
  }
  for (int n = 0; n < head->numjobs; n++) {
    const jobInfoEnt *j = vnNextJob(nullptr);
    if (!j) {
      vnSPerror("vjobs");
      return 255;
    }
    std::vector<std::string> values;
    for (const auto &name : f.fields) {
      auto it = columns().find(name);
      values.push_back(it == columns().end() ? "-" : it->second(*j));
    }
    if (!format) {
      printf("%-10s %-8s %-6s %-8s %-12s %s\n", values[0].c_str(), values[1].c_str(),
             values[2].c_str(), values[3].c_str(), values[4].c_str(), values[5].c_str());
      continue;
    }
    for (size_t k = 0; k < values.size(); k++)
      printf("%s%s", k ? f.delimiter.c_str() : "", values[k].c_str());
    putchar('\n');
  }
  return 0;
}
