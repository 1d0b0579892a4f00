// winrun's pieces on their own: geometry, the domain from ldap.json, the token's decryption,
// the job id in vsub's answer, the polling settings and rdesktop's arguments.
#include "winrun.h"
#include "des.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>

namespace {

using vorntest::ScopedEnv;
using winrun::DesKey;

// The key of the classic DES test vector: 0123456789abcdef encrypts to 85e813540f0ab405.
const DesKey kKey{0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};

// The text is split at the first lower-case x and each side must be digits: "1024x768x2" leaves
// "768x2" as its height, so the height is faulted, while "1024X768" has no separator and gets the
// general error.
TEST(WinrunGeometry, ValidTextsPassUnchangedAndBadOnesNameTheirFault) {
  struct Case {
    const char *geometry;
    const char *result; // the geometry, or the error
  } cases[] = {
      {"", ""},
      {"1024x768", "1024x768"},
      {"8x6", "8x6"},
      {"x768", "invalid geometry width"},
      {"1024x", "invalid geometry height"},
      {"1024", "invalid geometry"},
      {"1024X768", "invalid geometry"},
      {"10a4x768", "invalid geometry width"},
      {"1024x768x2", "invalid geometry height"},
      {"1024x 768", "invalid geometry height"},
  };
  for (const auto &c : cases) {
    std::ostringstream out, err;
    zel::shell::Context ctx(out, err);
    ctx.Set("geometry", c.geometry);
    auto g = winrun::getGeometry(ctx);
    EXPECT_EQ(g ? *g : g.error(), c.result) << c.geometry;
    // The line above compares text alone; this one also fails when an error text comes back as a
    // value, or a value as an error.
    EXPECT_EQ(g.has_value(), std::string(c.geometry) == c.result) << c.geometry;
  }
}

// Attribute names play no part: "o=lab" counts as dc would. An entry without = is skipped, a value
// ends at a second = ("cn=x=y" gives "x"), spaces around it are dropped, and an entry with nothing
// after its = still adds a dot, hence "c.".
TEST(WinrunDomain, BaseDNValuesJoinedByDots) {
  struct Case {
    const char *baseDN, *domain;
  } cases[] = {
      {"dc=alpha, dc=beta", "alpha.beta"},
      {"o=lab", "lab"},
      {"", ""},
      {"dc=a,plain,dc=b", "a.b"},
      {"cn=x=y,dc=z", "x.z"},
      {" dc = c ,dc=", "c."},
      {"nothing", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(winrun::domainOfBaseDN(c.baseDN), c.domain) << c.baseDN;
}

// The JSON comes from vntool's own writer, so a key renamed on one side alone breaks this test.
TEST(WinrunDomain, ReadsRecordThatVntoolWrites) {
  vorntest::TempDir dir;
  vntool::LdapServer s;
  s.Type = "ad";
  s.BaseDN = "dc=corp, dc=example";
  s.BaseUid = 1500;
  s.EnablePosix = true;
  dir.write("ldap.json", vntool::ldapServerJson(s));
  ScopedEnv env("VN_ENVDIR", dir.path());
  auto domain = winrun::getDomain();
  ASSERT_TRUE(domain.has_value()) << domain.error();
  EXPECT_EQ(*domain, "corp.example");
  auto back = winrun::readLdapServer(dir.path() + "/ldap.json");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->Type, "ad");
  EXPECT_EQ(back->BaseUid, 1500);
  EXPECT_TRUE(back->EnablePosix);
}

TEST(WinrunDomain, KeysMatchWithoutCaseAndBadFilesAreErrors) {
  vorntest::TempDir dir;
  ScopedEnv env("VN_ENVDIR", dir.path());
  auto missing = winrun::getDomain();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "open " + dir.path() + "/ldap.json: No such file or directory");

  // A key in lower case, an unknown key and a null value must not keep the domain from being read.
  dir.write("ldap.json", R"({"basedn": "dc=lower", "Other": 1, "Url": null})");
  auto lower = winrun::getDomain();
  ASSERT_TRUE(lower.has_value()) << lower.error();
  EXPECT_EQ(*lower, "lower");

  for (const char *bad : {R"({"BaseDN": 5})", "{\"BaseDN\": ", "[]"}) {
    dir.write("ldap.json", bad);
    EXPECT_FALSE(winrun::getDomain().has_value()) << bad;
  }
  ScopedEnv unset("VN_ENVDIR", "");
  EXPECT_EQ(winrun::getDomain().error(), "Cannot find VN_ENVDIR environment variable");
}

TEST(WinrunToken, DecryptsBlocksAndDropsZeroPadding) {
  struct Case {
    const char *token;
    std::string password;
  } cases[] = {
      {"85e813540f0ab405", std::string("\x01\x23\x45\x67\x89\xab\xcd\xef")},
      {"85E813540F0AB405", std::string("\x01\x23\x45\x67\x89\xab\xcd\xef")},
      {"f31f8c17cb1cbeb993ee0b61458fa59a", "Secr3t!pw"}, // 9 bytes and 7 zero bytes
      {"f701dbf0d2be383c5136402a9bd266dd", "p@ss w0rd"},
      {"", ""},
  };
  for (const auto &c : cases) {
    auto p = winrun::DesECBDecrypt(c.token, kKey);
    ASSERT_TRUE(p.has_value()) << c.token << ": " << p.error();
    EXPECT_EQ(*p, c.password) << c.token;
  }
}

// Offsets count characters and point at the bad digit itself: the g that ends the last pair is
// reported at 31, not at the pair's start, 30. Thirty digits make 15 bytes, one short of two
// blocks; 31 digits cannot be paired at all.
TEST(WinrunToken, BadTokensAreErrorsThatDoNotRepeatTheToken) {
  struct Case {
    const char *token, *error;
  } cases[] = {
      {"f31f8c17cb1cbeb993ee0b61458fa5",
       "input not full blocks: the length is not a multiple of 8 bytes"},
      {"f31f8c17cb1cbeb9z3ee0b61458fa59a", "invalid hexadecimal byte at offset 16"},
      {"f31f8c17cb1cbeb993ee0b61458fa59", "odd length hexadecimal text"},
      {"f31f8c17cb1cbeb993ee0b61458fa59g", "invalid hexadecimal byte at offset 31"},
  };
  for (const auto &c : cases) {
    auto p = winrun::DesECBDecrypt(c.token, kKey);
    ASSERT_FALSE(p.has_value()) << c.token;
    // The whole message is compared, so one that quoted any of the token would fail here.
    EXPECT_EQ(p.error(), c.error);
  }
}

// The key is 16 hexadecimal digits in either case, and a newline may follow. Seven digits, 18
// digits or a pair that is not hexadecimal are refused, not padded or cut to length.
TEST(WinrunToken, InstallationKeyComesFromItsFile) {
  vorntest::TempDir dir;
  ScopedEnv env("VN_ENVDIR", dir.path());
  EXPECT_FALSE(winrun::desKey().has_value());
  dir.write("winrun.key", "133457799BBCDFF1\n");
  auto key = winrun::desKey();
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(*key, kKey);
  for (const char *bad : {"1334577", "133457799bbcdff1aa", "zz3457799bbcdff1", ""}) {
    dir.write("winrun.key", bad);
    EXPECT_FALSE(winrun::desKey().has_value()) << bad;
  }
}

TEST(WinrunToken, AKeyFileThatIsNoRegularFileIsRefusedNotWaitedOn) {
  vorntest::TempDir dir;
  ScopedEnv env("VN_ENVDIR", dir.path());
  std::string path = dir.path() + "/winrun.key";
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test instead of failing it. The file's type has to be found out without such a wait.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto key = winrun::desKey();
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), "the key file " + path + " is not a regular file");
}

