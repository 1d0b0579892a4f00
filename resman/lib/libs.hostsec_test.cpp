// The host work table while Host sections are read: entries given by many lines, in any
// order and mix, end as the last accepted line gave them, however their writing is put off.
#include "libs.confrec_fixture.h"

#include <climits>
#include <map>
#include <optional>

using namespace confrectest;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

constexpr int INDICES = 5;

// A small deterministic generator, so that a failing case can be run again.
struct Steps {
  uint64_t state;
  unsigned next(unsigned n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return unsigned(state >> 33) % n;
  }
};

// One line's values as the Host section reader gives them: the line's own threshold
// arrays, a window now and then, and now and then a field that no Host line sets.
struct LineValues {
  hostInfoEnt v;
  std::vector<float> sched, stop;
  std::string windows;
  explicit LineValues(Steps &s, int indices = INDICES)
      : sched(size_t(indices)), stop(size_t(indices)) {
    initHostInfo(&v);
    v.maxJobs = int(s.next(4));
    v.userJobLimit = s.next(3) ? INT_MAX : int(s.next(9));
    v.mig = s.next(5) ? INT_MAX : int(s.next(50));
    v.affinity = int(s.next(2));
    for (int i = 0; i < indices; i++) {
      sched[size_t(i)] = float(s.next(3));
      stop[size_t(i)] = float(s.next(3)) + 0.5f;
    }
    if (!s.next(6)) windows = "1:00-" + std::to_string(2 + s.next(20)) + ":00";
    if (!s.next(25)) v.ports[s.next(32)] = 1 + s.next(9);
    if (!s.next(25)) v.rq[s.next(3)] = 1.5f;
    point();
  }
  // The values of another line that differs from it in one field, or in none.
  LineValues(const LineValues &from, Steps &s)
      : v(from.v), sched(from.sched), stop(from.stop), windows(from.windows) {
    switch (s.next(6)) {
    case 0:
      sched[s.next(unsigned(sched.size()))] += 1;
      break;
    case 1:
      stop[s.next(unsigned(stop.size()))] += 1;
      break;
    case 2:
      v.maxJobs = (v.maxJobs + 1) % 7;
      break;
    case 3:
      v.hStatus = v.hStatus == 1 ? 2 : 1; // no Host line sets it, yet it is copied
      break;
    case 4:
      windows = windows.empty() ? "3:00-4:00" : "";
      break;
    }
    point();
  }
  LineValues(const LineValues &) = delete;
  void point() {
    v.nIdx = int(sched.size());
    v.loadSched = sched.data();
    v.loadStop = stop.data();
    v.windows = windows.empty() ? nullptr : windows.data();
  }
};

// The names hosts are given by: short and long ones, and spellings that name one host
// (case, domain) so that a later line may give a host under another spelling.
std::string nameOf(unsigned i) {
  std::string n = (i % 7 == 3 ? "a-host-name-longer-than-a-mark-" : "n") + std::to_string(i / 3);
  switch (i % 3) {
  case 1:
    for (char &c : n) c = char(toupper(static_cast<unsigned char>(c)));
    break;
  case 2:
    n += ".dom";
    break;
  }
  return n;
}

std::string hostKey(const std::string &name) {
  return hostNameKey_(name.c_str());
}

struct Expected {
  std::vector<std::string> order; // keys in table order
  std::map<std::string, std::string> fields;
};

// Gives each host of a line the line's values (and a factor of its own) as do_Hosts does,
// and what the table must then hold: a new host its line's record, a host given again
// with override the whole record of its last line, without override nothing.
void giveLine(Steps &s, Expected &want, unsigned names, bool checkEach,
              std::unique_ptr<LineValues> &last) {
  // A line often has the values of the line before, or nearly.
  auto made =
      last && s.next(2) ? std::make_unique<LineValues>(*last, s) : std::make_unique<LineValues>(s);
  last = std::move(made);
  LineValues &line = *last;
  const unsigned hosts = s.next(5) ? 1 + s.next(3) : 9 + s.next(40);
  const int override = s.next(8) ? 1 : 0;
  // A line of its own may say that no later line gives its host; a later one still may.
  const bool once = hosts == 1 && s.next(2);
  const unsigned first = s.next(names);
  std::string name;
  for (unsigned h = 0; h < hosts; h++) {
    // Now and then a host is given twice by one line, with another factor.
    if (h == 0 || s.next(6)) name = nameOf((first + h * 3 + s.next(3)) % names);
    line.v.host = const_cast<char *>(name.c_str());
    line.v.cpuFactor = float(s.next(10));
    int (*add)(hostInfoEnt *, hostInfo *, int) = addHost;
    if (once) add = addHostOnce_;
    ASSERT_EQ(add(&line.v, nullptr, override), 1) << name;
    const std::string key = hostKey(name);
    const bool known = want.fields.count(key) != 0;
    if (!known) want.order.push_back(key);
    if (!known || override) want.fields[key] = everyField(line.v);
    if (checkEach || (once && s.next(2))) {
      const hostInfoEnt *e = getHostData(name.c_str());
      ASSERT_NE(e, nullptr) << name;
      ASSERT_EQ(everyField(*e), want.fields[key]) << name;
    }
  }
  line.v.host = nullptr;
}

