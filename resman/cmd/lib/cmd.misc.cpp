// Small helpers of the commands: timing of library queries, JSON text and the check of
// the configuration directory.
#include "cmd.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

QueryTimer::QueryTimer(const char *name, int level) : name_(name), level_(level) {
  // The clock is read only when timing is on for this level, so a disabled timer costs one
  // comparison.
  if (timinglevel > level_) gettimeofday(&start_, nullptr);
}

QueryTimer::~QueryTimer() {
  // The same test as in the constructor; timinglevel must not rise in between, or start_ would not
  // hold the start time.
  if (timinglevel <= level_) return;
  // The timer ends when its scope does, often before the caller looks at the query's error, so
  // logging must not disturb either error number.
  const int savedErrno = errno;
  const int savedVnerrno = vnerrno;
  timeval end{};
  gettimeofday(&end, nullptr);
  // The microsecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2000 - 800 =
  // 1200 ms.
  const long ms = (end.tv_sec - start_.tv_sec) * 1000L + (end.tv_usec - start_.tv_usec) / 1000L;
  vnSysLog(LOG_INFO, "L%d %s %d ms", level_, name_, (int)ms);
  vnerrno = savedVnerrno;
  errno = savedErrno;
}

namespace {

// The length of the valid UTF-8 sequence at s (at most n bytes), or 0 when it is not one.
size_t utf8Length(const unsigned char *s, size_t n) {
  // Reads s[0] at once, so n must be at least 1.
  const unsigned char c = s[0];
  size_t len;
  unsigned int min;
  if (c < 0x80) return 1;
  // 0xc0 and 0xc1 are left out because they could only start overlong forms.
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for lengths 2, 3 and 4. C3 A9 gives
  // 3 << 6 | 0x29 = 0xE9.
  unsigned int cp = c & (0x3f >> (len - 1));
  for (size_t i = 1; i < len; i++) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3f);
  }
  // E0 80 AF decodes to 0x2F, below the minimum 0x800 of three bytes, and is refused as overlong.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

} // namespace

// Appends to what out already holds; null text becomes an empty JSON string.
void jsonString(std::string &out, const char *text) {
  out += '"';
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text ? text : "");
  size_t n = 0;
  while (s[n]) n++;
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
      i++;
    } else if (c < 0x20) {
      switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default: {
        char esc[8];
        snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      }
      }
      i++;
    } else if (size_t len = utf8Length(s + i, n - i)) {
      out.append(reinterpret_cast<const char *>(s + i), len);
      i += len;
    } else {
      out += "\\ufffd";
      // Only one byte is skipped, so decoding resumes at the next one and each bad byte gets its
      // own replacement.
      i++;
    }
  }
  out += '"';
}

std::string termText(const char *text) {
  std::string out;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text ? text : "");
  size_t n = 0;
  while (s[n]) n++;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    // Newline and tab count as controls here too, so the result stays on one line.
    size_t len = c < 0x20 || c == 0x7f ? 0 : utf8Length(s + i, n - i);
    // The C1 controls U+0080..U+009F (0xC2 0x80..0x9F) start sequences on terminals too.
    if (len == 2 && c == 0xc2 && s[i + 1] < 0xa0) len = 0;
    if (len == 0) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
      i++;
    } else {
      out.append(reinterpret_cast<const char *>(s + i), len);
      i += len;
    }
  }
  return out;
}

void jsonNumber(std::string &out, double value, int decimals) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  out += text;
}

void warnMissingEnvDir(const char *cmd) {
  static bool told = false;
  const char *dir = getenv("VN_ENVDIR");
  struct stat st;
  // An unset or empty variable is not told, and does not use up the one warning per process.
  if (told || !dir || !*dir || (stat(dir, &st) == 0 && S_ISDIR(st.st_mode))) return;
  told = true;
  fprintf(stderr, "%s: VN_ENVDIR names %s, which is not a directory\n", cmd, dir);
}

bool saysNoConfiguration(const char *cmd) {
  const char *why = vnNoConfiguration();
  if (!why) return false;
  const char *slash = strrchr(cmd, '/');
  fprintf(stderr, "%s: %s\n", slash ? slash + 1 : cmd, why);
  return true;
}

// arg is what follows the n of the option: -noheader arrives as oheader, and the message puts the
// -n back.
bool noHeaderOption(const char *arg, FILE *out) {
  if (strcmp(arg, "oheader") == 0) return true;
  fprintf(out, "Invalid option: -n%s\n", arg);
  return false;
}
