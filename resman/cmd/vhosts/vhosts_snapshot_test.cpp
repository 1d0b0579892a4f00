// vhosts in snapshot mode (-f): the scheduler's snapshot files, written with the library's
// own codecs, give hosts in every state, with jobs, messages, thresholds and shared
// resources; every view is compared with its golden output under testdata/ and the
// scheduler is never asked.
#include "cmdtest.h"
#include "lib.h"
#include "libs.comm.h"
#include "vhosts.h"
#include "vhosts.testhosts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using vhoststest::Hosts;
using vhoststest::UNSET;
using vorntest::ChildRun;
using vorntest::MiniCluster;

// A snapshot file: a reply header and the record coded by the library.
template <class T> std::string snapshotOf(T *rec, bool_t (*codec)(XDR *, T *, VNHeader *)) {
  // The memory stream cannot grow, so an encoded record must fit in these 262144 bytes; a larger
  // one makes the encoding fail and the expectation below report it.
  std::vector<char> buf(1 << 18);
  VNHeader hdr;
  initVNHeader_(&hdr);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  EXPECT_TRUE(xdr_encodeMsg(&x, rec, &hdr, codec, 0, nullptr));
  // The stream position is the number of bytes written, so the string holds the encoded message
  // alone and not the unused rest of the buffer. It has to be read before the stream is destroyed.
  const std::string out(buf.data(), xdr_getpos(&x));
  xdr_destroy(&x);
  return out;
}

// Hosts in each state the listings tell apart.
Hosts snapshotHosts() {
  // Each record gets 11 load values, the same count that SetUpTestSuite puts in the reply record.
  Hosts hosts(11);
  hostInfoEnt &a = hosts.add("hosta");
  a.maxJobs = 40;
  a.userJobLimit = 8;
  a.numJobs = 6;
  a.numRUN = 4;
  a.numSSUSP = 1;
  a.numUSUSP = 1;
  a.numRESERVE = 2;
  a.load[0] = 0.5f;
  a.realLoad[0] = 0.25f;
  a.loadSched[1] = 3.5f;
  a.njobs = 2;
  // The upper 32 bits of a job id hold the array index, so the second job is element 7 of job
  // 1202. The cast comes before the shift because an int cannot be shifted by 32.
  a.jobs = hosts.jobs({{1201, 2, 4}, {(VN_LONG_INT)7 << 32 | 1202, 2, 16}});
  a.ports[0] = 0x3;
  a.hgroups = const_cast<char *>(hosts.keep("big"));
  // Both the administrator bit 0x4 and the busy bit 0x1 are set; the administrator's word takes
  // precedence, and the -c listing shows this host.
  hostInfoEnt &b = hosts.add("hostb", 0x4 | 0x1);
  b.maxJobs = 16;
  b.numRUN = 2;
  b.numJobs = 2;
  // A raw escape byte goes into the message here, which
  // ControlCharactersFromTheSchedulerArePrintedEscaped looks for in its escaped form.
  b.hCtrlMsg = const_cast<char *>(hosts.keep("disk \x1b[2Jreplacement"));
  b.mig = 15;
  hosts.add("hostc", 0x40);
  hosts.add("hostd", 0x20);
  // With 0x400 beside 0x40 the host is no longer plainly unavailable: its short word is "closed"
  // and its detailed one "ok_Power".
  hosts.add("hoste", 0x40 | 0x400);
  hosts.add("a_host_name_longer_than_eighteen", 0x2);
  // The records point into deque elements, and these keep their addresses when the object is
  // moved, so the pointers stay valid in the caller.
  return hosts;
}

