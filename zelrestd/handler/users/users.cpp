// The user endpoints over the client's user sub-command.
#include "handler/users/users.h"

#include "cmd/runas.h"
#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/seam/backend.h"

#include <optional>

namespace zel::user {
namespace {

// The output is kept on failure too, so callers must test error and not out.
struct ClientRun {
  std::string out;
  std::string error; // empty on success
};

// Runs the client as the caller through his own shell; the arguments are quoted one by one, so
// each reaches the client as one word whatever it holds. The input, when given, is the child's
// standard input and nowhere else.
ClientRun runClient(const std::vector<std::string> &args, const std::string &asUser,
                    const std::optional<std::string> &input = std::nullopt) {
  std::vector<std::string> words{backend::BinCommand("zel")};
  words.insert(words.end(), args.begin(), args.end());
  // This line is also what the log shows on failure. The input is not part of it, so a password
  // passed that way is not logged.
  std::string line = zel::cmd::ShellJoin(words);
  auto r = zel::cmd::ExecCmdAsUser(line, asUser, input);
  if (!r.Ok()) {
    // The log gets r.err and the caller r.error, which are two different fields of the result.
    logger::GetDefault()->Error("Failed to exec command {}: {}", line, r.err);
    return {r.out, r.error};
  }
  return {r.out, ""};
}

// The daemon's own user needs no change of identity: the client is run directly.
ClientRun runClientAsDaemon(const std::vector<std::string> &args) {
  // Program and arguments are handed over separately, so nothing needs quoting to run. ShellJoin
  // serves only the log line, to make it look like that of runClient.
  std::string program = backend::BinCommand("zel");
  auto r = zel::cmd::ExecCmd({}, program, args);
  if (!r.Ok()) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    logger::GetDefault()->Error("Failed to exec command {}: {}", zel::cmd::ShellJoin(words), r.err);
    return {r.out, r.error};
  }
  return {r.out, ""};
}

// The user as read back after a change; an error is the reply's text (503), and a reply of
// no user is the request's failure (500, no body).
struct ReadBack {
  // Three outcomes fit in two fields: a user, an error text, or neither when the listing was null
  // or empty. Test the error first.
  std::optional<UserInfo> user;
  std::string error;
};
// Reads as the daemon and not as the caller, unlike the change before it.
ReadBack getVornUser(const std::string &name) {
  auto run = runClientAsDaemon(convertReq2GetInfoCmd(name));
  if (!run.error.empty()) return {std::nullopt, run.error};
  auto users = parseJSON(run.out);
  if (!users) {
    logger::GetDefault()->Error("Failed to get user information: {}", users.error());
    return {std::nullopt, users.error()};
  }
  if (!*users || (*users)->empty()) return {};
  // Only the first entry is used, since the listing was asked for one name.
  return {(*users)->front(), ""};
}

void putText(json::Json &o, const char *key, const std::string &v) {
  if (!v.empty()) o[key] = v;
}

// The last step of a creation or modification. A failure here comes after the change was made, so
// a 503 does not mean that the user is unchanged. An unreadable listing is also a 503 here, where
// GetUserInfo answers 500.
void replyUser(handler::Context &c, const std::string &name) {
  auto back = getVornUser(name);
  if (!back.error.empty()) return response::ResErr(c.Req, c.Res, 503, back.error);
  if (!back.user) return backend::InternalFailure(c);
  response::ResOK(c.Res, json::Json{{"user", convertUserInfo(*back.user)}});
}

} // namespace

// Options come first and the name last; an empty home or shell drops its option together with the
// value. For the name ann and the home /home/ann this gives lu c --hd /home/ann ann.
std::vector<std::string> convertReq2CreateCmd(const std::string &name, const std::string &home,
                                              const std::string &shell) {
  std::vector<std::string> args{"lu", "c"};
  if (!home.empty()) args.insert(args.end(), {"--hd", home});
  if (!shell.empty()) args.insert(args.end(), {"--ls", shell});
  args.push_back(name);
  return args;
}

std::vector<std::string> convertReq2DeleteCmd(const std::string &name) {
  return {"lu", "d", name};
}

// The home is passed even when empty; ModifyUser requires one before it calls this.
std::vector<std::string> convertReq2ModifyCmd(const std::string &name, const std::string &home) {
  return {"lu", "m", "--hd", home, name};
}

// Without a name the listing covers all users, so a caller that wants one user must rule out the
// empty name first, as GetUserInfo does.
std::vector<std::string> convertReq2GetInfoCmd(const std::string &name) {
  if (name.empty()) return {"lu", "i"};
  return {"lu", "i", name};
}

// Keeps three results apart: an error for output that is no valid listing, an empty optional for a
// JSON null, and a list that may have no entries. The callers answer each differently, so test the
// Expected before the optional inside it.
Expected<std::optional<std::vector<UserInfo>>> parseJSON(const std::string &output) {
  json::Json doc = json::Json::parse(output, nullptr, false);
  // Parsing was told not to throw, so malformed output shows up only as this discarded value.
  if (doc.is_discarded()) return Fail("invalid character in the user listing: not one JSON value");
  if (doc.is_null()) return std::optional<std::vector<UserInfo>>();
  if (!doc.is_array())
    return Fail("json: cannot unmarshal " + std::string(doc.type_name()) +
                " into field user_array of type []UserInfo");
  std::vector<UserInfo> users;
  for (const auto &e : doc) {
    // A null element still counts as a user, with all fields empty, so it adds to the total and
    // converts to {}.
    if (e.is_null()) {
      users.emplace_back();
      continue;
    }
    if (!e.is_object())
      return Fail("json: cannot unmarshal " + std::string(e.type_name()) + " into UserInfo");
    UserInfo u;
    // No field is required: a missing one stays empty and later drops out of the reply. A field
    // that fails to bind fails the whole listing, not just its entry.
    auto bound = json::Binder()
                     .Text("Name", u.Name)
                     .Text("LogonName", u.LogonName)
                     .Text("Dn", u.Dn)
                     .Text("HomeDir", u.HomeDir)
                     .Text("LoginShell", u.LoginShell)
                     .Texts("MemberOf", u.MemberOf)
                     .BindJson(e);
    if (!bound) return Fail(bound.error());
    users.push_back(std::move(u));
  }
  return std::optional<std::vector<UserInfo>>(std::move(users));
}

