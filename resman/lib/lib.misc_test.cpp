// Small utilities: scrambling with its known answer and key setting, hex text, host
// facts, the process helpers (password reader over a pseudo-terminal, argument
// splitting, getopt), a child's log settings, name and address matching, GPU names.
#include "lib.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <pty.h>
#include <stdio_ext.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using vorntest::CaptureFd;
using vorntest::FakeClock;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// Returns the digits as a string of its own, so a result kept for comparison survives the next
// encrypt_password call, which writes into the same block.
std::string hex32(const char *block) {
  return str2hex(block);
}

TEST(Scrambling, DefaultKeyGivesTheKnownDesEcbAnswer) {
  ScopedEnv key(VN_SCRAMBLE_KEY_PARAM, std::nullopt);
  std::string hex = hex32(encrypt_password("password12345678"));
  // The 16-character password fills two 8-byte DES blocks, and a block takes 16 hex digits. Digits
  // 0 to 31 therefore cover the text and digits 32 to 63 the two blocks of padding.
  EXPECT_EQ(hex.substr(0, 32), "7d69b968220e1b6bb5c63f2e648c32f6");
  // The zero padding scrambles like any block: the last two blocks are equal.
  EXPECT_EQ(hex.substr(32, 16), hex.substr(48, 16));
  EXPECT_NE(hex.substr(32, 16), "0000000000000000");
}

TEST(Scrambling, TheKeyComesFromTheSetting) {
  std::string withDefault;
  {
    // The inner scope drops this key before the next one is set. Each guard puts back what it
    // found, so nested guards on one variable unwind in reverse order.
    ScopedEnv key(VN_SCRAMBLE_KEY_PARAM, "secretky");
    withDefault = hex32(encrypt_password("password12345678"));
  }
  ScopedEnv key(VN_SCRAMBLE_KEY_PARAM, "otherkey");
  std::string other = hex32(encrypt_password("password12345678"));
  EXPECT_NE(other.substr(0, 32), withDefault.substr(0, 32));
  // Decryption has to run while the same key is still in force, since no key is passed along with
  // the block.
  EXPECT_STREQ(decrypt_password(hex2str(other.c_str())), "password12345678");
  // Parity bits take no part in DES: keys that differ only in each byte's low bit agree.
  ScopedEnv parity(VN_SCRAMBLE_KEY_PARAM, "nuidsjdx"); // "otherkey" with low bits flipped
  // For example 'o' is 0x6f and 'n' is 0x6e, 't' is 0x74 and 'u' is 0x75. Only bit 0 differs, and
  // DES uses just the upper seven bits of each key byte.
  EXPECT_EQ(hex32(encrypt_password("password12345678")), other);
}

TEST(Scrambling, TheKeyMayBeSetInVnConfAndTheEnvironmentWins) {
  TempDir dir;
  dir.write("vn.conf", "VN_SCRAMBLE_KEY=otherkey\n");
  ScopedEnv envdir("VN_ENVDIR", dir.path());
  // The variable must be absent while the file is tested, because a value in the environment would
  // hide the one in vn.conf.
  ScopedEnv unset(VN_SCRAMBLE_KEY_PARAM, std::nullopt);
  std::string fromConf = hex32(encrypt_password("password12345678"));
  std::string expect;
  {
    ScopedEnv key(VN_SCRAMBLE_KEY_PARAM, "otherkey");
    expect = hex32(encrypt_password("password12345678"));
  }
  EXPECT_EQ(fromConf, expect);
  // The file still names the other key here, so getting the known answer back proves that the
  // environment was preferred.
  ScopedEnv key(VN_SCRAMBLE_KEY_PARAM, "secretky");
  EXPECT_EQ(hex32(encrypt_password("password12345678")).substr(0, 32),
            "7d69b968220e1b6bb5c63f2e648c32f6");
}

TEST(Scrambling, AKeyOfTheWrongLengthScramblesToNothingAndIsNotLogged) {
  ScopedEnv key(VN_SCRAMBLE_KEY_PARAM, "short");
  CaptureFd err;
  char *block = encrypt_password("password");
  std::string log = err.take();
  EXPECT_EQ(block[0], '\0');
  // Building the string with an explicit length compares all 64 bytes. Without it the comparison
  // would stop at the first zero.
  EXPECT_EQ(std::string(block, 64), std::string(64, '\0'));
  EXPECT_NE(log.find("VN_SCRAMBLE_KEY must hold 8 characters"), std::string::npos);
  EXPECT_EQ(log.find("short"), std::string::npos) << "the key itself must not be logged";
}

