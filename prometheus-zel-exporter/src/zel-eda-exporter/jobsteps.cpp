// The job step: every unfinished job folded into its queue's slots, the user, user group and
// project aggregates split by pending reason, the pending-reason counts, the cluster's job
// counts and, in own mode, a record per running job.
#include "hostdata.h"
#include "steps.h"

#include <openssl/evp.h>

#include <unordered_map>

namespace zel::exporter {
namespace {

// foldJobs reads the columns back by position, so the order here is part of its code: with id as
// f[0], pend_reason is f[12], mem f[15], nreq_slot f[20] and req_gpus f[22], 23 columns in all.
const char kOwnJobFields[] =
    "id stat user ugroup queue app run_time nalloc_slot name description proj group pend_reason "
    "cpu_used ut mem swap io nthread reqmem nreq_slot allocation req_gpus delimiter='|'";
// Lines up with the own list wherever foldJobs reads both: idle_factor stands where ut does, and
// max_req_proc is f[20], the slot count of a pending job. The repeated columns keep those
// positions in place.
const char kLsfJobFields[] =
    "id stat user ugroup queue app run_time nalloc_slot name description proj group pend_reason "
    "cpu_used idle_factor mem swap swap min_req_proc min_req_proc max_req_proc delimiter='|'";

// The 32 lower-case hex digits of the MD5 digest of text.
std::string reasonKey(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xa7 becomes 'a', then '7'.
    key += hex[digest[i] >> 4];
    key += hex[digest[i] & 15];
  }
  return key;
}

// What one job adds to each total. Everything starts at zero, so a pending job, which sets only
// pend, adds nothing to the sums weighted by run, susp or active. active is 1 per job, not per
// slot.
struct JobFigures {
  double run = 0, pend = 0, susp = 0, active = 0, cpuut = 0, memgb = 0;
  double ngpus = 0, jgut = 0, jgmut = 0;
};

// One aggregate map with a hashed index in front: a listing of 100,000 jobs looks each
// aggregate up three times per job, by keys that differ only in their last characters.
class Aggregates {
public:
  // Records already in the map are indexed too, so later jobs add to them. The stored pointers
  // stay valid because std::map never moves its nodes on insertion.
  explicit Aggregates(std::map<std::string, JobAggregate> &records) : records_(records) {
    for (auto &[key, a] : records_) index_.emplace(key, &a);
  }
  void add(std::string_view name, const std::string &preason, const std::string &preasonkey,
           const JobFigures &j) {
    // key_ is a member so that its buffer is reused from call to call. No separator is needed,
    // since the digest that ends the key has a fixed length.
    key_.assign(name).append(preasonkey);
    JobAggregate *&slot = index_[key_];
    if (!slot) {
      slot = &records_[key_];
      slot->name = name;
      slot->preason = preason;
    }
    JobAggregate &a = *slot;
    a.run += j.run;
    a.pend += j.pend;
    a.susp += j.susp;
    // Weighted by slots: a running job with 4 slots at 50 percent adds 200.
    a.ut += (j.run + j.susp) * j.cpuut;
    a.avgmemgb += j.active * j.memgb;
    a.activejobs += j.active;
    // Weighted by GPU count: 2 GPUs at 80 add 160 to gut. foldJobs sets ngpus only for running
    // jobs in own mode.
    if (j.ngpus > 0) {
      a.usedgpus += j.ngpus;
      a.gut += j.ngpus * j.jgut;
      a.gmut += j.ngpus * j.jgmut;
    }
  }

private:
  std::map<std::string, JobAggregate> &records_;
  std::unordered_map<std::string, JobAggregate *> index_;
  std::string key_;
};

} // namespace

