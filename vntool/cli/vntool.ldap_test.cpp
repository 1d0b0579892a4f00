// ldap config against a throwaway slapd on loopback with a CA made for the test: good and
// refused binds, a certificate for another address, the record and its sealed password.
#include "cmd/execcmd.h"
#include "commands.h"
#include "ldapconf.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

using zel::cmd::ExecCmd;
using Bytes = std::vector<unsigned char>;

const char *kSlapd = "/usr/sbin/slapd";
const char *kAdmin = "cn=admin,dc=test,dc=invalid";
// The hex text of the bytes testKey() returns. It goes into the key file that vntool reads, while
// the tests decrypt with testKey(), so the two have to change together.
const char *kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

Bytes testKey() {
  Bytes k;
  for (int i = 0; i < 32; ++i) k.push_back(static_cast<unsigned char>(i));
  return k;
}

// Opens the sealed text the way the readers of the file do.
std::optional<std::string> decrypt(const Bytes &key, const Bytes &sealed) {
  // 28 is the nonce plus the tag. Without this check the subtraction below would wrap round to a
  // huge size. Exactly 28 bytes is allowed and stands for an empty text.
  if (sealed.size() < 28) return std::nullopt;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  std::string plain(sealed.size() - 28, '\0');
  int len = 0, tail = 0;
  auto *text = reinterpret_cast<unsigned char *>(plain.data());
  // The order matters to OpenSSL: choose the cipher, set the nonce length, then give key and
  // nonce, and set the expected tag before the final call, which is where it is compared. The
  // chain stops at the first failure, and the context is freed either way.
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) &&
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), sealed.data()) &&
      EVP_DecryptUpdate(ctx, text, &len, sealed.data() + 12, static_cast<int>(plain.size())) &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                          const_cast<unsigned char *>(sealed.data() + sealed.size() - 16)) &&
      EVP_DecryptFinal_ex(ctx, text + len, &tail);
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

