// Submission records: a hand-written request, the storage a second decode replaces,
// the option-gated fields, framed file transfers and hostile counts.
#include "codectest.h"
#include "lib.h"
#include "libs.xdr.h"
#include "testenv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::AllocWatch;
using vorntest::Bytes;
using vorntest::decodeRecord;
using vorntest::encodeRecord;
using vorntest::readHexFile;
using vorntest::releaseRecord;
using vorntest::Wire;

namespace {

// Each encodeRecord and decodeRecord call below is given this same value, so bytes produced by one
// call can be compared with those of another.
constexpr unsigned V = 10260;

// A submitReq with its bounded buffers, released with everything a decode gave it.
struct Req {
  // Starts zeroed because a decode first releases whatever strings the record holds; an
  // indeterminate pointer would be freed there.
  submitReq r{};
  Req() { EXPECT_TRUE(allocSubmitReqBufs_(&r)); }
  ~Req() {
    // The release comes first and takes the strings, the transfers and the remembered hosts. It
    // leaves the bounded buffers alone, so these need their own call.
    releaseRecord(xdr_submitReq, &r);
    freeSubmitReqBufs_(&r);
  }
};

// The fewest fields of a submitReq on the wire, with the host list, the options words and
// the framed transfers given; every other string empty.
Wire minimalSubmitReq(unsigned options, int options2, std::vector<std::string> hosts, int nxf = 0,
                      const Wire &transfers = Wire()) {
  Wire w;
  // In wire order: options, queue, resReq, numProcessors, fromHost, dependCond, jobName, command.
  w.u(options).s("normal").s("").i(1).s("sub1").s("").s("job").s("cmd");
  for (int k = 0; k < 6; k++) w.s(""); // jobFile inFile outFile errFile preExecCmd hostSpec
  w.i(int(hosts.size()));
  for (const std::string &h : hosts) w.s(h);
  // The limit count precedes its words, and readLimits accepts other counts than 11. A test that
  // changes the count has to change the number of words with it.
  w.i(11);
  for (int k = 0; k < 11; k++) w.i(-1);
  // From submitTime to the transfers. The count nxf is written as given and not derived from the
  // transfers, so the caller must keep the two in step.
  w.u(1700000000).u(0).u(0).i(18).i(0).i(0).u(0).s("").s("").s("/tmp").i(nxf).append(transfers);
  // Ends at job_group. The gated strings are not written, so a caller that passes one of their
  // bits would have to append the text itself.
  w.s("").s("").i(0).i(1).s("").s("").i(options2).s("").s("").i(-1).s("").s("");
  return w;
}

TEST(SubmitReq, HandWrittenRequestDecodesEveryFieldInWireOrder) {
  Bytes bytes = readHexFile("testdata/batch_submitreq.hex");
  Req q;
  unsigned used = 0;
  // The decoder reports how many bytes it consumed. Comparing that with the file's size shows that
  // no field at the end was left unread.
  ASSERT_TRUE(decodeRecord(xdr_submitReq, bytes, &q.r, V, &used));
  EXPECT_EQ(used, bytes.size());
  const submitReq &r = q.r;
  EXPECT_EQ(r.options, 0x40000003u);
  EXPECT_STREQ(r.queue, "normal");
  EXPECT_STREQ(r.resReq, "mem>100");
  EXPECT_EQ(r.numProcessors, 4);
  EXPECT_STREQ(r.fromHost, "sub1");
  EXPECT_STREQ(r.jobName, "build");
  EXPECT_STREQ(r.command, "make -j4");
  EXPECT_STREQ(r.jobFile, "1700000000.1");
  EXPECT_STREQ(r.outFile, "out.%J");
  ASSERT_EQ(r.numAskedHosts, 2);
  EXPECT_STREQ(r.askedHosts[1], "h2");
  // readLimits takes the whole run of 13 words, 52 bytes, in one step and stores the first 11,
  // which keeps the cursor right for submitTime.
  EXPECT_EQ(r.rLimits[0], 600);
  EXPECT_EQ(r.rLimits[10], -1) << "limit words past the eleventh are dropped";
  EXPECT_EQ(r.submitTime, 1700000000) << "the field after 13 limit words is read in place";
  EXPECT_EQ(r.umask, 18);
  EXPECT_STREQ(r.subHomeDir, "/home/u");
  EXPECT_STREQ(r.cwd, "/home/u/src");
  ASSERT_EQ(r.nxf, 1);
  EXPECT_STREQ(r.xf[0].subFn, "a.txt");
  EXPECT_STREQ(r.xf[0].execFn, "b.txt");
  EXPECT_EQ(r.xf[0].options, 1);
  EXPECT_STREQ(r.projectName, "proj");
  EXPECT_EQ(r.maxNumProcessors, 8);
  EXPECT_STREQ(r.schedHostType, "X86_64");
  // Gates two of the strings checked below, job_description and rerunExit. postExecCmd depends on
  // a bit of the first options word instead.
  EXPECT_EQ(r.options2, 0x40004000);
  EXPECT_EQ(r.userPriority, -1);
  EXPECT_STREQ(r.job_group, "/g");
  EXPECT_STREQ(r.job_description, "nightly");
  EXPECT_EQ(r.app, nullptr) << "no SUB2_APP, no app string";
  EXPECT_EQ(r.elNotifyCmd, nullptr);
  EXPECT_STREQ(r.rerunExit, "99");
  EXPECT_STREQ(r.postExecCmd, "cleanup");
}

TEST(SubmitReq, FewerThanElevenLimitWordsLeaveTheRestAsTheyWere) {
  Wire w = minimalSubmitReq(0, 0, {});
  // Replace the 11 limit words by 2.
  Bytes b = w.b;
  // Adds up to 80: options 4, queue 12, resReq 4, numProcessors 4, fromHost 8, dependCond 4,
  // jobName 8, command 8, six empty strings 24 and the host count 4. The first terms are grouped
  // differently but give the same sum.
  size_t at = 4 * 1 + 8 + 8 + 4 + 8 + 4 + 8 + 8 + 6 * 4 + 4; // up to the limit count
  Bytes two = Wire().i(2).i(5).i(6).b;
  // Removes 48 bytes, the count and its 11 words. The replacement is 12 bytes: the count 2 and the
  // words 5 and 6.
  b.erase(b.begin() + long(at), b.begin() + long(at + 4 * 12));
  b.insert(b.begin() + long(at), two.begin(), two.end());
  Req q;
  // A marker value: the decode does not reset rLimits, so entries that no word arrives for must
  // still hold 42 afterwards.
  for (int &l : q.r.rLimits) l = 42;
  ASSERT_TRUE(decodeRecord(xdr_submitReq, b, &q.r, V));
  EXPECT_EQ(q.r.rLimits[0], 5);
  EXPECT_EQ(q.r.rLimits[1], 6);
  EXPECT_EQ(q.r.rLimits[2], 42);
  EXPECT_EQ(q.r.submitTime, 1700000000);
}

TEST(SubmitReq, EachGatedStringTravelsOnlyWithItsBit) {
  struct Case {
    unsigned options;
    int options2;
    const char *present; // the one gated field that travels
  } cases[] = {
      {0, SUB2_JOB_DESC, "job_description"},       {0, SUB2_APP, "app"},
      {0, SUB2_EL_NOTIFY_CMD, "elNotifyCmd"},      {0, SUB2_RERUNEXIT, "rerunExit"},
      {unsigned(SUB_POST_EXEC), 0, "postExecCmd"},
  };
  for (const Case &c : cases) {
    Req out;
    out.r.options = c.options;
    out.r.options2 = c.options2;
    // Duplicated on the heap for each field, because Req's destructor frees these strings.
    char text[] = "x";
    for (char **f : {&out.r.job_description, &out.r.app, &out.r.elNotifyCmd, &out.r.rerunExit,
                     &out.r.postExecCmd})
      *f = strdup(text);
    Bytes bytes = encodeRecord(xdr_submitReq, &out.r, V);
    // The comma expression clears both option words before the record is encoded. All five strings
    // are still set, so this is the size of a record whose gated strings stay behind.
    Bytes none = encodeRecord(xdr_submitReq, &(out.r.options = 0, out.r.options2 = 0, out.r), V);
    // Eight bytes are a length word of 4 and one character padded to 4.
    EXPECT_EQ(bytes.size(), none.size() + 8) << c.present << ": one string of one character";
    // The encode above cleared the option words, so they are put back before the bytes for the
    // decode are made.
    out.r.options = c.options;
    out.r.options2 = c.options2;
    bytes = encodeRecord(xdr_submitReq, &out.r, V);
    Req in;
    ASSERT_TRUE(decodeRecord(xdr_submitReq, bytes, &in.r, V)) << c.present;
    // Same order as names below, since the loop pairs the two arrays by index.
    const char *got[] = {in.r.job_description, in.r.app, in.r.elNotifyCmd, in.r.rerunExit,
                         in.r.postExecCmd};
    const char *names[] = {"job_description", "app", "elNotifyCmd", "rerunExit", "postExecCmd"};
    for (int k = 0; k < 5; k++) {
      if (std::string(names[k]) == c.present)
        EXPECT_STREQ(got[k], "x") << names[k];
      else
        EXPECT_EQ(got[k], nullptr) << names[k] << " with only " << c.present;
    }
  }
}

TEST(SubmitReq, SecondDecodeReleasesTheFirstHostsAndAFailedOneKeepsNone) {
  Req q;
  ASSERT_TRUE(decodeRecord(xdr_submitReq, minimalSubmitReq(0, 0, {"a", "b"}).b, &q.r, V));
  ASSERT_EQ(q.r.numAskedHosts, 2);
  // The codec itself remembers the list with a and b and releases it at the start of this decode,
  // whichever record is being filled.
  ASSERT_TRUE(decodeRecord(xdr_submitReq, minimalSubmitReq(0, 0, {"c"}).b, &q.r, V));
  ASSERT_EQ(q.r.numAskedHosts, 1);
  EXPECT_STREQ(q.r.askedHosts[0], "c");
  // The third host's length runs past the message: the decode fails in the host list.
  Bytes cut = Wire().u(0).s("q").s("").i(1).s("h").s("").s("j").s("c").b;
  for (int k = 0; k < 6; k++) cut = vorntest::concat({cut, Wire().s("").b});
  // A count of 3 needs at least 12 bytes and 20 follow, so the count passes and the third name
  // fails. By then numAskedHosts is 2, which tells the undo step how many names to free.
  cut = vorntest::concat({cut, Wire().i(3).s("h1").s("h2").u(1000).b});
  EXPECT_FALSE(decodeRecord(xdr_submitReq, cut, &q.r, V));
  EXPECT_EQ(q.r.numAskedHosts, 0);
  EXPECT_EQ(q.r.askedHosts, nullptr);
  // Nothing is remembered: a later decode releases no stale list (ASan watches).
  ASSERT_TRUE(decodeRecord(xdr_submitReq, minimalSubmitReq(0, 0, {"d"}).b, &q.r, V));
  EXPECT_STREQ(q.r.askedHosts[0], "d");
}

TEST(SubmitReq, ThreeTransfersFromALongerSenderReadInOrder) {
  // Each element carries two fields that this receiver does not know.
  Wire x;
  for (int k = 0; k < 3; k++)
    x.elem([k](Wire &e) {
      // For k = 0 the frame is 40 bytes: size word 4, two names of 8 each, options 4, then 4 and
      // 12 for the unknown fields. The reader must skip those last 16 bytes to find the next
      // element.
      e.s("in" + std::to_string(k)).s("out" + std::to_string(k)).i(k).i(99).s("future");
    });
  Bytes bytes = minimalSubmitReq(0, 0, {}, 3, x).b;
  Req q;
  ASSERT_TRUE(decodeRecord(xdr_submitReq, bytes, &q.r, V));
  ASSERT_EQ(q.r.nxf, 3);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(std::string(q.r.xf[k].subFn), "in" + std::to_string(k));
    EXPECT_EQ(std::string(q.r.xf[k].execFn), "out" + std::to_string(k));
    EXPECT_EQ(q.r.xf[k].options, k);
  }
  // This field lies behind the transfers, so a wrong skip inside any frame would show here.
  EXPECT_EQ(q.r.userPriority, -1);
}

