// Tests of request authentication against the stand-in vnauth of testing/stubs: the
// client's token, the verifier's request line and answers, and its replacement.
#include "lib.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using vorntest::installStub;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::ScopedParam;
using vorntest::ScopedUser;
using vorntest::TempDir;

namespace {

std::string selfName() {
  struct passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

// The name the tests hand to getVNAdmin; left empty, it makes the source return null, as if no
// administrator were known.
std::string adminName;
const char *adminSource() {
  return adminName.empty() ? nullptr : adminName.c_str();
}

// The stand-in's log lines of one kind ("client" or "verifier"), as key=value maps; the
// request line (everything after "line=" up to " token=") is kept whole under "line".
std::vector<std::map<std::string, std::string>> logLines(const std::string &file,
                                                         const std::string &kind) {
  std::vector<std::map<std::string, std::string>> out;
  std::istringstream in(readFile(file));
  std::string text;
  while (std::getline(in, text)) {
    // The blank belongs to the match, so a longer word that merely begins with kind is not taken.
    if (text.rfind(kind + " ", 0) != 0) continue;
    std::map<std::string, std::string> m;
    // The request line contains blanks itself, so it is cut out before the rest is split. From
    // "verifier pid=7 line=1 2 ann token=3" the map gets line "1 2 ann", and "verifier pid=7
    // token=3" goes on to the loop below.
    size_t at = text.find(" line=");
    if (at != std::string::npos) {
      size_t end = text.find(" token=", at);
      // The 6 is the length of " line=".
      m["line"] = text.substr(at + 6, end - at - 6);
      text = text.substr(0, at) + text.substr(end);
    }
    std::istringstream fields(text);
    std::string f;
    while (fields >> f) {
      // Words without "=", such as the kind itself, are skipped.
      size_t eq = f.find('=');
      if (eq != std::string::npos) m[f.substr(0, eq)] = f.substr(eq + 1);
    }
    out.push_back(m);
  }
  return out;
}

// The token expected for a uid and size: for uid 1000 and 8 bytes, "T1000." is repeated and cut to
// "T1000.T1".
std::string stubToken(unsigned uid, size_t n) {
  std::string unit = "T" + std::to_string(uid) + ".", out;
  while (out.size() < n) out += unit;
  out.resize(n);
  return out;
}

// Gives each test its own directory holding the stub and its log, the vnauth method, and an
// environment without leftover settings. The verifier and the administrator's name are
// process-wide in the library, so they are reset before and after each test.
class AuthTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The verifier may run as another user, who must be able to reach the stub and append to the
    // log.
    chmod(dir.path().c_str(), 0755);
    close(open(log.c_str(), O_CREAT | O_WRONLY, 0666));
    // The umask can take bits away from the mode given to open, so the mode is set again.
    chmod(log.c_str(), 0666);
    installStub(dir.path(), "vnauth");
    // With the tests' own user as administrator, the verifier can start without root.
    adminName = selfName();
    vnSetAdminSource_(adminSource);
    vnResetAuth_();
  }
  void TearDown() override {
    // The verifier must be gone before the members are destroyed, because its program and log lie
    // in dir. The source and the time limit then return to the library's defaults for later tests.
    vnResetAuth_();
    vnSetAdminSource_(nullptr);
    setAuthTimeout_(30);
  }

  // A block of the token kind as a client would send it.
  vnAuth block(const std::string &user, const std::string &token, int uid = 1000) {
    vnAuth a;
    memset(&a, 0, sizeof a);
    a.uid = uid;
    a.gid = 100;
    snprintf(a.vnUserName, sizeof a.vnUserName, "%s", user.c_str());
    a.kind = CLIENT_AUTH;
    a.k.vnauth.len = int(token.size());
    memcpy(a.k.vnauth.data, token.data(), token.size());
    a.options = 2;
    return a;
  }

