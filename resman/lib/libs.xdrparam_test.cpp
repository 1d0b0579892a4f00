// The parameter, limit, profile and shared resource codecs: wire bytes written from the
// record tables at every version gate and power block condition, failed elements that
// cut their arrays, and hostile counts refused before anything is allocated.
#include "codectest.h"
#include "lib.h"
#include "testenv.h"
#include "vnsched.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace vorntest;

namespace {

// Each gate in paramWire has the form v > N, so the list holds both N and N + 1 for it: 9210 and
// 9211 sit on the two sides of the first, while 10240 is the upper side of gate 10239 and the
// lower side of gate 10240. A new gate needs its own pair here, or the loop over versions never
// sees it change the wire.
constexpr unsigned paramVersions[] = {9210,  9211,  9212,  9213,  9219,  9220,  9229,  9230,
                                      10239, 10240, 10241, 10242, 10249, 10250, 10251, 10260};

// Row k of the table holds k (ints), "s<k>" (strings) in the sample.
std::string S(int row) {
  return "s" + std::to_string(row);
}

// The record's string fields point into text, so a sample must outlive its use and must not go
// through xdr_vnfree, which would free memory the strings own. A copied sample would still point
// at the strings of the first one.
struct ParamSample {
  std::string text[84];
  parameterInfo p{};
  ParamSample(int pwIdle, int powerInterval) {
    // All texts are filled before a pointer is taken, since assigning to a string afterwards could
    // move its characters.
    for (int i = 0; i < 84; i++) text[i] = S(i);
    auto str = [&](int row) { return text[row].data(); };
    p.defaultQueues = str(1), p.defaultHostSpec = str(2);
    p.schedInterval = 3, p.jmInterval = 4, p.jobAcceptInterval = 5, p.maxDispRetries = 6;
    p.maxJmRetries = 7, p.cleanPeriod = 8, p.maxNumJobs = 9, p.pgSuspendIt = 10;
    p.defaultProject = str(11), p.maxJobArraySize = 12, p.jobTerminateInterval = 13;
    p.disableUAcctMap = 1, p.pjobSpoolDir = str(16);
    // The order of these pointers is the wire order of rows 17 to 31: the first gets 17,
    // jobPriorityTime gets 19 and run_abs_limit 31. Distinct values make two swapped fields show
    // up as different bytes.
    int *ints17[] = {&p.maxUserPriority,   &p.jobPriorityValue,  &p.jobPriorityTime,
                     &p.maxJobId,          &p.maxAcctArchiveNum, &p.acctArchiveInDays,
                     &p.acctArchiveInSize, &p.jobDepLastSub,     &p.sharedResourceUpdFactor,
                     &p.maxPreemptJobs,    &p.maxStreamRecords,  &p.freshPeriod,
                     &p.maxJmConnections,  &p.hist_hours,        &p.run_abs_limit};
    for (int i = 0; i < 15; i++) *ints17[i] = 17 + i;
    p.preemptableResources = str(32), p.preempt_slot_suspend = 33;
    // Halves are exact in binary, so the encoded doubles can be compared byte for byte.
    p.run_time_factor = 34.5, p.run_job_factor = 35.5;
    p.arraykill_per_cycle = 36, p.max_preexec_retry = 37, p.gpu_share_spread = 38;
    p.idle_action_trigger_duration = 39, p.elastic_job = 40, p.pw_idle_time = pwIdle;
    p.rootcanrun = 'y', p.power_sched_interval = powerInterval;
    p.pw_cycle_time = 44, p.pw_pend_time = 45, p.pw_suspend_rate = 46, p.pw_resume_rate = 47;
    p.pw_exc_hosts = str(48), p.pw_suspend_cmd = str(49), p.pw_resume_cmd = str(50);
    p.pw_restart_cmd = str(51), p.pw_suspend_filter = str(52), p.pw_resume_filter = str(53);
    p.scale_idle_time = 54, p.scale_pend_time = 55, p.scale_max_hosts = 56;
    p.scale_up_buffer = 57, p.scale_down_buffer = 58, p.scale_sched_interval = 59;
    p.scale_up_action = str(60), p.scale_down_action = str(61), p.scale_queues = str(62);
    p.windows_mapping_account = str(63);
    p.hc_job_fail_rate = 64, p.hc_job_fail_duration = 65, p.hc_job_fail_type = 66;
    p.localdir = str(67), p.job_rusage_override = 68;
    p.env_prefix = str(69), p.mailprog = str(70), p.mailserver = str(71), p.mailto = str(72);
    p.mailsize_limit = 73, p.cgroup = 74, p.mailonmaster = 75, p.maxEventFileNum = 76;
    p.egroup_update_interval = 77, p.user_view_alljobs = 78;
    p.dedicated_queue_include_unavail = 79, p.estream_interval = 80;
    p.max_periodic_task_interval = 81, p.estream_dir = str(82), p.max_jobclean = 83;
  }
};

// Builds the expected bytes by hand, without calling the codec, so that an error in the codec
// cannot hide in both sides of a comparison. The two power values decide the layout as well as the
// contents.
Bytes paramWire(unsigned v, int pwIdle, int powerInterval, int secondArraySize = 12) {
  Wire w;
  w.s(S(1)).s(S(2));
  for (int r = 3; r <= 10; r++) w.i(r);
  // The array size travels twice, as rows 12 and 15 with the flag of row 14 between them. An
  // encoder writes 12 in both places; secondArraySize lets a test make the two differ and see
  // which one a decoder keeps.
  w.s(S(11)).i(12).i(13).i(1).i(secondArraySize).s(S(16));
  for (int r = 17; r <= 31; r++) w.i(r);
  w.s(S(32)).i(33).d(34.5).d(35.5);
  for (int r = 36; r <= 40; r++) w.i(r);
  // The character field rootcanrun takes a whole int word on the wire.
  w.i(pwIdle).i('y');
  if (v > 10240) w.i(powerInterval);
  // An interval opens the block only at versions where it travels itself, because a reader could
  // not otherwise know that the block follows. Idle time 0 and interval 5 give no block at 10240
  // and a block at 10241; idle time 30 gives one at every version.
  if (pwIdle > 0 || (v > 10240 && powerInterval > 0)) {
    w.i(44).i(45).i(46).i(47).s(S(48)).s(S(49)).s(S(50)).s(S(51));
    // The two filters need both conditions: they lie inside the block, and at 9219 or below the
    // block ends after the restart command.
    if (v > 9219) w.s(S(52)).s(S(53));
  }
  for (int r = 54; r <= 59; r++) w.i(r);
  w.s(S(60)).s(S(61)).s(S(62)).s(S(63)).i(64).i(65).i(66);
  if (v > 9210) w.s(S(67)).i(68);
  if (v > 9212) w.s(S(69)).s(S(70)).s(S(71)).s(S(72)).i(73).i(74).i(75);
  if (v > 9219) w.i(76);
  if (v > 9229) w.i(77);
  if (v > 10239) w.i(78);
  if (v > 10240) w.i(79);
  if (v > 10241) w.i(80);
  if (v > 10249) w.i(81).s(S(82));
  if (v > 10250) w.i(83);
  return w.b;
}

// Runs 16 versions against 4 power settings. The sample must encode to the table's bytes, those
// bytes must decode to their last byte, and the decoded record must encode to them again, which
// shows that each value that travelled came back to its field.
TEST(ParameterRecord, FollowsTheTableAtEveryGateAndPowerBlockCondition) {
  struct {
    int pwIdle, interval;
  } power[] = {{0, 0}, {30, 0}, {0, 5}, {30, 5}};
  for (unsigned v : paramVersions)
    for (auto pw : power) {
      SCOPED_TRACE(std::to_string(v) + " " + std::to_string(pw.pwIdle) + " " +
                   std::to_string(pw.interval));
      ParamSample in(pw.pwIdle, pw.interval);
      Bytes wire = paramWire(v, pw.pwIdle, pw.interval);
      EXPECT_EQ(encodeRecord(xdr_parameterInfo, &in.p, v), wire);
      // Starting from zeros matters: a field its version does not carry stays 0 or null, and
      // encoding at the same version skips it again.
      parameterInfo out{};
      DecodeResult r = decodeRecord(xdr_parameterInfo, wire, &out, v);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.consumed, wire.size());
      EXPECT_EQ(encodeRecord(xdr_parameterInfo, &out, v), wire);
      xdr_vnfree(xdr_parameterInfo, &out, nullptr);
      // The first and the last string of the table stand for the rest. Below 10250 estream_dir was
      // never read, so its check says something about the free only from 10250 on.
      EXPECT_EQ(out.defaultQueues, nullptr);
      EXPECT_EQ(out.estream_dir, nullptr);
    }
}

