// The JSON text of the LDAP connection record, keys in the order of the record.
#include "ldapfile.h"

#include <nlohmann/json.hpp>

namespace vntool {

std::string ldapServerJson(const LdapServer &s) {
  nlohmann::ordered_json j;
  j["Type"] = s.Type;
  j["Url"] = s.Url;
  j["BindUser"] = s.BindUser;
  j["BindPasswd"] = s.BindPasswd;
  j["BaseDN"] = s.BaseDN;
  j["UserCN"] = s.UserCN;
  j["GroupCN"] = s.GroupCN;
  j["BaseUid"] = s.BaseUid;
  j["HomeDir"] = s.HomeDir;
  j["NameAttr"] = s.NameAttr;
  j["EnablePosix"] = s.EnablePosix;
  j["LoginShell"] = s.LoginShell;
  j["DomainAdmin"] = s.DomainAdmin;
  j["EnableSamba"] = s.EnableSamba;
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace vntool
