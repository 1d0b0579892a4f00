// The user database lookup and the runs as a user, over the runner's identity change.
#include "cmd/account.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

extern char **environ;

namespace zel::cmd {
namespace {

// Decides by the name before '='; an entry without one is taken whole. PATH must match exactly, so
// PATHX=1 is dropped, while LC_ALL=C passes by its prefix.
bool kept(std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find('='));
  for (std::string_view exact : {"PATH", "LANG", "LANGUAGE", "TZ"})
    if (name == exact) return true;
  for (std::string_view prefix : {"LC_", "VN_", "LSF_"})
    if (name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// The user's groups including gid. When the array is too small, getgrouplist fails and glibc
// leaves the needed count in n: with 40 groups the first call fails at 32 and the second succeeds
// at 40. Doubling covers a count that did not grow. After eight failures only the primary group is
// returned.
std::vector<gid_t> groupsOf(const char *name, gid_t gid) {
  std::vector<gid_t> groups(32);
  for (int tries = 0; tries < 8; ++tries) {
    int n = static_cast<int>(groups.size());
    if (::getgrouplist(name, gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      return groups;
    }
    groups.resize(static_cast<size_t>(n) > groups.size() ? static_cast<size_t>(n)
                                                         : groups.size() * 2);
  }
  return {gid};
}

} // namespace

Expected<Account> LookupAccount(const std::string &name) {
  passwd pw{};
  passwd *found = nullptr;
  std::vector<char> buf(16384);
  int rc;
  // The buffer doubles from 16384 up to 1048576 bytes; ERANGE at that size ends the loop and is
  // reported as an error below.
  while ((rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  // ENOENT and ESRCH also mean that there is no such entry, so they fall through to the unknown
  // user message.
  if (rc != 0 && rc != ENOENT && rc != ESRCH)
    return Fail("user: lookup username " + name + ": " + std::strerror(rc));
  if (!found || name.empty()) return Fail("user: unknown user " + name);
  Account a;
  // The strings in pw point into buf, so they are copied before buf goes away.
  a.name = pw.pw_name;
  a.home = pw.pw_dir ? pw.pw_dir : "";
  a.shell = pw.pw_shell ? pw.pw_shell : "";
  a.uid = pw.pw_uid;
  a.gid = pw.pw_gid;
  a.groups = groupsOf(pw.pw_name, pw.pw_gid);
  return a;
}

std::vector<std::string> AccountEnvironment(const Account &who,
                                            const std::vector<std::string> &extraEnv) {
  std::vector<std::string> env;
  for (char **e = environ; e && *e; ++e)
    if (kept(*e)) env.emplace_back(*e);
  env.push_back("HOME=" + who.home);
  env.push_back("USER=" + who.name);
  env.push_back("LOGNAME=" + who.name);
  env.push_back("SHELL=" + who.shell);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return env;
}

ExecResult ExecCmdAsAccount(const Account &who, const std::vector<std::string> &extraEnv,
                            const std::string &program, const std::vector<std::string> &args,
                            const std::optional<std::string> &input, ExecOptions options) {
  // Set whatever the caller passed, or this process's whole environment would reach the child
  // beside the filtered one.
  options.cleanEnv = true;
  std::vector<std::string> env = AccountEnvironment(who, extraEnv);
  // Setting groups needs privilege even when nothing changes, so an unprivileged process running
  // as itself skips that step. Root takes the credentials path even for its own account.
  if (::geteuid() != 0 && who.uid == ::geteuid())
    return ExecCmd(env, program, args, input, options);
  Credentials creds{who.uid, who.gid, who.groups.empty() ? std::vector<gid_t>{who.gid} : who.groups,
                    ""};
  return ExecCmdWithCredentials(creds, env, program, args, input, options);
}

Expected<std::string> ReadFileAsAccount(const Account &who, const std::string &path,
                                        ExecOptions options) {
  // The reader's messages in one language, so that the reason can be taken from them.
  ExecResult r = ExecCmdAsAccount(who, {"LC_ALL=C"}, "cat", {"--", path}, std::nullopt, options);
  if (r.Ok()) return std::move(r.out);
  // The runner's own error stands when the child did not start or its first line holds no ": ".
  std::string reason = r.error;
  std::string line = r.err.substr(0, r.err.find('\n'));
  // The last ": " is taken because the path may hold one too: "cat: /a: b: Permission denied"
  // gives "permission denied".
  if (size_t colon = line.rfind(": "); r.started && colon != std::string::npos) {
    reason = line.substr(colon + 2);
    if (!reason.empty())
      reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return Fail("open " + path + ": " + reason);
}

} // namespace zel::cmd