// The snapshot files are written once for the suite and only read by the tests. Each test runs
// vhosts on them, and TearDown then checks the cluster's request log.
class Snapshot : public vorntest::ClusterSuite<Snapshot> {
protected:
  static void SetUpTestSuite() {
    ClusterSuite::SetUpTestSuite();
    dir = new vorntest::TempDir;
    const std::string sub = dir->path() + "/estream";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    chmod(dir->path().c_str(), 0755);
    vnSetSnapshotDefaultDir_(sub.c_str());

    // reply() copies the records but not the arrays and texts they point to, so the Hosts object
    // must live as long as the copies are encoded from.
    static Hosts hosts = snapshotHosts();
    static std::vector<hostInfoEnt> records = hosts.reply();
    hostDataReply hr{0, (int)records.size(), 11, 0, records.data()};
    write(sub + "/hosts.bin", snapshotOf(&hr, xdr_hostDataReply));
    // One queue open to everybody on every host: no host is filtered out.
    static queueInfoEnt queue{};
    // The fields are set after this call, so that it cannot overwrite them.
    initQueueInfo(&queue);
    static char qname[] = "normal", blank[] = " ", empty[] = "";
    queue.queue = qname;
    queue.userList = queue.hostList = blank;
    queue.hostSpec = empty;
    queueInfoReply qr{0, 1, 0, &queue};
    write(sub + "/queues.bin", snapshotOf(&qr, xdr_queueInfoReply));
    // Writable arrays are used because the record's fields are plain char pointers, to which a
    // string literal does not convert. Both amounts carry trailing blanks.
    static char licA[] = "licA", total[] = "25  ", rsv[] = "3 ", ha[] = "hosta", hb[] = "hostb";
    static char *list[] = {ha, hb};
    // The cast is needed because 128 does not fit a signed char, and a braced initializer refuses
    // the narrowing.
    static char units[4] = {0, 64, 0, (char)128};
    static vnSchedSharedResourceInstance inst{total, rsv, 2, list, 4, units};
    static vnSchedSharedResourceInfo res{licA, 1, &inst};
    vnSchedSharedResourceInfoReply sr{1, &res, 0};
    write(sub + "/resources.bin", snapshotOf(&sr, xdr_vnSchedSharedResourceInfoReply));
  }
  // The library's directory is reset before the directory itself goes away, and the base class
  // ends its part last, in the reverse order of the setup.
  static void TearDownTestSuite() {
    vnSetSnapshotDefaultDir_(nullptr);
    delete dir;
    dir = nullptr;
    ClusterSuite::TearDownTestSuite();
  }
  // A failed assertion returns from this function only, not from the setup that called it. The
  // member hides the system call of the same name, hence the :: below.
  static void write(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
  }
  // This runs after each test, so a listing that matches its golden file still fails if the
  // scheduler was asked for any of it.
  void TearDown() override {
    EXPECT_TRUE(cluster->requestsWith("VNSCHED").empty()) << "the scheduler was asked";
  }

  // Puts -f in front of the given arguments; name is the command name the run goes under, which
  // matters for the LSF behaviour.
  static ChildRun run(std::vector<std::string> args, std::string name = "vhosts") {
    args.insert(args.begin(), "-f");
    return runMain(vhostsMain, std::move(args), std::move(name));
  }

  static vorntest::TempDir *dir;
};
vorntest::TempDir *Snapshot::dir = nullptr;

TEST_F(Snapshot, ShortWideAndJobListings) {
  expectGolden(run({}), "snap_short.txt");
  expectGolden(run({"-w"}), "snap_wide.txt");
  expectGolden(run({"-j"}), "snap_jobs.txt");
}
TEST_F(Snapshot, ClosedUnavailableAndSummary) {
  expectGolden(run({"-c"}), "snap_closed.txt");
  expectGolden(run({"-E"}), "snap_unavail.txt");
  expectGolden(run({"-S"}), "snap_summary.txt");
}
TEST_F(Snapshot, CustomColumnsAndTheLongListing) {
  expectGolden(run({"-w", "-o", "host_name status max njobs run ssusp ususp rsv hgroups"}),
               "snap_custom.txt");
  expectGolden(run({"-l", "hosta", "hostb", "hostc"}), "snap_long.txt");
}
TEST_F(Snapshot, SharedResourcesWithTheirReservedUnits) {
  expectGolden(run({"-s"}), "snap_shared.txt");
  // Under the LSF name the reserved units are not shown.
  auto r = run({"-s", "-noheader", "licA"}, "bhosts");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "licA                        25              3       hosta hostb \n");
}
TEST_F(Snapshot, LsfNameReadsTheSnapshotWhenTheEventStreamDirectoryExists) {
  // The client's configuration directory is the cluster's: its vn.yaml names the snapshot
  // directory for this run only.
  const std::string yaml = cluster->confDir() + "/vn.yaml";
  vorntest::TempDir conf;
  conf.write("vn.yaml", "cluster:\n  hosts: [{name: hosta}]\n  administrators: [vnadmin]\n"
                        "queues:\n  - name: normal\n    priority: 30\n"
                        "general:\n  default_queue: normal\n  estream_dir: " +
                            dir->path() + "/estream\n");
  // The file is written elsewhere and renamed into place, so it appears complete or not at all. A
  // rename works only within one file system; if it fails, the test stops here.
  ASSERT_EQ(rename((conf.path() + "/vn.yaml").c_str(), yaml.c_str()), 0);
  // No -f is given, so run() is not used: the name bhosts and the configured estream_dir alone
  // must lead to the snapshot.
  auto r = vorntest::runOn(*cluster, vhostsMain, {"bhosts", "-noheader", "hosta"});
  // The suite's tests share the configuration directory, so the file is removed before the next
  // one runs.
  unlink(yaml.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 6), "hosta ") << r.out;
}
TEST_F(Snapshot, ControlCharactersFromTheSchedulerArePrintedEscaped) {
  auto r = run({"-c"});
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("disk \\x1b[2Jreplacement"), std::string::npos) << r.out;
}

} // namespace