// The wire form of one transfer, names of any length, as a sender writes it unframed.
Wire xFileWire(const std::string &sub, const std::string &exec, int options) {
  Wire w;
  w.s(sub).s(exec).i(options);
  return w;
}

TEST(XFile, NamesOf4096CharactersTravelAnd4097AreRefused) {
  const std::string sub(4096, 's'), exec(4096, 'e');
  // Zeroed so that the names are terminated: the copies below write 4096 characters and no null.
  xFile xf{};
  memcpy(xf.subFn, sub.data(), sub.size());
  memcpy(xf.execFn, exec.data(), exec.size());
  xf.options = 5;
  Bytes bytes = encodeRecord(xdr_xFile, &xf, V);
  EXPECT_EQ(bytes, xFileWire(sub, exec, 5).b);
  xFile back{};
  ASSERT_TRUE(decodeRecord(xdr_xFile, bytes, &back, V));
  EXPECT_EQ(std::string(back.subFn), sub);
  EXPECT_EQ(std::string(back.execFn), exec);
  EXPECT_EQ(back.options, 5);

  // One character more than the buffers can hold beside their terminator.
  const std::string tooLong(4097, 'x');
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"submission name", xFileWire(tooLong, "e", 1).b},
      {"execution name", xFileWire("s", tooLong, 1).b},
  };
  for (const Case &c : cases) {
    xFile bad{};
    EXPECT_FALSE(decodeRecord(xdr_xFile, c.bytes, &bad, V)) << c.what;
    // Even a refused name must leave terminated text. xdr_xFile empties both buffers before it
    // reads, so a failure on the first name leaves the second one empty.
    EXPECT_LT(strlen(bad.subFn), sizeof bad.subFn) << c.what;
    EXPECT_LT(strlen(bad.execFn), sizeof bad.execFn) << c.what;
  }
}

