// The submission wrapper against stand-ins of vsub, bsub, sbatch and sinfo: the scheduler
// choice, the exact arguments and job script per scheduler, the job id and the error lines.
#include "cmd/execcmd.h"
#include "submit.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <sstream>

namespace {

using vntool::Scheduler;
using vorntest::ScopedEnv;

// What a stand-in was called with.
struct Call {
  std::string name;
  // The arguments in the order given, without the program name; an empty argument stays as an
  // empty string.
  std::vector<std::string> args;
  std::string input;
};

class Submit : public testing::Test {
protected:
  void SetUp() override {
    // Only the stand-ins and cat are on the search path, so no real scheduler is found.
    ASSERT_EQ(mkdir(bin().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tools().c_str(), 0755), 0);
    ASSERT_EQ(symlink("/bin/cat", (tools() + "/cat").c_str()), 0);
    for (const char *name : {"vsub", "bsub", "sbatch"}) install(name);
    // This replaces PATH instead of extending it; a sinfo installed on the machine would otherwise
    // change what checkScheduler() returns.
    path_.emplace("PATH", bin() + ":" + tools());
    log_.emplace("SUBSTUB_LOG", dir_.path() + "/log");
  }

  std::string bin() const { return dir_.path() + "/bin"; }
  std::string tools() const { return dir_.path() + "/tools"; }
  void install(const char *name) {
    ASSERT_EQ(symlink(VNTOOL_STUB_DIR "/substub", (bin() + "/" + name).c_str()), 0);
  }
  // Own and Lsf are chosen by an environment variable, Slurm by a sinfo in bin(). Because Own wins
  // over the others, a test that moves on from Own must reset vn_ first. Slurm can be chosen once
  // per test, since a second symlink of the same name fails.
  void useScheduler(Scheduler kind) {
    if (kind == Scheduler::Own) vn_.emplace("VN_ENVDIR", dir_.path());
    if (kind == Scheduler::Lsf) lsf_.emplace("LSF_ENVDIR", dir_.path());
    if (kind == Scheduler::Slurm) install("sinfo");
  }

  // The printed line, or the returned error prefixed by "error: ".
  std::string submit(const std::string &spec) {
    std::ostringstream out;
    auto r = vntool::submit(spec, out);
    // Text printed despite a returned error is appended, so an exact comparison with the error
    // also proves that no line was printed.
    return r ? out.str() : "error: " + r.error() + out.str();
  }

  std::optional<Call> call() const {
    std::string log = vorntest::readFile(dir_.path() + "/log");
    if (log.empty()) return std::nullopt;
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t end; (end = log.find('\0', start)) != std::string::npos; start = end + 1)
      items.push_back(log.substr(start, end - start));
    Call c;
    c.name = items.front();
    c.input = items.back().substr(6);
    c.args.assign(items.begin() + 1, items.end() - 1);
    return c;
  }

  // Declared first and so destroyed last, after the variables whose values point into it.
  vorntest::TempDir dir_;
  std::optional<ScopedEnv> path_, log_;
  std::optional<ScopedEnv> vn_, lsf_;
  // These two clear the variables before SetUp() runs, so the environment of whoever runs the
  // tests cannot choose the scheduler.
  ScopedEnv noVn_{"VN_ENVDIR", std::nullopt};
  ScopedEnv noLsf_{"LSF_ENVDIR", std::nullopt};
};

TEST_F(Submit, SchedulerIsOwnThenLsfThenSlurmThenNone) {
  EXPECT_EQ(vntool::checkScheduler(), Scheduler::None);
  install("sinfo");
  EXPECT_EQ(vntool::checkScheduler(), Scheduler::Slurm);
  // An empty VN_ENVDIR counts as not set, so LSF_ENVDIR decides here, and it wins over the sinfo
  // installed above.
  ScopedEnv emptyVn("VN_ENVDIR", "");
  ScopedEnv lsf("LSF_ENVDIR", "/lsf");
  EXPECT_EQ(vntool::checkScheduler(), Scheduler::Lsf);
  ScopedEnv vn("VN_ENVDIR", "/vn");
  EXPECT_EQ(vntool::checkScheduler(), Scheduler::Own);
}

TEST_F(Submit, SinfoThatIsNotExecutableIsNoScheduler) {
  std::string file = bin() + "/sinfo";
  dir_.write("bin/sinfo", "#!/bin/sh\n");
  // The mode is set explicitly so that the result does not depend on how write() creates the file.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(vntool::checkScheduler(), Scheduler::None);
}

// The keys "queue" and "NCPUS" are spelled in different cases on purpose, as "Ncpus" is accepted
// too. Cwd must leave no trace in the arguments. After JSON decoding, SchedParams holds double
// quotes, single quotes and a backslash before a space, and splits into five words: -R,
// span[hosts=1], -x, "a b" and "c d".
const char *kFullSpec =
    R"({"queue":"normal","NCPUS":4,"Output":"o.txt","Cwd":"/ignored",)"
    R"("SchedParams":"-R \"span[hosts=1]\" -x 'a b' c\\ d","ArraySpec":"A[1-5]",)"
    R"("Cmd":"sleep 1; echo $HOME"})";