  // The port is given in host order and stored in network order, so the request line shows 1023
  // again.
  sockaddr_in peer(const char *addr = "10.0.0.5", int port = 1023) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &sa.sin_addr);
    sa.sin_port = htons(uint16_t(port));
    return sa;
  }

  // One map for each request that a verifier logged, in order; a request refused earlier leaves no
  // entry.
  std::vector<std::map<std::string, std::string>> requests() { return logLines(log, "verifier"); }

  // Declared first because log, serverDir and logEnv take their values from it; being destroyed
  // last, it also outlives them.
  TempDir dir;
  std::string log = dir.path() + "/log";
  ScopedParam serverDir{VN_SERVERDIR, dir.path()};
  ScopedParam method{VN_AUTH, "vnauth"};
  ScopedParam prefix{VN_ENV_PREFIX, std::nullopt};
  ScopedEnv logEnv{"STUB_VNAUTH_LOG", log};
  ScopedEnv modes{"STUB_VNAUTH_MODES", std::nullopt};
  ScopedEnv state{"STUB_VNAUTH_STATE", std::nullopt};
  ScopedEnv clientMode{"STUB_VNAUTH_CLIENT", std::nullopt};
  ScopedEnv tokenSize{"STUB_VNAUTH_TOKEN_SIZE", std::nullopt};
  // Unset, these four variables appear as NULL in the request line unless a test sets them.
  ScopedEnv authClient{"VN_AUTH_CLIENT", std::nullopt};
  ScopedEnv authServer{"VN_AUTH_SERVER", std::nullopt};
  ScopedEnv auxData{"VN_AUTH_AUX_DATA", std::nullopt};
  ScopedEnv auxStatus{"VN_AUTH_AUX_STATUS", std::nullopt};
};

TEST_F(AuthTest, KindFollowsTheAuthSettingAndOnlyVnauthRunsTheProgram) {
  struct Case {
    std::optional<std::string> setting;
    int kind;
  } cases[] = {{{}, CLIENT_SETUID}, {"ident", CLIENT_IDENT}, {"other", CLIENT_SETUID}};
  for (const Case &c : cases) {
    ScopedParam m(VN_AUTH, c.setting);
    vnAuth a;
    ASSERT_EQ(getClientAuthTokens(&a, "hostA"), 0);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.uid, int(getuid()));
    EXPECT_EQ(a.gid, int(getgid()));
    EXPECT_STREQ(a.vnUserName, selfName().c_str());
  }
  // No client line in the log proves that the program was not started for these settings.
  EXPECT_TRUE(logLines(log, "client").empty());
}

