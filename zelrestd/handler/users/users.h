// User accounts through the product's client `zel lu`, run as the caller so that the client's
// own rules decide who may change what; the password of a new account reaches the client on its
// standard input alone.
#pragma once

#include "handler/context.h"

#include "error/error.h"
#include "json/bind.h"

#include <memory>
#include <string>
#include <vector>

namespace zel::user {

// One user as the client prints it.
struct UserInfo {
  std::string Name, LogonName, Dn, HomeDir, LoginShell;
  std::vector<std::string> MemberOf;
};

class Handler {
public:
  void GetUsers(handler::Context &c) const;
  void GetUserInfo(handler::Context &c) const;
  void CreateUser(handler::Context &c) const;
  void ModifyUser(handler::Context &c) const;
  void DeleteUser(handler::Context &c) const;
};

std::shared_ptr<Handler> NewUserHandler();

// The client's arguments after its path.
std::vector<std::string> convertReq2CreateCmd(const std::string &name, const std::string &home,
                                              const std::string &shell);
std::vector<std::string> convertReq2DeleteCmd(const std::string &name);
std::vector<std::string> convertReq2ModifyCmd(const std::string &name, const std::string &home);
// The show-one form, or list-all for an empty name.
std::vector<std::string> convertReq2GetInfoCmd(const std::string &name);

// The client's output: one JSON array of users, or null (no list).
Expected<std::optional<std::vector<UserInfo>>> parseJSON(const std::string &output);
// {"name", "logon_name", "dn", "home_dir", "login_shell", "member_of"}, empty ones left out.
json::Json convertUserInfo(const UserInfo &u);

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::user
