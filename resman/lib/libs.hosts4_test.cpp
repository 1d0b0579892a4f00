// The Host section reader's read-ahead of the next line's name, the values of one line given
// to many hosts, and the type and model texts compared once per text.
#include "libs.confrec_fixture.h"

#include <map>

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

// The hashes a name is read ahead with are those its look-ups take, for any spelling and
// for a first part of a longer text.
TEST(HostNameHashes, ReadAheadHashesAreTheLookUpsOwn) {
  const std::string names[] = {"h1",
                               "H1",
                               "h1.dom",
                               "N00042.Sub.Dom",
                               "a-host_name.x.y",
                               ".lead",
                               "x",
                               std::string(70, 'q') + ".tail"};
  for (const std::string &n : names) {
    size_t text = 0, length = 0, readText = 0;
    const size_t key = hostNameHashes_(n.c_str(), &text, &length);
    EXPECT_EQ(length, n.size()) << n;
    EXPECT_EQ(prefetchHostWord_(n.c_str(), n.size(), &readText), key) << n;
    EXPECT_EQ(readText, text) << n;
    EXPECT_EQ(prefetchHostWord_(n.c_str(), n.size()), key) << n;
    // The first bytes of a line, not ended after the word.
    const std::string line = n + " 4 5";
    EXPECT_EQ(prefetchHostWord_(line.c_str(), n.size(), &readText), key) << n;
    EXPECT_EQ(readText, text) << n;
  }
  // Spellings of one host share the key, not the text hash.
  size_t a = 0, b = 0, n = 0;
  EXPECT_EQ(hostNameHashes_("Host7.dom", &a, &n), hostNameHashes_("host7", &b, &n));
  EXPECT_NE(a, b);
}

// A cluster of the fixture's hosts with the types and models the sections name.
class Servers {
public:
  Servers() {
    for (const char *n : {"h1", "h2", "h3", "h4", "h5", "nosrv", "fast"}) {
      hostInfo h{};
      snprintf(h.hostName, sizeof h.hostName, "%s", n);
      h.hostType = const_cast<char *>(n[1] == '1' || n[1] == '3' ? "T1" : "T2");
      h.hostModel = const_cast<char *>(n[1] == '2' ? "M2" : "M1");
      h.isServer = strcmp(n, "nosrv") != 0;
      hosts_.push_back(h);
    }
    conf_.numHosts = int(hosts_.size());
    conf_.hosts = hosts_.data();
  }
  clusterConf *conf() { return &conf_; }
  std::vector<hostInfo> &hosts() { return hosts_; }

private:
  std::vector<hostInfo> hosts_;
  clusterConf conf_{};
};

// Load indices r1m and ut, models M1 M2, types T1 T2.
struct Info {
  std::vector<resItem> items;
  vnInfo info{};
  Info() {
    for (const char *name : {"r1m", "ut"}) {
      resItem r{};
      snprintf(r.name, sizeof r.name, "%s", name);
      r.orderType = INCR;
      r.flags = RESF_LOAD_INDEX;
      items.push_back(r);
    }
    info.nRes = info.numIndx = int(items.size());
    info.resTable = items.data();
    for (const char *m : {"M1", "M2"}) {
      snprintf(info.hostModels[info.nModels], VN_LS_NAME_LEN, "%s", m);
      info.cpuFactor[info.nModels++] = 2.0f;
    }
    for (const char *t : {"T1", "T2"})
      snprintf(info.hostTypes[info.nTypes++], VN_LS_NAME_LEN, "%s", t);
  }
};

class HostsRead4 : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    vnserrno = 0;
  }
  void TearDown() override {
    if (hConf) freeHConf(hConf, 1);
    freeWorkHost(0);
    clearWork();
  }
  // Every entry of a read by name (MXJ, JL/U, thresholds) in table order, then the readers'
  // messages from their function names on (without their time, the file named file), but
  // the one about the default user, said at the first read only.
  std::string read(const std::string &body, const std::string &file = "lsb.hosts") {
    const std::string path = dir_.write(file, body);
    lsConf *conf = vnGetConf(path.c_str());
    EXPECT_NE(conf, nullptr) << body;
    if (!conf) return "";
    CaptureFd err;
    hostConf *hc = vnReadHost(conf, &info_.info, 1, servers_.conf());
    const std::string log = err.take();
    vnFreeConf(conf);
    std::string out = "vnserrno " + std::to_string(vnserrno) + "\n";
    for (int i = 0; hc && i < hc->numHosts; i++) {
      const hostInfoEnt &h = hc->hosts[i];
      out += text(h.host) + " " + std::to_string(h.maxJobs) + " " + std::to_string(h.userJobLimit);
      for (int k = 0; k < h.nIdx; k++)
        out += " " + std::to_string(h.loadSched[k]) + "/" + std::to_string(h.loadStop[k]);
      out += "\n";
    }
    for (size_t at = 0, end; at < log.size(); at = end + 1) {
      end = std::min(log.find('\n', at), log.size());
      std::string m = log.substr(at, end - at);
      const size_t from = std::min({m.find("do_"), m.find("vnReadHost"), m.find("getThresh")});
      if (from == std::string::npos || m.find("default user") != std::string::npos) continue;
      m.erase(0, from);
      for (size_t f; (f = m.find(path)) != std::string::npos;) m.replace(f, path.size(), "FILE");
      out += m + "\n";
    }
    return out;
  }

  TempDir dir_;
  Servers servers_;
  Info info_;
};