TEST_F(Submit, OwnSchedulerGetsTheCommandAsLastArgument) {
  useScheduler(Scheduler::Own);
  EXPECT_EQ(submit(kFullSpec), "{\"jobId\":77}\n");
  auto c = call();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "vsub");
  // The words of SchedParams follow the options made from the other keys. The command stays one
  // argument, with its semicolon and $HOME untouched.
  EXPECT_EQ(c->args, (std::vector<std::string>{"-q", "normal", "-J", "A[1-5]", "-n", "4", "-o",
                                               "o.txt", "-R", "span[hosts=1]", "-x", "a b", "c d",
                                               "sleep 1; echo $HOME"}));
  EXPECT_EQ(c->input, "");
}

TEST_F(Submit, LsfAnswerWithTheJobIdInAngleBracketsGivesTheId) {
  useScheduler(Scheduler::Lsf);
  EXPECT_EQ(submit(kFullSpec), "{\"jobId\":78}\n");
  auto c = call();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "bsub");
  EXPECT_EQ(c->args.front(), "-q");
  EXPECT_EQ(c->args.back(), "sleep 1; echo $HOME");
}

TEST_F(Submit, SlurmGetsPartitionArrayAndTheCommandAsScriptOnInput) {
  useScheduler(Scheduler::Slurm);
  EXPECT_EQ(submit(kFullSpec), "{\"jobId\":4242}\n");
  auto c = call();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "sbatch");
  // The array goes under -a here, not -J, and the command is absent because it travels on standard
  // input.
  EXPECT_EQ(c->args,
            (std::vector<std::string>{"-p", "normal", "-a", "A[1-5]", "-n", "4", "-o", "o.txt",
                                      "-R", "span[hosts=1]", "-x", "a b", "c d"}));
  EXPECT_EQ(c->input, "#!/bin/bash\nsleep 1; echo $HOME");
}

TEST_F(Submit, NoPositiveSlotCountAddsNoN) {
  useScheduler(Scheduler::Own);
  for (const char *spec : {R"({"Ncpus":0})", R"({"Ncpus":-3})"}) {
    // Without this, call() could still find the log of the previous round and hide a submission
    // that never ran.
    std::remove((dir_.path() + "/log").c_str());
    EXPECT_EQ(submit(spec), "{\"jobId\":77}\n");
    ASSERT_TRUE(call());
    EXPECT_EQ(call()->args, std::vector<std::string>{});
  }
}

TEST_F(Submit, ScriptIsGivenOnInputWhenThereIsNoCommand) {
  std::string script = dir_.write("job.sh", "#!/bin/sh\necho hi\n");
  for (Scheduler kind : {Scheduler::Own, Scheduler::Slurm}) {
    // VN_ENVDIR from the first round would win over sinfo, and the Slurm round would run vsub
    // again.
    vn_.reset();
    useScheduler(kind);
    std::remove((dir_.path() + "/log").c_str());
    // The path is pasted into the JSON unescaped, so it must hold no quote or backslash.
    submit(R"({"Script":")" + script + R"("})");
    ASSERT_TRUE(call());
    EXPECT_EQ(call()->args, std::vector<std::string>{});
    // The file arrives unchanged; no interpreter line is put before it, unlike a command sent to
    // Slurm.
    EXPECT_EQ(call()->input, "#!/bin/sh\necho hi\n");
  }
}

TEST_F(Submit, CommandWinsOverScriptForEveryScheduler) {
  std::string script = dir_.write("job.sh", "echo script\n");
  std::string spec = R"({"Cmd":"echo cmd","Script":")" + script + R"("})";
  useScheduler(Scheduler::Own);
  submit(spec);
  EXPECT_EQ(call()->args, std::vector<std::string>{"echo cmd"});
  EXPECT_EQ(call()->input, "");
  vn_.reset();
  useScheduler(Scheduler::Slurm);
  std::remove((dir_.path() + "/log").c_str());
  submit(spec);
  EXPECT_EQ(call()->input, "#!/bin/bash\necho cmd");
}

TEST_F(Submit, UnreadableScriptGivesTheErrorLine) {
  useScheduler(Scheduler::Own);
  // An unreadable script is reported as a printed line and not as a returned error, hence no
  // "error: " prefix.
  EXPECT_EQ(submit(R"({"Script":"/nonexistent.invalid/s.sh"})"),
            "{\"error\":\"open /nonexistent.invalid/s.sh: no such file or directory\"}\n");
  EXPECT_FALSE(call());
}