TEST(ParameterRecord, PowerBlockAt10240DependsOnIdleTimeOnly) {
  // With 0 idle time and version 10240 neither the interval nor the block travels.
  EXPECT_EQ(paramWire(10240, 0, 5).size(), paramWire(10240, 0, 0).size());
  ParamSample in(0, 5);
  // The sample does hold interval 5, yet its bytes must equal those written for interval 0.
  EXPECT_EQ(encodeRecord(xdr_parameterInfo, &in.p, 10240), paramWire(10240, 0, 0));
  Bytes at10241 = encodeRecord(xdr_parameterInfo, &in.p, 10241);
  EXPECT_EQ(at10241, paramWire(10241, 0, 5));
  parameterInfo out{};
  ASSERT_TRUE(decodeRecord(xdr_parameterInfo, at10241, &out, 10241));
  EXPECT_EQ(out.power_sched_interval, 5);
  // Row 51 ends the ungated part of the block and row 53 the gated part, so a block read short or
  // out of step shows in one of them.
  EXPECT_STREQ(out.pw_restart_cmd, "s51");
  EXPECT_STREQ(out.pw_resume_filter, "s53");
  xdr_vnfree(xdr_parameterInfo, &out, nullptr);
}

TEST(ParameterRecord, DecoderKeepsTheSecondArraySizeAndReleasesEarlierStrings) {
  parameterInfo out{};
  // The wire carries 12 first and 999 second. Both land in maxJobArraySize, so the later word
  // wins.
  ASSERT_TRUE(decodeRecord(xdr_parameterInfo, paramWire(10260, 0, 0, 999), &out));
  EXPECT_EQ(out.maxJobArraySize, 999);
  // Decoding again into the same record must not keep the first strings (leak check).
  ASSERT_TRUE(decodeRecord(xdr_parameterInfo, paramWire(10249, 0, 0), &out, 10249));
  // EXPECT_STREQ tells null from an empty string, so this asks for a pointer that was really
  // cleared. The string and the interval checked next share gate 10249 and are both absent from
  // the second message: a string must be dropped, while a plain int keeps its old value.
  EXPECT_STREQ(out.estream_dir, nullptr);
  EXPECT_EQ(out.max_periodic_task_interval, 81); // left from the first decode
  xdr_vnfree(xdr_parameterInfo, &out, nullptr);
}