TEST_F(AuthTest, TokenSizeLimitsOfTheClientProgram) {
  struct Case {
    size_t size;
    // The limits are 1 and 4096 bytes: an empty token and one of 4097 bytes are both refused.
    int result;
  } cases[] = {{0, -1}, {1, 0}, {32, 0}, {4096, 0}, {4097, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    ScopedEnv size("STUB_VNAUTH_TOKEN_SIZE", std::to_string(c.size));
    vnAuth a;
    // Filled with a nonzero byte, so the NUL found after the token must have been written by the
    // call.
    memset(&a, 0x55, sizeof a);
    vnerrno = VNE_NONE;
    ASSERT_EQ(getClientAuthTokens(&a, "hostA"), c.result);
    if (c.result < 0) {
      EXPECT_EQ(vnerrno, VNE_AUTH);
      continue;
    }
    EXPECT_EQ(a.kind, CLIENT_AUTH);
    ASSERT_EQ(a.k.vnauth.len, int(c.size));
    EXPECT_EQ(std::string(a.k.vnauth.data, c.size), stubToken(getuid(), c.size));
    // At 4096 bytes the token fills the buffer and there is no terminator to check.
    if (c.size < 4096) {
      EXPECT_EQ(a.k.vnauth.data[c.size], '\0');
    }
  }
  auto runs = logLines(log, "client");
  // All five sizes ran the program, since the limits are applied to its output.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0]["host"], "hostA");
  EXPECT_EQ(runs[0]["uid"], std::to_string(getuid()));
}

TEST_F(AuthTest, ClientProgramThatFailsHangsOrIsNotConfiguredGives77) {
  {
    // Without a server directory there is no program path, so the client call and the verification
    // both fail before anything is started.
    ScopedParam none(VN_SERVERDIR, std::nullopt);
    vnAuth a;
    vnerrno = VNE_NONE;
    EXPECT_EQ(getClientAuthTokens(&a, "hostA"), -1);
    EXPECT_EQ(vnerrno, VNE_AUTH);
    sockaddr_in from = peer();
    vnAuth b = block("ann", "tok");
    EXPECT_EQ(verifyAuthTokens(&b, &from), -1);
  }
  for (const char *mode : {"fail", "hang"}) {
    SCOPED_TRACE(mode);
    ScopedEnv m("STUB_VNAUTH_CLIENT", mode);
    // A short limit, so that the hanging program costs the test about a second.
    setAuthTimeout_(1);
    vnAuth a;
    vnerrno = VNE_NONE;
    EXPECT_EQ(getClientAuthTokens(&a, "hostA"), -1);
    EXPECT_EQ(vnerrno, VNE_AUTH);
  }
}

TEST_F(AuthTest, EnvironmentSettersUseThePrefixAndRefuseOverlongEntries) {
  EXPECT_EQ(putAuthClientEnvVar("user"), 0);
  EXPECT_STREQ(getenv("VN_AUTH_CLIENT"), "user");
  // A null value sets the variable to an empty string; it does not remove it.
  EXPECT_EQ(putAuthServerEnvVar(nullptr), 0);
  EXPECT_STREQ(getenv("VN_AUTH_SERVER"), "");
  // "VN_AUTH_AUX_DATA=" is 17 characters: 4110 more fill 4127 exactly.
  EXPECT_EQ(putAuthAuxDataEnvVar(std::string(4110, 'd').c_str()), 0);
  EXPECT_EQ(strlen(getenv("VN_AUTH_AUX_DATA")), 4110u);
  // One character too many is refused before the buffer is written, so the earlier value of 4110
  // times 'd' survives, as the next two checks show.
  EXPECT_EQ(putAuthAuxDataEnvVar(std::string(4111, 'e').c_str()), -2);
  EXPECT_EQ(strlen(getenv("VN_AUTH_AUX_DATA")), 4110u);
  EXPECT_EQ(getenv("VN_AUTH_AUX_DATA")[0], 'd');

  // The configured prefix replaces the leading VN of the variable's name.
  ScopedParam xy(VN_ENV_PREFIX, "XY");
  ScopedEnv old("XY_AUTH_AUX_STATUS", std::nullopt);
  EXPECT_EQ(putAuthAuxStatusEnvVar("ok"), 0);
  EXPECT_STREQ(getenv("XY_AUTH_AUX_STATUS"), "ok");
  unsetenv("XY_AUTH_AUX_STATUS");
}

TEST_F(AuthTest, RequestLineCarriesTheTenFieldsAndTheTokenFollowsIt) {
  ScopedEnv m("STUB_VNAUTH_MODES", "accept");
  vnAuth a = block("ann", std::string(32, 'x'));
  sockaddr_in from = peer();
  ASSERT_EQ(verifyAuthTokens(&a, &from), 0);
  auto r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["line"], "1000 100 ann 10.0.0.5 1023 32 NULL NULL NULL NULL");
  EXPECT_EQ(r[0]["token"], "32");

  ScopedEnv c("VN_AUTH_CLIENT", "user");
  ScopedEnv s("VN_AUTH_SERVER", "vnexe");
  ScopedEnv d("VN_AUTH_AUX_DATA", "aux");
  ScopedEnv st("VN_AUTH_AUX_STATUS", "st");
  // The four values are read anew for each request and travel in its line, so a change reaches the
  // verifier without a restart.
  ASSERT_EQ(verifyAuthTokens(&a, &from), 0);
  EXPECT_EQ(requests().back()["line"], "1000 100 ann 10.0.0.5 1023 32 user vnexe aux st");
}

