// Requirement checks against the hosts of a minicluster and the cluster configuration:
// which terms are checked, how values are read, and the reasons printed.
#include "lib.h"
#include "lib.resreq.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <string>

using vorntest::ClusterClient;
using vorntest::MiniCluster;
using vorntest::ScopedEnv;

namespace {

// hostc has the most memory but no CPUs, so it counts for no memory term.
const char *const fixture = R"(
cluster: mini
master: hosta
conf: {VN_API_CONNTIMEOUT: "1", VN_API_RECVTIMEOUT: "2"}
types: [linux]
models: [{name: x86_64, cpuFactor: 60}]
resources: [{name: cs}, {name: fs}]
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true, maxCpus: 8, maxMem: 70000, maxSwap: 2048, resources: [cs]}
  - {name: hostb, addr: 127.0.0.2, server: true, maxCpus: 4, maxMem: 1000, resources: [fs]}
  - {name: hostc, addr: 127.0.0.3, server: true, maxCpus: 0, maxMem: 200000, maxSwap: 90000}
)";

// What one call gave: its return value, 0 for a pass and 1 for a refusal, and the reasons it wrote
// to stderr.
struct Check {
  int result;
  std::string err;
};

// The reasons printed, without the library's log lines (a configuration it cannot read).
std::string reasons(const std::string &err) {
  std::string out;
  size_t at = 0;
  for (size_t nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = err.substr(at, nl - at + 1);
    // A log line is told by its shape alone: slashes at positions 4 and 7 and a blank at 10, as
    // after a date written yyyy/mm/dd. The size test comes first so that a short reason is not
    // indexed past its end.
    const bool logLine = line.size() > 11 && line[4] == '/' && line[7] == '/' && line[10] == ' ';
    if (!logLine) out += line;
  }
  // Text after the last newline is kept whatever its shape, so an unfinished line still shows up
  // in a comparison.
  return out + err.substr(at);
}

// Stderr is captured around this one call, which pairs each result with its own reasons. With
// multi set, the text goes to the entry point that takes several braced parts.
Check check(const char *text, bool multi = false) {
  testing::internal::CaptureStderr();
  const int r = multi ? checkInvalidResreqMulti(text) : checkInvalidResreq(text);
  return {r, reasons(testing::internal::GetCapturedStderr())};
}

struct Case {
  const char *text;
  int result;
  const char *err;
};

// Among hosts with CPUs the fixture's largest memory is 70000 and its largest swap 2048. So 10G,
// read as 10240, passes and 100G, read as 102400, does not; swap=2G is refused because 2048 is not
// greater than 2048. An unreadable number such as lots counts as 0, and an upper bound is not
// checked. The last two rows fail on an unclosed brace or bracket, which prints no reason.
const Case withoutConfiguration[] = {
    {"mem>100000", 1, "There is no host with memory bigger than <100000.000MB>.\n"},
    {"select[mem>10G]", 0, ""},
    {"mem > 100G", 1, "There is no host with memory bigger than <102400.000MB>.\n"},
    {"mem<100", 0, ""},
    {"mem<=1", 0, ""},
    {"mem=>5000000", 1, "There is no host with memory bigger than <5000000.000MB>.\n"},
    {"mem>lots", 0, ""},
    {"ncpus>=8", 1, "There is no host with <8> or more CPUs.\n"},
    {"ncpus>4", 0, ""},
    {"swp>4000", 1, "There is no host with swap bigger than <4000.000MB>.\n"},
    {"swap>1000 && cs", 0, ""},
    {"(cs||fs)&&!cs", 0, ""},
    {"'cs'", 0, ""},
    {"nosuch", 1, "Resource <nosuch> does not exist on any host.\n"},
    {"cs && (nosuch)", 1, "Resource <nosuch> does not exist on any host.\n"},
    {"hname==hostb", 0, ""},
    {"hname==nohost.invalid", 1, "There is no host with name <nohost.invalid>.\n"},
    {"type==linux && ut>0.5", 0, ""},
    {"rusage[mem=100000]", 1, "There is no host with memory bigger than <100000.000MB>.\n"},
    {"rusage[swp=100:mem=20]", 0, ""},
    {"rusage[swap=2G]", 1, "There is no host with swap bigger than <2048.000MB>.\n"},
    {"select[{mem>1}{nosuch}]", 1, "Resource <nosuch> does not exist on any host.\n"},
    {"select[{mem>1}{cs]", 1, ""},
    {"rusage[mem=1", 1, ""},
};