TEST(Scrambling, RoundTripsThroughHexAndCutsAtThirtyTwoBytes) {
  ScopedEnv key(VN_SCRAMBLE_KEY_PARAM, std::nullopt);
  // The fourth text is exactly 32 bytes and must come back whole, which needs a terminator beyond
  // the 32 data bytes. The fifth is longer and loses its tail.
  const char *cases[] = {"", "a", "password", "exactly-thirty-two-bytes-long!!!",
                         "a password of forty bytes, cut at 32..."};
  for (const char *pw : cases) {
    std::string hex = hex32(encrypt_password(pw));
    // The digit count does not depend on the password: 32 bytes are always scrambled, so even the
    // empty text gives 64 digits.
    ASSERT_EQ(hex.size(), 64u);
    std::string back = decrypt_password(hex2str(hex.c_str()));
    EXPECT_EQ(back, std::string(pw).substr(0, 32)) << pw;
  }
}

TEST(Scrambling, NullPasswordGivesAnAllZeroBlock) {
  // Fills the block first, so that the null call has old contents to clear.
  char *block = encrypt_password("x");
  block = encrypt_password(nullptr);
  EXPECT_EQ(std::string(block, 64), std::string(64, '\0'));
  // This compares pointers. A decrypt overwrites the result of an earlier encrypt and the reverse,
  // so a caller must copy what it wants to keep before the next call.
  EXPECT_EQ(decrypt_password(nullptr), block) << "one block serves both";
}

TEST(HexText, Str2hexWritesSixtyFourLowercaseDigits) {
  char bytes[32] = {};
  bytes[0] = '\x01';
  // Where char is signed this byte is negative. The digits must come from its unsigned value, or
  // sign extension would give more than "ab".
  bytes[1] = '\xab';
  bytes[31] = '\xff';
  std::string hex = str2hex(bytes);
  // Bytes 2 to 30 are 29 zeros, which make the 58 digits in the middle.
  EXPECT_EQ(hex, "01ab" + std::string(58, '0') + "ff");
}

TEST(HexText, Hex2strTable) {
  const struct {
    const char *text;
    std::string bytes; // the first bytes; the rest of the 32 must be zero
  } cases[] = {
      {"0a1b2c3d4e", "\x0a\x1b\x2c\x3d\x4e"},
      {"ABcd", "\xab\xcd"},
      {"0a1", "\x0a\x01"},                // a last single digit is a pair on its own
      {"0a1g22", "\x0a\x01\x22"},         // "1g" reads as 1, as a scan of %x would
      {"0ag122", "\x0a"},                 // a pair starting with a non-digit stops
      {"0x41", std::string("\0\x41", 2)}, // "0x" reads as 0
      {"", ""},
  };
  for (const auto &c : cases) {
    char *block = hex2str(c.text);
    // Lengths are given explicitly because the "0x41" row expects a zero as its first byte. The
    // next check covers the rest up to byte 33, the terminator after the 32 data bytes.
    EXPECT_EQ(std::string(block, c.bytes.size()), c.bytes) << c.text;
    EXPECT_EQ(std::string(block + c.bytes.size(), 33 - c.bytes.size()),
              std::string(33 - c.bytes.size(), '\0'))
        << c.text;
  }
  // Eighty digits would be 40 bytes. Only the first 32 are stored, and the byte after them stays
  // zero.
  std::string longText(80, 'f');
  EXPECT_EQ(std::string(hex2str(longText.c_str()), 33), std::string(32, '\xff') + '\0');
}

TEST(KeyedTransforms, DecryptingWhatWasEncryptedGivesTheInputBack) {
  const char *inputs[] = {"", "x", "eight ch", "a longer text of several blocks"};
  for (const char *in : inputs) {
    char *enc = encryptByKey_("k3y", in);
    ASSERT_NE(enc, nullptr);
    // Empty text can come out empty under either key, so the inequality checks apply only to text
    // that has something to hide.
    if (*in) {
      EXPECT_STRNE(enc, in);
    }
    char *dec = decryptByKey_("k3y", enc);
    EXPECT_STREQ(dec, in);
    char *wrong = decryptByKey_("other", enc);
    if (*in) {
      EXPECT_STRNE(wrong, in);
    }
    free(enc);
    free(dec);
    free(wrong);
    // This pair takes no key argument, so the round trip shows that both halves agree on a key of
    // their own.
    char *p = encryptPass(in);
    char *q = decryptPass(p);
    EXPECT_STREQ(q, in);
    free(p);
    free(q);
  }
  // Text that is not hex gives an empty string and not null. Null is kept for lack of memory, so a
  // caller cannot tell bad input from an encrypted empty text.
  char *junk = decryptByKey_("k3y", "not hex at all!!");
  EXPECT_STREQ(junk, "");
  free(junk);
  char *empty = encryptPass(nullptr);
  EXPECT_STREQ(empty, "");
  free(empty);
}

// The local host as the fake resolver tells it: its own name and whether it resolves.
std::string ownName;
bool ownResolves = true;

int fakeHostName(char *buf, size_t len) {
  snprintf(buf, len, "%s", ownName.c_str());
  return 0;
}

