// Option files and the directives embedded in job scripts: "#VSUB -q short" lines are
// gathered by a child running with the real user id (so a set-uid command cannot read a
// file its user could not), joined, split into words and applied by the option parser
// to what the command line left unset.
#include "lib.child.h"
#include "lib.words.h"
#include "libs.submit.h"
#include "libs.subopt.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kFileTemplate = "E:T:w:f:k:R:m:J:L:u:U:i:o:e:n:q:b:t:sp:s:c:W:F:D:S:C:M:P:"
                                      "p:v:Ip|Is|I|r|H|x|N|B|h|V|G:X:";
constexpr int ARGV_STEP = 40;
// Reading a local file takes no time; the bound only keeps a hung file system from
// hanging the command for ever.
constexpr int CHILD_SECONDS = 120;

// Both names are four characters long, and directiveText relies on that when it compares and skips
// exactly 4.
const char *key() {
  return bsub ? "BSUB" : "VSUB";
}

// Formats into a bounded buffer, truncating a longer message, then copies it to the caller's
// buffer when errMsg and *errMsg are both non-null; otherwise it prints to stderr. A supplied
// buffer must hold VN_SUBOPT_MSG_LEN bytes.
[[gnu::format(printf, 2, 3)]] void report(char **errMsg, const char *fmt, ...) {
  char text[VN_SUBOPT_MSG_LEN];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (errMsg && *errMsg)
    snprintf(*errMsg, VN_SUBOPT_MSG_LEN, "%s", text);
  else
    fprintf(stderr, "%s\n", text);
}

bool debugOn() {
  return (logclass & LC_TRACE) != 0;
}

// Past "#", the key and the blanks around them, at the "-" that must follow; null when
// the line is not a directive. *afterKey is set to the character after the key.
char *directiveText(char *line, char **afterKey) {
  char *p = line;
  while (*p == ' ' || *p == '\t') p++;
  if (*p != '#') return nullptr;
  p++;
  while (*p == ' ' || *p == '\t') p++;
  if (strncmp(p, key(), 4) != 0) return nullptr;
  p += 4;
  // Set before the "-" test, so a caller can get this pointer even when the result is null;
  // readOptFile uses it only after a non-null result.
  if (afterKey) *afterKey = p;
  while (*p == ' ' || *p == '\t') p++;
  return *p == '-' ? p : nullptr;
}

// Word list reused by successive parseLine_ calls. embedCap counts allocated slots, embedCount the
// used ones without the closing null. Slot 0 points at a static name, the other words are heap
// copies owned here.
char **embedArgv = nullptr;
int embedCap = 0;
int embedCount = 0;

} // namespace

// Appends the file's directives to childLine, which must be a terminated string in a buffer of
// VN_OPTFILE_LINE_LEN bytes. Returns 0 even when no directive is found, -1 if the file cannot be
// opened or the text does not fit.
int readOptFile(const char *filename, char *childLine) {
  FILE *fp = fopen(filename, "r");
  if (!fp) {
    vnSysLog(LOG_ERR, "%s failed open %s: %m", "readOptFile", filename);
    return -1;
  }
  reset_mygetc();
  size_t used = strlen(childLine);
  bool first = used == 0;
  int rc = 0;
  while (char *line = getNextLine_(fp, 0)) {
    // Matches a backslash followed by the letter n as two characters, not a real line break.
    if (char *cut = strstr(line, "\\n")) *cut = '\0';
    char *afterKey = nullptr;
    char *text = directiveText(line, &afterKey);
    if (!text) continue;
    // The search starts at the "-", so the "#" that opens the directive is not taken for a
    // comment.
    if (char *comment = strchr(text, '#')) *comment = '\0';
    // Only the first directive keeps its "#VSUB" prefix, because parseLine_ checks for it once on
    // the joined text. "#VSUB -q short" followed by "#VSUB -n 4" becomes "#VSUB -q short -n 4".
    const char *part = first ? line : afterKey;
    size_t len = strlen(part);
    // Using >= leaves one byte for the terminator, which the copy of len + 1 bytes brings along.
    if (used + len >= VN_OPTFILE_LINE_LEN) {
      // Cutting a directive could change an option's value; refuse the file instead.
      vnSysLog(LOG_ERR, "%s: directives of %s are longer than %zu bytes", "readOptFile", filename,
               VN_OPTFILE_LINE_LEN - 1);
      rc = -1;
      break;
    }
    memcpy(childLine + used, part, len + 1);
    used += len;
    first = false;
  }
  reset_mygetc();
  fclose(fp);
  return rc;
}

