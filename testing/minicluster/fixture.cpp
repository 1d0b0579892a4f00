// Reads a minicluster fixture (YAML) into the cluster model; fills the built-in resource
// table, resolves type and model indices and expands generated host ranges.
#include "fixture.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <stdexcept>
#include <yaml-cpp/yaml.h>

namespace mc {

namespace {

// Builds a Cluster from a YAML document, giving missing keys a default and throwing
// std::runtime_error for what cannot be used. readFixture sets the order: types, models and
// resources are filled before readHosts runs, because hosts are checked against them and store
// positions in those lists. The master is looked up last, once byName is complete. byName maps a
// shortened name to a position in the hosts vector, so hosts must not be reordered or removed
// afterwards; findHost relies on the same key that readHosts stored.
struct BuiltIn {
  const char *name;
  const char *des;
  int valueType;
  int orderType;
  int flags;
};

// The load indices first, in the order of every load array, then the static resources.
constexpr BuiltIn builtIns[] = {
    {"r15s", "15-second CPU run queue length", 1, 0, 6},
    {"r1m", "1-minute CPU run queue length", 1, 0, 6},
    {"r15m", "15-minute CPU run queue length", 1, 0, 6},
    {"ut", "1-minute CPU utilization (0.0 to 1.0)", 1, 0, 6},
    {"pg", "Paging rate (pages/second)", 1, 0, 6},
    {"io", "Disk IO rate (Kbytes/second)", 1, 0, 6},
    {"up", "Number of login sessions", 1, 0, 6},
    {"it", "Idle time (minutes)", 1, 1, 6},
    {"tmp", "Disk space in /tmp (Mbytes)", 1, 1, 6},
    {"swp", "Available swap space (Mbytes)", 1, 1, 6},
    {"mem", "Available memory (Mbytes)", 1, 1, 6},
    {"ncpus", "Number of CPUs", 1, 1, 0},
    {"ndisks", "Number of local disks", 1, 1, 0},
    {"maxmem", "Maximum memory (Mbytes)", 1, 1, 0},
    {"maxswp", "Maximum swap space (Mbytes)", 1, 1, 0},
    {"maxtmp", "Maximum /tmp space (Mbytes)", 1, 1, 0},
    {"cpuf", "CPU factor", 1, 1, 0},
    {"type", "Host type", 2, 2, 0},
    {"model", "Host model", 2, 2, 0},
    {"status", "Host status", 2, 2, 0},
    {"rexpri", "Remote execution priority", 1, 2, 0},
    {"server", "VNLS server host", 0, 2, 0},
    {"ngpus", "Number of GPUs", 1, 1, 0},
    {"hname", "Host name", 2, 2, 0},
    {"slots", "Free slots", 1, 1, 0},
    {"maxslots", "Maximum slots", 1, 1, 0},
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The key of byName: "NodeA.example.com" becomes "nodea". Without a dot, find() gives npos and
// substr() keeps the whole name.
std::string shortName(const std::string &name) {
  return lower(name.substr(0, name.find('.')));
}

// Takes dotted IPv4 text only, since inet_pton resolves no host names. The result is in network
// order, so arithmetic on it needs ntohl first.
in_addr_t parseAddr(const std::string &text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1)
    throw std::runtime_error("bad address \"" + text + "\"");
  return a.s_addr;
}

// Only a missing key gives the fallback; a value that does not convert to T throws a YAML
// exception, which readFixture rethrows with the file's path. Spell out get<std::string> when the
// fallback is a literal, or T would be deduced as const char *.
template <class T> T get(const YAML::Node &n, const char *key, T fallback) {
  return n[key] ? n[key].as<T>() : fallback;
}

// A missing key and an empty sequence both give an empty vector, so callers that must keep an
// earlier value test the key first, as readHost does.
template <class T> std::vector<T> list(const YAML::Node &n, const char *key) {
  std::vector<T> out;
  if (n[key])
    for (const auto &item : n[key]) out.push_back(item.as<T>());
  return out;
}

// The comparison is exact, case included, and the first of two equal names wins. UNKNOWN_INDEX
// stands for "not found" in the host records.
int indexOf(const std::vector<std::string> &names, const std::string &name) {
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? UNKNOWN_INDEX : int(it - names.begin());
}

// Fields a host takes from its own node, with a template node's values as defaults.
Host readHost(const YAML::Node &n, const Host &base) {
  // Starts as a copy of the template, so a key absent from the node keeps the template's value.
  // typeIndex and modelIndex are not set here; readHosts resolves them for listed and generated
  // hosts together.
  Host h = base;
  h.name = get<std::string>(n, "name", h.name);
  if (n["addr"]) h.addr = parseAddr(n["addr"].as<std::string>());
  h.server = get(n, "server", h.server);
  h.hostsFile = get(n, "hostsFile", h.hostsFile);
  h.type = get<std::string>(n, "type", h.type);
  h.model = get<std::string>(n, "model", h.model);
  h.maxCpus = get(n, "maxCpus", h.maxCpus);
  h.maxMem = get(n, "maxMem", h.maxMem);
  h.maxSwap = get(n, "maxSwap", h.maxSwap);
  h.maxTmp = get(n, "maxTmp", h.maxTmp);
  h.nDisks = get(n, "nDisks", h.nDisks);
  // Lists replace the template's list rather than adding to it; an empty list in the node
  // therefore clears the inherited one.
  if (n["resources"]) h.resources = list<std::string>(n, "resources");
  if (n["dresources"]) h.dresources = list<std::string>(n, "dresources");
  h.bitmaps = get(n, "bitmaps", h.bitmaps);
  h.windows = get<std::string>(n, "windows", h.windows);
  // Thresholds go by position in the load index order, so a null entry holds the place of an index
  // without a threshold: [null, 2.5] leaves the first unset and gives the second 2.5.
  if (n["busyThreshold"]) {
    h.busyThreshold.clear();
    for (const auto &t : n["busyThreshold"])
      h.busyThreshold.push_back(t.IsNull() ? UNSET_THRESHOLD : t.as<float>());
  }
  h.flags = get(n, "flags", h.flags);
  h.rexPriority = get(n, "rexPriority", h.rexPriority);
  h.sockets = get(n, "sockets", h.sockets);
  h.coresPerSocket = get(n, "coresPerSocket", h.coresPerSocket);
  h.hostid = get(n, "hostid", h.hostid);
  h.ext = get(n, "ext", h.ext);
  if (n["load"]) h.load = list<float>(n, "load");
  if (n["status"]) h.status = list<int>(n, "status");
  if (n["cpuUt"]) h.cpuUt = list<float>(n, "cpuUt");
  for (auto [key, devices] : {std::pair{"nics", &h.nics}, std::pair{"disks", &h.disks}})
    if (n[key]) {
      devices->clear();
      for (const auto &d : n[key])
        devices->push_back(
            {get<std::string>(d, "name", ""), get(d, "in", 0.0f), get(d, "out", 0.0f)});
    }
  // The default id is the size of the vector before the push, so GPUs without ids are numbered 0,
  // 1, 2 by position.
  if (n["gpus"]) {
    h.gpus.clear();
    for (const auto &g : n["gpus"])
      h.gpus.push_back({get(g, "id", int(h.gpus.size())), get<std::string>(g, "model", ""),
                        get(g, "totalMem", 0), get(g, "freeMem", 0), get(g, "temp", 0),
                        get(g, "ut", 0.0f), get(g, "mut", 0.0f), get(g, "power", 0),
                        get<std::string>(g, "uuid", "")});
  }
  if (n["numa"]) {
    h.numa.clear();
    for (const auto &u : n["numa"])
      h.numa.push_back(
          {get(u, "cores", 1), get(u, "threads", 1), get(u, "maxMemmb", 0), list<int>(u, "gpus")});
  }
  return h;
}

// Sorts resources into the tables that the replies use. Built-ins enter resTable but not userRes,
// so a host cannot list one, such as "mem", among its resources.
void readResources(Cluster &c, const YAML::Node &root) {
  if (get(root, "builtins", true))
    for (const auto &b : builtIns)
      c.resTable.push_back({b.name, b.des, b.valueType, b.orderType, b.flags, b.flags ? 15 : 0});
  if (root["resources"])
    for (const auto &r : root["resources"]) {
      ResItem item{r["name"].as<std::string>(), get<std::string>(r, "des", ""),
                   get(r, "valueType", 0),      get(r, "orderType", 2),
                   get(r, "flags", 0),          get(r, "interval", 0)};
      c.resTable.push_back(item);
      // Load indices travel as load values; the host bit maps name the other resources.
      if ((item.flags & 6) == 6)
        c.numUsrIndx++;
      else
        c.userRes.push_back(item.name);
    }
  // Runs over the finished table so that indices holds the built-in ones first and the fixture's
  // after them. With the built-ins and one fixture resource of flags 6, indices has 12 names and
  // numUsrIndx is 1.
  for (const auto &r : c.resTable)
    if ((r.flags & 6) == 6) c.indices.push_back(r.name);
}

// Collects listed hosts, then generated ones, and only then validates and indexes them, so both
// kinds pass the same checks. Needs types, models and userRes filled beforehand.
void readHosts(Cluster &c, const YAML::Node &root) {
  if (root["hosts"])
    for (const auto &n : root["hosts"]) c.hosts.push_back(readHost(n, Host{}));
  // A generated range: prefix + number, addresses counting up from a base on 127.x.y.z.
  if (const YAML::Node g = root["generate"]) {
    Host base = g["template"] ? readHost(g["template"], Host{}) : Host{};
    int count = get(g, "count", 0);
    std::string prefix = get<std::string>(g, "prefix", "node");
    uint32_t first = ntohl(parseAddr(get<std::string>(g, "firstAddr", "127.1.0.1")));
    for (int i = 0; i < count; i++) {
      Host h = base;
      // Name, address and server flag are set after the copy, so a template's values for these
      // three have no effect; generated hosts are clients.
      h.name = prefix + std::to_string(i + 1);
      h.addr = htonl(first + uint32_t(i));
      h.server = false;
      c.hosts.push_back(std::move(h));
    }
  }
  for (size_t i = 0; i < c.hosts.size(); i++) {
    Host &h = c.hosts[i];
    if (h.name.empty()) throw std::runtime_error("a host without a name");
    if (h.addr == 0) throw std::runtime_error("host " + h.name + " has no address");
    // emplace refuses a key that exists, so "a.x" and "A.y" count as the same host here.
    if (!c.byName.emplace(shortName(h.name), i).second)
      throw std::runtime_error("host " + h.name + " appears twice");
    // An unknown type or model is accepted and becomes UNKNOWN_INDEX, which lets a fixture play
    // such a host; an unknown resource, by contrast, stops the load below.
    h.typeIndex = h.type.empty() ? UNKNOWN_INDEX : indexOf(c.types, h.type);
    std::vector<std::string> modelNames;
    for (const auto &m : c.models) modelNames.push_back(m.name);
    h.modelIndex = h.model.empty() ? UNKNOWN_INDEX : indexOf(modelNames, h.model);
    for (const auto *names : {&h.resources, &h.dresources})
      for (const auto &r : *names)
        if (std::find(c.userRes.begin(), c.userRes.end(), r) == c.userRes.end())
          throw std::runtime_error("host " + h.name + " has the unknown resource " + r);
  }
}

} // namespace

// Expects network order, as Host::addr holds it. INET_ADDRSTRLEN leaves room for the longest
// dotted address and its terminator.
std::string addrText(in_addr_t addr) {
  char buf[INET_ADDRSTRLEN];
  in_addr a{addr};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// The pointer leads into c.hosts: it is good only while that cluster lives and its host vector is
// not changed.
const Host *findHost(const Cluster &c, const std::string &name) {
  auto it = c.byName.find(shortName(name));
  return it == c.byName.end() ? nullptr : &c.hosts[it->second];
}

// Covers both a file that cannot be opened and one that does not parse, so callers handle a single
// exception type and see the path in the reason.
YAML::Node loadFixtureFile(const std::string &path) {
  try {
    return YAML::LoadFile(path);
  } catch (const YAML::Exception &e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

Cluster readFixture(const YAML::Node &root, const std::string &path) {
  Cluster c;
  try {
    c.name = get<std::string>(root, "cluster", c.name);
    c.manager = get<std::string>(root, "manager", c.manager);
    c.managerId = get(root, "managerId", c.managerId);
    c.status = get(root, "status", c.status);
    c.admins = list<std::string>(root, "admins");
    // Ids are padded until there is one per admin, since encodeClusterInfoReply reads adminIds at
    // each admin's position. Three admins with the ids [5] get 5, 1001 and 1002.
    c.adminIds = list<int>(root, "adminIds");
    while (c.adminIds.size() < c.admins.size()) c.adminIds.push_back(1000 + int(c.adminIds.size()));
    c.master = get<std::string>(root, "master", "");
    // "none" and a missing key mean the same: no master is known, and the check at the end is
    // skipped.
    if (c.master == "none") c.master.clear();
    c.types = list<std::string>(root, "types");
    if (root["models"])
      for (const auto &m : root["models"])
        c.models.push_back({m["name"].as<std::string>(), get(m, "cpuFactor", 1.0f),
                            get<std::string>(m, "arch", ""), get(m, "ref", 0)});
    // Keeps real positions within 0 to 127, so that UNKNOWN_INDEX (128) cannot also be a valid
    // type or model.
    if (c.types.size() > 128 || c.models.size() > 128)
      throw std::runtime_error("more than 128 host types or models");
    readResources(c, root);
    readHosts(c, root);
    if (root["dns"])
      for (const auto &d : root["dns"])
        c.dns.emplace_back(d["name"].as<std::string>(), parseAddr(d["addr"].as<std::string>()));
    if (root["sharedResources"])
      for (const auto &r : root["sharedResources"]) {
        SharedRes s{r["name"].as<std::string>(), {}};
        if (r["instances"])
          for (const auto &i : r["instances"])
            s.instances.push_back(
                {get<std::string>(i, "value", ""), list<std::string>(i, "hosts")});
        c.shared.push_back(std::move(s));
      }
    if (root["sharedFS"])
      for (const auto &f : root["sharedFS"])
        c.sharedFS.push_back({get<std::string>(f, "mount", ""), get<std::string>(f, "server", ""),
                              get(f, "sizeGB", 0.0f), get(f, "freeGB", 0.0f)});
    // The key has two forms: a sequence gives the list itself and leaves writeServerHosts at its
    // default of true, while a boolean only switches writeServerHosts.
    if (root["serverHosts"] && root["serverHosts"].IsSequence())
      c.serverHostList = list<std::string>(root, "serverHosts");
    else
      c.writeServerHosts = get(root, "serverHosts", true);
    if (root["conf"])
      for (const auto &kv : root["conf"])
        c.conf[kv.first.as<std::string>()] = kv.second.as<std::string>();
    c.version = get(root, "version", c.version);
    c.port = get(root, "port", 0);
    c.faults = list<std::string>(root, "faults");
  } catch (const YAML::Exception &e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  // Waits until readHosts has filled byName. The master must be a server host, which also rules
  // out generated hosts.
  if (!c.master.empty()) {
    const Host *m = findHost(c, c.master);
    if (!m || !m->server) throw std::runtime_error("the master " + c.master + " is no server host");
  }
  return c;
}

} // namespace mc
