// Line folding, name-list arguments, column words and values, and the snapshot switch of
// the listing commands.
#include "cmdout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int cursor = 0;

// Writes the text in runs that end at a line end or where the line is full, so that a
// long description costs a few writes to the stream, not one per character.
void foldLine(const char *text) {
  static const char indent[] = "                     "; // 21 blanks
  if (text[0] == '\n') cursor = 0;
  const char *const end = text + strlen(text);
  for (const char *p = text; p < end;) {
    if (cursor >= 80) {
      fputc('\n', stdout);
      fputs(indent, stdout);
      cursor = 22;
      if (*p == ' ' && ++p == end) break;
    }
    const size_t room = std::min(size_t(80 - cursor), size_t(end - p));
    const char *nl = static_cast<const char *>(memchr(p, '\n', room));
    const size_t n = nl ? size_t(nl - p) + 1 : room;
    fwrite(p, 1, n, stdout);
    // A line end puts the next character in column 1.
    cursor = nl ? 1 : cursor + int(n);
    p += n;
  }
}

int prtLine(const char *text) {
  foldLine(text);
  return fflush(stdout);
}

int repeatedName(const char *name, char **list, int count) {
  for (int i = 0; i < count; i++) {
    if (!list[i] || !list[i][0]) break;
    if (strcmp(name, list[i]) == 0) return 1;
  }
  return 0;
}

namespace {

// The list of getNames: pointers into argv or private copies (flagged), released at the
// start of the next call.
struct NameList {
  char **names = nullptr;
  bool *owned = nullptr;
  int count = 0;
  int room = 0;

  void release() {
    clear();
    free(names);
    free(owned);
    names = nullptr;
    owned = nullptr;
    count = room = 0;
  }
  // Drops the names collected so far, keeping the room.
  void clear() {
    for (int i = 0; i < count; i++)
      if (owned[i]) free(names[i]);
    count = 0;
  }
  bool grow(int more) {
    const int want = room + more;
    char **n = static_cast<char **>(realloc(names, sizeof(char *) * want));
    if (!n) return false;
    names = n;
    bool *o = static_cast<bool *>(realloc(owned, sizeof(bool) * want));
    if (!o) return false;
    owned = o;
    room = want;
    return true;
  }
  bool add(char *name, bool copy) {
    if (count == room && !grow(room)) return false;
    names[count] = name;
    owned[count] = copy;
    count++;
    return true;
  }
};

NameList collected;

// Appends the expansion of a compact range as copies; false when room or a copy failed.
bool addRange(const char *arg) {
  int n = 0;
  char **expanded = expandCompactHost(arg, &n);
  if (!expanded || n <= 0) return true;
  if (collected.room - collected.count < n && !collected.grow(n)) return false;
  for (int i = 0; i < n; i++) {
    char *copy = strdup(expanded[i]);
    if (!copy || !collected.add(copy, true)) {
      free(copy);
      return false;
    }
  }
  return true;
}

} // namespace

int getNames(int argc, char **argv, int first, char ***outList, int *allOrDef,
             const char *nameType) {
  collected.release();
  if (!collected.grow(16)) return 0;
  *allOrDef = 0;
  const bool host = strcmp(nameType, "host") == 0;
  const bool allWord = strcmp(nameType, "hostC") == 0 || strcmp(nameType, "queueC") == 0 ||
                       strcmp(nameType, "user") == 0;
  for (int i = first; i < argc; i++) {
    char *arg = argv[i];
    if (host && strcmp(arg, "myhostname") == 0) {
      *allOrDef = 1;
      collected.clear();
      collected.count = 1; // no name stored: the caller asks for its own host
      collected.names[0] = nullptr;
      collected.owned[0] = false;
      *outList = collected.names;
      return 1;
    }
    if (allWord && strcmp(arg, "all") == 0) {
      *allOrDef = 1;
      collected.clear();
      *outList = collected.names;
      return 0;
    }
    if (repeatedName(arg, collected.names, collected.count)) continue;
    const bool ok = strchr(arg, '[') ? addRange(arg) : collected.add(arg, false);
    if (!ok) break;
  }
  if (strcmp(nameType, "queue") == 0 && collected.count == 1 &&
      strcmp(collected.names[0], "default") == 0)
    *allOrDef = 1;
  *outList = collected.names;
  return collected.count;
}

void prtWord(int width, const char *word, int alignment) {
  if (alignment == 0) {
    printf("%-*.*s ", width, width, word);
  } else if (alignment < 0) {
    printf("%*.*s ", width, width, word);
  } else {
    const int len = (int)strlen(word);
    if (len < width) {
      const int half = (width - len) / 2;
      printf("%*s%*s ", len + half, word, width - len - half, " ");
    } else {
      printf("%-*.*s ", width, width, word);
    }
  }
}

void prtWordL(int width, const char *word) {
  printf("%-*s ", width, word);
}

char *prtValue(int width, int value) {
  static char text[64];
  snprintf(text, sizeof text, "%*d ", width, value);
  return text;
}

char *prtDash(int width) {
  static char text[64];
  snprintf(text, sizeof text, "%*s ", width, "-");
  return text;
}

namespace {

bool hasStore(const std::string &dir) {
  return !dir.empty() && access((dir + "/vn.yaml").c_str(), F_OK) == 0;
}

// The configuration directory holding vn.yaml as the library finds it: VN_CONFDIR of the
// environment, else of vn.conf, else the directory vn.conf is read from. Empty when none
// holds a vn.yaml: a site without one has no event-stream directory, which is no reason
// for an error line.
std::string storeDir() {
  config_param params[] = {{"VN_CONFDIR", nullptr}, {nullptr, nullptr}};
  vnReadConfEnv(params, nullptr);
  std::string candidates[3];
  if (const char *env = getenv("VN_CONFDIR")) candidates[0] = env;
  if (params[0].paramValue) candidates[1] = params[0].paramValue;
  free(params[0].paramValue);
  if (const char *env = getenv("VN_ENVDIR")) candidates[2] = env;
  for (const std::string &dir : candidates)
    if (hasStore(dir)) return dir;
  return "";
}

} // namespace

int useEstream(int options) {
  if (options & VN_SNAPSHOT_BIT) return options;
  const std::string dir = storeDir();
  vornConf *conf = dir.empty() ? nullptr : vn_conf(dir.c_str(), 1, nullptr);
  struct stat st;
  if (conf && conf->params.estream_dir && conf->params.estream_dir[0] &&
      stat(conf->params.estream_dir, &st) == 0)
    options |= VN_SNAPSHOT_BIT;
  return options;
}
