// Runs a child program without a shell and captures its standard output and standard error.
// Shared by the REST daemon, the exporters and the front ends: one runner for the repository.
#pragma once

#include "error/error.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::cmd {

struct ExecResult {
  std::string out;       // everything the program wrote to its standard output
  std::string err;       // everything it wrote to its standard error
  std::string error;     // empty when it exited with status 0, else what went wrong
  int exitStatus = -1;   // the exit status, -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, 0 when none
  bool started = false;  // false when the program could not be started
  bool timedOut = false; // true when the time limit ended it
  bool outCut = false;   // true when standard output passed maxOut and the rest was discarded
  bool errCut = false;   // the same for standard error and maxErr
  bool Ok() const { return error.empty(); }
};

struct ExecOptions {
  // Zero means no limit. With a limit, the child runs in its own process group, and the whole
  // group is killed when the limit passes, so nothing it started is left behind.
  std::chrono::milliseconds timeout{0};
  // Bytes kept of each output stream; what comes after is still read (so the child never
  // blocks on a full pipe) but dropped. A caller that never looks at standard error sets
  // maxErr to 0, and a child flooding it then costs no memory.
  size_t maxOut = SIZE_MAX;
  size_t maxErr = SIZE_MAX;
  // The child's environment is extraEnv alone instead of this process's environment followed
  // by it: for children of another user, who must not inherit what the daemon was given.
  bool cleanEnv = false;
  // Standard error goes into the same pipe as standard output: `out` holds both in the order
  // written, and `err` stays empty.
  bool mergeErr = false;
};

// Starts `program` (looked up through PATH when the name holds no slash) with `args` as its
// arguments after the program name. The child's environment is this process's environment
// followed by `extraEnv` (NAME=value entries; a later entry for a name wins). With `input`, its
// bytes are written to the child's standard input, which is then closed; without it, standard
// input is the null device. Both output streams are read to their end without deadlock.
// The error texts: "exit status N", "signal: <name>", or the reason the start failed.
// Safe to call from many threads at once; each call owns its child.
ExecResult ExecCmd(const std::vector<std::string> &extraEnv, const std::string &program,
                   const std::vector<std::string> &args,
                   const std::optional<std::string> &input = std::nullopt,
                   ExecOptions options = {});

// Who a child runs as: numeric user and group, the supplementary groups (just gid when empty)
// and, when not empty, the directory it starts in.
struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string dir;
};

// ExecCmd under another identity, set in the child alone (fork, then only async-signal-safe
// calls until exec), so the daemon's own identity never changes. Needs the rights to change
// identity, except for an unprivileged caller starting a child as its own user and group, which
// keeps the caller's groups; a failure to change it or to start the program comes back as the
// error.
ExecResult ExecCmdWithCredentials(const Credentials &who, const std::vector<std::string> &extraEnv,
                                  const std::string &program, const std::vector<std::string> &args,
                                  const std::optional<std::string> &input = std::nullopt,
                                  ExecOptions options = {});

// A child started under other credentials whose standard streams are pipes to this process,
// for callers that stream through it. The caller owns the descriptors and waits with WaitChild.
struct PipedChild {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};
// Starts program (looked up through PATH when the name holds no slash) as ExecCmdWithCredentials
// does, without waiting; a failure to change identity or to start comes back as the error.
Expected<PipedChild> StartWithCredentials(const Credentials &who, const std::string &program,
                                          const std::vector<std::string> &args,
                                          const std::vector<std::string> &extraEnv = {});
// Reaps the child; the result holds its status and error text as ExecCmd's does (no output).
ExecResult WaitChild(pid_t pid);

// Starts `program` with `args` and leaves it running: it shares this process's standard streams,
// starts with default signal handling and the environment built as for ExecCmd, and is reaped
// when it ends. For long-lived children such as the exporter's cron process. With ownGroup, it
// leads a process group of its own (its pid is the group's id), so that the caller can later end
// it together with everything it started.
Expected<pid_t> StartDetached(const std::string &program, const std::vector<std::string> &args,
                              const std::vector<std::string> &extraEnv, bool ownGroup = false);

// Runs `program` with `args` on this process's standard output and error (standard input is the
// null device) and waits for it; the environment is built as for ExecCmd. Nothing is captured:
// the result carries the start failure or the end, with ExecCmd's error texts.
ExecResult RunAttached(const std::string &program, const std::vector<std::string> &args,
                       const std::vector<std::string> &extraEnv = {});

} // namespace zel::cmd