TEST_F(Submit, FailedSubmissionGivesOneLineOfValidJson) {
  useScheduler(Scheduler::Own);
  // The text has outer blanks to trim, and a quote, a backslash, a newline, a tab and a control
  // character that must be escaped. The final \x01 is not white space, so it survives the trimming
  // while the newline after it goes.
  ScopedEnv err("SUBSTUB_ERR", "  bad \"queue\" \\ here\nsecond\tline\x01\n");
  ScopedEnv status("SUBSTUB_STATUS", "2");
  std::string line = submit(R"({"Cmd":"x"})");
  ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
  auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json.at("error"), "bad \"queue\" \\ here\nsecond\tline\x01");
}

TEST_F(Submit, CommandThatCannotStartGivesTheErrorLine) {
  useScheduler(Scheduler::Own);
  // The scheduler is still Own, as VN_ENVDIR decides that without looking for vsub; the failure
  // comes only when the program is started.
  ASSERT_EQ(unlink((bin() + "/vsub").c_str()), 0);
  auto json = nlohmann::json::parse(submit(R"({"Cmd":"x"})"));
  EXPECT_FALSE(json.at("error").get<std::string>().empty());
}

// The answer is split at white space, and a piece counts when it is all digits, bare or inside
// angle brackets. "<78>" gives 78, but "<80>." fails because of the dot. With no such piece, the
// whole trimmed answer becomes the error.
TEST_F(Submit, JobIdIsTheFirstWholeNumberPiece) {
  useScheduler(Scheduler::Own);
  struct {
    const char *out;
    std::string line;
  } cases[] = {
      {"Submitted batch job 4242\n", "{\"jobId\":4242}\n"},
      {"Job 77 has been submitted to queue <normal>.\n", "{\"jobId\":77}\n"},
      {"Job <78> is submitted to queue <normal>.\n", "{\"jobId\":78}\n"},
      {"<79>\n", "{\"jobId\":79}\n"},
      {"Job <80>. accepted\n", "{\"error\":\"Job <80>. accepted\"}\n"},
      {"  queued somewhere  \n", "{\"error\":\"queued somewhere\"}\n"},
  };
  for (const auto &c : cases) {
    ScopedEnv out("SUBSTUB_OUT", c.out);
    EXPECT_EQ(submit("{}"), c.line) << c.out;
  }
}

TEST_F(Submit, UnreadableDescriptionAndNoSchedulerAreErrorsWithoutALine) {
  EXPECT_EQ(submit(R"({"Cmd":"x"})"), "error: Unknown scheduler");
  useScheduler(Scheduler::Own);
  for (const char *bad : {"", "{", "[1]", R"({"Ncpus":"4"})", R"({"Cmd":5})"}) {
    std::string got = submit(bad);
    EXPECT_EQ(got.rfind("error: ", 0), 0u) << bad;
    // A printed line would end in a newline, so its absence shows that nothing was printed.
    EXPECT_EQ(got.find('\n'), std::string::npos) << got;
  }
  EXPECT_FALSE(call());
}

// Quoting follows the shell, but variables, commands, tildes and wildcards stay literal. Quotes
// make a word even when empty, so '' "" gives two. Inside double quotes a backslash is dropped
// before a quote or another backslash and kept before d. A backslash before a newline removes
// both. An unclosed quote yields no value, also when the last quote is escaped.
TEST(SplitWords, QuotesAndBackslashesGroupAndNothingExpands) {
  struct {
    const char *text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"  a  b\tc\n", {"a", "b", "c"}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"x'y z'\"w\"", {"xy zw"}},
      {"'' \"\"", {"", ""}},
      {"a\\ b \\'c", {"a b", "'c"}},
      {"\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
      {"'$HOME' \"$HOME\" $(id) `id` ~ *", {"$HOME", "$HOME", "$(id)", "`id`", "~", "*"}},
      {"a\\\nb", {"ab"}},
      {"'it'\\''s'", {"it's"}},
  };
  for (const auto &c : cases) {
    auto got = vntool::splitWords(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.words) << c.text;
  }
  for (const char *bad : {"'open", "\"open", "a \"b\\\""})
    EXPECT_FALSE(vntool::splitWords(bad).has_value()) << bad;
}

TEST_F(Submit, ProgramPrintsTheLineWithStatusZeroAndReadErrorsWithStatusOne) {
  useScheduler(Scheduler::Own);
  for (const char *cmd : {"command", "c", "array", "a", "script", "s"}) {
    auto ok = zel::cmd::ExecCmd({}, VNTOOL_BIN, {"submit", cmd, R"({"Cmd":"x"})"});
    EXPECT_EQ(ok.exitStatus, 0) << cmd;
    EXPECT_EQ(ok.out, "{\"jobId\":77}\n");
  }
  // With the description missing, the message goes to standard error and standard output stays
  // empty.
  auto bad = zel::cmd::ExecCmd({}, VNTOOL_BIN, {"submit", "c"});
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_FALSE(bad.err.empty());
}

} // namespace