TEST(SubmitReq, ThreeTransfersWithLongestNamesDecodeWhole) {
  Wire x;
  for (int k = 0; k < 3; k++)
    x.elem([k](Wire &e) {
      // xFileWire writes no size word; elem adds the frame that transfers inside a submitReq need.
      // Each one is 8208 bytes here: 4 for the size, 4100 for each name and 4 for the options.
      e.append(xFileWire(std::string(4096, char('a' + k)), std::string(4096, char('A' + k)), k));
    });
  Bytes bytes = minimalSubmitReq(0, 0, {"h1"}, 3, x).b;
  Req q;
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_submitReq, bytes, &q.r, V, &used));
  EXPECT_EQ(used, bytes.size()) << "the fields after the transfers are read in place";
  ASSERT_EQ(q.r.nxf, 3);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(std::string(q.r.xf[k].subFn), std::string(4096, char('a' + k)));
    EXPECT_EQ(std::string(q.r.xf[k].execFn), std::string(4096, char('A' + k)));
    EXPECT_EQ(q.r.xf[k].options, k);
  }
  EXPECT_EQ(q.r.maxNumProcessors, 1);
  EXPECT_EQ(q.r.userPriority, -1);
  // Equality holds because these frames carry no unknown fields and the limit count is already 11;
  // a decode drops anything beyond that.
  EXPECT_EQ(encodeRecord(xdr_submitReq, &q.r, V), bytes);
}