void expectTable(const Expected &want) {
  ASSERT_EQ(numofhosts, int(want.order.size()));
  for (int i = 0; i < numofhosts; i++) {
    SCOPED_TRACE(want.order[size_t(i)]);
    ASSERT_EQ(hostKey(hosts[i]->host), want.order[size_t(i)]);
    EXPECT_EQ(everyField(*hosts[i]), want.fields.at(want.order[size_t(i)]));
  }
}

class HostWorkTable : public ::testing::TestWithParam<uint64_t> {
protected:
  void SetUp() override { clearWork(); }
  void TearDown() override { clearWork(); }
};

// Sections of lines of one to a few dozen hosts, short lines between long ones, hosts
// given again under other spellings, by lines with windows or fields no Host line sets,
// more hosts than the table's array has room for, and a second read into the same room:
// every entry ends as its last accepted line gave it, looked up at any time.
TEST_P(HostWorkTable, EveryHostEndsAsItsLastAcceptedLineGaveIt) {
  Steps s{GetParam()};
  hostInfo cluster[120] = {};
  clusterConf conf{};
  conf.numHosts = 120; // the array's room: later hosts are allocated one by one
  conf.hosts = cluster;
  updateClusterConf(&conf);
  const unsigned names = 3 * (60 + s.next(200));
  for (int read = 0; read < 4; read++) {
    SCOPED_TRACE("read " + std::to_string(read));
    Expected want;
    {
      // As vnReadHost reads, with the names kept over its sections; or without.
      std::optional<HostNamesKept_> kept;
      if (read % 2) kept.emplace();
      for (int section = 0; section < 3; section++) {
        HostSectionFill_ fill;
        const unsigned lines = 20 + s.next(60);
        std::unique_ptr<LineValues> last;
        for (unsigned l = 0; l < lines; l++) giveLine(s, want, names, s.next(30) == 0, last);
      }
      // Every spelling of every name finds its host's entry, or none.
      for (unsigned i = 0; i < names + 30; i++) {
        const std::string name = nameOf(i);
        const hostInfoEnt *e = getHostData(name.c_str());
        const auto it = want.fields.find(hostKey(name));
        if (it == want.fields.end()) {
          EXPECT_EQ(e, nullptr) << name;
          continue;
        }
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(everyField(*e), it->second) << name;
      }
    }
    // Written or not, each entry answers for its host.
    expectTable(want);
    freeWorkHost(1);
  }
  clusterConf none{};
  updateClusterConf(&none);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostWorkTable, ::testing::Values(1u, 2u, 3u, 17u, 99u, 1234u));

// A section read within another (a fill started while entries wait) loses none of them.
TEST(HostWorkTableLines, AFillWithinAFillKeepsWhatWaits) {
  clearWork();
  hostInfo cluster[64] = {};
  clusterConf conf{};
  conf.numHosts = 64;
  conf.hosts = cluster;
  updateClusterConf(&conf);
  Steps s{11};
  Expected want;
  auto giveAll = [&](int from, int to) {
    LineValues line(s);
    line.windows.clear();
    memset(line.v.ports, 0, sizeof line.v.ports);
    memset(line.v.rq, 0, sizeof line.v.rq);
    line.point();
    for (int h = from; h < to; h++) {
      const std::string name = "w" + std::to_string(h);
      line.v.host = const_cast<char *>(name.c_str());
      ASSERT_EQ(addHost(&line.v, nullptr, 1), 1);
      if (!want.fields.count(name)) want.order.push_back(name);
      want.fields[name] = everyField(line.v);
    }
    line.v.host = nullptr;
  };
  {
    HostSectionFill_ outer;
    giveAll(0, 20);
    {
      HostSectionFill_ inner;
      giveAll(10, 30);
    }
    giveAll(25, 40);
  }
  expectTable(want);
  clearWork();
  clusterConf none{};
  updateClusterConf(&none);
}

