// The logon token of a remote desktop job: hexadecimal DES-ECB blocks under the installation's
// 8-byte key, holding the user's password padded with zero bytes.
#pragma once

#include <array>
#include <expected>
#include <string>

namespace winrun {

using DesKey = std::array<unsigned char, 8>;

// The bytes a hexadecimal text stands for.
std::expected<std::string, std::string> decodeHex(const std::string &text);

// The password in a token: decoded, decrypted block by block, and cut to the count of its
// bytes that are not zero.
std::expected<std::string, std::string> DesECBDecrypt(const std::string &token, const DesKey &key);

// The installation's key: 16 hexadecimal digits in the file winrun.key of the configuration
// directory (VN_ENVDIR), the key with which the job's side encrypts the token.
std::expected<DesKey, std::string> desKey();

} // namespace winrun
