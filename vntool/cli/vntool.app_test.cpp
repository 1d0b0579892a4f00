// Conversion of application templates into the command-line form and the job specification
// form, the template reader's key rules, and the help text of vntool.
#include "app.h"
#include "commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using vntool::readTemplate;

// The result of app convert on a template given as the argument, with the geometry flag.
std::expected<std::string, std::string> conv(const std::string &input,
                                             const std::string &geometry = "") {
  // The context is filled by hand, with no command line parsed. An empty geometry leaves the flag
  // unset, which is not the same as setting it to an empty text. Both streams are dropped, since
  // the text under test is what convert returns.
  std::ostringstream out, err;
  zel::shell::Context ctx(out, err);
  if (!geometry.empty()) ctx.Set("geometry", geometry);
  ctx.SetArgs({input});
  return vntool::convert(ctx);
}

// Wraps the expected JSON as the job specification form has it, between single quotes. It escapes
// nothing, so a single quote inside the JSON must already be written as '\'' by the caller.
std::string zelLine(const std::string &json) {
  return "zel j r '" + json + "'";
}

// One row of the conversion table. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores. want is compared as a whole, whether it is the
// converted text or the error.
struct Case {
  const char *name;
  std::string input;
  std::string geometry;
  std::string want; // the converted text, or the error when wantError
  bool wantError = false;
};

// A piece of a JSON object without its braces, to be joined into a row's input. The two groups
// cover the odd counts: worker has a maximum of 0, below its minimum of 2, and is expected with 2
// for both; ps has the minimum "x", expected as 0, and no GPU, so its group carries no Resource.
const std::string kTasks =
    R"("Tasks":[{"Name":"worker","Mintasks":"2","Maxtasks":"0","Mem":"4G","Gpu_per_task":"1",)"
    R"("Command":"python w.py"},{"Name":"ps","Mintasks":"x","Maxtasks":"3","Gpu_per_task":"0"}])";
// Also a piece without braces. Its pattern "--lr $value" with the value 0.1 adds "--lr 0.1" behind
// the common parameters.
const std::string kLr = R"("Params":[{"Id":1,"App_cli":"arg","App_cli_convert":"--lr $value",)"
                        R"("Value":"0.1"}])";

