// The configuration: the environment's directories and scheduler kind, the file's keys with
// their defaults, and the derived directories.
#include "common/logger/buffered.h"
#include "common/logger/daemonlog.h"
#include "config/components.h"
#include "config/config.h"
#include "handler/auth/auth.h"
#include "router/starter.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

using namespace zel::config;
using vorntest::ScopedEnv;

namespace {

// Checks the configuration from the environment and the YAML text through to the parts that use
// it. The first tests set variables with ScopedEnv and call the directory functions, the next
// write a file into a TempDir and read it with ReadConfig, and later ones pass a Config on to the
// signer, the login handler, the server limits and the logger. The environment and the once-only
// error report belong to the whole process, so a test must set what it depends on. In this one
// both directories are set and VN_ENVDIR wins, which puts the commands in /vorntop/bin.
TEST(ZelConfig, OwnDirectoryWinsOverLsfAndChoosesTheKind) {
  ScopedEnv vn("VN_ENVDIR", "/vorntop/etc"), lsf("LSF_ENVDIR", "/lsf/conf");
  auto found = FindVNENVDir();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::make_pair(std::string("/vorntop/etc"), std::string("zel")));
  EXPECT_EQ(GetVNBinDir(), "/vorntop/bin");
}

TEST(ZelConfig, LsfModeFindsItsCommandsOrFailsWithTheMessage) {
  // An empty VN_ENVDIR counts as not set; otherwise the search would stop there and report the
  // kind zel.
  ScopedEnv vn("VN_ENVDIR", ""), lsf("LSF_ENVDIR", "/lsf/conf");
  ASSERT_EQ(FindVNENVDir()->second, "lsf");
  {
    // With both variables set LSF_BINDIR wins, and its trailing slash is kept because the value is
    // not joined to anything.
    ScopedEnv bin("LSF_BINDIR", "/lsf/x86/bin/"), server("LSF_SERVERDIR", "/lsf/x86/etc");
    EXPECT_EQ(GetVNBinDir(), "/lsf/x86/bin/");
  }
  {
    ScopedEnv bin("LSF_BINDIR", std::nullopt), server("LSF_SERVERDIR", "/lsf/x86/etc");
    EXPECT_EQ(GetVNBinDir(), "/lsf/x86/bin");
  }
  // An empty LSF_BINDIR must be passed over like a missing one, which leaves nothing to derive the
  // directory from.
  ScopedEnv bin("LSF_BINDIR", ""), server("LSF_SERVERDIR", std::nullopt);
  try {
    GetVNBinDir();
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "[REST] No LSF_BINDIR or LSF_SERVERDIR env variable");
  }
}

TEST(ZelConfig, NeitherDirectoryGivesTheStopMessage) {
  ScopedEnv vn("VN_ENVDIR", ""), lsf("LSF_ENVDIR", std::nullopt);
  auto found = FindVNENVDir();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "[REST] No VN_ENVDIR or LSF_ENVDIR env variable");
}

// The three ways of writing a value, bare, in double quotes and in single quotes, must end as the
// same kind of text. The unknown key holds a list on purpose: a list under a known key is an
// error, but a key outside the table is not looked at.
TEST(ZelConfig, KeysMapToFieldsNumbersStayTextAndDirectoriesAreDerived) {
  vorntest::TempDir tmp;
  std::string file = tmp.write("etc/zelrestd.yaml", "log_level: debug\ntimeout: 45\n"
                                                    "ssl: \"1\"\nhttp_port: 8080\n"
                                                    "https_port: '9443'\ncert: /c.pem\n"
                                                    "key: /k.pem\nweb_root: /w\n"
                                                    "web_static_root: /s\nunknown: [1, 2]\n"
                                                    "web_url_path: /api\n");
  auto cfg = ReadConfig(file, tmp.path() + "/etc");
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->LogLevel, "debug");
  EXPECT_EQ(cfg->Timeout, "45");
  EXPECT_EQ(cfg->HttpPort, "8080");
  EXPECT_EQ(cfg->HttpsPort, "9443");
  EXPECT_EQ(cfg->Cert, "/c.pem");
  EXPECT_EQ(cfg->Key, "/k.pem");
  EXPECT_EQ(cfg->WebRoot, "/w");
  EXPECT_EQ(cfg->WebStatic, "/s");
  EXPECT_EQ(cfg->WebUrlPath, "/api");
  // The directory given is the etc below the temporary one, so its parent, where log and work
  // belong, is the temporary directory itself.
  EXPECT_EQ(cfg->LogDir, tmp.path() + "/log");
  EXPECT_EQ(cfg->WorkDir, tmp.path() + "/work");
  EXPECT_TRUE(UseSsl(*cfg));
  // Both ports are in the file; ssl being "1" makes 9443 win over 8080.
  EXPECT_EQ(ServePort(*cfg), "9443");
  EXPECT_EQ(TimeoutMinutes(*cfg), 45);
}