// Turns the client's names into those of the reply, LogonName into logon_name for example, and
// leaves empty values out.
json::Json convertUserInfo(const UserInfo &u) {
  json::Json o = json::Json::object();
  putText(o, "name", u.Name);
  putText(o, "logon_name", u.LogonName);
  putText(o, "dn", u.Dn);
  putText(o, "home_dir", u.HomeDir);
  putText(o, "login_shell", u.LoginShell);
  if (!u.MemberOf.empty()) o["member_of"] = u.MemberOf;
  return o;
}

void Handler::CreateUser(handler::Context &c) const {
  std::string name, password, home, shell;
  auto bound = json::Binder()
                   .Text("username", name, true)
                   .Text("password", password, true)
                   .Text("home_dir", home)
                   .Text("login_shell", shell)
                   .Bind(c.Req.body);
  if (!bound) return response::ResErr(c.Req, c.Res, 400, "bad parameters");
  // The password goes to the client's standard input as one line, never among the arguments.
  auto run = runClient(convertReq2CreateCmd(name, home, shell), c.User, password + "\n");
  if (!run.error.empty()) return response::ResErr(c.Req, c.Res, 503, run.error);
  replyUser(c, name);
}

// Replies with an empty object and reads nothing back, as the user should be gone.
void Handler::DeleteUser(handler::Context &c) const {
  std::string name = c.Param("user_name");
  if (name.empty()) return response::ResErr(c.Req, c.Res, 400, "bad parameter");
  auto run = runClient(convertReq2DeleteCmd(name), c.User);
  if (!run.error.empty()) return response::ResErr(c.Req, c.Res, 503, run.error);
  response::ResOK(c.Res, json::Json::object());
}

// Both values are required, so a home directory can be changed here but not cleared.
void Handler::ModifyUser(handler::Context &c) const {
  std::string name, home;
  auto bound =
      json::Binder().Text("home_dir", home, true).Text("username", name, true).Bind(c.Req.body);
  if (!bound) return response::ResErr(c.Req, c.Res, 400, "bad parameter");
  auto run = runClient(convertReq2ModifyCmd(name, home), c.User);
  if (!run.error.empty()) return response::ResErr(c.Req, c.Res, 503, run.error);
  replyUser(c, name);
}

// The status tells the cases apart: 503 when the client fails, 500 when its output can't be read
// or is null, 404 when the list is empty.
void Handler::GetUserInfo(handler::Context &c) const {
  std::string name = c.Param("user_name");
  if (name.empty()) return response::ResErr(c.Req, c.Res, 400, "bad parameter");
  auto run = runClient(convertReq2GetInfoCmd(name), c.User);
  if (!run.error.empty()) return response::ResErr(c.Req, c.Res, 503, run.error);
  auto users = parseJSON(run.out);
  if (!users) {
    logger::GetDefault()->Error("Failed to get user information: {}", users.error());
    return response::ResErr(c.Req, c.Res, 500, users.error());
  }
  if (!*users) return response::ResErr(c.Req, c.Res, 500, "failed to get user information");
  if ((*users)->empty()) return response::ResErr(c.Req, c.Res, 404, "user " + name + " not found");
  response::ResOK(c.Res, json::Json{{"user", convertUserInfo((*users)->front())}});
}

// An empty listing is a success here, unlike in GetUserInfo, while a null one is still a 500.
void Handler::GetUsers(handler::Context &c) const {
  auto run = runClient(convertReq2GetInfoCmd(""), c.User);
  if (!run.error.empty()) return response::ResErr(c.Req, c.Res, 503, run.error);
  auto users = parseJSON(run.out);
  if (!users) {
    logger::GetDefault()->Error("Failed to get user information: {}", users.error());
    return response::ResErr(c.Req, c.Res, 500, users.error());
  }
  if (!*users) return response::ResErr(c.Req, c.Res, 500, "failed to get user information");
  // Becomes an array only with the first user, so an empty listing answers "users": null with a
  // total of 0, not [].
  json::Json list = nullptr;
  for (const auto &u : **users) {
    if (list.is_null()) list = json::Json::array();
    list.push_back(convertUserInfo(u));
  }
  json::Json data = json::Json::object();
  data["users"] = std::move(list);
  data["total"] = (*users)->size();
  response::ResOK(c.Res, std::move(data));
}

std::shared_ptr<Handler> NewUserHandler() {
  return std::make_shared<Handler>();
}

// The returned function keeps the handler alive through its captured pointer, so the caller may
// drop its own.
handler::Registration Routes(std::shared_ptr<Handler> h) {
  return [h](handler::Registrar &r) -> Status {
    using handler::Bind;
    r.API("GET", "/users", Bind(h, &Handler::GetUsers));
    r.API("POST", "/user/create", Bind(h, &Handler::CreateUser));
    r.API("POST", "/user/modify", Bind(h, &Handler::ModifyUser));
    r.API("POST", "/user/delete/:user_name", Bind(h, &Handler::DeleteUser));
    r.API("GET", "/user/:user_name", Bind(h, &Handler::GetUserInfo));
    return {};
  };
}

} // namespace zel::user