TEST(ParameterRecord, TruncatedTailFailsTheRecord) {
  Bytes wire = paramWire(10260, 0, 0);
  // Cutting 4 bytes removes the last int, row 83. Cutting 8 also removes the padded characters of
  // "s82" but leaves their length word, so the failure moves into a string.
  for (size_t cut : {size_t(4), size_t(8)}) {
    parameterInfo out{};
    EXPECT_FALSE(decodeRecord(xdr_parameterInfo, Bytes(wire.begin(), wire.end() - cut), &out));
    // A failed decode may leave strings read before the cut in the record, so it is freed like a
    // complete one.
    xdr_vnfree(xdr_parameterInfo, &out, nullptr);
  }
}

// One configured limit without its size word: a name, one consumer, one resource and, above 10251,
// the administrator.
Bytes limitBody(unsigned v) {
  Wire e;
  e.s("lim1").i(1).i(LIMIT_CONSUMER_PER_USER).s("all").s("alice");
  e.i(1).i(LIMIT_RESOURCE_SLOTS).s("8:00-18:00").f(16).s("slots");
  if (v > 10251) e.s("admin1");
  return e.b;
}

// Two counted arrays follow each other, the limits and then their usage. Only the limit elements
// change with the version.
Bytes limitReplyWire(unsigned v) {
  Wire w;
  w.i(1).elem([&](Wire &e) { e.b = limitBody(v); });
  w.i(1).elem([](Wire &e) {
    e.s("lim1").s("proj").s("alice").s("normal").s("hostA").f(3).f(16).f(2).f(10);
    // The two floats after a resource name differ, 100 and 40 for "mem", so that reading the wrong
    // one as resValue is noticed.
    e.i(2).s("mem").f(100).f(40).s("gpu").f(2).f(1).s("app1");
  });
  return w.b;
}