TEST(SubmitReq, RoundTripKeepsEveryField) {
  Bytes bytes = readHexFile("testdata/batch_submitreq.hex");
  Req a, b;
  ASSERT_TRUE(decodeRecord(xdr_submitReq, bytes, &a.r, V));
  // The encoder looks at the bits and not at the pointers, so the two new strings travel only if
  // their bits are set as well.
  a.r.options2 |= SUB2_APP | SUB2_EL_NOTIFY_CMD;
  a.r.app = strdup("app1");
  a.r.elNotifyCmd = strdup("notify");
  // Has to come before the decode into b, which releases the host list that a.r still points to.
  Bytes first = encodeRecord(xdr_submitReq, &a.r, V);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(decodeRecord(xdr_submitReq, first, &b.r, V));
  // Compared with first and not with the file's bytes: the encoder writes 11 limit words where the
  // file has 13, and two strings were added.
  EXPECT_EQ(encodeRecord(xdr_submitReq, &b.r, V), first);
  EXPECT_STREQ(b.r.app, "app1");
  EXPECT_STREQ(b.r.elNotifyCmd, "notify");
  EXPECT_STREQ(b.r.askedHosts[0], "h1");
}

TEST(SubmitReq, EncodeRefusesBoundedStringsMissingOrTooLong) {
  Req q;
  std::string host65(65, 'h');
  // Req allocated this buffer, so it is freed before the pointer is cleared. The replacement below
  // is freed by Req's destructor in turn.
  free(q.r.hostSpec);
  q.r.hostSpec = nullptr;
  EXPECT_TRUE(encodeRecord(xdr_submitReq, &q.r, V).empty()) << "a null bounded buffer";
  // 66 bytes hold 65 characters and the terminator, one more than the codec's own size for this
  // field, so the text itself is valid and only its length is refused.
  ASSERT_TRUE(q.r.hostSpec = static_cast<char *>(calloc(66, 1)));
  strcpy(q.r.hostSpec, host65.c_str());
  EXPECT_TRUE(encodeRecord(xdr_submitReq, &q.r, V).empty()) << "65 characters in a 64 field";
  q.r.hostSpec[64] = '\0';
  EXPECT_FALSE(encodeRecord(xdr_submitReq, &q.r, V).empty()) << "64 characters fit";
}

