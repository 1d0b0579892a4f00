// POST /cmd/run: sh -c with the caller's credentials, output and errors in one buffer.
#include "handler/cmd/cmd.h"

#include "cmd/account.h"
#include "cmd/execcmd.h"
#include "common/response/response.h"
#include "json/bind.h"

namespace zel::cmd {

void Handler::RunCommand(handler::Context &c) const {
  std::string command, cwd;
  std::vector<std::string> envs;
  auto bound = json::Binder()
                   .Text("command", command, true)
                   .Texts("envs", envs)
                   .Text("cwd", cwd)
                   .Bind(c.Req.body);
  if (!bound) return response::ResErr(c.Req, c.Res, 400, bound.error());
  auto who = LookupAccount(c.User);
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