TEST(LimitReply, RoundTripsWithAdminAbove10251Only) {
  for (unsigned v : {10251u, 10252u}) {
    SCOPED_TRACE(v);
    Bytes wire = limitReplyWire(v);
    resLimitReply out{};
    DecodeResult r = decodeRecord(xdr_resLimitReply, wire, &out, v);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.consumed, wire.size());
    ASSERT_EQ(out.numLimits, 1);
    EXPECT_EQ(out.limits[0].admin != nullptr, v > 10251);
    EXPECT_STREQ(out.limits[0].res[0].resName, "slots");
    EXPECT_EQ(out.limits[0].consumers[0].consumer, 7);
    ASSERT_EQ(out.usage[0].nRes, 2);
    EXPECT_STREQ(out.usage[0].resName[1], "gpu");
    EXPECT_EQ(out.usage[0].resValue[0], 40);
    EXPECT_STREQ(out.usage[0].app, "app1");
    EXPECT_EQ(encodeRecord(xdr_resLimitReply, &out, v), wire);
    xdr_vnfree(xdr_resLimitReply, &out, nullptr);
    EXPECT_EQ(out.limits, nullptr);
  }
}

// The smallest limits a peer can send: a name and no consumers or resources, 16 bytes an
// element before the administrator's name travels, 20 after.
TEST(LimitReply, ReplyOfEmptyLimitsReadsAtEveryVersion) {
  for (unsigned v : {9212u, 10251u, 10252u}) {
    SCOPED_TRACE(v);
    Wire w;
    w.i(5);
    for (int i = 0; i < 5; i++)
      w.elem([&](Wire &e) {
        e.s("").i(0).i(0);
        if (v > 10251) e.s("");
      });
    // The usage count adds 4 bytes, so at 10251 there are 5 * 16 + 4 = 84 bytes after the first
    // count. A minimum of 20 bytes an element would ask for 100 and refuse this valid reply; at
    // 10252 there are 104.
    w.i(0);
    resLimitReply out{};
    DecodeResult r = decodeRecord(xdr_resLimitReply, w.b, &out, v);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.consumed, w.b.size());
    EXPECT_EQ(out.numLimits, 5);
    EXPECT_EQ(encodeRecord(xdr_resLimitReply, &out, v), w.b);
    xdr_vnfree(xdr_resLimitReply, &out, nullptr);
  }
}

TEST(LimitReply, ResourceNameLongerThan64FailsTheLimit) {
  // Everything but the 65-character name is well formed, down to the administrator "a" at the end,
  // so the length alone can make the decode fail. The body is decoded directly and therefore has
  // no size word.
  Bytes wire = Wire().s("l").i(0).i(1).i(0).s("").f(1).s(std::string(65, 'r')).s("a").b;
  resLimit out{};
  EXPECT_FALSE(decodeRecord(xdr_resLimitEnt, wire, &out));
  xdr_vnfree(xdr_resLimitEnt, &out, nullptr);
  EXPECT_EQ(out.res, nullptr);
}