// Between reads a caller may rename an entry in place: look-ups follow the entry's own
// name, not a copy the read kept.
TEST(HostWorkTableNames, ARenamedEntryIsFoundUnderItsNewName) {
  clearWork();
  hostInfo cluster[8] = {};
  clusterConf conf{};
  conf.numHosts = 8;
  conf.hosts = cluster;
  updateClusterConf(&conf);
  Steps s{3};
  {
    HostNamesKept_ kept;
    HostSectionFill_ fill;
    for (const char *name : {"r1", "r2", "r3"}) {
      LineValues line(s);
      line.v.host = const_cast<char *>(name);
      ASSERT_EQ(addHost(&line.v, nullptr, 1), 1);
    }
  }
  hostInfoEnt *e = getHostData("r2");
  ASSERT_NE(e, nullptr);
  char renamed[] = "z9";
  char *own = e->host;
  e->host = renamed;
  // The look-up that meets the renamed entry makes the index again.
  EXPECT_EQ(getHostData("r2"), nullptr);
  EXPECT_EQ(getHostData("z9"), e);
  EXPECT_NE(getHostData("r3"), nullptr);
  e->host = own;
  clearWork();
  clusterConf none{};
  updateClusterConf(&none);
}

// The cluster look-ups answer from kept copies of the records' names and server flags as
// they answer from the records: by host-name equality, servers only where asked.
TEST(ClusterNamesKept, LookUpsAnswerAsFromTheRecords) {
  const struct {
    const char *name;
    int server;
  } rows[] = {{"h1", 1}, {"h2", 1}, {"h3", 1}, {"nosrv", 0}, {"fast", 1}};
  std::vector<hostInfo> records;
  for (auto r : rows) {
    hostInfo h{};
    snprintf(h.hostName, sizeof h.hostName, "%s", r.name);
    h.isServer = char(r.server);
    records.push_back(h);
  }
  clusterConf conf{};
  conf.numHosts = int(records.size());
  conf.hosts = records.data();
  updateClusterConf(&conf);
  clusterHostsChanged_();
  const char *const queries[] = {"h1", "H2", "h3.dom", "nosrv", "NOSRV.x", "fast", "ghost", "h"};
  auto answers = [&] {
    std::vector<std::pair<const hostInfo *, int>> out;
    for (const char *q : queries) out.emplace_back(getClusterHost_(q), isServerHost(q));
    return out;
  };
  const auto fromRecords = answers();
  // Copies that differ from the records, so that an answer read from a record is told.
  std::vector<std::string> copies;
  for (auto r : rows) copies.push_back(r.name);
  std::vector<const char *> names;
  for (const std::string &c : copies) names.push_back(c.c_str());
  std::vector<unsigned char> servers;
  for (auto r : rows) servers.push_back(r.server == 1);
  for (hostInfo &h : records) {
    h.hostName[0] = 'x';
    h.isServer = 1;
  }
  clusterNamesKept_(names.data(), servers.data());
  const auto fromCopies = answers();
  clusterNamesKept_(nullptr, nullptr);
  EXPECT_EQ(fromCopies, fromRecords);
  EXPECT_EQ(fromRecords[1].first, &records[1]);
  EXPECT_EQ(fromRecords[3].second, 0);
  EXPECT_EQ(fromRecords[6].first, nullptr);
  clusterConf none{};
  updateClusterConf(&none);
  clusterHostsChanged_();
}