// The rows build their inputs from kTasks and kLr when the program starts, so those two must stay
// defined above this table. The rows also fix which form comes out: a template for vsub stays a
// command line even with a queue, while one for app turns into the job specification as soon as a
// queue or a project is given, but not for Jobtype and Task_logdir alone. Marks are replaced as
// bare text, so "@1" with the value X also turns "@10" into "X0".
const Case kCases[] = {
    {"EmptyInputIsAnEmptyTemplateWithoutCommand", "", "", "Command is required", true},
    {"BlankInputIsAnEmptyTemplateWithoutCommand", "  \n\t ", "", "Command is required", true},
    {"JobTypeAndTasksAloneAreNoClusterParameters",
     R"({"Command_path":"train","Common_params":"-v","Cluster_params":{"Jobtype":"pytorch",)"
     R"("Task_logdir":"/tmp/l"},)" +
         kTasks + "," + kLr + "}",
     "", "train -v --lr 0.1"},
    {"AQueueMakesTheJobSpecificationWithTaskGroups",
     R"({"Command_path":"train","Common_params":"-v","Cluster_params":{"Jobtype":"pytorch",)"
     R"("Queue":"gpu","Task_logdir":"/tmp/l"},)" +
         kTasks + "," + kLr + "}",
     "",
     zelLine(R"({"JobType":"pytorch","Command":"train -v --lr 0.1","ResourceStr":"",)"
             R"("Queue":"gpu","Interactive":false,"Tasks":[{"Component":"worker",)"
             R"("MinNumTasks":2,"MaxNumTasks":2,"Resource":{"Need":"gpu=1"},)"
             R"("Command":"python w.py"},{"Component":"ps","MinNumTasks":0,"MaxNumTasks":3}],)"
             R"("TaskLogDir":"/tmp/l"})")},
    {"SubmissionCommandKeepsTheCommandLineFormWithJobType",
     R"({"Command_path":"vsub","Cluster_params":{"Jobtype":"pytorch","Queue":"normal"}})", "",
     "vsub -q normal"},
    {"ShortVarMarkAlsoReplacesTheStartOfALongerOne",
     R"({"Command_path":"app","Common_params":"-a @1 -b @10","Params":[)"
     R"({"Id":1,"App_cli":"var","App_cli_convert":"$value","Value":"X"},)"
     R"({"Id":10,"App_cli":"var","App_cli_convert":"$value","Value":"Y"}]})",
     "", "app -a X -b X0"},
    {"VarMarksReachClusterParameters",
     R"({"Command_path":"vsub","Cluster_params":{"Project":"p@2"},"Params":[)"
     R"({"Id":2,"App_cli":"var","App_cli_convert":"-$value-","Value":"7"}]})",
     "", "vsub -P p-7-"},
    {"EmptyVarValueRemovesTheMark",
     R"({"Command_path":"app","Common_params":"x@3y","Params":[)"
     R"({"Id":3,"App_cli":"var","App_cli_convert":"v=$value","Value":""}]})",
     "", "app xy"},
    {"VncjobWithoutGeometryFlagDropsTheTemplateGeometry",
     R"({"Command_path":"vncjob","Geometry":"800x600","Appname":"desk"})", "", "vncjob -A desk"},
    {"VncjobTakesTheGeometryFlag", R"({"Command_path":"vncjob","Geometry":"800x600"})", "1024x768",
     "vncjob -geometry 1024x768"},
    {"OtherCommandsKeepTheirGeometryAndIgnoreTheFlag",
     R"({"Command_path":"dcvjob","Geometry":"800x600"})", "1024x768", "dcvjob -geometry 800x600"},
    {"RunLimitZeroAddsNoW",
     R"({"Command_path":"vsub","Cluster_params":{"Runlimit":{"Value":"0"}}})", "", "vsub"},
    {"RunLimitNegativeAddsNoW",
     R"({"Command_path":"vsub","Cluster_params":{"Runlimit":{"Value":"-5"}}})", "", "vsub"},
    {"RunLimitWithUnitAddsNoW",
     R"({"Command_path":"vsub","Cluster_params":{"Runlimit":{"Value":"2h","Options":["a"]}}})", "",
     "vsub"},
    {"RunLimitInMinutesAddsW",
     R"({"Command_path":"vsub","Cluster_params":{"Runlimit":{"Value":"30"}}})", "", "vsub -W 30"},
    {"ValueWithBlankIsOneQuotedWordOnTheCommandLine",
     R"({"Command_path":"app","Params":[{"Id":1,"App_cli":"arg","App_cli_convert":"-x $value",)"
     R"("Value":"a b"}]})",
     "", "app -x 'a b'"},
    {"ValueWithBlankStaysBareInTheJobSpecification",
     R"({"Command_path":"app","Cluster_params":{"Queue":"q"},"Params":[{"Id":1,"App_cli":"arg",)"
     R"("App_cli_convert":"-x $value","Value":"a b"}]})",
     "", zelLine(R"({"Command":"app -x a b","ResourceStr":"","Queue":"q","Interactive":false})")},
    {"MincpuInLettersIsPassedOnTheCommandLine",
     R"({"Command_path":"vsub","Cluster_params":{"Mincpu":"four"}})", "", "vsub -n four"},
    {"MincpuInLettersGivesNoSlotCount",
     R"({"Command_path":"app","Cluster_params":{"Mincpu":"four"}})", "",
     zelLine(R"({"Command":"app","ResourceStr":"","Interactive":false})")},
    {"SmpWithGpusOnTheCommandLine",
     R"({"Command_path":"vsub","Smp_app_params":"-smp","Dmp_app_params":"-dmp","Cluster_params":)"
     R"({"Distribution":"smp","Gpu_per_task":"2","Mincpu":"4"}})",
     "", "vsub -n 4 -R need[gpu=2] -R span[hosts=1] -smp"},
    {"SmpWithGpusInTheJobSpecification",
     R"({"Command_path":"app","Smp_app_params":"-smp","Dmp_app_params":"-dmp","Cluster_params":)"
     R"({"Distribution":"smp","Gpu_per_task":"2","Mincpu":"4"}})",
     "",
     zelLine(R"({"Command":"app -smp","ResourceStr":"","MinNumSlots":4,)"
             R"("Resource":{"Colocate":true,"Need":"gpu=2"},"Interactive":false})")},
    {"DmpAddsItsParametersOnly",
     R"({"Command_path":"vsub","Smp_app_params":"-smp","Dmp_app_params":"-dmp","Cluster_params":)"
     R"({"Distribution":"dmp"}})",
     "", "vsub -dmp"},
    {"QueueAsJsonMapping",
     R"({"Command_path":"vsub","Cluster_params":{"Queue":{"value":"normal"}}})", "",
     "vsub -q normal"},
    {"QueueAsYamlMapping", "command_path: vsub\ncluster_params:\n  queue:\n    value: normal\n", "",
     "vsub -q normal"},
    {"QueueAsNumberIsRefused", R"({"Command_path":"vsub","Cluster_params":{"Queue":5}})", "",
     "Unsupported Cluster_params.Queue: 5", true},
    {"QueueAsYamlNumberIsRefused", "command_path: vsub\ncluster_params:\n  queue: 5\n", "",
     "Unsupported Cluster_params.Queue: 5", true},
    {"QueueAsListIsRefused", R"({"Command_path":"vsub","Cluster_params":{"Queue":["a","b"]}})", "",
     "Unsupported Cluster_params.Queue: [a b]", true},
    {"QueueMappingWithoutTextValueIsRefused",
     R"({"Command_path":"vsub","Cluster_params":{"Queue":{"value":5,"a":"x"}}})", "",
     "Unsupported Cluster_params.Queue: map[a:x value:5]", true},
    {"EnvValuesAndEnvsMakeTheExportPrefix",
     R"({"Command_path":"app","Envs":["C=3"],"Params":[)"
     R"({"Id":1,"App_cli":"env","App_cli_convert":"A=$value","Value":"1"},)"
     R"({"Id":2,"App_cli":"env","App_cli_convert":"B=$value","Value":"2"}]})",
     "", "export A=1 B=2;export C=3;app"},
    {"EnvsAloneStartTheExportPrefix", R"({"Command_path":"app","Envs":["C=3","D=4"]})", "",
     "export C=3;export D=4;app"},
    {"EnvValuesGoToTheJobSpecificationEnvs",
     R"({"Command_path":"app","Envs":["C=3"],"Cluster_params":{"Cwd":"/w"},"Params":[)"
     R"({"Id":1,"App_cli":"env","App_cli_convert":"A=$value","Value":"1"}]})",
     "",
     zelLine(R"({"Command":"app","ResourceStr":"","Envs":["C=3","A=1"],"Cwd":"/w",)"
             R"("Interactive":false})")},
    {"VmwareJobIsNamedAfterTheMachine",
     R"({"Command_path":"vm","Envs":["VN_VMWARE_VM","X=1","VN_VMWARE_VM=win10.desk01"],)"
     R"("Cluster_params":{"Jobtype":"vmware","Project":"p"}})",
     "",
     zelLine(R"({"JobType":"vmware","JobName":"WIN10","Command":"vm","ResourceStr":"",)"
             R"("Envs":["VN_VMWARE_VM","X=1","VN_VMWARE_VM=win10.desk01"],"Project":"p",)"
             R"("Interactive":false})")},
    {"JobSpecificationCarriesEveryMappedField",
     R"({"Command_path":"app","Common_params":"-c","Appname":"fluent","Output":"o",)"
     R"("Cluster_params":{"Project":"proj","Instance":"run 1","Cwd":"/w","Output":"out.txt",)"
     R"("Task_logdir":"/logs","Runlimit":{"Value":"5"}},"Geometry":"1x1"})",
     "",
     zelLine(R"({"JobName":"proj","Command":"app -c","ResourceStr":"","Project":"proj",)"
             R"("JobDescription":"run 1","Cwd":"/w","Application":"fluent","Interactive":false,)"
             R"("TaskLogDir":"/logs"})")},
    {"CommandLineCarriesEveryClusterParameterInOrder",
     R"({"Command_path":"vsub","Common_params":"-c","Appname":"fluent","Cluster_params":{)"
     R"("Queue":"q","Project":"p","Instance":"i","Output":"o","Mincpu":"2","Gpu_per_task":"1",)"
     R"("Cwd":"/w","Runlimit":{"Value":"9"},"Distribution":"dmp"},"Geometry":"1x1"})",
     "", "vsub -q q -P p -Jd i -o o -n 2 -R need[gpu=1] -cwd /w -W 9 -geometry 1x1 -A fluent -c"},
    {"AppnameNeedsClusterParameters", R"({"Command_path":"vsub","Appname":"fluent"})", "", "vsub"},
    {"EntriesWithoutPatternArePassedOver",
     R"({"Command_path":"app","Params":[{"Id":1,"App_cli":"bogus","Value":"v"}]})", "", "app"},
    {"UnknownAppCliIsRefused",
     R"({"Command_path":"app","Params":[{"Id":1,"App_cli":"bogus","App_cli_convert":"$value",)"
     R"("Value":"v"}]})",
     "", "Unsupported Params.App_cli: bogus", true},
    {"UnknownDistributionIsRefusedOnTheCommandLine",
     R"({"Command_path":"vsub","Cluster_params":{"Distribution":"mpi"}})", "",
     "Unsupported Cluster_params.Distribution: mpi", true},
    {"UnknownDistributionIsRefusedInTheJobSpecification",
     R"({"Command_path":"app","Cluster_params":{"Distribution":"mpi"}})", "",
     "Unsupported Cluster_params.Distribution: mpi", true},
    {"UnknownJobTypeIsRefused",
     R"({"Command_path":"app","Cluster_params":{"Queue":"q","Jobtype":"mpi"}})", "",
     "Unsupported Cluster_params.Jobtype: mpi", true},
    {"JsonKeysMatchWithoutCase",
     R"({"command_path":"vsub","APPNAME":"a","cluster_PARAMS":{"queue":"q"}})", "",
     "vsub -q q -A a"},
    {"YamlKeysAreLowerCase",
     "command_path: vsub\nappName: a\ncluster_params:\n  queue: q\n  mincpu: 4\nparams:\n"
     "  - id: 1\n    app_cli: arg\n    app_cli_convert: -x $value\n    value: 5\n",
     "", "vsub -q q -n 4 -A a -x 5"},
    {"YamlKeysWithCapitalsAreNotFields", "Command_path: vsub\n", "", "Command is required", true},
    {"JsonTextFieldRefusesANumber", R"({"Command_path":5})", "",
     "json: cannot unmarshal number into field Command_path of type string", true},
    {"JsonIdRefusesAFraction",
     R"({"Command_path":"a","Params":[{"Id":1.5,"App_cli":"arg","App_cli_convert":"$value"}]})", "",
     "json: cannot unmarshal number into field Params.Id of type int", true},
};

