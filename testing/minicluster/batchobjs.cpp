// The scheduler's object queries and administration requests, answered from the fixture:
// batch hosts (the cluster's hosts), queues, users, user and host groups, a host's user
// map, resource limits and shared resources. Changes to groups, queues, limits and user
// limits are applied to the fixture, so that a later query shows them. The records are
// coded here from the record tables, apart from the library's codecs.
//
// Batch hosts are the cluster's hosts; the scheduler's own view of one comes from the entry
// of the same name under the batch daemon's `hosts`, all keys optional:
//   hStatus (0), attr (0), affinity (0), userJobLimit (not set), mig (not set, in minutes),
//   numJobs numRUN numSSUSP numUSUSP numRESERVE (0), hCtrlMsg (""),
//   loadSched loadStop: per load index, null entries not set (default all not set),
//   busySched busyStop: bit words over the load indices (0),
//   realLoad: per load index (default the host's load),
//   ports: the 32 bit words of the allocated job ports (0),
//   gpuAllocation: per GPU, the share reserved in 128ths (0),
//   numaUsedCores: per NUMA node of the host, its used cores (0).
// The host's job list comes from the fixture's jobs started on it.
#include "batchd.h"
#include "batchwire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <set>
#include <sstream>

namespace mc {

namespace {

// Integer fields go out with this value when a limit is not set, and a change request that carries
// it leaves the stored limit alone.
constexpr int UNSET = INT_MAX;
// This is 2 to the power 31, which a float holds exactly. INT_MAX itself has no exact float form,
// so the float fields need a marker of their own.
constexpr float UNSET_LOAD = 2147483648.0f;

// Reply codes of the scheduler used here.
constexpr int OK = 0;
// Also the answer of umapInfo when the host is unknown.
constexpr int BAD_USER = 16;
constexpr int BAD_QUEUE = 18;
constexpr int BAD_HOST = 23;
// Covers user groups, and in the group queries host groups too. groupChange answers NO_HGROUP
// instead for a missing host group.
constexpr int BAD_GROUP = 28;
constexpr int GROUP_EXIST = 141;
constexpr int NO_HGROUP = 156;
constexpr int QUEUE_EXIST = 159;
constexpr int BAD_LIMIT_NAME = 173;
constexpr int LIMIT_NOT_CONF = 174;
constexpr int LIMIT_WINDOWS = 175;

// ---- coding

void putInt(std::string &out, int v) {
  // A negative number travels as its two's complement word, so -1 goes out as 0xffffffff and
  // Reader::integer turns it back.
  putWord(out, uint32_t(v));
}
void putFloat(std::string &out, float f) {
  uint32_t bits;
  // The bits are copied, not converted: a cast to an integer would send 1.5 as 1, and reading the
  // float through an integer pointer would break the aliasing rules.
  memcpy(&bits, &f, 4);
  putWord(out, bits);
}
void putDouble(std::string &out, double d) {
  uint64_t bits;
  memcpy(&bits, &d, 8);
  // The high half goes first, the XDR order for a double.
  putWord(out, uint32_t(bits >> 32));
  putWord(out, uint32_t(bits));
}
// An element behind a size word that counts itself.
void putElement(std::string &out, const std::string &element) {
  // An element of 12 bytes gets the size word 16. Reader::auth takes the same 4 off for its
  // self-counting block.
  putWord(out, uint32_t(element.size() + 4));
  out += element;
}

// Reads XDR words and strings off a request body; any short read marks it bad.
struct Reader {
  // Only a reference is held, so the body must outlive the reader.
  const std::string &s;
  size_t at = 0;
  bool bad = false;
  uint32_t word() {
    // The bad flag is never cleared, and a failed read yields 0 without moving. A caller can
    // therefore read all its fields in a row and test bad once at the end.
    if (at + 4 > s.size()) {
      bad = true;
      return 0;
    }
    uint32_t v;
    // The copy avoids an unaligned read, since the position inside the string's buffer has no
    // guaranteed alignment for a word.
    memcpy(&v, s.data() + at, 4);
    at += 4;
    return ntohl(v);
  }
  int integer() { return int(int32_t(word())); }
  float real() {
    const uint32_t w = word();
    float f;
    memcpy(&f, &w, 4);
    return f;
  }
  std::string string() {
    const uint32_t n = word();
    // The bad test must come first: after an overrun the position may lie past the end, and the
    // subtraction would wrap. Comparing the length with what is left, not adding it to the
    // position, keeps a huge length from overflowing.
    if (bad || n > s.size() - at) {
      bad = true;
      return "";
    }
    std::string v = s.substr(at, n);
    // XDR pads a string to a multiple of four: 5 bytes move the position by 8, 8 bytes by 8 and 0
    // bytes not at all.
    at += (size_t(n) + 3) / 4 * 4;
    // A body that ends before the padding does is bad too, although the text itself was complete.
    if (at > s.size()) bad = true;
    return v;
  }
  void skip(size_t n) {
    // The check has to come before the move, which stops at the end of the body and would hide the
    // shortfall.
    if (n > s.size() - at) bad = true;
    at = std::min(s.size(), at + n);
  }
  // The authentication block that opens a request; its user name.
  std::string auth() {
    // Both words are read only to get past them; the user name behind them is the one part of the
    // block that is kept.
    word(), word();
    std::string user = string();
    // The kind decides how the rest of the block is laid out, so a wrong branch would shift every
    // field the caller reads afterwards.
    const int kind = integer();
    if (kind == 0 || kind == 1) {
      const uint32_t size = word();
      // The size word counts itself and is already read, so a size of 20 leaves 16 bytes to pass.
      // A size below 4 would wrap around if 4 were taken off, so nothing is skipped then.
      skip(size >= 4 ? size - 4 : 0);
    } else if (kind == 2) {
      word();
      string();
    } else {
      word();
      const uint32_t n = word();
      // Opaque data is padded like a string: a length of 6 takes 8 bytes.
      skip((size_t(n) + 3) / 4 * 4);
    }
    // One more word closes the block whatever its kind. Without this read the caller's first field
    // would start a word too early.
    word();
    return user;
  }
};

// The query record: the listed names, the user entry and host entry, in the order the
// client puts them behind the list, and the requirement.
struct Query {
  int options = 0;
  std::vector<std::string> names;
  std::string user, host, resReq, authUser;
  bool bad = false;
};

constexpr int EXTRA_HOST = 0x80;
constexpr int EXTRA_USER = 0x100;

// Reads the fields in wire order: options, count, authenticated user, names, the optional entries
// and the requirement. The option bits must be known before the names end, because they alone tell
// whether optional strings follow.
Query readQuery(const std::string &body) {
  Reader r{body};
  Query q;
  q.options = r.integer();
  const int n = r.integer();
  q.authUser = r.string();
  // The test of bad ends the loop at the first short read, so a large count over a short body does
  // not run on adding empty names.
  for (int i = 0; i < n && !r.bad; i++) q.names.push_back(r.string());
  std::vector<std::string> extra;
  // These two lines only collect as many strings as there are bits set; which string is which is
  // settled below.
  if (q.options & EXTRA_HOST) extra.push_back(r.string());
  if (q.options & EXTRA_USER) extra.push_back(r.string());
  // With both bits set the user entry is first and the host entry last. With one bit set the list
  // holds a single string, which is both first and last, so either assignment picks the right one.
  if ((q.options & EXTRA_USER) && !extra.empty()) q.user = extra[0];
  if (q.options & EXTRA_HOST) q.host = extra.back();
  q.resReq = r.string();
  // A negative count reads no names and would otherwise pass for an empty list.
  q.bad = r.bad || n < 0;
  return q;
}

// ---- fixture fields

int intOf(const YAML::Node &n, const char *key, int dflt = 0) {
  // The lookup goes through a const node, which does not add the missing key to the fixture. The
  // default covers only an absent node or key: a value that is present but no number makes the
  // conversion throw.
  return n && n[key] ? n[key].as<int>() : dflt;
}
float floatOf(const YAML::Node &n, const char *key, float dflt = 0) {
  return n && n[key] ? n[key].as<float>() : dflt;
}
std::string textOf(const YAML::Node &n, const char *key, const std::string &dflt = "") {
  return n && n[key] ? n[key].as<std::string>() : dflt;
}
std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}
// An empty list holds everybody, as does one with the word "all". So holds("", "u1") and holds("u2
// all", "u1") are true, and holds("u2 u3", "u1") is false. Callers for which empty means nobody
// must test for that themselves.
bool holds(const std::string &list, const std::string &name) {
  const auto w = words(list);
  return w.empty() || std::find(w.begin(), w.end(), name) != w.end() ||
         std::find(w.begin(), w.end(), "all") != w.end();
}

// The fixture's sequence under node, made a sequence when absent.
YAML::Node seq(YAML::Node &node) {
  // The parameter is a reference so that the new list lands in the fixture. The node returned is a
  // handle on that same list, and what a caller pushes onto it shows in later queries.
  if (!node || !node.IsSequence()) node = YAML::Node(YAML::NodeType::Sequence);
  return node;
}

// Both tests are needed: a missing key gives an undefined node, while findNamed reports a miss
// with a default node, which counts as defined but null.
bool found(const YAML::Node &n) {
  return n.IsDefined() && !n.IsNull();
}

// The entry of list named name, or a null node.
YAML::Node findNamed(const YAML::Node &list, const std::string &name) {
  // The result is a handle, not a copy, so assigning to its keys edits the fixture. If a name
  // occurs twice the first entry is taken.
  if (list && list.IsSequence())
    for (const auto &n : list)
      if (textOf(n, "name") == name) return n;
  return YAML::Node();
}

bool isHostGroup(const YAML::Node &g) {
  // A group without a type counts as a user group.
  return textOf(g, "type", "user") == "host";
}

// ---- hosts

std::string hostGroupsOf(const BatchFixture &f, const std::string &host) {
  // Names the groups in fixture order, separated by blanks. The extra test for an empty member
  // list is there because holds would take such a list to contain every host; a group whose
  // members say "all" is still named.
  std::string out;
  if (f.groups && f.groups.IsSequence())
    for (const auto &g : f.groups)
      if (isHostGroup(g) && holds(textOf(g, "members"), host) &&
          !words(textOf(g, "members")).empty())
        out += (out.empty() ? "" : " ") + textOf(g, "name");
  return out;
}

std::string queuesOf(const BatchFixture &f, const std::string &host) {
  // Unlike a group without members, a queue without a host list does count here, because it serves
  // every host.
  std::string out;
  if (f.queues && f.queues.IsSequence())
    for (const auto &q : f.queues)
      if (holds(textOf(q, "hosts"), host)) out += (out.empty() ? "" : " ") + textOf(q, "name");
  return out;
}

// The i-th number of a list under key, or dflt when the list is shorter or the entry is null.
template <class T> T nthOf(const YAML::Node &n, const char *key, size_t i, T dflt) {
  // Missing keys, values that are no list and short lists all give the default, so encodeHost can
  // ask for a fixed number of entries whatever the fixture holds.
  if (!n || !n[key] || !n[key].IsSequence() || i >= n[key].size()) return dflt;
  const YAML::Node v = n[key][i];
  return found(v) ? v.as<T>() : dflt;
}

// The jobs started on a host, from the fixture's jobs: those whose hosts name it and that have
// not finished, each with its id, array index, the slots it holds there and its status.
void putHostJobs(std::string &e, const BatchFixture &f, const std::string &host) {
  // The status is a word of bits, and one of these three is enough to leave the job out. A job
  // without a status is taken as pending and so is not listed either.
  constexpr int kPending = 0x01, kExited = 0x20, kDone = 0x40;
  std::string list;
  int count = 0;
  if (f.jobs && f.jobs.IsSequence())
    for (const auto &j : f.jobs) {
      const int status = intOf(j, "status", kPending);
      if (status & (kPending | kExited | kDone)) continue;
      // A host is named once for each slot: with hosts [a, a, b] the job holds 2 slots on a and 1
      // on b. A job with none here is left out.
      int slots = 0;
      if (j["hosts"] && j["hosts"].IsSequence())
        for (const auto &n : j["hosts"]) slots += sameHost(n.as<std::string>(), host) ? 1 : 0;
      if (slots == 0) continue;
      putInt(list, intOf(j, "id"));
      putInt(list, intOf(j, "index"));
      putInt(list, slots);
      putInt(list, status);
      ++count;
    }
  // The count must precede the records but is known only after the loop, which is why they are
  // gathered in a string of their own.
  putInt(e, count);
  e += list;
}

// One batch host as the scheduler sends it: the cluster host, with the scheduler's view of it
// from the fixture's batch host entry of that name (see the file's header for the keys).
std::string encodeHost(const BatchFixture &f, const Cluster &c, const Host &h, unsigned v) {
  // The number of load indices sets the length of the per-index arrays below. They carry no count
  // of their own: the client gets it from the word hostInfo puts ahead of the records.
  const int nIdx = int(c.indices.size());
  // This is a null node when the fixture has no entry for the host. All lookups below then fall
  // back to their defaults, so no further test is needed.
  const YAML::Node b = findNamed(f.hosts, h.name);
  std::string e;
  putString(e, h.name);
  // Stays 1 when no model of the cluster matches the host's.
  float factor = 1.0f;
  for (const auto &m : c.models)
    if (m.name == h.model) factor = m.cpuFactor;
  putFloat(e, factor);
  // A lone dash stands for no windows in the cluster's data and goes out as an empty string.
  putString(e, h.windows == "-" ? "" : h.windows);
  putInt(e, intOf(b, "userJobLimit", UNSET));
  putInt(e, h.maxCpus); // maxJobs
  for (const char *k : {"numJobs", "numRUN", "numSSUSP", "numUSUSP", "hStatus", "attr"})
    putInt(e, intOf(b, k));
  putInt(e, intOf(b, "mig", UNSET));
  // From here the version decides which fields exist, and each test is strictly greater. Version
  // 10241, for example, gets the group names but not the queue names, which need 10242. The client
  // reads by position, so a field in the wrong block would shift all that follow.
  if (v > 50) {
    putInt(e, intOf(b, "affinity"));
    putString(e, textOf(b, "hCtrlMsg"));
  }
  // One word per 32 indices, and always one more: 11 indices give 1 word, 32 give 2 and 40 give 2.
  // The two kinds alternate word by word.
  for (size_t k = 0; k < size_t(nIdx / 32 + 1); k++)
    putInt(e, nthOf(b, "busySched", k, 0)), putInt(e, nthOf(b, "busyStop", k, 0));
  for (size_t k = 0; k < size_t(nIdx); k++)
    putFloat(e, nthOf(b, "loadSched", k, UNSET_LOAD)),
        putFloat(e, nthOf(b, "loadStop", k, UNSET_LOAD));
  for (size_t k = 0; k < size_t(nIdx); k++) {
    // A host whose load list is shorter than the index list reports 0 for the rest. The pair sent
    // is the real load, which the fixture may override, and then this figure.
    const float l = k < h.load.size() ? h.load[k] : 0.0f;
    putFloat(e, nthOf(b, "realLoad", k, l)), putFloat(e, l);
  }
  putInt(e, intOf(b, "numRESERVE"));
  if (v > 60) {
    // Both arrays have a fixed length on the wire, 32 words and 128 entries, so they are filled
    // with zeros when the fixture gives fewer or none.
    for (size_t k = 0; k < 32; k++) putWord(e, nthOf(b, "ports", k, 0u));
    for (size_t k = 0; k < 128; k++) putInt(e, nthOf(b, "gpuAllocation", k, 0) & 0xff);
  }
  if (v > 9211) putHostJobs(e, f, h.name);
  // These three floats are constant, but have to be sent to keep the later fields in place.
  if (v > 9212)
    for (int k = 0; k < 3; k++) putFloat(e, 0);
  if (v > 10240) putString(e, hostGroupsOf(f, h.name));
  if (v > 10241) putString(e, queuesOf(f, h.name));
  if (v > 10259) {
    // The count lets the client walk the nodes, each of which is six fields long.
    putInt(e, int(h.numa.size()));
    for (size_t k = 0; k < h.numa.size(); k++) {
      const auto &n = h.numa[k];
      putInt(e, int(n.gpus.size()));
      putInt(e, n.maxMemmb);
      // Threads are counted as cores here: 8 cores with 2 threads each go out as 16.
      putInt(e, n.cores * n.threads);
      putInt(e, nthOf(b, "numaUsedCores", k, 0));
      putFloat(e, 0);
      putInt(e, 0);
    }
  }
  return e;
}

// The hosts of the queues that user may use; empty with all set when that is every host.
std::set<std::string> usableHosts(const BatchFixture &f, const std::string &user, bool &all) {
  // When all is set the names gathered are incomplete and may include the word "all", so a caller
  // must look at the flag first. A user whom no queue admits gets an empty set with the flag off,
  // which means no host.
  std::set<std::string> out;
  all = false;
  if (f.queues && f.queues.IsSequence())
    for (const auto &q : f.queues) {
      if (!holds(textOf(q, "users"), user)) continue;
      const auto hosts = words(textOf(q, "hosts"));
      if (hosts.empty() || std::find(hosts.begin(), hosts.end(), "all") != hosts.end()) all = true;
      out.insert(hosts.begin(), hosts.end());
    }
  return out;
}

bool hostInfo(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  const Query q = readQuery(body);
  const Cluster &c = d.cluster().cluster;
  const unsigned v = d.cluster().replyVersion;
  std::vector<const Host *> chosen;
  int invalid = 0;
  a.code = OK;
  // Batch hosts the load information daemon does not know: `batchOnly: true` entries.
  static std::vector<Host> batchOnly;
  // Filled by the first request that finds such entries and kept for the life of the process, so
  // the list does not change under the pointers taken from it below. Entries the cluster also
  // knows are passed over, which keeps a host from appearing twice.
  if (batchOnly.empty() && d.fixture().hosts && d.fixture().hosts.IsSequence())
    for (const auto &b : d.fixture().hosts)
      if (b["batchOnly"] && b["batchOnly"].as<bool>() && !findHost(c, textOf(b, "name"))) {
        Host h;
        h.name = textOf(b, "name");
        // encodeHost sends this number as the host's job maximum, and the entry's key is named
        // accordingly.
        h.maxCpus = intOf(b, "maxJobs", 1);
        batchOnly.push_back(h);
      }
  if (q.names.empty()) {
    // The list holds pointers into the cluster and the static list, valid for this request;
    // nothing is copied.
    for (const auto &h : c.hosts) chosen.push_back(&h);
    for (const auto &h : batchOnly) chosen.push_back(&h);
  } else {
    for (size_t i = 0; i < q.names.size(); i++) {
      const Host *h = findHost(c, q.names[i]);
      if (!h) {
        // One unknown name voids the whole answer. For the names a, x, b with x unknown, the reply
        // has a count of 0 and the invalid index 1, counted from zero.
        a.code = BAD_HOST;
        invalid = int(i);
        chosen.clear();
        break;
      }
      chosen.push_back(h);
    }
  }
  // This filter runs after the name check and raises no error: a known host the user may not use
  // is just dropped, and the reply can be empty with code OK.
  if (a.code == OK && (q.options & EXTRA_USER)) {
    bool all;
    const auto usable = usableHosts(d.fixture(), q.user, all);
    if (!all) std::erase_if(chosen, [&](const Host *h) { return !usable.count(h->name); });
  }
  std::string out;
  putInt(out, int(chosen.size()));
  putInt(out, invalid);
  // The number of indices must go ahead of the records, whose load arrays depend on it.
  putInt(out, int(c.indices.size()));
  for (const Host *h : chosen) putElement(out, encodeHost(d.fixture(), c, *h, v));
  // A single word behind the records tells whether the cluster has shared resources at all;
  // sharedInfo gives the details.
  putInt(out, c.shared.empty() ? 0 : 1);
  a.body = out;
  return true;
}

// ---- users

bool userInfo(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  const Query q = readQuery(body);
  const unsigned v = d.cluster().replyVersion;
  std::vector<YAML::Node> chosen;
  int invalid = 0;
  a.code = OK;
  const YAML::Node users = d.fixture().users;
  if (q.names.empty()) {
    if (users && users.IsSequence())
      for (const auto &u : users) chosen.push_back(u);
  } else {
    for (size_t i = 0; i < q.names.size(); i++) {
      YAML::Node u = findNamed(users, q.names[i]);
      if (!found(u)) {
        // As with hosts, the first unknown name empties the list and its position is reported.
        a.code = BAD_USER;
        invalid = int(i);
        chosen.clear();
        break;
      }
      chosen.push_back(u);
    }
  }
  std::string out;
  putInt(out, int(chosen.size()));
  putInt(out, invalid);
  for (const auto &u : chosen) {
    std::string e;
    // Names are cut to 59 characters.
    putString(e, textOf(u, "name").substr(0, 59));
    // A float field, so its marker for not set is the float one; the integer limits beside it use
    // UNSET.
    putFloat(e, floatOf(u, "procJobLimit", UNSET_LOAD));
    putInt(e, intOf(u, "maxJobs", UNSET));
    for (const char *k :
         {"numStartJobs", "numJobs", "numPEND", "numRUN", "numSSUSP", "numUSUSP", "numRESERVE"})
      putInt(e, intOf(u, k));
    if (v > 9210) putInt(e, intOf(u, "isGroup"));
    if (v > 9221) putInt(e, intOf(u, "maxPEND", UNSET));
    if (v > 10240) putInt(e, intOf(u, "PJOBS"));
    putElement(out, e);
  }
  a.body = out;
  return true;
}

// ---- groups

std::string encodeGroup(const YAML::Node &g, unsigned v) {
  std::string e;
  putString(e, textOf(g, "name"));
  putString(e, textOf(g, "members"));
  // readGroup reads these fields back at the same version limits and in the same order, so a field
  // added here has to be added there as well.
  if (v > 19) {
    putString(e, textOf(g, "group_slots"));
    putInt(e, intOf(g, "max_slots", UNSET));
    putString(e, textOf(g, "admin"));
    putInt(e, intOf(g, "ujob_limit", UNSET));
  }
  if (v > 9229) putInt(e, intOf(g, "attr"));
  if (v > 9230) putInt(e, intOf(g, "max_jobs", UNSET)), putInt(e, intOf(g, "max_gpus", UNSET));
  if (v > 10241) {
    putInt(e, intOf(g, "maxAvailSlots"));
    putInt(e, intOf(g, "usedSlots"));
    putFloat(e, floatOf(g, "maxAvailMemGB"));
    putFloat(e, floatOf(g, "usedMemGB"));
    putFloat(e, floatOf(g, "weighted_ut"));
  }
  return e;
}

// The groups of one kind that a query names (all with bit 0x10 or no names), and 28 when
// a named one is missing.
std::vector<YAML::Node> chosenGroups(const BatchFixture &f, const Query &q, bool hostGroups,
                                     int &code) {
  std::vector<YAML::Node> out;
  // The code is an output only, and is set even when nothing goes wrong. The callers pass the
  // answer's own code field.
  code = OK;
  // With names given the result still follows the fixture's order, not the query's.
  const bool all = (q.options & 0x10) || q.names.empty();
  if (f.groups && f.groups.IsSequence())
    for (const auto &g : f.groups)
      if (isHostGroup(g) == hostGroups &&
          (all || std::find(q.names.begin(), q.names.end(), textOf(g, "name")) != q.names.end()))
        out.push_back(g);
  // A missing name sets the code but keeps the groups that were found, unlike hostInfo, userInfo
  // and queueInfo, which empty their list. A group of the other kind counts as missing.
  if (!all)
    for (const auto &n : q.names) {
      const YAML::Node g = findNamed(f.groups, n);
      if (!found(g) || isHostGroup(g) != hostGroups) code = BAD_GROUP;
    }
  return out;
}

bool groupInfo(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  const Query q = readQuery(body);
  // This bit selects host groups; without it the same request lists user groups.
  const bool hostGroups = (q.options & 0x2) != 0;
  const auto chosen = chosenGroups(d.fixture(), q, hostGroups, a.code);
  std::string out;
  putInt(out, int(chosen.size()));
  for (const auto &g : chosen) putElement(out, encodeGroup(g, d.cluster().replyVersion));
  a.body = out;
  return true;
}

bool ugroupInfo(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  const Query q = readQuery(body);
  const auto chosen = chosenGroups(d.fixture(), q, false, a.code);
  std::string out;
  putInt(out, int(chosen.size()));
  // These records are written straight into the body, with no size word and no version tests, so
  // the client can step from one to the next only by reading every field.
  for (const auto &g : chosen) {
    putString(out, textOf(g, "name"));
    putString(out, textOf(g, "members"));
    putString(out, textOf(g, "admin"));
    putString(out, textOf(g, "user_shares"));
    putInt(out, intOf(g, "attr"));
    putInt(out, intOf(g, "max_slots", UNSET));
    putInt(out, intOf(g, "ujob_limit", UNSET));
    putInt(out, intOf(g, "max_jobs", UNSET));
    putInt(out, intOf(g, "max_gpus", UNSET));
    putInt(out, intOf(g, "numRun"));
    putInt(out, intOf(g, "numPend"));
    putInt(out, intOf(g, "numRunJobs"));
    putFloat(out, floatOf(g, "numGpus"));
  }
  a.body = out;
  return true;
}

// ---- queues

// One queue of the fixture as the scheduler sends it. Keys: name, description, priority,
// nice, users, hosts, windows, qAttrib, qStatus, maxJobs, the counters, admins, resReq.
std::string encodeQueue(const YAML::Node &q, int nIdx, unsigned v) {
  std::string e;
  // The two helpers write one key each with its default, which lets the code below read as the
  // list of the wire's fields in order.
  auto str = [&](const char *key) { putString(e, textOf(q, key)); };
  auto num = [&](const char *key, int dflt = 0) { putInt(e, intOf(q, key, dflt)); };
  putString(e, textOf(q, "name").substr(0, 60));
  str("description");
  str("users");
  str("hosts");
  str("windows");
  putString(e, textOf(q, "hostSpec").substr(0, 60));
  // The next two lines have the same extent as the stretch readQueueChange skips: 11 words and
  // then two floats per load index.
  for (int k = 0; k < 11; k++) putInt(e, -1);
  for (int k = 0; k < nIdx; k++) putFloat(e, UNSET_LOAD), putFloat(e, UNSET_LOAD);
  num("priority");
  num("nice");
  num("userJobLimit", UNSET);
  putFloat(e, floatOf(q, "procJobLimit", UNSET_LOAD));
  // Kept in a variable because two of its bits decide further down whether optional fields are
  // sent. The client has read the word by then and can make the same choice.
  const int attrib = intOf(q, "qAttrib");
  putInt(e, attrib);
  num("qStatus", 1);
  num("maxJobs", UNSET);
  for (const char *k :
       {"numJobs", "numPEND", "numRUN", "numSSUSP", "numUSUSP", "mig", "acceptIntvl", "schedDelay"})
    num(k);
  str("windowsD");
  str("defaultHostSpec");
  num("procLimit", UNSET);
  str("admins");
  str("preCmd");
  str("postCmd");
  str("prepostUsername");
  str("requeueEValues");
  num("hostJobLimit", UNSET);
  str("resReq");
  num("numRESERVE");
  num("slotHoldTime");
  for (const char *k :
       {"resumeCond", "stopCond", "jobStarter", "suspendActCmd", "resumeActCmd", "terminateActCmd"})
    str(k);
  for (int k = 0; k < 23; k++) putInt(e, 0);
  str("chkpntDir");
  num("chkpntPeriod");
  for (int k = 0; k < 11; k++) putInt(e, -1);
  num("minProcLimit");
  num("defProcLimit");
  // Fair-share accounts: "accounts: [{name, shares}]".
  const YAML::Node accts = q["accounts"];
  // The count is sent once and rules four arrays: the accounts themselves and the three runs of
  // zeros further down. All of them must loop to this same number.
  const int n = accts && accts.IsSequence() ? int(accts.size()) : 0;
  putInt(e, n);
  for (int i = 0; i < n; i++) {
    const YAML::Node a = accts[i];
    putString(e, textOf(a, "name"));
    putInt(e, intOf(a, "shares"));
    // The shares go out twice, as an integer and as a double of the same value.
    putDouble(e, floatOf(a, "shares"));
    putInt(e, intOf(a, "numPEND"));
    putInt(e, intOf(a, "numRUN"));
    putInt(e, 0);
  }
  putWord(e, uint32_t(intOf(q, "numFairSlots")));
  str("preemption");
  num("num_owned_slots");
  // No count precedes these pairs, nor the two runs below: the client uses the number of accounts
  // sent earlier.
  for (int i = 0; i < n; i++) putInt(e, 0), putInt(e, 0);
  num("loan_duration");
  for (int i = 0; i < n; i++) putInt(e, 0), putInt(e, 0);
  for (int i = 0; i < n; i++) putDouble(e, 0);
  // Sent only when the attribute bit is set, whatever the version. Leaving out the test would
  // shift the rest of the record for queues without the bit.
  if (attrib & 0x400000) putFloat(e, floatOf(q, "job_idle")), num("detect_idle_after");
  if (attrib & 0x800000) str("idle_action");
  num("availSlots");
  // The version tests add fields at the end in rising order, so that an older client's record is a
  // prefix of a newer one's.
  if (v > 920) {
    putFloat(e, floatOf(q, "availGPUs"));
    num("maxAvailSlots");
    num("maxAvailGPUs");
    putFloat(e, floatOf(q, "availMemGB"));
    putFloat(e, floatOf(q, "maxAvailMemGB"));
    str("fairshare");
    str("ownership");
    str("hostshare");
  }
  if (v > 9220) str("ownership_hosts"), putInt(e, 0);
  if (v > 9230) putInt(e, 0);
  if (v > 10240) num("PJOBS");
  if (v > 10241) putFloat(e, floatOf(q, "weighted_ut"));
  if (v > 10250) num("cgroup");
  if (v > 10259) str("memlimitActCmd");
  return e;
}

std::string defaultQueue(const BatchFixture &f) {
  const auto w = words(textOf(f.parameters, "defaultQueues"));
  // The first word of the parameter wins: "normal short" gives "normal". Without it the first
  // queue of the fixture serves, and with no queues the name is empty.
  if (!w.empty()) return w[0];
  if (f.queues && f.queues.IsSequence() && f.queues.size() > 0) return textOf(f.queues[0], "name");
  return "";
}

bool queueInfo(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  const Query q = readQuery(body);
  const BatchFixture &f = d.fixture();
  const int nIdx = int(d.cluster().cluster.indices.size());
  std::vector<YAML::Node> chosen;
  int invalid = 0;
  a.code = OK;
  // The bit for all queues goes before the bit for the default queue, and either one makes the
  // names in the request irrelevant. With neither bit and no names the answer is an empty list
  // with code OK.
  if (q.options & 0x1) {
    if (f.queues && f.queues.IsSequence())
      for (const auto &qu : f.queues) chosen.push_back(qu);
  } else {
    std::vector<std::string> names = q.names;
    if (q.options & 0x2) names = {defaultQueue(f)};
    for (size_t i = 0; i < names.size(); i++) {
      const YAML::Node qu = findNamed(f.queues, names[i]);
      if (!found(qu)) {
        // An unknown name empties the list and leaves its index, as for hosts.
        a.code = BAD_QUEUE;
        invalid = int(i);
        chosen.clear();
        break;
      }
      chosen.push_back(qu);
    }
  }
  // Nodes are references: filtering copies them into a new list, never assigns them.
  std::vector<YAML::Node> kept;
  // Each bit narrows the list separately, and with both set a queue must hold the user and the
  // host. A queue without a list of users or hosts passes, by the rule in holds.
  for (const auto &qu : chosen)
    if (!((q.options & EXTRA_USER) && !holds(textOf(qu, "users"), q.user)) &&
        !((q.options & EXTRA_HOST) && !holds(textOf(qu, "hosts"), q.host)))
      kept.push_back(qu);
  std::string out;
  putInt(out, int(kept.size()));
  putInt(out, invalid);
  putInt(out, nIdx);
  for (const auto &qu : kept) putElement(out, encodeQueue(qu, nIdx, d.cluster().replyVersion));
  a.body = out;
  return true;
}

// The first fields of the queue that an administration request carries.
struct QueueChange {
  std::string name, description, users, hosts;
  int priority = 0;
  int attrib = 0;
  bool bad = false;
};

QueueChange readQueueChange(const std::string &body) {
  Reader r{body};
  QueueChange c;
  // The header must announce exactly one queue. The word after the count is read only to be passed
  // over, and the index count is needed for the skip below.
  const int n = r.integer();
  r.integer();
  const int nIdx = r.integer();
  // A negative index count has to stop here: converted to an unsigned size it would become an
  // enormous skip.
  if (n != 1 || nIdx < 0) {
    c.bad = true;
    return c;
  }
  r.word(); // the element's size
  c.name = r.string();
  c.description = r.string();
  c.users = r.string();
  c.hosts = r.string();
  r.string();
  r.string();
  // Passes 11 words and two floats per load index: with 11 indices that is 44 + 88 = 132 bytes. A
  // wrong index count would make the priority come from the wrong place.
  r.skip(11 * 4 + size_t(nIdx) * 8);
  c.priority = r.integer();
  r.integer(); // nice
  r.integer(); // per-user job limit
  r.real();    // per-processor job limit
  // Reading ends here; whatever follows in the element is ignored.
  c.attrib = r.integer();
  c.bad = r.bad;
  return c;
}

// Requests 115 (create), 116 (delete) and 117 (update), without a credential.
bool queueChange(BatchDaemon &d, const Header &req, const std::string &body, BatchAnswer &a) {
  const QueueChange c = readQueueChange(body);
  if (c.bad) {
    a.code = 58;
    return true;
  }
  BatchFixture &f = d.fixture();
  // This also creates the list when the fixture has none, so that a first queue can be pushed onto
  // it.
  YAML::Node queues = seq(f.queues);
  YAML::Node q = findNamed(queues, c.name);
  a.code = OK;
  if (req.opCode == 115) {
    // Creating refuses a name in use, while deleting and updating need one. The lookup above
    // serves all three.
    if (found(q)) {
      a.code = QUEUE_EXIST;
      return true;
    }
    YAML::Node n;
    n["name"] = c.name;
    n["description"] = c.description;
    n["users"] = c.users;
    n["hosts"] = c.hosts;
    n["priority"] = c.priority;
    queues.push_back(n);
  } else if (!found(q)) {
    a.code = BAD_QUEUE;
  } else if (req.opCode == 116) {
    // Deleting builds a new list of the remaining entries and then points the fixture's member at
    // it. The local handle still refers to the old list and must not be used for changes after
    // that.
    YAML::Node kept(YAML::NodeType::Sequence);
    for (const auto &n : queues)
      if (textOf(n, "name") != c.name) kept.push_back(n);
    f.queues.reset(kept);
  } else {
    // An update writes only the fields that carry something: an empty text leaves the old one, as
    // does a priority of zero or less or one that is not set. Since q is a handle, these lines
    // change the fixture directly.
    if (!c.description.empty()) q["description"] = c.description;
    if (!c.users.empty()) q["users"] = c.users;
    if (!c.hosts.empty()) q["hosts"] = c.hosts;
    if (c.priority > 0 && c.priority != UNSET) q["priority"] = c.priority;
  }
  return true;
}

// ---- group changes

struct GroupChange {
  std::string group, members, admin, groupSlots;
  int maxSlots = 0, ujobLimit = 0, maxJobs = 0, maxGpus = 0, attr = 0;
  bool bad = false;
};

// The reader must already stand behind the credential if the request has one. Fields that the
// version does not carry keep the zeros and empty texts of the struct.
GroupChange readGroup(Reader &r, unsigned v) {
  GroupChange g;
  g.group = r.string();
  g.members = r.string();
  if (v > 19) {
    g.groupSlots = r.string();
    g.maxSlots = r.integer();
    g.admin = r.string();
    g.ujobLimit = r.integer();
  }
  if (v > 9229) g.attr = r.integer();
  if (v > 9230) g.maxJobs = r.integer(), g.maxGpus = r.integer();
  // Five fields of 4 bytes: the two slot figures and three floats that encodeGroup writes for the
  // same versions. They are results, not settings, so they are only passed over.
  if (v > 10241) r.skip(20);
  g.bad = r.bad;
  return g;
}

std::string joinWords(const std::vector<std::string> &w) {
  std::string out;
  for (const auto &s : w) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The node is passed by value but still refers to the fixture's group, so the assignment at the
// end is lasting. Adding "b c" to "a b" gives "a b c"; removing "b x" from that gives "a c". A
// member already there or not there is no error.
void addMembers(YAML::Node g, const std::string &members, bool add) {
  auto have = words(textOf(g, "members"));
  for (const auto &m : words(members)) {
    const auto it = std::find(have.begin(), have.end(), m);
    if (add && it == have.end()) have.push_back(m);
    if (!add && it != have.end()) have.erase(it);
  }
  g["members"] = joinWords(have);
}

// Requests 96..103 and 121 (with a credential) and 108..111 (without one).
bool groupChange(BatchDaemon &d, const Header &req, const std::string &body, BatchAnswer &a) {
  Reader r{body};
  const int code = req.opCode;
  const bool hostGroup = code >= 108 && code <= 111;
  // The credential has to be read first, since the group starts right behind it. Reading one where
  // there is none would consume the group's own fields.
  if (!hostGroup) r.auth();
  // The layout follows the version of the request's header; the replies use the cluster's reply
  // version instead.
  const GroupChange c = readGroup(r, req.version);
  if (c.bad) {
    a.code = 58;
    return true;
  }
  BatchFixture &f = d.fixture();
  YAML::Node groups = seq(f.groups);
  YAML::Node g = findNamed(groups, c.group);
  // A group of the other kind does not count as existing for a change or deletion. Creation below
  // tests found alone, so a user group and a host group cannot share a name.
  const bool exists = found(g) && isHostGroup(g) == hostGroup;
  a.code = OK;
  auto limit = [&](const char *key, int value) {
    // A limit sent as not set keeps the old value, while 0 is a real value and is stored.
    if (value != UNSET) g[key] = value;
  };
  switch (code) {
  case 96:
  case 108:
    if (found(g)) {
      a.code = GROUP_EXIST;
      break;
    }
    {
      YAML::Node n;
      n["name"] = c.group;
      n["type"] = hostGroup ? "host" : "user";
      n["members"] = c.members;
      if (!hostGroup) {
        if (!c.admin.empty()) n["admin"] = c.admin;
        // The limits are stored as they came. One that was not set is kept as UNSET, which is also
        // what the queries send for an absent key, so both look the same to a client.
        n["max_slots"] = c.maxSlots;
        n["ujob_limit"] = c.ujobLimit;
        n["max_jobs"] = c.maxJobs;
        n["max_gpus"] = c.maxGpus;
      }
      groups.push_back(n);
    }
    break;
  case 97:
  case 109: {
    if (!exists) {
      a.code = hostGroup ? NO_HGROUP : BAD_GROUP;
      break;
    }
    YAML::Node kept(YAML::NodeType::Sequence);
    for (const auto &n : groups)
      if (textOf(n, "name") != c.group) kept.push_back(n);
    // The member is pointed at the new list; groups still names the old one and is not used again.
    f.groups.reset(kept);
    break;
  }
  case 98:
    // The administrators are replaced outright, so an empty text clears them. At creation an empty
    // text is left out instead.
    if (!exists)
      a.code = BAD_GROUP;
    else
      g["admin"] = c.admin;
    break;
  case 99:
    if (!exists) {
      a.code = BAD_GROUP;
      break;
    }
    limit("max_slots", c.maxSlots);
    limit("max_jobs", c.maxJobs);
    limit("max_gpus", c.maxGpus);
    break;
  case 100:
    if (!exists)
      a.code = BAD_GROUP;
    else
      limit("ujob_limit", c.ujobLimit);
    break;
  case 101:
  case 102:
  case 110:
  case 111:
    if (!exists)
      a.code = hostGroup ? NO_HGROUP : BAD_GROUP;
    else
      addMembers(g, c.members, code == 101 || code == 110);
    break;
  case 103:
  case 121: {
    // Here the member field carries the user's name and the user job limit carries the new figure;
    // the group name plays no part.
    YAML::Node users = seq(f.users);
    YAML::Node u = findNamed(users, c.members);
    if (!found(u)) {
      YAML::Node n;
      n["name"] = c.members;
      users.push_back(n);
      // Looked up again so that u refers to the entry now in the list and the limit below is
      // stored there.
      u = findNamed(users, c.members);
    }
    // Written without the test for UNSET, so sending that value removes a limit: userInfo then
    // reports it as not set.
    u[code == 103 ? "maxJobs" : "maxPEND"] = c.ujobLimit;
    break;
  }
  }
  return true;
}

// ---- resource limits

// A limit of the fixture: name, admin, consumers [{type, def, value}], resources [{type,
// value, windows, name}], usage [{user, project, queue, host, app, slots, maxSlots, jobs,
// maxJobs, resources: [{name, limit, value}]}].
std::string encodeLimit(const YAML::Node &l, unsigned v) {
  std::string e;
  putString(e, textOf(l, "name"));
  const YAML::Node cons = l["consumers"];
  // The count repeats the test of the loop below, so a missing list is sent as 0 with no records.
  putInt(e, cons && cons.IsSequence() ? int(cons.size()) : 0);
  if (cons && cons.IsSequence())
    for (const auto &c : cons) {
      putInt(e, intOf(c, "type"));
      putString(e, textOf(c, "def"));
      putString(e, textOf(c, "value"));
    }
  const YAML::Node res = l["resources"];
  putInt(e, res && res.IsSequence() ? int(res.size()) : 0);
  if (res && res.IsSequence())
    for (const auto &r : res) {
      putInt(e, intOf(r, "type"));
      putString(e, textOf(r, "windows"));
      putFloat(e, floatOf(r, "value"));
      putString(e, textOf(r, "name").substr(0, 64));
    }
  if (v > 10251) putString(e, textOf(l, "admin"));
  return e;
}

std::string encodeUsage(const std::string &limit, const YAML::Node &u) {
  std::string e;
  putString(e, limit);
  // The order is the wire's own, with the application apart from the rest at the very end of the
  // record.
  for (const char *k : {"project", "user", "queue", "host"}) putString(e, textOf(u, k));
  for (const char *k : {"slots", "maxSlots", "jobs", "maxJobs"}) putFloat(e, floatOf(u, k));
  const YAML::Node res = u["resources"];
  putInt(e, res && res.IsSequence() ? int(res.size()) : 0);
  if (res && res.IsSequence())
    for (const auto &r : res) {
      putString(e, textOf(r, "name"));
      putFloat(e, floatOf(r, "limit"));
      putFloat(e, floatOf(r, "value"));
    }
  putString(e, textOf(u, "app"));
  return e;
}

bool limitInfo(BatchDaemon &d, const Header &, const std::string &, BatchAnswer &a) {
  const YAML::Node limits = d.fixture().limits;
  // The usage records of all limits form a second list behind the limits. One pass fills both
  // strings, and each gets its count in front when the body is put together. For 2 limits with 3
  // and 1 usage entries the counts are 2 and 4.
  std::string out, usage;
  int n = 0, nUsage = 0;
  if (limits && limits.IsSequence())
    for (const auto &l : limits) {
      putElement(out, encodeLimit(l, d.cluster().replyVersion));
      n++;
      if (l["usage"] && l["usage"].IsSequence())
        for (const auto &u : l["usage"]) {
          // Each usage record carries its limit's name, since it no longer stands next to its
          // limit in the reply.
          putElement(usage, encodeUsage(textOf(l, "name"), u));
          nUsage++;
        }
    }
  std::string body;
  putInt(body, n);
  body += out;
  putInt(body, nUsage);
  body += usage;
  a.code = OK;
  a.body = body;
  return true;
}

struct LimitChange {
  std::string name, admin, resName;
  float maxSlots = 0, maxJobs = 0, resLimit = 0;
  bool bad = false;
};

// Decodes the request for limitChange and for describeObjectRequest alike, so the order of fields
// is kept in one place.
LimitChange readLimitChange(const std::string &body) {
  Reader r{body};
  r.auth();
  LimitChange c;
  c.name = r.string();
  c.admin = r.string();
  c.maxSlots = r.real();
  c.maxJobs = r.real();
  c.resName = r.string();
  c.resLimit = r.real();
  c.bad = r.bad;
  return c;
}

// A negative number leaves that figure as it is; a figure the limit does not hold is 174.
bool limitChange(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  const LimitChange c = readLimitChange(body);
  if (c.bad) {
    a.code = 58;
    return true;
  }
  YAML::Node l = findNamed(d.fixture().limits, c.name);
  if (!found(l)) {
    a.code = BAD_LIMIT_NAME;
    return true;
  }
  YAML::Node res = l["resources"];
  // Types other than 3 are found by type alone; for type 3 the name must match too, because a
  // limit can hold several of them. What comes back is a handle, through which the value is
  // changed later.
  auto resource = [&](int type, const std::string &name) -> YAML::Node {
    if (res && res.IsSequence())
      for (auto r : res)
        if (intOf(r, "type") == type && (type != 3 || textOf(r, "name") == name)) return r;
    return YAML::Node();
  };
  const std::pair<int, float> wanted[] = {{0, c.maxSlots}, {1, c.maxJobs}};
  std::vector<std::pair<YAML::Node, float>> changes;
  // With 8 slots and -1 jobs only the slot figure is put on the list. Zero is a valid new value. A
  // figure the limit lacks is listed too, with a null node that the check below catches.
  for (const auto &[type, value] : wanted)
    if (value >= 0) changes.push_back({resource(type, ""), value});
  if (!c.resName.empty() && c.resLimit >= 0)
    changes.push_back({resource(3, c.resName), c.resLimit});
  // All changes are checked before the first is made, so a refused request leaves the fixture as
  // it was.
  for (auto &[r, value] : changes) {
    if (!found(r)) {
      a.code = LIMIT_NOT_CONF;
      return true;
    }
    // A figure bound to time windows is refused and not overwritten.
    if (!textOf(r, "windows").empty()) {
      a.code = LIMIT_WINDOWS;
      return true;
    }
  }
  // Reached only when every entry passed. The list may be empty, in which case a request that only
  // changes the administrator still succeeds.
  for (auto &[r, value] : changes) r["value"] = value;
  if (!c.admin.empty()) l["admin"] = c.admin;
  a.code = OK;
  return true;
}

// ---- shared resources

bool sharedInfo(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  Reader r{body};
  const int n = r.integer();
  r.integer();
  std::vector<std::string> names;
  for (int i = 0; i < n && !r.bad; i++) names.push_back(r.string());
  const std::string host = r.string();
  // A single empty name asks for all resources, just like an empty list.
  if (names.size() == 1 && names[0].empty()) names.clear();
  const Cluster &c = d.cluster().cluster;
  std::string out;
  int count = 0, invalid = 0;
  a.code = OK;
  // The loop does not stop at the first unknown name, so the index reported is that of the last
  // one. The known resources are still sent along with the code.
  for (size_t i = 0; i < names.size(); i++)
    if (std::none_of(c.shared.begin(), c.shared.end(),
                     [&](const SharedRes &s) { return s.name == names[i]; })) {
      a.code = 80;
      invalid = int(i);
    }
  for (const auto &s : c.shared) {
    if (!names.empty() && std::find(names.begin(), names.end(), s.name) == names.end()) continue;
    std::string e;
    putString(e, s.name);
    std::string inst;
    int ni = 0;
    for (const auto &in : s.instances) {
      // A host of one blank means all hosts. Any other value keeps only the instances that list
      // the host by exactly that name.
      if (host != " " && std::find(in.hosts.begin(), in.hosts.end(), host) == in.hosts.end())
        continue;
      std::string ie;
      putString(ie, in.value);
      putString(ie, "0");
      putInt(ie, int(in.hosts.size()));
      for (const auto &h : in.hosts) putString(ie, h);
      putInt(ie, 0);
      putElement(inst, ie);
      ni++;
    }
    // A resource with no instance for the host is still sent, with an instance count of 0, so the
    // caller sees that it exists.
    putInt(e, ni);
    e += inst;
    putElement(out, e);
    count++;
  }
  std::string reply;
  putInt(reply, count);
  putInt(reply, invalid);
  reply += out;
  a.body = reply;
  return true;
}

// ---- a host's user map and whether a user may use a host

bool umapInfo(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  Reader r{body};
  const std::string host = r.string();
  const Cluster &c = d.cluster().cluster;
  std::string out;
  if (!findHost(c, host)) {
    a.code = BAD_USER;
    putInt(out, 0);
    a.body = out;
    return true;
  }
  // The users are collected first because their number has to go ahead of the records.
  std::vector<YAML::Node> maps;
  const YAML::Node users = d.fixture().users;
  if (users && users.IsSequence())
    for (const auto &u : users)
      if (u["umap"] && u["umap"][host]) maps.push_back(u);
  putInt(out, int(maps.size()));
  for (const auto &u : maps) {
    const YAML::Node m = u["umap"][host];
    // Each side of the mapping falls back to the user's own name, so an entry that gives only
    // slots maps the user to the same name. Both names are cut to 32 characters.
    putString(out, textOf(m, "remote", textOf(u, "name")).substr(0, 32));
    putString(out, textOf(m, "local", textOf(u, "name")).substr(0, 32));
    putInt(out, intOf(m, "slots"));
  }
  a.code = OK;
  a.body = out;
  return true;
}

// The scheduler answers in the reply's reference number: 1 allowed, 0 not. The user may
// use the host when a queue holds both.
bool userOnHost(BatchDaemon &d, const Header &req, const std::string &body, BatchAnswer &a) {
  // This request uses the common query record in its own way: the user is the authenticated one,
  // and the host travels in the place of the requirement.
  const Query q = readQuery(body);
  bool allowed = false;
  const YAML::Node queues = d.fixture().queues;
  if (queues && queues.IsSequence())
    for (const auto &qu : queues)
      if (holds(textOf(qu, "users"), q.authUser) && holds(textOf(qu, "hosts"), q.resReq))
        allowed = true;
  // The request's header is the daemon's own copy; its reference number goes back.
  const_cast<Header &>(req).refCode = allowed ? 1 : 0;
  a.code = OK;
  return true;
}

// ---- job groups and application profiles

constexpr int XDR_ERROR = 58;
constexpr int JGRP_BAD = 93;
constexpr int JGRP_EXIST = 132;
constexpr int JGRP_HAS_JOBS = 134;
// Schedulers after this version send each job group's owner.
constexpr unsigned JGRP_OWNER_SINCE = 10252;

// The fixture's `jobgroups` ({path, name, counts: eight numbers, maxJobs, owner} each);
// creating, deleting and changing one changes the list.
bool jobGroupChange(BatchDaemon &d, const Header &req, const std::string &body, BatchAnswer &a) {
  Reader r{body};
  r.auth();
  const std::string path = r.string();
  const int maxJobs = r.integer();
  if (r.bad) {
    a.code = XDR_ERROR;
    return true;
  }
  YAML::Node list = seq(d.fixture().jobgroups);
  // Stays -1 when the path is unknown, which is why it is signed. The three operations below start
  // from this one lookup.
  long at = -1;
  for (size_t k = 0; k < list.size(); k++)
    if (textOf(list[k], "path") == path) at = long(k);
  a.code = OK;
  if (req.opCode == 92) {
    if (at >= 0) {
      a.code = JGRP_EXIST;
      return true;
    }
    YAML::Node g;
    g["path"] = path;
    // Takes what follows the last slash: "/a/b" gives "b". For a path without a slash rfind
    // returns npos, and adding 1 wraps to 0, so the whole path becomes the name.
    g["name"] = path.substr(path.rfind('/') + 1);
    g["maxJobs"] = maxJobs;
    list.push_back(g);
  } else if (at < 0) {
    a.code = JGRP_BAD;
  } else if (req.opCode == 93) {
    const YAML::Node counts = list[size_t(at)]["counts"];
    // Only the first of the eight counts bars a deletion; a group without counts can be deleted.
    if (counts && counts.size() > 0 && counts[0].as<int>() > 0) {
      a.code = JGRP_HAS_JOBS;
      return true;
    }
    YAML::Node kept(YAML::NodeType::Sequence);
    for (size_t k = 0; k < list.size(); k++)
      if (long(k) != at) kept.push_back(list[k]);
    // As for queues and groups, a new list takes the old one's place.
    d.fixture().jobgroups.reset(kept);
  } else {
    // Any other code ends here, which for the registered ones means 95; only the job maximum is
    // changed.
    list[size_t(at)]["maxJobs"] = maxJobs;
  }
  return true;
}

bool jobGroupInfo(BatchDaemon &d, const Header &, const std::string &, BatchAnswer &a) {
  const YAML::Node list = d.fixture().jobgroups;
  const unsigned v = d.cluster().replyVersion;
  std::string out;
  putInt(out, list && list.IsSequence() ? int(list.size()) : 0);
  if (list && list.IsSequence())
    for (const auto &g : list) {
      putString(out, textOf(g, "path"));
      putString(out, textOf(g, "name"));
      const YAML::Node counts = g["counts"];
      // Eight numbers are sent for every group, with zeros for those the fixture does not give,
      // because the client gets no count.
      for (size_t k = 0; k < 8; k++)
        putInt(out, counts && k < counts.size() ? counts[k].as<int>() : 0);
      // A missing maximum is sent as -1 here, not as UNSET.
      putInt(out, g["maxJobs"] ? g["maxJobs"].as<int>() : -1);
      if (v > JGRP_OWNER_SINCE) putString(out, textOf(g, "owner"));
    }
  a.code = OK;
  a.body = out;
  return true;
}

// The scheduler's application profiles: the fixture's `profiles` ({name, jobRate,
// pendTimeLimit} each, the limit in seconds).
bool appInfo(BatchDaemon &d, const Header &, const std::string &, BatchAnswer &a) {
  const YAML::Node list = d.fixture().profiles;
  std::string out;
  // A fixture without profiles gives a count of 0 and code OK.
  putInt(out, list && list.IsSequence() ? int(list.size()) : 0);
  if (list && list.IsSequence())
    for (const auto &p : list) {
      putString(out, textOf(p, "name"));
      putInt(out, p["jobRate"] ? p["jobRate"].as<int>() : 0);
      putInt(out, p["pendTimeLimit"] ? p["pendTimeLimit"].as<int>() : 0);
    }
  a.code = OK;
  a.body = out;
  return true;
}

// One handler may serve several codes and tells them apart by the operation code, so a new code
// needs a branch as well as a row. Without one, queueChange would treat it as an update, and
// groupChange would answer OK and change nothing.
const BatchHandlerRegistration registrations[] = {
    {"VNSCHED", 5, hostInfo},      {"VNSCHED", 17, userInfo},     {"VNSCHED", 7, groupInfo},
    {"VNSCHED", 119, ugroupInfo},  {"VNSCHED", 118, umapInfo},    {"VNSCHED", 120, userOnHost},
    {"VNSCHED", 96, groupChange},  {"VNSCHED", 97, groupChange},  {"VNSCHED", 98, groupChange},
    {"VNSCHED", 99, groupChange},  {"VNSCHED", 100, groupChange}, {"VNSCHED", 101, groupChange},
    {"VNSCHED", 102, groupChange}, {"VNSCHED", 103, groupChange}, {"VNSCHED", 121, groupChange},
    {"VNSCHED", 108, groupChange}, {"VNSCHED", 109, groupChange}, {"VNSCHED", 110, groupChange},
    {"VNSCHED", 111, groupChange}, {"VNSCHED", 6, queueInfo},     {"VNSCHED", 115, queueChange},
    {"VNSCHED", 116, queueChange}, {"VNSCHED", 117, queueChange}, {"VNSCHED", 42, limitInfo},
    {"VNSCHED", 122, limitChange}, {"VNSCHED", 30, sharedInfo},
};

const BatchHandlerRegistration jobGroupAndProfileRegistrations[] = {
    {"VNSCHED", 92, jobGroupChange}, {"VNSCHED", 93, jobGroupChange},
    {"VNSCHED", 95, jobGroupChange}, {"VNSCHED", 94, jobGroupInfo},
    {"VNSCHED", 123, appInfo},
};

} // namespace

// Turns a request body into text by the same readers the handlers use, without touching the
// fixture. Each piece starts with a blank, and a code not handled here gives an empty string.
std::string describeObjectRequest(int code, const std::string &body) {
  std::ostringstream out;
  if (code == 5 || code == 6 || code == 7 || code == 17 || code == 119 || code == 120) {
    const Query q = readQuery(body);
    // A body that does not decode gives only this mark, because the fields read up to then could
    // be misleading.
    if (q.bad) return " query=bad";
    // The stream stays in hexadecimal until told otherwise, hence the switch back to decimal
    // before further numbers.
    out << " options=0x" << std::hex << q.options << std::dec << " names=";
    for (size_t i = 0; i < q.names.size(); i++) out << (i ? "," : "") << q.names[i];
    if (q.options & EXTRA_USER) out << " user=" << q.user;
    if (q.options & EXTRA_HOST) out << " host=" << q.host;
    out << " resreq=" << q.resReq << " auth_user=" << q.authUser;
  } else if (code == 122) {
    const LimitChange c = readLimitChange(body);
    if (c.bad) return " limit=bad";
    out << " limit=" << c.name << " admin=" << c.admin << " slots=" << c.maxSlots
        << " jobs=" << c.maxJobs << " res=" << c.resName << " value=" << c.resLimit;
  } else if (code >= 115 && code <= 117) {
    const QueueChange c = readQueueChange(body);
    if (c.bad) return " queue=bad";
    out << " attrib=0x" << std::hex << c.attrib << std::dec << " queue=" << c.name
        << " priority=" << c.priority << " users=" << c.users << " hosts=" << c.hosts
        << " description=" << c.description;
  } else if (code == 92 || code == 93 || code == 95) {
    Reader r{body};
    r.auth();
    const std::string path = r.string();
    const int maxJobs = r.integer();
    if (r.bad) return " jgroup=bad";
    out << " jgroup=" << path << " max_jobs=" << maxJobs;
  } else if ((code >= 96 && code <= 103) || code == 121 || (code >= 108 && code <= 111)) {
    Reader r{body};
    // The same split as in groupChange: 108 to 111 come without a credential, the other group
    // codes with one.
    if (code < 108 || code > 111) r.auth();
    // Only the code and the body are passed in, so the request's own version is not known and the
    // current one is assumed.
    const GroupChange g = readGroup(r, CURRENT_VERSION);
    if (g.bad) return " group=bad";
    out << " group=" << g.group << " members=" << g.members << " admin=" << g.admin
        << " slots=" << g.maxSlots << " ujob=" << g.ujobLimit << " jobs=" << g.maxJobs
        << " gpus=" << g.maxGpus << " group_slots=" << g.groupSlots;
  }
  return out.str();
}

} // namespace mc