// Each case places its bad count where the message or element ends, after valid fields that lead
// the decoder to it.
TEST(LimitReply, HostileCountsAreRefusedWithoutAllocation) {
  struct {
    const char *what;
    Bytes wire;
  } cases[] = {
      {"limits beyond the message", Wire().i(0x7fffffff).b},
      {"negative usage count", Wire().i(0).i(-1).b},
      {"consumers beyond the element", Wire().i(1).elem([](Wire &e) { e.s("l").i(0x10000000); }).b},
      {"negative resource count", Wire().i(1).elem([](Wire &e) { e.s("l").i(0).i(-5); }).b},
      {"usage resources beyond the element", Wire()
                                                 .i(0)
                                                 .i(1)
                                                 .elem([](Wire &e) {
                                                   // Five strings and four floats have to be read
                                                   // before the resource count is reached.
                                                   e.s("").s("").s("").s("").s("");
                                                   e.f(0).f(0).f(0).f(0).i(0x20000000);
                                                 })
                                                 .b},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    resLimitReply out{};
    // The watch starts after the wire bytes exist, so that building them is not measured.
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_resLimitReply, c.wire, &out));
    if (AllocWatch::available()) {
      // 64 KiB leaves room for small allocations, while even one byte for each of 0x10000000
      // elements would be 256 MiB. Where the watch is not available, the refusal itself is still
      // tested.
      EXPECT_LT(watch.largest(), 1u << 16);
    }
    xdr_vnfree(xdr_resLimitReply, &out, nullptr);
  }
}

TEST(LimitChange, TravelsInTableOrder) {
  // The administrator is null here and travels as an empty string, so the decoded record holds ""
  // and not null. The other texts are literals, which is why only out is freed.
  resLimitMod m{const_cast<char *>("lim"), nullptr, 4, 8, const_cast<char *>("mem"), 1.5f};
  Bytes wire = Wire().s("lim").s("").f(4).f(8).s("mem").f(1.5f).b;
  EXPECT_EQ(encodeRecord(xdr_resLimitMod, &m), wire);
  resLimitMod out{};
  ASSERT_TRUE(decodeRecord(xdr_resLimitMod, wire, &out));
  EXPECT_STREQ(out.admin, "");
  EXPECT_EQ(out.resLimit, 1.5f);
  xdr_vnfree(xdr_resLimitMod, &out, nullptr);
  EXPECT_EQ(out.limitName, nullptr);
}

// The description is set although it does not travel: the expected bytes have no place for it, and
// it must be null after the decode. The values 5 and 60 fix the order of the two limits.
TEST(Profiles, OnlyNameAndTwoLimitsTravel) {
  appInfoEnt apps[2] = {};
  apps[0].app = const_cast<char *>("app1");
  apps[0].description = const_cast<char *>("not sent");
  apps[0].job_rate = 5;
  apps[0].ptime_limit = 60;
  apps[1].app = const_cast<char *>("app2");
  appConf in{2, apps};
  Bytes wire = Wire().i(2).s("app1").i(5).i(60).s("app2").i(0).i(0).b;
  EXPECT_EQ(encodeRecord(xdr_apps, &in), wire);
  appConf out{};
  ASSERT_TRUE(decodeRecord(xdr_apps, wire, &out));
  EXPECT_STREQ(out.apps[1].app, "app2");
  EXPECT_EQ(out.apps[0].description, nullptr);
  xdr_vnfree(xdr_apps, &out, nullptr);
  // Reuses the freed record, and no free follows, so a refused count must leave nothing allocated
  // in it.
  EXPECT_FALSE(decodeRecord(xdr_apps, Wire().i(0x7fffffff).b, &out));
}

// Units are numbered from 1, so with three of them allocation[2] is 3. With none, the body ends at
// the zero count.
void instanceBody(Wire &e, int nUnits) {
  e.s("10").s("2").i(2).s("hostA").s("hostB").i(nUnits);
  for (int i = 0; i < nUnits; i++) e.i(i + 1);
}