class Conversion : public testing::TestWithParam<Case> {};

// Runs one row. Both branches check with ASSERT first because it leaves the test at once: reading
// the error of a result that holds a value, or the value of one that holds an error, is undefined.
// The text streamed behind each ASSERT is evaluated only when it fails, when that other side does
// exist.
TEST_P(Conversion, GivesTheFormOrTheError) {
  const Case &c = GetParam();
  auto got = conv(c.input, c.geometry);
  if (c.wantError) {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error(), c.want);
  } else {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

// The lambda names each test after its row; without it a failure would show only the row's index.
// A new row in kCases is picked up here without further changes.
INSTANTIATE_TEST_SUITE_P(Templates, Conversion, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What the shell would see of a command line is checked end to end elsewhere; here the texts.
struct QuoteCase {
  // The text as the program finally run should receive it.
  std::string value;
  // The same text as it must be written on the command line.
  std::string word;
};

// The first three rows hold the characters that may stay bare; the others hold something the shell
// would act on. A bare "~" would become the home directory and a bare "*" a list of files. The
// empty text needs its pair of quotes, or the argument would vanish from the line.
TEST(ShellWord, OnlyPlainWordsStayBareEverythingElseIsOneQuotedWord) {
  const QuoteCase cases[] = {
      {"abc", "abc"},   {"-rf", "-rf"},         {"a/b.c=d:e,f@g%h+i", "a/b.c=d:e,f@g%h+i"},
      {"a b", "'a b'"}, {"$(id)", "'$(id)'"},   {"`id`", "'`id`'"},
      {"a;b", "'a;b'"}, {"it's", "'it'\\''s'"}, {"a\nb", "'a\nb'"},
      {"~", "'~'"},     {"$HOME", "'$HOME'"},   {"*", "'*'"},
      {"", "''"},       {"\"q\"", "'\"q\"'"},
  };
  // The value is streamed so that a failure tells which row it came from.
  for (const auto &c : cases) EXPECT_EQ(vntool::shellWord(c.value), c.word) << c.value;
}

// Marks have to be replaced after the template is parsed, not in its text. The value then stays
// inside Common_params, whatever JSON punctuation it holds, and the command is still app.
TEST(Substitution, AValueHoldingQuotesCannotRewriteTheTemplate) {
  // In the template's text this value would close the string and set Command_path.
  auto got = conv(R"({"Command_path":"app","Common_params":"@1","Params":[{"Id":1,)"
                  R"("App_cli":"var","App_cli_convert":"$value",)"
                  R"("Value":"\", \"Command_path\": \"rm"}]})");
  ASSERT_TRUE(got.has_value()) << got.error();
  // The double quotes of the value stand unescaped because the whole value is one word between
  // single quotes.
  EXPECT_EQ(*got, R"(app '", "Command_path": "rm')");
}