// Stands in for gethostbyname and, like it, returns static storage that the next call overwrites.
// The last entries of addrs and aliases stay null from static initialisation and end those lists.
// A name other than ownName does not resolve.
hostent *fakeByName(const char *name) {
  static char official[64];
  static in_addr addr;
  static char *addrs[2];
  static char *aliases[1];
  static hostent he;
  if (!ownResolves || ownName != name) return nullptr;
  snprintf(official, sizeof official, "%s", name);
  inet_pton(AF_INET, "127.0.0.9", &addr);
  addrs[0] = reinterpret_cast<char *>(&addr);
  he = {official, aliases, AF_INET, 4, addrs};
  return &he;
}

// hostValue keeps its first good value for the life of the process, so this test holds only if
// nothing earlier in the same process has stored one. The steps go from values that are not kept
// (50, then 0) to the one that is.
TEST(HostFacts, HostValueIsTheNameSumOnceTheNameResolves) {
  TempDir conf; // an empty configuration: no hosts file
  ScopedEnv envdir("VN_ENVDIR", conf.path());
  ScopedEnv hosts("HOSTS_FILE", "y");
  const vnResolverOps_ fake = {fakeByName, nullptr, fakeHostName};
  vnSetResolver_(&fake);
  vnResetHostCache_();
  ownName = "hb";
  ownResolves = false;
  EXPECT_EQ(hostValue(), 50) << "no name yet";
  ownResolves = true;
  vnResetHostCache_();
  ownName = "\x80\x80"; // sums to 256: 0, which is not remembered
  EXPECT_EQ(hostValue(), 0);
  vnResetHostCache_();
  ownName = "hb";
  // 'h' is 104 and 'b' is 98, so the sum is 202, below the 256 at which it wraps.
  EXPECT_EQ(hostValue(), 'h' + 'b');
  vnResetHostCache_();
  // Resetting the host cache makes the new name visible but does not clear the value hostValue has
  // stored.
  ownName = "other";
  EXPECT_EQ(hostValue(), 'h' + 'b') << "the first value is kept";
  // The fake table is a local variable, so it is withdrawn before it goes out of scope. The cache
  // is then emptied so that later tests do not inherit the invented name.
  vnSetResolver_(nullptr);
  vnResetHostCache_();
}

TEST(HostFacts, BootTimeIsNowMinusUptime) {
  FakeClock clock(2000000000);
  // The clock is fixed but the uptime is real and keeps counting. Readings before and after
  // bracket the one getBootTime takes: with 500 and 501, the boot time may lie 500 or 501 seconds
  // back.
  long before = host_uptime();
  ASSERT_GT(before, 0);
  time_t boot = 0;
  ASSERT_EQ(getBootTime(&boot), 0);
  long after = host_uptime();
  EXPECT_GE(2000000000 - boot, before);
  EXPECT_LE(2000000000 - boot, after);
}

TEST(ProcessRoutines, SafeCallocAndMystrncpy) {
  // A count of zero gives null, so null from safe_calloc does not by itself mean that memory ran
  // out.
  EXPECT_EQ(safe_calloc(0, 8), nullptr);
  auto *p = static_cast<unsigned char *>(safe_calloc(3, 4));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 12; i++) EXPECT_EQ(p[i], 0);
  free(p);

  const struct {
    const char *src;
    int n;
    const char *expect;
  } cases[] = {{"hello", 10, "hello"}, {"hello", 5, "hell"}, {"hello", 1, ""}, {"", 4, ""}};
  for (auto c : cases) {
    char buf[16];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(mystrncpy(buf, c.src, c.n), buf);
    EXPECT_STREQ(buf, c.expect) << c.src << " " << c.n;
    // n counts the terminator: "hello" with n = 5 stores "hell" and a zero in buf[4], and buf[5]
    // must still hold the fill byte.
    EXPECT_EQ(buf[c.n], 'X') << "wrote beyond n bytes";
  }
  char untouched[2] = {'Y', 'Y'};
  // With n = 0 there is no room even for the terminator, so the buffer is left as it was and may
  // be unterminated.
  mystrncpy(untouched, "abc", 0);
  EXPECT_EQ(untouched[0], 'Y');
}

TEST(ProcessRoutines, FcloseupClosesClearsAndReportsNullStreams) {
  FILE *fp = nullptr;
  vnerrno = 0;
  // A null stream also returns 0 and shows up only in vnerrno, so a caller who cares must clear
  // vnerrno first.
  EXPECT_EQ(FCLOSEUP(&fp), 0);
  EXPECT_EQ(vnerrno, VNE_FILE);
  fp = tmpfile();
  vnerrno = 0;
  EXPECT_EQ(FCLOSEUP(&fp), 0);
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(vnerrno, 0) << "a good close leaves vnerrno alone";
}

