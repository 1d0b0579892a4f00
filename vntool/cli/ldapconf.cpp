// ldap config: flags checked, each directory server bound through libldap with its certificate
// and host name verified, the password sealed with AES-256-GCM, the record printed and written.
#include "ldapconf.h"
#include "confdir/confdir.h"
#include "path/lookpath.h"

#include "submit.h"
#include "util.h"

#include <ldap.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vntool {
namespace {

using Bytes = std::vector<unsigned char>;

// Turns pairs of digits, in either case, into bytes: "4f" gives 4 * 16 + 15 = 79. An odd length or
// a foreign character gives nullopt, but empty text gives an empty list, so the caller must check
// the size as well.
std::optional<Bytes> fromHex(const std::string &hex) {
  if (hex.size() % 2) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// The bind password: the flag's text, or with "-" the first line of standard input, so that
// it need not stand in the process list.
std::string bindPassword(const zel::shell::Context &ctx) {
  std::string p = ctx.String("passwd");
  if (p != "-") return p;
  std::string line;
  std::getline(std::cin, line);
  // Input with CRLF line ends leaves a carriage return after getline, which would otherwise become
  // part of the password. At end of input the line stays empty and checkServers refuses it.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Checks the four required flags before any network traffic, then binds to the servers one after
// another. The first failure ends the loop with that server's error, so success means that each
// listed server accepted the account.
std::expected<void, std::string> checkServers(const zel::shell::Context &ctx,
                                              const std::string &passwd) {
  if (ctx.String("url").empty()) return std::unexpected(std::string("--url is not specified"));
  if (ctx.String("user").empty()) return std::unexpected(std::string("--user is not specified"));
  // An empty password has to be stopped here: in LDAP a simple bind with a name and no password is
  // an unauthenticated bind, which a server may answer with success without checking anything.
  if (passwd.empty()) return std::unexpected(std::string("--passwd is not specified"));
  if (ctx.String("domain").empty())
    return std::unexpected(std::string("--domain is not specified"));
  std::string urls = ctx.String("url");
  size_t start = 0;
  for (;;) {
    size_t end = urls.find(',', start);
    // For "A, B" the first round takes "A" and moves start to 2, the second takes " B", trims it
    // and finds no further comma, which ends the loop.
    std::string url = trimSet(urls.substr(start, end == std::string::npos ? end : end - start));
    if (auto r = ldapBind(url, ctx.String("user"), passwd); !r) return r;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

// A given value wins. Otherwise ldap takes the caller's default, which differs for users and
// groups, ad takes cn=Users for both, and nis and local get empty text.
std::string defaultCN(const std::string &given, const std::string &type, const char *ldap) {
  if (!given.empty()) return given;
  if (type == "ldap") return ldap;
  if (type == "ad") return "cn=Users";
  return "";
}

std::expected<void, std::string> writeFile(const std::string &path, const std::string &data) {
  // The mode counts only when the file is created, and the umask narrows it; an existing file
  // keeps its permissions and loses its old content.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("open " + path + ": " + systemText(errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    // A signal can interrupt the write before any byte is taken, so it is tried again. A short
    // write is normal too: done moves on by n and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which may change errno.
      std::string err = "write " + path + ": " + systemText(errno);
      close(fd);
      return std::unexpected(err);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (close(fd) != 0) return std::unexpected("close " + path + ": " + systemText(errno));
  return {};
}

// Trailing slashes are dropped but a lone "/" is kept: "/etc/slurm/" gives "/etc/slurm/ldap.json",
// and "/" gives "/ldap.json" with no double slash.
std::string joinPath(std::string dir, const std::string &name) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir == "/" ? dir + name : dir + "/" + name;
}

} // namespace

// Allocates the full result at once and lets the cipher write into it: nonce at 0, sealed data at
// 12, tag after the data. A 10-byte password gives 12 + 10 + 16 = 38 bytes, or 76 digits after
// hexText. Whoever opens the record must split it at the same offsets.
std::expected<Bytes, std::string> Encrypt(const Bytes &key, const std::string &data) {
  if (key.size() != 32) return std::unexpected(std::string("the key must be 32 bytes"));
  Bytes out(12 + data.size() + 16);
  // GCM breaks down if a nonce is used twice under one key, so each call draws a new one, and a
  // failing random source ends the call.
  if (RAND_bytes(out.data(), 12) != 1)
    return std::unexpected(std::string("the secure random source failed"));
  // Owned by the pointer, so the context is freed on each way out.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int len = 0, tail = 0;
  // The order matters: cipher first, then nonce length, then key and nonce, then data, and the tag
  // only after the final step. The chain stops at the first failure, and a null context fails it
  // before use. GCM adds no padding, so len equals the data size and the final step writes
  // nothing.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) &&
            EVP_EncryptUpdate(ctx.get(), out.data() + 12, &len,
                              reinterpret_cast<const unsigned char *>(data.data()),
                              static_cast<int>(data.size())) &&
            EVP_EncryptFinal_ex(ctx.get(), out.data() + 12 + len, &tail) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + data.size());
  if (!ok) return std::unexpected(std::string("the AES-256-GCM cipher could not be set up"));
  return out;
}

// The reverse of fromHex, with lower-case digits, high half first: the byte 79 gives "4f".
std::string hexText(const Bytes &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Gives the directory's name only; whether it exists or can be written shows when ldapKey or
// writeFile opens a file in it.
std::expected<std::string, std::string> getConfPath() {
  if (auto found = zel::confdir::Find()) return found->dir;
  if (zel::path::LookPath("sinfo")) return std::string("/etc/slurm");
  return std::unexpected(std::string("Cannot find VN_ENVDIR/LSF_ENVDIR/sinfo"));
}

// Opens first and then checks the open descriptor with fstat. Any permission bit for others
// refuses the file: 0640 passes, while 0644 leaves 4 after the mask and is turned down.
std::expected<Bytes, std::string> ldapKey(const std::string &confDir) {
  std::string path = confDir + "/ldap.key";
  // Opened without waiting, so that a FIFO or a device in the key's place is refused rather
  // than read for ever; the checks then hold for the file actually read.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected("the key file " + path + ": " + systemText(errno));
  struct stat st {};
  // The checks collect their message here, so that one place closes the descriptor for all of
  // them.
  std::string refusal;
  if (fstat(fd, &st) != 0)
    refusal = "the key file " + path + ": " + systemText(errno);
  else if (!S_ISREG(st.st_mode))
    refusal = "the key file " + path + " is not a regular file";
  else if (st.st_mode & 0007)
    refusal = "the key file " + path + " may not be open to other users";
  if (!refusal.empty()) {
    close(fd);
    return std::unexpected(refusal);
  }
  auto text = readAll(fd, path);
  close(fd);
  if (!text) return std::unexpected(text.error());
  // The text is trimmed before decoding. Its 64 digits make the 32 bytes that Encrypt demands, and
  // the size check also catches an empty file, which fromHex accepts.
  auto key = fromHex(trimSet(*text));
  if (!key || key->size() != 32)
    return std::unexpected("the key file " + path + " must hold 64 hexadecimal digits");
  return *key;
}

std::expected<void, std::string> ldapBind(const std::string &url, const std::string &user,
                                          const std::string &passwd) {
  // Certificates are checked against the trusted authorities and the URL's host name; set for
  // the whole process, before the first TLS context is made from the settings.
  int demand = LDAP_OPT_X_TLS_DEMAND;
  ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  LDAP *raw = nullptr;
  // This only parses the URL and makes the handle; the connection is opened by the bind below, so
  // the options set in between still apply to it.
  int rc = ldap_initialize(&raw, url.c_str());
  if (rc != LDAP_SUCCESS) return std::unexpected(url + ": " + ldap_err2string(rc));
  // Unbinding also frees the handle, so it runs after a failed bind too.
  std::unique_ptr<LDAP, void (*)(LDAP *)> ld(
      raw, [](LDAP *l) { ldap_unbind_ext_s(l, nullptr, nullptr); });
  int version = LDAP_VERSION3;
  timeval limit{30, 0};
  ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  // The first limit covers connecting and the second the wait for an answer, 30 seconds each, so
  // that a silent server cannot hold the command for ever.
  ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &limit);
  ldap_set_option(ld.get(), LDAP_OPT_TIMEOUT, &limit);
  // The length is passed along with the pointer. The cast is needed because berval has no const
  // member; the bind only reads the bytes.
  berval cred{static_cast<ber_len_t>(passwd.size()), const_cast<char *>(passwd.data())};
  rc = ldap_sasl_bind_s(ld.get(), user.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  if (rc == LDAP_SUCCESS) return {};
  std::string err = url + ": " + ldap_err2string(rc);
  char *diag = nullptr;
  // The server's own explanation is added when there is one, as in "URL: Invalid credentials
  // (detail)". The library allocates the text, so it goes back through ldap_memfree.
  if (ldap_get_option(ld.get(), LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag) == LDAP_OPT_SUCCESS && diag) {
    if (*diag) err += std::string(" (") + diag + ")";
    ldap_memfree(diag);
  }
  return std::unexpected(err);
}

// Flags with true in fourth place are the ones ldapConfig reads with Bool; the rest are read as
// text, baseUid included, which is parsed there. userCN and groupCN have no default here because
// theirs depends on the type and comes from defaultCN.
std::vector<zel::shell::Flag> ldapConfigFlags() {
  return {
      {"type", "", "ldap|ad|nis|local", false, "ldap"},
      {"url", "",
       "LDAP/AD server URL, ldap://<host>:389 or ldaps://<host>:636, e.g., "
       "'ldaps://ldap.example.com:636'; separate several servers by commas; ldaps (SSL) is "
       "required when the system creates users in AD"},
      {"user", "", "Bind user to be authenticated to LDAP/AD server"},
      {"passwd", "",
       "Bind password to be authenticated to LDAP/AD server; unsafe on shared hosts, where every "
       "user sees it in the process list: give - to read it from standard input"},
      {"domain", "", "Specify LDAP/AD domain, e.g., 'dc=example,dc=com'"},
      {"userCN", "",
       "Specify LDAP/AD user organizational unit; LDAP default is 'ou=People'; AD default is "
       "'cn=Users'"},
      {"groupCN", "",
       "Specify LDAP/AD group organizational unit; LDAP default is 'ou=Group'; AD default is "
       "'cn=Users'"},
      {"homeDir", "", "User home directory '/$homeDir/$username'", false, "/home"},
      {"loginShell", "", "Command-line shell, e.g., '/bin/csh'", false, "/bin/bash"},
      {"baseUid", "",
       "Only for LDAP and local. New user uid number is incremental from this base uid number",
       false, "1500"},
      {"nameAttr", "",
       "Only for LDAP. Name attr for DN, e.g., 'cn', then user dn is like 'cn=xxx,...'; default "
       "is 'uid=xxx,...'",
       false, "uid"},
      {"enablePosix", "",
       "Only for AD. Enable posix attrs when creating AD user, uidNumber/gidNumber", true, "true"},
      {"file", "", "Specify the output json file name", false, "ldap.json"},
      {"isDomainAdmin", "", "Only for AD. Add created users to group 'Domain Admins'", true},
      {"isSambaEnabled", "",
       "Only for LDAP. Add samba attributes to LDAP, e.g., sambaSID, sambaNTPassword, "
       "sambaNTPassword, sambaPwdLastSet, sambaPwdLastSet, etc.",
       true, "true"},
  };
}

// Type and baseUid are checked first, so that a mistyped flag fails before a password is read or a
// server contacted.
zel::shell::Result ldapConfig(zel::shell::Context &ctx) {
  LdapServer s;
  s.Type = ctx.String("type");
  if (s.Type != "ldap" && s.Type != "ad" && s.Type != "nis" && s.Type != "local")
    return std::unexpected(std::string("Invalid type: must be ldap|ad|nis|local"));
  auto baseUid = wholeNumber(ctx.String("baseUid"));
  if (!baseUid)
    return std::unexpected("invalid value \"" + ctx.String("baseUid") + "\" for flag -baseUid");
  // Only these two types have a server to bind to. For nis and local the password, the key file
  // and the required flags are skipped, and BindPasswd is left unset.
  if (s.Type == "ldap" || s.Type == "ad") {
    std::string passwd = bindPassword(ctx);
    if (auto r = checkServers(ctx, passwd); !r) return r;
    auto dir = getConfPath();
    if (!dir) return std::unexpected(dir.error());
    auto key = ldapKey(*dir);
    if (!key) return std::unexpected(key.error());
    // Sealed after the binds, so a password that a server refused does not reach the record.
    auto sealed = Encrypt(*key, passwd);
    if (!sealed) return std::unexpected(sealed.error());
    s.BindPasswd = hexText(*sealed);
  }
  s.Url = ctx.String("url");
  s.BindUser = ctx.String("user");
  s.BaseDN = ctx.String("domain");
  s.BaseUid = *baseUid;
  s.HomeDir = ctx.String("homeDir");
  s.NameAttr = ctx.String("nameAttr");
  s.EnablePosix = ctx.Bool("enablePosix");
  s.LoginShell = ctx.String("loginShell");
  s.DomainAdmin = ctx.Bool("isDomainAdmin");
  s.EnableSamba = ctx.Bool("isSambaEnabled");
  s.UserCN = defaultCN(ctx.String("userCN"), s.Type, "ou=People");
  s.GroupCN = defaultCN(ctx.String("groupCN"), s.Type, "ou=Group");

  std::string json = ldapServerJson(s);
  // Printed before the path is settled, so the record is shown even if writing it then fails.
  ctx.Out() << json << "\n";
  auto dir = getConfPath();
  std::string file = ctx.String("file");
  // A slash anywhere makes the name a path of its own: "ldap.json" goes to the configuration
  // directory, "./ldap.json" to the current one.
  bool ownPath = file.find('/') != std::string::npos;
  if (!dir && !ownPath) return std::unexpected(dir.error());
  std::string path = ownPath ? file : joinPath(*dir, file);
  if (auto r = writeFile(path, json); !r) return r;
  // A path of its own is written even without a configuration directory, which is still an
  // error of the installation.
  if (!dir) return std::unexpected(dir.error());
  ctx.Out() << "Config file " << path << " successful\n";
  return {};
}

} // namespace vntool
