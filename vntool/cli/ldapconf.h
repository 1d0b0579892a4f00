// ldap config: the LDAP connection file, with every directory server's bind checked and the
// bind password sealed under the installation's key.
#pragma once

#include "ldapfile.h"
#include "shell/shell.h"

#include <expected>
#include <string>
#include <vector>

namespace vntool {

// A fresh 12-byte nonce followed by the AES-256-GCM sealed data and its 16-byte tag.
std::expected<std::vector<unsigned char>, std::string>
Encrypt(const std::vector<unsigned char> &key, const std::string &data);

std::string hexText(const std::vector<unsigned char> &bytes);

// VN_ENVDIR, else LSF_ENVDIR, else /etc/slurm when sinfo is on the search path.
std::expected<std::string, std::string> getConfPath();

// The installation's 32-byte key: 64 hexadecimal digits in ldap.key of the configuration
// directory, a file that other users may not read.
std::expected<std::vector<unsigned char>, std::string> ldapKey(const std::string &confDir);

// Opens a connection to one server URL, binds with the account and closes it.
std::expected<void, std::string> ldapBind(const std::string &url, const std::string &user,
                                          const std::string &passwd);

std::vector<zel::shell::Flag> ldapConfigFlags();
zel::shell::Result ldapConfig(zel::shell::Context &ctx);

} // namespace vntool
