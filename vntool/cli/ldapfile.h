// The LDAP connection record and its JSON text as ldap.json holds it; shared by vntool, which
// writes the file, and winrun, which reads the domain from it.
#pragma once

#include <string>

namespace vntool {

struct LdapServer {
  std::string Type, Url, BindUser, BindPasswd, BaseDN, UserCN, GroupCN;
  long long BaseUid = 0;
  std::string HomeDir, NameAttr;
  bool EnablePosix = false;
  std::string LoginShell;
  bool DomainAdmin = false;
  bool EnableSamba = false;
};

// The record as ldap.json holds it: every key, two blanks per level, no final newline.
std::string ldapServerJson(const LdapServer &s);

} // namespace vntool
