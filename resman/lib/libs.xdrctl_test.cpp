// Job control requests and small records: their words on the wire, the buffers the
// decoders keep, and the bounds that a peer cannot pass.
#include "codectest.h"
#include "lib.h"
#include "libs.xdr.h"
#include "testenv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using vorntest::AllocWatch;
using vorntest::Bytes;
using vorntest::decodeRecord;
using vorntest::encodeRecord;
using vorntest::releaseRecord;
using vorntest::Wire;

namespace {

// The tests spell out the expected message word by word with Wire, compare it with what a codec
// encodes, then decode it and check the fields. Failing inputs are often decoded into a record
// that already holds a result, which also shows what the codec does with the old contents. Some
// tests compare buffer addresses between decodes, because the peek and control codecs keep static
// buffers. Tests that watch allocations check that a huge count fails without a large request for
// memory.
constexpr unsigned V = 10260;

TEST(SignalReq, PeriodAndFlagsTravelOnlyForCheckpointDeleteAndRequeue) {
  struct Case {
    int sig;
    time_t period;
    Bytes wire;
  } cases[] = {
      {-1, 3600, Wire().i(-1).i(55).i(3600).i(4).i(2).b}, // checkpoint
      {-3, 10, Wire().i(-3).i(55).i(10).i(4).i(2).b},     // delete with a count
      {-23, 32, Wire().i(-23).i(55).i(32).i(4).i(2).b},   // requeue with a status
      {9, 0, Wire().i(9).i(55).i(2).b},                   // plain signal
      {-19, 0, Wire().i(-19).i(55).i(2).b},               // forced kill
  };
  for (const Case &c : cases) {
    // The job id has 55 in its low half and 2 in its high half. On the wire these are separate
    // words, with the period and flags between them when they are sent.
    signalReq req{c.sig, 55 | (VN_LONG_INT(2) << 32), c.period, 4};
    EXPECT_EQ(encodeRecord(xdr_signalReq, &req, V), c.wire) << c.sig;
    // The 777 is a leftover that the decoder must replace; for signal 9 no period arrives and the
    // field must still become 0.
    signalReq back{0, 0, 777, 0};
    ASSERT_TRUE(decodeRecord(xdr_signalReq, c.wire, &back, V)) << c.sig;
    EXPECT_EQ(back.jobId, req.jobId);
    EXPECT_EQ(back.chkPeriod, c.period) << c.sig << ": no period word gives 0";
  }
}

TEST(JobPeekReply, HostNameOf64FitsTheCodecBufferAnd65Fails) {
  std::string host64(64, 'h');
  Bytes bytes = Wire().s("/out/1.out").s("/spool").s(host64).i(1).b;
  jobPeekReply r{};
  ASSERT_TRUE(decodeRecord(xdr_jobPeekReply, bytes, &r, V));
  EXPECT_EQ(std::string(r.execHost), host64);
  EXPECT_STREQ(r.jobFile, "/out/1.out");
  EXPECT_STREQ(r.pSpoolDir, "/spool");
  EXPECT_EQ(r.hasErrFile, 1);
  EXPECT_EQ(encodeRecord(xdr_jobPeekReply, &r, V), bytes);
  char *jobFileBuf = r.jobFile;
  // Only the third string is too long, so the decode fails after the file name and the spool
  // directory have been read.
  EXPECT_FALSE(decodeRecord(xdr_jobPeekReply, Wire().s("f").s("").s(host64 + "h").i(0).b, &r, V));
  EXPECT_EQ(r.jobFile, jobFileBuf) << "every decode reuses the codec's buffers";
  // Release frees the spool directory alone; the other two strings stay in the codec's static
  // buffers.
  releaseRecord(xdr_jobPeekReply, &r);
  EXPECT_EQ(r.pSpoolDir, nullptr);
}

TEST(MigReq, TwoHostsFollowTheirCount) {
  Bytes bytes = Wire().i(8).i(1).i(2).s("m1").s("m2").i(0).b;
  migReq r{};
  ASSERT_TRUE(decodeRecord(xdr_migReq, bytes, &r, V));
  EXPECT_EQ(r.jobId, 8);
  EXPECT_EQ(r.options, 1);
  ASSERT_EQ(r.numAskedHosts, 2);
  EXPECT_STREQ(r.askedHosts[1], "m2");
  EXPECT_EQ(encodeRecord(xdr_migReq, &r, V), bytes);
  // The first name is good and the second has 65 characters. The record still holds two hosts from
  // the decode above, so the checks below cover both the old list and the half-read one.
  EXPECT_FALSE(
      decodeRecord(xdr_migReq, Wire().i(8).i(1).i(2).s("m1").s(std::string(65, 'x')).b, &r, V));
  EXPECT_EQ(r.numAskedHosts, 0);
  EXPECT_EQ(r.askedHosts, nullptr);
  AllocWatch watch;
  // At four bytes for the shortest name, 0x3fffffff names would need 4,294,967,292 bytes, and the
  // message ends right after the count.
  EXPECT_FALSE(decodeRecord(xdr_migReq, Wire().i(8).i(1).i(0x3fffffff).b, &r, V));
  if (AllocWatch::available()) {
    // The bound is on the largest single allocation since the watch began, so small ones made on
    // the way do not matter.
    EXPECT_LT(watch.largest(), 4096u);
  }
}

TEST(RunJobReq, HostsFollowTheOptionsAndFreeModeEmptiesTheRecord) {
  // The count comes before the job number here, while the migration request sends it after the
  // options. The last word is the high half of the job id.
  Bytes bytes = Wire().i(2).i(31).i(6).s("r1").s("r2").i(1).b;
  runJobRequest r{};
  ASSERT_TRUE(decodeRecord(xdr_runJobReq, bytes, &r, V));
  EXPECT_EQ(r.jobId, 31 | (VN_LONG_INT(1) << 32));
  EXPECT_EQ(r.options, 6);
  ASSERT_EQ(r.numHosts, 2);
  EXPECT_STREQ(r.hostname[0], "r1");
  EXPECT_EQ(encodeRecord(xdr_runJobReq, &r, V), bytes);
  releaseRecord(xdr_runJobReq, &r);
  EXPECT_EQ(r.numHosts, 0);
  EXPECT_EQ(r.hostname, nullptr);
  // The record was just released, so this failure starts from an empty one and leaves nothing to
  // free.
  EXPECT_FALSE(decodeRecord(xdr_runJobReq, Wire().i(0x7fffffff).i(31).i(6).b, &r, V));
}

TEST(SmallJobRecords, WireWordsOfEachRecord) {
  jobPeekReq peek{12 | (VN_LONG_INT(3) << 32)};
  // A job id with 3 in its high half gives the words 12 and 3; the records below use a plain 12,
  // so their high word is 0.
  EXPECT_EQ(encodeRecord(xdr_jobPeekReq, &peek, V), Wire().i(12).i(3).b);
  jobSwitchReq sw{};
  sw.jobId = 12;
  strcpy(sw.queue, "night");
  EXPECT_EQ(encodeRecord(xdr_jobSwitchReq, &sw, V), Wire().i(12).s("night").i(0).b);
  jobMoveReq mv{1, 12, 5};
  EXPECT_EQ(encodeRecord(xdr_jobMoveReq, &mv, V), Wire().i(1).i(12).i(5).i(0).b);
  jobAttrInfoEnt attr{};
  attr.jobId = 12;
  attr.port = 7000;
  strcpy(attr.hostname, "a1");
  EXPECT_EQ(encodeRecord(xdr_jobAttrReq, &attr, V), Wire().i(12).i(7000).s("a1").i(0).b);
  char text[] = "posted", dep[] = "done(4)", id[] = "4", grp[] = "/proj";
  vnMsg msg{1700000000, text};
  // The time takes a single unsigned word on the wire.
  EXPECT_EQ(encodeRecord(xdr_vnMsg, &msg, V), Wire().u(1700000000).s("posted").b);
  job_dep jd{dep, id, 64, 1};
  EXPECT_EQ(encodeRecord(xdr_jobdep, &jd, V), Wire().s("done(4)").s("4").i(64).i(1).b);
  job_group g{grp, 10};
  EXPECT_EQ(encodeRecord(xdr_jgroup, &g, V), Wire().s("/proj").i(10).b);

  jobSwitchReq swBack{};
  ASSERT_TRUE(decodeRecord(xdr_jobSwitchReq, Wire().i(12).s("night").i(0).b, &swBack, V));
  EXPECT_STREQ(swBack.queue, "night");
  // The queue name is an array inside the record, and 61 characters with their terminator do not
  // fit in it.
  EXPECT_FALSE(
      decodeRecord(xdr_jobSwitchReq, Wire().i(12).s(std::string(61, 'q')).i(0).b, &swBack, V));
  jobAttrInfoEnt attrBack{};
  ASSERT_TRUE(decodeRecord(xdr_jobAttrReq, Wire().i(12).i(7000).s("a1").i(0).b, &attrBack, V));
  EXPECT_EQ(attrBack.port, 7000);
  vnMsg msgBack{};
  ASSERT_TRUE(decodeRecord(xdr_vnMsg, Wire().u(5).s("hi").b, &msgBack, V));
  EXPECT_STREQ(msgBack.msg, "hi");
  // The text was allocated by the decoder. The switch and attribute records above keep theirs
  // inline and need no release.
  releaseRecord(xdr_vnMsg, &msgBack);
  job_dep depBack{};
  ASSERT_TRUE(decodeRecord(xdr_jobdep, Wire().s("ended(1)").s("1").i(32).i(0).b, &depBack, V));
  EXPECT_STREQ(depBack.jobid, "1");
  releaseRecord(xdr_jobdep, &depBack);
  job_group gBack{};
  // A negative limit passes through unchanged, since the codec sets no range on max_jobs.
  ASSERT_TRUE(decodeRecord(xdr_jgroup, Wire().s("/a").i(-1).b, &gBack, V));
  EXPECT_EQ(gBack.max_jobs, -1);
  releaseRecord(xdr_jgroup, &gBack);
}

TEST(ReduceReq, SectionOf600SlotsFailsAnd512Decodes) {
  // Builds job 9, a trail value of 1 and one section with requirement id 4, whose slot k holds k.
  // For -1 the loop adds no slots, but the count word still says -1.
  auto request = [](int slots) {
    Wire w;
    w.i(9).i(0).i(1).i(1).i(slots).i(4);
    for (int k = 0; k < slots; k++) w.i(k);
    return w.b;
  };
  reduceReq r{};
  EXPECT_FALSE(decodeRecord(xdr_reduceReq, request(600), &r, V));
  // The same record is decoded again after the failure, so the failed attempt must have left it in
  // a state that can be freed and refilled.
  ASSERT_TRUE(decodeRecord(xdr_reduceReq, request(512), &r, V));
  ASSERT_EQ(r.nRedSects, 1);
  EXPECT_EQ(r.redSects[0].nSlots, 512);
  EXPECT_EQ(r.redSects[0].slot[511], 511);
  EXPECT_EQ(r.redTrail, 1);
  EXPECT_EQ(encodeRecord(xdr_reduceReq, &r, V), request(512));
  EXPECT_FALSE(decodeRecord(xdr_reduceReq, request(-1), &r, V));
  AllocWatch watch;
  // 0x01000000 sections of at least 8 bytes would need 134,217,728 bytes, but the message ends at
  // the count.
  EXPECT_FALSE(decodeRecord(xdr_reduceReq, Wire().i(9).i(0).i(1).i(0x01000000).b, &r, V));
  if (AllocWatch::available()) {
    EXPECT_LT(watch.largest(), 4096u);
  }
  releaseRecord(xdr_reduceReq, &r);
  EXPECT_EQ(r.redSects, nullptr);
}

TEST(ControlReq, Version19CarriesNoMessage) {
  char name[] = "normal", text[] = "closed for repair";
  controlReq req{3, name, text};
  // The version given is 19, yet the message text is expected in the bytes: the encoder does not
  // look at the version.
  Bytes bytes = encodeRecord(xdr_controlReq, &req, 19);
  EXPECT_EQ(bytes, Wire().i(3).s("normal").s("closed for repair").b) << "the encoder sends all";
  controlReq back{};
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_controlReq, Wire().i(3).s("normal").b, &back, 19, &used));
  // Four bytes of opCode, four of string length, six of "normal" and two of padding make 16.
  EXPECT_EQ(used, 16u) << "opCode and name only";
  EXPECT_STREQ(back.name, "normal");
  EXPECT_STREQ(back.message, "");
  ASSERT_TRUE(decodeRecord(xdr_controlReq, bytes, &back, 20));
  EXPECT_STREQ(back.message, "closed for repair");
  // The address is kept to show that the next decode fills the same buffer, and that an empty
  // message clears the old text.
  char *message = back.message;
  ASSERT_TRUE(decodeRecord(xdr_controlReq, Wire().i(1).s("h").s("").b, &back, 20));
  EXPECT_EQ(back.message, message) << "the buffers are made once";
  EXPECT_STREQ(back.message, "");
  EXPECT_FALSE(
      decodeRecord(xdr_controlReq, Wire().i(1).s(std::string(65, 'n')).s("").b, &back, 20));
}