TEST_F(AuthTest, TokenFromTheClientIsAcceptedAndATamperedOneRejected) {
  vnAuth a;
  ASSERT_EQ(getClientAuthTokens(&a, "hostA"), 0);
  sockaddr_in from = peer("127.0.0.1", 700);
  EXPECT_EQ(verifyAuthTokens(&a, &from), 0);
  // One flipped bit leaves the length and all the fields as they were, so only the token's content
  // can cause the rejection.
  a.k.vnauth.data[3] ^= 1;
  EXPECT_EQ(verifyAuthTokens(&a, &from), -1);
  auto r = requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["answer"], "1");
  EXPECT_EQ(r[1]["answer"], "0");
  EXPECT_EQ(r[0]["pid"], r[1]["pid"]); // one verifier served both
}

// Two requests to a verifier that behaves as modes says for the first: whether the
// second one meets the same verifier, and what each request gives.
TEST_F(AuthTest, VerifierIsKeptAfterARejectionAndReplacedAfterAnyOtherFault) {
  struct Case {
    const char *modes;
    // The results of the two calls; replaced tells whether they met different processes.
    int first, second;
    bool replaced;
  } cases[] = {
      {"reject,accept", -1, 0, false},
      {"exit,accept", -1, 0, true},   // died mid-request
      {"double,reject", 0, -1, true}, // the stray second byte is not the next answer
      {"hang,accept", -1, 0, true},   // killed at the time limit
  };
  // The "hang" case lasts until this limit runs out.
  setAuthTimeout_(1);
  vnAuth a = block("ann", "tok");
  sockaddr_in from = peer();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.modes);
    // The stub gets its modes through the environment at its start, so a verifier of the previous
    // case must not live on.
    vnResetAuth_();
    unlink(log.c_str());
    // The count is kept in a file so that it can outlast a verifier: after "exit" the replacement
    // goes on with the second mode. It is deleted for each case to start over.
    std::string counter = dir.path() + "/count";
    unlink(counter.c_str());
    ScopedEnv s("STUB_VNAUTH_STATE", counter);
    ScopedEnv m("STUB_VNAUTH_MODES", c.modes);
    EXPECT_EQ(verifyAuthTokens(&a, &from), c.first);
    EXPECT_EQ(verifyAuthTokens(&a, &from), c.second);
    auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["pid"] != r[1]["pid"], c.replaced);
    if (!c.replaced) continue;
    // A replaced verifier ends (or is killed) and a later call reaps it: no zombie stays.
    pid_t old = std::atoi(r[0]["pid"].c_str());
    // Signal 0 also succeeds for a zombie, so the loop ends only when the process has been reaped.
    // Reaping happens inside verifyAuthTokens, hence the further calls; 500 pauses of 10 ms bound
    // the wait.
    for (int i = 0; i < 500 && kill(old, 0) == 0; ++i) {
      usleep(10000);
      verifyAuthTokens(&a, &from);
    }
    EXPECT_EQ(kill(old, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST_F(AuthTest, VerifierThatStoppedReadingFailsTheWriteWithoutEndingTheService) {
  // Without care the write raises SIGPIPE, whose default action ends this process.
  std::string counter = dir.path() + "/count";
  ScopedEnv s("STUB_VNAUTH_STATE", counter);
  ScopedEnv m("STUB_VNAUTH_MODES", "closein,accept");
  setAuthTimeout_(5);
  vnAuth a = block("ann", "tok");
  sockaddr_in from = peer();
  // The first request is answered normally, and the stub stops reading only afterwards.
  ASSERT_EQ(verifyAuthTokens(&a, &from), 0);
  pid_t first = std::atoi(requests()[0]["pid"].c_str());
  vorntest::CaptureFd err;
  EXPECT_EQ(verifyAuthTokens(&a, &from), -1);
  // The message shows that the write failed, not the later read of the answer.
  EXPECT_NE(err.take().find("b_write_fix"), std::string::npos);
  // The write failed at once and not by time limit, so the library retired this verifier without
  // killing it, and the test has to end it.
  kill(first, SIGKILL);
  EXPECT_EQ(verifyAuthTokens(&a, &from), 0); // a fresh verifier
  auto r = requests();
  // The failed request never reached a verifier, so only the first and the third are logged.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[0]["pid"], r[1]["pid"]);
}

TEST_F(AuthTest, UserNamesThatWouldShiftOrAddFieldsAreRefused) {
  ScopedEnv m("STUB_VNAUTH_MODES", "accept");
  sockaddr_in from = peer();
  // The second name would end the line and add a full request of ten fields for root. The empty
  // one would leave a field out.
  for (const char *name : {"ann bob", "ann\n1 1 root 1.2.3.4 1 0 a b c d", "ann\tx", ""}) {
    vnAuth a = block(name, "tok");
    EXPECT_EQ(verifyAuthTokens(&a, &from), -1);
  }
  // The values taken from the service's own environment obey the same rule as the user name.
  ScopedEnv bad("VN_AUTH_AUX_DATA", "two words");
  vnAuth a = block("ann", "tok");
  EXPECT_EQ(verifyAuthTokens(&a, &from), -1);
  // Nothing was logged, so each refusal came before a request was sent.
  EXPECT_TRUE(requests().empty());
}

TEST_F(AuthTest, NothingIsVerifiedWithoutVnauthOrAnAdministrator) {
  ScopedEnv m("STUB_VNAUTH_MODES", "accept");
  vnAuth a = block("ann", "tok");
  sockaddr_in from = peer();
  {
    // Any method other than vnauth is refused before a verifier is considered.
    ScopedParam other(VN_AUTH, "ident");
    EXPECT_EQ(verifyAuthTokens(&a, &from), -1);
  }
  adminName.clear();
  // Needed after each change of adminName, since a cached name would otherwise be used without
  // asking the source again.
  vnResetAuth_();
  EXPECT_EQ(verifyAuthTokens(&a, &from), -1);
  // The source does give a name here, but it is not in the password database, so getVNAdmin
  // refuses it.
  adminName = "vn-no-such-user-here";
  vnResetAuth_();
  EXPECT_EQ(verifyAuthTokens(&a, &from), -1);
  EXPECT_TRUE(requests().empty());
}

TEST_F(AuthTest, VerifierRunsAsTheAdministratorWithItsGroupsAndOnlyItsPipes) {
  if (geteuid() != 0) GTEST_SKIP() << "starting the verifier as another user needs root";
  ScopedUser admin;
  ASSERT_TRUE(admin.ok());
  adminName = admin.name();
  vnResetAuth_();
  ScopedEnv m("STUB_VNAUTH_MODES", "accept");
  // Opened without close-on-exec, so the verifier would inherit it if the child did not close
  // everything from 3 up. The "none" expected for fds depends on that.
  int leaked = open("/dev/null", O_RDONLY);
  vnAuth a = block("ann", "tok");
  sockaddr_in from = peer();
  int rc = verifyAuthTokens(&a, &from);
  close(leaked);
  ASSERT_EQ(rc, 0);
  vnResetAuth_(); // the verifier must end before its user is removed
  auto r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["uid"], std::to_string(admin.uid()));
  EXPECT_EQ(r[0]["euid"], std::to_string(admin.uid()));
  EXPECT_EQ(r[0]["gid"], std::to_string(admin.gid()));
  // The added commas make ",0," match only a whole entry: a list such as "10,20" does not contain
  // it. Group 0 in the list would mean that root's groups were kept.
  EXPECT_EQ(("," + r[0]["groups"] + ",").find(",0,"), std::string::npos) << r[0]["groups"];
  // The supplementary groups of the administrator must be taken on as well, not just the primary
  // one.
  EXPECT_NE(r[0]["groups"].find(std::to_string(admin.extraGid())), std::string::npos);
  EXPECT_EQ(r[0]["fds"], "none");
}

} // namespace