// Lines may end in CRLF or LF, and blanks around the value are dropped. The first match wins, so
// "later" is ignored; a key that is absent gives an empty text, not an error.
TEST(WinrunVread, TheMessageValueIsTheFirstLineCarryingTheKey) {
  const std::string out = "JOBID USER\r\n7 u\r\nMESSAGE: sid=abc\r\n"
                          "MESSAGE: vn_token= 0a1b  \r\nMESSAGE: vn_token=later\n";
  EXPECT_EQ(winrun::vreadValue(out, "vn_token"), "0a1b");
  EXPECT_EQ(winrun::vreadValue(out, "sid"), "abc");
  EXPECT_EQ(winrun::vreadValue(out, "none"), "");
  EXPECT_EQ(winrun::vreadValue("", "sid"), "");
}

TEST(WinrunSubmit, JobIdIsTextBetweenJobAndHas) {
  auto id = winrun::submittedJobId("Job 3121 has been submitted to queue <normal>.\n");
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(*id, "3121");
  // Each text lacks one part of the pattern: the whole sentence, the id, "submitted", or the word
  // Job.
  for (const char *bad : {"Queue is closed.\n", "Job has been submitted to queue <q>.",
                          "Job 7 has been queued", "J has been submitted to q"}) {
    auto r = winrun::submittedJobId(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    // The answer is kept whole, its newline included, which is why winrun's own error output can
    // end in two newlines.
    EXPECT_EQ(r.error(), std::string("Submit job error: ") + bad);
  }
}

TEST(WinrunPolling, SettingsGiveIntervalAndBound) {
  {
    // Cleared so that settings in the shell that runs the tests cannot replace the defaults.
    ScopedEnv i("VN_WINRUN_POLL_INTERVAL", std::nullopt), t("VN_WINRUN_POLL_TRIES", std::nullopt);
    auto p = winrun::pollingSettings();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->interval, std::chrono::milliseconds(2000));
    EXPECT_EQ(p->tries, 0);
  }
  {
    // The interval is given in seconds and kept in milliseconds: 0.05 becomes 50.
    ScopedEnv i("VN_WINRUN_POLL_INTERVAL", "0.05"), t("VN_WINRUN_POLL_TRIES", "3");
    auto p = winrun::pollingSettings();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->interval, std::chrono::milliseconds(50));
    EXPECT_EQ(p->tries, 3);
  }
  // strtod would read "1e9" and "nan" as numbers, so parsing alone is not enough to refuse them.
  for (const char *bad : {"x", "-1", "1e9", "nan"}) {
    ScopedEnv i("VN_WINRUN_POLL_INTERVAL", bad);
    EXPECT_FALSE(winrun::pollingSettings().has_value()) << bad;
  }
  // The whole text must be the number: the blank after the 3 is an error.
  for (const char *bad : {"x", "-2", "3 "}) {
    ScopedEnv t("VN_WINRUN_POLL_TRIES", bad);
    EXPECT_FALSE(winrun::pollingSettings().has_value()) << bad;
  }
}

// With "-p -" rdesktop takes the password from its standard input; as an argument it would show in
// the process list. The host stays last, after the options, and -s appears when a command is
// passed.
TEST(WinrunRdesktop, PasswordIsReadFromStandardInputNeverAnArgument) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(winrun::rdesktopArgs("ann", "corp", "", std::nullopt, "hostA"),
            (Args{"-u", "ann", "-p", "-", "-d", "corp", "-f", "hostA"}));
  EXPECT_EQ(winrun::rdesktopArgs("ann", "", "800x600", "tscon 2", "hostA"),
            (Args{"-u", "ann", "-p", "-", "-d", "", "-g", "800x600", "-s", "tscon 2", "hostA"}));
}

} // namespace