TEST(Passwd, BlockTravelsAs64LowercaseHexDigits) {
  unsigned char block[VN_PASSWD_BLOCK];
  // These bytes all have the top bit set, so an encoder that read them as signed would not pick
  // the right digits.
  for (int k = 0; k < VN_PASSWD_BLOCK; k++) block[k] = static_cast<unsigned char>(0xa0 + k);
  passwd pw{};
  char name[] = "svc";
  pw.pw_name = name;
  pw.pw_passwd = reinterpret_cast<char *>(block);
  Bytes bytes = encodeRecord(xdr_passwd, &pw, V);
  std::string digits;
  for (int k = 0; k < VN_PASSWD_BLOCK; k++) {
    char two[3];
    snprintf(two, sizeof two, "%02x", block[k]);
    digits += two;
  }
  EXPECT_EQ(bytes, Wire().s("svc").s(digits).b);
  passwd back{};
  ASSERT_TRUE(decodeRecord(xdr_passwd, bytes, &back, V));
  EXPECT_STREQ(back.pw_name, "svc");
  EXPECT_EQ(memcmp(back.pw_passwd, block, VN_PASSWD_BLOCK), 0);
  // A pair that is not hexadecimal ends the conversion; the rest are zero.
  ASSERT_TRUE(decodeRecord(xdr_passwd, Wire().s("svc").s("0aFFzz11").b, &back, V));
  // "0a" and "FF" convert, which also shows that capitals are accepted. "zz" stops the loop, so
  // the valid "11" after it is not used.
  unsigned char want[VN_PASSWD_BLOCK] = {0x0a, 0xff};
  EXPECT_EQ(memcmp(back.pw_passwd, want, VN_PASSWD_BLOCK), 0);
  // 66 digits are one pair more than the block holds, and the text is refused as a whole, not cut
  // short.
  EXPECT_FALSE(decodeRecord(xdr_passwd, Wire().s("svc").s(std::string(66, '0')).b, &back, V));
  releaseRecord(xdr_passwd, &back);
  EXPECT_EQ(back.pw_passwd, nullptr);
}

} // namespace