void foldJobs(ScrapeState &state, std::string_view listing) {
  const bool own = state.ownMode();
  std::vector<std::string_view> f;
  // Most jobs share their pending reason with the job before.
  std::string lastRaw, lastReason, lastKey;
  Aggregates users(state.users), userGroups(state.userGroups), projects(state.projects);
  // Same idea as the index in Aggregates: queue pointers behind a hash, filled from the queues
  // already known.
  std::unordered_map<std::string, QueueMetrics *> queues;
  for (auto &[name, q] : state.queues) queues.emplace(name, &q);
  std::string queueName;
  while (!listing.empty()) {
    size_t nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    listing = nl == std::string_view::npos ? std::string_view() : listing.substr(nl + 1);
    // An empty line ends the whole listing; it is not skipped.
    if (line.empty() || line == "No job found" || line == "No unfinished job found") break;
    f.clear();
    for (size_t at = 0;;) {
      size_t bar = line.find('|', at);
      // On the last field bar is npos; the difference is still at least the remaining length, so
      // substr takes the rest of the line.
      f.push_back(line.substr(at, bar - at));
      if (bar == std::string_view::npos) break;
      at = bar + 1;
    }
    if (f.size() <= 12) continue;
    const std::string_view status = f[1];
    const bool pending = status == "PEND" || status == "PSUSP";
    const bool running = status == "RUN";
    // Every line carries every column asked for; a shorter one is no job line.
    size_t needed = pending ? 21 : own && running ? 23 : 16;
    if (f.size() < needed) continue;
    const std::string_view user = f[2];
    const std::string_view ugroup = f[3] == "-" ? "nogroup" : f[3];
    const std::string_view project = f[10] == "-" ? "noapp" : f[10];
    const double slots = str2float(pending ? f[20] : f[7]);
    // The test for an empty key makes the first job compute one even when its reason is empty and
    // so equals the initial lastRaw.
    if (f[12] != lastRaw || lastKey.empty()) {
      lastRaw.assign(f[12]);
      // Only the text before the first colon counts, so reasons that differ after it share one
      // aggregate: "Limit;: 3" and "Limit: 7" both give "Limit".
      lastReason.assign(f[12].substr(0, f[12].find(':')));
      std::erase(lastReason, ';');
      if (lastReason == "-") lastReason = "none";
      lastKey = reasonKey(lastReason);
    }
    const std::string &preason = lastReason;
    const std::string &preasonkey = lastKey;

    JobFigures j;
    j.cpuut = str2float(f[14]) * 100;
    j.memgb = str2float(f[15]) / 1048576;
    if (running) {
      j.run = slots;
      j.active = 1;
      state.jrun += 1;
      if (own) {
        JobMetrics &m = state.jobs[std::string(f[0])];
        m.cpusec = str2float(f[13]);
        m.cpuut = j.cpuut;
        m.memgb = j.memgb;
        m.swapgb = str2float(f[16]) / 1048576;
        m.iokbps = str2float(f[17]);
        m.nthreads = str2float(f[18]);
        m.runtime = str2float(f[6]);
        m.reqmemgb = str2float(f[19]);
        m.nslots = f[7];
        m.user = user;
        j.ngpus = str2float(f[22]);
        GPUUsage gpus = GetGPUUsage(f[21], state.hosts);
        j.jgut = gpus.gut;
        j.jgmut = gpus.gmut;
        m.gut = j.jgut;
        m.gmut = j.jgmut;
        m.usedgpus = j.ngpus;
      }
    } else if (pending) {
      j.pend = slots;
      // Counts pending jobs here, whereas j.pend carries their slots.
      auto [it, created] = state.pendingReasons.try_emplace(preasonkey);
      if (created) it->second.preason = preason;
      it->second.pend += 1;
    } else if (status == "SSUSP" || status == "USUSP") {
      j.susp = slots;
      j.active = 1;
      state.jsusp += 1;
    }
    queueName.assign(f[4]);
    QueueMetrics *&q = queues[queueName];
    if (!q) {
      // A queue no earlier step recorded gets a default status; a known one keeps its own. A job
      // in any other state still gets here and creates its records, with zero figures.
      auto [it, created] = state.queues.try_emplace(queueName);
      if (created) it->second.status = "Open:Active";
      q = &it->second;
    }
    q->run += j.run;
    q->pend += j.pend;
    q->susp += j.susp;
    users.add(user, preason, preasonkey, j);
    userGroups.add(ugroup, preason, preasonkey, j);
    projects.add(project, preason, preasonkey, j);
  }
}

// GetGPUUsage is given state.hosts, so the hosts have to be filled before this step. Outside own
// mode foldQueues computes used slots from the run and susp sums made here, so it must come after.
// Output is folded even when the run asks to end the scrape.
bool jobStep(ScrapeState &state) {
  StepRun run =
      state.ownMode()
          ? runStep(state, kJobCommand, "vjobs", {"-u", "all", "-o", kOwnJobFields, "-noheader"})
          : runStep(state, kJobCommand, "bjobs", {"-u", "all", "-o", kLsfJobFields, "-noheader"});
  foldJobs(state, run.out);
  return !run.endScrape;
}

} // namespace zel::exporter
