// The batch daemons the minicluster plays (VNSCHED, jobwatchd, VNJM): one TCP port shared
// by the hosts each plays, the handshake, request framing with the authentication block and
// the trailing job file, reply streams, scripted connection faults and snapshot files.
#pragma once

#include "core.h"

#include <map>
#include <string>
#include <vector>

namespace mc {

// Request codes the batch daemons answer themselves.
inline constexpr int BATCH_JOB_SUB = 1;
inline constexpr int BATCH_JOB_INFO = 2;
inline constexpr int BATCH_PARAM_INFO = 20;
inline constexpr int READY_FOR_OP = 1023;
inline constexpr int PREPARE_FOR_OP = 1024;

// What a daemon answers to one request code: a reply code and body and, for a stream, the
// records that follow the head.
struct BatchAnswer {
  int code = 0;
  std::string body;
  std::vector<std::string> stream;
};

// The batch daemons' fixture section: canned answers by request code, and the records
// that later request kinds build their answers from (kept as the fixture gives them).
struct BatchFixture {
  std::map<int, BatchAnswer> answers;
  YAML::Node jobs, queues, users, groups, limits, profiles, parameters, hosts, jobgroups;
  // Submissions: {dir (where each request body and job file is kept), nextJobId, queue,
  // reply} (all optional).
  YAML::Node submit;
};

class BatchDaemon;

// A request kind answered from the fixture by code: fills the answer (and may change the
// fixture, for administration requests) and returns true, or returns false to leave the
// request to the canned answers. Each kind registers itself from its own source file
// with a static BatchHandlerRegistration.
using BatchHandler = bool (*)(BatchDaemon &daemon, const Header &req, const std::string &body,
                              BatchAnswer &answer);
struct BatchHandlerRegistration {
  // role: the daemon's name ("VNSCHED", "jobwatchd", "VNJM"); code: the request code.
  BatchHandlerRegistration(const char *role, int code, BatchHandler handler);
};

class BatchDaemon : public Role {
public:
  struct Spec {
    const char *name;    // the role's name, also the word of its control lines
    const char *confKey; // the vn.conf key of its port
    bool serversOnly;    // plays the server hosts (the master's daemons) or every host
    bool jobFiles;       // a job submission carries its job file behind the message
  };
  BatchDaemon(Core &core, Spec spec);
  ~BatchDaemon() override;
  const char *name() const override { return spec_.name; }
  void configure(const YAML::Node &root) override;
  bool open(std::string &error) override;
  void confKeys(std::ostream &conf) const override;
  void watch(std::vector<Watch> &out) override;
  void afterPoll() override;
  std::optional<std::vector<std::string>> command(const std::vector<std::string> &w) override;

  // What handlers answer from and change.
  BatchFixture &fixture() { return fixture_; }
  Core &cluster() { return core; }
  // The job file that came behind the request being answered (empty without one).
  const std::string &jobFile() const { return jobFile_; }

private:
  struct Listener {
    const Host *host = nullptr;
    int fd = -1;
    int held = -1;            // while refused: the port, bound but not listening
    int closeAfterAccept = 0; // connections still to close right after accepting them
    std::vector<int> stuck;   // connections that fill a zero backlog (connects never complete)
    unsigned long kept = 0;   // its ticket with the core's watch, 0 while not watched
  };
  struct Conn {
    int fd = -1;
    const Host *host = nullptr;
    std::string in;
    std::string out;
    bool closing = false;
    unsigned long serial = 0; // tells a connection from a later one on the same descriptor
  };
  bool listenOn(Listener &l);
  void blackhole(Listener &l);
  // Watches the listener while it is open and not blackholed, after every change to it.
  bool rewatch(Listener &l);
  // Stops watching the listener, and closes it when close is set.
  void unwatch(Listener &l, bool close);
  void accept(Listener &l);
  void read(Conn &c);
  // Takes one whole request off c.in when it is there; false when more bytes are needed.
  bool takeRequest(Conn &c);
  void answer(Conn &c, const Header &req, const std::string &body, long jobFile);
  std::vector<std::string> writeSnapshot(const std::vector<std::string> &w);
  Listener *listenerOf(const std::string &host);

  Spec spec_;
  BatchFixture fixture_;
  uint16_t port_ = 0;
  std::vector<Listener> listeners_;
  std::vector<Conn> conns_;
  unsigned long nextSerial_ = 1;
  std::string jobFile_;
};

// "addjob ROLE {YAML mapping}" appends a job to the role's list (and to every role that
// shares the list through an alias); "dropjob ROLE ID [INDEX]" removes the jobs of that
// number (and index) from this role's list alone. The answer is empty or one error line.
std::vector<std::string> jobCommand(BatchDaemon &daemon, const std::vector<std::string> &w);

} // namespace mc