TEST(ZelConfig, EmptyValuesTakeTheirDefaults) {
  vorntest::TempDir tmp;
  // http_port is present without a value, which YAML reads as null and ReadConfig must accept
  // instead of refusing it as no scalar.
  std::string file = tmp.write("etc/zelrestd.yaml", "ssl: \"1\"\nhttp_port:\n");
  auto cfg = ReadConfig(file, tmp.path() + "/etc/");
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->WebUrlPath, "/");
  EXPECT_EQ(ServePort(*cfg), "8043");
  EXPECT_EQ(cfg->LogDir, tmp.path() + "/log"); // a trailing slash does not change the parent
  Config plain;
  EXPECT_EQ(ServePort(plain), "8088");
  // SSL is turned on by the exact text "1", so the usual YAML words for true leave it off.
  for (const char *ssl : {"true", "yes", "", "01"}) {
    plain.Ssl = ssl;
    EXPECT_FALSE(UseSsl(plain)) << ssl;
  }
  // "1.5" and "10m" begin with a valid number; they check that leftover characters bring the
  // default of 30 and not 1 or 10.
  for (const char *t : {"", "x", "1.5", "10m"}) {
    plain.Timeout = t;
    EXPECT_EQ(TimeoutMinutes(plain), 30) << t;
  }
}

// Each file fails at a different step of ReadConfig: opening, parsing an unclosed list, a list
// where the top must be a mapping, and a mapping where a key needs a scalar.
TEST(ZelConfig, UnreadableOrUndecodableFilesFail) {
  vorntest::TempDir tmp;
  EXPECT_FALSE(ReadConfig(tmp.path() + "/none.yaml", tmp.path()));
  EXPECT_FALSE(ReadConfig(tmp.write("a.yaml", "ssl: [1\n"), tmp.path()));
  EXPECT_FALSE(ReadConfig(tmp.write("b.yaml", "- a\n- b\n"), tmp.path()));
  EXPECT_FALSE(ReadConfig(tmp.write("c.yaml", "http_port: {a: 1}\n"), tmp.path()));
}

// The flag behind the single report lives as long as the process. A test that made NewConfig fail
// earlier in the same run would use it up, and the captured text here would be empty.
TEST(ZelConfig, NewConfigPrintsTheErrorOnceOnALineAndReturnsAnEmptyConfig) {
  vorntest::TempDir tmp;
  ScopedEnv vn("VN_ENVDIR", tmp.path());
  vorntest::CaptureFd out(1);
  Config cfg = NewConfig();
  // The logger and the daemon both read it at start.
  (void)NewConfig();
  // Pushes out whatever the second call may have left in the buffer, so that a repeated report
  // would show up in the comparison.
  std::fflush(stdout);
  std::string text = out.take();
  EXPECT_EQ(text, "open " + tmp.path() + "/zelrestd.yaml: No such file or directory\n");
  // Both fields are filled by a successful ReadConfig, so empty values prove that the failed read
  // handed on nothing half made.
  EXPECT_EQ(cfg.LogDir, "");
  EXPECT_EQ(cfg.WebUrlPath, "");
}