// Standard input replaced by the slave side of a pseudo-terminal for one test.
class PtyStdin {
public:
  PtyStdin() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) < 0) return;
    // saved_ doubles as the success mark: it stays -1 when openpty fails, and ok() and the
    // destructor go by it.
    saved_ = dup(STDIN_FILENO);
    dup2(slave_, STDIN_FILENO);
    // Whatever stdin buffered from an earlier terminal belongs to that terminal.
    __fpurge(stdin);
    // An end of file seen by an earlier test would otherwise stick to stdin and end the next read
    // at once.
    clearerr(stdin);
  }
  ~PtyStdin() {
    // The typist writes to master_, so it must finish before the descriptors close. Destroying a
    // std::thread that is still joinable would also end the program, and a failed ASSERT can leave
    // a test before its own join.
    join();
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
      __fpurge(stdin);
      clearerr(stdin);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return saved_ >= 0; }
  // Types text once the reader has turned echo off, as a person at the prompt would;
  // gives up waiting after a while so that a reader that never does cannot hang the test.
  void typeWhenQuiet(std::string text) {
    typist_ = std::thread([this, text] {
      // Waits at least 2000 times 1 ms for echo to go off. Text written earlier would be echoed
      // and spoil the check on echoed().
      for (int i = 0; i < 2000 && (lflag() & ECHO); i++) usleep(1000);
      ssize_t n = write(master_, text.data(), text.size());
      (void)n;
    });
  }
  void join() {
    if (typist_.joinable()) typist_.join();
  }
  tcflag_t lflag() const {
    struct termios t;
    // Standard input is a duplicate of slave_, so mode changes made through it are visible here.
    tcgetattr(slave_, &t);
    return t.c_lflag;
  }
  // What the terminal echoed back to the typist.
  std::string echoed() {
    std::string out;
    int flags = fcntl(master_, F_GETFL);
    // The slave side is still open, so a blocking read would hang once the echoed text is used up.
    // Non-blocking, it returns -1 and ends the loop.
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    char buf[256];
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }

private:
  int master_ = -1, slave_ = -1, saved_ = -1;
  std::thread typist_;
};

TEST(ReadPassword, ReadsOneWordWithoutEchoAndRestoresTheTerminal) {
  PtyStdin pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  tcflag_t before = pty.lflag();
  ASSERT_TRUE(before & ECHO);
  // The newline is needed because the terminal hands over input a line at a time. Leading blanks
  // are skipped and the word ends at the next blank, so "rest" is not returned.
  pty.typeWhenQuiet("  s3cret rest\n");
  char buf[32];
  ASSERT_EQ(readPassword(buf, sizeof buf), 0);
  pty.join();
  EXPECT_STREQ(buf, "s3cret");
  EXPECT_EQ(pty.lflag(), before);
  EXPECT_EQ(pty.echoed().find("s3cret"), std::string::npos) << "the password was echoed";
}

TEST(ReadPassword, StopsAtTheBufferSizeAndDropsTheRestOfTheWord) {
  PtyStdin pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  tcflag_t before = pty.lflag();
  pty.typeWhenQuiet("abcdefghijklmnopqrstuvwxyz next\n");
  char buf[9];
  memset(buf, 'Z', sizeof buf);
  ASSERT_EQ(readPassword(buf, 8), 0);
  pty.join();
  // Size 8 leaves seven characters and the terminator. The letters from 'h' on are read and thrown
  // away, not left for the next call.
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(buf[8], 'Z') << "wrote beyond the size given";
  EXPECT_EQ(pty.lflag(), before);
  // What follows the long word is still there for the next reader.
  char next[16];
  // No typist runs this time: "next" arrived with the first line and must have survived the first
  // call, including its restoring of the terminal.
  ASSERT_EQ(readPassword(next, sizeof next), 0);
  EXPECT_STREQ(next, "next");
}

TEST(ReadPassword, EndOfInputGivesAnEmptyWordAndRestoresTheTerminal) {
  PtyStdin pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  tcflag_t before = pty.lflag();
  pty.typeWhenQuiet("\x04"); // end of file from the terminal
  // The old text shows that the buffer is emptied. The call still returns 0 at end of input, so
  // callers must test for an empty word themselves.
  char buf[8] = "old";
  ASSERT_EQ(readPassword(buf, sizeof buf), 0);
  pty.join();
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(pty.lflag(), before);
}

TEST(ReadPassword, FailsWhenStandardInputIsNoTerminal) {
  int saved = dup(STDIN_FILENO);
  int devnull = open("/dev/null", O_RDONLY);
  dup2(devnull, STDIN_FILENO);
  char buf[8];
  vnerrno = 0;
  // /dev/null has no terminal settings to read or change, so the call fails before any input is
  // taken.
  EXPECT_EQ(readPassword(buf, sizeof buf), -1);
  EXPECT_EQ(vnerrno, VNE_SYSCALL);
  EXPECT_EQ(readPassword(buf, 0), -1);
  EXPECT_EQ(readPassword(nullptr, 8), -1);
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(devnull);
}