TEST(SubmitReq, HostileCountsFailWithoutAllocation) {
  Bytes base = minimalSubmitReq(0, 0, {}).b;
  // Gives 76, the offset of the host count. With no hosts in the base message the limit count
  // follows directly, at 80.
  size_t hostsAt = 4 + 12 + 4 + 4 + 8 + 4 + 8 + 8 + 6 * 4;
  size_t limitsAt = hostsAt + 4;
  size_t nxfAt = limitsAt + 4 + 44 + 7 * 4 + 4 + 4 + 12;
  struct Case {
    const char *what;
    size_t at;
    int value;
  } cases[] = {
      {"host count", hostsAt, 0x7fffffff},   {"negative host count", hostsAt, -1},
      {"limit count", limitsAt, 0x40000000}, {"negative limit count", limitsAt, -5},
      {"transfer count", nxfAt, 0x10000000}, {"negative transfer count", nxfAt, -2},
  };
  for (const Case &c : cases) {
    Bytes b = base;
    Bytes word = Wire().i(c.value).b;
    std::copy(word.begin(), word.end(), b.begin() + long(c.at));
    Req q;
    // Starts after Req has allocated its buffers, so only what the decode asks for is measured.
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_submitReq, b, &q.r, V)) << c.what;
    if (AllocWatch::available()) {
      // 64 KiB is far above what this short message needs, while an array sized by the host count
      // 0x7fffffff would take gigabytes.
      EXPECT_LT(watch.largest(), 1u << 16) << c.what;
    }
    EXPECT_EQ(q.r.numAskedHosts, 0) << c.what;
    EXPECT_EQ(q.r.nxf, 0) << c.what;
  }
}

// ---- the caller's submission record ----------------------------------------------------