// Every key the README documents, set, and seen to take effect where it is used.
TEST(ZelConfig, EveryDocumentedKeyTakesEffect) {
  vorntest::TempDir tmp;
  std::string keyFile = tmp.write("keys/site.key", "0123456789abcdefghij\n");
  ::chmod(keyFile.c_str(), 0600);
  std::string file = tmp.write("etc/zelrestd.yaml", "jwt_key_file: " + keyFile +
                                                        "\npam_service: portal-auth\n"
                                                        "max_body_mib: 2\nmax_upload_mib: 3\n"
                                                        "max_connections: 50\n"
                                                        "max_connections_per_address: 5\n"
                                                        "web_url_path: /p\n");
  auto cfg = ReadConfig(file, tmp.path() + "/etc");
  ASSERT_TRUE(cfg) << cfg.error();
  ScopedEnv vn("VN_ENVDIR", tmp.path() + "/etc");
  // The signing key comes from the named file; the directory has no zelrestd.key.
  EXPECT_EQ(zel::jwt::KeyFilePath(*cfg, tmp.path() + "/etc"), keyFile);
  auto signer = zel::jwt::NewJWT(*cfg);
  EXPECT_TRUE(signer) << (signer ? "" : signer.error());
  // Password checks ask PAM under the named service.
  if (signer) {
    auto store = std::make_shared<zel::kvdb::KVStore>(tmp.path() + "/zelrestd.db");
    auto handler = zel::auth::NewAuthHandler(*signer, store, *cfg);
    std::string asked;
    // Stands in for the PAM call: it notes the service name it was asked for and returns 0, so the
    // test needs no PAM service of that name on the machine.
    handler->pam = [&](const std::string &service, const std::string &, const std::string &) {
      asked = service;
      return 0;
    };
    httplib::Request req;
    httplib::Response res;
    req.body = R"({"username":"ann","password":"pw"})";
    ScopedEnv noSite("VN_ENVDIR", tmp.path() + "/etc");
    handler->LoginUser(req, res);
    EXPECT_EQ(asked, "portal-auth");
  }
  zel::http::ServerLimits limits;
  auto log = std::make_shared<zel::logger::Logger>(nullptr, zel::logger::Level::Info);
  zel::router::ApplyLimits(*cfg, limits, log);
  // The file counts in MiB and the limits in bytes: 2 becomes 2 << 20, which is 2097152.
  EXPECT_EQ(limits.maxBodyBytes, 2u << 20);
  EXPECT_EQ(limits.maxConnections, 50u);
  EXPECT_EQ(limits.maxConnectionsPerAddress, 5u);
  // The upload path gets its own larger limit of 3 MiB, also below the configured /p prefix, while
  // login keeps the general 2 MiB.
  EXPECT_EQ(limits.BodyLimit("/p/zel/v9.2/file/upload"), 3u << 20);
  EXPECT_EQ(limits.BodyLimit("/p/zel/v9.2/login"), 2u << 20);
}

TEST(ZelConfig, LimitsThatAreNoPositiveNumbersKeepTheirDefaults) {
  Config cfg;
  // Three ways of not being a positive number: no digits at all, zero, and a sign.
  cfg.MaxBodyMiB = "lots";
  cfg.MaxConnections = "0";
  cfg.MaxConnectionsPerAddress = "-3";
  // The untouched second object supplies the expected values, so the test still holds when a
  // default changes.
  zel::http::ServerLimits limits, defaults;
  // Gathers the log in memory, so that the warning can be searched for the key and the refused
  // value.
  struct Lines : zel::logger::Sink {
    std::string text;
    void Write(std::string_view l) override { text += l; }
  };
  auto lines = std::make_shared<Lines>();
  auto log = std::make_shared<zel::logger::Logger>(lines, zel::logger::Level::Info);
  zel::router::ApplyLimits(cfg, limits, log);
  EXPECT_EQ(limits.maxBodyBytes, defaults.maxBodyBytes);
  EXPECT_EQ(limits.maxConnections, defaults.maxConnections);
  EXPECT_EQ(limits.maxConnectionsPerAddress, defaults.maxConnectionsPerAddress);
  EXPECT_NE(lines->text.find("The max_body_mib value in zelrestd.yaml is not a positive number: "
                             "lots"),
            std::string::npos)
      << lines->text;
}

// The parent of a directory directly below the root is the root itself, and a bare name has the
// current directory as its parent.
TEST(ZelConfig, ParentOfPathsIgnoresTrailingSlashes) {
  EXPECT_EQ(ParentDir("/vorntop/etc"), "/vorntop");
  EXPECT_EQ(ParentDir("/vorntop/etc//"), "/vorntop");
  EXPECT_EQ(ParentDir("/etc"), "/");
  EXPECT_EQ(ParentDir("etc"), ".");
}

// The access lines go to the logger's buffered writer, which must live as long as the logger
// and hand its lines to the file when flushed and when the logger goes.
TEST(ZelConfig, TheDaemonLoggerKeepsItsBufferedWriter) {
  vorntest::TempDir tmp;
  Config cfg;
  cfg.LogDir = tmp.path();
  // NewLogger gets the same Config, so this is the path it writes to and the test can read the
  // file back.
  std::string file = zel::logger::LogBasePath(cfg);
  {
    auto log = zel::logger::NewLogger(cfg);
    auto sink = zel::logger::SinkOf(*log);
    ASSERT_TRUE(sink);
    sink->Write("first access line\n");
    zel::logger::FlushAll();
    EXPECT_EQ(vorntest::readFile(file), "first access line\n");
    // No flush follows this line: it must reach the file when the logger goes at the closing
    // brace.
    sink->Write("last access line\n");
  }
  EXPECT_EQ(vorntest::readFile(file), "first access line\nlast access line\n");
}

} // namespace