// Splits one joined directive line into an argv-style list. The list and its words stay owned here
// and last only until the next call, which frees them. A null line or one that is not a directive
// gives -1 with the outputs untouched.
int parseLine_(char *line, int *argcOut, char ***argvOut, char **errMsg) {
  if (!embedArgv) {
    embedArgv = static_cast<char **>(calloc(ARGV_STEP, sizeof(char *)));
    if (!embedArgv) {
      report(errMsg, "%s: %s() failed, %s.", "parseLine_", "malloc", strerror(errno));
      return -1;
    }
    embedCap = ARGV_STEP;
  } else {
    // Starts at 1 because slot 0 is static storage and must not be freed.
    for (int i = 1; i < embedCount; i++) free(embedArgv[i]);
  }
  static char vsubName[] = "vsub", bsubName[] = "bsub";
  embedArgv[0] = bsub ? bsubName : vsubName;
  embedCount = 1;
  embedArgv[1] = nullptr;
  char *p = line ? directiveText(line, nullptr) : nullptr;
  if (!p) return -1;
  int rc = 0;
  for (;;) {
    const char *single = strchr(p, '\''), *dbl = strchr(p, '"');
    // Whichever quote character comes first in the remaining text is the one used for the next
    // word; with none left, the double quote is passed. It is chosen again for each word, so one
    // line can mix both kinds.
    const char quote = single && (!dbl || single < dbl) ? '\'' : '"';
    char *value = getNextValueQ_(&p, quote, quote);
    if (!value || value[0] == '#') break;
    // Keeps room for the new word and the closing null. With 40 slots, the list grows to 80 once
    // embedCount reaches 39.
    if (embedCount + 2 > embedCap) {
      auto *grown =
          static_cast<char **>(realloc(embedArgv, size_t(embedCap + ARGV_STEP) * sizeof(char *)));
      if (!grown) {
        report(errMsg, "%s: %s() failed, %s.", "parseLine_", "realloc", strerror(errno));
        rc = -1;
        break;
      }
      // Assigned only after success, so a failed realloc leaves the old list intact and still
      // owned.
      embedArgv = grown;
      embedCap += ARGV_STEP;
    }
    char *copy = strdup(value);
    if (!copy) {
      report(errMsg, "%s: %s() failed, %s.", "parseLine_", "malloc", strerror(errno));
      rc = -1;
      break;
    }
    embedArgv[embedCount++] = copy;
  }
  embedArgv[embedCount] = nullptr;
  *argcOut = embedCount;
  *argvOut = embedArgv;
  return rc;
}

// Returns req, with the file's options applied, or null on failure. A file without directives
// counts as success and leaves req unchanged.
submit *parseOptFile_(const char *filename, submit *req, char **errMsg) {
  static const char fn[] = "parseOptFile_";
  if (debugOn()) vnSysLog(LOG_DEBUG, "%s: Entering...", fn);
  if (!filename || !req || access(filename, F_OK) != 0) {
    report(errMsg, "%s: %s(%s) failed.", fn, "access", filename ? filename : "");
    return nullptr;
  }
  vnChild_ child;
  const bool started = child.start(vnChild_::PIPE_OUT, false, [&](vnChild_::Ends ends) {
    // Must precede readOptFile, so that the open is checked against the real user's permissions.
    // Running in the child leaves the parent's user id alone.
    if (setuid(getuid()) != 0) {
      vnserrno = VNSE_BAD_USER;
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "setuid");
      return 255;
    }
    if (debugOn()) vnSysLog(LOG_DEBUG, "%s: Child tries to open a option file <%s>", fn, filename);
    std::string line(VN_OPTFILE_LINE_LEN, '\0');
    if (readOptFile(filename, line.data()) < 0) return 255;
    // The length goes first so that the parent can tell a complete message from a truncated one.
    const uint32_t len = uint32_t(strlen(line.c_str()));
    const bool sent = childWriteAll_(ends.out, &len, sizeof len, -1) == ssize_t(sizeof len) &&
                      childWriteAll_(ends.out, line.data(), len, -1) == ssize_t(len);
    if (debugOn())
      vnSysLog(LOG_DEBUG,
               sent ? "%s: Child succeeded in sending messages to parent"
                    : "%s: Child failed in sending messages to parent",
               fn);
    return sent ? 0 : 255;
  });
  if (!started) {
    vnserrno = VNSE_SYS_CALL;
    if (child.failure() == vnChild_::FORK_FAILED)
      report(errMsg, "%s: %s() failed, %s.", fn, "fork", strerror(errno));
    else
      report(errMsg, "%s: %s() failed.", fn, "socketpair");
    return nullptr;
  }
  // One deadline covers both reading the output and waiting for the exit, so the two together
  // share the 120 seconds.
  const long long deadline = childDeadline_(CHILD_SECONDS);
  std::string bytes;
  // Output is drained before the wait, since a child blocked on a full pipe could not exit. The
  // limit is the longest text plus its length prefix.
  const int got = child.capture(bytes, deadline, VN_OPTFILE_LINE_LEN + sizeof(uint32_t));
  int status = 0;
  if (got < 0 || child.wait(&status, deadline) != 0) {
    child.kill();
    vnserrno = VNSE_SYS_CALL;
    return nullptr;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    vnSysLog(LOG_ERR, "%s: child failed!", fn);
    return nullptr;
  }
  uint32_t len = 0;
  if (bytes.size() < sizeof len) return nullptr;
  memcpy(&len, bytes.data(), sizeof len);
  // The byte count must match the announced length exactly: a 19-character text arrives as 23
  // bytes.
  if (bytes.size() - sizeof len != len || len >= VN_OPTFILE_LINE_LEN) {
    if (debugOn()) vnSysLog(LOG_DEBUG, "%s: parent malloc faild!", fn);
    return nullptr;
  }
  // Handled before parsing, because parseLine_ would reject an empty line as not being a
  // directive.
  if (len == 0) return req;
  std::string line = bytes.substr(sizeof len);
  int argc = 0;
  char **argv = nullptr;
  if (parseLine_(line.data(), &argc, &argv, errMsg) < 0) return nullptr;
  if (argc > 1) {
    // The option scanner keeps its position in this global, so it goes back to the first word
    // after the program name.
    optind = 1;
    // The complemented masks select the options whose bits are not yet set in req, which lets
    // command-line values win over the file's.
    if (setOption_(argc, argv, kFileTemplate, req, ~req->options, ~req->options2, errMsg) < 0)
      return nullptr;
  }
  return req;
}
