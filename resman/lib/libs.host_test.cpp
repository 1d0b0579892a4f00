// Batch hosts reader: load thresholds by index direction (exchange, percentages, bad
// values), and the Host section rules of which line wins for each host.
#include "libs.confrec_fixture.h"

#include <climits>
#include <cmath>
#include <map>

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

constexpr float HIGH = 2147483648.0f;
constexpr float LOW = -2147483648.0f;

// Load indices of the given directions, in table order; ut is the fourth.
struct Indices {
  std::vector<resItem> items;
  vnInfo info{};
  Indices() {
    const std::pair<const char *, int> rows[] = {{"r15s", INCR}, {"r1m", INCR}, {"r15m", INCR},
                                                 {"ut", INCR},   {"it", DECR},  {"na", NA}};
    for (auto [name, order] : rows) {
      resItem r{};
      snprintf(r.name, sizeof r.name, "%s", name);
      r.orderType = order;
      r.flags = RESF_LOAD_INDEX;
      items.push_back(r);
    }
    info.nRes = info.numIndx = int(items.size());
    info.resTable = items.data();
  }
};

struct ThreshCase {
  const char *index;
  const char *value;
  float sched, stop;
  const char *msg; // null: nothing is logged
};

class Thresholds : public ::testing::TestWithParam<ThreshCase> {};