// The read-ahead of a line's name is only a hint: a section whose names are its first column
// (read ahead) reads as the same section with the names second (not read ahead), whatever
// the lines between (blank, comments, continued), the spellings, repeats, ranges and the end.
TEST_F(HostsRead4, SectionsReadTheSameWithTheNameReadAheadOrNot) {
  // Each line: its name, the rest of its values, and how it is written ("plain", "continued":
  // the line is cut after its first value, "comment": a comment line comes before it,
  // "blank": an empty line comes before it, "tail": a comment follows its values).
  struct Line {
    const char *name, *rest, *style;
  };
  struct Case {
    const char *what;
    std::vector<Line> lines;
    bool ended; // the section has its End line
  } cases[] = {
      {"plain hosts",
       {{"h1", "3 - 1/2", "plain"}, {"h2", "4 2 -", "plain"}, {"fast", "5 - -", "plain"}},
       true},
      {"a repeat, spelled otherwise",
       {{"h1", "3 - -", "plain"},
        {"h1", "4 - -", "plain"},
        {"H1", "5 - -", "plain"},
        {"h1.dom", "6 - -", "plain"},
        {"h2.dom", "7 - -", "plain"},
        {"h2", "8 - -", "plain"}},
       true},
      {"no host, no server, ranges",
       {{"ghost", "1 - -", "plain"},
        {"nosrv", "2 - -", "plain"},
        {"h[3-5]", "3 - -", "plain"},
        {"h4", "9 - -", "plain"},
        {"h", "1 - -", "plain"}},
       true},
      {"lines between",
       {{"h1", "1 - -", "plain"},
        {"h2", "2 - 1/3", "comment"},
        {"h3", "3 - -", "blank"},
        {"h4", "4 - -", "continued"},
        {"h5", "5 - -", "tail"},
        {"fast", "6 - -", "continued"}},
       true},
      {"default, type and model lines among hosts",
       {{"h2", "2 - -", "plain"},
        {"default", "1 - 0.5/0.9", "plain"},
        {"T1", "7 - -", "plain"},
        {"h3", "3 - -", "comment"},
        {"M2", "8 - -", "plain"},
        {"h2", "9 - -", "plain"}},
       true},
      {"no End line", {{"h1", "1 - -", "plain"}, {"h2", "2 - -", "continued"}}, false},
      {"a last line continued", {{"h1", "1 - -", "plain"}, {"h5", "5 - -", "continued"}}, true},
  };
  for (const Case &c : cases) {
    std::string first = "Begin Host\nHOST_NAME MXJ JL/U r1m\n";
    std::string second = "Begin Host\nMXJ HOST_NAME JL/U r1m\n";
    for (const Line &l : c.lines) {
      const std::string style = l.style;
      const std::string rest = l.rest;
      const size_t cut = rest.find(' ');
      const std::string mxj = rest.substr(0, cut), after = rest.substr(cut + 1);
      if (style == "comment") {
        first += "# " + std::string(l.name) + " before\n";
        second += "# " + std::string(l.name) + " before\n";
      }
      if (style == "blank") {
        first += "\n";
        second += "\n";
      }
      const std::string tail = style == "tail" ? " # " + std::string(l.name) : "";
      if (style == "continued") {
        first += std::string(l.name) + " \\\n" + mxj + " " + after + "\n";
        second += mxj + " \\\n" + l.name + " " + after + "\n";
      } else {
        first += std::string(l.name) + " " + mxj + " " + after + tail + "\n";
        second += mxj + " " + l.name + " " + after + tail + "\n";
      }
    }
    if (c.ended) {
      first += "End Host\n";
      second += "End Host\n";
    }
    // Two files, so that no message is taken for a repeat of the other read's.
    const std::string ahead = read(first, "ahead.hosts");
    const std::string plain = read(second, "plain.hosts");
    EXPECT_EQ(ahead, plain) << c.what << "\n" << first;
    // A case that reads nothing proves nothing.
    EXPECT_NE(ahead.find("\nh"), std::string::npos) << c.what << "\n" << ahead;
  }
}

