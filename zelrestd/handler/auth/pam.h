// The PAM password check of login and revocation.
#pragma once

#include <string>

namespace zel::auth {

// 1 when PAM accepts the password for the user under the service and the account is usable
// (account management passes), else 0. All state lives in the one call.
int authenticate(const std::string &service, const std::string &user, const std::string &password);

} // namespace zel::auth