TEST(Submit, RoundTripAllocatesEveryStringAndSkipsUngatedOnes) {
  // Its strings, hosts and transfer live on the stack. Encoding only reads them, and the record
  // must not be released through the codec, which would free them.
  submit s{};
  s.options = SUB_POST_EXEC;
  s.options2 = SUB2_APP;
  char q[] = "normal", cmd[] = "sleep 1", cwd[] = "/w", app[] = "prof", post[] = "p",
       desc[] = "never sent", h1[] = "h1";
  char *hosts[] = {h1};
  s.queue = q;
  s.command = cmd;
  s.cwd = cwd;
  s.app = app;
  s.postExecCmd = post;
  // Set without SUB2_JOB_DESC, so the encoder must leave it out.
  s.job_description = desc;
  s.numAskedHosts = 1;
  s.askedHosts = hosts;
  for (int &l : s.rLimits) l = -1;
  s.rLimits[3] = 77;
  xFile xf{};
  strcpy(xf.subFn, "in");
  s.nxf = 1;
  s.xf = &xf;
  Bytes bytes = encodeRecord(xdr_submit, &s, V);
  ASSERT_FALSE(bytes.empty());
  // A submit always begins with both option words.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), Wire().i(SUB_POST_EXEC).i(SUB2_APP).b);
  // Must start zeroed, since xdr_submit hands the record to xdrReleaseHeld_ before it decodes.
  submit back{};
  ASSERT_TRUE(decodeRecord(xdr_submit, bytes, &back, V));
  EXPECT_STREQ(back.queue, "normal");
  EXPECT_STREQ(back.cwd, "/w");
  EXPECT_STREQ(back.app, "prof");
  EXPECT_STREQ(back.postExecCmd, "p");
  EXPECT_EQ(back.job_description, nullptr);
  EXPECT_EQ(back.rLimits[3], 77);
  ASSERT_EQ(back.nxf, 1);
  EXPECT_STREQ(back.xf[0].subFn, "in");
  EXPECT_EQ(encodeRecord(xdr_submit, &back, V), bytes);
  // A second decode into the filled record releases what the first gave it (ASan).
  ASSERT_TRUE(decodeRecord(xdr_submit, bytes, &back, V));
  // Unlike a submitReq, a submit owns its host list itself: the release frees the list the record
  // points to and consults no remembered one.
  releaseRecord(xdr_submit, &back);
  EXPECT_EQ(back.queue, nullptr);
  EXPECT_EQ(back.askedHosts, nullptr);
  EXPECT_EQ(back.numAskedHosts, 0);
}

TEST(Submit, CwdLongerThanItsBoundFails) {
  submit s{};
  // One character over the bound. cwd is the one string of a submit that is encoded with a length
  // limit, through xdrStrCopy_.
  std::string longCwd(4097, 'c');
  s.cwd = longCwd.data();
  EXPECT_TRUE(encodeRecord(xdr_submit, &s, V).empty());
}

// ---- the scheduler's answer and the modification -------------------------------------

TEST(SubmitSchedReply, Job77InNormalDecodesIntoTheCodecBuffers) {
  // The job id is split: its low word comes first and its array index last, behind both strings.
  Bytes bytes = Wire().i(77).i(-1).s("normal").s("").i(0).b;
  submitSchedReply r{};
  ASSERT_TRUE(decodeRecord(xdr_submitSchedReply, bytes, &r, V));
  EXPECT_EQ(r.jobId, 77);
  EXPECT_EQ(r.invalidReqIndx, -1);
  EXPECT_STREQ(r.queue, "normal");
  EXPECT_STREQ(r.invalidJobName, "");
  // Kept for the comparison below. The codec points each decoded reply at the same static buffers,
  // so the next decode also changes the text seen through r.
  char *buffer = r.queue;
  submitSchedReply again{};
  Bytes arr = Wire().i(78).i(0).s("short").s("bad").i(5).b;
  ASSERT_TRUE(decodeRecord(xdr_submitSchedReply, arr, &again, V));
  EXPECT_EQ(again.queue, buffer) << "the buffer is reused";
  // The index goes into the upper 32 bits: 78 + 5 * 4294967296 = 21474836558.
  EXPECT_EQ(again.jobId, 78 | (VN_LONG_INT(5) << 32));
  // Must precede the failing decode that follows, which empties the static buffers that again
  // still points to.
  EXPECT_EQ(encodeRecord(xdr_submitSchedReply, &again, V), arr);
  EXPECT_FALSE(decodeRecord(xdr_submitSchedReply,
                            Wire().i(1).i(0).s(std::string(61, 'q')).s("").i(0).b, &r, V))
      << "a queue name of 61 characters";
}