// The splitter wants writable text, hence the copy in buf. The words are copied out while buf and
// argv are alive, and only the vector is freed, not the single words. A null result looks the same
// as no words.
std::vector<std::string> split(const char *comm, const char *text) {
  std::string buf = text;
  char **argv = parseCommandArgs(const_cast<char *>(comm), buf.data());
  std::vector<std::string> out;
  for (char **a = argv; a && *a; a++) out.push_back(*a);
  free(argv);
  return out;
}

using S = std::vector<std::string>;

// A non-null comm becomes the first argument. Single quotes keep a backslash as it is, while
// double quotes let it escape a quote. Quotes inside a word join its parts, "" yields an empty
// argument, and a backslash at the very end is dropped.
TEST(ParseCommandArgs, SplittingTable) {
  const struct {
    const char *comm, *text;
    S expect;
  } cases[] = {
      {nullptr, "a 'b c' d\\ e", {"a", "b c", "d e"}},
      {nullptr, "a b   ", {"a", "b"}},
      {nullptr, "  \t ", {}},
      {"cmd", "", {"cmd"}},
      {"cmd", "  x", {"cmd", "x"}},
      {nullptr, "\"quoted whole\"", {"quoted whole"}},
      {nullptr, "say \"it's\" 'a \"b\"'", {"say", "it's", "a \"b\""}},
      {nullptr, "'back\\slash' \"esc\\\"aped\"", {"back\\slash", "esc\"aped"}},
      {nullptr, "x\\", {"x"}},
      {nullptr, "a \"\" b", {"a", "", "b"}},
      {nullptr, "pre'mid dle'post", {"premid dlepost"}},
      {nullptr, "tab\tsep\t\tend", {"tab", "sep", "end"}},
  };
  for (const auto &c : cases) EXPECT_EQ(split(c.comm, c.text), c.expect) << c.text;
}

TEST(ParseCommandArgs, ManyArgumentsGrowTheVector) {
  std::string text;
  S expect;
  for (int i = 0; i < 100; i++) {
    expect.push_back("w" + std::to_string(i));
    text += expect.back() + " ";
  }
  EXPECT_EQ(split(nullptr, text.c_str()), expect);
}