// The YAML reader turns the escape in the double-quoted value into a real newline, so the value
// holds a line that looks like a key of its own. It must come out as the second line of one quoted
// word. The mark is quoted in the template because YAML does not let a plain scalar start with
// "@".
TEST(Substitution, AValueHoldingANewlineCannotAddYamlKeys) {
  auto got = conv("command_path: app\ncommon_params: \"@1\"\nparams:\n  - id: 1\n"
                  "    app_cli: var\n    app_cli_convert: $value\n"
                  "    value: \"x\\ncommand_path: rm\"\n");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "app 'x\ncommand_path: rm'");
}

// In the job specification the value stands in Command without quotes of its own, unlike on the
// command line. The raw strings use the delimiter x because the text holds a parenthesis followed
// by a double quote, which would end a plain raw string early.
TEST(Substitution, VarValuesInTheJobSpecificationAreLiteral) {
  auto got = conv(R"({"Command_path":"app","Common_params":"@1","Cluster_params":{"Queue":"q"},)"
                  R"("Params":[{"Id":1,"App_cli":"var","App_cli_convert":"$value",)"
                  R"x("Value":"it's $(id)"}]})x");
  ASSERT_TRUE(got.has_value()) << got.error();
  // The quote in "it's" is written as '\'' because the whole JSON stands between single quotes.
  // Those same quotes keep the shell from running $(id) when it reads the line.
  EXPECT_EQ(*got, zelLine(R"x({"Command":"app it'\''s $(id)","ResourceStr":"","Queue":"q",)x"
                          R"("Interactive":false})"));
}

// The value "x@1" has to become "xa b" before it is quoted. If the first value were quoted on its
// own and then put into the quoted second one, its quotes would close the outer pair and the blank
// would split the word.
TEST(Substitution, AMarkInsideAnotherEntrysValueIsQuotedOnlyOnce) {
  auto got = conv(R"({"Command_path":"app","Params":[)"
                  R"({"Id":1,"App_cli":"var","App_cli_convert":"$value","Value":"a b"},)"
                  R"({"Id":2,"App_cli":"arg","App_cli_convert":"-y $value","Value":"x@1"}]})");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "app -y 'xa b'");
}