TEST(ModifyReq, NestedSubmissionWithUnknownTrailingFieldsIsSkipped) {
  Wire nested = minimalSubmitReq(0, 0, {"m1"});
  // Written inside the nested element, behind its last known field. If they were not skipped,
  // jobIdStr and the fields after it would be read from the wrong place.
  nested.i(123).s("future field");
  Wire w;
  w.i(500).i(SUB_QUEUE).elem([&](Wire &e) { e.append(nested); }).s("500[2]").i(SUB2_APP).i(2);
  modifyReq m{};
  // The codec does not allocate the bounded buffers of the nested submitReq, so they are needed
  // before the decode.
  ASSERT_TRUE(allocSubmitReqBufs_(&m.submitReq));
  ASSERT_TRUE(decodeRecord(xdr_modifyReq, w.b, &m, V));
  EXPECT_EQ(m.jobId, 500 | (VN_LONG_INT(2) << 32));
  EXPECT_EQ(m.delOptions, SUB_QUEUE);
  EXPECT_EQ(m.delOptions2, SUB2_APP);
  EXPECT_STREQ(m.jobIdStr, "500[2]");
  EXPECT_STREQ(m.submitReq.askedHosts[0], "m1");
  EXPECT_STREQ(m.submitReq.cwd, "/tmp");
  // A second decode releases the first id text (ASan watches for the leak).
  ASSERT_TRUE(decodeRecord(xdr_modifyReq, w.b, &m, V));
  // m is encoded while its host list still exists; the decode into back releases that list.
  Bytes again = encodeRecord(xdr_modifyReq, &m, V);
  modifyReq back{};
  ASSERT_TRUE(allocSubmitReqBufs_(&back.submitReq));
  ASSERT_TRUE(decodeRecord(xdr_modifyReq, again, &back, V));
  EXPECT_EQ(encodeRecord(xdr_modifyReq, &back, V), again);
  // m still points to hosts that the decode into back released. The codec frees a host list only
  // if it matches the remembered one, and clears the pointer in either case.
  releaseRecord(xdr_modifyReq, &m);
  releaseRecord(xdr_modifyReq, &back);
  // Releasing a modifyReq leaves the nested bounded buffers allocated, so they are freed
  // separately and last.
  freeSubmitReqBufs_(&m.submitReq);
  freeSubmitReqBufs_(&back.submitReq);
}

} // namespace

// The bytes as one record of a record stream, which reads through the stream's own
// operations and tells no position: framed transfers with fields this receiver does not
// know decode as from memory, and a transfer whose fields run past its frame fails.
TEST(SubmitReq, TransfersFromARecordStreamReadAsFromMemory) {
  auto decodeFromStream = [](const Bytes &wire, submitReq *r) {
    return vorntest::decodeFromRecordStream(xdr_submitReq, wire, r, V);
  };
  Wire x;
  for (int k = 0; k < 2; k++)
    x.elem([k](Wire &e) { e.s("in" + std::to_string(k)).s("out").i(k).i(99).s("future"); });
  Req q;
  ASSERT_TRUE(decodeFromStream(minimalSubmitReq(0, 0, {"h1"}, 2, x).b, &q.r));
  ASSERT_EQ(q.r.nxf, 2);
  EXPECT_STREQ(q.r.xf[1].subFn, "in1");
  EXPECT_STREQ(q.r.xf[1].execFn, "out");
  EXPECT_EQ(q.r.xf[1].options, 1);
  ASSERT_EQ(q.r.numAskedHosts, 1);
  EXPECT_STREQ(q.r.askedHosts[0], "h1");
  EXPECT_STREQ(q.r.cwd, "/tmp");
  EXPECT_EQ(q.r.maxNumProcessors, 1);
  EXPECT_EQ(q.r.userPriority, -1) << "the fields after the transfers are where they belong";

  // A frame of 12 bytes cannot hold two names and the options.
  Wire shortFrame;
  // The size word counts itself, and the fields behind it take 20 bytes: 8 for each name and 4 for
  // the options. An honest frame would say 24.
  shortFrame.i(12).s("in").s("out").i(0);
  Req bad;
  EXPECT_FALSE(decodeFromStream(minimalSubmitReq(0, 0, {"h1"}, 1, shortFrame).b, &bad.r));
  // The hosts had already been read when the transfer failed. The undo step covers everything from
  // the host list on, so both lists are dropped together.
  EXPECT_EQ(bad.r.nxf, 0);
  EXPECT_EQ(bad.r.xf, nullptr);
  EXPECT_EQ(bad.r.askedHosts, nullptr);
}