// A type or model line gives its values to the servers of that type or model whatever
// the texts of the records' types and models are (shared, equal copies, many distinct ones,
// none), past the few texts a line keeps the answers of.
TEST_F(HostsRead4, TypeAndModelLinesFindTheirServersByText) {
  std::vector<hostInfo> &records = servers_.hosts();
  records.resize(7);
  // Twelve more servers, each with its own copy of a type and model text.
  std::vector<std::unique_ptr<char[]>> texts;
  auto own = [&](const char *s) {
    texts.push_back(std::make_unique<char[]>(strlen(s) + 1));
    return strcpy(texts.back().get(), s);
  };
  std::map<std::string, std::pair<std::string, std::string>> kinds;
  for (const hostInfo &h : records) kinds[h.hostName] = {h.hostType, h.hostModel};
  for (int i = 0; i < 12; i++) {
    hostInfo h{};
    snprintf(h.hostName, sizeof h.hostName, "x%d", i);
    const char *type = i % 3 == 0 ? "T1" : "T2";
    const char *model = i % 4 == 1 ? "M2" : "M1";
    h.hostType = i == 5 ? nullptr : own(type);
    h.hostModel = i == 7 ? nullptr : own(model);
    h.isServer = 1;
    kinds[h.hostName] = {h.hostType ? type : "", h.hostModel ? model : ""};
    records.push_back(h);
  }
  servers_.conf()->numHosts = int(records.size());
  servers_.conf()->hosts = records.data();
  for (const char *line : {"T1", "T2", "M1", "M2"}) {
    SCOPED_TRACE(line);
    const std::string got =
        read("Begin Host\nHOST_NAME MXJ\ndefault 1\nh4 4\n" + std::string(line) + " 9\nEnd Host\n");
    std::string want = "vnserrno 0\n";
    for (const hostInfo &h : records) {
      if (!h.isServer) continue;
      const auto &[type, model] = kinds[h.hostName];
      const bool given = type == line || model == line;
      const std::string name = h.hostName;
      const int mxj = name == "h4" ? 4 : given ? 9 : 1;
      want += name + " " + std::to_string(mxj) + " " + std::to_string(INT_MAX) + " " +
              std::to_string(2147483648.0f) + "/" + std::to_string(2147483648.0f) + " " +
              std::to_string(2147483648.0f) + "/" + std::to_string(2147483648.0f) + "\n";
    }
    EXPECT_EQ(got, want);
  }
}

// One line's values given to many hosts in turn keep their values when other lines give
// hosts in between: what the line found once is found again after the kept values changed.
TEST(HostLineGivenMany, OtherLinesBetweenItsHostsChangeNothing) {
  clearWork();
  hostInfo cluster[40] = {};
  clusterConf conf{};
  conf.numHosts = 40;
  conf.hosts = cluster;
  updateClusterConf(&conf);
  struct Values {
    hostInfoEnt v;
    float sched[2], stop[2];
    explicit Values(int jobs) {
      initHostInfo(&v);
      v.maxJobs = jobs;
      v.nIdx = 2;
      sched[0] = float(jobs);
      sched[1] = 1;
      stop[0] = float(jobs) + 0.5f;
      stop[1] = 2;
      v.loadSched = sched;
      v.loadStop = stop;
    }
  };
  // The order of the givings: line a's hosts with other lines' hosts between them.
  const std::vector<std::pair<char, std::string>> steps = {
      {'a', "a1"}, {'a', "a2"}, {'b', "b1"}, {'a', "a3"}, {'c', "c1"}, {'c', "c2"},
      {'a', "a4"}, {'b', "a2"}, {'a', "a5"}, {'a', "b1"}, {'c', "c3"}, {'a', "a6"},
      {'b', "b2"}, {'b', "b3"}, {'a', "c2"}, {'a', "a7"}, {'c', "a7"}, {'a', "a8"}};
  std::map<std::string, std::string> want;
  std::vector<std::string> order;
  {
    HostNamesKept_ kept;
    HostSectionFill_ fill;
    Values a(3), b(5), c(7);
    HostLineGiven_ many;
    for (const auto &[line, name] : steps) {
      Values &v = line == 'a' ? a : line == 'b' ? b : c;
      v.v.host = const_cast<char *>(name.c_str());
      v.v.cpuFactor = float(name.size());
      ASSERT_EQ(line == 'a' ? many.add(&v.v, nullptr, 1) : addHost(&v.v, nullptr, 1), 1) << name;
      if (!want.count(name)) order.push_back(name);
      want[name] = everyField(v.v);
      v.v.host = nullptr;
    }
  }
  ASSERT_EQ(numofhosts, int(order.size()));
  for (int i = 0; i < numofhosts; i++) {
    ASSERT_EQ(text(hosts[i]->host), order[size_t(i)]);
    EXPECT_EQ(everyField(*hosts[i]), want[order[size_t(i)]]) << order[size_t(i)];
  }
  clearWork();
  clusterConf none{};
  updateClusterConf(&none);
}

} // namespace
