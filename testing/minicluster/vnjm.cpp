// The job manager VNJM: on every host of the fixture, at VN_JM_PORT. It takes the task
// reports of the parallel task launcher and logs each as one line of its fields.
#include "batchd.h"

#include <arpa/inet.h>
#include <cstring>
#include <sstream>

namespace mc {
namespace {

constexpr int JM_VLAUNCH_TASKINFO = 500;
// Versions from which the job usage record carries its later parts.
constexpr unsigned USAGE_THREADS_VERSION = 50;
constexpr unsigned USAGE_HOSTS_VERSION = 920;

// XDR words and strings off a body, remembering whether it ran short.
struct Words {
  const std::string &b;
  size_t pos = 0;
  bool ok = true;
  uint32_t u() {
    if (pos + 4 > b.size()) {
      ok = false;
      return 0;
    }
    uint32_t v;
    memcpy(&v, b.data() + pos, 4);
    pos += 4;
    return ntohl(v);
  }
  int32_t i() { return int32_t(u()); }
  std::string s() {
    uint32_t n = u();
    size_t padded = (size_t(n) + 3) / 4 * 4;
    if (!ok || pos + padded > b.size()) {
      ok = false;
      return {};
    }
    std::string out = b.substr(pos, n);
    pos += padded;
    return out;
  }
  double d() {
    uint64_t hi = u(), lo = u();
    uint64_t bits = hi << 32 | lo;
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
  }
  // An array of n elements, each framed by a size word that counts itself.
  void framed(int n) {
    for (int k = 0; ok && k < n; k++) {
      uint32_t size = u();
      if (size < 4 || pos + size - 4 > b.size()) {
        ok = false;
        return;
      }
      pos += size - 4;
    }
  }
};

// The task record as the launcher sends it: " job=... " fields, or " task=bad".
std::string describeTask(const std::string &body, unsigned version) {
  Words w{body};
  std::ostringstream line;
  const int job = w.i(), seq = w.i(), pid = w.i(), tid = w.i();
  const std::string command = w.s(), component = w.s(), uuid = w.s();
  const int status = w.i();
  const std::string host = w.s();
  const int mem = w.i(), swap = w.i(), utime = w.i(), stime = w.i();
  w.framed(w.i());
  w.framed(w.i());
  if (version > USAGE_THREADS_VERSION) {
    w.i();
    w.framed(w.i());
    w.i();
    w.i();
  }
  // Hosts of the usage record are not described; a record with some ends the line here.
  if (version > USAGE_HOSTS_VERSION && w.i() != 0) return " task=hosts";
  const int exitStatus = w.i(), exitCode = w.i();
  const std::string reason = w.s();
  const double ruUtime = w.d();
  w.d();
  const double ruMaxrss = w.d();
  for (int k = 3; k < 19; k++) w.d();
  const uint32_t start = w.u(), end = w.u(), updated = w.u();
  const int index = w.i();
  if (!w.ok || w.pos != body.size()) return " task=bad";
  line << " task job=" << job << "." << index << " seq=" << seq << " pid=" << pid << " tid=" << tid
       << " status=" << status << " host=" << host << " exitStatus=" << exitStatus
       << " exitCode=" << exitCode << " mem=" << mem << " swap=" << swap << " utime=" << utime
       << " stime=" << stime << " ru_utime=" << ruUtime << " ru_maxrss=" << ruMaxrss
       << " started=" << (start != 0) << " ended=" << (end != 0) << " updated=" << (updated != 0)
       << " uuid=" << uuid << " component=" << component << " command=\"" << command
       << "\" reason=\"" << reason << "\"";
  return line.str();
}

bool taskReport(BatchDaemon &d, const Header &req, const std::string &body, BatchAnswer &a) {
  a.code = 0;
  if (!body.empty()) d.cluster().logRequest("VNJM report" + describeTask(body, req.version));
  return true;
}

const RoleRegistration registration("VNJM", [](Core &c) -> std::unique_ptr<Role> {
  return std::make_unique<BatchDaemon>(c, BatchDaemon::Spec{"VNJM", "VN_JM_PORT", false, false});
});
const BatchHandlerRegistration report("VNJM", JM_VLAUNCH_TASKINFO, taskReport);

} // namespace
} // namespace mc
