// POST /cmd/run: sh -c with the caller's credentials, output and errors in one buffer.
#include "handler/cmd/cmd.h"

#include "cmd/execcmd.h"
#include "common/response/response.h"
#include "json/bind.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zel::cmd {

Expected<Account> LookupUser(const std::string &name) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    passwd entry{}, *found = nullptr;
    int rc = ::getpwnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return Fail("user: lookup username " + name + ": " + std::strerror(rc));
    if (!found) return Fail("user: unknown user " + name);
    return Account{entry.pw_name, entry.pw_dir ? entry.pw_dir : "", entry.pw_uid, entry.pw_gid};
  }
}

void Handler::RunCommand(handler::Context &c) const {
  std::string command, cwd;
  std::vector<std::string> envs;
  auto bound = json::Binder()
                   .Text("command", command, true)
                   .Texts("envs", envs)
                   .Text("cwd", cwd)
                   .Bind(c.Req.body);
  if (!bound) return response::ResErr(c.Req, c.Res, 400, bound.error());
  auto who = LookupUser(c.User);
  if (!who) return response::ResErr(c.Req, c.Res, 500, who.error());
  // No supplementary groups: the command has the caller's user and primary group alone. The
  // working directory is the daemon's unless one is given.
  zel::cmd::Credentials creds{who->uid, who->gid, {}, cwd};
  zel::cmd::ExecOptions options;
  options.mergeErr = true;
  auto r = zel::cmd::ExecCmdWithCredentials(creds, envs, "/bin/sh", {"-c", command}, std::nullopt,
                                            options);
  if (!r.Ok()) return response::ResErr(c.Req, c.Res, 400, r.error + "; " + r.out);
  json::Json data = json::Json::object();
  data["Output"] = r.out;
  response::ResOK(c.Res, std::move(data));
}

std::shared_ptr<Handler> NewCmdHandler() {
  return std::make_shared<Handler>();
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  return [h](handler::Registrar &r) -> Status {
    r.API("POST", "/cmd/run", handler::Bind(h, &Handler::RunCommand));
    return {};
  };
}

} // namespace zel::cmd