// Inside quotes of the template a value gets no quotes of its own, only the escapes that kind of
// quote needs. So "a b" goes in unchanged twice, $x "y" gets backslashes between double quotes,
// and "it's" closes and reopens the single quotes. These are the forms ShellScan::literal gives
// for its Double and Single frames.
TEST(Substitution, AValueInTheTemplatesQuotesIsEscapedForThoseQuotes) {
  auto got =
      conv(R"({"Command_path":"app","Common_params":"-t \"@1\" -s '@1'","Params":[)"
           R"({"Id":1,"App_cli":"var","App_cli_convert":"$value","Value":"a b"},)"
           R"({"Id":2,"App_cli":"arg","App_cli_convert":"-J \"$value\"","Value":"$x \"y\""},)"
           R"({"Id":3,"App_cli":"arg","App_cli_convert":"-n='$value'","Value":"it's"}]})");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, R"(app -t "a b" -s 'a b' -J "\$x \"y\"" -n='it'\''s')");
}

// The argument is a valid template here, so the error also shows that convert does not fall back
// to it when the file cannot be opened. The text has the form readFile gives: the action, the
// path, and the system's reason starting in lower case.
TEST(Reading, AnUnreadableAppfileGivesTheSystemsText) {
  std::ostringstream out, err;
  zel::shell::Context ctx(out, err);
  ctx.Set("appfile", "/nonexistent.invalid/app.json");
  ctx.SetArgs({R"({"Command_path":"vsub"})"});
  auto got = vntool::convert(ctx);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "open /nonexistent.invalid/app.json: no such file or directory");
}