// A hosts read: host groups read after a Host section give the same members and messages
// whether the section's lines made the cluster view (a default line) or not (every server
// on its own line).
TEST(ClusterNamesKept, HostGroupsAfterAViewAreReadAsWithout) {
  clearWork();
  std::vector<hostInfo> records;
  for (const char *n : {"h1", "h2", "h3", "h4", "h5", "nosrv", "fast"}) {
    hostInfo h{};
    snprintf(h.hostName, sizeof h.hostName, "%s", n);
    h.isServer = strcmp(n, "nosrv") != 0;
    records.push_back(h);
  }
  clusterConf conf{};
  conf.numHosts = int(records.size());
  conf.hosts = records.data();
  vnInfo info{};
  ASSERT_EQ(vnInitResTable(&info), 0);
  vorntest::TempDir dir;
  const std::string groups = "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\n"
                             "hg1 (h1 H2 h3.dom nosrv ghost fast)\nhg2 (all ~h4)\n"
                             "hg3 (hg1 h5)\nEnd HostGroup\n";
  auto read = [&](const std::string &hostLines) {
    std::string body = "Begin Host\nHOST_NAME MXJ\n" + hostLines + "End Host\n\n";
    const std::string shown = body;
    body += groups;
    lsConf *lc = vnGetConf(dir.write("lsb.hosts", body).c_str());
    EXPECT_NE(lc, nullptr);
    vorntest::CaptureFd err;
    hostConf *hc = lc ? vnReadHost(lc, &info, 1, &conf) : nullptr;
    std::string log = err.take();
    if (lc) vnFreeConf(lc);
    // The readers' messages without their time and line numbers; the members by group.
    std::string out;
    for (size_t at = 0, end; at < log.size(); at = end + 1) {
      end = std::min(log.find('\n', at), log.size());
      std::string m = log.substr(at, end - at);
      size_t from = std::string::npos;
      for (const char *fn : {"do_", "addMember", "checkHostMember"})
        from = std::min(from, m.find(fn));
      if (from == std::string::npos) continue;
      m.erase(0, from);
      if (const size_t l = m.find(" at line "); l != std::string::npos)
        m.erase(l, m.find(':', l) - l);
      out += m + "\n";
    }
    EXPECT_NE(hc, nullptr) << log;
    for (int i = 0; hc && i < hc->numHgroups; i++)
      out += std::string(hc->hgroups[i].group) + ": " + text(hc->hgroups[i].memberList) + "\n";
    return out;
  };
  const std::string withView = read("default 1\n");
  const std::string without = read("h1 1\nh2 1\nh3 1\nh4 1\nh5 1\nfast 1\n");
  EXPECT_EQ(withView, without);
  EXPECT_NE(withView.find("Host <nosrv> is not used by the batch system"), std::string::npos)
      << withView;
  EXPECT_NE(withView.find("hg1: h1"), std::string::npos) << withView;
  // The result and the work table share their texts: released once.
  if (hConf) freeHConf(hConf, 1);
  freeWorkHost(0);
  clearWork();
  free(info.resTable);
  clusterConf none{};
  updateClusterConf(&none);
}

// Lines that each give many hosts are kept for the whole section, past the room the first
// lines had, and a later section's lines of more load indices take more room each; each
// host then given by a line of its own, or not, ends right.
TEST(HostWorkTableLines, ManyLinesOfManyHostsGiveEachHostItsLastOne) {
  clearWork();
  std::vector<hostInfo> cluster(1200);
  clusterConf conf{};
  conf.numHosts = int(cluster.size());
  conf.hosts = cluster.data();
  updateClusterConf(&conf);
  Steps s{7};
  Expected want;
  auto give = [&](LineValues &line, const std::string &name) {
    line.v.host = const_cast<char *>(name.c_str());
    ASSERT_EQ(addHost(&line.v, nullptr, 1), 1);
    if (!want.fields.count(name)) want.order.push_back(name);
    want.fields[name] = everyField(line.v);
    line.v.host = nullptr;
  };
  for (int section = 0; section < 2; section++) {
    const int indices = section ? 9 : INDICES;
    const int lines = section ? 70 : 40;
    const int base = section * 1000;
    HostSectionFill_ fill;
    // Lines of 10 hosts, every host given by several of them.
    for (int l = 0; l < lines; l++) {
      LineValues line(s, indices);
      line.windows.clear();
      memset(line.v.ports, 0, sizeof line.v.ports);
      memset(line.v.rq, 0, sizeof line.v.rq);
      line.point();
      line.v.cpuFactor = float(l);
      for (int h = 0; h < 10; h++)
        give(line, "k" + std::to_string(base + (l % 10) * 10 + h + (l / 10) * 3));
    }
    for (int h = 0; h < 110; h += 3) {
      LineValues line(s, indices);
      give(line, "k" + std::to_string(base + h));
    }
  }
  expectTable(want);
  clearWork();
  clusterConf none{};
  updateClusterConf(&none);
}

} // namespace