// Reads two digits at a time, so "0a1f" gives the bytes 10 and 31. An odd last digit is ignored,
// and std::stoi throws if a pair does not start with a hex digit.
Bytes fromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Makes one TCP connection and closes it at once without speaking LDAP. It tells whether something
// listens on the address, not whether binds work.
bool accepts(const char *ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// One slapd for the whole suite: plain LDAP on 127.0.0.1, LDAPS on 127.0.0.1 and 127.0.0.2 with
// a certificate that names 127.0.0.1 only.
class Slapd {
public:
  std::string error; // why it could not start
  // Zero until the constructor leases them. Both LDAPS addresses share ldapsPort, so the same
  // server and certificate can be reached by a matching and by a non-matching address.
  uint16_t ldapPort = 0, ldapsPort = 0;
  vorntest::TempDir dir;

  Slapd() {
    if (access(kSlapd, X_OK) != 0) {
      error = "slapd is not installed";
      return;
    }
    // slapd reads its configuration and the certificate files named there when it starts, so both
    // have to be on disk before it is spawned.
    if (!makeCertificates() || !writeConfig()) return;
    // Ports no other test takes before slapd binds them.
    ldapPort = vorntest::leasedPort();
    ldapsPort = vorntest::leasedPort();
    std::string urls = "ldap://127.0.0.1:" + std::to_string(ldapPort) +
                       "/ ldaps://127.0.0.1:" + std::to_string(ldapsPort) +
                       "/ ldaps://127.0.0.2:" + std::to_string(ldapsPort) + "/";
    std::string conf = dir.path() + "/slapd.conf";
    // With -d given, even at level 0, slapd stays in the foreground instead of detaching. The
    // spawned process is then the server itself, and pid_ can be used to watch and stop it.
    const char *argv[] = {kSlapd, "-f", conf.c_str(), "-h", urls.c_str(), "-d", "0", nullptr};
    if (posix_spawn(&pid_, kSlapd, nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
      error = "slapd did not start";
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for a listener of each kind, at most 30 seconds. waitpid with WNOHANG returns 0 while
    // the child runs, so any other result ends the wait early instead of polling a server that has
    // already exited.
    while (!(accepts("127.0.0.1", ldapPort) && accepts("127.0.0.2", ldapsPort))) {
      if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) != 0) {
        error = "slapd did not listen";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Slapd() {
    // pid_ is still -1 if nothing was spawned, and kill with -1 would signal every process this
    // user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waits until slapd is gone before the member dir is destroyed, which happens after this
      // body, so the server is not still using its database files then.
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string ca() const { return dir.path() + "/ca.pem"; }

private:
  bool openssl(const std::vector<std::string> &args) {
    auto r = ExecCmd({}, "openssl", args, std::nullopt, {std::chrono::seconds(60)});
    // Names the openssl subcommand that failed, such as req or x509, together with its own error
    // output.
    if (!r.Ok()) error = "openssl " + args[0] + ": " + r.err;
    return r.Ok();
  }
  bool makeCertificates() {
    const std::string d = dir.path() + "/";
    dir.write("ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    // Three steps that build on each other: a self-signed CA, a server key with its signing
    // request, and the request signed by that CA with the address extension. The && keeps a later
    // step from running without the files of an earlier one.
    return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key",
                    "-out", d + "ca.pem", "-days", "2", "-subj", "/CN=vntool test CA"}) &&
           openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "server.key", "-out",
                    d + "server.csr", "-subj", "/CN=127.0.0.1"}) &&
           openssl({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey",
                    d + "ca.key", "-CAcreateserial", "-out", d + "server.pem", "-days", "2",
                    "-extfile", d + "ext.cnf"});
  }
  bool writeConfig() {
    const std::string d = dir.path();
    // The mdb backend does not create its own directory, so it has to exist before slapd starts.
    if (mkdir((d + "/db").c_str(), 0700) != 0) return false;
    dir.write("slapd.conf", "include /etc/ldap/schema/core.schema\n"
                            "pidfile " +
                                d +
                                "/slapd.pid\n"
                                "modulepath /usr/lib/ldap\n"
                                "moduleload back_mdb\n"
                                "TLSCACertificateFile " +
                                d +
                                "/ca.pem\n"
                                "TLSCertificateFile " +
                                d +
                                "/server.pem\n"
                                "TLSCertificateKeyFile " +
                                d +
                                "/server.key\n"
                                "database mdb\n"
                                "suffix \"dc=test,dc=invalid\"\n"
                                "rootdn \"" +
                                kAdmin +
                                "\"\n"
                                "rootpw secret\n"
                                "directory " +
                                d + "/db\n");
    return true;
  }
  pid_t pid_ = -1;
};

// Shared by all tests of the suite and set between SetUpTestSuite and TearDownTestSuite. The
// fixture's run and URL helpers use it without a null check, so they cannot be called outside that
// span.
Slapd *slapd = nullptr;

class LdapConfig : public testing::Test {
protected:
  // Runs once for the suite, since making two RSA keys and starting a server for each test would
  // be slow.
  static void SetUpTestSuite() { slapd = new Slapd(); }
  static void TearDownTestSuite() {
    delete slapd;
    slapd = nullptr;
  }

  // Each test has its own configuration directory with a fresh key file, so no record is left over
  // from an earlier test. The mode has to be 0600 because ldap config refuses a key that is open
  // to other users.
  void SetUp() override {
    std::string key = conf_.write("ldap.key", std::string(kKeyHex) + "\n");
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  }

  void needSlapd() {
    if (!slapd->error.empty()) GTEST_SKIP() << slapd->error;
  }
  std::string ldapUrl() const { return "ldap://127.0.0.1:" + std::to_string(slapd->ldapPort); }
  std::string ldapsUrl(const char *ip = "127.0.0.1") const {
    return std::string("ldaps://") + ip + ":" + std::to_string(slapd->ldapsPort);
  }

  zel::cmd::ExecResult run(std::vector<std::string> flags, std::vector<std::string> env = {},
                           std::optional<std::string> input = std::nullopt) {
    // LDAPTLS_CACERT is the OpenLDAP client library's setting for the CA file. Without it the
    // test's own CA would be unknown and the LDAPS binds would fail.
    env.push_back("LDAPTLS_CACERT=" + slapd->ca());
    env.push_back("VN_ENVDIR=" + conf_.path());
    flags.insert(flags.begin(), {"ldap", "config"});
    return ExecCmd(env, VNTOOL_BIN, flags, input, {std::chrono::seconds(120)});
  }
  // The default password equals the rootpw line in slapd.conf and the user equals its rootdn, so
  // these flags make a bind that succeeds. A test changes one part to get a refusal.
  std::vector<std::string> bindFlags(const std::string &url, const char *passwd = "secret") {
    return {"--url", url, "--user", kAdmin, "--passwd", passwd, "--domain", "dc=test,dc=invalid"};
  }
  std::string written() const { return vorntest::readFile(conf_.path() + "/ldap.json"); }
  bool wasWritten() const { return access((conf_.path() + "/ldap.json").c_str(), F_OK) == 0; }

  vorntest::TempDir conf_;
};

TEST_F(LdapConfig, GoodBindsWriteTheRecordWithTheSealedPassword) {
  needSlapd();
  // The spaces around the comma are deliberate: the list must still be split into usable
  // addresses, while the record keeps the text exactly as typed.
  std::string urls = ldapUrl() + " , " + ldapsUrl();
  auto r = run(bindFlags(urls));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::string file = written();
  EXPECT_EQ(r.out, file + "\nConfig file " + conf_.path() + "/ldap.json successful\n");
  EXPECT_NE(file.back(), '\n');
  auto j = nlohmann::ordered_json::parse(file);
  EXPECT_EQ(j.at("Url"), urls);
  EXPECT_EQ(j.at("UserCN"), "ou=People");
  EXPECT_EQ(j.at("GroupCN"), "ou=Group");
  std::string sealed = j.at("BindPasswd");
  // In bytes, 12 of nonce, 6 for "secret" and 16 of tag make 34, and hex doubles that to 68
  // characters.
  EXPECT_EQ(sealed.size(), 2u * (12 + 6 + 16));
  EXPECT_EQ(sealed.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(decrypt(testKey(), fromHex(sealed)), "secret");
}

TEST_F(LdapConfig, PasswordDashIsReadFromStandardInput) {
  needSlapd();
  // The line end belongs to the input and not to the password, so the sealed text must open to
  // "secret" without it.
  auto r = run(bindFlags(ldapsUrl(), "-"), {}, std::string("secret\n"));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  auto j = nlohmann::json::parse(written());
  EXPECT_EQ(decrypt(testKey(), fromHex(j.at("BindPasswd"))), "secret");
}

TEST_F(LdapConfig, RefusedBindsWriteNothing) {
  needSlapd();
  // A server that is not there: a port that was free a moment ago could meanwhile be another
  // test's, which would answer.
  vorntest::RefusingPort nobody;
  struct {
    std::string urls;
    const char *passwd;
    const char *reason;
  } cases[] = {
      {ldapUrl() + "," + ldapsUrl(), "wrong", "Invalid credentials"},
      {ldapUrl() + "," + ldapsUrl("127.0.0.2"), "secret", "Can't contact LDAP server"},
      {"ldap://127.0.0.1:" + std::to_string(nobody.port()), "secret", "Can't contact LDAP server"},
  };
  for (const auto &c : cases) {
    auto r = run(bindFlags(c.urls, c.passwd));
    EXPECT_EQ(r.exitStatus, 1) << c.urls;
    EXPECT_EQ(r.out, "") << c.urls;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(wasWritten()) << c.urls;
  }
}

TEST_F(LdapConfig, TwoRunsSealTheSamePasswordDifferently) {
  needSlapd();
  // The second run replaces the first record, so the first sealed text is taken out of the file
  // before running again.
  ASSERT_EQ(run(bindFlags(ldapUrl())).exitStatus, 0);
  std::string first = nlohmann::json::parse(written()).at("BindPasswd");
  ASSERT_EQ(run(bindFlags(ldapUrl())).exitStatus, 0);
  std::string second = nlohmann::json::parse(written()).at("BindPasswd");
  EXPECT_NE(first, second);
  EXPECT_EQ(decrypt(testKey(), fromHex(second)), "secret");
}

TEST_F(LdapConfig, AdDefaultsBothUnitsToUsers) {
  needSlapd();
  auto flags = bindFlags(ldapUrl());
  // Also covers the other ways to write a flag: a single dash before a long name, a switch without
  // a value, and =false to turn off a setting that is on by default.
  flags.insert(flags.end(), {"--type", "ad", "-isDomainAdmin", "-enablePosix=false"});
  ASSERT_EQ(run(flags).exitStatus, 0);
  auto j = nlohmann::json::parse(written());
  EXPECT_EQ(j.at("UserCN"), "cn=Users");
  EXPECT_EQ(j.at("GroupCN"), "cn=Users");
  EXPECT_EQ(j.at("DomainAdmin"), true);
  EXPECT_EQ(j.at("EnablePosix"), false);
}

TEST_F(LdapConfig, KeyFileOpenToOthersOrMissingIsRefused) {
  needSlapd();
  // The key itself is still valid and only its mode is changed, so the refusal has to come from
  // the permission check.
  ASSERT_EQ(chmod((conf_.path() + "/ldap.key").c_str(), 0644), 0);
  auto open = run(bindFlags(ldapUrl()));
  EXPECT_EQ(open.exitStatus, 1);
  EXPECT_NE(open.err.find("may not be open to other users"), std::string::npos) << open.err;
  ASSERT_EQ(unlink((conf_.path() + "/ldap.key").c_str()), 0);
  auto missing = run(bindFlags(ldapUrl()));
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find("ldap.key"), std::string::npos) << missing.err;
  EXPECT_FALSE(wasWritten());
}

TEST_F(LdapConfig, LocalWritesTheDefaultsWithoutContactingAServer) {
  // No server is needed for this type. run still passes the CA path from the suite's object, but
  // nothing is contacted.
  auto r = run({"--type", "local"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // Compared as text and not as parsed JSON, so the order of the fields, the indent of two spaces
  // and the lack of a final newline are held fixed too.
  EXPECT_EQ(written(), "{\n"
                       "  \"Type\": \"local\",\n"
                       "  \"Url\": \"\",\n"
                       "  \"BindUser\": \"\",\n"
                       "  \"BindPasswd\": \"\",\n"
                       "  \"BaseDN\": \"\",\n"
                       "  \"UserCN\": \"\",\n"
                       "  \"GroupCN\": \"\",\n"
                       "  \"BaseUid\": 1500,\n"
                       "  \"HomeDir\": \"/home\",\n"
                       "  \"NameAttr\": \"uid\",\n"
                       "  \"EnablePosix\": true,\n"
                       "  \"LoginShell\": \"/bin/bash\",\n"
                       "  \"DomainAdmin\": false,\n"
                       "  \"EnableSamba\": true\n"
                       "}");
}

// From the second case on, each adds the flag the one before was refused for, so the next check in
// line is the one that answers. The checks come before any contact, so x.invalid is never looked
// up. The type is compared with its case: AD is refused where ad is accepted.
TEST_F(LdapConfig, FlagChecksComeInOrderAndWriteNothing) {
  struct {
    std::vector<std::string> flags;
    const char *err;
  } cases[] = {
      {{"--type", "AD"}, "Invalid type: must be ldap|ad|nis|local\n"},
      {{}, "--url is not specified\n"},
      {{"--url", "ldap://x.invalid"}, "--user is not specified\n"},
      {{"--url", "ldap://x.invalid", "--user", "u"}, "--passwd is not specified\n"},
      {{"--url", "ldap://x.invalid", "--user", "u", "--passwd", "p"},
       "--domain is not specified\n"},
      {{"--type", "local", "--baseUid", "many"}, "invalid value \"many\" for flag -baseUid\n"},
  };
  for (const auto &c : cases) {
    auto r = run(c.flags);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // One check after the loop is enough, because all the cases share this test's configuration
  // directory.
  EXPECT_FALSE(wasWritten());
}

TEST_F(LdapConfig, OwnPathIsWrittenButAMissingConfigurationDirectoryStillFails) {
  vorntest::TempDir out;
  std::string path = out.path() + "/x.json";
  // Calls ExecCmd directly because run would set VN_ENVDIR. Both variables are empty and PATH
  // leads nowhere, so none of the three ways to find the configuration directory can work.
  auto r = ExecCmd({"PATH=/nonexistent.invalid", "VN_ENVDIR=", "LSF_ENVDIR="}, VNTOOL_BIN,
                   {"ldap", "c", "--type", "nis", "--file", path});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "Cannot find VN_ENVDIR/LSF_ENVDIR/sinfo\n");
  // The record is written and echoed before the search for the directory fails, so the output
  // holds the text of the file but no line about success.
  EXPECT_EQ(r.out, vorntest::readFile(path) + "\n");
  EXPECT_EQ(nlohmann::json::parse(vorntest::readFile(path)).at("Type"), "nis");
}

TEST(LdapConfigPath, FileWithASlashIsAPathOfItsOwnBelowTheWorkingDirectory) {
  vorntest::TempDir work, conf;
  ASSERT_EQ(mkdir((work.path() + "/sub").c_str(), 0755), 0);
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  vorntest::ScopedEnv vn("VN_ENVDIR", conf.path());
  std::ostringstream out, err;
  // Runs inside the test process, so the relative path is resolved against the working directory
  // set above, and the output is caught in the two streams.
  int status = zel::shell::Run(
      vntool::vntoolApp(), {"ldap", "config", "--type", "local", "--file", "sub/x.json"}, out, err);
  // Goes back before the other checks, since a failed assertion would otherwise leave later tests
  // in a directory that belongs to this one.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(status, 0) << err.str();
  std::string file = vorntest::readFile(work.path() + "/sub/x.json");
  EXPECT_EQ(out.str(), file + "\nConfig file sub/x.json successful\n");
  // A name with a slash must not be placed below VN_ENVDIR as a plain file name would be.
  EXPECT_NE(access((conf.path() + "/sub/x.json").c_str(), F_OK), 0);
}

TEST(Encrypt, SealsWithAFreshNonceAndATag) {
  auto a = vntool::Encrypt(testKey(), "pass word");
  auto b = vntool::Encrypt(testKey(), "pass word");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 12u + 9 + 16);
  // The first 12 bytes are the nonce. Using one twice with the same key would break the protection
  // GCM gives, so two calls must differ here even for equal text.
  EXPECT_NE(Bytes(a->begin(), a->begin() + 12), Bytes(b->begin(), b->begin() + 12));
  EXPECT_EQ(decrypt(testKey(), *a), "pass word");
  Bytes tampered = *a;
  // Byte 14 is the third byte of the encrypted text, after the 12 of the nonce. One flipped bit
  // there must make the tag check fail.
  tampered[14] ^= 1;
  EXPECT_FALSE(decrypt(testKey(), tampered));
  // 16 bytes is a valid AES-128 key length, but the sealing uses AES-256 and must refuse anything
  // but 32 bytes.
  EXPECT_FALSE(vntool::Encrypt(Bytes(16, 0), "x"));
}

// The key file's place held by something that is not a regular file: refused at once, never
// waited on (a FIFO without a writer would block the read for ever).
TEST(LdapKey, OnlyARegularFileIsRead) {
  vorntest::TempDir dir;
  std::string path = dir.path() + "/ldap.key";
  // Mode 0600 would pass the permission check, so the refusal can be due to the kind of file
  // alone.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto fifo = vntool::ldapKey(dir.path());
  // Has to end the test if a key came back, because error() may be called only on a result that
  // holds no value.
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), "the key file " + path + " is not a regular file");
  // The FIFO has to go first, since the directory takes the same path.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  auto directory = vntool::ldapKey(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "the key file " + path + " is not a regular file");
}

} // namespace