TEST(ResReqCheck, TermsAreCheckedAgainstTheHostsWithTheirReasons) {
  MiniCluster mc{fixture};
  ClusterClient client{mc};
  for (const Case &c : withoutConfiguration) {
    const Check got = check(c.text);
    EXPECT_EQ(got.result, c.result) << c.text;
    EXPECT_EQ(got.err, c.err) << c.text;
  }
}

// Parts are tried in turn and the first pass ends the check, so reasons of earlier parts are
// printed even when the result is 0. In the third case {nosuch} is refused, then the unclosed {cs
// ends the check with a pass.
TEST(ResReqCheck, CompoundTextPassesWhenAnyPartPasses) {
  MiniCluster mc{fixture};
  ClusterClient client{mc};
  const Case cases[] = {
      {"2 {mem>100000} 1 {cs}", 0, "There is no host with memory bigger than <100000.000MB>.\n"},
      {"{mem>100000} {nosuch}", 1,
       "There is no host with memory bigger than <100000.000MB>.\n"
       "Resource <nosuch> does not exist on any host.\n"},
      {"{nosuch} {cs", 0, "Resource <nosuch> does not exist on any host.\n"},
      {"nosuch", 1, "Resource <nosuch> does not exist on any host.\n"},
  };
  for (const Case &c : cases) {
    const Check got = check(c.text, true);
    EXPECT_EQ(got.result, c.result) << c.text;
    EXPECT_EQ(got.err, c.err) << c.text;
  }
}

TEST(ResReqCheck, ConfiguredBooleanResourcesPassAndOthersAreUnknown) {
  MiniCluster mc{fixture};
  // No host in the fixture offers licbool or licnum, so a pass can come only from the
  // configuration, and only the tag type earns one. With a configuration read, the reason also
  // changes its wording to "is unknown".
  const std::string yaml = "cluster:\n  name: mini\n  resources:\n"
                           "    - name: licbool\n      type: tag\n"
                           "    - name: licnum\n      type: number\n"
                           "  hosts:\n    - name: hosta\n  administrators: [vnadmin]\n"
                           "queues:\n  - name: normal\n    priority: 30\n"
                           "general:\n  default_queue: normal\n";
  // The file must be in place before check runs, because the configuration is read during each
  // check.
  FILE *f = fopen((mc.confDir() + "/vn.yaml").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(yaml.c_str(), f);
  fclose(f);
  ClusterClient client{mc};
  const Case cases[] = {
      {"licbool", 0, ""},
      {"licnum", 1, "Resource <licnum> is unknown.\n"},
      {"nosuch", 1, "Resource <nosuch> is unknown.\n"},
  };
  for (const Case &c : cases) {
    const Check got = check(c.text);
    EXPECT_EQ(got.result, c.result) << c.text;
    EXPECT_EQ(got.err, c.err) << c.text;
  }
}

TEST(ResReqCheck, SwitchedOffCheckPassesEverything) {
  MiniCluster mc{fixture};
  ScopedEnv off{"VN_NORESREQ_CHECK", "y"};
  ClusterClient client{mc};
  // The result is dropped on purpose: the later call is meant to show only what the two checks in
  // between caused.
  mc.requests();
  EXPECT_EQ(check("nosuch && mem>100000").result, 0);
  EXPECT_EQ(check("{nosuch}", true).result, 0);
  EXPECT_TRUE(mc.requests().empty()) << "no host was asked for";
}

TEST(ResReqCheck, NoHostsMeansNothingCanBeRefused) {
  MiniCluster mc{fixture};
  ClusterClient client{mc};
  // The table above shows nosuch refused when hosts are known; here the check gets no host list,
  // and it passes a text it has nothing to compare with.
  mc.command("fault * * drop x*");
  EXPECT_EQ(check("nosuch").result, 0);
}

} // namespace
