// The queue and user group steps: the queue listing's limits, free capacity and users, and
// the user groups that reach each host through its queues.
#include "config.h"
#include "hostdata.h"
#include "steps.h"

#include <set>

namespace zel::exporter {
namespace {

const char kOwnQueueFields[] =
    "queue priority status maxj ulj jlp jlh numjobs numpend numrun numssusp numususp numreserve "
    "pjobs maxavail_slots avail_slots maxavail_memgb avail_memgb ut users maxavail_gpus "
    "avail_gpus hosts delimiter='|'";
const char kLsfQueueFields[] =
    "qname priority status max jl_u jl_p jl_h njobs pend run ssusp ususp rsv delimiter='|'";

template <typename Each> void eachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    each(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::vector<std::string_view> splitAt(std::string_view line, char sep) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t next = line.find(sep, at);
    parts.push_back(line.substr(at, next - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return parts;
}

} // namespace

void foldQueues(ScrapeState &state, std::string_view listing) {
  const bool own = state.ownMode();
  eachLine(listing, [&](std::string_view line) {
    if (line.empty() || line.find("QUEUE") != std::string_view::npos ||
        line.find("QNAME") != std::string_view::npos)
      return;
    std::vector<std::string_view> f = splitAt(line, '|');
    // Every line carries every column asked for; a shorter one is no queue line.
    if (f.size() < (own ? 23u : 13u)) return;
    double maxslots;
    if (own) {
      maxslots = str2float(f[14]);
      if (f[3] != "-" && str2float(f[3]) < maxslots) maxslots = str2float(f[3]);
    } else {
      maxslots = f[3] == "-" ? 0 : str2float(f[3]);
    }
    auto [it, created] = state.queues.try_emplace(std::string(f[0]));
    QueueMetrics &q = it->second;
    q.status = f[2];
    q.maxslots = maxslots;
    q.pjobs = str2float(own ? f[13] : f[8]);
    if (!own) {
      q.usedslots = q.run + q.susp + str2float(f[12]);
      return;
    }
    q.usedslots = q.maxslots - str2float(f[15]);
    q.maxavailmemgb = str2float(f[16]);
    q.usedmemgb = str2float(f[16]) - str2float(f[17]);
    q.ut = str2float(f[18]) * 100;
    q.users = f[19];
    q.maxgpus = str2float(f[20]);
    q.usedgpus = str2float(f[20]) - str2float(f[21]);
    HostsGPUUsage gpus = GetHostsGPUUsage(f[22], state.hosts);
    q.gut = gpus.gut;
    q.gmut = gpus.gmut;
  });
}

void foldUserGroups(ScrapeState &state, std::string_view listing) {
  state.ugroupArray.clear();
  eachLine(listing, [&](std::string_view line) {
    if (line.find("MAXSLOT") != std::string_view::npos) return;
    std::vector<std::string> f = splitFields(line);
    // The header of this repository's group listing names its first column.
    if (f.empty() || f[0] == "GROUP_NAME") return;
    state.ugroupArray.push_back(f[0]);
  });
  for (auto &[name, host] : state.hosts) {
    if (host.queues == "-") continue;
    std::set<std::string> given;
    auto give = [&](const std::string &group) {
      if (given.insert(group).second) host.ugroups.push_back(group);
    };
    for (std::string_view queue : splitAt(host.queues, ' ')) {
      auto q = state.queues.find(std::string(queue));
      if (q == state.queues.end()) continue; // listed by the hosts, gone from the queues
      const std::string &users = q->second.users;
      if (users == "-" || users == " ") continue;
      for (std::string_view entry : splitAt(users, ' ')) {
        if (!entry.empty() && entry.back() == '/') {
          give(std::string(entry.substr(0, entry.size() - 1)));
        } else if (entry == "all") {
          for (const std::string &group : state.ugroupArray) give(group);
        }
      }
    }
  }
}

bool queueStep(ScrapeState &state) {
  StepRun run;
  if (state.ownMode())
    run = runStep(state, kQueueCommand, "vqueues", {"-e", "-o", kOwnQueueFields});
  else if (state.useLsfcmd == 1)
    run = runStep(state, kQueueCommand, "lsfcmd", {"bqueues", "-o", kLsfQueueFields});
  else
    run = runStep(state, kQueueCommand, "bqueues", {"-o", kLsfQueueFields});
  if (run.endScrape) return false;
  foldQueues(state, run.out);
  return true;
}

bool userGroupStep(ScrapeState &state) {
  // This repository's group command, run as vugroup, lists the user groups without options
  // (it refuses "-l"); its listing has the group's name first on each line after the header.
  StepRun run = runStep(state, kUserGroupCommand, "vugroup", {});
  foldUserGroups(state, run.out);
  return !run.endScrape;
}

} // namespace zel::exporter