TEST(SharedResources, InstanceWithoutUnitsEndsAfterItsCount) {
  Wire w;
  // The second word of the reply is a plain value and no count: -1 must be accepted and come back
  // unchanged when the reply is encoded.
  w.i(1).i(-1).elem([](Wire &r) {
    r.s("licA").i(2);
    r.elem([](Wire &e) { instanceBody(e, 0); });
    r.elem([](Wire &e) { instanceBody(e, 3); });
  });
  vnSchedSharedResourceInfoReply out{};
  DecodeResult d = decodeRecord(xdr_vnSchedSharedResourceInfoReply, w.b, &out);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.consumed, w.b.size());
  ASSERT_EQ(out.numResources, 1);
  const vnSchedSharedResourceInfo &r = out.resources[0];
  ASSERT_EQ(r.nInstances, 2);
  // No units means no array, and the encoder below has to accept that null pointer together with
  // its zero count.
  EXPECT_EQ(r.instances[0].allocation, nullptr);
  EXPECT_STREQ(r.instances[1].hostList[1], "hostB");
  EXPECT_EQ(r.instances[1].allocation[2], 3);
  EXPECT_EQ(encodeRecord(xdr_vnSchedSharedResourceInfoReply, &out), w.b);
  xdr_vnfree(xdr_vnSchedSharedResourceInfoReply, &out, nullptr);
  EXPECT_EQ(out.resources, nullptr);
  // The count is cleared together with the array, so a later loop over the freed reply finds
  // nothing to visit.
  EXPECT_EQ(out.numResources, 0);
}

TEST(SharedResources, FailedSecondResourceLeavesOneResource) {
  Wire w;
  w.i(2).i(0);
  w.elem([](Wire &r) {
    r.s("licA").i(1);
    r.elem([](Wire &e) { instanceBody(e, 1); });
  });
  w.elem([](Wire &r) {
    r.s("licB").i(1);
    // The 65-character host name fails the instance, and through it the whole of "licB". The words
    // around it are valid, so nothing else can cause the failure.
    r.elem([](Wire &e) { e.s("1").s("0").i(1).s(std::string(65, 'h')).i(0); });
  });
  vnSchedSharedResourceInfoReply out{};
  EXPECT_FALSE(decodeRecord(xdr_vnSchedSharedResourceInfoReply, w.b, &out));
  // The count covers just the resources that were read completely, so a caller can still walk and
  // free the reply after a failure. What the second one had taken lies beyond that count.
  EXPECT_EQ(out.numResources, 1);
  EXPECT_STREQ(out.resources[0].resourceName, "licA");
  xdr_vnfree(xdr_vnSchedSharedResourceInfoReply, &out, nullptr);
}

TEST(SharedResources, HostileCountsAreRefusedWithoutAllocation) {
  // Wraps one instance in one resource so that a case has to give only its two counts.
  auto instance = [](int32_t hosts, int32_t units) {
    Wire w;
    w.i(1).i(0).elem([&](Wire &r) {
      r.s("l").i(1).elem([&](Wire &e) {
        e.s("").s("").i(hosts);
        // The unit count is written only when there are no hosts. With a bad host count the
        // message ends right there, and instance(0, -4) gets past an empty host list to test the
        // units.
        if (hosts == 0) e.i(units);
      });
    });
    return w.b;
  };
  struct {
    const char *what;
    Bytes wire;
  } cases[] = {
      {"resources beyond the message", Wire().i(0x7fffffff).i(0).b},
      {"negative resources", Wire().i(-1).i(0).b},
      {"instances beyond the element",
       Wire().i(1).i(0).elem([](Wire &r) { r.s("l").i(0x10000000); }).b},
      {"hosts beyond the instance", instance(0x10000000, 0)},
      {"negative hosts", instance(-1, 0)},
      {"units beyond the instance", instance(0, 0x10000000)},
      {"negative units", instance(0, -4)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    vnSchedSharedResourceInfoReply out{};
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_vnSchedSharedResourceInfoReply, c.wire, &out));
    if (AllocWatch::available()) {
      EXPECT_LT(watch.largest(), 1u << 16);
    }
    // The free must also cope with a record whose decode stopped at any of these counts.
    xdr_vnfree(xdr_vnSchedSharedResourceInfoReply, &out, nullptr);
  }
}

} // namespace