struct Getopt {
  std::vector<std::string> store;
  std::vector<char *> argv;
  explicit Getopt(std::initializer_list<const char *> args) : store(args.begin(), args.end()) {
    // The pointers are taken only after store is complete, because a growing vector would move
    // short strings and leave argv dangling. The closing null is not counted in the argc that
    // next() passes.
    for (auto &s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    linux_optind = 1;
    linux_opterr = 1;
  }
  int next(const char *ostr) {
    return linux_getopt(static_cast<int>(store.size()), argv.data(), ostr);
  }
  // The parser remembers its place inside the current argument, as getopt does; run it
  // to the end so that it holds no pointer into this test's arguments.
  ~Getopt() {
    linux_opterr = 0;
    // With no letter accepted, each one left gives '?' and moves the parser on, so the loop ends
    // at the first operand or the end of the arguments. Messages are off meanwhile.
    while (next("") != -1) {
    }
    linux_opterr = 1;
  }
};

TEST(LinuxGetopt, LettersValuesAndTheDoubleDash) {
  Getopt g{"/usr/bin/prog", "-a", "-bx", "-b", "y", "--", "z"};
  EXPECT_EQ(g.next("ab:"), 'a');
  EXPECT_EQ(linux_optarg, nullptr);
  EXPECT_EQ(g.next("ab:"), 'b');
  EXPECT_STREQ(linux_optarg, "x");
  EXPECT_EQ(g.next("ab:"), 'b');
  EXPECT_STREQ(linux_optarg, "y");
  EXPECT_EQ(optarg, linux_optarg) << "the standard variables follow";
  EXPECT_EQ(g.next("ab:"), -1);
  // The double dash at index 5 is consumed, so the index points at "z", the first operand.
  EXPECT_EQ(linux_optind, 6);
  EXPECT_EQ(optind, 6);
  EXPECT_STREQ(g.argv[linux_optind], "z");
}

TEST(LinuxGetopt, GroupedLettersAndAnEndAtTheFirstOperand) {
  Getopt g{"prog", "-ab", "file", "-a"};
  EXPECT_EQ(g.next("ab"), 'a');
  // The index stays on "-ab" until its last letter has been taken, then moves to 2.
  EXPECT_EQ(linux_optind, 1);
  EXPECT_EQ(g.next("ab"), 'b');
  EXPECT_EQ(linux_optind, 2);
  EXPECT_EQ(g.next("ab"), -1);
  // Parsing stops at "file" and does not reorder the arguments, so the later "-a" is never seen as
  // an option.
  EXPECT_EQ(linux_optind, 2);
}

TEST(LinuxGetopt, ErrorsNameTheProgramAndTheLetter) {
  {
    Getopt g{"/opt/bin/vtask", "-x", "-q"};
    CaptureFd err;
    EXPECT_EQ(g.next("ab:"), '?');
    EXPECT_EQ(linux_optopt, 'x');
    EXPECT_EQ(optopt, 'x');
    EXPECT_EQ(linux_optind, 2);
    // Silences the message for 'q' but not the '?' result, so the captured text holds the line for
    // 'x' alone.
    linux_opterr = 0;
    EXPECT_EQ(g.next("ab:"), '?');
    EXPECT_EQ(err.take(), "vtask: illegal option -- x\n");
  }
  {
    Getopt g{"vtask", "-b"};
    CaptureFd err;
    EXPECT_EQ(g.next("ab:"), '?');
    EXPECT_EQ(err.take(), "vtask: option requires an argument -- b\n");
    EXPECT_EQ(g.next("ab:"), -1);
  }
  {
    Getopt g{"vtask", "-:"};
    CaptureFd err;
    EXPECT_EQ(g.next("a:"), '?') << "a colon is never an option letter";
    EXPECT_EQ(err.take(), "vtask: illegal option -- :\n");
  }
  {
    Getopt g{"vtask", "-", "x"};
    EXPECT_EQ(g.next("a"), -1) << "a lone dash ends the options";
    // Unlike the double dash, a lone dash is not consumed: it stays at index 1 as the first
    // operand.
    EXPECT_EQ(linux_optind, 1);
  }
}

TEST(LinuxGetopt, ADashInsideALetterGroupIsAnIllegalOptionNotTheEnd) {
  Getopt g{"vtask", "-a-", "x"};
  CaptureFd err;
  EXPECT_EQ(g.next("a"), 'a');
  EXPECT_EQ(g.next("a"), '?') << "only a lone dash ends the options";
  EXPECT_EQ(linux_optopt, '-');
  EXPECT_EQ(linux_optind, 2);
  EXPECT_EQ(err.take(), "vtask: illegal option -- -\n");
  EXPECT_EQ(g.next("a"), -1);
  EXPECT_EQ(linux_optind, 2);
}

TEST(ChildLog, MaskLevelsAndTheDebugVariables) {
  // The mask must be on the heap, since the calls below may replace the string and the final free
  // releases whichever one is current.
  char *mask = strdup("LOG_WARNING");
  const struct {
    int level;
    const char *expect;
  } cases[] = {{0, "LOG_DEBUG"},   {3, "LOG_DEBUG3"}, {4, "LOG_DEBUG3"},
               {-1, "LOG_DEBUG3"}, {1, "LOG_DEBUG1"}, {2, "LOG_DEBUG2"}};
  for (auto c : cases) {
    putMaskLevel(c.level, &mask);
    EXPECT_STREQ(mask, c.expect) << c.level;
  }
  ScopedEnv cls("DYN_DBG_LOGCLASS", "4");
  ScopedEnv lvl("DYN_DBG_LOGLEVEL", "0");
  ScopedEnv name("DYN_DBG_LOGFILENAME", "mylog");
  ScopedEnv dir("DYN_DBG_LOGDIR", "");
  int savedClass = logclass;
  logclass = 0;
  openChildLog("vnps", nullptr, 1, &mask); // standard error: no file, no host name
  EXPECT_EQ(logclass, LC_TRACE);
  EXPECT_STREQ(mask, "LOG_DEBUG");
  logclass = savedClass;
  vnCloseLog();

  cleanDynDbgEnv();
  // DYN_DBG_LOGDIR is not listed because it was already empty. The others must be present but
  // empty, not removed.
  for (const char *v : {"DYN_DBG_LOGCLASS", "DYN_DBG_LOGLEVEL", "DYN_DBG_LOGFILENAME"}) {
    ASSERT_NE(getenv(v), nullptr) << v;
    EXPECT_STREQ(getenv(v), "") << v;
  }
  free(mask);
}

TEST(ChildLog, TheDebugVariablesNameTheLogFileAndItsDirectory) {
  TempDir conf, debugDir;
  ScopedEnv envdir("VN_ENVDIR", conf.path());
  ScopedEnv hosts("HOSTS_FILE", "y");
  const vnResolverOps_ fake = {fakeByName, nullptr, fakeHostName};
  vnSetResolver_(&fake);
  vnResetHostCache_();
  ownName = "hb";
  ownResolves = true;
  char *mask = strdup("LOG_WARNING");
  const struct {
    const char *name, *dir, *program, *expect;
  } cases[] = {
      {"mylog", "debug", "vnps", "debug/mylogc.hb.log"},
      {"mylog", "debug", "vnexe", "debug/mylog.hb.log"},
      {"", "", "vnps", "conf/vnps.hb.log"},
      {nullptr, nullptr, "vnexe", "conf/vnexe.hb.log"},
  };
  // A name from the variable gets a "c" appended for vnps but not for vnexe. Without a name the
  // program's own is used unchanged, and without a directory the one passed as argument. The host
  // name "hb" comes from the fake resolver.
  for (auto c : cases) {
    ScopedEnv name("DYN_DBG_LOGFILENAME",
                   c.name ? std::optional<std::string>(c.name) : std::nullopt);
    ScopedEnv dir("DYN_DBG_LOGDIR",
                  c.dir ? std::optional<std::string>(debugDir.path()) : std::nullopt);
    // The guard above has put in the real path for any non-null dir. This row wants an empty
    // value, which the guard still undoes at the end of the pass.
    if (c.dir && !*c.dir) setenv("DYN_DBG_LOGDIR", "", 1);
    openChildLog(c.program, conf.path().c_str(), 0, &mask);
    std::string expect = c.expect;
    // The prefix in the table only says which temporary directory to expect: "debug/mylogc.hb.log"
    // loses its first five characters and "/mylogc.hb.log" is added to the real path.
    expect = (expect.rfind("debug/", 0) == 0 ? debugDir.path() + expect.substr(5)
                                             : conf.path() + expect.substr(4));
    EXPECT_EQ(access(expect.c_str(), F_OK), 0) << expect;
    vnCloseLog();
  }
  // On standard error, vnexe logs everything down to LOG_DEBUG whatever its mask.
  {
    CaptureFd err;
    openChildLog("vnexe", conf.path().c_str(), 1, &mask);
    vnSysLog(LOG_DEBUG, "debug line for the test");
    EXPECT_NE(err.take().find("debug line for the test"), std::string::npos);
    vnCloseLog();
  }
  free(mask);
  vnSetResolver_(nullptr);
  vnResetHostCache_();
}

TEST(ChildLog, CleaningLeavesUnsetVariablesUnset) {
  ScopedEnv a("DYN_DBG_LOGDIR", std::nullopt);
  ScopedEnv b("DYN_DBG_LOGCLASS", "1");
  cleanDynDbgEnv();
  EXPECT_EQ(getenv("DYN_DBG_LOGDIR"), nullptr);
  EXPECT_STREQ(getenv("DYN_DBG_LOGCLASS"), "");
}

// An index in brackets is ignored on either side, so "job[2]" matches "job[7]". Case counts, a
// star may stand for nothing, and null on either side never matches, although two empty strings
// do.
TEST(Matching, MatchNameTable) {
  const struct {
    const char *pattern, *name;
    int expect;
  } cases[] = {
      {"job", "job", 1},     {"job", "job[3]", 1},
      {"job", "jobs", 0},    {"job", "jo", 0},
      {"jo*", "jobs", 1},    {"jo*", "j", 0},
      {"*", "anything", 1},  {"*", "", 1},
      {"", "", 1},           {"", "x", 0},
      {"*ob", "bigjob", 1},  {"*ob*", "mobile", 1},
      {"*xy", "mobile", 0},  {"job[2]", "job[7]", 1},
      {"job[2]", "jobx", 0}, {"Job", "job", 0},
      {nullptr, "job", 0},   {"job", nullptr, 0},
  };
  for (auto c : cases)
    EXPECT_EQ(matchName(c.pattern, c.name), c.expect)
        << (c.pattern ? c.pattern : "(null)") << " ~ " << (c.name ? c.name : "(null)");
}

// Null ranges admit every address while an empty string admits none. Fields are compared as
// numbers: 10 lies outside 1-9 although it starts with 1.
TEST(Matching, WithinAddrRangeTable) {
  const struct {
    const char *ranges, *address;
    int expect;
  } cases[] = {
      {"10.0.0.1-9 192.168.*.*", "192.168.4.7", 1},
      {"10.0.0.1-9 192.168.*.*", "10.0.0.5", 1},
      {"10.0.0.1-9 192.168.*.*", "10.0.0.10", 0},
      {"10.0.0.1-9 192.168.*.*", "10.0.1.5", 0},
      {"192.168", "192.168.99.1", 1}, // two fields constrain two fields
      {"10.*-5.0.0", "10.3.0.0", 1},
      {"10.*-5.0.0", "10.6.0.0", 0},
      {"10.5-*.0.0", "10.200.0.0", 1},
      {"10.5-*.0.0", "10.4.0.0", 0},
      {nullptr, "1.2.3.4", 1},
      {"", "1.2.3.4", 0},
      {"10.0.0.1", "", 0},
      {"10.0.0.1", nullptr, 0},
      {"1.1.1.1 2.2.2.2 3.3.3.3", "2.2.2.2", 1},
      // A doubled or trailing blank must not make an empty range that admits all.
      {"10.0.0.1  172.16.0.1", "8.8.8.8", 0},
      {"10.0.0.1 ", "8.8.8.8", 0},
      {"   ", "8.8.8.8", 0},
      {"10.0.0.1  172.16.0.1", "172.16.0.1", 1},
  };
  for (auto c : cases)
    EXPECT_EQ(withinAddrRange(c.ranges, c.address), c.expect)
        << (c.ranges ? c.ranges : "(null)") << " ~ " << (c.address ? c.address : "(null)");
}

// This comparison sets no upper limit of its own, as "3-*" accepting 3000 shows. Keeping fields
// within 0 to 255 is the job of validateAddrValue.
TEST(Matching, CompareAddrValuesTable) {
  const struct {
    const char *range, *value;
    int expect;
  } cases[] = {{"5", "5", 1},      {"5", "6", 0},   {"1-9", "9", 1},
               {"1-9", "0", 0},    {"*", "255", 1}, {"*-3", "0", 1},
               {"3-*", "3000", 1}, {"2", "-2", 0},  {"1--2", "1", 0}};
  for (auto c : cases)
    EXPECT_EQ(compareAddrValues(c.range, c.value), c.expect) << c.range << " ~ " << c.value;
}

TEST(Matching, ValidateAddrRangeTable) {
  const struct {
    const char *ranges;
    int expect;
    const char *message; // a part of the expected log line, or null for none
  } cases[] = {
      {"10.1-20.*.*", 1, nullptr},
      {"10.1.2.3.4", 0, "validateAddrRange: too many fields in address range <10.1.2.3.4>"},
      {"10.300", 0, "validateAddrRange: invalid address range <10.300>"},
      {"10.20-10", 0, "validateAddrRange: invalid address range <10.20-10>"},
      {"10.*x", 0, "validateAddrRange: invalid address range <10.*x>"},
      {"10..300", 1, nullptr}, // an empty field ends the range
      {"1.2.3.4 5.6.7.888", 0, "validateAddrRange: invalid address range <5.6.7.888>"},
      {".1", 0, "validateAddrRange: invalid address range <.1>"},
      {nullptr, 1, nullptr},
  };
  for (auto c : cases) {
    // A fresh capture for each row ties the message to that row and lets valid ranges be checked
    // for logging nothing at all.
    CaptureFd err;
    EXPECT_EQ(validateAddrRange(c.ranges), c.expect) << (c.ranges ? c.ranges : "(null)");
    std::string log = err.take();
    if (c.message)
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    else
      EXPECT_EQ(log, "");
  }
}

// Leading zeros are accepted whatever the length, but a number too large for 64 bits must be
// refused and not wrap into range. A star has to be a whole bound, and a dash needs a bound on
// both sides.
TEST(Matching, ValidateAddrValueTable) {
  const struct {
    const char *field;
    int expect;
  } cases[] = {{"0", 1},    {"255", 1}, {"256", 0},        {"1-20", 1},
               {"20-1", 0}, {"*", 1},   {"*-*", 1},        {"*-7", 1},
               {"7-*", 1},  {"*7", 0},  {"a", 0},          {"", 0},
               {"-5", 0},   {"5-", 0},  {"0000000255", 1}, {"99999999999999999999", 0}};
  for (auto c : cases) EXPECT_EQ(validateAddrValue(c.field), c.expect) << c.field;
}

// Maker and family words are dropped unless nothing would remain, as with "NVIDIA GeForce". Up to
// two further words are joined: "V100 PCIE 16GB" gives V100PCIE. A slice such as "1g.10gb" gets
// MIG in front, but "1x" does not have that form.
TEST(Matching, GpuModelResourceNames) {
  const struct {
    const char *model, *expect;
  } cases[] = {
      {"NVIDIA A100-SXM4-40GB", "gpuA100-SXM4-40GB"},
      {"NVIDIA GeForce RTX 3090", "gpuRTX3090"},
      {"A40", "gpuA40"},
      {"1g.10gb", "gpuMIG1g.10gb"},
      {"3c.20gb", "gpuMIG3c.20gb"},
      {"Tesla V100 PCIE 16GB", "gpuV100PCIE"},
      {"NVIDIA GeForce", "gpuGeForce"},
      {"  ", ""},
      {"", ""},
      {nullptr, ""},
      {"1x", "gpu1x"},
  };
  for (auto c : cases)
    EXPECT_STREQ(gpuModel2resname(c.model), c.expect) << (c.model ? c.model : "(null)");
  std::string longModel(100, 'Q');
  // A long model is cut so that the whole name, prefix included, has 63 characters.
  EXPECT_EQ(strlen(gpuModel2resname(longModel.c_str())), 63u);
}

} // namespace
