// Produced select texts run in a real Tcl 8.6 interpreter over stub resource procedures:
// ordinary requirements give the expected truth values, and hostile values arrive at the
// procedures as plain strings without running any command.
#include "lib.resreq.h"
#include "testdata/resreq_info.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <tcl8.6/tcl.h>

using namespace resreqtest;

namespace {

// The library is opened at run time, so that only this test depends on it; it stays
// loaded for the process and is finalised at exit, so that the leak check sees no caches.
struct Tcl {
  void *lib = dlopen("libtcl8.6.so", RTLD_NOW | RTLD_LOCAL);
  decltype(&Tcl_FindExecutable) findExecutable =
      sym<decltype(&Tcl_FindExecutable)>("Tcl_FindExecutable");
  decltype(&Tcl_CreateInterp) createInterp = sym<decltype(&Tcl_CreateInterp)>("Tcl_CreateInterp");
  decltype(&Tcl_DeleteInterp) deleteInterp = sym<decltype(&Tcl_DeleteInterp)>("Tcl_DeleteInterp");
  decltype(&Tcl_EvalEx) evalEx = sym<decltype(&Tcl_EvalEx)>("Tcl_EvalEx");
  decltype(&Tcl_GetStringResult) result =
      sym<decltype(&Tcl_GetStringResult)>("Tcl_GetStringResult");

  template <class F> F sym(const char *name) {
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  }
  decltype(&Tcl_Finalize) finalize = sym<decltype(&Tcl_Finalize)>("Tcl_Finalize");

  bool ok() const {
    return lib && findExecutable && createInterp && deleteInterp && evalEx && result && finalize;
  }
  ~Tcl() {
    if (ok()) finalize();
  }
  static Tcl &get() {
    static Tcl tcl;
    return tcl;
  }
};

// Stubs in the evaluator's shape: a math function per numeric or boolean resource, a
// command per string resource taking the operator word and the value, and "defined".
// Every value a string command receives is recorded in ::seen; exec is replaced by a trap.
const char *const stubs = R"tcl(
array set h {mem 200 swp 100 ncpus 8 r15s 0.5 it 10 ut 0.2 cs 1 type linux model x86_64 status ok site plain}
foreach r {mem swp ncpus r15s it ut cs} {
  proc tcl::mathfunc::$r {} [list return [list $::h($r)]]
}
proc strres {res op val} {
  lappend ::seen $val
  if {$val eq "any" || $val eq "local"} { return 1 }
  set c [string compare $::h($res) $val]
  switch -- $op {
    eq { expr {$c == 0} }  ne { expr {$c != 0} }
    gt { expr {$c > 0} }   ge { expr {$c >= 0} }
    lt { expr {$c < 0} }   le { expr {$c <= 0} }
  }
}
foreach r {type model status site} { proc $r {op val} "strres $r \$op \$val" }
proc defined {name} { info exists ::h($name) }
rename exec {}
proc exec args { set ::pwned 1; return 1 }
set ::pwned 0
set ::seen {}
)tcl";

class SelectInTcl : public ::testing::Test {
protected:
  Tcl &tcl = Tcl::get();
  Tcl_Interp *interp = nullptr;

  void SetUp() override {
    ASSERT_TRUE(tcl.ok()) << "libtcl8.6.so (tcl8.6-dev) is needed: " << dlerror();
    tcl.findExecutable(nullptr);
    interp = tcl.createInterp();
    ASSERT_NE(interp, nullptr);
    ASSERT_EQ(run(stubs), "") << tcl.result(interp);
  }
  void TearDown() override {
    if (interp) tcl.deleteInterp(interp);
  }
  std::string run(const std::string &script) {
    const int rc = tcl.evalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    std::string out = tcl.result(interp);
    return rc == TCL_OK ? out : "error: " + out;
  }
  std::string select(const char *text) {
    int code = 0;
    const char *s = vnResReqSelect_(text, info(), PR_SELECT | PR_XOR, &code);
    EXPECT_EQ(code, 0) << text;
    return s ? s : "";
  }
};

TEST_F(SelectInTcl, OrdinaryRequirementsEvaluateToTheirTruth) {
  const struct {
    const char *text;
    const char *want;
  } cases[] = {
      {"mem>100 && ncpus>=4", "1"},
      {"mem>300", "0"},
      {"select[(mem>300 || cs) && !(ut>0.5)]", "1"},
      {"type==linux", "1"},
      {"type==aix", "0"},
      {"type!=aix && model==x86_64", "1"},
      {"status==busy", "0"},
      {"!cs", "0"},
      {"cs", "1"},
      {"-cs", "0"},
      {"mem=100:swp=50", "1"},
      {"mem=100:swp=150", "0"},
      {"r15s=0.4", "0"},
      {"r15s=0.6", "1"},
      {"it", "1"},
      {"-", "1"},
      {"type=linux:cs", "1"},
      {"defined(cs)", "1"},
      {"defined(lic)", "0"},
      {"", "1"},
      {"select[mem>1000, ncpus>4]", "1"},
      {"select[mem>1000, ncpus>9]", "0"},
  };
  for (const auto &c : cases) {
    const std::string s = select(c.text);
    EXPECT_EQ(run(s), c.want) << c.text << " -> " << s;
  }
  EXPECT_EQ(run("set ::pwned"), "0");
}

TEST_F(SelectInTcl, HostileValuesArriveAsPlainStringsAndRunNothing) {
  const struct {
    const char *text;
    const char *value; // what the stub must receive
  } cases[] = {
      {"site=='[exec id]'", "[exec id]"},
      {"site=='$env(HOME)'", "$env(HOME)"},
      {"site=='a\\b\"c'", "a\\b\"c"},
      {"site=='\\'", "\\"},
      {"site=='x]; exec id; ['", "x]; exec id; ["},
      {"site=='\" [exec id] \"'", "\" [exec id] \""},
      {"site=='{*}[exec id]'", "{*}[exec id]"},
      {"site=a$b[c]", "a$b[c]"},
      {"site=[exec:cs", "[exec"},
      {"site=\\", "\\"},
      {"site=\"$tcl_version\"", "\"$tcl_version\""},
  };
  for (const auto &c : cases) {
    const std::string s = select(c.text);
    ASSERT_EQ(run("set ::seen {}; set ::pwned 0; set ::h(site) other"), "other");
    EXPECT_EQ(run(s), "0") << c.text << " -> " << s;
    EXPECT_EQ(run("set ::pwned"), "0") << c.text << " ran a command: " << s;
    EXPECT_EQ(run("lindex $::seen 0"), c.value) << c.text << " -> " << s;
    ASSERT_EQ(run("set ::h(site) [lindex $::seen 0]"), c.value);
    EXPECT_EQ(run(s), "1") << "a host with exactly that value matches: " << c.text;
  }
}

} // namespace
