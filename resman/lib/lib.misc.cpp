// Small utilities: password scrambling and hex text, host facts, process helpers
// (allocation, copying, the terminal password reader, argument splitting, getopt),
// a child's debug log settings, name and address matching, GPU resource names.
// DES is declared deprecated by OpenSSL 3; the scrambling is a fixed peer format.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "lib.h"

#include "lib.dl.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/sysinfo.h>
#include <termios.h>
#include <unistd.h>

// ---- password scrambling ------------------------------------------------------------

namespace {

// libcrypto, opened at the first scramble.
struct Crypto {
  void *lib = vnDlOpen_(VN_SONAME_CRYPTO);
  VN_DL_FN(lib, DES_set_key_unchecked);
  VN_DL_FN(lib, DES_ecb_encrypt);
  VN_DL_FN(lib, OPENSSL_cleanse);
};
const Crypto &crypto() {
  static const Crypto c;
  return c;
}

constexpr size_t SCRAMBLE_LEN = 32;
constexpr size_t DES_KEY_LEN = 8;

// The key every program of an installation shares: the setting VN_SCRAMBLE_KEY of
// vn.conf or of the environment, so that sites choose their own; the default keeps
// programs of an installation that never set it talking to each other.
#ifndef VN_DEFAULT_SCRAMBLE_KEY
#define VN_DEFAULT_SCRAMBLE_KEY "secretky"
#endif

std::string scrambleKey() {
  config_param list[] = {{VN_SCRAMBLE_KEY_PARAM, nullptr}, {nullptr, nullptr}};
  initenv_(list, nullptr);
  std::string key =
      list[0].paramValue && *list[0].paramValue ? list[0].paramValue : VN_DEFAULT_SCRAMBLE_KEY;
  if (list[0].paramValue) crypto().OPENSSL_cleanse(list[0].paramValue, strlen(list[0].paramValue));
  free(list[0].paramValue);
  return key;
}

void desSchedule(const char *key, DES_key_schedule *ks) {
  DES_cblock k = {};
  memcpy(k, key, strnlen(key, DES_KEY_LEN));
  // Parity bits do not take part in DES; keys are used as they are written.
  crypto().DES_set_key_unchecked(&k, ks);
  crypto().OPENSSL_cleanse(k, sizeof k);
}

void desBlocks(unsigned char *buf, size_t len, DES_key_schedule *ks, int enc) {
  for (size_t i = 0; i + 8 <= len; i += 8) {
    DES_cblock in, out;
    memcpy(in, buf + i, 8);
    crypto().DES_ecb_encrypt(&in, &out, ks, enc);
    memcpy(buf + i, out, 8);
  }
}

char scrambleBlock[64];

char *scramble(const char *password, int enc) {
  memset(scrambleBlock, 0, sizeof scrambleBlock);
  if (!password) return scrambleBlock;
  if (enc == DES_ENCRYPT)
    memcpy(scrambleBlock, password, strnlen(password, SCRAMBLE_LEN));
  else
    memcpy(scrambleBlock, password, SCRAMBLE_LEN);
  std::string key = scrambleKey();
  if (key.size() != DES_KEY_LEN) {
    vnSysLog(LOG_ERR, "%s: the setting %s must hold 8 characters",
             enc == DES_ENCRYPT ? "encrypt_password" : "decrypt_password", VN_SCRAMBLE_KEY_PARAM);
    memset(scrambleBlock, 0, sizeof scrambleBlock);
    return scrambleBlock;
  }
  DES_key_schedule ks;
  desSchedule(key.c_str(), &ks);
  crypto().OPENSSL_cleanse(key.data(), key.size());
  desBlocks(reinterpret_cast<unsigned char *>(scrambleBlock), SCRAMBLE_LEN, &ks, enc);
  crypto().OPENSSL_cleanse(&ks, sizeof ks);
  return scrambleBlock;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char *toHex(const unsigned char *bytes, size_t len, char *out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < len; i++) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  out[2 * len] = '\0';
  return out;
}

// The keyed transforms: DES-ECB over the text padded with zero bytes to whole blocks,
// carried as lowercase hexadecimal so the result is a plain string.
char *keyedEncrypt(const char *key, const char *input) {
  if (!input) input = "";
  size_t len = strlen(input);
  size_t padded = (len + 7) / 8 * 8;
  auto *buf = static_cast<unsigned char *>(calloc(padded + 1, 1));
  auto *out = static_cast<char *>(malloc(2 * padded + 1));
  if (!buf || !out) {
    free(buf);
    free(out);
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  memcpy(buf, input, len);
  DES_key_schedule ks;
  desSchedule(key ? key : "", &ks);
  desBlocks(buf, padded, &ks, DES_ENCRYPT);
  crypto().OPENSSL_cleanse(&ks, sizeof ks);
  toHex(buf, padded, out);
  free(buf);
  return out;
}

// Text that is not what keyedEncrypt makes decrypts to the empty string.
char *keyedDecrypt(const char *key, const char *input) {
  if (!input) input = "";
  size_t digits = strlen(input);
  size_t len = digits % 16 == 0 ? digits / 2 : 0;
  auto *buf = static_cast<unsigned char *>(calloc(len + 1, 1));
  if (!buf) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  for (size_t i = 0; i < len; i++) {
    int hi = hexDigit(input[2 * i]), lo = hexDigit(input[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      len = 0;
      break;
    }
    buf[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  DES_key_schedule ks;
  desSchedule(key ? key : "", &ks);
  desBlocks(buf, len, &ks, DES_DECRYPT);
  crypto().OPENSSL_cleanse(&ks, sizeof ks);
  buf[len] = 0;
  return reinterpret_cast<char *>(buf);
}

} // namespace

char *encrypt_password(const char *password) {
  return scramble(password, DES_ENCRYPT);
}

char *decrypt_password(const char *password) {
  return scramble(password, DES_DECRYPT);
}

char *str2hex(const char *str) {
  static char hex[2 * SCRAMBLE_LEN + 1];
  return toHex(reinterpret_cast<const unsigned char *>(str), SCRAMBLE_LEN, hex);
}

char *hex2str(const char *dbstr) {
  static char block[SCRAMBLE_LEN + 1];
  memset(block, 0, sizeof block);
  for (size_t i = 0; i < SCRAMBLE_LEN; i++) {
    const char *pair = dbstr + 2 * i;
    int hi = hexDigit(pair[0]);
    if (hi < 0) break;
    // A scan of "%x" takes the second character only when it is a digit too.
    int lo = hexDigit(pair[1]);
    block[i] = static_cast<char>(lo < 0 ? hi : hi << 4 | lo);
    if (!pair[1]) break;
  }
  return block;
}

char *encryptByKey_(const char *key, const char *inputStr) {
  return keyedEncrypt(key, inputStr);
}

char *decryptByKey_(const char *key, const char *inputStr) {
  return keyedDecrypt(key, inputStr);
}

char *encryptPass(const char *pass) {
  return keyedEncrypt(scrambleKey().c_str(), pass);
}

char *decryptPass(const char *pass) {
  return keyedDecrypt(scrambleKey().c_str(), pass);
}

// ---- host facts -----------------------------------------------------------------------

unsigned char hostValue() {
  // A sum of 0 is not remembered, so a host whose name was not yet resolvable gets
  // its own number once it is.
  static unsigned char value = 0;
  if (value) return value;
  const char *name = vnGetHostName();
  if (!name) return 50;
  unsigned sum = 0;
  for (const char *p = name; *p; p++) sum += static_cast<unsigned char>(*p);
  value = static_cast<unsigned char>(sum % 256);
  return value;
}

long host_uptime() {
  struct sysinfo info;
  int rc = sysinfo(&info);
  if (rc != 0) {
    vnSysLog(LOG_ERR, "%s: code error = %d", "host_uptime", rc);
    return 0;
  }
  return info.uptime;
}

int getBootTime(time_t *bootTime) {
  long up = host_uptime();
  if (up == 0) return -1;
  *bootTime = vnTime_() - up;
  return 0;
}

// ---- process routines -----------------------------------------------------------------

void *safe_calloc(size_t number, size_t size) {
  if (number == 0) return nullptr;
  void *p = calloc(number, size);
  if (!p) vnerrno = VNE_NO_MEM;
  return p;
}

int FCLOSEUP(FILE **fp) {
  if (!*fp) {
    vnerrno = VNE_FILE;
    return 0;
  }
  int rc = fclose(*fp);
  *fp = nullptr;
  if (rc != 0) vnerrno = VNE_FILE;
  return rc;
}

char *mystrncpy(char *s1, const char *s2, int n) {
  if (n <= 0) return s1;
  size_t len = strnlen(s2, static_cast<size_t>(n) - 1);
  memcpy(s1, s2, len);
  s1[len] = '\0';
  return s1;
}

namespace {

// Puts the saved terminal settings back when it goes out of scope.
class EchoOff {
public:
  bool start() {
    if (tcgetattr(STDIN_FILENO, &saved_) < 0) return false;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~(ECHO | ECHONL);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) < 0) return false;
    changed_ = true;
    return true;
  }
  bool restore() {
    if (!changed_) return true;
    changed_ = false;
    return tcsetattr(STDIN_FILENO, TCSANOW, &saved_) == 0;
  }
  ~EchoOff() { restore(); }

private:
  struct termios saved_ {};
  bool changed_ = false;
};

} // namespace

int readPassword(char *buffer, size_t size) {
  if (!buffer || size == 0) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  buffer[0] = '\0';
  EchoOff echo;
  if (!echo.start()) {
    vnerrno = VNE_SYSCALL;
    return -1;
  }
  int c;
  do c = getc(stdin);
  while (c != EOF && isspace(c));
  size_t n = 0;
  // The rest of an over-long word is read and dropped, so that no part of a secret
  // stays behind for the next reader of the terminal.
  for (; c != EOF && !isspace(c); c = getc(stdin))
    if (n + 1 < size) buffer[n++] = static_cast<char>(c);
  buffer[n] = '\0';
  if (c != EOF) ungetc(c, stdin);
  if (!echo.restore()) {
    vnerrno = VNE_SYSCALL;
    return -1;
  }
  return 0;
}

char **parseCommandArgs(char *comm, char *args) {
  size_t room = 10, count = 0;
  auto **argv = static_cast<char **>(malloc(room * sizeof(char *)));
  if (!argv) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  auto push = [&](char *arg) {
    if (count + 1 == room) {
      auto **grown = static_cast<char **>(realloc(argv, 2 * room * sizeof(char *)));
      if (!grown) return false;
      argv = grown;
      room *= 2;
    }
    argv[count++] = arg;
    return true;
  };
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  bool ok = !comm || push(comm);
  char *r = args;
  while (ok && r && blank(*r)) r++;
  if (ok && r && *r) {
    char *w = r;
    char quote = 0;
    ok = push(w);
    while (ok && *r) {
      char c = *r;
      if (!quote && blank(c)) {
        while (blank(*r)) r++;
        *w++ = '\0';
        if (*r) ok = push(w);
      } else if (!quote && (c == '"' || c == '\'')) {
        quote = c;
        r++;
      } else if (quote && c == quote) {
        quote = 0;
        r++;
      } else if (c == '\\' && quote != '\'') {
        if (*++r) *w++ = *r++;
      } else {
        *w++ = *r++;
      }
    }
    *w = '\0';
  }
  if (!ok) {
    free(argv);
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  argv[count] = nullptr;
  return argv;
}

int linux_optind = 1;
int linux_opterr = 1;
int linux_optopt = 0;
char *linux_optarg = nullptr;

namespace {

char emptyText[] = "";
char *optPlace = emptyText; // the letters of the current argument not yet parsed

int optResult(int rc) {
  opterr = linux_opterr;
  optopt = linux_optopt;
  optind = linux_optind;
  optarg = linux_optarg;
  return rc;
}

const char *progName(char *const *nargv) {
  const char *slash = strrchr(nargv[0], '/');
  return slash ? slash + 1 : nargv[0];
}

} // namespace

int linux_getopt(int nargc, char *const *nargv, const char *ostr) {
  if (!*optPlace) {
    if (linux_optind >= nargc || !nargv[linux_optind] || nargv[linux_optind][0] != '-') {
      optPlace = emptyText;
      return optResult(-1);
    }
    optPlace = nargv[linux_optind];
    if (optPlace[1] && *++optPlace == '-') {
      linux_optind++;
      optPlace = emptyText;
      return optResult(-1);
    }
  }
  linux_optopt = static_cast<unsigned char>(*optPlace++);
  const char *oli = linux_optopt == ':' ? nullptr : strchr(ostr, linux_optopt);
  if (!oli) {
    // Only a lone "-" ends the options; a dash inside a group of letters is illegal.
    if (linux_optopt == '-' && optPlace - 1 == nargv[linux_optind]) {
      optPlace = emptyText; // the next call finds the lone "-" again
      return optResult(-1);
    }
    if (!*optPlace) linux_optind++;
    if (linux_opterr) fprintf(stderr, "%s: illegal option -- %c\n", progName(nargv), linux_optopt);
    return optResult('?');
  }
  if (oli[1] != ':') {
    linux_optarg = nullptr;
    if (!*optPlace) linux_optind++;
    return optResult(linux_optopt);
  }
  if (*optPlace) {
    linux_optarg = optPlace;
  } else if (nargc <= ++linux_optind) {
    optPlace = emptyText;
    if (linux_opterr)
      fprintf(stderr, "%s: option requires an argument -- %c\n", progName(nargv), linux_optopt);
    return optResult('?');
  } else {
    linux_optarg = nargv[linux_optind];
  }
  optPlace = emptyText;
  linux_optind++;
  return optResult(linux_optopt);
}

// ---- a child's log settings -------------------------------------------------------------

namespace {

const char *dynSetting(const char *name) {
  const char *v = getenv(name);
  return v && *v ? v : nullptr;
}

} // namespace

void putMaskLevel(int level, char **para) {
  static const char *const masks[] = {"LOG_DEBUG", "LOG_DEBUG1", "LOG_DEBUG2", "LOG_DEBUG3"};
  if (level < 0 || level > 3) return;
  char *copy = strdup(masks[level]);
  if (!copy) {
    vnerrno = VNE_NO_MEM;
    return;
  }
  free(*para);
  *para = copy;
}

void openChildLog(const char *defLogFileName, const char *confLogDir, int use_stderr,
                  char **confLogMaskPtr) {
  if (const char *v = dynSetting("DYN_DBG_LOGCLASS")) logclass = atoi(v);
  if (const char *v = dynSetting("DYN_DBG_LOGLEVEL")) putMaskLevel(atoi(v), confLogMaskPtr);
  bool isExe = strcmp(defLogFileName, "vnexe") == 0;
  char name[4095];
  if (const char *v = dynSetting("DYN_DBG_LOGFILENAME"))
    snprintf(name, sizeof name, "%s%s", v, isExe ? "" : "c");
  else
    snprintf(name, sizeof name, "%s", defLogFileName);
  const char *dir = dynSetting("DYN_DBG_LOGDIR");
  if (!dir) dir = confLogDir;
  const char *mask = use_stderr && isExe ? "LOG_DEBUG" : *confLogMaskPtr;
  vnOpenLog(name, dir, use_stderr, mask);
}

void cleanDynDbgEnv() {
  for (const char *name :
       {"DYN_DBG_LOGCLASS", "DYN_DBG_LOGLEVEL", "DYN_DBG_LOGDIR", "DYN_DBG_LOGFILENAME"})
    if (getenv(name)) setenv(name, "", 1);
}

// ---- matching ----------------------------------------------------------------------------

int matchName(const char *pattern, const char *name) {
  if (!pattern || !name) return 0;
  if (pattern[0] == '*' && pattern[1]) {
    std::string text(pattern + 1);
    if (text.back() == '*') text.pop_back();
    return strstr(name, text.c_str()) ? 1 : 0;
  }
  const char *p = pattern, *n = name;
  for (; *p && *p != '['; p++, n++) {
    if (*p == '*') return 1;
    if (!*n || *n == '[' || *p != *n) return 0;
  }
  return *n == '\0' || *n == '[' ? 1 : 0;
}

namespace {

constexpr size_t ADDR_BUF = 256;

void copyCut(char *dst, const char *src) {
  strncpy(dst, src, ADDR_BUF - 1);
  dst[ADDR_BUF - 1] = '\0';
}

// Splits text at its first blank: text keeps the first range, the result is the rest
// (null when there is none).
char *splitRanges(char *text) {
  char *blank = strchr(text, ' ');
  if (!blank) return nullptr;
  *blank = '\0';
  return blank + 1;
}

// The next field of a dotted text (strsep: empty fields are fields), null at the end.
char *nextField(char **text) {
  return strsep(text, ".");
}

long boundOf(const char *part, long open) {
  return part[0] == '*' ? open : atol(part);
}

} // namespace

int withinAddrRange(const char *addrRange, const char *address) {
  if (!addrRange) return 1;
  if (!address || !*address) return 0;
  char ranges[ADDR_BUF], addr[ADDR_BUF];
  copyCut(ranges, addrRange);
  copyCut(addr, address);
  // Runs of blanks separate ranges; an empty range would otherwise admit every address.
  char *first = ranges;
  while (*first == ' ') first++;
  if (!*first) return 0;
  char *rest = splitRanges(first);
  if (rest && withinAddrRange(rest, address)) return 1;
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG, "%s: comparing range <%s> with value <%s>", "withinAddrRange", first, addr);
  char *r = first, *a = addr;
  for (;;) {
    char *rf = nextField(&r);
    char *af = nextField(&a);
    if (!rf || !af) return 1;
    if (!compareAddrValues(rf, af)) return 0;
  }
}

int compareAddrValues(const char *rangeStr, const char *valueStr) {
  char buf[ADDR_BUF];
  copyCut(buf, rangeStr);
  char *dash = strchr(buf, '-');
  const char *lowPart = buf, *highPart = buf;
  if (dash) {
    *dash = '\0';
    highPart = dash + 1;
  }
  long low = boundOf(lowPart, 0);
  long high = boundOf(highPart, INT_MAX);
  long value = atol(valueStr);
  bool trace = logclass & LC_TRACE;
  if (value < 0) {
    if (trace)
      vnSysLog(LOG_DEBUG3, "%s: Invalid address value <%s>", "compareAddrValues", valueStr);
    return 0;
  }
  if (high < 0) {
    if (trace)
      vnSysLog(LOG_DEBUG3, "%s: Invalid high range value <%s>", "compareAddrValues", highPart);
    return 0;
  }
  if (low < 0) return 0;
  if (trace)
    vnSysLog(LOG_DEBUG3, "%s: Low <%d> High <%d> Value <%d>", "compareAddrValues",
             static_cast<int>(low), static_cast<int>(high), static_cast<int>(value));
  return low <= value && value <= high ? 1 : 0;
}

int validateAddrRange(const char *addrRange) {
  if (!addrRange) return 1;
  char ranges[ADDR_BUF];
  copyCut(ranges, addrRange);
  char *rest = splitRanges(ranges);
  if (rest && !validateAddrRange(rest)) return 0;
  char range[ADDR_BUF];
  strcpy(range, ranges);
  char *r = ranges;
  int fields = 0;
  for (char *f; (f = nextField(&r)) && *f;) {
    if (++fields > 4) {
      vnSysLog(LOG_ERR, "%s: too many fields in address range <%s>", "validateAddrRange", range);
      return 0;
    }
    if (!validateAddrValue(f)) {
      vnSysLog(LOG_ERR, "%s: invalid address range <%s>\n", "validateAddrRange", range);
      return 0;
    }
  }
  if (fields == 0) {
    vnSysLog(LOG_ERR, "%s: invalid address range <%s>\n", "validateAddrRange", range);
    return 0;
  }
  return 1;
}

namespace {

// One side of a field range: "*" alone keeps the default, else 0..255 in digits.
bool addrBound(const char *part, int *value) {
  if (strcmp(part, "*") == 0) return true;
  if (!*part) return false;
  int v = 0;
  for (const char *p = part; *p; p++) {
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    v = v * 10 + (*p - '0');
    if (v > 255) return false;
  }
  *value = v;
  return true;
}

} // namespace

int validateAddrValue(const char *rangeStr) {
  char buf[ADDR_BUF];
  copyCut(buf, rangeStr);
  char *dash = strchr(buf, '-');
  int low = 0, high = 255;
  if (dash) *dash = '\0';
  if (!addrBound(buf, &low)) return 0;
  if (dash && !addrBound(dash + 1, &high)) return 0;
  return high >= low ? 1 : 0;
}

char *gpuModel2resname(const char *model) {
  static char name[64];
  name[0] = '\0';
  if (!model) return name;
  char text[64];
  mystrncpy(text, model, sizeof text);
  if (isdigit(static_cast<unsigned char>(text[0])) && (text[1] == 'g' || text[1] == 'c')) {
    snprintf(name, sizeof name, "gpuMIG%s", text);
    return name;
  }
  char *words[64];
  int n = 0;
  for (char *save = nullptr, *w = strtok_r(text, " \t", &save); w;
       w = strtok_r(nullptr, " \t", &save))
    words[n++] = w;
  if (n == 0) return name;
  if (n == 1) {
    snprintf(name, sizeof name, "gpu%s", words[0]);
    return name;
  }
  // With "GeForce" and nothing after it, the brand itself is the only word left to name
  // the model by.
  int pick = strcmp(words[1], "GeForce") == 0 && n > 2 ? 2 : 1;
  snprintf(name, sizeof name, "gpu%s%s", words[pick], pick + 1 < n ? words[pick + 1] : "");
  return name;
}
