// The configuration: the environment's directories and scheduler kind, the file's keys with
// their defaults, and the derived directories.
#include "config/config.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zel::config;
using vorntest::ScopedEnv;

namespace {

TEST(ZelConfig, OwnDirectoryWinsOverLsfAndChoosesTheKind) {
  ScopedEnv vn("VN_ENVDIR", "/vorntop/etc"), lsf("LSF_ENVDIR", "/lsf/conf");
  auto found = FindVNENVDir();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::make_pair(std::string("/vorntop/etc"), std::string("zel")));
  EXPECT_EQ(GetVNBinDir(), "/vorntop/bin");
}

TEST(ZelConfig, LsfModeFindsItsCommandsOrFailsWithTheMessage) {
  ScopedEnv vn("VN_ENVDIR", ""), lsf("LSF_ENVDIR", "/lsf/conf");
  ASSERT_EQ(FindVNENVDir()->second, "lsf");
  {
    ScopedEnv bin("LSF_BINDIR", "/lsf/x86/bin/"), server("LSF_SERVERDIR", "/lsf/x86/etc");
    EXPECT_EQ(GetVNBinDir(), "/lsf/x86/bin/");
  }
  {
    ScopedEnv bin("LSF_BINDIR", std::nullopt), server("LSF_SERVERDIR", "/lsf/x86/etc");
    EXPECT_EQ(GetVNBinDir(), "/lsf/x86/bin");
  }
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
  EXPECT_EQ(cfg->LogDir, tmp.path() + "/log");
  EXPECT_EQ(cfg->WorkDir, tmp.path() + "/work");
  EXPECT_TRUE(UseSsl(*cfg));
  EXPECT_EQ(ServePort(*cfg), "9443");
  EXPECT_EQ(TimeoutMinutes(*cfg), 45);
}

TEST(ZelConfig, EmptyValuesTakeTheirDefaults) {
  vorntest::TempDir tmp;
  std::string file = tmp.write("etc/zelrestd.yaml", "ssl: \"1\"\nhttp_port:\n");
  auto cfg = ReadConfig(file, tmp.path() + "/etc/");
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->WebUrlPath, "/");
  EXPECT_EQ(ServePort(*cfg), "8043");
  EXPECT_EQ(cfg->LogDir, tmp.path() + "/log"); // a trailing slash does not change the parent
  Config plain;
  EXPECT_EQ(ServePort(plain), "8088");
  for (const char *ssl : {"true", "yes", "", "01"}) {
    plain.Ssl = ssl;
    EXPECT_FALSE(UseSsl(plain)) << ssl;
  }
  for (const char *t : {"", "x", "1.5", "10m"}) {
    plain.Timeout = t;
    EXPECT_EQ(TimeoutMinutes(plain), 30) << t;
  }
}

TEST(ZelConfig, UnreadableOrUndecodableFilesFail) {
  vorntest::TempDir tmp;
  EXPECT_FALSE(ReadConfig(tmp.path() + "/none.yaml", tmp.path()));
  EXPECT_FALSE(ReadConfig(tmp.write("a.yaml", "ssl: [1\n"), tmp.path()));
  EXPECT_FALSE(ReadConfig(tmp.write("b.yaml", "- a\n- b\n"), tmp.path()));
  EXPECT_FALSE(ReadConfig(tmp.write("c.yaml", "http_port: {a: 1}\n"), tmp.path()));
}

TEST(ZelConfig, NewConfigPrintsTheErrorWithoutLineEndAndReturnsAnEmptyConfig) {
  vorntest::TempDir tmp;
  ScopedEnv vn("VN_ENVDIR", tmp.path());
  vorntest::CaptureFd out(1);
  Config cfg = NewConfig();
  std::fflush(stdout);
  std::string text = out.take();
  EXPECT_EQ(text, "open " + tmp.path() + "/zelrestd.yaml: No such file or directory");
  EXPECT_EQ(cfg.LogDir, "");
  EXPECT_EQ(cfg.WebUrlPath, "");
}

TEST(ZelConfig, ParentOfPathsIgnoresTrailingSlashes) {
  EXPECT_EQ(ParentDir("/vorntop/etc"), "/vorntop");
  EXPECT_EQ(ParentDir("/vorntop/etc//"), "/vorntop");
  EXPECT_EQ(ParentDir("/etc"), "/");
  EXPECT_EQ(ParentDir("etc"), ".");
}

} // namespace
