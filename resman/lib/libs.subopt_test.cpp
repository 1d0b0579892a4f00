// The submission option parser: one table per option family (the record it fills, the
// prefix and split-word forms, masks, the reset forms of a modification and bad values
// with their messages), the value languages, the end checks and the usage texts.
#include "libs.app.h"
#include "libs.batchtest.h"
#include "libs.confrec.h"
#include "libs.submit.h"
#include "libs.subopt.h"
#include "minicluster.h"
#include "testenv.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using vorntest::ClusterClient;
using vorntest::MiniCluster;
using vorntest::ScopedEnv;

namespace {

// What the commands would pass: longer names before their prefixes.
const char *const kSubmitTemplate =
    "app:A:a:B|b:C:c:D:d:Ep:E:e:F:f:G:g:H|h|Ip|Is|I|is:i:Jd:J:K|k:L:M:m:N|n:O:o:P:proxy|ptl:p:"
    "Q:q:R:rnc:r|S:sp:s:t:U:u:V|v:W:w:X:x|Zs|Z:";
// The modification template pairs options with a reset form, the same name with an n added, and
// puts that longer form first: with B ahead of Bn, the word -Bn would match B. A name followed by
// a colon takes a value and one followed by a bar takes none, so -q needs a word and -qn does not.
// Here Zs takes a value, the new command, while in the submission template it is a bare flag.
const char *const kModifyTemplate =
    "Bn|B|bn|b:Cn|C:cn|c:Dn|D:Epn|En|Ep:E:en|e:Fn|F:fn|f:Hn|H|h|isn|is:in|i:Jdn|Jd:Jn|J:kn|k:"
    "Ln|L:Mn|M:mn|m:Nn|N|nn|n:on|o:Pn|P:ptln|ptl:pn|p:Qn|Q:qn|q:Rn|R:rncn|rnc:rn|r|Sn|S:spn|sp:"
    "sn|s:tn|t:un|u:V|vn|v:Wn|W:wn|w:xn|x|Zsn|Zs:Z:";
// The library's own template for option files.
const char *const kFileTemplate = "E:T:w:f:k:R:m:J:L:u:U:i:o:e:n:q:b:t:sp:s:c:W:F:D:S:C:M:P:p:v:Ip|"
                                  "Is|I|r|H|x|N|B|h|V|G:X:";

// Owns one submission record for the length of a test scope. A test takes a new one when it needs
// a clean start, because option bits, limits and file transfers from earlier parses stay in the
// record and would mix with the next result.
struct Record {
  submit req{};
  Record() {
    // Zero is a value a limit can hold (-W 0 stores 0), so a zero-filled record could not show
    // that a limit was left alone. The tests read -1 as not given and -2 as reset by a
    // modification.
    for (int &l : req.rLimits) l = -1;
  }
  ~Record() { freeSubmit(&req); }
  // Copying is forbidden because two records would hold the same pointers and the destructor would
  // hand them to freeSubmit twice.
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
};

// What one parse produced. The texts are copies, so they outlive the buffer on parse's stack, and
// the channels are kept apart because the tests check which one a message went to.
struct Result {
  int rc;
  std::string msg; // the caller's buffer
  std::string err; // standard error
  std::string out; // standard output
};

// Parses the words (after a program name) into the record, with every option applied
// unless masks are given.
Result parse(submit &req, std::vector<std::string> words, const char *tmpl = kSubmitTemplate,
             int mask = ~0, int mask2 = ~0, bool useMsg = true) {
  // The parser reads a command's argument vector, so the first word has to be a program name; it
  // also shows up in messages such as "vsub: illegal option -- jx".
  words.insert(words.begin(), "vsub");
  std::vector<char *> argv;
  // The pointers lead into the strings of words, which is a by-value copy that does not grow after
  // this loop, so they stay valid through the call and the parser gets writable text that belongs
  // to no caller.
  for (auto &w : words) argv.push_back(w.data());
  // The vector ends in a null pointer like the one main receives. The count passed below is
  // words.size(), which leaves this entry out.
  argv.push_back(nullptr);
  // The buffer has the full length the parser may write and starts empty, so an empty msg in the
  // result means that nothing was written there.
  char buf[VN_SUBOPT_MSG_LEN] = "";
  char *bufp = buf;
  // optind is a process-wide index that a parse leaves behind the words it has read. Without this
  // reset the next call would start in the middle of its words or past their end.
  optind = 1;
  // GoogleTest allows one capture per stream at a time, so a test must end its own capture before
  // it calls parse. Both captures end right after the call, before any check can print.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // With useMsg false the parser gets a null pointer in place of the buffer, which is how the
  // tests reach the path that sends messages to standard error.
  int rc =
      setOption_(int(words.size()), argv.data(), tmpl, &req, mask, mask2, useMsg ? &bufp : nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return {rc, buf, err, out};
}

// Makes a null field readable and keeps it apart from an empty one. The difference counts: after
// "-o same -e same" the error file is expected to be "", not null. Building a std::string from a
// null pointer would be undefined.
std::string str(const char *s) {
  return s ? s : "(null)";
}

// ---- flags and texts --------------------------------------------------------------

struct FieldCase {
  // One row: the words to parse, the exact bits expected in both option words, and, where the
  // option stores a value, a reader for the field with the text it should give. A null reader
  // means that just the bits are checked.
  std::vector<std::string> words;
  int options, options2;
  std::function<std::string(const submit &)> field;
  std::string want;
};

TEST(SubOptRows, EachOptionFillsItsFieldAndBits) {
  // Short names for the two parameter bits that many options set in options2 beside their own: -q
  // brings P, -J brings R, and -I or -G bring neither.
  const int P = SUB2_PENDING_PARAM, R = SUB2_RUNNING_PARAM;
  // Rows worth knowing: -J and -Jd turn line breaks into underscores while -q and -E keep them; an
  // error file equal to the output file becomes empty and loses its bit; -O adds SUB_MODIFY_ONCE
  // when another option came before it, but not when it comes first; and both "--" and the first
  // plain word end the options, so a later -B is not seen.
  const FieldCase cases[] = {
      {{"-B"}, SUB_NOTIFY_BEGIN, P, nullptr, ""},
      {{"-N"}, SUB_NOTIFY_END, P, nullptr, ""},
      {{"-x"}, SUB_EXCLUSIVE, P, nullptr, ""},
      {{"-r"}, SUB_RERUNNABLE, R, nullptr, ""},
      {{"-H"}, 0, SUB2_HOLD, nullptr, ""},
      {{"-K"}, 0, SUB2_BLOCK, nullptr, ""},
      {{"-I"}, SUB_INTERACTIVE, 0, nullptr, ""},
      {{"-Ip"}, SUB_INTERACTIVE | SUB_PTY, 0, nullptr, ""},
      {{"-Is"}, SUB_INTERACTIVE | SUB_PTY | SUB_PTY_SHELL, 0, nullptr, ""},
      {{"-Lp"}, 0, SUB2_PORT_RANGE, nullptr, ""},
      {{"-XF"}, 0, SUB2_XF, nullptr, ""},
      {{"-J", "a\nb"}, SUB_JOB_NAME, R, [](const submit &r) { return str(r.jobName); }, "a_b"},
      {{"-Jd", "d\r"},
       0,
       SUB2_JOB_DESC | R,
       [](const submit &r) { return str(r.job_description); },
       "d_"},
      {{"-q", "a\nb"}, SUB_QUEUE, P, [](const submit &r) { return str(r.queue); }, "a\nb"},
      {{"-qnormal"}, SUB_QUEUE, P, [](const submit &r) { return str(r.queue); }, "normal"},
      {{"-G", "grp"}, SUB_USER_GROUP, 0, [](const submit &r) { return str(r.userGroup); }, "grp"},
      {{"-g", "/jg"}, 0, SUB2_JOB_GROUP, [](const submit &r) { return str(r.job_group); }, "/jg"},
      {{"-L", "/bin/sh"},
       SUB_LOGIN_SHELL,
       P,
       [](const submit &r) { return str(r.loginShell); },
       "/bin/sh"},
      {{"-E", "pre\n1"},
       SUB_PRE_EXEC,
       P,
       [](const submit &r) { return str(r.preExecCmd); },
       "pre\n1"},
      {{"-Ep", "post"},
       SUB_POST_EXEC,
       P,
       [](const submit &r) { return str(r.postExecCmd); },
       "post"},
      {{"-i", "in"}, SUB_IN_FILE, P, [](const submit &r) { return str(r.inFile); }, "in"},
      {{"-is", "in"},
       0,
       SUB2_IN_FILE_SPOOL | P,
       [](const submit &r) { return str(r.inFile); },
       "in"},
      {{"-o", "out"}, SUB_OUT_FILE, R, [](const submit &r) { return str(r.outFile); }, "out"},
      {{"-oo", "out"},
       SUB_OUT_FILE,
       R | SUB2_OUT_OVERWRITE,
       [](const submit &r) { return str(r.outFile); },
       "out"},
      {{"-e", "err"}, SUB_ERR_FILE, R, [](const submit &r) { return str(r.errFile); }, "err"},
      {{"-eo", "err"},
       SUB_ERR_FILE,
       R | SUB2_ERR_OVERWRITE,
       [](const submit &r) { return str(r.errFile); },
       "err"},
      {{"-o", "same", "-e", "same"},
       SUB_OUT_FILE,
       R,
       [](const submit &r) { return str(r.errFile); },
       ""},
      {{"-o", "a", "-e", "b"},
       SUB_OUT_FILE | SUB_ERR_FILE,
       R,
       [](const submit &r) { return str(r.errFile); },
       "b"},
      {{"-P", "proj"},
       SUB_PROJECT_NAME,
       P,
       [](const submit &r) { return str(r.projectName); },
       "proj"},
      {{"-u", "me@x"}, SUB_MAIL_USER, P, [](const submit &r) { return str(r.mailUser); }, "me@x"},
      {{"-w", "done(1)"},
       SUB_DEPEND_COND,
       P,
       [](const submit &r) { return str(r.dependCond); },
       "done(1)"},
      {{"-cwd", "/tmp/w"}, 0, SUB2_CWD, [](const submit &r) { return str(r.cwd); }, "/tmp/w"},
      {{"-cwdc", "/tmp/w"},
       0,
       SUB2_CWD | SUB2_CWDC,
       [](const submit &r) { return str(r.cwd); },
       "/tmp/w"},
      {{"-c", "wd", "dir"}, 0, SUB2_CWD, [](const submit &r) { return str(r.cwd); }, "dir"},
      {{"-A", "prof"}, 0, SUB2_APP, [](const submit &r) { return str(r.app); }, "prof"},
      {{"-rnc", "cmd"},
       0,
       SUB2_EL_NOTIFY_CMD | R,
       [](const submit &r) { return str(r.elNotifyCmd); },
       "cmd"},
      {{"-Z", "new"}, 0, SUB2_MODIFY_CMD, [](const submit &r) { return str(r.newCommand); }, "new"},
      {{"-Zs"}, 0, SUB2_JOB_CMD_SPOOL | P, nullptr, ""},
      {{"-sp", "7"},
       0,
       SUB2_JOB_PRIORITY | P,
       [](const submit &r) { return std::to_string(r.userPriority); },
       "7"},
      {{"-Q", "1 2"},
       0,
       SUB2_RERUNEXIT | R,
       [](const submit &r) { return str(r.rerunExit); },
       "1 2 "},
      {{"-k", "/ckpt"},
       SUB_CHKPNT_DIR,
       P,
       [](const submit &r) { return str(r.chkpntDir); },
       "/ckpt"},
      {{"-proxy"},
       SUB_RES_REQ,
       0,
       [](const submit &r) { return str(r.resReq); },
       "rusage[proxy=1]"},
      {{"-dl", "-di", "img"}, 0, SUB2_REGISTRY_LOGIN | SUB2_DOCKER, nullptr, ""},
      {{"-U", "tmpl"}, 0, SUB2_MSG_TEMPLATE, nullptr, ""},
      {{"-O", "optfile", "-q", "x"}, SUB_QUEUE, P, nullptr, ""},
      {{"-q", "x", "-O", "optfile"}, SUB_QUEUE | SUB_MODIFY_ONCE, P, nullptr, ""},
      {{"-q", "a", "--", "-B"}, SUB_QUEUE, P, nullptr, ""},
      {{"-q", "a", "cmd", "-B"}, SUB_QUEUE, P, nullptr, ""},
  };
  // The rows run without a configuration directory, so whatever VN_ENVDIR names in the environment
  // of the person running the tests cannot change the result.
  ScopedEnv noConf("VN_ENVDIR", std::nullopt);
  for (const auto &c : cases) {
    Record r;
    Result res = parse(r.req, c.words);
    std::string label = c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : "");
    EXPECT_EQ(res.rc, 0) << label << ": " << res.msg << res.err;
    // The whole word is compared, not one bit of it, so an option that also sets a bit it should
    // not set fails its row.
    EXPECT_EQ(r.req.options, c.options) << label;
    EXPECT_EQ(r.req.options2, c.options2) << label;
    // Calling an empty std::function throws std::bad_function_call, so rows without a reader must
    // be skipped here.
    if (c.field) {
      EXPECT_EQ(c.field(r.req), c.want) << label;
    }
  }
}

// An option can be spelled with its value attached, with its suffix attached, or with the suffix
// as a word of its own. All the spellings here must lead to the same field and must leave the
// field of the bare letter untouched.
TEST(SubOptRows, SplitSuffixesAndPrefixesGiveTheSameOption) {
  ScopedEnv noConf("VN_ENVDIR", std::nullopt);
  {
    Record a, b;
    ASSERT_EQ(parse(a.req, {"-qnormal"}).rc, 0);
    ASSERT_EQ(parse(b.req, {"-q", "normal"}).rc, 0);
    EXPECT_STREQ(a.req.queue, b.req.queue);
  }
  {
    Record a;
    // The word p after -L is read as the suffix of -Lp and not as the name of a shell, so the port
    // range bit is set and loginShell stays null.
    ASSERT_EQ(parse(a.req, {"-L", "p"}).rc, 0);
    EXPECT_EQ(a.req.options2, SUB2_PORT_RANGE);
    EXPECT_EQ(a.req.loginShell, nullptr);
  }
  for (std::vector<std::string> words :
       {std::vector<std::string>{"-E", "NV", "X_A=1"}, {"-e", "nv", "X_A=1"}, {"-ENV", "X_A=1"}}) {
    // The environment table belongs to the process and not to the record, so a new Record does not
    // empty it. Without this clear, the size check would depend on what earlier parses had added.
    subAddEnv_().clear();
    Record a;
    ASSERT_EQ(parse(a.req, words).rc, 0) << words[0];
    ASSERT_EQ(subAddEnv_().size(), 1u) << words[0];
    EXPECT_EQ(subAddEnv_()[0].second, "1");
    // E and e are options of their own, for the pre-execution command and the error file. Once NV
    // or nv completes the longer name, neither may keep a value.
    EXPECT_EQ(a.req.preExecCmd, nullptr);
    EXPECT_EQ(a.req.errFile, nullptr);
  }
  subAddEnv_().clear();
  {
    // The file template has no "app": the word -app is option a with its suffix.
    Record a;
    ScopedEnv env("VN_ENVDIR", std::nullopt);
    std::string tmpl = std::string("a:") + kFileTemplate;
    Result res = parse(a.req, {"-app", "nosuch"}, tmpl.c_str());
    EXPECT_EQ(res.rc, -1);
    EXPECT_EQ(res.msg, "nosuch: Invalid application name");
    // The name is stored before the profile is looked up, so it is still in the record after the
    // failure.
    EXPECT_STREQ(a.req.app, "nosuch");
  }
  {
    // A suffix form whose value is missing.
    Record a;
    Result res = parse(a.req, {"-cwd"});
    EXPECT_EQ(res.rc, -1);
    EXPECT_EQ(res.msg, "vsub: option requires an argument -- cwd\n");
  }
}

// A masked option must still have its value consumed. If "q1" were left behind after the ignored
// -q, it would count as the first plain word, parsing would stop there, and -J would not be
// reached.
TEST(SubOptRows, MaskedOptionsAreAcceptedAndIgnored) {
  ScopedEnv noConf("VN_ENVDIR", std::nullopt);
  Record r;
  Result res =
      parse(r.req, {"-q", "q1", "-J", "j", "-o", "out", "-is", "f", "-sp", "3", "-B", "-c", "5"},
            kSubmitTemplate, SUB_JOB_NAME, 0);
  ASSERT_EQ(res.rc, 0) << res.err;
  EXPECT_EQ(r.req.queue, nullptr);
  EXPECT_STREQ(r.req.jobName, "j");
  EXPECT_EQ(r.req.outFile, nullptr);
  EXPECT_EQ(r.req.inFile, nullptr);
  EXPECT_EQ(r.req.userPriority, 0);
  // mask holds SUB_JOB_NAME alone, so the values of -q and -o are dropped, while mask2 of 0 drops
  // those of -is and -sp. The plain flag -B sets its bit although the mask does not hold it.
  EXPECT_EQ(r.req.options, SUB_JOB_NAME | SUB_NOTIFY_BEGIN);
  EXPECT_EQ(r.req.rLimits[0], 300) << "limits are not masked";
  // The second word of masks: -is applied through mask2 while -i stays masked.
  Record s;
  ASSERT_EQ(parse(s.req, {"-is", "f"}, kSubmitTemplate, 0, SUB2_IN_FILE_SPOOL).rc, 0);
  EXPECT_STREQ(s.req.inFile, "f");
}

// ---- limits -----------------------------------------------------------------------

struct LimitCase {
  // index is the slot in rLimits and value is what the slot should hold after conversion: seconds
  // for the time limits, kilobytes for the memory and file sizes.
  std::vector<std::string> words;
  int index;
  int value;
};

TEST(SubOptLimits, ValuesAndUnits) {
  // Times are given as minutes or hour:minute: 1:30 is 90 minutes, 5400 seconds, and 35791394
  // minutes give 2147483640, just under the largest int. Sizes without a unit are kilobytes: 2G is
  // 2 * 1024 * 1024 = 2097152, 2048B is 2 and 1T is 2^30. When a limit is repeated the first value
  // stays, so "-W 5 -W 7" gives 300.
  const LimitCase cases[] = {
      {{"-c", "1:30"}, 0, 5400},
      {{"-c", "10"}, 0, 600},
      {{"-W", "35791394"}, 9, 2147483640},
      {{"-W", "0"}, 9, 0},
      {{"-C", "0"}, 4, 0},
      {{"-M", "2G"}, 5, 2097152},
      {{"-M", "2048B"}, 5, 2},
      {{"-M", "3m"}, 5, 3072},
      {{"-M", "100"}, 5, 100},
      {{"-D", "1T"}, 2, 1 << 30},
      {{"-F", "5K"}, 1, 5},
      {{"-S", "9"}, 3, 9},
      {{"-v", "4"}, 8, 4},
      {{"-p", "12"}, 10, 12},
      {{"-ptl", "2:00"}, 7, 7200},
      {{"-ptl", "5"}, 7, 300},
      {{"-ptl", "0:7"}, 7, 420},
      {{"-M", "5", "-M", "7"}, 5, 5},
      {{"-W", "5", "-W", "7"}, 9, 300},
  };
  for (const auto &c : cases) {
    Record r;
    Result res = parse(r.req, c.words);
    EXPECT_EQ(res.rc, 0) << c.words[0] << " " << c.words[1] << ": " << res.msg;
    EXPECT_EQ(r.req.rLimits[c.index], c.value) << c.words[0] << " " << c.words[1];
  }
}

// Words that must be refused and the exact text expected in the caller's buffer. Later tests share
// this type, so the return value -1 is implied and has no field.
struct BadCase {
  std::vector<std::string> words;
  std::string msg;
};

TEST(SubOptLimits, BadValuesAndTheirMessages) {
  // One minute more than the largest accepted run limit gives 2147483700 seconds, which no longer
  // fits an int. For 1:35791394 the message quotes the part after the colon only. Zero is refused
  // by -M, -D, -F, -S, -v, -p and -ptl, though -C and -W accept it. Some messages end in a newline
  // and others do not, and callers that print the buffer see that difference.
  const BadCase cases[] = {
      {{"-W", "35791395"}, "35791395: RUNLIMIT value is too big"},
      {{"-c", "1:35791394"}, "35791394: CPULIMIT value is too big"},
      {{"-c", "x"}, "x: Invalid CPULIMIT specification"},
      {{"-c", "1:-2"}, "1:-2: Invalid CPULIMIT specification"},
      {{"-W", ":5"}, ":5: Invalid RUNLIMIT specification"},
      {{"-W", "5:"}, "5:: Invalid RUNLIMIT specification"},
      {{"-C", "-1"}, "-1: CORELIMIT value should be a positive integer"},
      {{"-C", "abc"}, "abc: CORELIMIT value should be a positive integer"},
      {{"-C", "4294967296"}, "4294967296: CORELIMIT value should be a positive integer"},
      {{"-M", "99999999999999999999G"},
       "99999999999999999999G: MEMLIMT value should be a positive integer"},
      {{"-M", "9999999999999T"}, "9999999999999T: MEMLIMT value should be a positive integer"},
      {{"-M", "0"}, "0: MEMLIMT value should be a positive integer"},
      {{"-M", "2X"}, "2X: MEMLIMT value should be a positive integer"},
      {{"-D", "0"}, "0: DATALIMIT value should be a positive integer"},
      {{"-F", "0"}, "0: FILELIMIT value should be a positive integer"},
      {{"-S", "0"}, "0: STACKLIMIT value should be a positive integer"},
      {{"-v", "0"}, "0: SWAPLIMIT value should be a positive integer\n"},
      {{"-p", "x"}, "x: PROCESSLIMIT value should be a positive integer\n"},
      {{"-p", "0"}, "0: PROCESSLIMIT value should be a positive integer\n"},
      {{"-p", "2147483647"}, "2147483647: PROCESSLIMIT value is too big\n"},
      {{"-ptl", "0"},
       "0, Pending time limit value should be in a format of [hour:]minut and "
       "cannot be 0\n"},
      {{"-ptl", "0:0"},
       "0:0, Pending time limit value should be in a format of [hour:]minut and "
       "cannot be 0\n"},
      {{"-ptl", "35791395"}, "35791395: Pending time limit value is too big\n"},
      {{"-W", "10/a", "-c", "5/b"}, "More than one host_spec is specified: <a> and <b>"},
  };
  for (const auto &c : cases) {
    Record r;
    Result res = parse(r.req, c.words);
    EXPECT_EQ(res.rc, -1) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(res.msg, c.msg) << c.words[0] << " " << c.words[1];
  }
  // Without a buffer the message goes to standard error with one newline.
  Record r;
  // This message has no newline of its own in the buffer, so the standard error path has to add
  // one.
  Result res = parse(r.req, {"-M", "0"}, kSubmitTemplate, ~0, ~0, false);
  EXPECT_EQ(res.err, "0: MEMLIMT value should be a positive integer\n");
  Record q;
  // This one already ends in a newline, and the same path must not add a second.
  res = parse(q.req, {"-v", "0"}, kSubmitTemplate, ~0, ~0, false);
  EXPECT_EQ(res.err, "0: SWAPLIMIT value should be a positive integer\n");
}

// A host specification may follow a time limit after a slash. -c and -W write to the same hostSpec
// field, so the two have to agree when both carry a name.
TEST(SubOptLimits, HostSpecs) {
  Record w;
  ASSERT_EQ(parse(w.req, {"-W", "10/"}).rc, 0);
  // A slash with nothing behind it still counts as a specification for -W: an empty string is
  // stored and the bit is set. The same form with -c, below, leaves the field null. The limit
  // itself is taken in both cases, 10 minutes as 600 seconds.
  EXPECT_STREQ(w.req.hostSpec, "");
  EXPECT_EQ(w.req.options & SUB_HOST_SPEC, SUB_HOST_SPEC);
  EXPECT_EQ(w.req.rLimits[9], 600);
  Record c;
  ASSERT_EQ(parse(c.req, {"-c", "10/"}).rc, 0);
  EXPECT_EQ(c.req.hostSpec, nullptr);
  EXPECT_EQ(c.req.rLimits[0], 600);
  Record both;
  // Naming the same host twice is no conflict; only different names are refused. 1:0 is 60
  // minutes, so 3600 seconds.
  ASSERT_EQ(parse(both.req, {"-c", "10/hostA", "-W", "1:0/hostA"}).rc, 0);
  EXPECT_STREQ(both.req.hostSpec, "hostA");
  EXPECT_EQ(both.req.rLimits[9], 3600);
}

TEST(SubOptLimits, CheckLimitIsSinglePrecision) {
  // In single precision 35791394 is held as 35791392, and 60 times that is 2147483520, still below
  // 2^31. 35791395 is held as 35791396, and its product passes 2^31. Computing this in double or
  // in integers could move the border the tests fix here.
  EXPECT_TRUE(checkLimit(35791394, 60));
  EXPECT_FALSE(checkLimit(35791395, 60));
  // Just below 2^31 single precision values lie 128 apart, and 2147483520 is the last of them.
  // 2147483600 is nearer to 2^31 than to that value, so it is refused although it would fit an
  // int.
  EXPECT_TRUE(checkLimit(2147483520, 1));
  EXPECT_FALSE(checkLimit(2147483600, 1)) << "rounds up to 2^31 in single precision";
  // The result is in minutes: 1:5 is 60 + 5. An hour part that is not a number counts as 0, so x:5
  // gives 5, while a negative part or a total of zero gives -1. A caller can therefore treat -1 as
  // the one failure value.
  EXPECT_EQ(convertHourMin("1:5"), 65);
  EXPECT_EQ(convertHourMin("x:5"), 5);
  EXPECT_EQ(convertHourMin("-1:5"), -1);
  EXPECT_EQ(convertHourMin("0"), -1);
  EXPECT_EQ(convertHourMin("12"), 12);
}

// ---- times, processors, checkpoint -------------------------------------------------

TEST(SubOptValues, BeginAndTermTimes) {
  Record r;
  ASSERT_EQ(parse(r.req, {"-b", "10:30", "-t", "1:2:10:30"}).rc, 0);
  EXPECT_GT(r.req.beginTime, 0);
  // Only the order of the two times is compared, because their absolute values depend on the day
  // and hour at which the test runs.
  EXPECT_GT(r.req.termTime, r.req.beginTime);
  Record bad;
  Result res = parse(bad.req, {"-b", "25:99"});
  EXPECT_EQ(res.rc, -1);
  EXPECT_EQ(vnserrno, VNSE_BAD_TIME);
  // The expected text is built right after the parse, while vnserrno still holds the error, since
  // vnSSysMsg words its message from it.
  EXPECT_EQ(res.msg, std::string("25:99:") + vnSSysMsg());
  Record bad2;
  res = parse(bad2.req, {"-t", "x"}, kSubmitTemplate, ~0, ~0, false);
  EXPECT_EQ(res.rc, -1);
  // The error number is set by hand so that the expected text is that of a bad time, whatever
  // value the failed parse left behind.
  vnserrno = VNSE_BAD_TIME;
  EXPECT_EQ(res.err, std::string("x: ") + vnSSysMsg());
}

TEST(SubOptValues, ProcessorCounts) {
  // num and max are the values expected in the record even when the parse fails: "8,2" is refused
  // after both numbers were stored, while a zero anywhere leaves both fields at 0. A single number
  // fills both, and a second -n does not replace the first.
  struct Case {
    std::vector<std::string> words;
    int rc, num, max;
    std::string msg;
  } cases[] = {
      {{"-n", "4"}, 0, 4, 4, ""},
      {{"-n", "2,8"}, 0, 2, 8, ""},
      {{"-n", "2", "-n", "6"}, 0, 2, 2, ""},
      {{"-n", "8,2"}, -1, 8, 2, "Invalid argument for option -n"},
      {{"-n", "0"}, -1, 0, 0, "The number of processors must be a positive integer"},
      {{"-n", "2,0"}, -1, 0, 0, "The number of processors must be a positive integer"},
  };
  for (const auto &c : cases) {
    Record r;
    Result res = parse(r.req, c.words);
    EXPECT_EQ(res.rc, c.rc) << c.words[1];
    EXPECT_EQ(r.req.numProcessors, c.num) << c.words[1];
    EXPECT_EQ(r.req.maxNumProcessors, c.max) << c.words[1];
    EXPECT_EQ(res.msg, c.msg) << c.words[1];
    // Errors of -n go to two places, the buffer and standard error, where most limit messages go
    // to just one. A caller that prints the buffer shows the text twice.
    EXPECT_EQ(res.err, c.msg.empty() ? "" : c.msg + "\n") << "also on standard error";
  }
}

TEST(SubOptValues, Checkpoint) {
  // The checkpoint method is not kept in the record: the parser puts it into the process
  // environment, so the test holds the variable in a scope and starts with it unset.
  ScopedEnv method("VN_ECHKPNT_METHOD", std::nullopt);
  ScopedEnv prefix("VN_ENV_PREFIX", std::nullopt);
  Record r;
  // Leading spaces are skipped, the period is given in minutes and stored as 600 seconds, and the
  // method sets no bit of its own.
  ASSERT_EQ(parse(r.req, {"-k", "  /ckpt 10 method=blcr"}).rc, 0);
  EXPECT_STREQ(r.req.chkpntDir, "/ckpt");
  EXPECT_EQ(r.req.chkpntPeriod, 600);
  EXPECT_EQ(r.req.options, SUB_CHKPNT_DIR | SUB_CHKPNT_PERIOD);
  EXPECT_STREQ(getenv("VN_ECHKPNT_METHOD"), "blcr");
  // The argument is one directory, then at most one period and one method. A word that starts with
  // a digit is judged as a period, so 1x and a second number get the period message; a word such
  // as fast gets the syntax message; an empty or repeated method gets its own.
  const BadCase bad[] = {
      {{"-k", "/ckpt 10 20"}, "20: Invalid checkpoint period value"},
      {{"-k", "/ckpt 0"}, "0: Invalid checkpoint period value"},
      {{"-k", "/ckpt 1x"}, "1x: Invalid checkpoint period value"},
      {{"-k", "/ckpt fast"},
       "fast: Syntax error. Correct syntax is vsub -k \"chkpnt_dir [period] [method=checkpoint "
       "method]\""},
      {{"-k", "/ckpt method="},
       "method=: Syntax error. Correct syntax is method=name of your checkpoint method"},
      {{"-k", "/ckpt method=a method=b"},
       "method=b: Syntax error. Correct syntax is method=name of your checkpoint method"},
  };
  for (const auto &c : bad) {
    Record b;
    Result res = parse(b.req, c.words);
    EXPECT_EQ(res.rc, -1) << c.words[1];
    EXPECT_EQ(res.msg, c.msg) << c.words[1];
  }
}

TEST(SubOptValues, ExclusiveAndLengthChecks) {
  const std::string longName(4096, 'f');
  // Exclusive options are refused in either order, so both orders have a row. For the containers
  // the order decides the wording, since the option that comes second is the one named. The length
  // rows sit one character past the longest accepted project name (59) and mail address (63),
  // which the record ok then checks.
  const BadCase cases[] = {
      {{"-is", "a", "-i", "b"}, "isn|is|in|i options are exclusive"},
      {{"-i", "a", "-is", "b"}, "isn|is|in|i options are exclusive"},
      {{"-Z", "a", "-Zs"}, "Zsn|Zs|Z options are exclusive"},
      {{"-Zs", "-Z", "b"}, "Zsn|Zs|Z options are exclusive"},
      {{"-o", longName}, longName + ": File name too long"},
      {{"-i", longName}, longName + ": File name too long"},
      {{"-P", std::string(60, 'p')}, std::string(60, 'p') + ":  project name too long"},
      {{"-u", std::string(64, 'u')}, std::string(64, 'u') + ": Mail destination name too long"},
      {{"-sp", "0"}, "0: Illegal job priority"},
      {{"-s", "NOSIG"}, "NOSIG: Illegal signal value"},
      {{"-dx", "v"}, "The option -dx is invalid"},
      {{"-XY"}, "The option -XY is invalid"},
      {{"-di", "img", "-Si", "s"}, "-Si: Cannot run Apptainer job while Docker job is enabled"},
      {{"-Si", "s", "-di", "img"}, "The option -di cannot be used while Apptainer job is enabled"},
  };
  for (const auto &c : cases) {
    Record r;
    Result res = parse(r.req, c.words);
    EXPECT_EQ(res.rc, -1) << c.words[0];
    // The buffer holds VN_SUBOPT_MSG_LEN bytes with the zero, so 1023 characters of a message
    // survive. The file name rows produce over 4096, and only the start of the name can be
    // compared.
    EXPECT_EQ(res.msg, c.msg.substr(0, VN_SUBOPT_MSG_LEN - 1))
        << c.words[0] << " (cut to the buffer)";
  }
  Record ok;
  ASSERT_EQ(parse(ok.req, {"-P", std::string(59, 'p'), "-u", std::string(63, 'u')}).rc, 0);
  Record sig;
  Result res = parse(sig.req, {"-s", "USR1"});
  ASSERT_EQ(res.rc, 0);
  EXPECT_EQ(res.out, "-s option is set\n");
  EXPECT_GT(sig.req.sigValue, 0);
}

// ---- the environment and the containers ----------------------------------------------

TEST(SubOptEnv, SelectionFillsTheTables) {
  // The tables of added and removed variables are shared by the whole process, so this test clears
  // them before it starts and again when it is done.
  subAddEnv_().clear();
  subRmEnv_().clear();
  int opts2 = 0;
  // none does not empty the list of removed variables; it enters the single word "all" there.
  EXPECT_EQ(processEnv("none", &opts2), 0);
  EXPECT_EQ(subRmEnv_(), std::vector<std::string>{"all"});
  subRmEnv_().clear();
  // Traced piece by piece: spaces around A=1 go; ~B and the empty value of C both mean removal; D
  // has no equals sign and changes nothing; E==x=y keeps the first part after the equals signs, x;
  // and the quotes protect the comma in 'F=a,b' and stay in the text.
  EXPECT_EQ(processEnv(" A=1 , ~B,C=,D, E==x=y,'F=a,b'", &opts2), 0);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(subAddEnv_(), (Pairs{{"A", "1"}, {"E", "x"}, {"'F", "a,b'"}}));
  EXPECT_EQ(subRmEnv_(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(opts2, 0);
  // A second value for A replaces the first one in place instead of adding a pair, and the two
  // image variables switch on their container bits in the caller's word.
  EXPECT_EQ(processEnv("A=2,VN_DOCKER_IMAGE=u,VN_SINGULARITY_IMAGE=s", &opts2), 0);
  EXPECT_EQ(subAddEnv_()[0], (std::pair<std::string, std::string>{"A", "2"}));
  EXPECT_EQ(opts2, SUB2_DOCKER | SUB2_SINGULARITY);
  EXPECT_EQ(processEnv("", &opts2), 0);
  testing::internal::CaptureStderr();
  // A removal cannot carry a value, so ~A=1 fails the whole list. The reason goes to standard
  // error, as processEnv has no message buffer.
  EXPECT_EQ(processEnv("X=1,~A=1", &opts2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ENV value invalid. Job not submitted.\n");
  subAddEnv_().clear();
  subRmEnv_().clear();

  // envword works like strtok: the first call gets the text, later calls pass null to go on, and
  // the text is cut in place, so it must be a writable array. The trailing comma yields one empty
  // word before the null, so a loop has to stop at null and not at an empty word.
  char list[] = " a , \"b,c\" ,";
  EXPECT_STREQ(envword(list, ','), "a");
  EXPECT_STREQ(envword(nullptr, ','), "\"b,c\"");
  EXPECT_STREQ(envword(nullptr, ','), "");
  EXPECT_EQ(envword(nullptr, ','), nullptr);
}

TEST(SubOptEnv, ContainerOptionsSetTheEnvironment) {
  // Container options land in the process environment and not in the record. Each variable they
  // touch gets a scope here, because a value left from another test would satisfy the checks
  // below.
  ScopedEnv a("VN_DOCKER_IMAGE", std::nullopt), b("VN_DOCKER_OPTIONS", std::nullopt),
      c("APPTAINER_BIND", std::nullopt), d("SINGULARITY_BIND", std::nullopt),
      e("VN_SINGULARITY_OPTIONS", std::nullopt), f("VN_ENVDIR", std::nullopt);
  Record r;
  ASSERT_EQ(parse(r.req, {"-di", "ubuntu", "-do", "--rm"}).rc, 0);
  EXPECT_STREQ(getenv("VN_DOCKER_IMAGE"), "ubuntu");
  EXPECT_STREQ(getenv("VN_DOCKER_OPTIONS"), "--rm");
  Record s;
  // -S followed by the word b is the split form of -Sb, and it fills the bind variable under both
  // names. -So takes the next word as its value even though it starts with a dash.
  ASSERT_EQ(parse(s.req, {"-S", "b", "/x:/y", "-So", "-c"}).rc, 0);
  EXPECT_STREQ(getenv("APPTAINER_BIND"), "/x:/y");
  EXPECT_STREQ(getenv("SINGULARITY_BIND"), "/x:/y");
  EXPECT_STREQ(getenv("VN_SINGULARITY_OPTIONS"), "-c");
  // The bare -S is the stack limit, which must stay unset when b completed a longer option.
  EXPECT_EQ(s.req.rLimits[3], -1);
}

TEST(SubOptEnv, DockerRunUserNeedsTheClusterSetting) {
  vorntest::TempDir dir;
  const std::string yaml = dir.path() + "/vn.yaml";
  ScopedEnv env("VN_ENVDIR", dir.path());
  ScopedEnv opts("VN_DOCKER_OPTIONS", std::nullopt);
  FILE *f = fopen(yaml.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("cluster:\n  name: mini\n  administrators: [vnadmin]\n  allow_docker_run_change_user: "
        "\"n\"\n  hosts:\n    - name: hosta\nqueues:\n  - name: short\n    priority: 30\n"
        "general:\n  default_queue: short\n",
        f);
  // The file must be closed before the configuration is read, or its text might still sit in the
  // stream's buffer.
  fclose(f);
  vorntest::ScopedParam confdir(VN_CONFDIR, dir.path());
  vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
  ASSERT_NE(conf, nullptr);
  // Checks the setup itself: if the setting were not read as "n", the refusal tested below would
  // fail for a reason outside the parser.
  ASSERT_STREQ(conf->cluster.allow_docker_run_change_user, "n");
  Record r;
  Result res = parse(r.req, {"-di", "img", "-do", "-u 0"});
  EXPECT_EQ(res.rc, -1);
  EXPECT_EQ(res.msg, "Specifying Docker run user is not allowed");
  Record ok;
  // With the same setting in force, docker options that name no user pass, so the refusal above
  // comes from "-u 0" and not from -do as such.
  EXPECT_EQ(parse(ok.req, {"-di", "img", "-do", "--rm"}).rc, 0);
}

// ---- exit values ---------------------------------------------------------------------

TEST(SubOptQueue, RequeueExitValues) {
  testing::internal::CaptureStderr();
  // The list is rewritten into a normal form: the repeated 1 and the out-of-range 256 are reported
  // and dropped, !0 becomes -1, and EXCLUDE(3) is spread into separate words. A space follows
  // every word, the last one included.
  const char *got = processQparam("1 1 256 !0 EXCLUDE(3)");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "1 -1 EXCLUDE( 3 ) ");
  EXPECT_EQ(err, "requeue exit value <1> is repeated; ignoring\n"
                 "requeue exit values <256> is not an interger between 0-255; ignored\n");
  testing::internal::CaptureStderr();
  // Bad words alone are not fatal, as the call above shows. The null comes when nothing usable is
  // left, and then a closing line follows the separate reports.
  EXPECT_EQ(processQparam("x ) 300"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "requeue exit values <x> is not an interger between 0-255; ignored\n"
            "requeue exit values <)> is not an interger between 0-255; ignored\n"
            "requeue exit values <300> is not an interger between 0-255; ignored\n"
            "Exit values invalid\n");
  // The word splitter moves the caller's pointer along and needs writable text. An opening
  // parenthesis stays attached to exclude, a closing one is a word of its own, and spaces are not
  // needed around either.
  char line[] = "exclude(4 5) 6";
  char *p = line;
  std::vector<std::string> words;
  while (char *w = a_getNextWord_(&p)) words.emplace_back(w);
  EXPECT_EQ(words, (std::vector<std::string>{"exclude(", "4", "5", ")", "6"}));
  Record r;
  Result res = parse(r.req, {"-Q", "abc"});
  EXPECT_EQ(res.rc, -1);
  EXPECT_EQ(res.msg, "") << "always standard error";
  // A list whose result does not fit is refused rather than cut.
  std::string many;
  // 700 copies of nine characters make 6300, far more than the result may hold.
  for (int i = 0; i < 700; i++) many += "EXCLUDE( ";
  testing::internal::CaptureStderr();
  EXPECT_EQ(processQparam(("1 " + many).c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exit values invalid\n");
}

// ---- modification ------------------------------------------------------------------

TEST(SubOptModify, ResetFormsSetDefaults) {
  // Shows how a reset is recorded for each kind of field: flags and texts set their bit in
  // delOptions or delOptions2, limits and times become -2, and processor counts become 0x7fffffff.
  // -2 has to differ from the -1 of an untouched limit, or a reset would look like no change.
  struct Case {
    std::string word;
    std::function<bool(const submit &)> check;
  } cases[] = {
      {"-Bn", [](const submit &r) { return r.delOptions == SUB_NOTIFY_BEGIN; }},
      {"-rn", [](const submit &r) { return r.delOptions == SUB_RERUNNABLE; }},
      {"-Hn", [](const submit &r) { return r.delOptions2 == SUB2_HOLD; }},
      {"-Zsn", [](const submit &r) { return r.delOptions2 == SUB2_JOB_CMD_SPOOL; }},
      {"-qn", [](const submit &r) { return r.delOptions == SUB_QUEUE; }},
      {"-Jdn", [](const submit &r) { return r.delOptions2 == SUB2_JOB_DESC; }},
      {"-kn", [](const submit &r) { return r.delOptions == (SUB_CHKPNT_DIR | SUB_CHKPNT_PERIOD); }},
      {"-Wn", [](const submit &r) { return r.rLimits[9] == -2; }},
      {"-cn", [](const submit &r) { return r.rLimits[0] == -2; }},
      {"-ptln", [](const submit &r) { return r.rLimits[7] == -2; }},
      {"-pn", [](const submit &r) { return r.rLimits[10] == -2; }},
      {"-bn", [](const submit &r) { return r.beginTime == -2; }},
      {"-tn", [](const submit &r) { return r.termTime == -2; }},
      {"-nn",
       [](const submit &r) {
         return r.numProcessors == 0x7fffffff && r.maxNumProcessors == 0x7fffffff;
       }},
  };
  for (const auto &c : cases) {
    Record r;
    // The parser learns from this bit in the record that it is changing an existing job, so it
    // must be set before the call.
    r.req.options = SUB_MODIFY;
    Result res = parse(r.req, {c.word}, kModifyTemplate);
    EXPECT_EQ(res.rc, 0) << c.word << res.err;
    EXPECT_TRUE(c.check(r.req)) << c.word;
  }
  // Outside a modification a reset form changes nothing.
  Record plain;
  ASSERT_EQ(parse(plain.req, {"-Bn", "-Wn"}, kModifyTemplate).rc, 0);
  EXPECT_EQ(plain.req.delOptions, 0);
  // The word is accepted without an error, and the limit keeps the -1 the record began with.
  EXPECT_EQ(plain.req.rLimits[9], -1);
}

TEST(SubOptModify, SettingAndResettingConflict) {
  // err and msg are both compared, and an empty one means that channel must stay silent. Flags,
  // texts and limits report the conflict on standard error, whereas times and processor counts use
  // the buffer. The input file row gets the wording for exclusive options instead.
  struct Case {
    std::vector<std::string> words;
    std::string err, msg;
  } cases[] = {
      {{"-B", "-Bn"}, "You cannot modify and set default at the same time\n", ""},
      {{"-q", "a", "-qn"}, "You cannot modify and set default at the same time\n", ""},
      {{"-W", "5", "-Wn"}, "You cannot modify and set default at the same  time\n", ""},
      {{"-b", "10:00", "-bn"}, "", "You cannot modify and set default at the same time"},
      {{"-n", "2", "-nn"}, "", "You cannot modify and set default at the same time"},
      {{"-is", "f", "-in"}, "", "isn|is|in|i options are exclusive"},
  };
  for (const auto &c : cases) {
    Record r;
    r.req.options = SUB_MODIFY;
    Result res = parse(r.req, c.words, kModifyTemplate);
    EXPECT_EQ(res.rc, -1) << c.words[0];
    EXPECT_EQ(res.err, c.err) << c.words[0];
    EXPECT_EQ(res.msg, c.msg) << c.words[0];
  }
  // -Zs in a modification carries the new command.
  Record z;
  z.req.options = SUB_MODIFY;
  ASSERT_EQ(parse(z.req, {"-Zs", "newcmd"}, kModifyTemplate).rc, 0);
  EXPECT_STREQ(z.req.newCommand, "newcmd");
  EXPECT_EQ(z.req.options2 & (SUB2_MODIFY_CMD | SUB2_JOB_CMD_SPOOL),
            SUB2_MODIFY_CMD | SUB2_JOB_CMD_SPOOL);
}

// ---- ending ------------------------------------------------------------------------

TEST(SubOptEnd, ChecksAfterTheLastOption) {
  ScopedEnv noConf("VN_ENVDIR", std::nullopt);
  // These combinations can be judged only when all words have been read: the job array shows in
  // the value of -J, which comes after -I or -K here, and an image could still follow -dl.
  const BadCase cases[] = {
      {{"-I", "-J", "arr[1-4]"}, "Interactive job not supported for job arrays"},
      {{"-K", "-J", "arr[1-4]"}, "Job array doesn't support -K option"},
      {{"-dl"}, "Container registration login option specified without specifying container image"},
  };
  for (const auto &c : cases) {
    Record r;
    Result res = parse(r.req, c.words);
    EXPECT_EQ(res.rc, -1) << c.words[0];
    EXPECT_EQ(res.msg, c.msg) << c.words[0];
  }
  Record r;
  // T is listed in the template, so it is no illegal option, but the parser has no handling for
  // it. It fails without a word on either channel, and a caller has just the return value to go
  // by.
  Result res = parse(r.req, {"-T", "x"}, kFileTemplate);
  EXPECT_EQ(res.rc, -1) << "a letter without a row";
  EXPECT_EQ(res.msg, "");
  EXPECT_EQ(res.err, "");
  Record u;
  res = parse(u.req, {"-jx"});
  EXPECT_EQ(res.rc, -1);
  EXPECT_EQ(res.msg, "vsub: illegal option -- jx\n");
  Record n;
  // No longer name in the template fits, so the word is read as -n with the attached value osuch,
  // which is not a number.
  res = parse(n.req, {"-nosuch"});
  EXPECT_EQ(res.msg, "The number of processors must be a positive integer") << "a prefix of -n";
}

TEST(SubOptEnd, WhereTheCommandWouldEndTheStatusIsLeftForIt) {
  // The parser does not end the process itself. It returns -1 and leaves in optionExitStatus the
  // status the command should exit with: 255 after a usage text or a bad environment value, and 0
  // after -V, where the return value is -1 too although nothing went wrong.
  struct Case {
    std::vector<std::string> words;
    int status;
    bool usage;
  } cases[] = {
      {{"-h"}, 255, true},        {{"-I", "-K"}, 255, true}, {{"-K", "-Is"}, 255, true},
      {{"-I", "-Ip"}, 255, true}, {{"-K", "-K"}, 255, true}, {{"-ENV", "~A=1"}, 255, false},
      {{"-V"}, 0, false},
  };
  for (const auto &c : cases) {
    Record r;
    Result res = parse(r.req, c.words);
    EXPECT_EQ(res.rc, -1) << c.words[0];
    EXPECT_EQ(optionExitStatus, c.status) << c.words[0];
    // rfind with position 0 can match only at the start of the text, so the comparison asks
    // whether standard error begins with the usage line.
    EXPECT_EQ(res.err.rfind("Usage: vsub [-h] [-V]\n", 0) == 0, c.usage) << c.words[0];
  }
  // An -r name the parser does not know, from a template that lists it.
  Record rx;
  Result res = parse(rx.req, {"-rx"}, "rx|r|");
  EXPECT_EQ(res.rc, -1);
  EXPECT_EQ(optionExitStatus, 255);
  EXPECT_EQ(res.err.rfind("Usage: vsub [-h] [-V]\n", 0), 0u);
  Record ok;
  ASSERT_EQ(parse(ok.req, {"-B"}).rc, 0);
  // The case before left 255, so this also proves that a new parse sets the status back to -1, the
  // value that means the command should go on.
  EXPECT_EQ(optionExitStatus, -1);
}

TEST(SubOptEnd, OptionFileName) {
  // The option file's flag and name are globals, so they are put into a known state first and the
  // flag is cleared again below for the tests that follow.
  optionFlag = 0;
  optionFileName[0] = '\0';
  Record r;
  ASSERT_EQ(parse(r.req, {"-O", "/tmp/opt\nfile"}).rc, 0);
  EXPECT_EQ(optionFlag, 1);
  EXPECT_STREQ(optionFileName, "/tmp/opt_file");
  Record tooLong;
  // 1024 characters and their terminating zero need 1025 bytes, and such a name is refused and not
  // shortened.
  EXPECT_EQ(parse(tooLong.req, {"-O", std::string(1024, 'x')}).rc, -1);
  optionFlag = 0;
  Record a;
  ASSERT_EQ(parse(a.req, {"-a", "esub\ntext"}).rc, 0);
  EXPECT_STREQ(additionEsubInfo, "esub_text");
}

// ---- resource requirements and hosts ----------------------------------------------

const char *const kCluster = R"(
cluster: mini
master: hosta
conf: {VN_API_CONNTIMEOUT: "1", VN_API_RECVTIMEOUT: "2"}
types: [linux]
models: [{name: x86_64, cpuFactor: 60}]
resources: [{name: cs}]
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true, maxCpus: 8, maxMem: 7000, resources: [cs]}
  - {name: hostb, addr: 127.0.0.2, server: true, maxCpus: 4, maxMem: 1000}
)";

TEST(SubOptResReq, MergedCheckedAndStripped) {
  // The cluster must be up and the client set before the parse, because resource names such as cs
  // are checked against what the cluster defines.
  MiniCluster mc{kCluster};
  ClusterClient client{mc};
  Record r;
  Result res = parse(r.req, {"-R", "  select[cs] span[hosts=-1]"});
  ASSERT_EQ(res.rc, 0) << res.err;
  EXPECT_EQ(r.req.options, SUB_RES_REQ);
  // span[hosts=-1] is accepted in the argument but taken out of the stored text.
  EXPECT_EQ(std::string(r.req.resReq).find("span[hosts=-1]"), std::string::npos);
  // The same record is used again on purpose: a second -R is joined to the first, so both cs and
  // mem=10 must be found afterwards. Most other options keep or replace a single value.
  res = parse(r.req, {"-R", "rusage[mem=10]"});
  ASSERT_EQ(res.rc, 0) << res.err;
  EXPECT_NE(std::string(r.req.resReq).find("mem=10"), std::string::npos);
  EXPECT_NE(std::string(r.req.resReq).find("cs"), std::string::npos);

  Record bad;
  res = parse(bad.req, {"-R", "nosuchres"});
  EXPECT_EQ(res.rc, -1);
  // Even with a buffer at hand, the reason for a refused requirement goes to standard error, so a
  // caller cannot count on the buffer being filled after -1.
  EXPECT_EQ(res.msg, "") << "always standard error";
  EXPECT_NE(res.err.find("Invalid resource requirements\n"), std::string::npos);

  Record big;
  res = parse(big.req, {"-R", std::string(5120, 'a')});
  EXPECT_EQ(res.rc, -1);
  EXPECT_EQ(res.err, "Resource requirements too long\n");

  Record proxy;
  // -proxy writes to the same field as -R, so it has to add its rusage part to the text already
  // there.
  ASSERT_EQ(parse(proxy.req, {"-R", "select[cs]", "-proxy"}).rc, 0);
  EXPECT_NE(std::string(proxy.req.resReq).find("proxy=1"), std::string::npos);
}

TEST(SubOptHosts, ListIsExpandedAndCopied) {
  MiniCluster mc{kCluster};
  ClusterClient client{mc};
  Record r;
  // A host may carry a preference after a plus sign; hostb+2 still counts as one host.
  Result res = parse(r.req, {"-m", "hosta hostb+2"});
  ASSERT_EQ(res.rc, 0) << res.msg << res.err;
  ASSERT_EQ(r.req.numAskedHosts, 2);
  EXPECT_STREQ(r.req.askedHosts[0], "hosta");
  EXPECT_EQ(r.req.options, SUB_HOST);
  Record empty;
  // A list of blanks names no host. It fails without a message in the buffer.
  res = parse(empty.req, {"-m", " "});
  EXPECT_EQ(res.rc, -1);
  EXPECT_EQ(res.msg, "");
}

// ---- file transfers ----------------------------------------------------------------

TEST(SubOptFiles, TransferSpecifications) {
  // sub and exec are the expected file names on the submitting and the executing side. The
  // direction of the arrow is turned into the option bits, and the two double-headed arrows mean
  // the same, a copy both ways. When the second name is missing, the first is used for both sides.
  struct Case {
    std::string arg;
    std::string sub, exec;
    int options;
  } ok[] = {
      {"a > b", "a", "b", XF_TO_EXEC},
      {"a <", "a", "a", XF_FROM_EXEC},
      {" a  <<  b ", "a", "b", XF_FROM_EXEC | XF_FROM_EXEC_APPEND},
      {"a <> b", "a", "b", XF_TO_EXEC | XF_FROM_EXEC},
      {"a >< b", "a", "b", XF_TO_EXEC | XF_FROM_EXEC},
      {"a >  ", "a", "a", XF_TO_EXEC},
  };
  // One record takes all six arguments, since each -f appends an entry to the list. The order of
  // the entries must follow the order of the words.
  Record r;
  for (const auto &c : ok) ASSERT_EQ(parse(r.req, {"-f", c.arg}).rc, 0) << c.arg;
  ASSERT_EQ(r.req.nxf, 6);
  for (int i = 0; i < 6; i++) {
    EXPECT_STREQ(r.req.xf[i].subFn, ok[i].sub.c_str()) << ok[i].arg;
    EXPECT_STREQ(r.req.xf[i].execFn, ok[i].exec.c_str()) << ok[i].arg;
    EXPECT_EQ(r.req.xf[i].options, ok[i].options) << ok[i].arg;
  }
  EXPECT_EQ(r.req.options & SUB_OTHER_FILES, SUB_OTHER_FILES);
  // More than one block of entries, and a second record owns its own list.
  Record many;
  for (int i = 0; i < 25; i++)
    ASSERT_EQ(parse(many.req, {"-f", "f" + std::to_string(i) + " > x"}).rc, 0);
  EXPECT_EQ(many.req.nxf, 25);
  EXPECT_STREQ(many.req.xf[24].subFn, "f24");
  EXPECT_STREQ(r.req.xf[0].subFn, "a");

  // The operator has to stand between spaces, so "a> b" and "a >b" fail, and a second operator
  // fails as well. The append form exists in -f for << only; >> is refused here, though the hook
  // lines tested further down accept it.
  const BadCase bad[] = {
      {{"-f", "a >> b"}, "Invalid file operation \">>\" specification in -f \"a >> b\""},
      {{"-f", "a b"}, "Invalid file operation \"\" specification in -f \"a b\""},
      {{"-f", "a> b"}, "Invalid file operation \">\" specification in -f \"a> b\""},
      {{"-f", "a >b"}, "Invalid file operation \">\" specification in -f \"a >b\""},
      {{"-f", "a < b > c"}, "Invalid file operation \"<\" specification in -f \"a < b > c\""},
      {{"-f", "> b"}, "Invalid local file specification in -f \"> b\""},
      {{"-f", "  > b"}, "Invalid local file specification in -f \"  > b\""},
  };
  for (const auto &c : bad) {
    Record b;
    Result res = parse(b.req, c.words);
    EXPECT_EQ(res.rc, -1) << c.words[1];
    EXPECT_EQ(res.msg, c.msg) << c.words[1];
  }
  Record restart;
  // For a restart -f is a plain flag that forces it, so the template lists it without a value and
  // no transfer entry may appear.
  restart.req.options = SUB_RESTART;
  ASSERT_EQ(parse(restart.req, {"-f"}, "f|").rc, 0);
  EXPECT_EQ(restart.req.options, SUB_RESTART | SUB_RESTART_FORCE);
  EXPECT_EQ(restart.req.nxf, 0);
}

// ---- usage texts -------------------------------------------------------------------

std::string usageOf(int options) {
  testing::internal::CaptureStderr();
  // The usage function prints and hands back 255 for the caller to exit with; it does not end the
  // process, which is why it can be called from a test.
  EXPECT_EQ(bsub_usage(options), 255);
  return testing::internal::GetCapturedStderr();
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  // Only text that ends in a newline becomes a line, so a last piece without one would be lost
  // without notice. The check after the loop catches it: at must have reached the end of the text.
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  EXPECT_EQ(at, text.size()) << "every line ends with a newline";
  return out;
}

TEST(SubOptUsage, VariantsAndTheirLines) {
  EXPECT_EQ(usageOf(SUB_EXPAND), "Usage: vexpand  [-h] [-V] [-R \"res_req\"] jobId\n");

  auto mod = lines(usageOf(SUB_MODIFY));
  // The count is asserted and not just expected, because the fixed indexes below would read past
  // the end of a shorter list.
  ASSERT_EQ(mod.size(), 34u);
  EXPECT_EQ(mod[0], "Usage: vmod [-h] [-V] [-B | -Bn] [-N | -Nn] [-r | -rn]");
  EXPECT_EQ(mod[1], "\t    [-x | -xn]");
  EXPECT_EQ(mod[17], "\t    [-n num_processors | -nn ]");
  // The literal is split because a hex escape swallows every hex digit after it: joined up, the d
  // of dependency_expression would become part of the last escape.
  EXPECT_EQ(mod[30], "\t    [-w \xe2\x80\x99"
                     "dependency_expression\xe2\x80\x99 | -wn]");
  EXPECT_EQ(mod[33], "\t    [job_ID | \"job_ID[index]\"]");

  auto rst = lines(usageOf(SUB_RESTART));
  ASSERT_EQ(rst.size(), 16u);
  EXPECT_EQ(rst[0], "Usage: vrestart [-h] [-V] [-B] [-f] [-N] [-x]");
  EXPECT_EQ(rst[1], "\t\t[-b begin_time]");
  EXPECT_EQ(rst[15], "\t\tcheckpoint_dir [job_ID | \"job_ID[index]\"]");

  // The modify and restart texts are chosen when their bit stands alone. With both bits set, or
  // with some other bit, the submission text is printed as for 0.
  for (int options : {0, SUB_MODIFY | SUB_RESTART, SUB_INTERACTIVE}) {
    auto sub = lines(usageOf(options));
    ASSERT_EQ(sub.size(), 55u);
    EXPECT_EQ(sub[0], "Usage: vsub [-h] [-V]");
    EXPECT_EQ(sub[1], "       vsub [-a esub_parameters]");
    EXPECT_EQ(sub[2], "\t    [-app|-A profile_name]");
    EXPECT_EQ(sub[23], "\t    [-Jd job_description");
    EXPECT_EQ(sub[24], "\t    [-k \"checkpoint_dir [checkpoint_period] [method=method_name]\"");
    EXPECT_EQ(sub[38], "\t    [-Q \"exit_code [EXCLIDE(exit_code)]\"]");
    EXPECT_EQ(sub[54], "\t    [-Zs]");
  }
}

} // namespace

namespace {

// ---- application profiles ----------------------------------------------------------

TEST(SubOptProfiles, AppAppliesTheProfileWithTheCallersMasks) {
  vorntest::TempDir dir;
  const std::string env = dir.path() + "/conf", home = dir.path() + "/home";
  mkdir(env.c_str(), 0755);
  mkdir(home.c_str(), 0755);
  // Three profiles for three outcomes: fluent has valid options and a variable to export, bad
  // holds a limit the parser refuses, and loop names itself.
  dir.write("conf/vn.apps", "begin app\nname = fluent\nVSUB_OPTIONS = -q short -n 4 -J 'my job'\n"
                            "FLUENT_LIC = 1055@lic\nend app\n"
                            "begin app\nname = bad\nVSUB_OPTIONS = -M 0\nend app\n"
                            "begin app\nname = loop\nVSUB_OPTIONS = -app loop\nend app\n");
  vnSetAppHome_(home.c_str());
  batchtest::BatchCluster mc("cluster: mini\nmaster: hosta\nhosts:\n"
                             "  - {name: hosta, addr: 127.0.0.1, server: true}\n");
  ScopedEnv envdir("VN_ENVDIR", env);
  ScopedEnv lic("FLUENT_LIC", std::nullopt);
  {
    Record r;
    // The profile is applied at the point where -app is read. Its -n 4 is therefore already stored
    // when -n 8 arrives, and the first count stays. With -app at the end, the command line would
    // have been first.
    Result res = parse(r.req, {"-app", "fluent", "-B", "-n", "8"});
    ASSERT_EQ(res.rc, 0) << res.msg << res.err;
    EXPECT_STREQ(r.req.app, "fluent");
    EXPECT_STREQ(r.req.queue, "short");
    EXPECT_STREQ(r.req.jobName, "my job");
    EXPECT_EQ(r.req.numProcessors, 4) << "the profile came first";
    EXPECT_EQ(r.req.options & SUB_NOTIFY_BEGIN, SUB_NOTIFY_BEGIN) << "the command line goes on";
    EXPECT_EQ(r.req.options2 & SUB2_APP, SUB2_APP);
    EXPECT_STREQ(getenv("FLUENT_LIC"), "1055@lic");
  }
  {
    Record r;
    // The caller's masks reach into the profile: with only the job name allowed, -q short is
    // ignored and -J still applies. -app itself works even though mask2 is 0.
    ASSERT_EQ(parse(r.req, {"-app", "fluent"}, kSubmitTemplate, SUB_JOB_NAME, 0).rc, 0);
    EXPECT_EQ(r.req.queue, nullptr);
    EXPECT_STREQ(r.req.jobName, "my job");
  }
  for (const char *name : {"bad", "loop", "none"}) {
    Record r;
    Result res = parse(r.req, {"-app", name});
    EXPECT_EQ(res.rc, -1) << name;
    // The same message covers a bad option inside the profile, a profile that leads back to
    // itself, and a name that is not there, so the text about the refused limit does not reach the
    // caller.
    EXPECT_EQ(res.msg, std::string(name) + ": Invalid application name");
  }
  // The application home is a process-wide setting that names a directory of this test, so it is
  // taken back before the test ends.
  vnSetAppHome_(nullptr);
}

} // namespace

namespace {

TEST(SubOptFiles, HookLinesReplaceTheListAndCancelledEntriesGo) {
  Record r;
  ASSERT_EQ(parse(r.req, {"-f", "a > b"}).rc, 0);
  // The line without an index carries the number of entries and starts a new list of that length.
  // The entry made by -f is gone, and four cancelled ones, with options 0, take its place.
  EXPECT_EQ(processXFReq("VN_SUB_OTHER_FILES", "4", &r.req), 0);
  EXPECT_EQ(r.req.nxf, 4);
  EXPECT_EQ(r.req.xf[0].options, 0) << "new entries stay cancelled until filled";
  // The number at the end of the name picks the entry, and the value must be in double quotes.
  // Spaces around the names are dropped.
  EXPECT_EQ(processXFReq("VN_SUB_OTHER_FILES_0", "\" in.dat >> /tmp/in.dat\"", &r.req), 0);
  // In these lines the operator needs no spaces, and a missing second name stays empty instead of
  // repeating the first.
  EXPECT_EQ(processXFReq("VN_SUB_OTHER_FILES_2", "\"out<\"", &r.req), 0);
  // An unknown operator is no error here: the call returns 0 and the entry stays cancelled. A
  // missing quote, an index outside the list or a count that is no number gives -1.
  EXPECT_EQ(processXFReq("VN_SUB_OTHER_FILES_3", "\"x ?? y\"", &r.req), 0);
  EXPECT_EQ(processXFReq("VN_SUB_OTHER_FILES_1", "unquoted", &r.req), -1);
  EXPECT_EQ(processXFReq("VN_SUB_OTHER_FILES_9", "\"a > b\"", &r.req), -1);
  EXPECT_EQ(processXFReq("VN_SUB_OTHER_FILES_x", "\"a > b\"", &r.req), -1);
  EXPECT_EQ(processXFReq("VN_SUB_OTHER_FILES", "many", &r.req), -1);
  EXPECT_STREQ(r.req.xf[0].subFn, "in.dat");
  EXPECT_STREQ(r.req.xf[0].execFn, "/tmp/in.dat");
  EXPECT_EQ(r.req.xf[0].options, XF_TO_EXEC | XF_TO_EXEC_APPEND);
  EXPECT_STREQ(r.req.xf[2].subFn, "out");
  EXPECT_STREQ(r.req.xf[2].execFn, "");
  EXPECT_EQ(r.req.xf[2].options, XF_FROM_EXEC);
  EXPECT_EQ(r.req.xf[3].options, 0);
  // Entries whose options are 0 are removed and the rest move up in order: of the four, 0 and 2
  // remain, so out.dat's neighbour "out" is found at index 1.
  compactXFReq(&r.req);
  ASSERT_EQ(r.req.nxf, 2);
  EXPECT_STREQ(r.req.xf[1].subFn, "out");
  // The reset word drops the list, clears the bit in options and sets it in delOptions, so the
  // request now says that the transfers are to be removed and not merely that none were given.
  EXPECT_EQ(processXFReq("VN_SUB_OTHER_FILES", "SUB_RESET", &r.req), 0);
  EXPECT_EQ(r.req.xf, nullptr);
  EXPECT_EQ(r.req.nxf, 0);
  EXPECT_EQ(r.req.options & SUB_OTHER_FILES, 0);
  EXPECT_EQ(r.req.delOptions & SUB_OTHER_FILES, SUB_OTHER_FILES);
  char text[] = " \t a b \n";
  // Trims both ends in place, tabs and newline included, and leaves the space between the words
  // alone; the text must therefore be writable.
  trimSpaces(text);
  EXPECT_STREQ(text, "a b");
}

} // namespace