// The path is relative, so the test has to run in the directory that holds testdata. The command
// "other" from the argument must leave no trace in the result.
TEST(Reading, TheAppfileWinsOverTheArgument) {
  std::ostringstream out, err;
  zel::shell::Context ctx(out, err);
  ctx.Set("appfile", "testdata/fluent.yaml");
  ctx.SetArgs({R"({"Command_path":"other"})"});
  auto got = vntool::convert(ctx);
  ASSERT_TRUE(got.has_value()) << got.error();
  // The order of the parts matters: the export comes first so that it is in force for vsub, the
  // scheduler options follow the command, and the template's own parameters come last. The file
  // name with a blank is one quoted word.
  EXPECT_EQ(*got, "export LIC=1055@lic;vsub -q normal -n 8 -R span[hosts=1] -A fluent -g -t8 "
                  "-i 'my case.cas'");
}

// One text is a JSON object cut off after a key, the other a YAML list that is not closed.
// readTemplate gets the text alone, without being told the format.
TEST(Reading, BrokenJsonAndYamlGiveTheParsersText) {
  for (const char *bad : {"{\"Command_path\":", "command_path: [a\n"}) {
    auto got = readTemplate(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    // Only the presence of a message is checked, since its wording belongs to the parser libraries
    // and may change with them.
    EXPECT_FALSE(got.error().empty());
  }
}

// The brackets are balanced, so depth is the one thing wrong with either text. For JSON the limit
// is checked while parsing, before fromJson walks the tree by recursion.
TEST(Reading, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  std::string json = R"({"Envs":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto got = readTemplate(json);
  ASSERT_FALSE(got.has_value());
  // The number in the message comes from kMaxDepth and has to be changed together with it.
  EXPECT_EQ(got.error(), "json: nesting deeper than 256 levels");
  std::string yaml = "envs: " + std::string(100000, '[') + std::string(100000, ']');
  // Only the refusal is checked for YAML, because either the library's own limit or the one in
  // fromYaml may stop the text first, each with its own message.
  EXPECT_FALSE(readTemplate(yaml).has_value());
}

// The sevens resolve to a number and the x's to text, so both ways through resolvePlain see a long
// scalar.
TEST(Reading, AVeryLongPlainScalarIsReadWithoutExhaustingTheStack) {
  for (char c : {'7', 'x'}) {
    auto got = readTemplate("command_path: app\ncommon_params: " + std::string(30000, c) + "\n");
    ASSERT_TRUE(got.has_value()) << got.error();
    // A text field takes a YAML number as it was written. 30,000 digits fit no integer type, so a
    // conversion on the way would lose them.
    EXPECT_EQ(got->spec.Common_params, std::string(30000, c));
  }
}

// The rows sit in pairs on both sides of a rule. Words count only in the listed spellings, so
// "True" is a flag and "tRUE" is text. A single sign is taken off first, which makes "+0x1F" a
// number and "--1" text. A prefix or an exponent needs digits behind it, so "0x" and "1e" are
// text, and a point needs a digit on at least one side: ".5" and "5." are numbers, "." is not.
TEST(Reading, PlainScalarsResolveAsYamlWritesThem) {
  using K = vntool::Node::Kind;
  const std::pair<const char *, K> cases[] = {
      {"", K::Null},         {"~", K::Null},    {"NULL", K::Null},   {"nULL", K::Text},
      {"True", K::Bool},     {"tRUE", K::Text}, {"12", K::Number},   {"-12", K::Number},
      {"+0x1F", K::Number},  {"0x", K::Text},   {"0o17", K::Number}, {"0o8", K::Text},
      {".5", K::Number},     {"5.", K::Number}, {".", K::Text},      {"1e5", K::Number},
      {"1.5E-3", K::Number}, {"1e", K::Text},   {"e5", K::Text},     {".inf", K::Number},
      {"-.NaN", K::Number},  {".nAn", K::Text}, {"1_000", K::Text},  {"12a", K::Text},
      {"--1", K::Text},      {"+", K::Text},    {".e5", K::Text},    {"1.2.3", K::Text},
  };
  // The scalar is streamed to tell the rows apart when one fails.
  for (const auto &[text, kind] : cases) EXPECT_EQ(vntool::resolvePlain(text), kind) << text;
}

// The text is far shorter than both limits, so the fixed limits apply and not the text's own size.
// The values run out first: a copy of a0 costs two values, the list and its scalar, but only 24
// bytes, so 100,000 values are used up after little more than a megabyte.
TEST(Reading, AnAliasBombIsRefused) {
  // Nine levels of nine aliases: a few hundred bytes standing for 387 million values.
  std::string yaml = "a0: &a0 [xxxxxxxxxxxxxxxxxxxxxxxx]\n";
  // Each round adds a line such as "a1: &a1 [*a0,*a0,...]" with nine aliases of the line before,
  // so the expanded size grows about ninefold per round while the text grows by one short line.
  for (int i = 1; i < 10; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) yaml += (j ? "," : "") + prev;
    yaml += "]\n";
  }
  auto got = readTemplate(yaml);
  ASSERT_FALSE(got.has_value());
  // The two numbers are kMaxYamlNodes and kMaxYamlBytes, the latter being 16 times 1,048,576.
  EXPECT_EQ(got.error(), "yaml: the document expands past 100000 values or 16777216 bytes");
  // A few aliases within the bound still read.
  auto small = readTemplate("x: &e [A=1]\nenvs: *e\ncommand_path: app\n");
  // The anchor sits under x, which is no field of the template, so this also shows that an unknown
  // key is accepted.
  ASSERT_TRUE(small.has_value()) << small.error();
  // The alias has to read exactly like the list written out in its place.
  EXPECT_EQ(small->spec.Envs, std::vector<std::string>{"A=1"});
}