TEST_P(Thresholds, StoredByDirectionWithMessage) {
  const ThreshCase &c = GetParam();
  Indices ix;
  std::vector<keymap> keys(ix.items.size() + 1);
  std::vector<std::string> values(ix.items.size());
  int target = -1;
  for (size_t i = 0; i < ix.items.size(); i++) {
    keys[i].key = ix.items[i].name;
    keys[i].position = -1;
    if (strcmp(ix.items[i].name, c.index) == 0) {
      target = int(i);
      values[i] = c.value;
      keys[i].val = values[i].data();
      keys[i].position = int(i) + 1;
    }
  }
  ASSERT_GE(target, 0);
  std::vector<float> sched(ix.items.size(), 7.0f), stop(ix.items.size(), 7.0f);
  int line = 12;
  vnserrno = 0;
  CaptureFd err;
  getThresh(&ix.info, keys.data(), sched.data(), stop.data(), "lsb.hosts", &line,
            " in section Host ending");
  std::string log = err.take();
  EXPECT_FLOAT_EQ(sched[target], c.sched) << c.value;
  EXPECT_FLOAT_EQ(stop[target], c.stop) << c.value;
  if (c.msg) {
    expectLogged(log, c.msg, c.value);
    EXPECT_EQ(vnserrno, VNSE_CONF_WARNING);
  } else {
    EXPECT_EQ(log.find("getThresh"), std::string::npos) << log;
    EXPECT_EQ(vnserrno, 0);
  }
  // Indices without a value keep no threshold for their direction.
  for (size_t i = 0; i < ix.items.size(); i++) {
    if (int(i) == target) continue;
    float none = ix.items[i].orderType == INCR ? HIGH : LOW;
    EXPECT_EQ(sched[i], none) << ix.items[i].name;
    EXPECT_EQ(stop[i], none) << ix.items[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ByIndex, Thresholds,
    ::testing::Values(
        ThreshCase{"r1m", "0.8/0.9", 0.8f, 0.9f, nullptr},
        ThreshCase{"r1m", "0.9/0.8", 0.8f, 0.9f,
                   "getThresh: File lsb.hosts in section Host ending at line 12: For load index "
                   "<r1m>, loadStop <0.80> is lower than loadSched <0.90>; swapped"},
        ThreshCase{"r1m", "0.7", 0.7f, HIGH, nullptr},
        ThreshCase{"r1m", "0.7/", 0.7f, HIGH, nullptr},
        ThreshCase{"ut", "80/90", 0.8f, 0.9f,
                   "getThresh: File lsb.hosts  in section Host ending at line 12: For load "
                   "index <ut>, loadSched <80.00> is greater than 1; assumming < 80.0%>"},
        ThreshCase{"ut", "80/90", 0.8f, 0.9f,
                   "getThresh: File lsb.hosts in section Host ending at line 12: For load index "
                   "<ut>, loadStop <90.00> is greater than 1; assumming < 90.0%>"},
        ThreshCase{"ut", "/90", 0.9f, HIGH, "loadStop <0.90> is lower than loadSched"},
        ThreshCase{"ut", "0.5", 0.5f, HIGH, nullptr},
        ThreshCase{"r15s", "2", 2.0f, HIGH, nullptr}, // only ut is a percentage
        ThreshCase{"it", "10/5", 10.0f, 5.0f, nullptr},
        ThreshCase{"it", "5/10", 10.0f, 5.0f,
                   "getThresh: File lsb.hosts in section Host ending at line 12: For load index "
                   "<it>, loadStop <10.00> is higher than loadSched <5.00>; swapped"},
        ThreshCase{"it", "abc", LOW, LOW,
                   "getThresh: File lsb.hosts in section Host ending at line 12: Value <abc> of "
                   "loadSched <it> isn't a float number between -2147483648.0 and "
                   "2147483648.0; ignored"},
        // A bad scheduling part leaves it off, so a suspending value alone is exchanged into it.
        ThreshCase{"r1m", "x/2", 2.0f, HIGH, "Value <x> of loadSched <r1m> isn't a float"},
        ThreshCase{"r1m", "1/y", 1.0f, HIGH,
                   "getThresh: File lsb.hosts in section Host ending at line 12: Value <y> of "
                   "loadStop <r1m> isn't a float number between -2147483648.0 and "
                   "2147483648.0; ignored"},
        ThreshCase{"r1m", "-1/2", -1.0f, 2.0f,
                   "getThresh: File lsb.hosts in section Host ending at line 12: Warning: Value "
                   "<-1> of loadSched <r1m> is not a non-negative number"},
        ThreshCase{"r1m", "1/-2", -2.0f, 1.0f,
                   "Warning: Value <-2> of loadStop <r1m> is not a non-negative number"},
        // An index without a direction is never exchanged; a bad value turns it off.
        ThreshCase{"na", "5/1", 5.0f, 1.0f, nullptr},
        ThreshCase{"na", "bad", HIGH, LOW, "Value <bad> of loadSched <na>"}),
    [](const ::testing::TestParamInfo<ThreshCase> &p) {
      return std::string(p.param.index) + "_" + std::to_string(p.index);
    });

// A text read again, on later lines and on other indices, gives the values of its first
// reading on that index, and every reading that has something to say says it again.
TEST(ThresholdsRepeated, EachReadingGivesTheSameValuesAndMessages) {
  Indices ix;
  const struct {
    const char *index, *value;
    bool noted;
  } readings[] = {{"r1m", "0.8/0.9", false}, {"na", "0.8/0.9", false}, {"it", "0.8/0.9", true},
                  {"r1m", "5/10", false},    {"it", "5/10", true},     {"ut", "80/90", true},
                  {"ut", "0.5/0.7", false},  {"r1m", "-1/2", true},    {"r1m", "x/2", true}};
  std::vector<std::pair<float, float>> first;
  for (int round = 0; round < 3; round++) {
    for (size_t r = 0; r < std::size(readings); r++) {
      SCOPED_TRACE(std::string(readings[r].index) + " " + readings[r].value);
      std::vector<keymap> keys(ix.items.size() + 1);
      std::string value = readings[r].value;
      size_t target = 0;
      for (size_t i = 0; i < ix.items.size(); i++) {
        keys[i] = keymap{ix.items[i].name, nullptr, -1};
        if (strcmp(ix.items[i].name, readings[r].index) == 0) {
          keys[i].val = value.data();
          keys[i].position = int(i);
          target = i;
        }
      }
      std::vector<float> sched(ix.items.size(), 7.0f), stop(ix.items.size(), 7.0f);
      int line = 20 + round;
      vnserrno = 0;
      CaptureFd err;
      getThresh(&ix.info, keys.data(), sched.data(), stop.data(), "lsb.hosts", &line,
                " in section Host ending");
      const std::string log = err.take();
      if (round == 0) {
        first.emplace_back(sched[target], stop[target]);
      } else {
        EXPECT_EQ(sched[target], first[r].first);
        EXPECT_EQ(stop[target], first[r].second);
      }
      EXPECT_EQ(value, readings[r].value);
      EXPECT_EQ(vnserrno, readings[r].noted ? VNSE_CONF_WARNING : 0);
      if (readings[r].noted)
        EXPECT_NE(log.find("at line " + std::to_string(line) + ":"), std::string::npos) << log;
      else
        EXPECT_EQ(log.find("getThresh"), std::string::npos) << log;
    }
  }
  EXPECT_FLOAT_EQ(first[3].first, 5.0f);  // r1m 5/10: increasing, kept
  EXPECT_FLOAT_EQ(first[4].first, 10.0f); // it 5/10: decreasing, swapped
}

// More distinct texts than the readings kept: each still gives its own values, the first
// ones again after the kept ones were dropped.
TEST(ThresholdsRepeated, MoreTextsThanKeptGiveTheirOwnValues) {
  Indices ix;
  const size_t r1m = 1;
  auto readAt = [&](int n) {
    std::vector<keymap> keys(ix.items.size() + 1);
    for (size_t i = 0; i < ix.items.size(); i++) keys[i] = keymap{ix.items[i].name, nullptr, -1};
    std::string value = std::to_string(n) + ".5/" + std::to_string(n + 1) + ".25";
    keys[r1m].val = value.data();
    keys[r1m].position = int(r1m);
    std::vector<float> sched(ix.items.size()), stop(ix.items.size());
    int line = n;
    getThresh(&ix.info, keys.data(), sched.data(), stop.data(), "lsb.hosts", &line, "");
    return std::pair{sched[r1m], stop[r1m]};
  };
  for (int round = 0; round < 2; round++) {
    for (int n = 0; n < 9000; n += round ? 7 : 1) {
      const auto [sched, stop] = readAt(n);
      ASSERT_EQ(sched, float(n) + 0.5f) << n;
      ASSERT_EQ(stop, float(n + 1) + 0.25f) << n;
    }
  }
}

// A line of texts that give every kind of message, read at one place.
struct NotedLine {
  Indices ix;
  std::vector<std::string> values{"0.9/0.8", "-1/x", "y", "x/200", "5/10", "-3/-4"};
  std::vector<float> sched = std::vector<float>(values.size()),
                     stop = std::vector<float>(values.size());
  std::string read(const char *fname, int line, const char *section) {
    std::vector<keymap> keys(ix.items.size() + 1);
    std::vector<std::string> texts = values;
    for (size_t i = 0; i < ix.items.size(); i++)
      keys[i] = keymap{ix.items[i].name, texts[i].data(), int(i)};
    vnserrno = 0;
    CaptureFd err;
    getThresh(&ix.info, keys.data(), sched.data(), stop.data(), fname, &line, section);
    for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ(texts[i], values[i]);
    return messages(err.take());
  }
  // The log's messages, without the time and process each line starts with.
  static std::string messages(const std::string &log) {
    std::string out;
    for (size_t at = 0; (at = log.find("getThresh:", at)) != std::string::npos;) {
      const size_t end = log.find('\n', at);
      out.append(log, at, end - at).append("\n");
      at = end;
    }
    return out;
  }
};

// A text's messages are said on every line that gives it, in the same order, with that
// line's file, section and number, and its values stay those of the first reading.
TEST(ThresholdsRepeated, MessagesSaidAgainAtEachLinesPlace) {
  NotedLine l;
  const std::string first = l.read("lsb.hosts", 7, " in section Host ending");
  EXPECT_EQ(vnserrno, VNSE_CONF_WARNING);
  const std::string place = "lsb.hosts in section Host ending at line 7: ";
  const std::vector<std::string> said = {
      "getThresh: File " + place +
          "For load index <r15s>, loadStop <0.80> is lower than loadSched <0.90>; swapped",
      "getThresh: File " + place +
          "Warning: Value <-1> of loadSched <r1m> is not a "
          "non-negative number",
      "getThresh: File " + place +
          "Value <x> of loadStop <r1m> isn't a float number between "
          "-2147483648.0 and 2147483648.0; ignored",
      "getThresh: File " + place +
          "Value <y> of loadSched <r15m> isn't a float number between "
          "-2147483648.0 and 2147483648.0; ignored",
      "getThresh: File " + place +
          "Value <x> of loadSched <ut> isn't a float number between "
          "-2147483648.0 and 2147483648.0; ignored",
      "getThresh: File " + place +
          "For load index <ut>, loadStop <200.00> is greater than 1; assumming <200.0%>",
      "getThresh: File " + place +
          "For load index <ut>, loadStop <2.00> is lower than loadSched <2147483648.00>; swapped",
      "getThresh: File " + place +
          "For load index <it>, loadStop <10.00> is higher than loadSched <5.00>; swapped",
      "getThresh: File " + place +
          "Warning: Value <-3> of loadSched <na> is not a "
          "non-negative number",
      "getThresh: File " + place +
          "Warning: Value <-4> of loadStop <na> is not a "
          "non-negative number"};
  size_t from = 0;
  for (const std::string &m : said) {
    const size_t at = first.find(m, from);
    ASSERT_NE(at, std::string::npos) << m << "\n" << first;
    from = at + m.size();
  }
  const std::vector<float> sched = l.sched, stop = l.stop;
  const std::vector<float> wantSched = {0.8f, -1.0f, HIGH, 2.0f, 10.0f, -3.0f};
  const std::vector<float> wantStop = {0.9f, HIGH, HIGH, HIGH, 5.0f, -4.0f};
  for (size_t i = 0; i < sched.size(); i++) {
    EXPECT_FLOAT_EQ(sched[i], wantSched[i]) << i;
    EXPECT_FLOAT_EQ(stop[i], wantStop[i]) << i;
  }

  EXPECT_EQ(l.read("lsb.hosts", 7, " in section Host ending"), first);
  std::string elsewhere = first;
  for (auto [from, to] :
       {std::pair{"lsb.hosts in section Host ending at line 7:", "lsb.queues at line 31:"}})
    for (size_t at; (at = elsewhere.find(from)) != std::string::npos;)
      elsewhere.replace(at, strlen(from), to);
  EXPECT_EQ(l.read("lsb.queues", 31, ""), elsewhere);
  EXPECT_EQ(vnserrno, VNSE_CONF_WARNING);
  EXPECT_EQ(l.sched, sched);
  EXPECT_EQ(l.stop, stop);
}

// With the messages' levels masked out nothing is logged, yet the warning is still given;
// a message left in the mask is still said alone.
TEST(ThresholdsRepeated, MaskedMessagesStillWarn) {
  NotedLine l;
  l.read("lsb.hosts", 3, "");
  const int mask = vnLogMask_;
  vnSetLogMask(0);
  const std::string none = l.read("lsb.hosts", 4, "");
  vnSetLogMask(1 << LOG_WARNING);
  const std::string warnings = l.read("lsb.hosts", 5, "");
  vnSetLogMask(mask);
  EXPECT_EQ(none.find("getThresh"), std::string::npos) << none;
  EXPECT_EQ(vnserrno, VNSE_CONF_WARNING);
  EXPECT_NE(warnings.find("at line 5: Warning: Value <-4> of loadStop <na>"), std::string::npos)
      << warnings;
  EXPECT_EQ(warnings.find("swapped"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find("isn't a float"), std::string::npos) << warnings;
}

TEST(ThresholdsInit, EveryIndexGetsNoThresholdForItsDirection) {
  Indices ix;
  std::vector<float> sched(ix.items.size(), 1.0f), stop(ix.items.size(), 1.0f);
  initThresholds(&ix.info, sched.data(), stop.data());
  const float want[] = {HIGH, HIGH, HIGH, HIGH, LOW, LOW};
  for (size_t i = 0; i < ix.items.size(); i++) {
    EXPECT_EQ(sched[i], want[i]) << ix.items[i].name;
    EXPECT_EQ(stop[i], want[i]) << ix.items[i].name;
  }
}

// ---- Host sections ---------------------------------------------------------------------

// A cluster of models and types: M1 hosts h1 h2 h5 nosrv, M2 hosts h3 h4, M3 host fast;
// types T1 (h1 h3 h5 fast) and T2 (h2 h4 nosrv). nosrv is no server.
class TypedCluster {
public:
  TypedCluster() {
    struct Row {
      const char *name, *type, *model;
      int server;
    };
    const Row rows[] = {{"h1", "T1", "M1", 1},  {"h2", "T2", "M1", 1}, {"h3", "T1", "M2", 1},
                        {"h4", "T2", "M2", 1},  {"h5", "T1", "M1", 1}, {"nosrv", "T2", "M1", 0},
                        {"fast", "T1", "M3", 1}};
    for (const Row &r : rows) {
      hostInfo h{};
      snprintf(h.hostName, sizeof h.hostName, "%s", r.name);
      h.hostType = const_cast<char *>(r.type);
      h.hostModel = const_cast<char *>(r.model);
      h.isServer = char(r.server);
      hosts_.push_back(h);
    }
    conf_.numHosts = int(hosts_.size());
    conf_.hosts = hosts_.data();
  }
  clusterConf *conf() { return &conf_; }

private:
  std::vector<hostInfo> hosts_;
  clusterConf conf_{};
};

// Resources: a static one first (so the reader must move the load indices to the front),
// then r15s r1m r15m ut (increasing) and it (decreasing); models M1..M3 and M9 (no hosts),
// types T1 T2 and T3 (no hosts).
struct Resources {
  std::vector<resItem> items;
  vnInfo info{};
  Resources() {
    const std::tuple<const char *, int, int> rows[] = {
        {"bigmem", DECR, RESF_BUILTIN}, {"r15s", INCR, RESF_LOAD_INDEX},
        {"r1m", INCR, RESF_LOAD_INDEX}, {"r15m", INCR, RESF_LOAD_INDEX},
        {"ut", INCR, RESF_LOAD_INDEX},  {"it", DECR, RESF_LOAD_INDEX}};
    for (auto [name, order, flags] : rows) {
      resItem r{};
      snprintf(r.name, sizeof r.name, "%s", name);
      r.orderType = order;
      r.flags = flags;
      items.push_back(r);
    }
    info.nRes = int(items.size());
    info.resTable = items.data();
    info.numIndx = 5;
    const std::pair<const char *, float> models[] = {
        {"M1", 1.0f}, {"M2", 2.5f}, {"M3", 6.0f}, {"M9", 9.0f}};
    for (auto [m, f] : models) {
      snprintf(info.hostModels[info.nModels], VN_LS_NAME_LEN, "%s", m);
      info.cpuFactor[info.nModels++] = f;
    }
    for (const char *t : {"T1", "T2", "T3"})
      snprintf(info.hostTypes[info.nTypes++], VN_LS_NAME_LEN, "%s", t);
  }
};

struct Host {
  int maxJobs, userJobLimit, mig, affinity;
  float cpuFactor;
  std::string windows;
  std::vector<float> sched, stop;
};

struct HostsRead {
  hostConf *result = nullptr;
  int err = -1;
  std::string log;
  std::map<std::string, Host> hosts;
  std::vector<std::string> order;
  std::map<std::string, std::string> groups;
};

class HostsReader : public ::testing::Test {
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

  HostsRead read(const std::string &body, int options) {
    HostsRead r;
    lsConf *conf = vnGetConf(dir_.write("lsb.hosts", body).c_str());
    EXPECT_NE(conf, nullptr);
    if (!conf) return r;
    CaptureFd err;
    r.result = vnReadHost(conf, &res_.info, options, cluster_.conf());
    r.err = vnserrno;
    r.log = err.take();
    vnFreeConf(conf);
    if (!r.result) return r;
    for (int i = 0; i < r.result->numHosts; i++) {
      const hostInfoEnt &h = r.result->hosts[i];
      EXPECT_EQ(r.hosts.count(h.host), 0u) << "two entries for " << h.host;
      Host &out = r.hosts[h.host];
      out = {h.maxJobs, h.userJobLimit, h.mig, h.affinity, h.cpuFactor, text(h.windows), {}, {}};
      EXPECT_EQ(h.nIdx, res_.info.numIndx) << h.host;
      if (h.loadSched) out.sched.assign(h.loadSched, h.loadSched + h.nIdx);
      if (h.loadStop) out.stop.assign(h.loadStop, h.loadStop + h.nIdx);
      r.order.push_back(h.host);
    }
    for (int i = 0; i < r.result->numHgroups; i++)
      r.groups[r.result->hgroups[i].group] = text(r.result->hgroups[i].memberList);
    return r;
  }
  std::string at(int line) const {
    return "File " + dir_.path() + "/lsb.hosts at line " + std::to_string(line) + ": ";
  }
  std::map<std::string, int> maxJobs(const HostsRead &r) const {
    std::map<std::string, int> m;
    for (auto &[name, h] : r.hosts) m[name] = h.maxJobs;
    return m;
  }

  TempDir dir_;
  TypedCluster cluster_;
  Resources res_;
};

const char *const header = "Begin Host\nHOST_NAME MXJ\n";

TEST_F(HostsReader, ExplicitHostBeatsModelLineWhichBeatsDefaultInAnyOrder) {
  struct Case {
    const char *lines;
    std::map<std::string, int> want;
  };
  const std::map<std::string, int> all5{{"h1", 5}, {"h2", 5}, {"h3", 5},
                                        {"h4", 5}, {"h5", 5}, {"fast", 5}};
  std::map<std::string, int> withH1 = all5;
  withH1["h1"] = 1;
  std::map<std::string, int> model = {{"h1", 1}, {"h2", 2}, {"h3", 5},
                                      {"h4", 5}, {"h5", 2}, {"fast", 5}};
  const Case cases[] = {
      {"default 5\nh1 1\n", withH1},
      {"h1 1\ndefault 5\n", withH1},
      {"default 5\nM1 2\nh1 1\n", model},
      {"h1 1\nM1 2\ndefault 5\n", model},
      {"M1 2\nh1 1\ndefault 5\n", model},
      // A later type line replaces an earlier model line, not the explicit host.
      {"h1 1\nM1 2\nT1 3\ndefault 5\n",
       {{"h1", 1}, {"h2", 2}, {"h3", 3}, {"h4", 5}, {"h5", 3}, {"fast", 3}}},
  };
  for (const Case &c : cases) {
    HostsRead r = read(std::string(header) + c.lines + "End Host\n", 1);
    ASSERT_NE(r.result, nullptr) << r.log;
    EXPECT_EQ(maxJobs(r), c.want) << c.lines << r.log;
    EXPECT_EQ(r.err, 0) << c.lines << r.log;
  }
}

// Hosts named on their own lines between type and model lines stay as their lines gave them,
// whichever such lines come after.
TEST_F(HostsReader, HostsOnOwnLinesBetweenTypeAndModelLinesKeepTheirValues) {
  HostsRead r = read(std::string(header) + "h1 1\nM1 2\nh3 4\nh5 6\nT1 3\nM2 7\nEnd Host\n", 1);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_EQ(maxJobs(r), (std::map<std::string, int>{
                            {"h1", 1}, {"h2", 2}, {"h3", 4}, {"h4", 7}, {"h5", 6}, {"fast", 3}}))
      << r.log;
  EXPECT_EQ(r.err, 0) << r.log;
}

TEST_F(HostsReader, LaterSectionOverridesEvenExplicitHosts) {
  HostsRead r = read(std::string(header) + "h1 1\nEnd Host\n" + header + "M1 2\nEnd Host\n", 1);
  ASSERT_NE(r.result, nullptr) << r.log;
  std::map<std::string, int> want{{"h1", 2}, {"h2", 2}, {"h5", 2}};
  EXPECT_EQ(maxJobs(r), want) << r.log;
}

TEST_F(HostsReader, HostsCarryTheirModelsCpuFactor) {
  HostsRead r = read(std::string(header) + "default 1\nEnd Host\n", 1);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_FLOAT_EQ(r.hosts["h1"].cpuFactor, 1.0f);
  EXPECT_FLOAT_EQ(r.hosts["h3"].cpuFactor, 2.5f);
  EXPECT_FLOAT_EQ(r.hosts["fast"].cpuFactor, 6.0f);
  EXPECT_EQ(r.hosts.count("nosrv"), 0u);
  // Cluster order, whatever the order of the lines.
  std::vector<std::string> order{"h1", "h2", "h3", "h4", "h5", "fast"};
  EXPECT_EQ(r.order, order);
}

TEST_F(HostsReader, WithoutOptionsEveryNameIsAnEntryAsResolvedOrWritten) {
  HostsRead r = read(std::string(header) + "default 5\nh1 1\nghost 2\nnosrv 3\n"
                                           "M1 4\nEnd Host\n",
                     0);
  ASSERT_NE(r.result, nullptr) << r.log;
  std::map<std::string, int> want{{"default", 5}, {"h1", 1}, {"ghost", 2}, {"nosrv", 3}, {"M1", 4}};
  EXPECT_EQ(maxJobs(r), want) << r.log;
  EXPECT_EQ(r.hosts["h1"].cpuFactor, 2147483648.0f);
  EXPECT_EQ(r.err, 0) << r.log;
}

TEST_F(HostsReader, RangeGivesEachHostTheLineAndBadRangeIsOneName) {
  HostsRead r = read(std::string(header) + "h[1-3] 4\nEnd Host\n", 1);
  ASSERT_NE(r.result, nullptr) << r.log;
  std::map<std::string, int> want{{"h1", 4}, {"h2", 4}, {"h3", 4}};
  EXPECT_EQ(maxJobs(r), want) << r.log;

  r = read(std::string(header) + "h[a-c] 4\nEnd Host\n", 0);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_EQ(maxJobs(r), (std::map<std::string, int>{{"h[a-c]", 4}})) << r.log;
}

TEST_F(HostsReader, ColumnValuesAreBoundedWithExactMessages) {
  struct Case {
    const char *column, *value;
    int Host::*field;
    int want;
    const char *msg;
  };
  const Case cases[] = {
      {"MXJ", "!", &Host::maxJobs, -1, nullptr},
      {"MXJ", "0", &Host::maxJobs, 0, nullptr},
      {"MXJ", "-1", &Host::maxJobs, INT_MAX,
       "Invalid value <-1> for key <MXJ>; 2147483647 is assumed"},
      {"JL/U", "!", &Host::userJobLimit, INT_MAX,
       "Invalid value <!> for key <JL/U>; 2147483647 is assumed"},
      {"JL/U", "3", &Host::userJobLimit, 3, nullptr},
      {"MIG", "35791393", &Host::mig, 35791393, nullptr},
      {"MIG", "35791394", &Host::mig, INT_MAX,
       "Invalid value <35791394> for key <MIG>; no MIG threshold is assumed"},
      {"MIG", "0", &Host::mig, 0, nullptr},
      {"AFFINITY", "(y)", &Host::affinity, 1, nullptr},
      {"AFFINITY", "Y", &Host::affinity, 1, nullptr},
      {"AFFINITY", "(N)", &Host::affinity, 0, nullptr},
      {"AFFINITY", "maybe", &Host::affinity, 0,
       "Invalid value <maybe> for key <AFFINITY>; (Y) or (N) is assumed"},
  };
  for (const Case &c : cases) {
    HostsRead r = read(
        std::string("Begin Host\nHOST_NAME ") + c.column + "\nh1 " + c.value + "\nEnd Host\n", 1);
    ASSERT_NE(r.result, nullptr) << r.log;
    EXPECT_EQ(r.hosts["h1"].*c.field, c.want) << c.column << " " << c.value;
    if (c.msg) {
      expectLogged(r.log, ("do_Hosts: " + at(3) + c.msg).c_str());
      EXPECT_EQ(r.err, VNSE_CONF_WARNING);
    } else {
      EXPECT_EQ(r.err, 0) << r.log;
    }
  }
}

TEST_F(HostsReader, DispatchWindowReplacesRunWindowAndBadWindowWarns) {
  HostsRead r = read("Begin Host\nHOST_NAME RUN_WINDOW DISPATCH_WINDOW\n"
                     "h1 (8:00-18:00) (20:00-6:00)\n"
                     "h2 (8:00-18:00) -\n"
                     "h3 (bogus 1:00-2:00) -\n"
                     "End Host\n",
                     1);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_EQ(r.hosts["h1"].windows, "20:00-6:00");
  EXPECT_EQ(r.hosts["h2"].windows, "8:00-18:00");
  EXPECT_EQ(r.hosts["h3"].windows, "1:00-2:00");
  EXPECT_EQ(r.err, VNSE_CONF_WARNING);
  EXPECT_EQ(vnerrno, 0);
}

// Windows repeated on many lines, more of them than are kept, give each host its own; a
// bad one warns on every line that has it.
TEST_F(HostsReader, RepeatedWindowsGiveTheirTextsAndBadOnesWarnEachTime) {
  std::string body = "Begin Host\nHOST_NAME DISPATCH_WINDOW\n";
  std::map<std::string, std::string> want;
  int line = 3;
  std::vector<int> badLines;
  for (int i = 0; i < 60; i++) {
    const std::string name = "w" + std::to_string(i);
    if (i % 6 == 5) {
      body += name + " (bogus 1:00-2:00)\n";
      want[name] = "1:00-2:00";
      badLines.push_back(line);
    } else if (i % 6 == 4) {
      body += name + " ()\n";
      want[name] = text(nullptr); // no window
    } else {
      const int k = i % 13;
      body += name + " (" + std::to_string(k) + ":00-" + std::to_string(k + 1) + ":30)\n";
      want[name] = std::to_string(k) + ":00-" + std::to_string(k + 1) + ":30";
    }
    line++;
  }
  HostsRead r = read(body + "End Host\n", 0);
  ASSERT_NE(r.result, nullptr) << r.log;
  for (const auto &[name, windows] : want) EXPECT_EQ(r.hosts[name].windows, windows) << name;
  size_t told = 0;
  for (size_t at = 0; (at = r.log.find("Invalid time expression <bogus>", at)) != std::string::npos;
       at++)
    told++;
  EXPECT_EQ(told, badLines.size()) << r.log;
  for (int bad : badLines)
    EXPECT_NE(r.log.find("at line " + std::to_string(bad) + ": Invalid time expression <bogus>"),
              std::string::npos)
        << bad;
  EXPECT_EQ(r.err, VNSE_CONF_WARNING);
}

// Many hosts, more than the first block of the result's texts holds, read twice over: each
// read gives every host its own name, window and thresholds.
TEST_F(HostsReader, LargeReadsGiveEachHostItsOwnTexts) {
  for (int round = 0; round < 3; round++) {
    std::string body = "Begin Host\nHOST_NAME MXJ r15s DISPATCH_WINDOW\n";
    const int n = round == 1 ? 300 : 3000;
    for (int i = 0; i < n; i++)
      body += "host" + std::to_string(i) + "-r" + std::to_string(round) + " " +
              std::to_string(i % 97) + " " + std::to_string(i % 5) + "/" +
              std::to_string(i % 5 + round + 1) + " (" + std::to_string(i % 24) + ":00-" +
              std::to_string(i % 24) + ":59)\n";
    HostsRead r = read(body + "End Host\n", 0);
    ASSERT_NE(r.result, nullptr) << r.log;
    ASSERT_EQ(r.hosts.size(), size_t(n));
    const size_t r15s = 0;
    for (int i = 0; i < n; i++) {
      const std::string name = "host" + std::to_string(i) + "-r" + std::to_string(round);
      ASSERT_EQ(r.order[size_t(i)], name);
      const Host &h = r.hosts[name];
      ASSERT_EQ(h.maxJobs, i % 97) << name;
      ASSERT_EQ(h.windows, std::to_string(i % 24) + ":00-" + std::to_string(i % 24) + ":59");
      ASSERT_FLOAT_EQ(h.sched.at(r15s), float(i % 5)) << name;
      ASSERT_FLOAT_EQ(h.stop.at(r15s), float(i % 5 + round + 1)) << name;
    }
  }
}

// A text that the caller puts in place of a result's own is the caller's to give back:
// the release of the result frees it (the leak and address checks of the test build see
// it freed once), and the result's own texts are not freed one by one.
TEST_F(HostsReader, TextsACallerPutsInAResultAreReleasedWithIt) {
  HostsRead r = read(std::string(header) + "h1 1\nh2 2\nEnd Host\n", 0);
  ASSERT_NE(r.result, nullptr) << r.log;
  ASSERT_EQ(r.result->numHosts, 2);
  hostInfoEnt &h = r.result->hosts[0];
  h.windows = strdup("caller");
  h.host = strdup("renamed");
  h.loadSched = static_cast<float *>(calloc(size_t(h.nIdx), sizeof(float)));
  freeHConf(hConf, 1);
  EXPECT_EQ(hConf->numHosts, 0);
  // The work table's entries share the released texts; the next read starts afresh.
  HostsRead again = read(std::string(header) + "h3 3\nEnd Host\n", 0);
  ASSERT_NE(again.result, nullptr) << again.log;
  EXPECT_EQ(maxJobs(again), (std::map<std::string, int>{{"h3", 3}}));
}

TEST_F(HostsReader, ThresholdColumnsFollowTheLoadIndicesWhereverTheTableHasThem) {
  HostsRead r = read("Begin Host\nHOST_NAME r15s ut it\n"
                     "h1 0.9/0.8 80/90 5/10\n"
                     "h[2-3] 0.5 () ()\n"
                     "End Host\n",
                     1);
  ASSERT_NE(r.result, nullptr) << r.log;
  const std::vector<float> sched1{0.8f, HIGH, HIGH, 0.8f, 10.0f};
  const std::vector<float> stop1{0.9f, HIGH, HIGH, 0.9f, 5.0f};
  EXPECT_EQ(r.hosts["h1"].sched, sched1);
  EXPECT_EQ(r.hosts["h1"].stop, stop1);
  const std::vector<float> sched2{0.5f, HIGH, HIGH, HIGH, LOW};
  const std::vector<float> stop2{HIGH, HIGH, HIGH, HIGH, LOW};
  for (const char *h : {"h2", "h3"}) {
    EXPECT_EQ(r.hosts[h].sched, sched2) << h;
    EXPECT_EQ(r.hosts[h].stop, stop2) << h;
  }
  expectLogged(r.log, ("getThresh: File " + dir_.path() +
                       "/lsb.hosts in section Host ending at line 3: For load index <r15s>, "
                       "loadStop <0.80> is lower than loadSched <0.90>; swapped")
                          .c_str());
}

TEST_F(HostsReader, RefusedNamesAndLinesAreReported) {
  struct Case {
    const char *lines;
    int line;
    const char *msg;
    std::map<std::string, int> want;
  };
  const Case cases[] = {
      {"nosrv 1\nh1 2\n", 3, "Host <nosrv> is not a server;ignoring", {{"h1", 2}}},
      {"ghost 1\nh1 2\n", 3, "Invalid host/type/model name <ghost>; ignoring line", {{"h1", 2}}},
      {"M9 1\n", 3, "no server hosts of type/model M9 are known by ZEL; ignoring line", {}},
      {"T3 1\n", 3, "no server hosts of type/model T3 are known by ZEL; ignoring line", {}},
      {"h1 1\nh1 2\n", 4, "Host name <h1> multiply specified; ignoring line", {{"h1", 1}}},
      {"(h2 h1) 1\nh2 2\n",
       4,
       "Host name <h2> multiply specified; ignoring line",
       {{"h1", 1}, {"h2", 1}}},
      {"default 1\ndefault 2\n",
       4,
       "Host name <default> multiply specified; ignoring line",
       {{"h1", 1}, {"h2", 1}, {"h3", 1}, {"h4", 1}, {"h5", 1}, {"fast", 1}}},
      // The rest of a line is dropped with its bad name.
      {"(h1 ghost h2) 1\n", 3, "Invalid host/type/model name <ghost>; ignoring line", {{"h1", 1}}},
      {"h1 1 2\nh2 3\n", 3, "Values do not match keys in Host section; ignoring line", {{"h2", 3}}},
  };
  for (const Case &c : cases) {
    HostsRead r = read(std::string(header) + c.lines + "End Host\n", 1);
    ASSERT_NE(r.result, nullptr) << r.log;
    expectLogged(r.log, ("do_Hosts: " + at(c.line) + c.msg).c_str(), c.lines);
    EXPECT_EQ(maxJobs(r), c.want) << c.lines << r.log;
    EXPECT_EQ(r.err, VNSE_CONF_WARNING);
  }
}

TEST_F(HostsReader, RefusedSectionsAreReportedAndTheResultStillReturned) {
  struct Case {
    const char *text;
    const char *msg;
  };
  const Case cases[] = {
      {"Begin Host\nEnd Host\n", "do_Hosts: %s2: Empty host section"},
      {"Begin Host\nHOST_NAME=h1\nEnd Host\n",
       "do_Hosts: %s2: Horizontal host section not implemented yet; use vertical format; "
       "section ignored"},
      {"Begin Host\nHOST_NAME BOGUS\nh1 2\nEnd Host\n",
       "do_Hosts: %s2: Keyword line format error for Host section; ignoring section"},
      {"Begin Host\nMXJ\n2\nEnd Host\n",
       "do_Hosts: %s2: Hostname required for Host section; ignoring section"},
      {"Begin Hosts\nHOST_NAME\nh1\nEnd Hosts\n",
       "vnReadHost: %s1: Invalid section name <Hosts>; ignoring section"},
      {"Begin\nHOST_NAME\nh1\nEnd\n",
       "vnReadHost: %s1: Section name expected after Begin; ignoring section"},
      {"Begin Host\n", "do_Hosts: %s1, premature EOF"},
  };
  for (const Case &c : cases) {
    HostsRead r = read(c.text, 1);
    ASSERT_NE(r.result, nullptr) << r.log;
    std::string file = "File " + dir_.path() + "/lsb.hosts at line ";
    std::string msg = c.msg;
    msg.replace(msg.find("%s"), 2, file);
    // A premature end is told without the colon after the line number.
    expectLogged(r.log, msg.c_str(), c.text);
    expectLogged(r.log, "vnReadHost: Host section missing or invalid.", c.text);
    EXPECT_TRUE(r.hosts.empty()) << c.text;
    EXPECT_EQ(r.err, VNSE_CONF_WARNING);
  }
  // A section cut short by the end of the file still counts as read.
  HostsRead r = read(std::string(header) + "h1 2\n", 1);
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(maxJobs(r), (std::map<std::string, int>{{"h1", 2}}));
  expectLogged(r.log,
               ("do_Hosts: File " + dir_.path() + "/lsb.hosts at line 3, premature EOF").c_str());
  EXPECT_EQ(r.log.find("Host section missing"), std::string::npos) << r.log;
}

TEST_F(HostsReader, NullArgumentsAreFatal) {
  lsConf *conf =
      vnGetConf(dir_.write("lsb.hosts", std::string(header) + "h1 1\nEnd Host\n").c_str());
  ASSERT_NE(conf, nullptr);
  struct Case {
    lsConf *conf;
    vnInfo *info;
    clusterConf *cluster;
    const char *what;
  };
  const Case cases[] = {{conf, nullptr, cluster_.conf(), "vnInfo"},
                        {conf, &res_.info, nullptr, "clusterConf"},
                        {nullptr, &res_.info, cluster_.conf(), "conf"}};
  for (const Case &c : cases) {
    CaptureFd err;
    EXPECT_EQ(vnReadHost(c.conf, c.info, 0, c.cluster), nullptr);
    EXPECT_EQ(vnserrno, VNSE_CONF_FATAL);
    expectLogged(err.take(), (std::string("vnReadHost: ") + c.what + " is Null").c_str());
  }
  lsConf noTree = *conf;
  noTree.confhandle = nullptr;
  CaptureFd err;
  EXPECT_EQ(vnReadHost(&noTree, &res_.info, 0, cluster_.conf()), nullptr);
  expectLogged(err.take(), "vnReadHost: confhandle is Null");
  vnFreeConf(conf);
}

TEST_F(HostsReader, HostGroupMembersAreTestedAgainstTheBatchHostsReadBeforeThem) {
  const char *groups = "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg (h1 h4)\nEnd HostGroup\n";
  // After the Host section h4 is no batch host; before it any server host is accepted.
  HostsRead after = read(std::string(header) + "h1 1\nh2 1\nEnd Host\n" + groups, 1);
  ASSERT_NE(after.result, nullptr) << after.log;
  EXPECT_EQ(after.groups["hg"], "h1");
  expectLogged(after.log, "Host <h4> is not used by the batch system; ignored");

  HostsRead before = read(std::string(groups) + header + "h1 1\nh2 1\nEnd Host\n", 1);
  ASSERT_NE(before.result, nullptr) << before.log;
  EXPECT_EQ(before.groups["hg"], "h1 h4");
}

TEST_F(HostsReader, EachReadReplacesThePreviousResult) {
  HostsRead first = read(std::string(header) + "default 1\nEnd Host\n"
                                               "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\n"
                                               "hg (h1)\nEnd HostGroup\n",
                         1);
  ASSERT_NE(first.result, nullptr);
  EXPECT_EQ(first.hosts.size(), 6u);
  HostsRead second = read(std::string(header) + "h2 7\nEnd Host\n", 1);
  ASSERT_NE(second.result, nullptr);
  EXPECT_EQ(maxJobs(second), (std::map<std::string, int>{{"h2", 7}}));
  EXPECT_TRUE(second.groups.empty());
  EXPECT_EQ(numofhosts, 1);
}

// Hosts on lines of their own after a line that gave them all are found, refused and given
// their model's factor as on their own.
TEST_F(HostsReader, OwnLinesAfterTheDefaultLineAreFoundAndRefusedAsAlone) {
  for (const char *first : {"", "default 1\n"}) {
    HostsRead r = read(std::string(header) + first + "nosrv 2\nh3 3\nM1 4\nh2 5\nEnd Host\n", 1);
    ASSERT_NE(r.result, nullptr) << r.log;
    const int line = *first ? 4 : 3;
    expectLogged(r.log,
                 ("do_Hosts: " + at(line) + "Host <nosrv> is not a server;ignoring").c_str());
    std::map<std::string, int> want{{"h1", 4}, {"h2", 5}, {"h3", 3}, {"h5", 4}};
    if (*first) want.insert({{"h4", 1}, {"fast", 1}});
    EXPECT_EQ(maxJobs(r), want) << first << r.log;
    EXPECT_FLOAT_EQ(r.hosts["h3"].cpuFactor, 2.5f);
    EXPECT_FLOAT_EQ(r.hosts["h2"].cpuFactor, 1.0f);
  }
}

// The entry a line gives: the fresh record with the line's values.
std::string fromLine(const char *host, float factor, int maxJobs, int userJobLimit, int mig,
                     int affinity, const char *windows, std::vector<float> sched,
                     std::vector<float> stop) {
  hostInfoEnt h;
  initHostInfo(&h);
  h.host = const_cast<char *>(host);
  h.cpuFactor = factor;
  h.maxJobs = maxJobs;
  h.userJobLimit = userJobLimit;
  h.mig = mig;
  h.affinity = affinity;
  h.windows = const_cast<char *>(windows);
  h.nIdx = int(sched.size());
  h.loadSched = sched.data();
  h.loadStop = stop.data();
  return everyField(h);
}

// Hosts given by the default line, then by a model and a type line, then by their own:
// each ends with every field of the last line that gave it, nothing of the earlier ones.
TEST_F(HostsReader, EachHostHasEveryFieldOfTheLastLineThatGaveIt) {
  const char *body = "Begin Host\nHOST_NAME MXJ JL/U MIG AFFINITY DISPATCH_WINDOW r1m it\n"
                     "default 1 2 3 Y (1:00-2:00) 0.5/1 -\n"
                     "M1 4 5 6 N (3:00-4:00) 0.6/2 9/8\n"
                     "T2 7 8 9 Y () - -\n"
                     "h1 10 11 12 N (5:00-6:00) - 7\n"
                     "End Host\n";
  const std::vector<float> none{HIGH, HIGH, HIGH, HIGH, LOW};
  const std::vector<float> sched0{HIGH, 0.5f, HIGH, HIGH, LOW}, stop0{HIGH, 1.0f, HIGH, HIGH, LOW};
  const std::vector<float> sched1{HIGH, 0.6f, HIGH, HIGH, 9.0f},
      stop1{HIGH, 2.0f, HIGH, HIGH, 8.0f};
  const std::vector<float> sched3{HIGH, HIGH, HIGH, HIGH, 7.0f};
  const std::map<std::string, std::string> want{
      {"h1", fromLine("h1", 1.0f, 10, 11, 12, 0, "5:00-6:00", sched3, none)},
      {"h2", fromLine("h2", 1.0f, 7, 8, 9, 1, nullptr, none, none)},
      {"h3", fromLine("h3", 2.5f, 1, 2, 3, 1, "1:00-2:00", sched0, stop0)},
      {"h4", fromLine("h4", 2.5f, 7, 8, 9, 1, nullptr, none, none)},
      {"h5", fromLine("h5", 1.0f, 4, 5, 6, 0, "3:00-4:00", sched1, stop1)},
      {"fast", fromLine("fast", 6.0f, 1, 2, 3, 1, "1:00-2:00", sched0, stop0)}};
  // Twice: the second read's entries are made where the first read's were.
  for (int round = 0; round < 2; round++) {
    HostsRead r = read(body, 1);
    ASSERT_NE(r.result, nullptr) << r.log;
    EXPECT_EQ(r.err, 0) << r.log;
    std::map<std::string, std::string> got;
    for (int i = 0; i < r.result->numHosts; i++)
      got[r.result->hosts[i].host] = everyField(r.result->hosts[i]);
    EXPECT_EQ(got, want) << round;
  }
}

// A read of more hosts than the last one had is made partly of entries allocated one by
// one; the next read of the same file, with room for all, gives the same entries.
TEST_F(HostsReader, ReadsOfGrowingFilesGiveTheSameEntriesEachTime) {
  auto body = [](int n) {
    std::string b = "Begin Host\nHOST_NAME MXJ r15s DISPATCH_WINDOW\n";
    for (int i = 0; i < n; i++)
      b += "g" + std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i % 3) + "/9 " +
           (i % 2 ? "()" : "(2:00-3:00)") + "\n";
    return b + "End Host\n";
  };
  ASSERT_NE(read(body(30), 0).result, nullptr);
  std::vector<std::string> rounds[2];
  for (std::vector<std::string> &entries : rounds) {
    HostsRead r = read(body(90), 0);
    ASSERT_NE(r.result, nullptr) << r.log;
    ASSERT_EQ(r.result->numHosts, 90);
    for (int i = 0; i < r.result->numHosts; i++) entries.push_back(everyField(r.result->hosts[i]));
  }
  EXPECT_EQ(rounds[0], rounds[1]);
  const std::vector<float> none{HIGH, HIGH, HIGH, HIGH, LOW};
  std::vector<float> sched = none, stop = none;
  sched[0] = 1.0f;
  stop[0] = 9.0f;
  EXPECT_EQ(rounds[1][1],
            fromLine("g1", 2147483648.0f, 1, INT_MAX, INT_MAX, 0, nullptr, sched, stop));
}

// Within a section a host given again has only the fields lines set rewritten, when its
// entry is known to hold the fresh record's other fields: a source with others, an entry
// given others by a source before, or by a caller between sections, must still get all.
TEST_F(HostsReader, AHostGivenAgainGetsTheWholeRecordOfItsSource) {
  updateClusterConf(cluster_.conf()); // the cluster's size gives the work table its room
  std::vector<float> sched(2, 1.0f), stop(2, 2.0f);
  auto values = [&](int maxJobs) {
    hostInfoEnt v;
    initHostInfo(&v);
    v.host = const_cast<char *>("h1");
    v.nIdx = 2;
    v.loadSched = sched.data();
    v.loadStop = stop.data();
    v.maxJobs = maxJobs;
    return v;
  };
  auto give = [&](hostInfoEnt v) {
    EXPECT_EQ(addHost(&v, nullptr, 1), 1);
    hostInfoEnt *e = getHostData("h1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(everyField(*e), everyField(v));
  };
  {
    HostSectionFill_ fill;
    hostInfoEnt v = values(1);
    v.ports[3] = 7;
    give(v);
    give(values(2));
    v = values(3);
    v.gpuAllocation[9] = 'g';
    give(v);
    give(values(4));
    v = values(5);
    v.rq[2] = -0.0f; // equal to zero, but not the fresh record's bytes
    give(v);
    give(values(6));
  }
  hostInfoEnt *e = getHostData("h1");
  ASSERT_NE(e, nullptr);
  e->ports[0] = 1;
  e->njobs = 3;
  {
    HostSectionFill_ fill;
    give(values(7));
  }
  e->rq[1] = 5.0f;
  give(values(8)); // outside a section
  EXPECT_EQ(numofhosts, 1);
}

// After a read the work table still answers for its hosts when the result was released
// without its texts, and releasing the work table first and the result after frees all
// once (the test build's address and leak checks see it).
TEST_F(HostsReader, WorkTableAndResultAreReleasedInEitherOrder) {
  const std::string body = std::string(header) + "default 1\nh2 2\nEnd Host\n";
  HostsRead r = read(body, 1);
  ASSERT_NE(r.result, nullptr) << r.log;
  ASSERT_EQ(r.result->numHosts, 6);
  freeHConf(hConf, 0);
  const hostInfoEnt *h2 = getHostData("h2");
  ASSERT_NE(h2, nullptr);
  EXPECT_STREQ(h2->host, "h2");
  EXPECT_EQ(h2->maxJobs, 2);

  r = read(body, 1);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_EQ(maxJobs(r).at("h2"), 2);
  freeWorkHost(1);
  freeHConf(hConf, 0);
  EXPECT_EQ(hConf->numHosts, 0);
  r = read(body, 1);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_EQ(maxJobs(r).at("h3"), 1);
}

TEST_F(HostsReader, TestedNamesWithoutUsersReadGiveTheDefaultUser) {
  // An earlier read's default user went with the work tables already.
  if (uConf) freeUConf(uConf, 0);
  free(uConf);
  uConf = nullptr;
  HostsRead r = read(std::string(header) + "h1 1\nEnd Host\n", 1);
  ASSERT_NE(r.result, nullptr);
  expectLogged(r.log, "vnReadHost: default user will be used.");
  ASSERT_NE(uConf, nullptr);
  ASSERT_EQ(uConf->numUsers, 1);
  EXPECT_STREQ(uConf->users[0].user, "default");
  freeUConf(uConf, 1);
  freeWorkUser(0);
}

} // namespace