// The queue is there only to bring about the job specification form. The template gives no
// resources, yet ResourceStr must be present as an empty text.
TEST(JobSpecification, AlwaysCarriesInteractiveCommandAndResourceStr) {
  auto got = conv(R"({"Command_path":"app","Cluster_params":{"Queue":"q"}})");
  ASSERT_TRUE(got.has_value()) << got.error();
  std::string text = *got;
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for the prefix.
  ASSERT_EQ(text.rfind("zel j r '", 0), 0u);
  // The prefix is 9 characters long, and the length is cut by 10 to drop the closing quote as
  // well. This works because the JSON holds no single quote here; one would be written as '\'' and
  // would break the parse.
  auto json = nlohmann::json::parse(text.substr(9, text.size() - 10));
  // at throws when a key is absent, so a field left out fails the test instead of passing as null.
  // Looking at the parsed values also keeps the test free of the order of the keys.
  EXPECT_EQ(json.at("Interactive"), false);
  EXPECT_EQ(json.at("Command"), "app");
  EXPECT_EQ(json.at("ResourceStr"), "");
}

// Name, version and build time are fixed here because they would otherwise differ between builds
// and the text could not be compared as a whole.
TEST(Help, AppHelpGolden) {
  auto app = vntool::vntoolApp();
  app.name = "vntool";
  app.version = "1.0 (abc123)";
  app.compiled = "Sat Dec 19 08:09:32 UTC 2026";
  // Every blank and tab counts, including the blank behind "BUILD TIME:". A new command or a
  // changed description has to be entered here too.
  EXPECT_EQ(zel::shell::AppHelp(app), "NAME:\n"
                                      "  vntool - Trevane ZEL tools for application integration\n"
                                      "\n"
                                      "USAGE:\n"
                                      "  vntool [global options] command [command options] "
                                      "[arguments...]\n"
                                      "\n"
                                      "VERSION:\n"
                                      "  1.0 (abc123)\n"
                                      "\n"
                                      "BUILD TIME: \n"
                                      "  Sat Dec 19 08:09:32 UTC 2026\n"
                                      "\n"
                                      "COMMANDS:\n"
                                      "    app, a\tApplication integration\n"
                                      "    submit, s\tJob submission\n"
                                      "    ldap, l\tConfigure LDAP (OpenLDAP for Linux; or AD "
                                      "for Windows)\n"
                                      "    help, h\tShows a list of commands or help for one "
                                      "command\n"
                                      "\n"
                                      "GLOBAL OPTIONS:\n"
                                      "  --help, -h\tshow help\n"
                                      "  --version, -v\tprint the version\n");
}

// Runs the real command path down to convert, with the arguments given without a program name. The
// name is set because the help shows it in front of the command; the version is not, as this text
// does not contain it.
TEST(Help, ConvertHelpGolden) {
  auto app = vntool::vntoolApp();
  app.name = "vntool";
  std::ostringstream out, err;
  EXPECT_EQ(zel::shell::Run(app, {"app", "convert", "--help"}, out, err), 0);
  // The long option names are the keys under which the tests above set their flags, appfile and
  // geometry, so renaming one affects both places.
  EXPECT_EQ(out.str(), "NAME:\n"
                       "  vntool app convert - Convert application file to command syntax\n"
                       "\n"
                       "USAGE:\n"
                       "  vntool app convert [command options] [JSON app spec string]\n"
                       "\n"
                       "OPTIONS:\n"
                       "  --appfile value, -f value\tSpecify a path to a YAML or JSON file that "
                       "contains the application spec\n"
                       "  --geometry value, -g value\tFor VNC application, optionally specifying "
                       "VNC window geometry\n"
                       "  --help, -h\tshow help\n");
  // Help that was asked for is an answer and not an error: the exit code is 0 and nothing goes to
  // the error stream.
  EXPECT_EQ(err.str(), "");
}

// Asks for the help through the help command and the short name "a", while the test above uses the
// --help flag. The text must still show the full name app.
TEST(Help, AppGroupHelpGolden) {
  auto app = vntool::vntoolApp();
  app.name = "vntool";
  std::ostringstream out, err;
  EXPECT_EQ(zel::shell::Run(app, {"help", "a"}, out, err), 0);
  // The group lists its own help command beside convert and execute, and of the global options
  // only --help appears, not --version.
  EXPECT_EQ(out.str(), "NAME:\n"
                       "  vntool app - Application integration\n"
                       "\n"
                       "USAGE:\n"
                       "  vntool app command [command options] [arguments...]\n"
                       "\n"
                       "COMMANDS:\n"
                       "    convert, c\tConvert application file to command syntax\n"
                       "    execute, e\tConvert application file to command and execute it\n"
                       "    help, h\tShows a list of commands or help for one command\n"
                       "\n"
                       "OPTIONS:\n"
                       "  --help, -h\tshow help\n");
}

} // namespace
